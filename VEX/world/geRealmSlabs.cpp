// Slab floors in the level pass grids. Floor slabs are objects whose
// entities carry "Slab" spots, each a 1200 x 1200 floor piece at the spot's
// height; a rebuild marks them into the pass grid of their 700-unit level,
// trims the floor edges where a unit could not step off, settles cells that
// the ground and a level both claim, and afterwards removes one-cell strips
// left between slab centres.
//
// Each work box keeps, per level, a ring of bits for the cells just outside
// it that a slab covers, so that a floor run continuing into the
// neighbouring work box is not taken for an edge.
#include <algorithm>
#include <array>
#include <memory>

#include "VEX/entities/geEntity.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geRealmRebuild.h"
#include "VEX/world/geVoxelGrid.h"
#include "VEX/world/geWalkable.h"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

namespace {

constexpr int32_t kCell = Terrain::kCellSize;
constexpr int32_t kLevelZ = Terrain::kLevelHeight;
constexpr int32_t kLevels = Terrain::kPassLevels;

int32_t EdgeTolerance()
{
	const LuaInt* var = dynamic_cast<const LuaInt*>(FindLuaVar("const.passSpheroidCollisionOffsetZ"));
	return int32_t(var ? int64_t(var->m_value) : 100);
}

// Coordinates off the grid read as the grid's default value, so callers may look one cell past an
// edge without a bounds test of their own.
uint32_t CellOrDefault(const PassGrid& grid, int32_t x, int32_t y)
{
	return x >= 0 && y >= 0 && x < grid.m_width && y < grid.m_height ? grid.GetValue(x, y) : grid.m_default;
}

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

} // namespace

ApplyPFLevelPassEnum::ApplyPFLevelPassEnum(Terrain& terrain, const Box& box) : m_terrain(terrain), m_box(box)
{
	m_slabType = SpotTypeFromName(MOR::StrID("Slab"));
	m_tolerance = EdgeTolerance();
	m_origin = terrain.m_passOrigin;
	m_w = std::max(box.max.x - box.min.x, 0);
	m_h = std::max(box.max.y - box.min.y, 0);
}

// Marking comes first because it fills the rings and the level range that trimming needs. Trimming
// comes before RemoveGroundUnderSlabs, so that a floor cell lost at an edge no longer costs the
// ground cell below it.
void ApplyPFLevelPassEnum::Run()
{
	const int64_t r = FloorSlabMaxRadius.m_value;
	if (r < 1)
		return;
	// An object can stand outside the box and still reach in with a spot, hence the radius plus
	// one slab side. The sums are 64-bit and clamped, as a large radius could overflow 32-bit
	// coordinates.
	const int64_t grow = r + 1200;
	auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
	const Box search{{c(m_origin + int64_t(kCell) * m_box.min.x - grow), c(m_origin + int64_t(kCell) * m_box.min.y - grow),
					  nInvalidZ},
					 {c(m_origin + int64_t(kCell) * m_box.max.x + grow), c(m_origin + int64_t(kCell) * m_box.max.y + grow),
					  nInvalidZ}};
	if (m_slabType >= 0)
		MapEnumBox(
			search, [this](GameObject* object) { return MarkObject(object); }, efVisible | efPathSlab | efApplyToGrids,
			efVisible);
	if (m_highest < 0)
		return;
	TrimSlabEdges();
	RemoveGroundUnderSlabs();
}

void ApplyPFLevelPassEnum::MarkSlabSpot(const Point& s)
{
	if (!s.IsValidZ())
		return;
	if (m_terrain.m_forcedImpassable &&
		CellOrDefault(*m_terrain.m_forcedImpassable, (s.x - m_origin) / kCell, (s.y - m_origin) / kCell))
		return;
	// Water tiles are 1200 units wide and counted from world zero, not from m_passOrigin.
	if (const auto* water = m_terrain.m_water.get()) {
		const int32_t wx = s.x / 1200, wy = s.y / 1200;
		const uint32_t W =
			wx >= 0 && wy >= 0 && wx < water->m_width && wy < water->m_height ? water->GetValue(wx, wy) : water->m_default;
		// A word of at least 4 with both low bits clear gives the water surface as twice its
		// value: 1000 means z 2000, so a spot at 1900 lies 100 deep and is skipped when the limit
		// is below 100.
		if (W >= 4 && (W & 3) == 0 && int64_t(W & ~3u) * 2 - s.z > (MaxPassableWaterDepth.m_value & 0xFFFF))
			return;
	}
	MarkSlabBox({{s.x - 600, s.y - 600, nInvalidZ}, {s.x + 600, s.y + 600, nInvalidZ}}, s.z);
}

void ApplyPFLevelPassEnum::MarkSlabBox(const Box& box, int32_t z)
{
	if (z == nInvalidZ)
		return;
	const int32_t level = z / kLevelZ;
	if (level < 0 || level >= kLevels)
		return;
	// Clipped to the work box plus one cell on each side, x1 and y1 exclusive. From origin 0, a
	// slab spanning 600 to 1800 gives x0 = 1 and x1 = 1799 / 600 + 1 = 3, so cells 1 and 2;
	// without the - 1 it would take cell 3 too.
	const int32_t x0 = std::max((box.min.x - m_origin) / kCell, m_box.min.x - 1);
	const int32_t y0 = std::max((box.min.y - m_origin) / kCell, m_box.min.y - 1);
	const int32_t x1 = std::min((box.max.x - m_origin - 1) / kCell + 1, m_box.max.x + 1);
	const int32_t y1 = std::min((box.max.y - m_origin - 1) / kCell + 1, m_box.max.y + 1);
	if (x0 >= x1 || y0 >= y1)
		return;
	m_lowest = std::min(m_lowest, level);
	m_highest = std::max(m_highest, level);
	const bool ring = x0 < m_box.min.x || y0 < m_box.min.y || x1 > m_box.max.x || y1 > m_box.max.y;
	if (ring)
		for (int32_t y = y0; y < y1; ++y)
			for (int32_t x = x0; x < x1; ++x)
				if (IsRingCell(x, y))
					SetRing(level, x, y, true);
	// Ring cells may belong to other work boxes whose tasks are running, so the grid itself is
	// written only inside this one.
	const Box inside{{std::max(x0, m_box.min.x), std::max(y0, m_box.min.y), 0},
					 {std::min(x1, m_box.max.x), std::min(y1, m_box.max.y), 0}};
	if (!inside.IsEmpty())
		if (PassGrid* grid = m_terrain.GetPassLevelGrid(level))
			SetPassCells(*grid, inside, 1);
}


EEnumerationStatus ApplyPFLevelPassEnum::MarkObject(GameObject* object)
{
	const Entity* entity = object->GetEntity();
	if (!entity)
		return esContinue;
	int32_t first = 0, end = 0;
	entity->FindSpotRange(int32_t(object->GetState()), m_slabType, first, end);
	for (int32_t spot = first; spot < end; ++spot) {
		Point s;
		object->GetSpotPos(s, spot);
		MarkSlabSpot(s);
	}
	return esContinue;
}

// --- The ring -------------------------------------------------------------------------

bool ApplyPFLevelPassEnum::IsRingCell(int32_t x, int32_t y) const
{
	return x == m_box.min.x - 1 || x == m_box.max.x || y == m_box.min.y - 1 || y == m_box.max.y;
}
// The bit index of a ring cell; -1 for a cell off the ring.
int32_t ApplyPFLevelPassEnum::RingIndex(int32_t x, int32_t y) const
{
	// The sides follow one another in one string of bits: for a 64 x 64 box the left column has 0
	// to 65, the top row 67 to 131, the right column 133 to 197 and the bottom row 199 to 262. A
	// corner belongs to the first test that matches it, so it has a single index.
	const int32_t H = m_h, W = m_w;
	if (y < m_box.min.y - 1 || y > m_box.max.y || x < m_box.min.x - 1 || x > m_box.max.x)
		return -1;
	if (x == m_box.min.x - 1)
		return y - m_box.min.y + 1;
	if (y == m_box.min.y - 1)
		return x - m_box.min.x + H + 3;
	if (x == m_box.max.x)
		return y - m_box.min.y + (H + 3) + (W + 2);
	if (y == m_box.max.y)
		return x - m_box.min.x + (H + 3) + (W + 2) + (H + 2);
	return -1;
}
bool ApplyPFLevelPassEnum::GetRing(int32_t level, int32_t x, int32_t y) const
{
	const int32_t i = RingIndex(x, y);
	const auto& ring = m_ring[size_t(level)];
	return i >= 0 && ring && size_t(i / 32) < ring->size() && ((*ring)[size_t(i / 32)] >> (i % 32) & 1);
}
void ApplyPFLevelPassEnum::SetRing(int32_t level, int32_t x, int32_t y, bool value)
{
	const int32_t i = RingIndex(x, y);
	if (i < 0)
		return;
	auto& ring = m_ring[size_t(level)];
	// Allocated at the first write, so a level with no slab on the ring has none. A 64 x 64 box
	// gets 295 / 32 + 1 = 10 words, enough for the highest index, 262.
	if (!ring)
		ring = std::make_unique<std::vector<uint32_t>>(size_t((2 * (m_w + m_h) + 39) / 32) + 1, 0u);
	if (size_t(i / 32) >= ring->size())
		return;
	uint32_t& word = (*ring)[size_t(i / 32)];
	word = value ? word | 1u << (i % 32) : word & ~(1u << (i % 32));
}

// --- Edges ----------------------------------------------------------------------------

// Whether the floor cell (a, b) of level n ends toward (dx, dy).
bool ApplyPFLevelPassEnum::SlabEdgeTest(int32_t a, int32_t b, int32_t n, int32_t dx, int32_t dy, const PassGrid* lower) const
{
	const int32_t z0 = n * kLevelZ;
	const Point c{m_origin + kCell * a + 300, m_origin + kCell * b + 300, z0};
	const int64_t t = m_tolerance;
	// Where the level below has a floor in the next cell, the two are compared at their facing
	// borders: with c.x = 900 and dx = 1, pA lies at x 1199 and pB at 1200. If the heights differ
	// by no more than the tolerance, the floor doesn't end here.
	if (lower && CellOrDefault(*lower, a + dx, b + dy)) {
		const Point nc{c.x + kCell * dx, c.y + kCell * dy, z0 - kLevelZ};
		const Point pA{std::clamp(nc.x, c.x - 300, c.x + 299), std::clamp(nc.y, c.y - 300, c.y + 299), z0};
		const Point pB{std::clamp(c.x, nc.x - 300, nc.x + 299), std::clamp(c.y, nc.y - 300, nc.y + 299), z0 - kLevelZ};
		GameObject* objectA = nullptr;
		GameObject* objectB = nullptr;
		FindVoxelStepZ({c.x - dx, c.y - dy, z0}, &objectA, false);
		FindVoxelStepZ({nc.x + dx, nc.y + dy, z0 - kLevelZ}, &objectB, false);
		auto step = [](GameObject* object, const Point& p) {
			const int32_t z = object ? object->GetSpotStepZ(p, false) : nInvalidZ;
			return z != nInvalidZ ? z : FindVoxelStepZ(p, nullptr, false);
		};
		if (Abs(int64_t(step(objectA, pA)) - step(objectB, pB)) <= t)
			return false;
	}
	const int64_t l = FindVoxelStepZ(c, nullptr, false);
	// The walkable surface at the centre, and then half a cell out toward (dx, dy), must lie
	// within the tolerance of the voxel step height, above or below.
	if (Abs(GetWalkableSurfaceZ(c) - l) > t)
		return true;
	if (Abs(GetWalkableSurfaceZ(Point{c.x + 300 * dx, c.y + 300 * dy, z0}) - l) > t)
		return true;
	// The other seven directions count only when they rise: at tolerance 100, a walkable surface
	// 150 above l ends the floor, one 150 below doesn't.
	for (int32_t j = -1; j <= 1; ++j)
		for (int32_t i = -1; i <= 1; ++i) {
			if ((i == 0 && j == 0) || (i == dx && j == dy))
				continue;
			if (GetWalkableSurfaceZ(Point{c.x + 300 * i, c.y + 300 * j, z0}) - l > t)
				return true;
		}
	return false;
}

void ApplyPFLevelPassEnum::TrimSlabEdges()
{
	std::atomic<PassGrid*>* levels = m_terrain.LevelPassGrids();
	const Box& B = m_box;
	// Going down from the highest level, each level is tested against a lower grid that this loop
	// hasn't trimmed yet.
	for (int32_t n = m_highest; n >= m_lowest; --n) {
		PassGrid* grid = levels[n].load(std::memory_order_acquire);
		if (!grid)
			continue;
		const PassGrid* lower = n > 0 ? levels[n - 1].load(std::memory_order_acquire) : nullptr;
		const bool hasRing = m_ring[size_t(n)] != nullptr;
		// Cells of the box read the grid; the outer rows read the ring.
		auto get = [&](int32_t x, int32_t y) {
			return y < B.min.y || y >= B.max.y ? GetRing(n, x, y) : grid->GetValue(x, y) != 0;
		};
		auto clear = [&](int32_t x, int32_t y) {
			if (y < B.min.y || y >= B.max.y)
				SetRing(n, x, y, false);
			else
				grid->SetValue(x, y, 0);
		};
		// The rows just outside the box are trimmed too, in the ring, so that the column pass
		// below meets neighbours that have lost their row ends like its own cells.
		for (int32_t y = B.min.y - 1; y <= B.max.y; ++y) {
			if ((y < B.min.y || y >= B.max.y) && !hasRing)
				continue;
			for (int32_t x = B.min.x; x < B.max.x;) {
				if (!get(x, y)) {
					++x;
					continue;
				}
				// A run is b to d - 1 and loses at most one cell at each end: with cells 3 to 6
				// set, b = 3 and d = 7, and cells 3 and 6 are tested.
				const int32_t b = x;
				int32_t d = x;
				while (d < B.max.x && get(d, y))
					++d;
				x = d;
				bool firstKept = true;
				if (!(b == B.min.x && GetRing(n, B.min.x - 1, y)) && SlabEdgeTest(b, y, n, -1, 0, lower)) {
					clear(b, y);
					firstKept = false;
				}
				// In a one-cell run both ends are the same cell; once cleared it isn't tested
				// again.
				if ((d - b > 1 || firstKept) && !(d == B.max.x && GetRing(n, B.max.x, y)) &&
					SlabEdgeTest(d - 1, y, n, 1, 0, lower))
					clear(d - 1, y);
			}
		}
		for (int32_t x = B.min.x; x < B.max.x; ++x) {
			for (int32_t y = B.min.y; y < B.max.y;) {
				if (!grid->GetValue(x, y)) {
					++y;
					continue;
				}
				const int32_t a = y;
				int32_t c = y;
				while (c < B.max.y && grid->GetValue(x, c))
					++c;
				y = c;
				const bool longer = c - a > 1;
				// Unlike in the row pass, SlabEdgeTest is spent only on runs of two cells or more;
				// a single cell that the ring above doesn't continue goes untested.
				const bool firstKept = (a == B.min.y && GetRing(n, x, B.min.y - 1)) ||
									   (longer && !SlabEdgeTest(x, a, n, 0, -1, lower));
				if (!firstKept)
					grid->SetValue(x, a, 0);
				if ((longer || firstKept) && !(c == B.max.y && GetRing(n, x, B.max.y)))
					if (!longer || SlabEdgeTest(x, c - 1, n, 0, 1, lower))
						grid->SetValue(x, c - 1, 0);
			}
		}
	}
}

// A ground cell under a floor goes; a floor cell at the ground's own level
// goes when the ground holds it.
void ApplyPFLevelPassEnum::RemoveGroundUnderSlabs()
{
	PassGrid* ground = m_terrain.m_passGround.get();
	if (!ground)
		return;
	std::atomic<PassGrid*>* levels = m_terrain.LevelPassGrids();
	const int32_t x1 = std::min(m_box.max.x, ground->m_width), y1 = std::min(m_box.max.y, ground->m_height);
	for (int32_t y = std::max(m_box.min.y, 0); y < y1; ++y)
		for (int32_t x = std::max(m_box.min.x, 0); x < x1; ++x) {
			if (!ground->GetValue(x, y))
				continue;
			const int32_t h = GetWalkableSurfaceZ(Point{m_origin + kCell * x + 300, m_origin + kCell * y + 300, nInvalidZ});
			// A ground cell whose centre has no walkable surface can't stay passable.
			if (h == nInvalidZ) {
				ground->SetValue(x, y, 0);
				continue;
			}
			const int32_t L = h / kLevelZ;
			// Only the level just above the ground's own is looked at: ground at 1500 is level 2,
			// so a floor cell in level 3 clears it. This test goes first, and a floor cell in
			// level 2 then stays, since the ground no longer holds the place.
			PassGrid* above = L + 1 >= 0 && L + 1 < kLevels ? levels[L + 1].load(std::memory_order_acquire) : nullptr;
			if (above && CellOrDefault(*above, x, y)) {
				ground->SetValue(x, y, 0);
				continue;
			}
			PassGrid* same = L >= 0 && L < kLevels ? levels[L].load(std::memory_order_acquire) : nullptr;
			if (same && CellOrDefault(*same, x, y))
				same->SetValue(x, y, 0);
		}
}

namespace {

// The remainder of a negative number is zero or negative in C++; adding 2 brings it back to 0 or
// 1, so Mod2(-1) is 1.
int32_t Mod2(int32_t v) { return ((v % 2) + 2) % 2; }

} // namespace

void RemoveMidSlabPassStrips(PassGrid& grid, const Box& box, int32_t p)
{
	auto clearRuns = [&](bool rows) {
		const int32_t outer0 = rows ? box.min.y : box.min.x, outer1 = rows ? box.max.y : box.max.x;
		const int32_t inner0 = rows ? box.min.x : box.min.y, inner1 = rows ? box.max.x : box.max.y;
		auto at = [&](int32_t i, int32_t o) { return rows ? CellOrDefault(grid, i, o) : CellOrDefault(grid, o, i); };
		for (int32_t o = outer0; o < outer1; ++o) {
			const int32_t aligned = o + 1 - Mod2(1 + o - p);
			for (int32_t i = inner0; i < inner1;) {
				if (!at(i, o)) {
					++i;
					continue;
				}
				const int32_t j = i;
				int32_t k = i;
				while (k < inner1 && at(k, o))
					++k;
				i = k;
				if (k - j >= 2)
					continue;
				// The run is a single cell here, so j = k - 1. With p = 0, a cell at 5 gives e =
				// 4, and both 4 and 6 on the aligned line must be clear; a cell at 4 gives e = 4,
				// which isn't below j, and stays.
				const int32_t e = (k - 1) - Mod2(k - 1 - p);
				if (e < j && !at(e, aligned) && !at(e + 2, aligned))
					for (int32_t c = j; c < k; ++c)
						rows ? grid.SetValue(c, o, 0) : grid.SetValue(o, c, 0);
			}
		}
	};
	clearRuns(true);
	clearRuns(false);
}

namespace {

Terrain* CurrentTerrain() { return g_Realm ? g_Realm->m_terrain.get() : nullptr; }

} // namespace

void ApplyLevelPassInBox(const Box& pass)
{
	Terrain* terrain = CurrentTerrain();
	if (!terrain || FloorSlabMaxRadius.m_value < 1)
		return;
	// Each task builds its own object, so rings and level ranges aren't shared between work boxes.
	// Capturing by reference works because ForEachWorkBox returns only when every box is done.
	ForEachWorkBox(pass, kPassWorkTile, 0, [&](const Box& box) {
		auto task = std::make_unique<ApplyPFLevelPassEnum>(*terrain, box);
		task->Run();
	});
}

void RemoveMidSlabPassHolesInBox(const Box& pass)
{
	Terrain* terrain = CurrentTerrain();
	if (!terrain)
		return;
	// The parity of the cells centred at 900 within each 1200 units. Origin 0 gives (900 - 300) /
	// 600 = 1, and cell 1 is centred at 900; origin 600 gives (900 - 900) / 600 = 0, and there
	// cell 0 is.
	const int32_t p = Mod2((900 - (terrain->m_passOrigin + 300) % 1200) / 600);
	ForEachWorkBox(pass, kPassWorkTile, 0, [&](const Box& box) {
		if (terrain->m_passGround)
			RemoveMidSlabPassStrips(*terrain->m_passGround, box, p);
		std::atomic<PassGrid*>* levels = terrain->LevelPassGrids();
		for (int32_t level = 0; level < kLevels; ++level)
			if (PassGrid* grid = levels[level].load(std::memory_order_acquire))
				RemoveMidSlabPassStrips(*grid, box, p);
	});
}

} // namespace VEX
