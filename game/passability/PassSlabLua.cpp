// The "PassSlab" module's script functions: slab lookups, snapping, the
// walks over slabs, borders and steps, the pass spheroid, segment
// rasterising, walks between levels and slab occupancy; the table also
// holds the rows of the step positions, unit angles, melee positions and
// stairs, defined beside their natives.
//
// A position argument is a point, a game object (its stored or visual
// position, z dropped when it follows the ground) or the numbers x, y and an
// optional z; the pathfinding class follows it. A class outside the read
// classes is no error: the lookups answer nothing (or false). Bad arguments
// are reported as "VEX::l_<name>: <message>", after which a function returns
// its fixed result; IsOccupied and GetOccupiedBy alone raise the standard
// argument error for a position that is neither x, y nor a point. The
// walks' callbacks get each item's values followed by the extra arguments
// given after the callback; their results are ignored. A walk gathers its
// items before the first call: a callback may change the pass grids or the
// tunnel map.
#include <algorithm>
#include <cstring>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/pfPathFlags.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geVoxelGrid.h"
#include "game/passability/PassSlab.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/GameSpecificUnits.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

bool LuaToIntegerOrText(lua_State* L, int index, lua_Integer& out)
{
	if (LuaToIntegerIfNumber(L, index, out))
		return true;
	if (lua_type(L, index) != LUA_TSTRING)
		return false;
	int isNumber = 0;
	out = lua_tointegerx(L, index, &isNumber);
	return isNumber != 0;
}

GameObject* LuaToGameObjectArg(lua_State* L, int index) { return LuaToLiveGameObject(LuaToCObject(L, index)); }

Point StoredSlabPos(const GameObject* object)
{
	Point pos = object->GetPos();
	if ((object->m_gameFlags & gofOnTerrain) && !(pos == ptInvalidPos))
		pos.z = nInvalidZ;
	return pos;
}

namespace {

// How a game object argument gives its position.
enum class ObjectPos { Stored, Visual };

// A position argument and where the class argument that follows it lies.
struct SlabPosition {
	Point pos;
	int classArg = 2;
	lua_Integer defaultClass = 0; // an object's own class, when asked for
};

lua_Integer OptInteger(lua_State* L, int index, lua_Integer fallback)
{
	lua_Integer value;
	return LuaToIntegerOrText(L, index, value) ? value : fallback;
}

const PathContext* ContextOf(lua_Integer pfClass)
{
	return pfClass >= 0 && uint64_t(pfClass) < g_PathContext.size() ? &g_PathContext[size_t(pfClass)] : nullptr;
}

lua_Integer ClassOf(const GameObject* object)
{
	const ComponentPath* path = object->GetComponentPath();
	return path ? lua_Integer(path->m_flags & pfClassMask) : 0;
}

// An object's position with z dropped when it follows the ground.
Point PositionOf(GameObject* object, ObjectPos kind)
{
	if (kind == ObjectPos::Stored)
		return StoredSlabPos(object);
	Point pos = object->GetVisualPos(object->GetObjectTime());
	if ((object->m_gameFlags & gofOnTerrain) && !(pos == ptInvalidPos))
		pos.z = nInvalidZ;
	return pos;
}

// The position at argument 1 in its three forms; null, or the message to
// report.
const char* ReadSlabPosition(lua_State* L, ObjectPos kind, bool objectClass, SlabPosition& out)
{
	if (const Point* p = LuaToPoint(L, 1)) {
		out.pos = *p;
		return nullptr;
	}
	if (GameObject* object = LuaToGameObjectArg(L, 1)) {
		out.pos = PositionOf(object, kind);
		if (objectClass)
			out.defaultClass = ClassOf(object);
		return nullptr;
	}
	int count = lua_gettop(L);
	while (count > 2 && lua_isnil(L, count))
		--count;
	if (count < 2)
		return ErrInvalidArgCount;
	int32_t x = 0, y = 0;
	if (const char* error = LuaReadArg(L, 1, x))
		return error;
	if (const char* error = LuaReadArg(L, 2, y))
		return error;
	lua_Integer z;
	out.pos = {x, y, LuaToIntegerOrText(L, 3, z) ? int32_t(uint32_t(uint64_t(z))) : nInvalidZ};
	out.classArg = 4;
	return nullptr;
}

void PushZOrNil(lua_State* L, int32_t z)
{
	if (z == nInvalidZ)
		lua_pushnil(L);
	else
		lua_pushinteger(L, z);
}

// Pushes a result point: the point argument at index itself when it equals
// p, else a new point.
void PushSamePoint(lua_State* L, int index, const Point& p)
{
	const Point* given = LuaToPoint(L, index);
	if (given && *given == p)
		lua_pushvalue(L, index);
	else
		LuaPushPoint(L, p);
}

// Calls f in protected mode with the values push leaves (it returns their
// count) and f's extra arguments; the results are dropped, a failure is
// logged by the call.
template <class Push>
void CallBack(const LuaFunction& f, Push push)
{
	lua_State* L = f.L;
	if (!lua_checkstack(L, f.last - f.index + 8))
		return;
	LuaPushErrorHandler(L);
	lua_pushvalue(L, f.index);
	int n = push(L);
	for (int i = f.index + 1; i <= f.last; ++i, ++n)
		lua_pushvalue(L, i);
	LuaBoolOrName ignored;
	f.CallAndReadResults(n, ignored);
}

// A step's end and its tunnel's object (null for a grid step).
struct StepEnd {
	Point pos;
	GameObject* object;
};

// The step height of a level slab's centre; terrain slabs and tunnel
// entrances keep their z.
Point WithStepZ(const Point& slab, const TunnelRecord* tunnel)
{
	if (tunnel || !slab.IsValidZ())
		return slab;
	return {slab.x, slab.y, FindVoxelStepZ(slab, nullptr, false)};
}

// The box argument of the walks: a box, or "map" for every level of the
// whole map; anything else is empty.
MOR::Box WalkBox(lua_State* L, const Terrain& terrain)
{
	if (const MOR::Box* box = LuaToBox(L, 1))
		return *box;
	if (lua_type(L, 1) == LUA_TSTRING && std::strcmp(lua_tostring(L, 1), "map") == 0)
		return {{0, 0, 0}, {terrain.m_worldWidth, terrain.m_worldHeight, Terrain::kPassLevels * kSlabLevel}};
	return {};
}

// --- Positions ------------------------------------------------------------------------------------

int l_IsPassSlab(lua_State* L)
{
	constexpr char kName[] = "VEX::l_IsPassSlab";
	SlabPosition at;
	const char* error = ReadSlabPosition(L, ObjectPos::Stored, true, at);
	if (!error && !at.pos.IsValid())
		error = kPassSlabPointInvalid;
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		lua_pushboolean(L, 0);
		return 1;
	}
	const PathContext* context = ContextOf(OptInteger(L, at.classArg, at.defaultClass));
	lua_pushboolean(L, context && IsPassSlabAt(at.pos, context));
	return 1;
}

// The slab position of the position argument at its visual position; false
// after a report or when there is none.
bool LookUpSlab(lua_State* L, const char* name, Point& slab)
{
	SlabPosition at;
	if (const char* error = ReadSlabPosition(L, ObjectPos::Visual, true, at)) {
		LuaReportArgError(L, name, error, 1);
		return false;
	}
	const PathContext* context = ContextOf(OptInteger(L, at.classArg, at.defaultClass));
	if (!context || !at.pos.IsValid())
		return false;
	slab = GetPassSlabPos(at.pos, context);
	return slab.IsValid();
}

int l_GetPassSlab(lua_State* L)
{
	Point slab;
	if (!LookUpSlab(L, "VEX::l_GetPassSlab", slab))
		return 0;
	PushSamePoint(L, 1, slab);
	return 1;
}

int l_GetPassSlabXYZ(lua_State* L)
{
	Point slab;
	if (!LookUpSlab(L, "VEX::l_GetPassSlabXYZ", slab))
		return 0;
	lua_pushinteger(L, slab.x);
	lua_pushinteger(L, slab.y);
	if (!slab.IsValidZ())
		return 2;
	lua_pushinteger(L, slab.z);
	return 3;
}

// --- Snapping -------------------------------------------------------------------------------------

int l_SnapToPassSlab(lua_State* L)
{
	SlabPosition at;
	if (const char* error = ReadSlabPosition(L, ObjectPos::Visual, false, at)) {
		LuaReportArgError(L, "VEX::l_SnapToPassSlab", error, 1);
		return 0;
	}
	const PathContext* context = ContextOf(OptInteger(L, at.classArg, 0));
	const int32_t radius = int32_t(uint64_t(OptInteger(L, at.classArg + 1, 900)));
	if (!context || !at.pos.IsValid())
		return 0;
	const Point slab = SnapPosToPassSlab(at.pos, context, radius);
	if (!slab.IsValid())
		return 0;
	PushSamePoint(L, 1, slab);
	return 1;
}

int l_SnapToPassSlabSegment(lua_State* L)
{
	constexpr char kName[] = "VEX::l_SnapToPassSlabSegment";
	Point pos1, pos2;
	uint32_t mask = 0;
	int64_t pfClass = 0;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 4, 2, pos1, pos2, mask, pfClass)) {
		LuaReportArgs(L, kName, status);
		return 0;
	}
	const PathContext* context = ContextOf(pfClass);
	const char* error = !context ? kPassSlabNoContext
		: !pos1.IsValid()        ? "pos1.IsValid()"
		: !pos2.IsValid()        ? "pos2.IsValid()"
								 : nullptr;
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	const Point slab = SnapPosToPassSlabSegment(pos1, pos2, mask, context);
	if (!slab.IsValid())
		return 0;
	LuaPushPoint(L, slab);
	return 1;
}

// --- Walks ----------------------------------------------------------------------------------------

int l_ForEachPassSlab(lua_State* L)
{
	const Terrain* terrain = GetTerrain();
	if (!terrain) {
		LuaReportArgError(L, "VEX::l_ForEachPassSlab", kPassSlabNoTerrain, 1);
		return 0;
	}
	const MOR::Box box = WalkBox(L, *terrain);
	if (box.IsEmpty() || lua_type(L, 2) != LUA_TFUNCTION)
		return 0;
	const LuaFunction f{L, 2, lua_gettop(L)};
	auto call = [&f](const Point& p) {
		CallBack(f, [&p](lua_State* L) {
			lua_pushinteger(L, p.x);
			lua_pushinteger(L, p.y);
			PushZOrNil(L, p.z);
			return 3;
		});
	};
	std::vector<Point> slabs;
	ForEachPassSlabInBox(box, [&](const Point& slab, const TunnelRecord* tunnel) { slabs.push_back(WithStepZ(slab, tunnel)); });
	for (const Point& slab : slabs)
		call(slab);
	return 0;
}

int l_ForEachPassSlabBorder(lua_State* L)
{
	const Terrain* terrain = GetTerrain();
	if (!terrain) {
		LuaReportArgError(L, "VEX::l_ForEachPassSlabBorder", kPassSlabNoTerrain, 1);
		return 0;
	}
	const MOR::Box box = WalkBox(L, *terrain);
	if (box.IsEmpty() || lua_type(L, 2) != LUA_TFUNCTION)
		return 0;
	const LuaFunction f{L, 2, lua_gettop(L)};
	struct Border {
		Point centre;
		int32_t dx, dy;
	};
	std::vector<Border> borders;
	ForEachPassSlabBorder(box, [&](const Point& centre, int32_t dx, int32_t dy) { borders.push_back({centre, dx, dy}); });
	for (const Border& b : borders)
		CallBack(f, [&b](lua_State* L) {
			lua_pushinteger(L, b.centre.x);
			lua_pushinteger(L, b.centre.y);
			PushZOrNil(L, b.centre.z);
			lua_pushinteger(L, b.dx);
			lua_pushinteger(L, b.dy);
			return 5;
		});
	return 0;
}

int l_ForEachPassSlabStep(lua_State* L)
{
	// Two forms, none reporting: x, y, z or nil, mask, func, extras... or
	// point, mask, func, extras...
	Point pos;
	int maskArg = 2;
	lua_Integer value;
	if (LuaToIntegerIfNumber(L, 1, value)) {
		pos.x = int32_t(uint64_t(value));
		if (!LuaToIntegerIfNumber(L, 2, value))
			return 0;
		pos.y = int32_t(uint64_t(value));
		pos.z = LuaToIntegerIfNumber(L, 3, value) ? int32_t(uint64_t(value)) : nInvalidZ;
		maskArg = 4;
	} else if (const Point* p = LuaToPoint(L, 1)) {
		pos = *p;
		if (!pos.IsValid())
			return 0;
	} else {
		return 0;
	}
	const uint32_t mask = LuaToIntegerIfNumber(L, maskArg, value) ? uint32_t(uint64_t(value)) : 0;
	if (lua_type(L, maskArg + 1) != LUA_TFUNCTION)
		return 0;
	const LuaFunction f{L, maskArg + 1, lua_gettop(L)};
	const PathContext* first = passslab::FirstContext();
	if (!GetTerrain() || !first)
		return 0;
	// The steps from the pass cell of the position itself.
	std::vector<StepEnd> steps;
	passslab::ForEachStep(VoxelOf(pos), mask, false, [&steps](const Point& end, const TunnelRecord* tunnel) {
		steps.push_back({end, tunnel ? tunnel->owner : nullptr});
	});
	for (const StepEnd& step : steps)
		CallBack(f, [&step](lua_State* L) {
			lua_pushinteger(L, step.pos.x);
			lua_pushinteger(L, step.pos.y);
			PushZOrNil(L, step.pos.z);
			PushCObject(L, step.object);
			return 4;
		});
	return 0;
}

int l_IsPassSlabStep(lua_State* L)
{
	// Never reports: what does not read is an invalid position.
	auto read = [L](int index, GameObject** object) {
		if (const Point* p = LuaToPoint(L, index))
			return *p;
		if (GameObject* o = LuaToGameObjectArg(L, index)) {
			if (object)
				*object = o;
			return PositionOf(o, ObjectPos::Stored);
		}
		return ptInvalidPos;
	};
	GameObject* first = nullptr;
	const Point pos1 = read(1, &first), pos2 = read(2, nullptr);
	lua_Integer value;
	const uint32_t mask = LuaToIntegerIfNumber(L, 3, value) ? uint32_t(uint64_t(value)) : 0xFFFFFFFF;
	const lua_Integer pfClass = LuaToIntegerIfNumber(L, 4, value) ? value : first ? ClassOf(first) : 0;
	const PathContext* context = ContextOf(pfClass);
	if (!context)
		context = passslab::FirstContext();
	GameObject* tunnel = nullptr;
	const bool step = GetTerrain() && context &&
		CanStepBetweenPassSlabs(GetPassSlabPos(pos1, context), GetPassSlabPos(pos2, context), mask, context, &tunnel);
	lua_pushboolean(L, step);
	if (!tunnel)
		return 1;
	PushCObject(L, tunnel);
	return 2;
}

// --- Spheroid and segments ------------------------------------------------------------------------

int l_CollidePassSpheroid(lua_State* L)
{
	const int count = lua_gettop(L);
	Point pt;
	int32_t unused = 0;
	const char* error = nullptr;
	if (const Point* p = LuaToPoint(L, 1)) {
		pt = *p;
		if (count >= 2)
			error = LuaReadArg(L, 2, unused);
	} else if (count < 3 || count > 4) {
		error = ErrInvalidArgCount;
	} else {
		error = LuaGetArgs(3, count, L, 1, pt.x, pt.y, pt.z, unused);
	}
	if (!error && !pt.IsValidZ())
		error = kPassSlabPointNoZ;
	if (error) {
		// Blocked, for a script that goes on after the report.
		LuaReportArgError(L, "VEX::l_CollidePassSpheroid", error, 1);
		lua_pushboolean(L, 1);
		return 1;
	}
	lua_pushboolean(L, CollidePassSpheroidAt(pt));
	return 1;
}

// Calls f with the slab and its extras; true when it ran and answered
// neither nil nor false.
bool Accepts(const LuaFunction& f, const Point& slab)
{
	LuaBoolOrName result;
	return f.CallXYZ(result, slab.x, slab.y, slab.z) && result.value;
}

int l_RasterizeSegmentPassSlabs(lua_State* L)
{
	Point p1, p2;
	LuaFunction f;
	const char* error = lua_gettop(L) < 3 ? ErrInvalidArgCount : nullptr;
	if (!error)
		error = LuaReadArg(L, 1, p1);
	if (!error)
		error = LuaReadArg(L, 2, p2);
	if (!error)
		error = LuaReadValue(L, 3, f);
	if (error) {
		LuaReportArgError(L, "VEX::l_RasterizeSegmentPassSlabs", error, 1);
		return 0;
	}
	const Point slab = RasterizeSegmentPassSlabs(p1, p2, [&f](const Point& s) { return Accepts(f, s); });
	if (!slab.IsValid())
		return 0;
	LuaPushPoint(L, slab);
	return 1;
}

// --- Tables ---------------------------------------------------------------------------------------

int l_GetPassSlabsInBox(lua_State* L)
{
	MOR::Box box;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, box);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_GetPassSlabsInBox", status);
		return 0;
	}
	lua_newtable(L);
	lua_Integer n = 0;
	ForEachPassSlabInBox(box, [&](const Point& slab, const TunnelRecord* tunnel) {
		LuaPushPoint(L, WithStepZ(slab, tunnel));
		lua_rawseti(L, -2, ++n);
	});
	return 1;
}

int l_GetPassSlabsInSphere(lua_State* L)
{
	Point centre;
	int32_t radius = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, centre, radius);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_GetPassSlabsInSphere", status);
		return 0;
	}
	lua_newtable(L);
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return 1;
	const int64_t cz = centre.IsValidZ() ? centre.z : terrain->GetHeight(centre);
	const uint64_t r2 = uint64_t(int64_t(radius) * radius);
	auto square = [](int64_t v) { return uint64_t(v * v); };
	// A 2D box: the terrain's slabs and the 2D tunnel entrances only.
	auto bound = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
	const MOR::Box box{{bound(int64_t(centre.x) - radius), bound(int64_t(centre.y) - radius), nInvalidZ},
					   {bound(int64_t(centre.x) + radius + 1), bound(int64_t(centre.y) + radius + 1), nInvalidZ}};
	lua_Integer n = 0;
	ForEachPassSlabInBox(box, [&](const Point& slab, const TunnelRecord*) {
		const uint64_t flat = square(int64_t(slab.x) - centre.x) + square(int64_t(slab.y) - centre.y);
		const int64_t h = slab.IsValidZ() ? slab.z : terrain->GetHeight(slab);
		if (flat <= r2 && flat + square(h - cz) <= r2) {
			LuaPushPoint(L, slab);
			lua_rawseti(L, -2, ++n);
		}
	});
	return 1;
}

// --- Levels and occupancy ------------------------------------------------------------------------

int l_IsPassableBetweenPFLevels(lua_State* L)
{
	// Never reports: what does not read as a number is 0 (z: none).
	auto integer = [L](int index, bool text, lua_Integer fallback) {
		lua_Integer value;
		return (text ? LuaToIntegerOrText(L, index, value) : LuaToIntegerIfNumber(L, index, value)) ? value : fallback;
	};
	auto coordinate = [](lua_Integer v) { return int32_t(uint32_t(uint64_t(v))); };
	const PathContext* context = ContextOf(integer(1, false, 0));
	const Point start{coordinate(integer(2, false, 0)), coordinate(integer(3, false, 0)),
					  coordinate(integer(4, true, nInvalidZ))};
	const Point end{coordinate(integer(5, true, 0)), coordinate(integer(6, false, 0)), nInvalidZ};
	const PassPoint from = VoxelOf(start), to = VoxelOf(end);
	PassLineWalk walk;
	if (!context || !WalkPassLine(*context, from, to.x - from.x, to.y - from.y, walk)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	lua_pushboolean(L, 1);
	PushZOrNil(L, walk.current.IsGround() ? nInvalidZ : walk.current.level * kSlabLevel);
	lua_pushboolean(L, walk.sameLevel);
	return 3;
}

// The position of the occupancy functions at index: x, y and an optional z
// when the first two are integers (floats do not select this form), else a
// point, raising "'point' expected" for anything else. Returns the index
// after the x, y, z form or the point.
int ReadOccupancyPos(lua_State* L, int index, Point& out)
{
	if (lua_isinteger(L, index) && lua_isinteger(L, index + 1)) {
		auto coordinate = [L](int i) { return int32_t(uint32_t(uint64_t(lua_tointeger(L, i)))); };
		out = {coordinate(index), coordinate(index + 1), lua_isinteger(L, index + 2) ? coordinate(index + 2) : nInvalidZ};
		return index + 3;
	}
	out = LuaCheckPoint(L, index);
	return index + 1;
}

// An object and, when it has one, its target dummy: the ignore list of the
// occupancy tests.
struct OccupantIgnore {
	GameObject* objects[2] = {};
	int32_t count = 0;

	OccupantIgnore(lua_State* L, GameObject* object)
	{
		if (!object)
			return;
		objects[count++] = object;
		if (GameObject* dummy = GetTargetDummy(L, object))
			objects[count++] = dummy;
	}
};

int l_IsOccupied(lua_State* L)
{
	Point pos;
	ReadOccupancyPos(L, 1, pos);
	lua_pushboolean(L, FindPosOccupant(pos, nullptr, 0) != nullptr);
	return 1;
}

int l_CanOccupy(lua_State* L)
{
	GameObject* unit = LuaToGameObjectArg(L, 1);
	const ComponentPath* path = unit ? unit->GetComponentPath() : nullptr;
	const PathContext* context = path ? GetPathContext(int32_t(path->m_flags & pfClassMask)) : nullptr;
	Point pos = unit ? StoredSlabPos(unit) : ptInvalidPos;
	if (lua_isinteger(L, 2) && lua_isinteger(L, 3))
		ReadOccupancyPos(L, 2, pos);
	else if (const Point* p = LuaToPoint(L, 2))
		pos = *p;
	if (!pos.IsValid() || !IsPassSlabAt(pos, context)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	const OccupantIgnore ignore(L, unit);
	lua_pushboolean(L, FindPosOccupant(pos, ignore.objects, ignore.count) == nullptr);
	return 1;
}

int l_GetOccupiedBy(lua_State* L)
{
	Point pos;
	const int objectArg = ReadOccupancyPos(L, 1, pos) == 4 ? 4 : 2;
	if (!pos.IsValid())
		return 0;
	const OccupantIgnore ignore(L, LuaToGameObjectArg(L, objectArg));
	GameObject* occupant = FindPosOccupant(pos, ignore.objects, ignore.count);
	if (!occupant)
		return 0;
	// The unit the occupant stands for: its field "obj".
	PushCObject(L, occupant);
	GameObject* unit = nullptr;
	if (lua_istable(L, -1)) {
		lua_getfield(L, -1, "obj");
		unit = LuaToGameObjectArg(L, -1);
	}
	PushCObject(L, unit);
	return 1;
}

constexpr luaL_Reg kPassSlabFunctions[] = {
	{"IsPassSlab", l_IsPassSlab},
	{"GetPassSlab", l_GetPassSlab},
	{"GetPassSlabXYZ", l_GetPassSlabXYZ},
	{"SnapToPassSlab", l_SnapToPassSlab},
	{"SnapToPassSlabSegment", l_SnapToPassSlabSegment},
	{"ForEachPassSlab", l_ForEachPassSlab},
	{"ForEachPassSlabBorder", l_ForEachPassSlabBorder},
	{"ForEachPassSlabStep", l_ForEachPassSlabStep},
	{"IsPassSlabStep", l_IsPassSlabStep},
	{"CollidePassSpheroid", l_CollidePassSpheroid},
	{"RasterizeSegmentPassSlabs", l_RasterizeSegmentPassSlabs},
	{"GetPassSlabsInBox", l_GetPassSlabsInBox},
	{"GetPassSlabsInSphere", l_GetPassSlabsInSphere},
	{"GetStepPositionsInArea", l_GetStepPositionsInArea},
	{"IsPassableBetweenPFLevels", l_IsPassableBetweenPFLevels},
	{"IsOccupied", l_IsOccupied},
	{"CanOccupy", l_CanOccupy},
	{"GetOccupiedBy", l_GetOccupiedBy},
	{"FindProneAngle", l_FindProneAngle},
	{"FindLargeUnitAngle", l_FindLargeUnitAngle},
	{"GetMeleeRangePositionsC", l_GetMeleeRangePositionsC},
	{"GetClosestMeleeRangePosC", l_GetClosestMeleeRangePosC},
	{"IsMeleeRangeTargetC", l_IsMeleeRangeTargetC},
	{"GetStairs", l_GetStairs},
	{"GetVoxelCornersHeight", l_GetVoxelCornersHeight},
};

void RegisterPassSlab(lua_State* L)
{
	for (const luaL_Reg& f : kPassSlabFunctions)
		lua_register(L, f.name, f.func);
}

LuaModuleRegistration s_passSlabRegistration("PassSlab", RegisterPassSlab);

} // namespace

} // namespace VEX
