// The argument forms the height, water, edit and type functions of the table
// `terrain` share: a place given either as numbers x, y or as one position (a
// point value, or a live game object's current position). Counts leave out
// the nils at the end (LuaCountArgs) unless a form says otherwise.
#pragma once
#include <cstdint>

#include "MOR/math/crPoint.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaGameValues.h"
#include "lua.hpp"

namespace VEX {

// The common call of the point queries, exactly two numbers x, y, read
// without the general readers' steps; false for any other call, which then
// takes the general path. Every form that accepts x, y reads such a call
// the same way.
inline bool LuaReadTerrainXY(lua_State* L, MOR::Point& p)
{
	lua_Integer x, y;
	if (lua_gettop(L) != 2 || !LuaToIntegerIfNumber(L, 1, x) || !LuaToIntegerIfNumber(L, 2, y))
		return false;
	p = {int32_t(uint32_t(uint64_t(x))), int32_t(uint32_t(uint64_t(y))), MOR::nInvalidZ};
	return true;
}

// x, y and then the optional extras when argument 1 is a number (at least 2
// arguments), else a position and the extras (at least 1); arguments past
// the extras are ignored, absent extras keep their defaults. The number form
// gives a point without z. Null, or the message of the first failure.
template <class... T>
const char* LuaReadTerrainPlace(lua_State* L, int count, MOR::Point& p, T&... extras)
{
	if (lua_type(L, 1) == LUA_TNUMBER) {
		p.z = MOR::nInvalidZ;
		return LuaGetArgs(2, count, L, 1, p.x, p.y, extras...);
	}
	PointOrObj position;
	const char* error = LuaGetArgs(1, count, L, 1, position, extras...);
	if (!error)
		p = position;
	return error;
}

// Exactly x, y (count without trailing nils), or exactly one position (every
// argument counted, nils too).
inline const char* LuaReadTerrainPlaceExact(lua_State* L, MOR::Point& p)
{
	if (lua_type(L, 1) == LUA_TNUMBER) {
		p.z = MOR::nInvalidZ;
		return LuaGetArgs(-1, LuaCountArgs(L), L, 1, p.x, p.y);
	}
	PointOrObj position;
	const char* error = LuaGetArgs(-1, lua_gettop(L), L, 1, position);
	if (!error)
		p = position;
	return error;
}

} // namespace VEX
