// The cover rebuild: the slab edges of a box where the pass grids are cut,
// each decided by the wall slabs on it, the step test or a grid of rays.
#include <algorithm>
#include <vector>

#include "MOR/core/crFlatHashMap.h"
#include "MOR/tasks/crTask.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "game/passability/PassSlab.h"
#include "game/tactics/Covers.h"
#include "game/tactics/GameSpecificUnits.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

LuaInt VoxelCoverRaysGridColumns("bt.VoxelCoverRaysGridColumns", 6);
LuaInt VoxelCoverRaysGridRows("bt.VoxelCoverRaysGridRows", 8);
LuaInt VoxelCoverRaysGridHiRows("bt.VoxelCoverRaysGridHiRows", 4);
LuaInt VoxelCoverRaysGridHiTopRowsAtLeastOneRay("bt.VoxelCoverRaysGridHiTopRowsAtLeastOneRay", 3);
LuaInt VoxelCoverRaysGridPaddingSide("bt.VoxelCoverRaysGridPaddingSide", 5);
LuaInt VoxelCoverRaysGridPaddingZ("bt.VoxelCoverRaysGridPaddingZ", 5);
LuaInt VoxelCoverRaysLoThreshold("bt.VoxelCoverRaysLoThreshold", 50);
LuaInt VoxelCoverRaysHiThreshold("bt.VoxelCoverRaysHiThreshold", 50);
LuaInt VoxelCoverRaysLengthPercents("bt.VoxelCoverRaysLengthPercents", 120);
LuaInt VoxelCoverHighCount("bt.VoxelCoverHighCount", 2);
LuaInt VoxelCoverTaskBoxSizeX("bt.VoxelCoverTaskBoxSizeX", 1);
LuaInt VoxelCoverTaskBoxSizeY("bt.VoxelCoverTaskBoxSizeY", 1);

namespace {

const MOR::StrID s_classWallSlab("WallSlab");

// Packed keys: cover tables (byte values) and edge sets (value 1).
using KeyTable = MOR::FlatHashMap<uint32_t, uint8_t>;

constexpr int32_t kPatchTiles = 16;
constexpr int32_t kPatchTop = 130900; // 187 levels
constexpr uint32_t kCollectEnumFlags = 0x100109; // alive, visible, building, collision
constexpr uint32_t kZCodeMask = 0xFFFu << 18;

int32_t Config(const LuaInt& var, int32_t low, int32_t high)
{
	return int32_t(std::clamp<int64_t>(var.m_value, low, high));
}

// Direction index of a step: 0 -y, 1 +x, 2 +y, 3 -x; its level lies at
// twice the index in a cover byte.
int DirectionOf(int32_t dx, int32_t dy) { return dy < 0 ? 0 : dx > 0 ? 1 : dy > 0 ? 2 : 3; }

uint8_t WithLevel(uint8_t byte, int k, int level) { return uint8_t((byte & ~(3 << 2 * k)) | level << 2 * k); }

bool HasCover(uint8_t byte)
{
	for (int k = 0; k < 4; ++k)
		if (const int level = byte >> 2 * k & 3; level == CoverLow || level == CoverHigh)
			return true;
	return false;
}

// The level floor nearest z: a remainder of 350 or more rounds up.
int32_t NearestLevel(int32_t z)
{
	int64_t q = z / kSlabLevel, r = z % kSlabLevel;
	if (r < 0)
		--q, r += kSlabLevel;
	return int32_t((q + (r >= kSlabLevel / 2)) * kSlabLevel);
}

// An edge of a slab tile: its centre, the level z (nInvalidZ: the terrain)
// and the direction in the stance bits.
uint32_t EdgeKey(const Point& tile, int32_t z, int k) { return PackStancePos({tile.x, tile.y, z}, k); }

// The wall slabs standing on tile edges in the box, each marking the edge
// from the tile on one of its sides. Game thread: positions and angles.
void CollectWallSlabEdges(const MOR::Box& box, KeyTable& walls)
{
	const Terrain* terrain = GetTerrain();
	MapEnumBox(
		box,
		[&](GameObject* wall) {
			if (!IsObjKindOf(wall, s_classWallSlab) || wall->GetComponentExtraTransform())
				return esContinue;
			const Point at = wall->GetPos();
			int32_t z = at.z;
			if (terrain && ((wall->m_gameFlags & gofOnTerrain) || !at.IsValidZ()))
				z = std::max(terrain->GetHeight(at), terrain->GetWaterHeight(at));
			const int32_t levelZ = z == nInvalidZ ? z : z / kSlabLevel * kSlabLevel;
			int32_t tx = at.x / kSlabTile, ty = at.y / kSlabTile, k = 0;
			switch ((int64_t(wall->GetAngle()) + 2162700) / 5400 % 4) {
			case 0: tx = (at.x - 600) / kSlabTile, k = 1; break;
			case 1: ty = (at.y - 600) / kSlabTile, k = 2; break;
			case 2: tx = (at.x + 599) / kSlabTile, k = 3; break;
			default: ty = (at.y + 599) / kSlabTile, k = 0; break;
			}
			walls.Insert(EdgeKey({tx * kSlabTile + kSlabTile / 2, ty * kSlabTile + kSlabTile / 2, 0}, levelZ, k), 1);
			return esContinue;
		},
		0, kCollectEnumFlags);
}

// What the tasks of one rebuild share, all read-only.
struct CoverJob {
	CoverRayGrid grid;
	const PathContext* context = nullptr;
	uint32_t walkMask = 0;
	const KeyTable* walls = nullptr;            // null with an object list
	const SlabStepHeights* heights = nullptr;   // null: asked of the objects (game thread)
};

// The covers of one work box into its own table; with an object list, the
// objects the rays hit instead of wall slabs and shared edges.
class CoverBoxWork {
public:
	CoverBoxWork(const CoverJob& job, const MOR::Box& box, KeyTable& table, std::vector<GameObject*>* objects,
				 uint32_t mask)
		: m_job(job), m_box(box), m_table(table), m_objects(objects), m_mask(mask)
	{
		m_query.m_flags = cqfSingleResult | cqfFrontAndBack | cqfResultIfStartInside;
		m_query.m_maskAll = cmCoverMask;
		m_query.m_maskAny = 0xFFFFFFFF;
		m_points.resize(size_t(2 * job.grid.Rays()));
		m_hits.resize(size_t(job.grid.Rays()));
	}

	void Run()
	{
		// The box's many edge queries run on one hold of the world.
		const CollisionWorldReadHold hold;
		auto grow = [](int32_t v, int32_t by) {
			return v == nInvalidZ ? v : int32_t(std::clamp<int64_t>(int64_t(v) + by, INT32_MIN, INT32_MAX - 1));
		};
		const MOR::Box padded{{grow(m_box.min.x, -kSlabTile), grow(m_box.min.y, -kSlabTile), grow(m_box.min.z, -kSlabLevel)},
							  {grow(m_box.max.x, kSlabTile), grow(m_box.max.y, kSlabTile), grow(m_box.max.z, kSlabLevel)}};
		ForEachPassSlabBorder(padded, [this](const Point& o, int32_t dx, int32_t dy) { Evaluate(o, dx, dy); });
	}

private:
	bool InBox(const Point& p) const
	{
		return p.x >= m_box.min.x && p.x <= m_box.max.x && p.y >= m_box.min.y && p.y <= m_box.max.y;
	}
	bool InBoxHalfOpen(const Point& p) const
	{
		if (p.x < m_box.min.x || p.x >= m_box.max.x || p.y < m_box.min.y || p.y >= m_box.max.y)
			return false;
		return !p.IsValidZ() || m_box.min.z == nInvalidZ || m_box.max.z == nInvalidZ ||
			   (p.z >= m_box.min.z && p.z < m_box.max.z);
	}
	int32_t StepZ(const Point& p) const { return passslab::StepZ(p.x, p.y, p.z, m_job.heights); }

	void Evaluate(const Point& o, int32_t dx, int32_t dy)
	{
		const int k = DirectionOf(dx, dy), opposite = (k + 2) & 3;
		if (m_objects && (!InBoxHalfOpen(o) || !(m_mask >> k & 1)))
			return;
		const Point n{o.x + kSlabTile * dx, o.y + kSlabTile * dy, o.z};
		const bool near = InBox(o);
		const bool far = InBox(n) && m_job.context->IsPassableVoxel(VoxelOf(n));
		// An edge of the padding writes nothing, and its tiles have no entry
		// here: neither they nor the edges seen from them are worth a ray.
		if (!near && !far)
			return;
		const int32_t stepO = StepZ(o);
		const int32_t Lo = NearestLevel(stepO), Ln = NearestLevel(StepZ(n));
		const uint32_t edge = EdgeKey(o, o.z, k);
		if (!m_objects && Lo == Ln && m_processed.Contains(edge))
			return;
		auto write = [&](int level) {
			if (near)
				Write(o, k, level);
			if (far)
				Write(n, opposite, level);
		};
		bool flags[2] = {false, false};
		bool walls = !m_objects;
		if (walls)
			for (int32_t i = 0; i < m_job.grid.highCount; ++i) {
				const bool flag = m_job.walls->Contains(EdgeKey(o, Lo + kSlabLevel * i, k)) ||
								  m_job.walls->Contains(EdgeKey(n, Ln + kSlabLevel * i, opposite));
				if (i < 2)
					flags[i] = flag;
				walls = walls && flag;
			}
		if (walls) {
			write(CoverHigh);
		} else if (CanStepBetweenPassSlabs(o, n, m_job.walkMask, m_job.context)) {
			write(CoverPass);
		} else if (const int level = CastRays(o, dx, dy, stepO, flags); level != CoverNone) {
			write(level);
		}
		const uint32_t key = PackStancePos(o, 0);
		if (const uint8_t* byte = m_table.Find(key); byte && !HasCover(*byte))
			m_table.Erase(key);
		if (Lo == Ln) {
			m_processed.Insert(edge, 1);
			m_processed.Insert(EdgeKey(n, n.z, opposite), 1);
		}
	}

	void Write(const Point& tile, int k, int level)
	{
		auto [byte, added] = m_table.Emplace(PackStancePos(tile, 0), uint8_t(0xFF));
		if (added)
			*byte = InitialByte(tile);
		*byte = WithLevel(*byte, k, level);
	}

	// Pass toward each neighbour a unit steps to; the rest none.
	uint8_t InitialByte(const Point& p) const
	{
		const PassPoint v = VoxelOf(p);
		const PassGrid* grid = m_job.context->GetPassGrid(v.level);
		if (!grid || v.x < 0 || v.y < 0 || v.x >= grid->m_width || v.y >= grid->m_height ||
			!m_job.context->IsPassableVoxel(v))
			return 0xFF;
		uint8_t byte = 0xFF;
		for (const auto& [dx, dy] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}}) {
			const Point slab = GetPassSlabPos({p.x + kSlabTile * dx, p.y + kSlabTile * dy, p.z}, m_job.context, m_job.heights);
			if (slab.IsValid() && CanStepBetweenPassSlabs(p, slab, m_job.walkMask, m_job.context))
				byte = WithLevel(byte, DirectionOf(dx, dy), CoverPass);
		}
		return byte;
	}

	// The grid of rays across the edge from the step height g, bottom row
	// first: the low group, then the high one.
	int CastRays(const Point& o, int32_t dx, int32_t dy, int32_t g, const bool (&flags)[2])
	{
		const CoverRayGrid& grid = m_job.grid;
		Point* point = m_points.data();
		for (int32_t i = 1; i <= grid.rows; ++i)
			for (int32_t j = 1; j <= grid.columns; ++j) {
				const int32_t across = -kSlabTile / 2 + grid.paddingSide + j * grid.columnSpacing;
				const int32_t up = g + grid.paddingZ + i * grid.rowSpacing;
				const Point start = dx ? Point{o.x, o.y + across, up} : Point{o.x + across, o.y, up};
				*point++ = start;
				*point++ = {start.x + grid.length * dx, start.y + grid.length * dy, up};
			}
		if (m_objects && m_objects->size() < size_t(m_running + grid.Rays()))
			m_objects->resize(size_t(m_running + grid.Rays()), nullptr);
		int32_t lowHits = grid.low, highHits = grid.high;
		bool top = true;
		if (!flags[0] && !flags[1]) {
			// Both groups in one query: a ray has one hit at most, so each
			// group's count is that of its rays' hit points.
			Collide(0, grid.Rays());
			lowHits = CountHits(0, grid.low);
			highHits = CountHits(grid.low, grid.Rays());
		} else {
			if (!flags[0])
				lowHits = Collide(0, grid.low);
			if (!flags[1])
				highHits = Collide(grid.low, grid.high);
		}
		if (!flags[1])
			top = CountHits(grid.Rays() - grid.hiTop * grid.columns, grid.Rays()) > 0;
		if (m_objects)
			m_running += grid.Rays();
		return grid.Classify(lowHits, highHits, top);
	}

	int32_t CountHits(int32_t begin, int32_t end) const
	{
		int32_t hits = 0;
		for (int32_t r = begin; r < end; ++r)
			hits += !(m_hits[size_t(r)] == ptInvalidPos);
		return hits;
	}

	// Hits of the rays first .. first + count - 1.
	int32_t Collide(int32_t first, int32_t count)
	{
		if (count <= 0)
			return 0;
		m_query.m_shapes.clear();
		m_query.m_hits.clear();
		return CollideSegmentList(&m_points[size_t(2 * first)], 2 * count, &m_hits[size_t(first)], m_query,
								  m_objects ? m_objects->data() : nullptr, m_running + first);
	}

	const CoverJob& m_job;
	const MOR::Box m_box;
	KeyTable& m_table;
	std::vector<GameObject*>* m_objects;
	const uint32_t m_mask;
	KeyTable m_processed;
	CollisionQuery m_query;
	std::vector<Point> m_points, m_hits;
	int32_t m_running = 0; // the object slot of the next classification's first ray
};

// The tiles of a work box, as the slab walk counts them: from the tile of
// the first slab cell, a tile per two cells.
struct TileRange {
	int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0; // tile indices, ends exclusive
	int32_t level0 = 0, level1 = 0;         // pass levels, end exclusive
};
TileRange TilesOf(const MOR::Box& box, const Terrain& terrain)
{
	const MOR::Box pass = WorldBoxToSlabPassBox(box);
	const int64_t origin = terrain.m_passOrigin, cell = Terrain::kCellSize;
	TileRange r;
	r.x0 = int32_t((origin + cell * pass.min.x + cell / 2) / kSlabTile);
	r.y0 = int32_t((origin + cell * pass.min.y + cell / 2) / kSlabTile);
	r.x1 = r.x0 + std::max(pass.max.x - pass.min.x + 1, 0) / 2;
	r.y1 = r.y0 + std::max(pass.max.y - pass.min.y + 1, 0) / 2;
	if (pass.min.z != nInvalidZ)
		r.level0 = pass.min.z, r.level1 = pass.max.z;
	return r;
}

} // namespace

CoverRayGrid CoverRayGrid::FromConfig()
{
	CoverRayGrid g;
	g.columns = Config(VoxelCoverRaysGridColumns, 1, 1024);
	g.rows = Config(VoxelCoverRaysGridRows, 0, 1024);
	g.hiRows = Config(VoxelCoverRaysGridHiRows, 0, g.rows);
	g.hiTop = Config(VoxelCoverRaysGridHiTopRowsAtLeastOneRay, 0, g.hiRows);
	g.paddingSide = Config(VoxelCoverRaysGridPaddingSide, -100000, 100000);
	g.paddingZ = Config(VoxelCoverRaysGridPaddingZ, -100000, 100000);
	g.loThreshold = Config(VoxelCoverRaysLoThreshold, -100000, 100000);
	g.hiThreshold = Config(VoxelCoverRaysHiThreshold, -100000, 100000);
	g.length = Config(VoxelCoverRaysLengthPercents, -100000, 100000) * kSlabTile / 100;
	g.highCount = Config(VoxelCoverHighCount, 1, 187);
	g.low = (g.rows - g.hiRows) * g.columns;
	g.high = g.hiRows * g.columns;
	g.columnSpacing = (kSlabTile - 2 * g.paddingSide) / (g.columns + 1);
	g.rowSpacing = (350 * g.highCount - g.paddingSide) * 2 / (g.rows + 1);
	return g;
}

int32_t CoverRayGrid::Classify(int32_t lowHits, int32_t highHits, bool topHit) const
{
	if (lowHits < int64_t(low) * loThreshold / 100)
		return CoverNone;
	if (highHits < int64_t(high) * hiThreshold / 100)
		return CoverLow;
	return topHit ? CoverHigh : CoverLow;
}

MOR::Box GetCoverPatchBox(const MOR::Box& box, bool clip)
{
	const uint32_t a = PackStancePos(box.min, 0), b = PackStancePos(box.max, 0);
	auto start = [](uint32_t tile) { return int32_t(tile & ~uint32_t(kPatchTiles - 1)) * kSlabTile; };
	// The end of the last patch stays at tile 512: a box reaching it keeps
	// its tiles.
	auto end = [](uint32_t tile) {
		return std::min(int32_t(tile) / kPatchTiles * kPatchTiles + kPatchTiles, 512) * kSlabTile;
	};
	MOR::Box patch{{start(a & 0x1FF), start(a >> 9 & 0x1FF), 0},
				   {end(b & 0x1FF), end(b >> 9 & 0x1FF), kPatchTop}};
	if (clip) {
		patch.min.x = std::max(patch.min.x, box.min.x);
		patch.min.y = std::max(patch.min.y, box.min.y);
		patch.max.x = std::min(patch.max.x, box.max.x);
		patch.max.y = std::min(patch.max.y, box.max.y);
	}
	return patch;
}

void CoverMap::Rebuild(const MOR::Box& box)
{
	passslab::AssertGameThread();
	const Terrain* terrain = GetTerrain();
	const PathContext* context = passslab::FirstContext();
	if (!terrain || !context)
		return;
	const MOR::Box patch = GetCoverPatchBox(box, true);
	const int64_t sx = int64_t(Config(VoxelCoverTaskBoxSizeX, 1, 32)) * kPatchTiles * kSlabTile;
	const int64_t sy = int64_t(Config(VoxelCoverTaskBoxSizeY, 1, 32)) * kPatchTiles * kSlabTile;
	std::vector<MOR::Box> boxes;
	for (int64_t y = patch.min.y; y < patch.max.y; y += sy)
		for (int64_t x = patch.min.x; x < patch.max.x; x += sx)
			boxes.push_back({{int32_t(x), int32_t(y), patch.min.z},
							 {int32_t(std::min<int64_t>(x + sx - 1, patch.max.x)),
							  int32_t(std::min<int64_t>(y + sy - 1, patch.max.y)), patch.max.z}});
	if (boxes.empty())
		return;

	// The entries of every level and the terrain of the work boxes' tiles
	// go first. The boxes are rows of columns: a tile lies in one when its x
	// lies in a column's range and its y in a row's.
	std::vector<uint8_t> columns(512, 0), rows(512, 0);
	int32_t level0 = 0, level1 = 0;
	for (const MOR::Box& b : boxes) {
		const TileRange r = TilesOf(b, *terrain);
		for (int32_t x = std::max(r.x0, 0); x < std::min(r.x1, 512); ++x)
			columns[size_t(x)] = 1;
		for (int32_t y = std::max(r.y0, 0); y < std::min(r.y1, 512); ++y)
			rows[size_t(y)] = 1;
		level0 = r.level0, level1 = r.level1;
	}
	EraseWhere([&](uint32_t key) {
		const uint32_t code = key >> 18 & 0xFFF;
		const bool level = code == 0xFFF || (code % 4 == 0 && int32_t(code / 4) >= level0 && int32_t(code / 4) < level1);
		return level && columns[key & 0x1FF] && rows[key >> 9 & 0x1FF];
	});

	// What the tasks would ask of objects is gathered here first.
	const MOR::Box reach{{patch.min.x - 2 * kSlabTile, patch.min.y - 2 * kSlabTile, nInvalidZ},
						 {patch.max.x + 2 * kSlabTile, patch.max.y + 2 * kSlabTile, nInvalidZ}};
	KeyTable walls;
	CollectWallSlabEdges(reach, walls);
	SlabStepHeights heights;
	heights.Collect(reach);
	CoverJob job;
	job.grid = CoverRayGrid::FromConfig();
	job.context = context;
	job.walkMask = uint32_t(TunnelMaskWalk.m_value);
	job.walls = &walls;
	job.heights = &heights;
	std::vector<KeyTable> tables(boxes.size());
	MOR::GameTasks.ParallelFor(int32_t(boxes.size()), [&](int32_t i) {
		CoverBoxWork(job, boxes[size_t(i)], tables[size_t(i)], nullptr, 15).Run();
	});

	for (const KeyTable& table : tables)
		for (const auto& [key, byte] : table) {
			SetCover(key, byte);
			if ((key & kZCodeMask) != kZCodeMask)
				continue;
			// A terrain tile also answers under the level of its height.
			const int32_t height = terrain->GetHeight(UnpackStancePos(key));
			if (height != nInvalidZ)
				SetCover((key & ~kZCodeMask) | uint32_t(std::clamp(height / kSlabLevel * 4, 0, 4094)) << 18, byte);
		}
}

void CoverMap::GetCoverObjects(std::vector<GameObject*>& out, const Point& p, uint32_t mask)
{
	out.clear();
	const PathContext* context = passslab::FirstContext();
	if (!GetTerrain() || !context || !p.IsValid())
		return;
	const int32_t x0 = p.x / kSlabTile * kSlabTile, y0 = p.y / kSlabTile * kSlabTile;
	MOR::Box tile{{x0, y0, nInvalidZ}, {x0 + kSlabTile, y0 + kSlabTile, nInvalidZ}};
	if (p.IsValidZ()) {
		tile.min.z = p.z / kSlabLevel * kSlabLevel - kSlabLevel / 2;
		tile.max.z = tile.min.z + kSlabLevel;
	}
	CoverJob job;
	job.grid = CoverRayGrid::FromConfig();
	job.context = context;
	job.walkMask = uint32_t(TunnelMaskWalk.m_value);
	std::vector<GameObject*> slots(size_t(8 * job.grid.Rays()), nullptr);
	KeyTable covers;
	CoverBoxWork(job, tile, covers, &slots, mask).Run();
	for (GameObject* object : slots)
		if (object && std::find(out.begin(), out.end(), object) == out.end())
			out.push_back(object);
}

} // namespace VEX
