// The tunnel functions of the table "pf": the realm's tunnel map as scripts
// see it, and whether units may stand at a position.
#include <vector>

#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/luaPFExec.h"
#include "VEX/pathfinding/luaPFTable.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

// A point value or an object's position.
const char* ReadPlace(lua_State* L, int index, Point& out)
{
	if (const Point* p = LuaToPoint(L, index)) {
		out = *p;
		return nullptr;
	}
	// Only a value that is not a point is tried as an object. LuaReadArg returns a message on
	// failure, and that message is replaced so that scripts hear of the point they should have
	// passed.
	GameObject* object = nullptr;
	if (LuaReadArg(L, index, object))
		return "Expected point";
	out = object->GetPos();
	return nullptr;
}

// x, y and z at index (a missing z: none).
const char* ReadXYZ(lua_State* L, int index, Point& out)
{
	// The message of the first coordinate that fails is returned, and out may then be partly
	// written, so callers use it only after a null result.
	if (const char* message = LuaReadArg(L, index, out.x))
		return message;
	if (const char* message = LuaReadArg(L, index + 1, out.y))
		return message;
	// Set before the test below, so an absent or nil z leaves nInvalidZ, while a z that is present
	// but unreadable is still an error.
	out.z = nInvalidZ;
	return lua_isnoneornil(L, index + 2) ? nullptr : LuaReadArg(L, index + 2, out.z);
}

// --- Passability ----------------------------------------------------------------------------

int l_CheckPassable(lua_State* L)
{
	PathCall call(L, "VEX::l_CheckPassable", PathOnError::Nothing);
	if (!call.Begin(1, 4))
		return call.Failed();
	// Passability depends on the unit's path class, so the class bits of its flags choose the
	// context. Without a context the script gets no value rather than false.
	const PathContext* context = GetPathContext(int32_t(call.path->m_flags & pfClassMask));
	if (!context)
		return 0;
	auto passable = [context](const Point& p) { return context->IsPassableVoxel(VoxelOf(p)); };
	std::vector<Point> points;
	// The count includes the unit: 1 tests where the unit stands, 2 takes a point, an object or a
	// list of points, and 3 or 4 take x, y and an optional z.
	if (call.count == 1)
		points.push_back(PathUnitPosition(call.unit));
	else if (call.count >= 3) {
		Point p;
		if (const char* message = ReadXYZ(L, 2, p))
			return call.Fail(message);
		points.push_back(p);
	} else if (lua_type(L, 2) == LUA_TTABLE && !LuaToCObject(L, 2)) {
		// Reached only for a table that is not itself an object, since an object has a position
		// and is read as a place further down.
		if (!LuaReadPointArray(L, 2, points))
			return call.Fail("Expected point");
		// A list asks whether at least one of its points will do: the first valid passable one
		// answers true. Otherwise, as for an empty list, nothing is returned, not false.
		for (const Point& p : points)
			if (p.IsValid() && passable(p)) {
				lua_pushboolean(L, 1);
				return 1;
			}
		return 0;
	} else {
		Point p;
		if (const char* message = ReadPlace(L, 2, p))
			return call.Fail(message);
		points.push_back(p);
	}
	// A single position that is invalid gives no value, while a valid one that is impassable gives
	// false.
	if (!points[0].IsValid())
		return 0;
	lua_pushboolean(L, passable(points[0]));
	return 1;
}

// --- Changes --------------------------------------------------------------------------------

int l_AddTunnel(lua_State* L)
{
	PathCall call(L, "VEX::l_AddTunnel", PathOnError::Nothing);
	GameObject* owner = nullptr;
	// The upper limit fits the longer form: the owner, two x, y, z triples and four options make 1
	// + 6 + 4 = 11.
	if (!call.Count(3, 11) || !call.Read(1, owner))
		return call.Failed();
	Point entrance;
	std::vector<Point> exits;
	// The stack index of the first option: 8 after two triples (2 to 4 and 5 to 7), 4 after two
	// places (2 and 3).
	int next = 0;
	if (lua_type(L, 2) == LUA_TNUMBER) {
		Point exit;
		// In this form z cannot be left out, because the exit is read from index 5 on; a tunnel
		// without z passes nil in its place.
		const char* message = call.count < 7 ? ErrInvalidArgCount : ReadXYZ(L, 2, entrance);
		if (!message)
			message = ReadXYZ(L, 5, exit);
		if (message)
			return call.Fail(message);
		exits.push_back(exit);
		next = 8;
	} else {
		// With places, the owner, entrance, exit and four options fill at most 7 arguments.
		if (call.count > 7)
			return call.Fail(ErrInvalidArgCount);
		if (const char* message = ReadPlace(L, 2, entrance))
			return call.Fail(message);
		Point exit;
		if (lua_type(L, 3) == LUA_TTABLE && !LuaToCObject(L, 3)) {
			// An empty table leaves exits empty: the call succeeds and adds nothing.
			const size_t n = lua_rawlen(L, 3);
			for (size_t i = 1; i <= n; ++i) {
				lua_rawgeti(L, 3, lua_Integer(i));
				// Index -1 is the element just pushed. It is popped before the message is looked
				// at, so the stack is level on both ways out.
				const char* message = ReadPlace(L, -1, exit);
				lua_pop(L, 1);
				if (message)
					return call.Fail(message);
				exits.push_back(exit);
			}
		} else if (const char* message = ReadPlace(L, 3, exit))
			return call.Fail(message);
		else
			exits.push_back(exit);
		next = 4;
	}
	// An omitted type stays -1 and reaches the map as 0xFFFFFFFF through the cast below.
	int32_t weight = 0, type = -1, param = 0;
	uint32_t flags = 0;
	if (!call.Opt(next, weight) || !call.Opt(next + 1, type) || !call.Opt(next + 2, param) || !call.Opt(next + 3, flags))
		return call.Failed();
	TunnelMap* tunnels = GetTunnelMap();
	if (!tunnels)
		return 0;
	// Comes after the last argument check and before the first change to the map, so a rejected
	// call leaves the path tasks alone. Keep it ahead of each change.
	PathTask::StopAndWait();
	// Each exit becomes a tunnel of its own with the same owner, entrance and options.
	for (const Point& exit : exits)
		tunnels->Add(owner, entrance, exit, weight, uint32_t(type), flags, param);
	return 0;
}

int l_RemoveTunnel(lua_State* L)
{
	PathCall call(L, "VEX::l_RemoveTunnel", PathOnError::Nothing);
	GameObject* owner = nullptr;
	if (!call.Count(1, 4) || !call.Read(1, owner))
		return call.Failed();
	// One or two arguments select by owner, the second being the mask; three or four select by
	// owner, entrance and exit, with the mask fourth.
	const bool between = call.count >= 3;
	Point entrance, exit;
	uint32_t mask = 0xFFFFFFFF;
	if (between) {
		const char* message = ReadPlace(L, 2, entrance);
		if (!message)
			message = ReadPlace(L, 3, exit);
		if (message)
			return call.Fail(message);
		if (!call.Opt(4, mask))
			return call.Failed();
	} else if (!call.Opt(2, mask))
		return call.Failed();
	TunnelMap* tunnels = GetTunnelMap();
	if (!tunnels)
		return 0;
	PathTask::StopAndWait();
	const int removed = between ? tunnels->Remove(owner, entrance, exit, mask) : tunnels->RemoveByOwner(owner, mask);
	// Nothing removed is reported as no value, not as false.
	if (removed == 0)
		return 0;
	lua_pushboolean(L, 1);
	return 1;
}

int l_UpdateTunnel(lua_State* L)
{
	PathCall call(L, "VEX::l_UpdateTunnel", PathOnError::False);
	GameObject* owner = nullptr;
	Point entrance, exit;
	if (!call.Count(3, 7) || !call.Read(1, owner))
		return call.Failed();
	const char* message = ReadPlace(L, 2, entrance);
	if (!message)
		message = ReadPlace(L, 3, exit);
	if (message)
		return call.Fail(message);
	// An option left out is passed on as its default, not as the tunnel's present value, so a
	// script changing one of them must repeat the others.
	int32_t weight = 0, type = -1, param = 0;
	uint32_t flags = 0;
	if (!call.Opt(4, weight) || !call.Opt(5, type) || !call.Opt(6, param) || !call.Opt(7, flags))
		return call.Failed();
	TunnelMap* tunnels = GetTunnelMap();
	PathTask::StopAndWait();
	// Without a tunnel map the answer is false, so a call with good arguments always returns a
	// boolean.
	lua_pushboolean(L, tunnels && tunnels->Update(owner, entrance, exit, weight, uint32_t(type), flags, param));
	return 1;
}

// --- Queries --------------------------------------------------------------------------------

int l_GetTunnel(lua_State* L)
{
	PathCall call(L, "VEX::l_GetTunnel", PathOnError::Nothing);
	if (!call.Count(1, 4))
		return call.Failed();
	Point entrance, exit;
	uint32_t mask = 0xFFFFFFFF, flags = 0;
	// A lone argument is a unit: the query is then for the tunnel from where it stands to the next
	// point of its path. Begin supplies the unit and path that Count alone does not.
	if (call.count == 1) {
		if (!call.Begin(1, 1))
			return call.Failed();
		const PathContext* context = GetPathContext(int32_t(call.path->m_flags & pfClassMask));
		// The path is read only after its search has been waited for.
		call.path->WaitSearch();
		if (!context || call.path->m_path.empty())
			return 0;
		entrance = PathUnitPosition(call.unit);
		// The path is stored in reverse, so its last element is the point the unit reaches next.
		exit = call.path->m_path.back();
		// The unit's form takes mask and flags from its class's context; the other form takes them
		// from the script.
		mask = context->tunnel_mask, flags = context->tunnel_flags;
	} else {
		const char* message = ReadPlace(L, 1, entrance);
		if (!message)
			message = ReadPlace(L, 2, exit);
		if (message)
			return call.Fail(message);
		if (!call.Opt(3, mask) || !call.Opt(4, flags))
			return call.Failed();
	}
	const TunnelMap* tunnels = GetTunnelMap();
	TunnelRecord record;
	if (!tunnels || !tunnels->Find(entrance, exit, mask, flags, record))
		return 0;
	PushCObject(L, record.owner);
	lua_pushinteger(L, record.param);
	return 2;
}

// The owner's first tunnel; false (reported) for a bad argument, true with
// found clear when it has none.
bool OwnerTunnel(PathCall& call, TunnelRecord& record, bool& found)
{
	GameObject* owner = nullptr;
	if (!call.Count(1, 1) || !call.Read(1, owner))
		return false;
	const TunnelMap* tunnels = GetTunnelMap();
	// A missing map counts as having no tunnel. The record means something only when found is set.
	found = tunnels && tunnels->FindByOwner(owner, record);
	return true;
}

// GetTunnelEntrance .. GetTunnelParam: one field of the owner's tunnel.
template <int Field>
int l_GetTunnelField(lua_State* L)
{
	// The names stand in the order of Field, as do the cases below and the entries in
	// kTunnelFunctions; the three must change together.
	static constexpr const char* kNames[] = {"VEX::l_GetTunnelEntrance", "VEX::l_GetTunnelExit",
											 "VEX::l_GetTunnelWeight",   "VEX::l_GetTunnelType",
											 "VEX::l_GetTunnelFlags",    "VEX::l_GetTunnelParam"};
	PathCall call(L, kNames[Field], PathOnError::Nil);
	TunnelRecord record;
	bool found = false;
	if (!OwnerTunnel(call, record, found))
		return call.Failed();
	if (!found)
		return 0;
	switch (Field) {
	case 0:
		LuaPushPoint(L, record.entrance);
		break;
	case 1:
		LuaPushPoint(L, record.exit);
		break;
	case 2:
		lua_pushinteger(L, record.weight);
		break;
	case 3:
		// The signed cast gives a type stored as 0xFFFFFFFF back as -1, the value AddTunnel uses
		// by default.
		lua_pushinteger(L, int32_t(record.type));
		break;
	case 4:
		lua_pushinteger(L, int32_t(record.flags));
		break;
	default:
		lua_pushinteger(L, record.param);
		break;
	}
	return 1;
}

// --- Walks ----------------------------------------------------------------------------------

void PushXYZ(lua_State* L, const Point& p)
{
	lua_pushinteger(L, p.x);
	lua_pushinteger(L, p.y);
	// A z that is not set goes out as the number nInvalidZ, not as nil, which keeps the argument
	// positions fixed.
	lua_pushinteger(L, p.z);
}

// Calls the function at index with what push leaves and the extra
// arguments after the function; whether it ran and answered a true value.
template <class Push>
bool CallBack(lua_State* L, int index, Push push)
{
	// Taken before anything is pushed: it bounds the extra arguments and is the level restored at
	// the end. The index must be positive, as the pushes would shift a negative one.
	const int top = lua_gettop(L);
	LuaPushErrorHandler(L);
	lua_pushvalue(L, index);
	const int fixed = push();
	// For ForEachTunnel("map", f, a, b) the top is 4 and the index 2, so a and b are copied from 3
	// and 4, and the call gets 11 + 4 - 2 = 13 arguments.
	for (int i = index + 1; i <= top; ++i)
		lua_pushvalue(L, i);
	bool answer = false;
	// A callback that fails leaves the answer false, so the walks below go on to the next tunnel.
	if (LuaCallFunction(L, "VEX::LuaFunction::CallAndReadResults", fixed + top - index, 1, 0) == LUA_OK)
		answer = lua_toboolean(L, -1);
	// Drops the error handler and the result, so the stack does not grow from one tunnel to the
	// next.
	lua_settop(L, top);
	return answer;
}

int l_ForEachTunnel(lua_State* L)
{
	PathCall call(L, "VEX::l_ForEachTunnel", PathOnError::Nothing);
	// There is no upper limit, since whatever follows the function is handed to each callback.
	if (lua_gettop(L) < 2)
		return call.Fail(ErrInvalidArgCount);
	if (lua_type(L, 2) != LUA_TFUNCTION)
		return call.Fail("Expected function");
	const TunnelMap* tunnels = GetTunnelMap();
	if (!tunnels)
		return 0;
	// The callbacks may change the map: they see the tunnels as they were.
	std::vector<TunnelRecord> records;
	auto full = [L](const TunnelRecord& r) {
		// Holds the record by reference, which is sound because records is not changed while its
		// callbacks run.
		return [L, &r] {
			PushCObject(L, r.owner);
			PushXYZ(L, r.entrance);
			PushXYZ(L, r.exit);
			lua_pushinteger(L, r.weight);
			lua_pushinteger(L, int32_t(r.type));
			lua_pushinteger(L, int32_t(r.flags));
			lua_pushinteger(L, r.param);
			// Must equal the number of values pushed: 1 owner, 3 + 3 coordinates and 4 fields.
			return 11;
		};
	};
	if (lua_type(L, 1) == LUA_TSTRING) {
		if (std::string_view(lua_tostring(L, 1)) != "map")
			return call.Fail("Expected box");
		for (const auto& [key, bucket] : tunnels->Buckets())
			records.insert(records.end(), bucket.begin(), bucket.end());
		// The callback's answer is ignored here and for a box; only the walk at a point can be
		// stopped.
		for (const TunnelRecord& r : records)
			CallBack(L, 2, full(r));
	} else if (const MOR::Box* box = LuaToBox(L, 1)) {
		// The box limits z only when both its ends have one.
		const bool zBounded = box->min.IsValidZ() && box->max.IsValidZ();
		// The upper ends are exclusive, so a box without extent along an axis it limits holds
		// nothing.
		if (box->min.x >= box->max.x || box->min.y >= box->max.y || (zBounded && box->min.z >= box->max.z))
			return 0;
		for (const auto& [key, bucket] : tunnels->Buckets())
			for (const TunnelRecord& r : bucket) {
				const Point& e = r.entrance;
				if (e.x < box->min.x || e.x >= box->max.x || e.y < box->min.y || e.y >= box->max.y)
					continue;
				// An entrance without a z passes whatever the box's z range is.
				if (zBounded && e.IsValidZ() && (e.z < box->min.z || e.z >= box->max.z))
					continue;
				records.push_back(r);
			}
		for (const TunnelRecord& r : records)
			CallBack(L, 2, full(r));
	} else if (const Point* p = LuaToPoint(L, 1)) {
		const TunnelMap::Bucket* bucket = nullptr;
		size_t first = 0, count = 0;
		// The tunnels at the voxel are a run of count records within one bucket, copied out
		// because the callbacks may alter that bucket.
		if (tunnels->GetTunnelsAt(VoxelOf(*p), bucket, first, count))
			records.assign(bucket->begin() + ptrdiff_t(first), bucket->begin() + ptrdiff_t(first + count));
		for (const TunnelRecord& r : records)
			if (CallBack(L, 2, [L, &r] {
					// Callbacks at a point get the owner alone before the extra arguments, and a
					// true answer ends the walk.
					PushCObject(L, r.owner);
					return 1;
				}))
				break;
	} else
		return call.Fail("Expected box");
	return 0;
}

int l_ForEachEntrance(lua_State* L)
{
	PathCall call(L, "VEX::l_ForEachEntrance", PathOnError::Nothing);
	GameObject* owner = nullptr;
	if (lua_gettop(L) < 2)
		return call.Fail(ErrInvalidArgCount);
	if (!call.Read(1, owner))
		return call.Failed();
	if (lua_type(L, 2) != LUA_TFUNCTION)
		return call.Fail("Expected function");
	// Copied before the first callback for the same reason as in ForEachTunnel. Without a map the
	// list stays empty and the answer is false.
	std::vector<TunnelRecord> records;
	if (const TunnelMap* tunnels = GetTunnelMap())
		for (const auto& [key, bucket] : tunnels->Buckets())
			for (const TunnelRecord& r : bucket)
				if (r.owner == owner)
					records.push_back(r);
	bool stopped = false;
	for (const TunnelRecord& r : records)
		if ((stopped = CallBack(L, 2, [L, &r] {
				 PushXYZ(L, r.entrance);
				 PushXYZ(L, r.exit);
				 lua_pushinteger(L, int32_t(r.type));
				 return 7;
			 })))
			break;
	// True only when a callback ended the walk with a true answer; running out of tunnels gives
	// false.
	lua_pushboolean(L, stopped);
	return 1;
}

// Passed as a span, which carries its length, so no null entry closes the list.
constexpr luaL_Reg kTunnelFunctions[] = {
	{"CheckPassable", l_CheckPassable},
	{"AddTunnel", l_AddTunnel},
	{"RemoveTunnel", l_RemoveTunnel},
	{"UpdateTunnel", l_UpdateTunnel},
	{"GetTunnel", l_GetTunnel},
	{"GetTunnelEntrance", l_GetTunnelField<0>},
	{"GetTunnelExit", l_GetTunnelField<1>},
	{"GetTunnelWeight", l_GetTunnelField<2>},
	{"GetTunnelType", l_GetTunnelField<3>},
	{"GetTunnelFlags", l_GetTunnelField<4>},
	{"GetTunnelParam", l_GetTunnelField<5>},
	{"ForEachTunnel", l_ForEachTunnel},
	{"ForEachEntrance", l_ForEachEntrance},
};

} // namespace

void RegisterPathTunnelFunctions(lua_State* L) { RegisterPathFunctions(L, kTunnelFunctions); }

} // namespace VEX
