// The engine's script functions that ask where things can stand: walkable
// and step heights, seeded summon points, the walk over passable positions,
// the map's object-radius bounds and the convex outline of passable ground.
// Every one of them answers nothing while no map is loaded.
#include "VEX/script/luaExportsPass.h"

#include "MOR/math/crPoly2D.h"
#include "MOR/math/crRandom.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/script/luaExportsGeometry.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"
#include "lua.hpp"

namespace VEX {

using MOR::Point;

namespace {

// The error reporters receive these as the qualified function name, so a report tells the script
// author which call refused its arguments.
constexpr char kGetWalkableObjectName[] = "VEX::l_GetWalkableObject";
constexpr char kGetWalkableZName[] = "VEX::l_GetWalkableZ";
constexpr char kGetWalkableZInRadiusName[] = "VEX::l_GetWalkableZInRadius";
constexpr char kGetStepZName[] = "VEX::l_GetStepZ";
constexpr char kSetStepZName[] = "VEX::l_SetStepZ";
constexpr char kGetSummonPtName[] = "VEX::l_GetSummonPt";
constexpr char kForEachPassName[] = "VEX::l_ForEachPass";
constexpr char kGetMapMaxObjRadiusName[] = "VEX::l_GetMapMaxObjRadius";
constexpr char kSetMapMaxObjRadiusName[] = "VEX::l_SetMapMaxObjRadius";
constexpr char kPassabilityConvexHullName[] = "VEX::l_PassabilityConvexHull";

// Each text names the condition that has to hold, or the thing that has to exist, for the call to
// go on.
constexpr char kErrPassTerrain[] = "terrain";
constexpr char kErrPassRealm[] = "g_pGameSession && g_pGameSession->GetRealm()";
constexpr char kErrPassContext[] = "pPFContext";
constexpr char kErrPassStep[] = "step > 0";
constexpr char kErrSummonRadius[] = "radius > 0";

// The tolerance of the step-height query: a walkable surface up to one
// pass cell above the interpolated ground still counts.
constexpr int32_t kPassStepTolerance = 600;
// The constant is odd, so adding it again and again modulo 2^64 passes through every 64-bit state
// before one comes back, whatever the seed.
constexpr uint64_t kSummonGamma = 0x9E3779B97F4A7C15ull;

// The loaded map's terrain, null when none.
Terrain* PassTerrain() { return g_GameSession && g_Realm ? g_Realm->m_terrain.get() : nullptr; }
// The first pathfinding class over a loaded map, null when either is missing.
const PassLayer* FirstPassLayer() { return PassTerrain() && !g_PathContext.empty() ? &g_PathContext[0] : nullptr; }

// Gives the squared distance, so a caller compares it with a squared radius and needs no root:
// offsets of 3 and 4 give 25. withZ has to be false when a z may be nInvalidZ, as it is for summon
// candidates, or the marker would be subtracted like a height.
int64_t PassDist2(const Point& a, const Point& b, bool withZ)
{
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y, dz = withZ ? int64_t(a.z) - b.z : 0;
	return dx * dx + dy * dy + dz * dz;
}

// Reports a failed status and pushes nil.
int PassFailNil(lua_State* L, const char* name, const LuaArgsStatus& status)
{
	return LuaFailNil(L, name, status.Text());
}

// A missing object still takes a result slot, so the caller's count of results stays fixed.
// l_GetWalkableObject asks for nil in that slot, l_GetWalkableZInRadius for false.
int PushWalkableObjectOr(lua_State* L, GameObject* object, bool orFalse)
{
	if (object)
		PushCObject(L, object);
	else if (orFalse)
		lua_pushboolean(L, 0);
	else
		lua_pushnil(L);
	return 1;
}

// Whether the summon candidate's ground voxel lies in the class's ground
// grid and is passable there.
bool SummonCellPassable(const PassLayer& layer, const Point& p)
{
	PassPoint voxel;
	WorldToPassVoxel(voxel, p);
	// A level may have no grid; that counts as impassable, and the test has to come before the
	// grid is dereferenced.
	const PassGrid* grid = layer.GetPassGrid(voxel.level);
	return grid && layer.IsPassable(*grid, voxel);
}

// The objects GetSummonPt keeps away from.
struct SummonObjectList {
	std::vector<GameObject*> records;
};
// The list has a type of its own so that LuaReadArgRange can take it in its argument list like any
// other value and end up in this overload.
const char* LuaReadArg(lua_State* L, int index, SummonObjectList& out) { return LuaReadValue(L, index, out.records); }

// Reports the text and returns no value.
int PassFailNothing(lua_State* L, const char* name, const char* text)
{
	LuaReportArgError(L, name, text, 1);
	return 0;
}

} // namespace

// --- Walkable and step heights --------------------------------------------------------------

int l_GetWalkableObject(lua_State* L)
{
	// Arguments are checked before the map, so a bad call is reported even with no map loaded. The
	// script can tell the cases apart: nil after a report, no values at all without a map.
	LuaArgsStatus status;
	Point p;
	LuaCheckArgs(status, L, p);
	if (!status.ok)
		return PassFailNil(L, kGetWalkableObjectName, status);
	if (!PassTerrain())
		return 0;
	GameObject* object = nullptr;
	// One query gives both the height and the object, so the two results describe the same
	// surface.
	const int32_t z = GetWalkableSurfaceZ(p, &object);
	PushWalkableObjectOr(L, object, false);
	lua_pushinteger(L, z);
	return 2;
}

int l_GetWalkableZ(lua_State* L)
{
	LuaArgsStatus status;
	// The number form fills x and y alone, so z has to start as nInvalidZ; the point form
	// overwrites the whole value.
	Point p{0, 0, MOR::nInvalidZ};
	if (lua_type(L, 1) == LUA_TNUMBER)
		LuaCheckArgs(status, L, p.x, p.y);
	else
		LuaCheckArgs(status, L, p);
	if (!status.ok)
		return PassFailNil(L, kGetWalkableZName, status);
	if (!PassTerrain())
		return 0;
	lua_pushinteger(L, GetWalkableSurfaceZ(p, nullptr));
	return 1;
}

int l_GetWalkableZInRadius(lua_State* L)
{
	// Takes nine samples, the centre and eight directions around it at the radius, and keeps the
	// highest and the lowest with their objects. Ground between the samples is not looked at, so a
	// narrow peak there goes unseen.
	LuaArgsStatus status;
	Point centre;
	int32_t radius = 0;
	LuaCheckArgs(status, L, centre, radius);
	if (!status.ok)
		return PassFailNil(L, kGetWalkableZInRadiusName, status);
	if (!PassTerrain())
		return 0;
	int32_t maxZ = 0, minZ = 0;
	GameObject *maxObject = nullptr, *minObject = nullptr;
	bool first = true;
	for (int32_t dy = -100; dy <= 100; dy += 100) {
		for (int32_t dx = -100; dx <= 100; dx += 100) {
			// The steps of 100 are directions, not distances: SetLen stretches each to the radius,
			// so with a radius of 500 the offset (100, 0) becomes (500, 0). The centre keeps its
			// zero offset, which has no direction to stretch.
			Point offset{dx, dy, MOR::nInvalidZ};
			if (dx || dy)
				offset.SetLen(radius);
			Point sample{MOR::WrapAdd(centre.x, offset.x), MOR::WrapAdd(centre.y, offset.y), MOR::nInvalidZ};
			GameObject* object = nullptr;
			const int32_t z = GetWalkableSurfaceZ(sample, &object);
			// The first sample sets both extremes. Starting from 0 instead would report a lowest
			// height of 0 where every sample stands at 7000. The comparisons are strict, so among
			// equal heights the earliest sample keeps its object.
			if (first || z > maxZ)
				maxZ = z, maxObject = object;
			if (first || z < minZ)
				minZ = z, minObject = object;
			first = false;
		}
	}
	lua_pushinteger(L, maxZ);
	lua_pushinteger(L, minZ);
	PushWalkableObjectOr(L, maxObject, true);
	PushWalkableObjectOr(L, minObject, true);
	return 4;
}

int l_GetStepZ(lua_State* L)
{
	LuaArgsStatus status;
	Point p;
	int32_t radius = 0;
	// The radius may be left out and then stays 0, the value set above.
	if (!LuaReadArgRange<1>(L, status, 2, 1, p, radius))
		return PassFailNil(L, kGetStepZName, status);
	const PassLayer* layer = FirstPassLayer();
	if (!layer)
		return 0;
	lua_pushinteger(L, layer->GetStepZ(p, radius, kPassStepTolerance));
	return 1;
}

// pt:SetStepZ([offset [, radius]]): the point at the first class's step
// height plus the offset; the argument itself when it is there already.
int l_SetStepZ(lua_State* L)
{
	LuaArgsStatus status;
	Point p;
	int32_t offset = 0, radius = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 1, p, offset, radius))
		return PassFailNil(L, kSetStepZName, status);
	const PassLayer* layer = FirstPassLayer();
	if (!layer)
		return 0;
	// The query gets a copy, so p.z still holds the argument's own height for the comparison
	// below.
	Point probe = p;
	const int32_t z = MOR::WrapAdd(layer->GetStepZ(probe, radius, kPassStepTolerance), offset);
	// The comparison comes after the offset is added: with a step height of 7300 and an offset of
	// 50, a point already at 7350 is handed back as the same Lua value and no new point is made.
	if (z == p.z) {
		lua_pushvalue(L, 1);
		return 1;
	}
	LuaPushPoint(L, {p.x, p.y, z});
	return 1;
}

namespace {
// The point method is installed before any script state is created.
const bool s_setStepZInstalled = (g_LuaPointSetStepZ = l_SetStepZ, true);
} // namespace

// --- Summon points --------------------------------------------------------------------------

std::optional<Point> FindSummonPoint(const PassLayer& layer, std::span<const SummonAvoid> avoid, const Point& centre,
									 int32_t radius, int32_t tries, int64_t seed)
{
	// Without this test a radius of 0 would divide by zero in the draw below.
	if (radius <= 0)
		return std::nullopt;
	// The squares are taken in 64 bits: every radius keeps a disc to draw
	// from, where 32-bit squares would wrap and reject every draw.
	const int64_t r = radius, r2 = r * r;
	// The state is unsigned because its additions are meant to wrap; the same overflow in a signed
	// type would be undefined.
	uint64_t state = uint64_t(seed);
	for (int32_t tried = 0; tried < tries;) {
		const int64_t h = MOR::AsyncRandStep(int64_t(state));
		// The state moves on before the draw is judged. Were this below the continue, a rejected
		// draw would be repeated for ever.
		state += kSummonGamma;
		// The two offsets are the low digits of h written in base r. For r = 10, h = 47 gives (7,
		// 4), and 65 is below 100, so it is kept; h = 99 gives (9, 9), and 162 is rejected.
		const int64_t dx = h % r, dy = h / r % r;
		if (dx * dx + dy * dy >= r2)
			continue;
		// A draw counts as a try once it lies in the disc, so an impassable cell or an avoid
		// circle uses up a try, and a count of 0 or less finds nothing.
		++tried;
		const Point candidate{int32_t(centre.x + dx), int32_t(centre.y + dy), MOR::nInvalidZ};
		if (!SummonCellPassable(layer, candidate))
			continue;
		bool free = true;
		// The comparison is strict, so a candidate exactly on a circle's rim is free: 300 and 400
		// away from a circle of radius 500 gives 250000 on both sides. The z is left out because
		// candidates have none.
		for (const SummonAvoid& circle : avoid)
			if (PassDist2(candidate, circle.centre, false) < int64_t(circle.radius) * circle.radius) {
				free = false;
				break;
			}
		if (free)
			return candidate;
	}
	return std::nullopt;
}

int l_GetSummonPt(lua_State* L)
{
	LuaArgsStatus status;
	SummonObjectList objects;
	Point centre;
	int32_t radius = 0, extra = 0, tries = 0;
	LuaText name;
	int64_t seed = 0;
	// Only the seed may be left out. It then stays 0, so repeated calls with the same arguments
	// over the same map search the same sequence of points.
	if (!LuaReadArgRange<1>(L, status, 7, 6, objects, centre, radius, name, extra, tries, seed))
		return PassFailNothing(L, kGetSummonPtName, status.Text());
	if (radius <= 0)
		return PassFailNothing(L, kGetSummonPtName, kErrSummonRadius);
	const PassLayer* layer = FirstPassLayer();
	if (!layer)
		return 0;
	// List entries that are no longer live objects are dropped here and keep nothing away. The
	// others become circles of their own radius plus the extra, so 100 and 50 give 150, around
	// their visual position at their own time.
	std::vector<SummonAvoid> avoid;
	avoid.reserve(objects.records.size());
	for (GameObject* record : objects.records)
		if (GameObject* object = LuaToLiveGameObject(record))
			avoid.push_back({object->GetVisualPos(object->GetObjectTime()), int32_t(int64_t(object->GetRadius()) + extra)});
	// A search that finds nothing returns no values and reports no error, just as a call without a
	// map does. The point found has no valid z.
	const std::optional<Point> found = FindSummonPoint(*layer, avoid, centre, radius, tries, seed);
	if (!found)
		return 0;
	LuaPushPoint(L, *found);
	return 1;
}

// --- Passable positions ---------------------------------------------------------------------

void CollectPassTunnelEntrances(const PassLayer& layer, const TunnelMap& tunnels, const MOR::Box& world,
								const MOR::Box& pass, std::vector<Point>& out)
{
	// The cell box is turned back into world coordinates in 64 bits and clamped, since a box far
	// outside the map would otherwise wrap in 32 bits and select the wrong area.
	const int64_t origin = g_PassOrigin, cell = Terrain::kCellSize;
	auto clampCoord = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
	MOR::Box cells{{clampCoord(origin + pass.min.x * cell), clampCoord(origin + pass.min.y * cell), INT32_MIN},
				   {clampCoord(origin + pass.max.x * cell), clampCoord(origin + pass.max.y * cell), INT32_MAX}};
	// The z range narrows the search only when both ends are valid; a box with one or none takes
	// entrances at every height.
	if (world.min.z != MOR::nInvalidZ && world.max.z != MOR::nInvalidZ)
		cells.min.z = world.min.z, cells.max.z = world.max.z;
	// The flag, not the placeholder, marks that nothing has been seen yet, so a first entrance is
	// kept even if its voxel equals the placeholder.
	PassPoint last = PassPoint{PassPoint::kGroundLevelCode, PassPoint::kGroundLevelCode, PassPoint::kGroundLevelCode};
	bool any = false;
	tunnels.ForEachEntranceInBox(cells, layer.tunnel_mask, layer.tunnel_flags | fTunnelActiveOnImpassable,
								 [&](const TunnelRecord& tunnel) {
									 PassPoint voxel;
									 WorldToPassVoxel(voxel, tunnel.entrance);
									 // Only neighbours in the visiting order are compared:
									 // entrances on voxels A, A, B, A pass as A, B, A. A passable
									 // voxel is remembered here too, although it is not added.
									 if (any && voxel == last)
										 return;
									 any = true;
									 last = voxel;
									 // Passable voxels are left out because the grid walk of
									 // l_ForEachPass deals with those.
									 if (!layer.IsPassableVoxel(voxel))
										 out.push_back(tunnel.entrance);
								 });
}

int l_ForEachPass(lua_State* L)
{
	const int count = lua_gettop(L);
	MOR::Box box;
	LuaFunction fn;
	const char* error = count < 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, box);
	if (!error)
		error = LuaReadArg(L, 2, fn);
	if (error)
		return LuaFailNil(L, kForEachPassName, error);
	// Unlike the height queries, a missing map is reported here and answers nil. The pointer is
	// kept to compare with later, to notice that a script function has ended or changed the map.
	Terrain* terrain = PassTerrain();
	if (!terrain)
		return LuaFailNil(L, kForEachPassName, kErrPassTerrain);
	const PassLayer* layer = FirstPassLayer();
	if (!layer)
		return 1;
	const MOR::Box pass = terrain->WorldBoxToPassBox(box);
	const int32_t origin = g_PassOrigin, cell = Terrain::kCellSize;
	std::vector<int32_t> row;
	auto walk = [&](int32_t level, int32_t z) {
		// Looked up again for each level: a script may end the map meanwhile.
		if (PassTerrain() != terrain)
			return;
		// A level without a grid is skipped. The row buffer is shared by all levels, so its
		// storage is reused.
		if (const PassGrid* grid = layer->GetPassGrid(level))
			ForEachSetPassCell(*grid, pass, row, [&](int32_t x, int32_t y) {
				// The function receives the middle of the cell: with an origin of 0 and a cell of
				// 600, x = 3 gives 2100. Whatever it answers is not looked at, so it cannot stop
				// the walk.
				fn.TestXYZ(origin + x * cell + cell / 2, origin + y * cell + cell / 2, z);
			});
	};
	// The range starts empty. For a box with z cells 2 to 5 the end is exclusive, so levels 2, 3
	// and 4 are walked; the loop also cuts the range to levels that exist.
	int32_t from = 0, to = -1;
	PassBoxLevels(*terrain, pass, from, to);
	for (int32_t level = std::max(from, 0); level <= to && level < Terrain::kPassLevels; ++level)
		walk(level, level * Terrain::kLevelHeight);
	// The ground is walked whatever z range the box has, and its positions carry nInvalidZ instead
	// of a height.
	walk(PassPoint::kGroundLevelCode, MOR::nInvalidZ);
	// The ground calls may have ended the map too, and the layer must not be used after that.
	if (PassTerrain() != terrain)
		return 1;
	if (const TunnelMap* tunnels = GetTunnelMap()) {
		// Gathered first: a script called below may add or remove tunnels.
		std::vector<Point> entrances;
		CollectPassTunnelEntrances(*layer, *tunnels, box, pass, entrances);
		for (const Point& e : entrances)
			fn.TestXYZ(e.x, e.y, e.z);
	}
	// The caller receives the topmost argument, as nothing is pushed.
	return 1;
}

// --- The map's object radii ----------------------------------------------------------------

int l_GetMapMaxObjRadius(lua_State* L)
{
	// Without arguments the answer is the pair of bounds stored in the realm; with arguments it is
	// measured from the objects around the place.
	if (lua_gettop(L) == 0) {
		if (!g_GameSession || !g_Realm)
			return LuaFailInt(L, kGetMapMaxObjRadiusName, kErrPassRealm, 0);
		lua_pushinteger(L, g_Realm->m_maxObjRadius);
		lua_pushinteger(L, g_Realm->m_maxSurfRadius2D);
		return 2;
	}
	LuaArgsStatus status;
	PointOrObj at;
	int32_t radius = -1;
	uint32_t flags = efCollision;
	if (!LuaReadArgRange<1>(L, status, 3, 1, at, radius, flags)) {
		LuaReportArgs(L, kGetMapMaxObjRadiusName, status);
		lua_pushinteger(L, 0);
		lua_pushinteger(L, 0);
		return 2;
	}
	int32_t maxRadius = 0, maxSurfaces = 0;
	MapEnumAt(
		at, radius,
		[&](GameObject* object) {
			const int32_t r = object->GetRadius();
			maxRadius = std::max(maxRadius, r);
			// The shortcut relies on an object's surfaces not reaching beyond its own radius: with
			// 300 already found, an object of radius 250 is not asked. If that rule were broken,
			// the second result could come out too small.
			if (r > maxSurfaces)
				maxSurfaces = std::max(maxSurfaces, object->GetMaxSurfacesRadius2D());
			return esContinue;
		},
		flags, 0);
	lua_pushinteger(L, maxRadius);
	lua_pushinteger(L, maxSurfaces);
	return 2;
}

int l_SetMapMaxObjRadius(lua_State* L)
{
	LuaArgsStatus status;
	int32_t maxRadius = 0, maxSurfaces = 0;
	LuaCheckArgs(status, L, maxRadius, maxSurfaces);
	if (!status.ok) {
		LuaReportArgs(L, kSetMapMaxObjRadiusName, status);
		return 0;
	}
	// Nothing is written until both numbers are read and a realm exists, so a refused call leaves
	// the old pair in place. The failure here answers nil, a success no values.
	if (!g_GameSession || !g_Realm)
		return LuaFailNil(L, kSetMapMaxObjRadiusName, kErrPassRealm);
	g_Realm->m_maxObjRadius = maxRadius;
	g_Realm->m_maxSurfRadius2D = maxSurfaces;
	return 0;
}

// --- The passable outline -----------------------------------------------------------------

void PassabilityHullPoints(const PassLayer& layer, const Terrain& terrain, const MOR::Box& box, int32_t step,
						   std::vector<Point>& out)
{
	auto passable = [&layer](int64_t x, int64_t y) {
		PassPoint voxel;
		WorldToPassVoxel(voxel, {int32_t(x), int32_t(y), MOR::nInvalidZ});
		const PassGrid* grid = layer.GetPassGrid(voxel.level);
		return grid && layer.IsPassable(*grid, voxel);
	};
	const int64_t W = terrain.m_worldWidth, H = terrain.m_worldHeight;
	// The walk keeps one step away from the box's edges, so all four neighbours lie inside it: for
	// 0 to 1000 and a step of 100, x runs from 100 to 800. The 64-bit counters cannot wrap when
	// the step is added near the end of the range.
	const int64_t endX = int64_t(box.max.x) - step, endY = int64_t(box.max.y) - step;
	for (int64_t x = int64_t(box.min.x) + step; x < endX; x += step) {
		for (int64_t y = int64_t(box.min.y) + step; y < endY; y += step) {
			if (!passable(x, y))
				continue;
			const int64_t around[4][2] = {{x - step, y}, {x + step, y}, {x, y - step}, {x, y + step}};
			const bool offMap[4] = {x - step < 0, x + step >= W, y - step < 0, y + step >= H};
			for (int i = 0; i < 4; ++i) {
				const int64_t nx = around[i][0], ny = around[i][1];
				// The map test comes first, so no neighbour beyond the map is looked up. The
				// blocked neighbour is recorded, not the passable sample, so the outline reaches
				// up to one step past passable ground. Samples that share a neighbour can record
				// it twice.
				if (offMap[i] || !passable(nx, ny)) {
					out.push_back({int32_t(nx), int32_t(ny), MOR::nInvalidZ});
					break;
				}
			}
		}
	}
}

int l_PassabilityConvexHull(lua_State* L)
{
	LuaArgsStatus status;
	MOR::Box box;
	LuaPointList extra;
	int32_t step = 0, pfClass = 0;
	LuaCheckArgs(status, L, box, extra, step, pfClass);
	if (!status.ok) {
		LuaReportArgs(L, kPassabilityConvexHullName, status);
		lua_newtable(L);
		return 1;
	}
	// The sign is tested before the cast; a negative class would otherwise turn into a huge index.
	if (pfClass < 0 || size_t(pfClass) >= g_PathContext.size())
		return LuaFailNil(L, kPassabilityConvexHullName, kErrPassContext);
	// A step of 0 would keep the lattice loops in place for ever, so it is refused here;
	// PassabilityHullPoints does not test it again.
	if (step <= 0) {
		LuaReportArgError(L, kPassabilityConvexHullName, kErrPassStep, 1);
		lua_newtable(L);
		return 1;
	}
	const Terrain* terrain = PassTerrain();
	if (!terrain)
		return 0;
	std::vector<Point> points, hull;
	PassabilityHullPoints(g_PathContext[size_t(pfClass)], *terrain, box, step, points);
	// The caller's extra points join the hull without any test of passability. With no points at
	// all the hull stays empty and so does the result.
	points.insert(points.end(), extra.points.begin(), extra.points.end());
	if (!points.empty())
		MOR::ConvexHull2D(points.data(), int(points.size()), hull);
	LuaPushPoints(L, hull);
	return 1;
}

} // namespace VEX
