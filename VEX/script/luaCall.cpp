/*
 * Looks up script functions by name and runs them under lua_pcallk, turning a script error into a
 * console line and a status. The lookup lays out the stack as handler, function, and the call step
 * relies on that order to find the handler beneath the arguments. The wrappers for particular
 * signatures record the stack top first and restore it last, so results and error values do not
 * pile up on the caller's stack.
 */
#include "VEX/script/luaCall.h"

#include "VEX/script/appConsole.h"
#include "VEX/script/luaState.h"

#include <cstdio>

namespace VEX {

void LuaGetFunction(lua_State* L, const char* tableName, const char* functionName)
{
	if (!tableName) {
		LuaPushErrorHandler(L);
		lua_getglobal(L, functionName);
		return;
	}
	lua_getglobal(L, tableName);
	LuaPushErrorHandler(L);
	if (lua_isnil(L, -2)) {
		// The nil keeps the three-value layout and lets the later protected call fail. Indexing
		// the nil table here would raise an error outside any protection.
		lua_pushnil(L);
		return;
	}
	lua_getfield(L, -2, functionName);
}

int LuaCallFunction(lua_State* L, const char* name, int nargs, int nresults, int handlerIndex)
{
	// With two arguments the function sits at -3 and the handler at -4, which is -nargs - 2.
	const int status = lua_pcallk(L, nargs, nresults, handlerIndex ? handlerIndex : -nargs - 2, 0, nullptr);
	if (status != LUA_OK) {
		const int type = lua_type(L, -1);
		// An error value can be a table or nil, for which lua_tostring gives null; "unknown"
		// stands in for it in the format below.
		const char* text = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, -1) : "unknown";
		char buffer[1024] = {};
		snprintf(buffer, sizeof buffer, "Error calling Lua function \"%s\" from C: %s", name, text);
		ConsolePrintAndLog(buffer);
	}
	return status;
}

bool LuaCallGlobal(lua_State* L, const char* name)
{
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, name);
	const bool ok = LuaCallFunction(L, name, 0, 1, 0) == LUA_OK;
	lua_settop(L, top);
	return ok;
}

bool LuaCallGlobalBool(lua_State* L, const char* name, bool* out)
{
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, name);
	const bool ok = LuaCallFunction(L, name, 0, 1, 0) == LUA_OK;
	// The result has to be read before the top is restored, since lua_settop discards it.
	if (ok && (lua_isnil(L, -1) || lua_isboolean(L, -1)))
		*out = lua_toboolean(L, -1);
	lua_settop(L, top);
	return ok;
}

bool LuaCallGlobal(lua_State* L, const char* name, int64_t argument)
{
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, name);
	lua_pushinteger(L, argument);
	const bool ok = LuaCallFunction(L, name, 1, 0, 0) == LUA_OK;
	lua_settop(L, top);
	return ok;
}

bool LuaCallGlobalWithReason(lua_State* L, const char* name)
{
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, name);
	lua_pushstring(L, "assert");
	const bool ok = LuaCallFunction(L, name, 1, 0, 0) == LUA_OK;
	lua_settop(L, top);
	return ok;
}

bool LuaMsg(lua_State* L, const char* message)
{
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, "Msg");
	if (message)
		lua_pushstring(L, message);
	else
		lua_pushnil(L);
	const bool ok = LuaCallFunction(L, "Msg", 1, 0, 0) == LUA_OK;
	lua_settop(L, top);
	return ok;
}

} // namespace VEX
