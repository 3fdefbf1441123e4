// The slab tunnel rebuild: the box and its work boxes, the parallel run of
// the detection tasks, and the detection of one work box.
#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "MOR/math/crTrig.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/script/luaCall.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geVoxelGrid.h"
#include "game/passability/PassTunnel.h"
#include "game/tactics/GameSpecificUnits.h"
#include "lua.hpp"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

namespace {

// Marks "no surface found" in Surface::level and "no stair at this end" in GetStairsEdgeZ. It is
// negative, so a test for a negative facing must rule it out first.
constexpr int32_t kNoLevel = int32_t(0x80000000);

int32_t ClampTo(int64_t v, int64_t hi) { return int32_t(std::clamp<int64_t>(v, 0, hi)); }

// Half-open on x and y: a point on the edge shared by two work boxes belongs to the box that
// starts there, so only one box claims it.
bool InBox2D(const Box& box, int32_t x, int32_t y)
{
	return box.min.x <= x && x < box.max.x && box.min.y <= y && y < box.max.y;
}

int32_t Sign(int64_t v) { return (v > 0) - (v < 0); }

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

} // namespace

// --- Boxes --------------------------------------------------------------------------------------------

Box NormaliseSlabTunnelBox(const Box* box, int32_t W, int32_t H)
{
	// A null box, one empty in x or y, or one with both z values set but not ascending means the
	// whole map.
	const Box whole{{0, 0, nInvalidZ}, {W, H, nInvalidZ}};
	if (!box || box->min.x >= box->max.x || box->min.y >= box->max.y ||
		!(box->min.z == nInvalidZ || box->max.z == nInvalidZ || box->min.z < box->max.z))
		return whole;
	// Both edges land on slab centres. With T for kSlabTile, an edge at 2T becomes 1.5T as a low
	// edge and 2.5T as a high edge. As the high edge is exclusive, the last centre inside is then
	// 1.5T.
	auto low = [](int32_t v) { return (int64_t(v) - 1) / kSlabTile * kSlabTile + kSlabTile / 2; };
	auto high = [](int32_t v) { return ((int64_t(v) - 1) / kSlabTile + 1) * kSlabTile + kSlabTile / 2; };
	const int64_t x0 = low(box->min.x), y0 = low(box->min.y), x1 = high(box->max.x), y1 = high(box->max.y);
	if (x0 <= 0 && y0 <= 0 && x1 >= W && y1 >= H)
		return whole;
	return {{int32_t(x0), int32_t(y0), 0}, {int32_t(x1), int32_t(y1), nInvalidZ}};
}

Box GrowSlabTunnelBox(const Box& box, int32_t W, int32_t H)
{
	// The margin lets detection see slabs outside the box that can still exchange a tunnel with a
	// slab inside it. It is 64-bit so that the sum cannot overflow before ClampTo cuts it to the
	// map.
	const int64_t e = MaxSlabMoveTiles.m_value * kSlabTile;
	return {{ClampTo(box.min.x - e, W), ClampTo(box.min.y - e, H), nInvalidZ},
			{ClampTo(box.max.x + e, W), ClampTo(box.max.y + e, H), nInvalidZ}};
}

void SplitSlabTunnelBox(const Box& box, std::vector<Box>& out)
{
	out.clear();
	const int64_t x0 = box.min.x, y0 = box.min.y, x1 = box.max.x, y1 = box.max.y;
	const int64_t spanX = std::max<int64_t>(0, x1 - x0), spanY = std::max<int64_t>(0, y1 - y0);
	// One work box per four slab columns (rows), rounded up.
	auto count = [](int64_t lo, int64_t hi, int64_t span) -> int64_t {
		if (span <= 4 * kSlabTile)
			return 1;
		// Counts the slab columns touched, partly covered ones included, then divides by four
		// rounding up. From 1.5T to 7.5T that is 8 - 1 = 7 columns, hence two boxes.
		return (((hi + kSlabTile - 1) / kSlabTile - lo / kSlabTile) * kSlabTile + 4 * kSlabTile - 1) /
			   (4 * kSlabTile);
	};
	int64_t nx = count(x0, x1, spanX), ny = count(y0, y1, spanY);
	// Over the limit, nx is rescaled to keep roughly the same proportion between columns and rows.
	// The clamp keeps nx between 1 and the limit, so the division below is valid, ny is at least 1
	// and the product stays within the limit.
	if (nx * ny > kMaxTunnelWorkBoxes) {
		nx = std::clamp<int64_t>(MOR::ISqrt64(uint64_t(nx * kMaxTunnelWorkBoxes / ny)), 1, kMaxTunnelWorkBoxes);
		ny = kMaxTunnelWorkBoxes / nx;
	}
	// A single work box keeps the z range of the input, while the split boxes below carry no z.
	if (nx == 1 && ny == 1) {
		out.push_back(box);
		return;
	}
	// The split points rounded up to a slab boundary.
	auto split = [](int64_t lo, int64_t hi, int64_t span, int64_t n, int64_t i) -> int32_t {
		// The outer edges stay exactly those of the box. Inner edges come from the same formula
		// for both neighbours, so boxes meet without gap or overlap. From 0 over 10T in three
		// parts the cuts fall at 4T and 7T, giving 4, 3 and 3 slabs.
		if (i == 0)
			return int32_t(lo);
		if (i == n)
			return int32_t(hi);
		return int32_t((lo + kSlabTile - 1 + span * i / n) / kSlabTile * kSlabTile);
	};
	out.reserve(size_t(nx * ny));
	for (int64_t j = 1; j <= ny; ++j)
		for (int64_t i = 1; i <= nx; ++i)
			out.push_back({{split(x0, x1, spanX, nx, i - 1), split(y0, y1, spanY, ny, j - 1), nInvalidZ},
						   {split(x0, x1, spanX, nx, i), split(y0, y1, spanY, ny, j), nInvalidZ}});
}

// --- Stair data ---------------------------------------------------------------------------------------

void StairData::Collect(const Box& box)
{
	// Fills records and index together: index maps an object to its position in records. The
	// detection tasks share this data and only read it, so it must be complete before they start.
	records.clear();
	index.Clear();
	const CStaticClass* stairClass = CStaticClass::Get(g_ClassStairSlab);
	const uint32_t required = efAlive | (stairClass ? stairClass->m_enumFlags & StaticClassEnumFlags : 0);
	MapEnumBox(
		box,
		[&](GameObject* object) {
			if (!IsObjKindOf(object, g_ClassStairSlab))
				return esContinue;
			StairRecord r;
			r.object = object;
			r.stored = object->GetPos();
			r.visual = object->GetVisualPos(object->GetObjectTime());
			r.stepZ = GetStairsStepZ(object);
			// Angles are in minutes, 21600 to a turn, so a mirrored stair is turned by half a
			// turn. The sum may exceed a full turn, and its readers reduce it themselves.
			r.facing = object->GetAngle() + (object->m_gameFlags & gofMirrored ? 10800 : 0);
			r.slope = GetStairSlope(object);
			// An object reported twice keeps its first record, because the push happens only when
			// the index took a new key.
			if (index.Insert(object, int32_t(records.size())).second)
				records.push_back(r);
			return esContinue;
		},
		required, 0);
}

// --- Detection ----------------------------------------------------------------------------------------

// What the checks of one source slab share.
struct RebuildTunnelEnum::Context {
	Point S;
	int32_t s = 0;   // step z
	int32_t lvl = 0; // level floor
	GameObject* object = nullptr;
	PassPoint pass;
	// False for a source in the margin around the work box. Its tunnels are then added only if the
	// target lies inside the work box.
	bool inside = false;
	// The lowest level a drop or jump from this slab may land on.
	int32_t low = 0;
	const StairRecord* stair = nullptr;
};

// Prepares the task before it is run. The stairs pointer is borrowed and must outlive the task.
// Without a terrain the sizes become 0 and Run returns at once.
void RebuildTunnelEnum::Init(const Box& workBox, const StairData* stairs, int32_t capacity)
{
	m_workBox = workBox;
	m_terrain = GetTerrain();
	const int32_t W = m_terrain ? m_terrain->m_worldWidth : 0, H = m_terrain ? m_terrain->m_worldHeight : 0;
	m_enumBox = GrowSlabTunnelBox(workBox, W, H);
	m_context = passslab::FirstContext();
	m_forcedImpassable = m_terrain ? m_terrain->m_forcedImpassable.get() : nullptr;
	m_stairData = stairs;
	m_stairs.Clear();
	m_blocked.Clear();
	m_buffer.Reset(capacity);
}

bool RebuildTunnelEnum::InWorkBox(const Point& p) const { return InBox2D(m_workBox, p.x, p.y); }

void RebuildTunnelEnum::Run()
{
	if (!m_terrain || !m_stairData)
		return;
	// The stairs come first, because the grid scan below looks them up in m_stairs through
	// FindColumnSurface and HasAlignedStairs.
	for (int32_t i = 0, n = int32_t(m_stairData->records.size()); i < n; ++i)
		CollectStairs(i);
	Box pass = m_terrain->WorldBoxToPassBox(m_enumBox);
	pass.min.z = 0;
	pass.max.z = Terrain::kPassLevels;
	ScanPassGrids(pass);
	// The stair slabs, after the grid edges, each toward the four sides.
	std::vector<std::pair<Point, int32_t>> stairs;
	stairs.reserve(m_stairs.Size());
	for (const auto& entry : m_stairs)
		stairs.emplace_back(entry.first, entry.second);
	for (const auto& [P, i] : stairs) {
		const StairRecord& r = m_stairData->records[size_t(i)];
		for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}})
			CheckSlabEdge({P.x, P.y, r.stepZ}, r.stepZ, P.z, r.object, dx, dy);
	}
}

// Enters one stair into m_stairs unless a test rules it out. The stored position decides whether
// the stair belongs to the grown box, the visual position decides which slab it stands on.
void RebuildTunnelEnum::CollectStairs(int32_t index)
{
	const StairRecord& r = m_stairData->records[size_t(index)];
	if (!InBox2D(m_enumBox, r.stored.x, r.stored.y) || !m_context)
		return;
	const Point& p = r.visual;
	// The key is the slab centre and the level floor, so a stair 2.5 levels up is filed under
	// level 2. Lookups must use points built the same way.
	const Point P{SlabCentre(p.x), SlabCentre(p.y), p.IsValidZ() ? p.z / kSlabLevel * kSlabLevel : nInvalidZ};
	const PassPoint v = VoxelOf(P);
	// A stair where the grid already lets units pass needs no tunnels.
	if (m_context->IsPassableVoxel(v))
		return;
	if (m_forcedImpassable) {
		const PassGrid& forced = *m_forcedImpassable;
		const bool inGrid = v.x >= 0 && v.y >= 0 && v.x < forced.m_width && v.y < forced.m_height;
		// A cell outside the forced grid takes the grid's default value.
		if (inGrid ? forced.GetValue(v.x, v.y) : forced.m_default)
			return;
	}
	if (const int32_t* held = m_stairs.Find(P))
		if (m_stairData->records[size_t(*held)].stepZ >= r.stepZ)
			return; // the higher step wins; a tie keeps the first
	if (IsPosBlocked(P))
		return;
	const PassPoint ground{v.x, v.y, PassPoint::kGroundLevelCode};
	// A stair less than one level above passable ground is left out.
	if (m_context->IsPassableVoxel(ground) && int64_t(P.z) - m_terrain->GetHeight(P) < kSlabLevel)
		return;
	m_stairs[P] = index;
}

// Answers from m_blocked when the point was asked before. A point whose collision height lies
// below the terrain is blocked without a collision query.
bool RebuildTunnelEnum::IsPosBlocked(const Point& p)
{
	if (const uint8_t* cached = m_blocked.Find(p))
		return *cached != 0;
	const bool blocked = int64_t(p.z) + PassSpheroidCollisionOffsetZ.m_value < m_terrain->GetHeight(p) ||
						 CollidePassSpheroidAt(p);
	m_blocked.Insert(p, uint8_t(blocked));
	return blocked;
}

// Finds the borders of the passable areas in each pass grid. Slabs are two pass columns wide, so
// the scan moves in steps of 2 and looks at the slab centres only.
void RebuildTunnelEnum::ScanPassGrids(const Box& B)
{
	if (!m_context || !m_terrain)
		return;
	const int64_t origin = m_terrain->m_passOrigin;
	// The pass column of the slab centre holding pass column v.
	auto centre = [origin](int64_t v) -> int32_t {
		return int32_t(((origin + 600 * v) / kSlabTile * kSlabTile + kSlabTile / 2 - origin) / 600);
	};
	// If the centre column lies before the box, the scan starts at the next slab, two columns on.
	// The end values are exclusive.
	m_firstCol = centre(B.min.x);
	if (m_firstCol < B.min.x)
		m_firstCol += 2;
	m_lastCol = centre(B.max.x);
	m_firstRow = centre(B.min.y);
	if (m_firstRow < B.min.y)
		m_firstRow += 2;
	m_lastRow = centre(B.max.y);
	auto scan = [&](const PassGrid& grid, int32_t z) {
		// The limits are members that only shrink here, so a smaller grid also narrows the scan of
		// the grids after it.
		m_lastCol = std::min(m_lastCol, grid.m_width);
		m_lastRow = std::min(m_lastRow, grid.m_height);
		for (int32_t row = m_firstRow; row < m_lastRow; row += 2) {
			const int32_t y = int32_t(origin + 600 * int64_t(row) + 300);
			int32_t col = m_firstCol;
			while (col < m_lastCol) {
				int32_t end = col;
				// GetRowRun moves end to the end of the run of equal cells starting at col, so a
				// whole run is handled at once.
				const uint32_t passable = grid.GetRowRun(end, m_lastCol, row);
				if (passable) {
					// A run that starts after the first column has a different run before it, so
					// its first cell is an edge toward -x. At the first column nothing is known of
					// the cell before, and no edge is reported.
					if (col > m_firstCol)
						CheckEdgeCell({int32_t(origin + 600 * int64_t(col) + 300), y, z}, -1, 0);
					if (row > m_firstRow)
						ScanNeighbourRow(grid, col, end, row, -1, 1, y, z);
					if (row < m_lastRow - 1)
						ScanNeighbourRow(grid, col, end, row, 1, 1, y, z);
					if (end < m_lastCol) {
						// The last slab centre in the run. With m_firstCol 1 and end 7 the centres
						// are 1, 3 and 5: 5 - 5 % 2 = 4, so k is 5. With end 8, k is 7.
						const int32_t k = m_firstCol + (end - m_firstCol - 1) - ((end - m_firstCol - 1) % 2);
						CheckEdgeCell({int32_t(origin + 600 * int64_t(k) + 300), y, z}, 1, 0);
					}
				}
				col = NextCentre(end);
			}
		}
	};
	// Levels pass their height as z, while the ground grid passes nInvalidZ, which is how
	// CheckEdgeCell tells the two apart.
	for (int32_t level = 0; level < Terrain::kPassLevels; ++level)
		if (const PassGrid* grid = m_context->GetPassGrid(level))
			scan(*grid, level * kSlabLevel);
	if (const PassGrid* ground = m_context->GetPassGrid(PassPoint::kGroundLevelCode))
		scan(*ground, nInvalidZ);
}

// Reports the cells of a passable run whose neighbour row is blocked. Depth 1 makes it look one
// pass row further where the first is passable, so both rows up to the next slab centre are
// covered. Blocked parts are not followed further, so a source cell is reported at most once per
// side. The y and z stay those of the source row.
void RebuildTunnelEnum::ScanNeighbourRow(const PassGrid& grid, int32_t col, int32_t end, int32_t row, int32_t dy,
										 int32_t depth, int32_t y, int32_t z)
{
	const int32_t next = row + dy;
	if (next < 0 || next >= grid.m_height)
		return;
	const int64_t origin = m_terrain->m_passOrigin;
	int32_t c = col;
	while (c < end) {
		int32_t e = c;
		const uint32_t passable = grid.GetRowRun(e, end, next);
		if (!passable) {
			for (int32_t k = c; k < e; k += 2)
				CheckEdgeCell({int32_t(origin + 600 * int64_t(k) + 300), y, z}, 0, dy);
		} else if (depth > 0) {
			ScanNeighbourRow(grid, c, e, next, dy, depth - 1, y, z);
		}
		c = NextCentre(e);
	}
}

void RebuildTunnelEnum::CheckEdgeCell(const Point& P, int32_t dx, int32_t dy)
{
	if (!P.IsValidZ()) {
		// The terrain height is rounded to the nearest level: a height of 1.6 levels gives level
		// 2.
		const int32_t s = m_terrain->GetHeight(P);
		CheckSlabEdge(P, s, (s + kSlabLevel / 2) / kSlabLevel * kSlabLevel, nullptr, dx, dy);
		return;
	}
	GameObject* object = nullptr;
	const int32_t s = FindVoxelStepZ(P, &object, false);
	const int32_t lvl = int32_t((int64_t(P.z) + kSlabLevel - 1) / kSlabLevel * kSlabLevel);
	CheckSlabEdge({P.x, P.y, s}, s, lvl, object, dx, dy);
}

// Looks from slab S across one side: straight ahead first, then at the two diagonals beside that
// direction. S.z is invalid for a source on the terrain, whose height is then only in s.
void RebuildTunnelEnum::CheckSlabEdge(const Point& S, int32_t s, int32_t lvl, GameObject* object, int32_t dx,
									  int32_t dy)
{
	Context c;
	c.S = S;
	c.s = s;
	c.lvl = lvl;
	c.object = object;
	c.pass = VoxelOf(S);
	// An empty work box puts no limit on the sources.
	c.inside = m_workBox.IsEmpty() || InWorkBox(S);
	c.low = int32_t(lvl - MaxSlabMoveTilesZ.m_value * kSlabLevel);
	c.stair = m_stairData->Find(object);

	const Point A{S.x + kSlabTile * dx, S.y + kSlabTile * dy, nInvalidZ};
	// True means the pair is settled, joined by the grid or ruled out as well as given a tunnel.
	// Only an unsettled pair goes on to the search for drops, climbs and jumps.
	const bool r1 = TryWalkOrStairs(c, A, kTunnelMaskAll, true);
	if (!r1)
		SearchMoves(c, kSlabTile * dx, kSlabTile * dy, kTunnelMaskAll);
	// For direction (1, 0), D1 is the slab at (1, -1), D2 the one at (1, 1) and N below the one at
	// (0, -1). Over the four directions D1 meets each diagonal once, which is why the move search
	// hangs on D1 and not on D2.
	const Point D1{S.x + kSlabTile * (dx + dy), S.y + kSlabTile * (dy - dx), S.z};
	if (c.inside || InWorkBox(D1)) {
		const bool r2 = TryWalkOrStairs(c, D1, kTunnelMaskAll, true);
		// Each diagonal is searched from one side only, and only when
		// neither the slab ahead nor the side neighbour is joined.
		if (!r1 && !r2 && S.IsValidZ() && !c.stair) {
			const Point N{S.x + kSlabTile * dy, S.y - kSlabTile * dx, S.z};
			if (!TryWalkOrStairs(c, N, kTunnelMaskAll, false))
				SearchMoves(c, kSlabTile * (dx + dy), kSlabTile * (dy - dx), kTunnelMaskDiagonalMoves);
		}
	}
	const Point D2{S.x + kSlabTile * (dx - dy), S.y + kSlabTile * (dx + dy), S.z};
	if (c.inside || InWorkBox(D2))
		TryWalkOrStairs(c, D2, kTunnelMaskAll, true);
}

// Tries to settle S and T by walking, then by stairs. With queue false it only answers and adds
// nothing, but a true result does not prove that a tunnel was added.
bool RebuildTunnelEnum::TryWalkOrStairs(const Context& c, const Point& T, uint32_t mask, bool queue)
{
	const Point& S = c.S;
	if (mask & kTunnelMaskWalk) {
		const PassPoint t = VoxelOf(T);
		PassLineWalk walk;
		if (WalkPassLine(*m_context, c.pass, t.x - c.pass.x, t.y - c.pass.y, walk)) {
			if (walk.sameLevel)
				return true; // the grid joins them
			const PassPoint& last = walk.current;
			GameObject* target = nullptr;
			const int32_t z = last.IsGround() ? nInvalidZ : FindVoxelStepZ({T.x, T.y, last.level * kSlabLevel}, &target, false);
			// Two inclined slabs may differ in step height, so the half-level limit below does not
			// apply to them.
			const bool inclined = c.object && target && (c.object->m_enumFlags & efInclinedSlab) &&
								  (target->m_enumFlags & efInclinedSlab);
			if (!inclined) {
				const int64_t h = z != nInvalidZ ? z : m_terrain->GetHeight(T);
				if (Abs64(c.s - h) >= kSlabLevel / 2)
					return true;
			}
			if (!c.inside && !InWorkBox(T))
				return true;
			if (queue)
				AddWalkTunnels(m_buffer, S, {T.x, T.y, z}, mask);
			return true;
		}
	}
	if (!(mask & kTunnelMaskStairs))
		return false;
	// Searches from one level above the source down to one below, so the highest surface in that
	// range is taken.
	const Surface found = FindColumnSurface(T, c.lvl + kSlabLevel, c.lvl - kSlabLevel);
	if (found.level == kNoLevel)
		return false;
	const StairRecord* targetStair = m_stairData->Find(found.object);
	if (!c.stair && !targetStair)
		return false;
	const Point T2{T.x, T.y, found.z};
	const int32_t dirX = (T.x - S.x) / kSlabTile, dirY = (T.y - S.y) / kSlabTile;
	const Point mid{int32_t((int64_t(S.x) + T.x) / 2), int32_t((int64_t(S.y) + T.y) / 2), nInvalidZ};
	int32_t cS = 0, cT = 0;
	const int32_t u = GetStairsEdgeZ(S, T2, c.stair, c.lvl, dirX, dirY, mid, cS);
	const int32_t w = GetStairsEdgeZ(T2, S, targetStair, found.level, -dirX, -dirY, mid, cT);
	// The two edges must nearly meet: heights of 700 and 860 pass, 700 and 880 do not.
	if (Abs64(int64_t(u) - w) > 175)
		return false;
	// Between two stairs the whole line is tested with both stair objects ignored, since they
	// would block it themselves. With one stair only the midpoint is tested.
	if (c.stair && targetStair) {
		GameObject* const ignore[2] = {c.stair->object, targetStair->object};
		if (!CheckPassLine(S, T2, int32_t(PassSpheroidWidth.m_value), int32_t(PassSpheroidHeight.m_value),
						   int32_t(PassSpheroidCollisionOffsetZ.m_value), ignore))
			return false;
	} else {
		int64_t hm;
		// A negative facing means the line leaves a stair at its low side, and then the mean of
		// both heights is tested. Otherwise it is the higher edge. The kNoLevel check keeps ends
		// without a stair out of the first case.
		if ((cS < 0 && cS != kNoLevel) || (cT < 0 && cT != kNoLevel)) {
			const int64_t zS = S.IsValidZ() ? S.z : m_terrain->GetHeight(S);
			const int64_t zT = T2.IsValidZ() ? T2.z : m_terrain->GetHeight(T2);
			hm = (zS + zT) / 2;
		} else {
			hm = std::max(u, w);
		}
		if (IsPosBlocked({mid.x, mid.y, int32_t(hm)}))
			return false;
	}
	if (!c.inside && !InWorkBox(T2))
		return true;
	if (!queue)
		return true;
	AddStairsTunnels(m_buffer, S, T2);
	return true;
}

// Returns the height of the edge of "from" that faces "to", and sets facing to 1 toward the high
// side, -1 toward the low side, 0 sideways or kNoLevel without a stair.
int32_t RebuildTunnelEnum::GetStairsEdgeZ(const Point& from, const Point& to, const StairRecord* stair, int32_t L,
										  int32_t dirX, int32_t dirY, const Point& mid, int32_t& facing)
{
	if (!stair) {
		facing = kNoLevel;
		return from.IsValidZ() ? from.z : m_terrain->GetHeight(mid);
	}
	// The quarter turn the stair faces, 5400 being 90 degrees. A facing of 5400 mirrored to 16200
	// gives 3, so d is dirX.
	const int32_t q = stair->facing / 5400 % 4;
	const int32_t d = q == 0 ? dirY : q == 1 ? -dirX : q == 2 ? -dirY : dirX;
	facing = d;
	int32_t height = d == 0 ? stair->stepZ : d > 0 ? L : L - kSlabLevel;
	// A diagonal edge keeps its height only if one of the two slabs beside the diagonal holds a
	// stair turned the same way.
	if (from.x != to.x && from.y != to.y && !HasAlignedStairs({to.x, from.y, L}, stair->facing) &&
		!HasAlignedStairs({from.x, to.y, L}, stair->facing))
		height = 0;
	return height;
}

bool RebuildTunnelEnum::HasAlignedStairs(const Point& p, int32_t facing) const
{
	const int32_t* i = m_stairs.Find(p);
	if (!i)
		return false;
	const int32_t other = m_stairData->records[size_t(*i)].facing;
	// Both angles are brought into 0 to 21599 before comparing, so -5400 and 16200 count as equal.
	return ((other % 21600) + 21600) % 21600 == ((facing % 21600) + 21600) % 21600;
}

// Walks the levels of a column from a to b, both included, and returns the first surface met. On
// one level a stair comes before a passable voxel, and that before the terrain. A terrain surface
// has no z and gives its height in height.
RebuildTunnelEnum::Surface RebuildTunnelEnum::FindColumnSurface(const Point& T, int32_t a, int32_t b)
{
	const int32_t step = a >= b ? -kSlabLevel : kSlabLevel;
	// The column's cell is the same on every level; the terrain height only
	// matters at the terrain's own level.
	PassPoint cell = VoxelOf({T.x, T.y, 0});
	int32_t H = 0;
	int64_t groundLevel = INT64_MIN;
	auto terrainLevel = [&] {
		// The terrain height is read on first need and kept, as the loop may end before it
		// matters.
		if (groundLevel == INT64_MIN) {
			H = m_terrain->GetHeight(T);
			groundLevel = (int64_t(H) + kSlabLevel / 2) / kSlabLevel * kSlabLevel;
		}
		return groundLevel;
	};
	for (int64_t z = a; step < 0 ? z >= b : z <= b; z += step) {
		Surface found;
		const Point at{T.x, T.y, int32_t(z)};
		if (!m_stairs.Empty())
			if (const int32_t* i = m_stairs.Find(at)) {
				const StairRecord& r = m_stairData->records[size_t(*i)];
				found.level = int32_t(z);
				found.z = found.height = r.stepZ;
				found.object = r.object;
				return found;
			}
		cell.level = int16_t(z / kSlabLevel);
		if (z >= 0 && z / kSlabLevel < Terrain::kPassLevels && m_context->IsPassableVoxel(cell)) {
			found.level = int32_t(z);
			found.z = found.height = FindVoxelStepZ(at, &found.object, false);
			return found;
		}
		// The equality works because the loop visits whole levels and terrainLevel is rounded to
		// one.
		if (z == terrainLevel() && m_context->IsPassableVoxel(VoxelOf(T))) {
			found.level = int32_t(z);
			found.z = nInvalidZ;
			found.height = H;
			return found;
		}
	}
	// An empty Surface tells the callers that nothing was found, through its kNoLevel level.
	return {};
}

void RebuildTunnelEnum::SearchMoves(const Context& c, int32_t ax, int32_t ay, uint32_t mask)
{
	// Straight searches reach three slabs, diagonal ones two.
	const int32_t n = ax != 0 && ay != 0 ? 2 : 3;
	int32_t low = c.low;
	for (int32_t i = 1; i <= n && c.lvl >= low; ++i) {
		const Point T{c.S.x + i * ax, c.S.y + i * ay, nInvalidZ};
		const Surface found = FindColumnSurface(T, c.lvl, low);
		if (found.level == kNoLevel)
			continue;
		// The box test only decides whether the move is added. The limit below rises either way,
		// so what farther slabs offer does not depend on the work box. A surface two levels below
		// the source leaves the next slab only the range from one level below up; one at the
		// source's own level ends the loop.
		if (c.inside || InWorkBox(T))
			ClassifyMove(c.S, c.s, c.object, {T.x, T.y, found.z}, found.height, found.object, mask);
		// Farther slabs count only with surfaces above the nearer ones.
		low = found.level + kSlabLevel;
	}
}

// The height of the walking surface at p: from the stored slope for a stair, from the object
// itself otherwise. The object must not be null.
int32_t RebuildTunnelEnum::WalkZ(GameObject* object, const Point& p) const
{
	if (const StairRecord* stair = m_stairData->Find(object))
		return StairSlopeZ(stair->slope, p);
	return object->GetSpotStepZ(p, false);
}

// Picks the kind of tunnel for one pair, and the order matters: a walk for a small step, a drop or
// climb if the adjacent slab can be reached freely, a jump across for a free way over a gap, and
// only for a blocked way a jump over.
void RebuildTunnelEnum::ClassifyMove(const Point& S, int32_t s, GameObject* sourceObject, const Point& T, int32_t ht0,
									 GameObject* targetObject, uint32_t mask)
{
	const int32_t W = int32_t(PassSpheroidWidth.m_value), Hs = int32_t(PassSpheroidHeight.m_value);
	const int32_t O = int32_t(PassSpheroidCollisionOffsetZ.m_value);
	auto lineFree = [&](const Point& a, const Point& b, int32_t height) { return CheckPassLine(a, b, W, height, O); };

	// The larger of the two axis distances, so a diagonal neighbour is at distance 1.
	const int32_t dist = int32_t(std::max(Abs64(int64_t(T.x) - S.x), Abs64(int64_t(T.y) - S.y)) / kSlabTile);
	const int32_t sx = kSlabTile * Sign(int64_t(T.x) - S.x), sy = kSlabTile * Sign(int64_t(T.y) - S.y);
	int32_t hs = s;
	if (sourceObject && (sourceObject->m_enumFlags & efInclinedSlab)) {
		// The sample lies one unit inside the slab's edge, so that it still falls on the sloping
		// surface.
		const int32_t z = WalkZ(sourceObject, {S.x + sx / 2 - sx / kSlabTile, S.y + sy / 2 - sy / kSlabTile, S.z});
		if (z != nInvalidZ)
			hs = z; // the source's edge toward T
	}
	int32_t ht = ht0;
	if (targetObject && (targetObject->m_enumFlags & efInclinedSlab)) {
		const int32_t z = WalkZ(targetObject, {T.x - sx / 2 + sx / kSlabTile, T.y - sy / 2 + sy / kSlabTile, T.z});
		if (z != nInvalidZ)
			ht = z;
	}
	const int64_t rise = Abs64(int64_t(ht) - hs);
	// The height difference in levels, rounded: 1.4 levels give 1, 1.5 give 2.
	const int32_t G = int32_t((rise + kSlabLevel / 2) / kSlabLevel);
	const int32_t top = std::max(s, hs);

	if (dist == 1 && rise <= 400 && (mask & kTunnelMaskWalk) &&
		!IsPosBlocked({S.x + sx / 2, S.y + sy / 2, std::max(hs, ht)})) {
		AddWalkTunnels(m_buffer, S, T, mask);
		return;
	}
	const bool l1 = lineFree({S.x, S.y, top}, {S.x + sx, S.y + sy, top}, Hs);
	if (dist == 1 && l1) {
		if (!(mask & kTunnelMaskDropsClimbs))
			return;
		// The body must also fit down the column over T, from the source height to one level above
		// the landing. A diagonal move needs two more free columns, half a slab back along each
		// axis.
		const int32_t bottom = ht0 + kSlabLevel;
		if (!lineFree({T.x, T.y, top}, {T.x, T.y, bottom}, Hs))
			return;
		if (sx != 0 && sy != 0 &&
			(!lineFree({T.x - sx / 2, T.y, top}, {T.x - sx / 2, T.y, bottom}, Hs) ||
			 !lineFree({T.x, T.y - sy / 2, top}, {T.x, T.y - sy / 2, bottom}, Hs)))
			return;
		// G 0 uses kind 1 and G 6 uses kind 4, so the index into g_SlabTunnelKinds stays within
		// the four drops or climbs.
		const int32_t k = std::clamp(G, 1, 4);
		if ((mask & kTunnelMaskDrops) && (mask & g_SlabTunnelKinds[stkDrop1 + k - 1].mask))
			AddDropTunnel(m_buffer, k, S, T);
		// The climb runs the other way, from T up to S, and is left out when S is on the terrain.
		if ((mask & kTunnelMaskClimbs) && S.IsValidZ() && (mask & g_SlabTunnelKinds[stkClimb1 + k - 1].mask))
			AddClimbTunnel(m_buffer, k, T, S);
		return;
	}
	if (dist >= 2 && l1) {
		if (!(mask & kTunnelMaskJumpsAcross) || G > 1)
			return;
		if (!lineFree({S.x + sx / 2, S.y + sy / 2, hs}, {T.x, T.y, std::max(ht, ht0)}, Hs))
			return;
		AddJumpAcrossTunnel(m_buffer, S, T, dist, G, mask);
		// A jump between equal levels works both ways, so the reverse is added too. With a level
		// of difference only the jump from S to T is.
		if (G == 0)
			AddJumpAcrossTunnel(m_buffer, T, S, dist, 0, mask);
		return;
	}
	if (dist > 2 || !(mask & kTunnelMaskJumpsOver))
		return;

	// A jump over the obstacle that blocks the way ahead.
	const Point mid{int32_t((int64_t(T.x) + S.x) / 2), int32_t((int64_t(T.y) + S.y) / 2), nInvalidZ};
	const int32_t a = s + kSlabLevel;
	auto passableAt = [&](int64_t z) {
		return z >= 0 && m_context->IsPassableVoxel(VoxelOf({mid.x, mid.y, int32_t(z)}));
	};
	if (dist == 2)
		for (int64_t j = 0; j < 5; ++j)
			if (passableAt(((int64_t(s) + 1050) / kSlabLevel - 2 + j) * kSlabLevel))
				return; // the middle slab has a floor
	// The line starts one level up and is one level shorter, so its top stays at the source height
	// plus the body height.
	if (!lineFree({S.x, S.y, a}, {T.x, T.y, a}, Hs - kSlabLevel))
		return;
	if (G > 0 && !lineFree({T.x, T.y, a}, {T.x, T.y, ht0 + kSlabLevel}, Hs))
		return;
	if (IsCapsuleBlocked({mid.x, mid.y, s + 1575}, {0, 0, 325}, 200, nullptr, 0, true))
		return; // no room above the obstacle
	if (!IsCapsuleBlocked({mid.x, mid.y, s + 1050}, {0, 0, 500}, 200, nullptr, 0, true))
		return; // nothing to jump over
	// The jump itself counts as one level on top of the drop to the landing.
	if (G + 1 > MaxSlabMoveTilesZ.m_value)
		return;
	if (dist == 1) {
		if (mask & g_SlabTunnelKinds[stkJumpOver1].mask) {
			AddJumpOverTunnel(m_buffer, 1, S, T, G);
			if (G == 0)
				AddJumpOverTunnel(m_buffer, 1, T, S, 0);
		}
		return;
	}
	// A jump over a whole slab needs a landing on the same level, so it is added in both
	// directions.
	if (G != 0 || passableAt(int64_t(s) + kSlabLevel))
		return;
	if (mask & g_SlabTunnelKinds[stkJumpOver1 + 1].mask) {
		AddJumpOverTunnel(m_buffer, 2, S, T, 0);
		AddJumpOverTunnel(m_buffer, 2, T, S, 0);
	}
}

// --- The rebuild ----------------------------------------------------------------------------------------

namespace {

bool s_rebuilding = false;
// Kept between rebuilds, as the last value is handed to ReadTunnelBuildQueueLength together with
// the Lua state.
int32_t s_queueCapacity = 0;

// The parent task the work boxes are prerequisites of.
class TunnelRebuildJoin : public MOR::Task {};

// Destroys the slab tunnel objects one of whose ends lies in the box.
void RemoveSlabTunnels(lua_State* L, const Box& area, const Box& grown)
{
	const TunnelMap* tunnels = GetTunnelMap();
	if (!tunnels || !MapGridExists())
		return;
	// The objects are gathered first and destroyed after the enumeration, so the map is not
	// changed while MapEnumBox walks it.
	std::vector<GameObject*> doomed;
	MapEnumBox(
		grown,
		[&](GameObject* object) {
			TunnelRecord record;
			if (IsObjKindOf(object, g_ClassSlabTunnel) && tunnels->FindByOwner(object, record) &&
				(InBox2D(area, record.entrance.x, record.entrance.y) || InBox2D(area, record.exit.x, record.exit.y)))
				doomed.push_back(object);
			return esContinue;
		},
		0, 0);
	for (GameObject* object : doomed)
		object->Destroy(true, L);
}

} // namespace

// Returns false with out empty when there is no terrain or memory ran out, so a caller never gets
// a partial list.
bool DetectSlabTunnels(const Box& area, int32_t capacity, bool oneBox, std::vector<TunnelBuildEntry>& out)
{
	out.clear();
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return false;
	std::vector<Box> work;
	if (oneBox)
		work.push_back(area);
	else
		SplitSlabTunnelBox(area, work);
	GetSlabPassData().Clear();
	// Stairs a little beyond the grown box too: a slab's step may come from
	// a stair one slab outside.
	const Box grown = GrowSlabTunnelBox(area, terrain->m_worldWidth, terrain->m_worldHeight);
	StairData stairs;
	stairs.Collect({{grown.min.x - kSlabTile, grown.min.y - kSlabTile, nInvalidZ},
					{grown.max.x + kSlabTile, grown.max.y + kSlabTile, nInvalidZ}});
	const size_t n = work.size();
	// The tasks point into stairs, so stairs is declared before them and destroyed after them.
	std::unique_ptr<RebuildTunnelEnum[]> tasks(new RebuildTunnelEnum[n]);
	for (size_t i = 0; i < n; ++i)
		tasks[i].Init(work[i], &stairs, capacity);
	if (n == 1) {
		tasks[0].Run();
	} else {
		TunnelRebuildJoin join;
		MOR::GameTasks.Submit(
			&join, [&](int32_t i) -> MOR::Task* { return size_t(i) < n ? &tasks[size_t(i)] : nullptr; }, true);
		// The tasks and the join are locals here, and their results are read below, so nothing may
		// go on before all of them have finished.
		MOR::GameTasks.Wait(&join);
	}

	SlabPassData& data = GetSlabPassData();
	for (size_t i = 0; i < n; ++i)
		for (const auto& entry : tasks[i].Stairs())
			data.Set(entry.first, stairs.records[size_t(entry.second)].object);

	std::vector<const TunnelBuffer*> buffers(n);
	bool allocated = true;
	for (size_t i = 0; i < n; ++i) {
		buffers[i] = &tasks[i].Buffer();
		allocated = allocated && !tasks[i].Buffer().Failed();
	}
	try {
		// Running out of memory while joining counts like a failed buffer in one of the tasks.
		if (allocated)
			JoinTunnelBuffers(buffers, capacity, out);
	} catch (const std::bad_alloc&) {
		allocated = false;
	}
	if (!allocated)
		out.clear();
	return allocated;
}

void RebuildSlabTunnels(lua_State* L, const Box* box)
{
	const Terrain* terrain = g_Realm ? GetTerrain() : nullptr;
	if (!terrain)
		return;
	const int32_t W = terrain->m_worldWidth, H = terrain->m_worldHeight;
	const Box area = NormaliseSlabTunnelBox(box, W, H);
	const Box grown = GrowSlabTunnelBox(area, W, H);
	// The destructor clears the flag on leaving the function, so IsRebuildingSlabTunnels stays
	// true through the script call at the end.
	struct Running {
		Running() { s_rebuilding = true; }
		~Running() { s_rebuilding = false; }
	} running;
	// Old tunnels with an end in the area go before the new ones are placed, or an unchanged
	// tunnel would exist twice.
	RemoveSlabTunnels(L, area, grown);

	LoadSlabTunnelCosts(L);
	s_queueCapacity = ReadTunnelBuildQueueLength(L, s_queueCapacity);
	std::vector<TunnelBuildEntry> entries;
	if (DetectSlabTunnels(area, s_queueCapacity, false, entries)) {
		DeduplicateTunnels(entries);
		PlaceSlabTunnels(L, entries);
	}

	// The saved stack top removes whatever the call leaves behind. The call is made even if
	// detection failed, since the old tunnels are gone by then.
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, "AddTunnelObjectPassability");
	LuaPushBox(L, grown);
	LuaCallFunction(L, "AddTunnelObjectPassability", 1, 1, 0);
	lua_settop(L, top);
}

bool IsRebuildingSlabTunnels() { return s_rebuilding; }

} // namespace VEX
