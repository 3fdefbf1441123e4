/*
 * Reads single script arguments by checking the Lua type first, so a numeric string is refused as
 * a number. The readers return null or a fixed message and raise no script error themselves.
 */
#include "VEX/luaArgs.h"

namespace VEX {

const char* const ErrInvalidArgCount = "Invalid Number of Arguments";

const char* LuaReadArg(lua_State* L, int index, int32_t& out)
{
	if (lua_type(L, index) != LUA_TNUMBER)
		return "Expected number";
	// Keeps the low 32 bits without a range check: 4294967297 reads as 1, and -1 stays -1.
	out = int32_t(uint32_t(uint64_t(lua_tointegerx(L, index, nullptr))));
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, int64_t& out)
{
	if (lua_type(L, index) != LUA_TNUMBER)
		return "Expected number";
	out = lua_tointegerx(L, index, nullptr);
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, bool& out)
{
	const int type = lua_type(L, index);
	if (type != LUA_TNIL && type != LUA_TBOOLEAN)
		return "Expected boolean or nil";
	out = lua_toboolean(L, index) != 0;
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, const char*& out)
{
	if (lua_type(L, index) != LUA_TSTRING)
		return "Expected string";
	out = lua_tostring(L, index);
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, LuaCStr& out)
{
	const int type = lua_type(L, index);
	if (type != LUA_TSTRING && type != LUA_TNUMBER)
		return "Expected string";
	out.text = lua_tostring(L, index);
	return nullptr;
}

} // namespace VEX

namespace VEX {
void LuaGetGlobalTable(lua_State* L, const char* name)
{
	if (lua_getglobal(L, name) == LUA_TTABLE)
		return;
	lua_pop(L, 1);
	lua_newtable(L);
	// lua_setglobal pops one copy; the other stays on the stack, so both paths leave one table for
	// the caller to pop.
	lua_pushvalue(L, -1);
	lua_setglobal(L, name);
}
} // namespace VEX
