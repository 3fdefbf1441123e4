// The script value types: the point, the box and the quaternion, each a full
// userdata whose payload is exactly the native record, tagged by a metatable
// of its own ("VEX.Point", "VEX.Box", "VEX.Quaternion"). Every binding of the
// engine creates and recognises them through the registry references below;
// they stay LUA_NOREF until the shared script library registers the types.
// The grid and grid-reference references belong to the grid module.
#pragma once
#include "MOR/math/crBox.h"
#include "MOR/math/crPoint.h"
#include "MOR/math/crQuat.h"
#include "lua.hpp"

namespace MOR {
class Grid;
}

namespace VEX {

extern int g_LuaPointMetaRef;      // full userdata holding a MOR::Point (12 bytes)
extern int g_LuaBoxMetaRef;        // full userdata holding a MOR::Box (24 bytes)
extern int g_LuaQuaternionMetaRef; // full userdata holding a MOR::Quat (16 bytes)
extern int g_LuaGridMetaRef;
extern int g_LuaGridRefMetaRef;

// The payload of a grid value: the grid object itself, built in place.
using LuaGrid = MOR::Grid;
// The payload of a grid-reference value. An owned reference deletes its grid
// when it is freed or collected; either way the grid pointer becomes null.
struct LuaGridRef {
	bool owned;
	LuaGrid* grid; // null when cleared
};

// The three registrations, run by the shared script library on each new
// script state in this order. Each builds its metatable (methods looked up
// through __index, __persist = true), stores it under its reference, sets its
// global functions and adds its constants to the table "const". Running one
// again on the same state keeps the reference it already has.
void RegisterLuaPoint(lua_State* L);
void RegisterLuaBox(lua_State* L);
void RegisterLuaQuaternion(lua_State* L);
// The geometry of points and boxes, added to their metatables and globals by
// the registrations above.
void RegisterLuaPointGeometry(lua_State* L);
void RegisterLuaBoxGeometry(lua_State* L);
void RegisterLuaPointMath(lua_State* L);     // called by RegisterLuaPointGeometry
void RegisterLuaPointRotation(lua_State* L); // called by RegisterLuaPointGeometry
void RegisterLuaPointTransform(lua_State* L); // called by RegisterLuaPointGeometry

// The engine script interface installs the point method SetStepZ here before
// the script state is created; without it the method is absent.
extern lua_CFunction g_LuaPointSetStepZ;

// One row of a value type's method or global table: a null function is left
// out. Shared by the three registrations.
struct LuaValueTypeRow {
	const char* name;
	lua_CFunction function;
};
// Builds the metatable metaName with the method rows, keeps it under ref and
// stores the global rows into the global table. Leaves the stack as it was.
void RegisterLuaValueType(lua_State* L, const char* metaName, const LuaValueTypeRow* methods, int methodCount,
	const LuaValueTypeRow* globals, int globalCount, int& ref);

// The payload of a point, box or quaternion value at index, or null.
const MOR::Point* LuaToPoint(lua_State* L, int index);
const MOR::Box* LuaToBox(lua_State* L, int index);
const MOR::Quat* LuaToQuaternion(lua_State* L, int index);
// The payload of the point or box at index; anything else raises the standard
// argument error ("'point' expected", "'box' expected").
const MOR::Point& LuaCheckPoint(lua_State* L, int index);
const MOR::Box& LuaCheckBox(lua_State* L, int index);
// The runtime's integer conversion (floats floored, numeric texts read;
// raising for anything else), cut to 32 bits.
inline int32_t LuaCheckInt32(lua_State* L, int index)
{
	return int32_t(uint32_t(uint64_t(luaL_checkinteger(L, index))));
}

// New values, left on the stack.
void LuaPushPoint(lua_State* L, const MOR::Point& p);
void LuaPushBox(lua_State* L, const MOR::Box& b);
void LuaPushQuaternion(lua_State* L, const MOR::Quat& q);

} // namespace VEX
