// Line of sight in a radius: the pass slabs around a unit, how well the unit
// sees each (as if a standing unit stood there), holes filled between seen
// slabs; GetLOSVoxelsInRadius returns the picture, ProfileLOSInRadius times
// it.
#include <algorithm>
#include <vector>

#include "MOR/core/crSystem.h"
#include "MOR/math/crIntMath.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geVoxelGrid.h"
#include "VEX/world/geWalkable.h"
#include "game/passability/PassSlab.h"
#include "game/tactics/Covers.h"
#include "game/tactics/GameSpecificUnits.h"
#include "game/tactics/VisibilityLOS.h"
#include "game/tactics/VisibilityRadius.h"
#include "lua.hpp"

namespace VEX {

using MOR::nInvalidZ;

namespace {

const MOR::StrID s_radiusSlabSpot("Slab");

// Both marks are negative so that they cannot be mistaken for a count of seen neighbours, which
// runs from 0 to 4. The filling walk skips them with one test for values below 0.
constexpr int32_t kHoleFilled = -1;
constexpr int32_t kHoleColumn = -2;

// Plain division rounds towards zero, which would put cells on both sides of 0 into the same slab.
// With b = 100, a = -1 gives -((1 + 99) / 100) = -1, and a = -101 gives -2.
int64_t RadiusFloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Coordinates are widened before the subtraction, so the difference of two distant 32-bit values
// does not wrap.
int64_t RadiusDist2D2(const MOR::Point& a, const MOR::Point& b)
{
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	return dx * dx + dy * dy;
}

// The key of the slab holding p: its level floor, or no z on the ground.
MOR::Point RadiusSlabKey(const MOR::Point& slab)
{
	if (!slab.IsValidZ())
		return {slab.x, slab.y, nInvalidZ};
	return {slab.x, slab.y, int32_t(RadiusFloorDiv(slab.z, kSlabLevel) * kSlabLevel)};
}

MOR::Point RadiusGrounded(MOR::Point p)
{
	if (!p.IsValidZ())
		p.z = GetWalkableSurfaceZ(p);
	return p;
}

// The search box of a unit at p (with z) and radius R.
MOR::Box RadiusBox(const MOR::Point& p, int32_t R)
{
	// The lower edge goes down by the standing height as well, because distance is measured to a
	// standing body: a floor R plus that height below p still has its top within R.
	const int64_t z0 = int64_t(p.z) - R - ParamValue(LOSStandingHeight), z1 = int64_t(p.z) + R;
	return {{int32_t(std::max<int64_t>(int64_t(p.x) - R, INT32_MIN + 1)), int32_t(std::max<int64_t>(int64_t(p.y) - R, INT32_MIN + 1)),
				int32_t(std::max<int64_t>(z0, INT32_MIN + 1))},
		{int32_t(std::min<int64_t>(int64_t(p.x) + R, INT32_MAX - 1)), int32_t(std::min<int64_t>(int64_t(p.y) + R, INT32_MAX - 1)),
			int32_t(std::min<int64_t>(z1, INT32_MAX - 1))}};
}

int32_t RadiusGet(const VoxelVisibilityMap& map, const MOR::Point& key)
{
	// A missing key reads as 0, the same as a slab that is not seen. The cast is only there to
	// call Find; nothing is written through it.
	const int32_t* v = const_cast<VoxelVisibilityMap&>(map).Find(key);
	return v ? *v : 0;
}

void RadiusSetMax(VoxelVisibilityMap& map, const MOR::Point& key, int32_t value)
{
	// Emplace leaves an existing entry alone and hands back its value, so a 2 is not lowered by a
	// later 1, whatever the order of the calls.
	auto [v, added] = map.Emplace(key, value);
	if (!added)
		*v = std::max(*v, value);
}

} // namespace

void CollectRadiusSlabs(MOR::Point p, int32_t R, VoxelVisibilityMap& V)
{
	// The distance tests use R squared, where a negative radius would act like a positive one, so
	// it has to be turned away here.
	if (R < 0)
		return;
	p = RadiusGrounded(p);
	const int64_t H = ParamValue(LOSStandingHeight), R2 = int64_t(R) * R;
	ForEachPassSlabInBox(RadiusBox(p, R), [&](const MOR::Point& c, const TunnelRecord* tunnel) {
		const int64_t d2 = RadiusDist2D2(c, p);
		if (d2 > R2)
			return;
		// A tunnel slab with a z brings its own floor height; for other slabs the floor is looked
		// up.
		const int64_t f = tunnel && c.IsValidZ() ? c.z : FindVoxelStepZ(c, nullptr, false);
		// a - b is the vertical gap between two bodies of height H, one standing on the slab and
		// one at p, and it is 0 where they overlap. With H = 10, p.z = 100 and f = 80, a is 90 and
		// b is 100, so the gap is 10.
		const int64_t a = std::clamp<int64_t>(p.z, f, f + H), b = std::clamp<int64_t>(f, p.z, p.z + H);
		if (d2 + (a - b) * (a - b) <= R2)
			V.Emplace(c, 0);
	});
}

void MarkReachableSlabs(const MOR::Point& q, uint32_t tunnelMask, VoxelVisibilityMap& map)
{
	ForEachPassSlabNeighbour(q, tunnelMask, [&map](const MOR::Point& n) { RadiusSetMax(map, RadiusSlabKey(n), 2); });
}

bool ComputeRadiusLOS(lua_State* L, MOR::Point p, int32_t stance, VoxelVisibilityMap& V)
{
	p = RadiusGrounded(p);
	// M starts with the keys of V and may grow beyond them, as neighbours and step-out slabs are
	// added. V keeps its own set of keys and only takes values from M at the end.
	VoxelVisibilityMap M;
	M.Reserve(V.Size());
	for (const auto& [key, value] : V)
		M.Emplace(key, 0);
	const MOR::Point own = GetPassSlabPos(p, nullptr);
	if (own.IsValid()) {
		// The unit's own slab and those one step away count as seen without a ray, so they are
		// left out of the targets below.
		RadiusSetMax(M, RadiusSlabKey(own), 2);
		MarkReachableSlabs(own, uint32_t(TunnelMaskWalk.m_value), M);
	}
	// Standing targets on every slab not yet seen, then on the step-outs of
	// those beside cover; targetKeys[i] is the key of target point i.
	std::vector<MOR::Point> scored;
	// The keys are copied out first because the loop over them inserts step-out slabs into M,
	// which must not happen while M itself is being iterated.
	for (const auto& [key, value] : M)
		if (value != 2)
			scored.push_back(key);
	LOSPointList targets;
	std::vector<MOR::Point> targetKeys;
	// A slab may yield several points or none. The resize gives each new point this key, keeping
	// targetKeys parallel to targets, and the returned index equals the new size when nothing was
	// added.
	auto addTarget = [&](const MOR::Point& key) {
		const size_t before = targets.size();
		AddUnitLOSPoints(L, targets, nullptr, key, 0, MOR::StrID(), 1, -1, 0, 0);
		targetKeys.resize(targets.size(), key);
		return before;
	};
	for (const MOR::Point& key : scored) {
		const size_t first = addTarget(key);
		uint8_t cover = 0xFF;
		if (first >= targets.size() || !CoverMap::GetCoverLevels(targets[first].stancePos, cover))
			continue;
		MOR::Point steps[4];
		int32_t headings[4];
		const int32_t n = FindStepOutPositions(nullptr, nullptr, targets[first].stancePos, steps, headings);
		for (int32_t i = 0; i < n; ++i) {
			const MOR::Point stepKey = RadiusSlabKey(steps[i]);
			// A key already in M is either seen, already a target or still due in scored, so this
			// test keeps a step-out slab from being added twice.
			if (!M.Find(stepKey)) {
				M.Emplace(stepKey, 0);
				addTarget(stepKey);
			}
		}
	}
	LOSPointList observers;
	AddUnitLOSPoints(L, observers, nullptr, p, 0, MOR::StrID(), stance, -1, 1, 0);
	LOSHits hits;
	const int32_t m = int32_t(observers.size()), n = int32_t(targets.size());
	// V has only been read up to here, so on failure its values are as the caller left them.
	if (!ComputeLOSHits(hits, observers.data(), m, targets.data(), n, losBlockAll, false))
		return false;
	// A slab gets the largest kind among its points that were hit from at least one observer
	// point.
	for (int32_t i = 0; i < n; ++i)
		for (int32_t j = 0; j < m; ++j)
			if (hits.counts[size_t(i) * size_t(m) + size_t(j)] > 0)
				RadiusSetMax(M, targetKeys[size_t(i)], targets[size_t(i)].kind);
	const LOSParams params = LOSParams::Current();
	for (auto& [key, value] : V) {
		const int32_t v = RadiusGet(M, key);
		if (v == 1 || v == 2) {
			value = v;
			continue;
		}
		// Step-out credit: a standing unit on this slab could step out from
		// its cover to a slab that is seen, into the observer's view.
		LOSPointList test;
		AddUnitLOSPoints(L, test, nullptr, key, 0, MOR::StrID(), 1, -1, 1, 0);
		// The first two points are passed over and the rest are taken in twos: six points give s =
		// 2 and s = 4, while two points give no pass at all.
		for (size_t s = 2; s + 1 < test.size() && value == 0; s += 2) {
			// Two things must hold for the credit: the slab stepped to was seen, and an observer
			// point passes CanSeeLOS for the point there. The credit is 1 and not 2, since the
			// unit has to move first.
			const int32_t seen = RadiusGet(M, RadiusSlabKey(test[s].stancePos));
			if (seen != 1 && seen != 2)
				continue;
			for (const LOSPoint& o : observers)
				if (CanSeeLOS(o, test[s], params)) {
					value = 1;
					break;
				}
		}
	}
	return true;
}

// Expects V with its final values, because holes are judged by their seen neighbours. Run before
// ComputeRadiusLOS, it would find only the zeros of CollectRadiusSlabs and fill nothing.
void FillLOSHoles(VoxelVisibilityMap& V, MOR::Point p, int32_t R)
{
	if (R < 0)
		return;
	p = RadiusGrounded(p);
	const MOR::Box box = RadiusBox(p, R);
	// An object placed outside the box can still have slabs inside it, so the search is widened by
	// the largest slab radius and each cell is tested against the box itself afterwards.
	const int32_t grow = int32_t(FloorSlabMaxRadius.m_value);
	auto widen = [grow](int32_t v, int32_t by) { return int32_t(std::clamp<int64_t>(int64_t(v) + by, INT32_MIN, INT32_MAX)); };
	const MOR::Box area{{widen(box.min.x, -grow), widen(box.min.y, -grow), nInvalidZ},
		{widen(box.max.x, grow), widen(box.max.y, grow), nInvalidZ}};
	const int64_t R2 = int64_t(R) * R;
	VoxelVisibilityMap H;
	// Cells off the map are no holes (and have no packed position).
	const Terrain* terrain = GetTerrain();
	// Without a terrain both sizes are 0, so inBox refuses every cell.
	const int32_t mapW = terrain ? terrain->m_worldWidth : 0, mapH = terrain ? terrain->m_worldHeight : 0;
	auto inBox = [&box, mapW, mapH](const MOR::Point& c) {
		return c.x >= box.min.x && c.x < box.max.x && c.y >= box.min.y && c.y < box.max.y && c.x >= 0 &&
			   c.x < mapW && c.y >= 0 && c.y < mapH && (!c.IsValidZ() || (c.z >= box.min.z && c.z < box.max.z));
	};
	auto seen = [&V](const MOR::Point& c) {
		const int32_t v = RadiusGet(V, c);
		return v == 1 || v == 2;
	};
	auto offer = [&](const MOR::Point& c) {
		if (RadiusDist2D2(c, p) > R2)
			return;
		// A floor cell less than 1400 above the surface marks the ground cell beneath it as
		// kHoleColumn. This comes before the check against V, so floors that are already known
		// slabs mark the ground too.
		if (c.IsValidZ() && int64_t(c.z) - GetWalkableSurfaceZ(c) < 1400)
			*H.Emplace({c.x, c.y, nInvalidZ}, 0).first = kHoleColumn;
		// Ground cells are offered after the objects, and the H test lets the column marks made by
		// those objects stand. Raised cells may be offered twice: V does not change meanwhile, so
		// the count comes out the same.
		if (V.Find(c) || (!c.IsValidZ() && H.Find(c)))
			return;
		int32_t count = 0;
		for (const MOR::Point& d : {MOR::Point{kSlabTile, 0, 0}, MOR::Point{-kSlabTile, 0, 0}, MOR::Point{0, kSlabTile, 0}, MOR::Point{0, -kSlabTile, 0}})
			count += seen({c.x + d.x, c.y + d.y, c.z});
		*H.Emplace(c, 0).first = count;
	};
	const int32_t stepType = SpotTypeFromName(g_SpotStep), slabType = SpotTypeFromName(s_radiusSlabSpot);
	MapEnumBox(
		area,
		[&](GameObject* object) {
			const Entity* entity = object->GetEntity();
			const int32_t state = int32_t(object->GetState());
			int32_t first = 0, end = 0;
			if (IsObjKindOf(object, g_ClassStairSlab)) {
				if (entity)
					entity->FindSpotRange(state, stepType, first, end);
				MOR::Point c;
				// Stairs offer a single cell, at their step spot if the entity has one. Otherwise
				// it is the centre of the tile under the object, at ground or level height plus
				// the default step offset.
				if (first >= 0 && first < end) {
					object->GetSpotPos(c, first);
				} else {
					const MOR::Point at = object->GetPos();
					c = {SlabCentre(at.x), SlabCentre(at.y), 0};
					c.z = (object->m_gameFlags & gofOnTerrain) || !at.IsValidZ() ? GetWalkableSurfaceZ(c)
																				 : at.z / kSlabLevel * kSlabLevel;
					c.z += int32_t(StairsStepOffsetDefault.m_value);
				}
				if (inBox(c))
					offer(c);
				return esContinue;
			}
			if (!entity)
				return esContinue;
			entity->FindSpotRange(state, slabType, first, end);
			const bool inclined = object->m_enumFlags & efInclinedSlab;
			for (int32_t spot = std::max(first, 0); spot < end; ++spot) {
				MOR::Point s;
				object->GetSpotPos(s, spot);
				// An inclined slab keeps the exact z of its spot; the others are brought to their
				// level so that they share z with the keys of neighbouring slabs.
				const MOR::Point c{SlabCentre(s.x), SlabCentre(s.y), inclined ? s.z : s.z / kSlabLevel * kSlabLevel};
				if (inBox(c))
					offer(c);
			}
			return esContinue;
		},
		0, efVisible | efPathSlab | efApplyToGrids);
	// The tiles of the box on the map: none without one, whatever the radius.
	const int64_t x0 = std::max<int64_t>(RadiusFloorDiv(box.min.x, kSlabTile), 0);
	const int64_t y0 = std::max<int64_t>(RadiusFloorDiv(box.min.y, kSlabTile), 0);
	// With a map width of 0 the second term is the floor of -1 / kSlabTile, which is -1. That is
	// below x0, so the loop does not run.
	const int64_t x1 = std::min(RadiusFloorDiv(box.max.x - 1, kSlabTile), RadiusFloorDiv(int64_t(mapW) - 1, kSlabTile));
	const int64_t y1 = std::min(RadiusFloorDiv(box.max.y - 1, kSlabTile), RadiusFloorDiv(int64_t(mapH) - 1, kSlabTile));
	for (int64_t j = y0; j <= y1; ++j)
		for (int64_t i = x0; i <= x1; ++i) {
			const MOR::Point c{int32_t(i * kSlabTile + kSlabTile / 2), int32_t(j * kSlabTile + kSlabTile / 2), nInvalidZ};
			if (inBox(c))
				offer(c);
		}
	// A cell with three or more seen neighbours is filled, and each fill
	// counts for its neighbours: the walk follows the last one it fills.
	std::vector<MOR::Point> keys;
	keys.reserve(H.Size());
	for (const auto& [key, value] : H)
		keys.push_back(key);
	for (const MOR::Point& start : keys) {
		// Looked up again for each start because an earlier walk may have filled this cell. Filled
		// cells and column marks are negative, so the test for 3 skips them as well.
		int32_t* v = H.Find(start);
		if (!v || *v < 3)
			continue;
		*v = kHoleFilled;
		// Each further round needs a cell that has just turned from a count into kHoleFilled, and
		// such a cell is not counted again, so the walk must end.
		for (MOR::Point at = start;;) {
			bool moved = false;
			MOR::Point next = at;
			for (const MOR::Point& d :
				{MOR::Point{kSlabTile, 0, 0}, MOR::Point{-kSlabTile, 0, 0}, MOR::Point{0, kSlabTile, 0}, MOR::Point{0, -kSlabTile, 0}}) {
				int32_t* n = H.Find({at.x + d.x, at.y + d.y, at.z});
				if (!n || *n < 0)
					continue;
				// The filled cell counts as one more seen neighbour: a cell with 2 becomes 3 and
				// is filled in turn, while one with 1 becomes 2 and waits for another.
				if (++*n >= 3) {
					*n = kHoleFilled;
					next = {at.x + d.x, at.y + d.y, at.z};
					moved = true;
				}
			}
			if (!moved)
				break;
			at = next;
		}
	}
	// Apart from column marks, H holds only cells that V lacked, so leaving those marks out means
	// no slab's value is overwritten.
	for (const auto& [key, value] : H)
		if (value != kHoleColumn)
			*V.Emplace(key, 0).first = value == kHoleFilled ? 2 : 0;
}

void MergeVoxelVisibility(VoxelVisibilityMap& total, const VoxelVisibilityMap& map)
{
	for (const auto& [key, value] : map)
		RadiusSetMax(total, key, value);
}

bool ComputeUnitVoxelVisibility(lua_State* L, const MOR::Point& p, int32_t stance, int32_t R, VoxelVisibilityMap& V,
	VoxelVisibilityMap& total)
{
	// V is scratch space here. The order is fixed: slabs first, then their values, then the holes
	// judged by those values. On failure this unit adds nothing to total, though units merged
	// earlier remain in it.
	V.Clear();
	CollectRadiusSlabs(p, R, V);
	if (!ComputeRadiusLOS(L, p, stance, V))
		return false;
	FillLOSHoles(V, p, R);
	MergeVoxelVisibility(total, V);
	return true;
}

namespace {

struct RadiusUnit {
	MOR::Point pos;
	int32_t stance;
	int32_t radius;
};

// A radius beyond 32 bits reaches as far as the largest.
int32_t RadiusArg(lua_Integer r) { return int32_t(std::clamp<lua_Integer>(r, INT32_MIN, INT32_MAX)); }

// The units of argument 1 and their radii; empty when none reads.
std::vector<RadiusUnit> ReadRadiusUnits(lua_State* L)
{
	std::vector<RadiusUnit> units;
	// The zeroed radius is what a unit keeps when the table of radii is shorter than the list of
	// units.
	RadiusUnit u{};
	if (ReadStancePos(L, 1, u.pos, u.stance)) {
		units.push_back(u);
	} else if (lua_istable(L, 1)) {
		const lua_Integer n = luaL_len(L, 1);
		for (lua_Integer k = 1; k <= n; ++k) {
			lua_rawgeti(L, 1, k);
			if (ReadStancePos(L, -1, u.pos, u.stance))
				units.push_back(u);
			lua_pop(L, 1);
		}
	}
	// Without a table in argument 2, one radius serves all units. It is read from the last
	// argument, wherever that is, and anything but a number gives 0.
	if (!lua_istable(L, 2)) {
		const int last = lua_gettop(L);
		const int32_t r = lua_isnumber(L, last) ? RadiusArg(lua_tointeger(L, last)) : 0;
		for (RadiusUnit& unit : units)
			unit.radius = r;
		return units;
	}
	const lua_Integer n = std::min<lua_Integer>(luaL_len(L, 2), lua_Integer(units.size()));
	for (lua_Integer k = 1; k <= n; ++k) {
		lua_rawgeti(L, 2, k);
		lua_Integer r = 0;
		if (lua_isnumber(L, -1))
			r = lua_tointeger(L, -1);
		units[size_t(k - 1)].radius = RadiusArg(r);
		lua_pop(L, 1);
	}
	return units;
}

bool RunRadiusUnits(lua_State* L, const std::vector<RadiusUnit>& units, VoxelVisibilityMap& total)
{
	VoxelVisibilityMap V;
	for (const RadiusUnit& u : units)
		if (!ComputeUnitVoxelVisibility(L, u.pos, u.stance, u.radius, V, total))
			return false;
	return true;
}

} // namespace

int l_GetLOSVoxelsInRadius(lua_State* L)
{
	const std::vector<RadiusUnit> units = ReadRadiusUnits(L);
	if (units.empty())
		return 0;
	VoxelVisibilityMap total;
	if (!RunRadiusUnits(L, units, total))
		return 0;
	lua_createtable(L, int(total.Size()), 0);
	lua_Integer i = 0;
	// The list follows the map's own order, which scripts cannot rely on. Cells with value 0 are
	// included, and the value travels in the stance part of the packed position.
	for (const auto& [key, value] : total) {
		lua_pushinteger(L, lua_Integer(PackStancePos(key, value)));
		lua_rawseti(L, -2, ++i);
	}
	return 1;
}

int l_ProfileLOSInRadius(lua_State* L)
{
	const std::vector<RadiusUnit> units = ReadRadiusUnits(L);
	if (units.empty())
		return 0;
	LOSProfileStats& stats = GetLOSProfileStats();
	// Cleared before the run so that figures left by an earlier call do not end up in this
	// profile.
	stats = LOSProfileStats{};
	const uint64_t started = MOR::GetPreciseTicks(1000);
	VoxelVisibilityMap total;
	if (!RunRadiusUnits(L, units, total))
		return 0;
	const int64_t ms = int64_t(MOR::GetPreciseTicks(1000) - started);
	const int64_t slabs = int64_t(total.Size());
	const int64_t segments = int64_t(uint32_t(stats.lastRayCount));
	lua_createtable(L, 0, 5);
	lua_pushinteger(L, ms);
	lua_setfield(L, -2, "ms");
	// A run shorter than one millisecond leaves this key out instead of dividing by zero. 50 ms of
	// collision in 200 ms gives 25.
	if (ms != 0) {
		lua_pushinteger(L, MOR::DivRound(100 * int64_t(stats.lastCollideMs), ms));
		lua_setfield(L, -2, "collide time %");
	}
	lua_pushinteger(L, slabs);
	lua_setfield(L, -2, "slabs");
	lua_pushinteger(L, segments);
	lua_setfield(L, -2, "segments");
	if (slabs > 1) {
		// Division rounded to the nearest whole number: 10 segments and 5 slabs give (20 + 4) / 8
		// = 3 for 2.5. One slab would make the divisor 0, hence the test above.
		lua_pushinteger(L, (2 * segments + (slabs - 1)) / (2 * (slabs - 1)));
		lua_setfield(L, -2, "segments per slab");
	}
	return 1;
}

} // namespace VEX
