// The engine's script functions that show and hide parts of buildings for
// the camera: the floor-sensitive objects above a floor, the objects spawned
// for a room, the rooms of a building by floor, and the search for the room
// volumes a segment passes through. Hiding sets an object's opacity to 0 and
// gofSolidShadow on it and its attaches; showing undoes both. A script
// callback may take the place of that action.
#include "MOR/math/crSegmentBox.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/script/luaExportsGeometry.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

#include <vector>

namespace VEX {

using MOR::Point;

namespace {

constexpr char kHideFloorsAboveName[] = "VEX::l_HideFloorsAbove";
constexpr char kHideShowRoomName[] = "VEX::l_HideShowRoom";
constexpr char kShowVolumeBuildingName[] = "VEX::l_ShowVolumeBuilding";
constexpr char kHideVolumeBuildingName[] = "VEX::l_HideVolumeBuilding";
constexpr char kForEachVolumeOnSegmentName[] = "VEX::l_ForEachVolumeOnSegment";
constexpr char kErrExpectedTable[] = "Expected table";

constexpr int32_t kDefaultHideFloor = 100;
constexpr int32_t kDefaultLowestFloor = -1000;
constexpr int32_t kDefaultFloorLimit = 1000;

const MOR::StrID& HideOnFloorChangeClass()
{
	static const MOR::StrID name("HideOnFloorChange");
	return name;
}
const MOR::StrID& VolumeClass()
{
	static const MOR::StrID name("Volume");
	return name;
}

bool FloorsKindOf(GameObject* object, const MOR::StrID& name) { return object->IsKindOfAny(std::span(&name, 1)); }

// Hides or shows the object, or hands it to the callback instead.
void ApplyFloorAction(GameObject* object, bool hide, const LuaFunction& callback)
{
	if (callback.L) {
		callback.CallWithObjectAndFlag(object, hide);
		return;
	}
	if (hide)
		object->SetHierarchyGameFlags(gofSolidShadow);
	else
		object->ClearHierarchyGameFlags(gofSolidShadow);
	object->SetOpacity(hide ? 0 : 100, object->GetObjectTime(), 0, false);
}

// Trailing nils above minimum do not count; the extras of a callback run to
// the last counted argument (arguments after a callback are its extras).
int FloorsArgCount(lua_State* L, int minimum)
{
	int count = lua_gettop(L);
	while (count > minimum && lua_isnil(L, count))
		--count;
	lua_settop(L, count);
	return count;
}

// The list at the top of the stack: every live object with a class record
// among its elements 1 .. #list gets the action. Anything else is skipped.
void ApplyToFloorList(lua_State* L, bool hide, const LuaFunction& callback)
{
	if (!lua_istable(L, -1))
		return;
	const lua_Integer n = lua_Integer(lua_rawlen(L, -1));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, -1, i);
		GameObject* object = LuaToLiveGameObject(LuaToCObject(L, -1));
		lua_pop(L, 1);
		if (object && object->IsAlive() && object->GetStaticClass())
			ApplyFloorAction(object, hide, callback);
	}
}

// The spawned objects of the room table at the index.
void ApplyToRoom(lua_State* L, int room, bool hide, const LuaFunction& callback)
{
	static const char* const kSided[] = {"spawned_walls", "spawned_corners", "spawned_doors", "spawned_windows",
										 "spawned_decals"};
	static const char* const kSides[] = {"North", "South", "East", "West"};
	for (const char* field : kSided) {
		lua_pushstring(L, field);
		lua_rawget(L, room);
		if (lua_istable(L, -1)) {
			for (const char* side : kSides) {
				lua_pushstring(L, side);
				lua_rawget(L, -2);
				ApplyToFloorList(L, hide, callback);
				lua_pop(L, 1);
			}
		}
		lua_pop(L, 1);
	}
	for (const char* field : {"spawned_floors", "roof_objs"}) {
		lua_pushstring(L, field);
		lua_rawget(L, room);
		ApplyToFloorList(L, hide, callback);
		lua_pop(L, 1);
	}
}

// The rooms of the building's floors that take(floor) accepts, each shown or
// hidden with its roof flag written. The taken lists are gathered first, so
// a callback may change the building table.
template <class Take>
void ApplyToBuilding(lua_State* L, bool hide, const LuaFunction& callback, Take take)
{
	lua_newtable(L);
	const int lists = lua_gettop(L);
	lua_Integer taken = 0;
	lua_pushnil(L);
	while (lua_next(L, 1)) {
		lua_Integer floor = 0;
		if (!LuaToIntegerIfNumber(L, -2, floor))
			floor = 0;
		if (lua_istable(L, -1) && take(floor)) {
			lua_pushvalue(L, -1);
			lua_rawseti(L, lists, ++taken);
		}
		lua_pop(L, 1);
	}
	for (lua_Integer i = 1; i <= taken; ++i) {
		lua_rawgeti(L, lists, i);
		const int list = lua_gettop(L);
		const lua_Integer rooms = lua_Integer(lua_rawlen(L, list));
		for (lua_Integer r = 1; r <= rooms; ++r) {
			lua_rawgeti(L, list, r);
			if (lua_istable(L, -1)) {
				ApplyToRoom(L, lua_gettop(L), hide, callback);
				lua_pushstring(L, "is_roof_visible");
				lua_pushboolean(L, !hide);
				lua_rawset(L, -3);
			}
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
	}
	lua_settop(L, lists - 1);
}

// t[key] = nil raw, when t (the global at the index) is a table.
void FloorsClearKey(lua_State* L, int table, int key)
{
	if (!lua_istable(L, table))
		return;
	lua_pushvalue(L, key);
	lua_pushnil(L);
	lua_rawset(L, table);
}

} // namespace

int l_HideFloorsAboveC(lua_State* L)
{
	const int count = FloorsArgCount(L, 0);
	LuaArgsStatus status;
	int32_t floor = kDefaultHideFloor;
	LuaFunction callback;
	if (!LuaReadArgsAt<1>(status, count, L, floor, callback))
		return LuaFailFalse(L, kHideFloorsAboveName, status.message);
	if (!MapGridExists())
		return 0;
	const CStaticClass* cls = CStaticClass::Get(HideOnFloorChangeClass());
	const uint32_t required = cls ? cls->m_enumFlags & StaticClassEnumFlags : 0;
	// Gathered first: the callbacks run after the walk.
	std::vector<GameObject*> objects;
	auto collect = [&objects](GameObject* object) {
		if (FloorsKindOf(object, HideOnFloorChangeClass()))
			objects.push_back(object);
		return esContinue;
	};
	const MapCell& outside = MapOutsideCell();
	const uint32_t outsideFlags = detail::LoadWord(outside.m_flags);
	if (outsideFlags && (outsideFlags & (required | efAlive)) == (required | efAlive))
		outside.Enum(collect, required | efAlive, ~0u);
	MapEnumCells(GetMapGrid().bounds, collect, required, 0);

	const int top = lua_gettop(L);
	for (const char* name : {"CMT_Hidden", "CMT_ToHide", "CMT_ToUnhide", "__cobjectToCObject"})
		lua_getglobal(L, name);
	const int hidden = top + 1, toHide = top + 2, toUnhide = top + 3, links = top + 4;
	for (GameObject* object : objects) {
		if (!lua_istable(L, links))
			break;
		lua_pushlightuserdata(L, object);
		lua_rawget(L, links);
		const int table = lua_gettop(L);
		// An object without a script table has no floor to compare and no key
		// in the scripts' tables.
		if (lua_istable(L, table)) {
			lua_pushstring(L, "floor");
			lua_rawget(L, table);
			lua_Integer objectFloor = 0;
			if (!LuaToIntegerIfNumber(L, -1, objectFloor))
				objectFloor = 0;
			lua_pushstring(L, "invisible_reasons");
			lua_rawget(L, table);
			bool busy = false;
			if (lua_istable(L, -1)) {
				lua_pushnil(L);
				if (lua_next(L, -2)) {
					busy = true;
					lua_pop(L, 2);
				}
			}
			if (floor < objectFloor) {
				if (!busy) {
					if (object->IsAlive())
						ApplyFloorAction(object, true, callback);
					FloorsClearKey(L, toUnhide, table);
				}
			} else {
				if (object->IsAlive())
					ApplyFloorAction(object, false, callback);
				FloorsClearKey(L, hidden, table);
				FloorsClearKey(L, toHide, table);
			}
		}
		lua_settop(L, links);
	}
	lua_settop(L, top);
	return 0;
}

int l_HideShowRoom(lua_State* L)
{
	const int count = FloorsArgCount(L, 1);
	LuaArgsStatus status;
	LuaTable room;
	bool hide = true;
	LuaFunction callback;
	if (count < 1 || !LuaReadArgsAt<1>(status, count, L, room, hide, callback))
		return LuaFailNil(L, kHideShowRoomName, count < 1 ? ErrInvalidArgCount : status.message);
	lua_pushvalue(L, 1);
	const int copy = lua_gettop(L);
	ApplyToRoom(L, copy, hide, callback);
	lua_pushboolean(L, !hide);
	lua_setfield(L, copy, "is_roof_visible");
	lua_pop(L, 1);
	return 0;
}

int l_ShowVolumeBuilding(lua_State* L)
{
	const int count = FloorsArgCount(L, 1);
	LuaArgsStatus status;
	LuaTable building;
	int32_t lowest = kDefaultLowestFloor, limit = kDefaultFloorLimit;
	LuaFunction callback;
	if (count < 1 || !LuaReadArgsAt<1>(status, count, L, building, lowest, limit, callback))
		return LuaFailNil(L, kShowVolumeBuildingName, count < 1 ? ErrInvalidArgCount : status.message);
	ApplyToBuilding(L, false, callback, [&](lua_Integer floor) { return lowest <= floor && floor < limit; });
	return 0;
}

int l_HideVolumeBuilding(lua_State* L)
{
	const int count = FloorsArgCount(L, 2);
	LuaArgsStatus status;
	LuaTable building;
	int32_t first = 0;
	LuaFunction callback;
	if (count < 2 || !LuaReadArgsAt<1>(status, count, L, building, first, callback))
		return LuaFailNil(L, kHideVolumeBuildingName, count < 2 ? ErrInvalidArgCount : status.message);
	ApplyToBuilding(L, true, callback, [&](lua_Integer floor) { return floor >= first; });
	return 0;
}

int l_ForEachVolumeOnSegment(lua_State* L)
{
	const int count = FloorsArgCount(L, 3);
	LuaArgsStatus status;
	Point start, end;
	LuaFunction callback;
	int32_t radius = -1;
	uint32_t required = 0;
	if (count < 3 || count > 5 || !LuaReadArgsAt<1>(status, count, L, start, end, callback, radius, required))
		return LuaFailNil(L, kForEachVolumeOnSegmentName,
						  count < 3 || count > 5 ? ErrInvalidArgCount : status.message);
	if (count < 4 || radius < 0) {
		lua_getglobal(L, "roomQueryRadius");
		lua_Integer r = 0;
		radius = LuaToIntegerIfNumber(L, -1, r) ? int32_t(r) : 0;
		lua_pop(L, 1);
	}
	if (!MapGridExists())
		return 0;
	// Every volume and its clipped segments are gathered before the first
	// call, so a callback may change the map.
	std::vector<GameObject*> volumes;
	MapEnumSegment(
		MOR::Capsule{{start.x, start.y, MOR::nInvalidZ}, {end.x, end.y, MOR::nInvalidZ}, radius},
		[&volumes](GameObject* object) {
			if (FloorsKindOf(object, VolumeClass()))
				volumes.push_back(object);
			return esContinue;
		},
		required, 0);

	struct VolumeCall {
		lua_Integer table; // index in the table of volume tables
		Point from, to;
	};
	std::vector<VolumeCall> calls;
	const int top = lua_gettop(L);
	LuaPushErrorHandler(L);
	const int handler = top + 1;
	lua_getglobal(L, "__cobjectToCObject");
	const int links = top + 2;
	lua_newtable(L);
	const int tables = top + 3;
	lua_Integer kept = 0;
	for (GameObject* object : volumes) {
		if (!lua_istable(L, links))
			break;
		lua_pushlightuserdata(L, object);
		lua_rawget(L, links);
		if (!lua_istable(L, -1)) {
			lua_pop(L, 1);
			continue;
		}
		const int table = lua_gettop(L);
		Point from = start, to = end;
		lua_pushstring(L, "box");
		lua_rawget(L, table);
		if (const MOR::Box* box = LuaToBox(L, -1))
			if (MOR::ClipSegmentToBox(from, to, *box))
				calls.push_back({kept + 1, from, to});
		lua_pushstring(L, "roof_box");
		lua_rawget(L, table);
		if (const MOR::Box* roof = LuaToBox(L, -1))
			if (MOR::ClipSegmentToBox(from, to, *roof))
				calls.push_back({kept + 1, from, to});
		if (!calls.empty() && calls.back().table == kept + 1) {
			lua_pushvalue(L, table);
			lua_rawseti(L, tables, ++kept);
		}
		lua_settop(L, tables);
	}
	for (const VolumeCall& call : calls) {
		lua_pushvalue(L, callback.index);
		lua_rawgeti(L, tables, call.table);
		lua_pushstring(L, "box");
		lua_rawget(L, -2);
		LuaPushPoint(L, call.from);
		LuaPushPoint(L, call.to);
		if (LuaCallFunction(L, "Callback", 4, 0, handler) != LUA_OK)
			lua_pop(L, 1);
	}
	lua_settop(L, top);
	return 0;
}

} // namespace VEX
