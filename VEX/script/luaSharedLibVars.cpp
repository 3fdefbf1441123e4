// The script functions over the config variables (SetEngineVar, GetEngineVar,
// TouchEngineVar, EnumEngineVars), registered by the shared library.
#include "MOR/core/appConfig.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaSharedLib.h"
#include "lua.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace VEX {

// The text is built in a fixed buffer of 1024 bytes: snprintf cuts a longer message and still ends
// it with a zero. The format must hold exactly one %s, since argument is the sole value passed for
// it.
static void ReportFormatted(lua_State* L, const char* format, const char* argument)
{
	char text[1024];
	snprintf(text, sizeof text, format, argument);
	LuaReportError(L, text, 1);
}

// Variable names are at most 255 bytes: a longer joined name names none.
static LuaVar* FindJoined(const std::string& name) { return name.size() < 256 ? FindLuaVar(name.c_str()) : nullptr; }

// The variable is found by prefix and ID joined: "config." and "LuaDebugInfo" reach
// "config.LuaDebugInfo". Success returns true; each failure is reported and returns no values.
int l_SetEngineVar(lua_State* L)
{
	// lua_type is compared, so a number is refused as prefix or ID although Lua could convert it
	// to text.
	if (lua_gettop(L) != 3 || lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING) {
		LuaReportError(L, "SetEngineVar(string VarPrefix, string VarID, Value): Invalid parameters", 1);
		return 0;
	}
	const std::string name = std::string(lua_tostring(L, 1)) + lua_tostring(L, 2);
	LuaVar* var = FindJoined(name);
	if (!var) {
		// The whole name, however long (the log cuts its own lines).
		LuaReportError(L, ("SetEngineVar(VarID, Value): Invalid VarID " + name).c_str(), 1);
		return 0;
	}
	// Tested before SetFromLua, so a refused write never reaches the variable.
	if (var->m_readOnly) {
		ReportFormatted(L, "SetEngineVar(VarID, Value): Trying to Change a Read Only Value for VarID %s", var->m_name);
		return 0;
	}
	if (!var->SetFromLua(L, 3)) {
		ReportFormatted(L, "SetEngineVar(VarID, Value): Invalid Value for VarID %s", var->m_name);
		return 0;
	}
	lua_pushboolean(L, 1);
	return 1;
}

// The two failures differ for the script: bad arguments return nil, an unknown name returns no
// values.
int l_GetEngineVar(lua_State* L)
{
	LuaArgsStatus status;
	LuaCStr prefix, id;
	LuaCheckArgs(status, L, prefix, id);
	if (!status.ok) {
		LuaReportArgError(L, "VEX::l_GetEngineVar", status.Text(), 1);
		lua_pushnil(L);
		return 1;
	}
	LuaVar* var = FindJoined(std::string(prefix.text) + id.text);
	if (!var) {
		LuaReportError(L, "GetEngineVar(VarID): Invalid VarID", 1);
		return 0;
	}
	var->PushToLua(L);
	return 1;
}

int l_TouchEngineVar(lua_State* L)
{
	if (lua_gettop(L) != 1) {
		LuaReportError(L, "TouchEngineVar(VarID): Invalid number of arguments (1 expected)", 1);
		return 0;
	}
	// The full name comes in one argument here. A value that is not a string takes the same path
	// as an unknown name.
	LuaVar* var = lua_type(L, 1) == LUA_TSTRING ? FindLuaVar(lua_tostring(L, 1)) : nullptr;
	if (!var) {
		LuaReportError(L, "TouchEngineVar(VarID): Invalid VarID", 1);
		return 0;
	}
	var->Touch();
	lua_pushboolean(L, 1);
	return 1;
}

int l_EnumEngineVars(lua_State* L)
{
	LuaArgsStatus status;
	LuaCStr prefix;
	LuaCheckArgs(status, L, prefix);
	if (!status.ok) {
		LuaReportArgError(L, "VEX::l_EnumEngineVars", status.Text(), 1);
		lua_pushnil(L);
		return 1;
	}
	lua_newtable(L);
	// Keys are names without the prefix: for "config." the first 7 bytes are skipped. This relies
	// on ForEachLuaVar passing just names that start with the prefix.
	const size_t skip = strlen(prefix.text);
	ForEachLuaVar(prefix.text, [&](LuaVar* var) {
		lua_pushstring(L, var->m_name + skip);
		// Must push exactly one value: lua_rawset then finds the value at -1, the key at -2 and
		// the table at -3.
		var->PushToLua(L);
		lua_rawset(L, -3);
	});
	return 1;
}

void RegisterEngineVarFunctions(lua_State* L)
{
	lua_register(L, "SetEngineVar", l_SetEngineVar);
	lua_register(L, "GetEngineVar", l_GetEngineVar);
	lua_register(L, "TouchEngineVar", l_TouchEngineVar);
	lua_register(L, "EnumEngineVars", l_EnumEngineVars);
}

} // namespace VEX
