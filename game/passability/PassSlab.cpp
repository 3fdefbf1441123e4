// Pass slabs: positions, steps, snapping, neighbours and the pass spheroid
// (the module's script functions are in PassSlabLua.cpp).
#include "game/passability/PassSlab.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <memory>

#include "MOR/core/appStartup.h"
#include "MOR/math/crPoly2D.h"
#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/world/geVoxelGrid.h"
#include "platform/thread.h"

namespace VEX {

using MOR::InvalidPoint;
using MOR::nInvalidZ;
using MOR::Point;

LuaInt TunnelMaskWalkFlat("const.TunnelMaskWalkFlat", 1);
LuaInt TunnelMaskWalk("const.TunnelMaskWalk", 1);
LuaInt TunnelMaskMeleeRange("const.TunnelMaskMeleeRange", 1);
LuaInt StairsStepOffsetDefault("const.StairsStepOffsetDefault", -175);
LuaInt MeleeVisibilityHeightStanding("const.MeleeVisibilityHeight_Standing", 1200);
LuaInt MeleeVisibilityHeightCrouch("const.MeleeVisibilityHeight_Crouch", 1000);
LuaInt MeleeVisibilityHeightProne("const.MeleeVisibilityHeight_Prone", 700);
LuaInt SlabOccupyingTerrainStepPosThreshold("bt.SlabOccupyingTerrainStepPosThreshold", 201);

const MOR::StrID g_ClassTargetDummy("TargetDummy");
const MOR::StrID g_ClassTargetDummyLargeAnimal("TargetDummyLargeAnimal");
const MOR::StrID g_ClassStairSlab("StairSlab");
const MOR::StrID g_ClassUnit("Unit");
const MOR::StrID g_SpotStep("Step");

namespace {

constexpr int32_t kCell = Terrain::kCellSize;
constexpr int16_t kGroundCode = PassPoint::kGroundLevelCode;

const PathContext* ContextOr(const PathContext* context) { return context ? context : passslab::FirstContext(); }

using passslab::FindTunnelEntrance;
using passslab::StepZ;

bool Inside(const PassGrid& grid, int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < grid.m_width && y < grid.m_height; }
// A cell's raw bit; cells outside the grid read its default.
bool Bit(const PassGrid& grid, int64_t x, int64_t y)
{
	return Inside(grid, x, y) ? grid.GetValue(int32_t(x), int32_t(y)) != 0 : grid.m_default != 0;
}

// The raw bits of a grid step of two pass cells from (x, y) along (u, v):
// both cells on the way are set and, on a diagonal, beside each one of the
// two cells that share its corner with the step's line.
bool StepCellsSet(const PassGrid& grid, int32_t x, int32_t y, int32_t u, int32_t v)
{
	// The start cell is left to the caller. From (10, 10) along (1, 1) this needs (11, 11) with
	// (10, 11) or (11, 10), then (12, 12) with (11, 12) or (12, 11).
	for (int32_t i = 1; i <= 2; ++i) {
		const int64_t cx = int64_t(x) + i * u, cy = int64_t(y) + i * v;
		if (!Bit(grid, cx, cy))
			return false;
		if (u && v && !Bit(grid, cx - u, cy) && !Bit(grid, cx, cy - v))
			return false;
	}
	return true;
}

// The eight grid steps, orthogonal first, in the order the walks report them.
constexpr int32_t kSteps[8][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

int64_t Sign(int64_t v) { return (v > 0) - (v < 0); }
int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }
int32_t ToInt32(int64_t v) { return int32_t(Clamp(v, INT32_MIN, INT32_MAX)); }

uint64_t FlatDistance2(const Point& a, const Point& b)
{
	// The cast wraps a negative difference, but squaring modulo 2^64 gives the same value as for
	// the positive one, so -3 still yields 9 and no signed product can overflow.
	const uint64_t dx = uint64_t(int64_t(a.x) - b.x), dy = uint64_t(int64_t(a.y) - b.y);
	return dx * dx + dy * dy;
}

} // namespace

void passslab::AssertGameThread()
{
	// Without asserts the variable has no reader, hence the attribute.
	[[maybe_unused]] const uint32_t game = GetGameThreadId();
	assert(game == 0 || game == platform::CurrentThreadId());
}

// --- Positions ----------------------------------------------------------------------------------

Point passslab::GetPassSlabPosAround(const PathContext& c, const TunnelMap* tunnels, const PassPoint& P, int32_t X,
									 int32_t Y, int32_t Z, const SlabStepHeights* heights)
{
	const Terrain* terrain = GetTerrain();
	Point entrance;
	// (Terrain heights lie within 0 .. 131070, so their level always exists.)
	if (Z != nInvalidZ) {
		// Z is already a level floor here: a Z of 1400 is level 2, so level 3 at 2100 is tried.
		// The grid is asked before the tunnels on this level, the reverse of the order
		// GetPassSlabPos uses for the slab's own cell.
		const int32_t above = Z / kSlabLevel + 1;
		const PassPoint up{P.x, P.y, int16_t(above)};
		if (above < Terrain::kPassLevels && c.IsPassableVoxel(up))
			return {X, Y, StepZ(X, Y, above * kSlabLevel, heights)};
		// A tunnel may start above the highest grid level, so its bound is only what the int16
		// level can hold; a larger one would wrap to another level.
		if (above <= INT16_MAX && FindTunnelEntrance(c, tunnels, up, entrance))
			return entrance;
		if (!terrain)
			return InvalidPoint;
		const int32_t floor = terrain->GetHeight({X, Y, nInvalidZ}) / kSlabLevel * kSlabLevel;
		// Both values are whole levels, so up to two levels of difference still reach the terrain.
		// With terrain at 2950 the floor is 2800: Z 4200 is accepted, Z 4900 is not.
		if (std::abs(int64_t(Z) - floor) > 2 * kSlabLevel)
			return InvalidPoint;
		const PassPoint ground{P.x, P.y, kGroundCode};
		if (c.IsPassableVoxel(ground))
			return {X, Y, nInvalidZ};
		if (FindTunnelEntrance(c, tunnels, ground, entrance))
			return entrance;
		return InvalidPoint;
	}
	// A 2D point whose terrain cell does not pass: the floor or roof at the
	// terrain height's level, or the one above it.
	if (!terrain)
		return InvalidPoint;
	const int32_t H = terrain->GetHeight({X, Y, nInvalidZ});
	// A height of 2950 tries level 4 (2800), then level 5 (3500); the lower one wins when both
	// would do.
	for (const int32_t level : {H / kSlabLevel, H / kSlabLevel + 1}) {
		const PassPoint v{P.x, P.y, int16_t(level)};
		if (c.IsPassableVoxel(v))
			return {X, Y, StepZ(X, Y, level * kSlabLevel, heights)};
		if (FindTunnelEntrance(c, tunnels, v, entrance))
			return entrance;
	}
	return InvalidPoint;
}

void SlabStepHeights::Collect(const MOR::Box& box)
{
	passslab::AssertGameThread();
	// Clearing comes before the early return, so without a context or map no heights of an earlier
	// box survive and At answers with plain level floors.
	m_heights.Clear();
	const PathContext* first = passslab::FirstContext();
	if (!first || !MapGridExists())
		return;
	// FindVoxelStepZ asks the stairs within 600 of a centre: a stair
	// reaches the tiles around its own.
	const MOR::Box area{{box.min.x - kSlabTile, box.min.y - kSlabTile, nInvalidZ},
						{box.max.x + kSlabTile, box.max.y + kSlabTile, nInvalidZ}};
	MapEnumBox(
		area,
		[&](GameObject* stair) {
			const Point at = stair->GetPos();
			const int32_t tx = at.x / kSlabTile, ty = at.y / kSlabTile;
			const Terrain* terrain = GetTerrain();
			const int32_t z = at.IsValidZ() ? at.z : terrain ? terrain->GetHeight(at) : 0;
			const int32_t level = z / kSlabLevel;
			// A stair at 2950 stands on level 4 and fills levels 1 to 7. The clamps keep the level
			// a valid grid index near the bottom and top of the world.
			for (int32_t l = std::max(level - 3, 0); l <= std::min(level + 3, Terrain::kPassLevels - 1); ++l) {
				if (!first->GetPassGrid(l))
					continue;
				for (int32_t j = std::max(ty - 1, 0); j <= std::min(ty + 1, 511); ++j)
					for (int32_t i = std::max(tx - 1, 0); i <= std::min(tx + 1, 511); ++i) {
						// Nine bits hold each tile index, which is why the loops stop at 511. The
						// level goes in as l * 4 because At computes floor / 175 and 700 / 175 is
						// 4: level 5 gives 20 here and 3500 / 175 = 20 there. Both packings must
						// change together.
						const uint32_t key = uint32_t(i) | uint32_t(j) << 9 | uint32_t(l * 4) << 18;
						// Stairs close together share tiles. The height depends on the slab centre
						// alone, not on the stair that led here, so the first lookup serves them
						// all.
						if (!m_heights.Contains(key))
							m_heights.Insert(key, FindVoxelStepZ({i * kSlabTile + kSlabTile / 2,
																  j * kSlabTile + kSlabTile / 2, l * kSlabLevel},
																 nullptr, false));
					}
			}
			return esContinue;
		},
		efVisible | efInclinedSlab | efApplyToGrids, 0);
}

int32_t SlabStepHeights::At(int32_t x, int32_t y, int32_t z) const
{
	// A terrain height is not gathered by Collect, so it is looked up directly; this also keeps
	// the nInvalidZ marker out of the floor arithmetic below.
	if (z == nInvalidZ)
		return FindVoxelStepZ({x, y, z}, nullptr, false);
	const int32_t floor = z / kSlabLevel * kSlabLevel;
	if (x >= 0 && y >= 0 && x / kSlabTile <= 511 && y / kSlabTile <= 511 && floor >= 0) {
		const uint32_t key = uint32_t(x / kSlabTile) | uint32_t(y / kSlabTile) << 9 | uint32_t(floor / 175) << 18;
		if (const int32_t* found = m_heights.Find(key))
			return *found;
	}
	// A miss means a flat level: z 3650 gives 3500. That holds only for slabs inside the box last
	// given to Collect; a stair outside it would read as its level floor.
	return floor;
}

bool IsPassSlabAt(const Point& p, const PathContext* context)
{
	const PathContext* c = ContextOr(context);
	if (!p.IsValid() || !c)
		return false;
	// Pass cells reach 300 either side of a tile centre, so x = 1000 in tile 0 (centre 600) reads
	// the cell 900 .. 1499, which straddles tiles 0 and 1.
	const PassPoint v = VoxelOf(p);
	Point entrance;
	return c->IsPassableVoxel(v) || passslab::FindTunnelEntrance(*c, GetTunnelMap(), v, entrance);
}

bool CanStepBetweenPassSlabs(const Point& a, const Point& b, uint32_t mask, const PathContext* context,
							 GameObject** tunnelObject)
{
	const PathContext* c = ContextOr(context);
	if (!a.IsValid() || !b.IsValid() || !c)
		return false;
	const PassPoint A = VoxelOf(a);
	// Two terrain positions both hold nInvalidZ and so count as level with each other.
	if (a.z == b.z) {
		const PassPoint B = VoxelOf(b);
		const int64_t dx = int64_t(B.x) - A.x, dy = int64_t(B.y) - A.y;
		if (std::abs(dx) <= 2 && std::abs(dy) <= 2) {
			// Always two cells, also toward a slab one cell away.
			const int32_t u = int32_t(Sign(dx)), v = int32_t(Sign(dy));
			const PassGrid* grid = c->GetPassGrid(A.level);
			// With both ends inside the grid, the middle and corner cells are inside too, so the
			// grid's default never decides a step. When a and b share a cell, u and v are 0 and
			// the step succeeds if that cell is set.
			if (grid && Inside(*grid, A.x, A.y) && Inside(*grid, A.x + 2 * u, A.y + 2 * v) &&
				grid->GetValue(A.x, A.y) && StepCellsSet(*grid, A.x, A.y, u, v)) {
				if (tunnelObject)
					*tunnelObject = nullptr;
				return true;
			}
		}
	}
	const TunnelMap* tunnels = GetTunnelMap();
	const TunnelMap::Bucket* bucket = nullptr;
	size_t first = 0, count = 0;
	if (mask == 0 || !tunnels || !tunnels->GetTunnelsAt(A, bucket, first, count))
		return false;
	for (size_t i = first; i < first + count; ++i) {
		const TunnelRecord& r = (*bucket)[i];
		// The exit must equal b in all coordinates, so b has to be the stored tunnel position, not
		// a tile centre derived from it. A tunnel flagged active on impassable ground skips the
		// test of its exit cell.
		if (r.exit == b && r.Matches(mask, c->tunnel_flags) &&
			((r.flags & fTunnelActiveOnImpassable) || c->IsPassableVoxel(VoxelOf(r.exit)))) {
			if (tunnelObject)
				*tunnelObject = r.owner;
			return true;
		}
	}
	return false;
}

StairSlope GetStairSlope(GameObject* object)
{
	Point at = object->GetPos();
	if (((object->m_gameFlags & gofOnTerrain) && !(at == ptInvalidPos)) || !at.IsValidZ()) {
		const Terrain* terrain = GetTerrain();
		at.z = terrain ? terrain->GetHeight(at) : 0;
	}
	// The stair's step: its first "Step" spot, else half a level below it.
	StairSlope slope;
	// An object at z 3500 without the spot gets a step at 3150, which puts the middle of the slope
	// at its own position.
	slope.step = {at.x, at.y, at.z - kSlabLevel / 2};
	int32_t first = 0, end = 0;
	if (const Entity* entity = object->GetEntity())
		entity->FindSpotRange(int32_t(object->GetState()), SpotTypeFromName(g_SpotStep), first, end);
	if (first < end)
		object->GetSpotPos(slope.step, first);
	// The stair falls 700 for every 1200 along D, its facing.
	const int32_t k = object->m_gameFlags & gofMirrored ? kSlabLevel : -kSlabLevel;
	// At heading 0 the fall lies along y alone, which is what the rotation below would give too,
	// so the sine and cosine are skipped.
	slope.dx = 0;
	slope.dy = k;
	if (const int32_t heading = object->GetAngle()) {
		int16_t sine, cosine;
		MOR::SinCos(heading, sine, cosine);
		// This turns (0, k) by the heading, with sine and cosine scaled by 4096. For k = -700 and
		// a quarter turn (sine 4096, cosine 0) the result is dx = 700, dy = 0.
		slope.dx = MOR::MulDivRound(-k, sine, 4096);
		slope.dy = MOR::MulDivRound(k, cosine, 4096);
	}
	slope.floor = at.z / kSlabLevel * kSlabLevel;
	return slope;
}

int32_t StairSlopeZ(const StairSlope& slope, const Point& p)
{
	const Point& step = slope.step;
	// With step (0, 0, 3150), dy = -700 and floor 3500, a point at y = 300 gets 3150 + 175 = 3325.
	// At y = 900 the slope gives 3675, which the clamp cuts to 3500.
	const int64_t w = step.z - ((int64_t(p.y) - step.y) * slope.dy + (int64_t(p.x) - step.x) * slope.dx) / kSlabTile;
	return int32_t(Clamp(w, int64_t(slope.floor) - kSlabLevel, int64_t(slope.floor)));
}

int32_t GetSlabWalkZ(GameObject* object, const Point& p)
{
	passslab::AssertGameThread();
	const CStaticClass* cls = object->GetStaticClass();
	if (!cls || !cls->IsKindOf({g_ClassStairSlab}))
		return object->GetSpotStepZ(p, false);
	return StairSlopeZ(GetStairSlope(object), p);
}

// --- Snapping -------------------------------------------------------------------------------------

Point ClampToPassSlab(const Point& q, const Point& slab, const PathContext* context)
{
	const PathContext* c = ContextOr(context);
	const PassPoint S = VoxelOf(slab);
	const Terrain* terrain = GetTerrain();
	const int32_t z = slab.IsValidZ() || !terrain ? slab.z : terrain->GetHeight(slab);
	auto passes = [&](int32_t x, int32_t y) {
		return c && c->IsPassableVoxel({int16_t(x), int16_t(y), S.level});
	};
	// q within the slab's tile, and the pass cell it lies in.
	const int32_t d = ToInt32(Clamp(q.x, int64_t(slab.x) - 600, int64_t(slab.x) + 599));
	const int32_t f = ToInt32(Clamp(q.y, int64_t(slab.y) - 600, int64_t(slab.y) + 599));
	const PassPoint Q = VoxelOf({d, f, slab.z});
	const bool diagonal = Q.x != S.x && Q.y != S.y;
	const bool open = passes(Q.x, Q.y);
	// An open corner cell is not enough: a unit must also get there from the centre through one of
	// the two side cells. With both blocked the point falls back to the slab's own cell at the
	// end.
	if (open && (!diagonal || passes(S.x, Q.y) || passes(Q.x, S.y)))
		return {d, f, z};
	// q within the slab's own pass cell.
	const int64_t origin = g_PassOrigin;
	// The start of the own cell on each axis. For centre 600 the cell is 300 .. 899, so q.x = 1000
	// becomes 899.
	const int64_t w = origin + (slab.x - origin) / kCell * kCell, l = origin + (slab.y - origin) / kCell * kCell;
	const int32_t w2 = ToInt32(Clamp(q.x, w, w + kCell - 1)), l2 = ToInt32(Clamp(q.y, l, l + kCell - 1));
	if (!open && diagonal) {
		// Along the side cells round the blocked corner, the nearer first.
		const Point a1{d, l2, z}, a2{w2, f, z}; // in the cells (Q.x, S.y) and (S.x, Q.y)
		const bool a1Passes = passes(Q.x, S.y), a2Passes = passes(S.x, Q.y);
		if (a1Passes && FlatDistance2(a1, q) <= FlatDistance2(a2, q))
			return a1;
		if (a2Passes)
			return a2;
		if (a1Passes)
			return a1;
	}
	// The own cell is not tested: slab is expected to be a pass slab already. A missing context
	// also ends here, since passes then answers false.
	return {w2, l2, z};
}

Point SnapPosToPassSlab(const Point& p, const PathContext* context, int32_t radius)
{
	if (!p.IsValid())
		return InvalidPoint;
	const PathContext* c = ContextOr(context);
	const Point slab = GetPassSlabPos(p, c);
	if (slab.IsValid() && ClampToPassSlab({p.x, p.y, slab.z}, slab, c).Dist2(slab) == 0)
		return slab;
	if (radius == 0)
		return InvalidPoint;
	// Every slab centre whose tile reaches within the radius, on the levels
	// around the step height at p.
	const int32_t e = FindVoxelStepZ(p, nullptr, false);
	const Point Q{p.x, p.y, e};
	// The lowest centre not below v, and highCentre the highest not above it. For p.x = 1000 and
	// radius 900, 100 gives 600 and 1900 gives 1800.
	auto lowCentre = [](int64_t v) {
		const int64_t centre = v / kSlabTile * kSlabTile + kSlabTile / 2;
		return centre < v ? centre + kSlabTile : centre;
	};
	auto highCentre = [](int64_t v) {
		const int64_t centre = v / kSlabTile * kSlabTile + kSlabTile / 2;
		return centre > v ? centre - kSlabTile : centre;
	};
	MOR::Box box{{ToInt32(lowCentre(int64_t(p.x) - radius)), ToInt32(lowCentre(int64_t(p.y) - radius)), nInvalidZ},
				 {ToInt32(highCentre(int64_t(p.x) + radius) + kSlabTile),
				  ToInt32(highCentre(int64_t(p.y) + radius) + kSlabTile), nInvalidZ}};
	// A step height of 2950 gives 2100 .. 4200, so levels 3, 4 and 5 are searched, the top being
	// exclusive. Without a height the box stays flat and the level grids are left out.
	if (e != nInvalidZ) {
		box.min.z = (e - kSlabLevel) / kSlabLevel * kSlabLevel;
		box.max.z = ToInt32((int64_t(e) + kSlabLevel) / kSlabLevel * kSlabLevel + kSlabLevel);
	}
	uint64_t best = UINT64_MAX;
	Point found = InvalidPoint;
	bool tunnel = false;
	// Candidates come from the first context's grids, while their standable part is measured with
	// c. A terrain slab is compared at its terrain height, because ClampToPassSlab fills that in.
	ForEachPassSlabInBox(box, [&](const Point& candidate, const TunnelRecord* record) {
		const uint64_t d = ClampToPassSlab(Q, candidate, c).Dist2(Q);
		if (d < best)
			best = d, found = candidate, tunnel = record != nullptr;
	});
	// A tunnel entrance must stay exactly as stored and a terrain slab must stay 2D. Other slabs
	// arrive with the bare level floor as z and still need their step height.
	if (tunnel || !found.IsValid() || !found.IsValidZ())
		return found;
	return {found.x, found.y, StepZ(found.x, found.y, found.z)};
}

void passslab::ForEachStep(const PassPoint& p, uint32_t mask, bool wholeStepInside,
						   MOR::FunctionRef<void(const Point&, const TunnelRecord*)> visit)
{
	const PathContext* first = FirstContext();
	if (!GetTerrain() || !first)
		return;
	const PassGrid* grid = first->GetPassGrid(p.level);
	if (!grid)
		return;
	if (Bit(*grid, p.x, p.y))
		for (const auto& [u, v] : kSteps) {
			// The step's cells span the box from p, or from p + (u, v) for
			// an orthogonal step, to its end.
			const bool inside = !wholeStepInside || (u && v ? Inside(*grid, p.x, p.y) : Inside(*grid, p.x + u, p.y + v));
			if (inside && Inside(*grid, p.x + 2 * u, p.y + 2 * v) && StepCellsSet(*grid, p.x, p.y, u, v))
				visit(PassVoxelToWorld({int16_t(p.x + 2 * u), int16_t(p.y + 2 * v), p.level}), nullptr);
		}
	const TunnelMap* tunnels = GetTunnelMap();
	const TunnelMap::Bucket* bucket = nullptr;
	size_t index = 0, count = 0;
	// The tunnels are visited even when p's own grid bit is clear; only the grid steps depend on
	// it.
	if (mask == 0 || !tunnels || !tunnels->GetTunnelsAt(p, bucket, index, count))
		return;
	for (size_t i = index; i < index + count; ++i) {
		const TunnelRecord& r = (*bucket)[i];
		if ((r.type & mask) && ((r.flags & fTunnelActiveOnImpassable) || first->IsPassableVoxel(VoxelOf(r.exit))))
			visit(r.exit, &r);
	}
}

void ForEachPassSlabNeighbour(const Point& slab, uint32_t mask, MOR::FunctionRef<void(const Point&)> callback)
{
	passslab::ForEachStep(VoxelOf(slab), mask, true, [&callback](const Point& p, const TunnelRecord*) { callback(p); });
}

Point SnapPosToPassSlabSegment(const Point& a, const Point& b, uint32_t mask, const PathContext* context)
{
	const Point S = SnapPosToPassSlab(a, context, 900);
	if (!S.IsValid())
		return InvalidPoint;
	const bool alongX = std::abs(int64_t(b.x) - a.x) >= std::abs(int64_t(b.y) - a.y);
	const int64_t s = alongX ? S.x : S.y, ea = alongX ? a.x : a.y, eb = alongX ? b.x : b.y;
	// For a segment from x = 1000 to 5000, a slab at 600 lies 400 before it and the neighbours are
	// tried. Starting at x = 850 the gap is 250 and the slab stays.
	if (std::max(std::min(ea, eb) - s, s - std::max(ea, eb)) <= 300)
		return S;
	// The slab lies behind the segment: a neighbour nearer to it wins.
	const __int128 dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y, len2 = dx * dx + dy * dy;
	auto distance = [&](const Point& p) {
		const __int128 t = (int64_t(p.x) - a.x) * dx + (int64_t(p.y) - a.y) * dy;
		// This branch also takes a segment of no length, where t is 0, and so keeps len2 from
		// being a zero divisor.
		if (t <= 0)
			return FlatDistance2(p, a);
		if (t > len2)
			return FlatDistance2(p, b);
		const Point on{int32_t(a.x + dx * t / len2), int32_t(a.y + dy * t / len2), nInvalidZ};
		return FlatDistance2(p, on);
	};
	Point best = S;
	uint64_t bestDistance = std::min(FlatDistance2(S, a), FlatDistance2(S, b));
	ForEachPassSlabNeighbour(S, mask, [&](const Point& candidate) {
		const uint64_t d = distance(candidate);
		if (d < bestDistance)
			best = candidate, bestDistance = d;
	});
	return best;
}

// --- Segments ------------------------------------------------------------------------------------

Point RasterizeSegmentPassSlabs(const Point& p1, const Point& p2, MOR::FunctionRef<bool(const Point&)> accept)
{
	const PathContext* first = passslab::FirstContext();
	const Point start = SnapPosToPassSlab(p1, first, 900);
	const int64_t tx1 = p1.x / kSlabTile, ty1 = p1.y / kSlabTile, tx2 = p2.x / kSlabTile, ty2 = p2.y / kSlabTile;
	if (tx1 == tx2 && ty1 == ty2)
		return start.IsValid() && accept(start) ? start : InvalidPoint;
	const uint32_t mask = uint32_t(TunnelMaskWalk.m_value);
	const int64_t sx = p1.x < p2.x ? 1 : -1, sy = p1.y < p2.y ? 1 : -1;
	const int64_t dx = int64_t(p2.x) - p1.x, dy = int64_t(p2.y) - p1.y;
	auto farEdge = [](int64_t tile, int64_t s) { return tile * kSlabTile + (s > 0 ? kSlabTile - 1 : 0); };
	// Where the segment reaches the far y edge of a tile row (+-infinity for
	// a segment along x).
	auto rowExit = [&](int64_t ty) -> int64_t {
		if (dy == 0)
			return sx > 0 ? 0x7FFFFFFE : -0x7FFFFFFF;
		return p1.x + (farEdge(ty, sy) - p1.y) * dx / dy;
	};
	// An invalid start needs no test of its own: CanStepBetweenPassSlabs refuses it, so the walk
	// ends at the first slab near the segment.
	Point previous = start;
	int64_t tx = tx1, ty = ty1, x = rowExit(ty);
	// Each step moves one tile nearer along one axis, so p2's tile is the
	// last; the count bounds a walk that would pass by it.
	for (int64_t steps = std::abs(tx2 - tx1) + std::abs(ty2 - ty1); steps >= 0; --steps) {
		const int64_t cx = tx * kSlabTile + kSlabTile / 2, cy = ty * kSlabTile + kSlabTile / 2;
		const bool last = tx == tx2 && ty == ty2;
		// From (600, 600) to (3000, 1800), row 0 is left at x = 1798. That is past 1199, so the
		// walk goes to tile (1, 0); it is short of 2399, so next comes (1, 1), then (2, 1). These
		// four tiles match the loop's 2 + 1 + 1 rounds.
		if (dx != 0 && sx * x >= sx * farEdge(tx, sx)) {
			tx += sx;
		} else {
			ty += sy;
			x = rowExit(ty);
		}
		const bool fits = cx >= INT32_MIN && cx <= INT32_MAX && cy >= INT32_MIN && cy <= INT32_MAX;
		const Point slab = fits ? GetPassSlabPos({int32_t(cx), int32_t(cy), p1.z}, first) : InvalidPoint;
		// A slab too far off the line is passed over without becoming previous. On the diagonal
		// from (600, 600) to (1800, 1800) the tile centred at (1800, 600) is 848 away, so the next
		// test is the diagonal step itself.
		if (slab.IsValid() && MOR::ISqrt64(uint64_t(MOR::SegmentPointDist2D2(p1, p2, slab))) <= 600) {
			if (!(slab == previous) && !CanStepBetweenPassSlabs(previous, slab, mask, first))
				return InvalidPoint;
			if (accept(slab))
				return slab;
			previous = slab;
		}
		if (last)
			break;
	}
	return InvalidPoint;
}

// --- Borders -------------------------------------------------------------------------------------

void ForEachPassSlabBorder(const MOR::Box& box, MOR::FunctionRef<void(const Point&, int32_t, int32_t)> report)
{
	const Terrain* terrain = GetTerrain();
	const PathContext* first = passslab::FirstContext();
	if (!terrain || !first)
		return;
	MOR::Box pass = WorldBoxToSlabPassBox(box);
	// The maximum moves down to the slab cell of the tile that holds it.
	const int64_t origin = terrain->m_passOrigin;
	auto slabCellOf = [origin](int32_t c) {
		return int32_t((SlabCentre(int32_t(origin + int64_t(kCell) * c)) - origin) / kCell);
	};
	pass.max.x = slabCellOf(pass.max.x);
	pass.max.y = slabCellOf(pass.max.y);
	auto walk = [&](int32_t level, int32_t z) {
		const PassGrid* grid = first->GetPassGrid(level);
		if (!grid)
			return;
		const int32_t x0 = pass.min.x, y0 = pass.min.y;
		const int32_t x1 = std::min(pass.max.x, grid->m_width), y1 = std::min(pass.max.y, grid->m_height);
		auto border = [&](int32_t x, int32_t y, int32_t dx, int32_t dy) {
			report({int32_t(origin + int64_t(kCell) * x + kCell / 2), int32_t(origin + int64_t(kCell) * y + kCell / 2), z},
				   dx, dy);
		};
		// The slab cells of [s, e) (s a slab cell) whose cell in row r1, or
		// else in row r2, is clear: r1 by runs, r2 only under r1's set runs.
		auto side = [&](int32_t s, int32_t e, int32_t y, int32_t r1, int32_t r2, int32_t dy) {
			auto clearCells = [&](int32_t from, int32_t to) {
				// Slab cells are every second cell counted from s, so an odd start moves up by
				// one: with s = 4 and from = 7 the first is 8.
				for (int32_t c = from + ((from - s) & 1); c < to; c += 2)
					border(c, y, 0, dy);
			};
			for (int32_t x = s; x < e;) {
				int32_t end = x;
				if (!grid->GetRowRun(end, e, r1)) {
					clearCells(x, end);
				} else {
					for (int32_t x2 = x; x2 < end;) {
						int32_t end2 = x2;
						if (!grid->GetRowRun(end2, end, r2))
							clearCells(x2, end2);
						x2 = end2;
					}
				}
				x = end;
			}
		};
		for (int32_t y = y0; y < y1; y += 2) {
			for (int32_t x = x0; x < x1;) {
				int32_t end = x;
				if (grid->GetRowRun(end, x1, y)) {
					// A set run starting past x0 always follows a clear cell among the two before
					// it, so no further lookup is needed. With cells 0 .. 4 set, 5 clear and 6 ..
					// 8 set, slab 4 reports (1, 0) and slab 6 reports (-1, 0).
					if (x > x0)
						border(x, y, -1, 0);
					if (y > y0)
						side(x, end, y, y - 1, y - 2, -1);
					if (y < pass.max.y - 1 && y + 2 < grid->m_height)
						side(x, end, y, y + 1, y + 2, 1);
					// The last slab cell of the run: for x = 0 it is 4 whether end is 5 or 6, as
					// the clear cell then lies one or two cells further.
					if (end < pass.max.x)
						border(x + (end - 1 - x) / 2 * 2, y, 1, 0);
				}
				// The next run must begin on a slab cell, so an end at odd distance from x0 skips
				// one cell.
				x = end + ((end - x0) & 1);
			}
		}
	};
	if (pass.min.z != nInvalidZ)
		for (int32_t level = pass.min.z; level < pass.max.z; ++level)
			walk(level, level * kSlabLevel);
	walk(kGroundCode, nInvalidZ);
}

// --- Spheroid -------------------------------------------------------------------------------------

bool CollidePassSpheroidAt(const Point& p)
{
	const bool centre = p.x == SlabCentre(p.x) && p.y == SlabCentre(p.y);
	auto value = [](const LuaInt& var) { return int64_t(int32_t(var.m_value)); };
	const int64_t W = value(centre ? PassVoxelTileSpheroidWidth : PassSpheroidWidth);
	const int64_t H = value(centre ? PassVoxelTileSpheroidHeight : PassSpheroidHeight);
	const int64_t O = value(centre ? PassVoxelTileSpheroidCollisionOffsetZ : PassSpheroidCollisionOffsetZ);
	CollisionQuery query;
	query.m_flags = cqfFrontAndBack | cqfResultIfStartInside;
	query.m_maskAny = cmTerrain | cmPassability | cmObstruction;
	CollisionQuery::Shape shape;
	shape.desc.kind = ckCapsule;
	// The capsule spans p.z + O to p.z + O + H. With W = 600, H = 1800 and O = 100 the radius is
	// 300 and the half axis 600, reaching from 100 to 1900 above p. H must not be less than W, or
	// the half axis turns negative. The collision world uses units a thousand times larger.
	shape.desc.centre = glm::vec3(float(p.x) * 0.001f, float(p.y) * 0.001f, float(p.z + O + H / 2) * 0.001f);
	shape.desc.extent = glm::vec3(0.0f, 0.0f, float(H / 2 - W / 2) * 0.001f);
	shape.desc.radius = float(W / 2) * 0.001f;
	query.m_shapes.push_back(shape);
	// Declared before the lock so that it is destroyed after it: the lock belongs to the world,
	// which must outlive it.
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	if (!world)
		return false;
	// The hits' colliders are read under the lock the query took.
	MOR::SharedLock lock(world->GetLock());
	world->Collide(query);
	for (const CollisionQuery::Hit& hit : query.m_hits) {
		// Terrain and other hits without an owner do not count, nor do objects that are not
		// applied to the grids.
		const GameObject* owner = hit.collider ? hit.collider->GetOwner() : nullptr;
		if (owner && (owner->m_enumFlags & efApplyToGrids))
			return true;
	}
	return false;
}

} // namespace VEX
