// The engine's functions in the globals table.
#include "VEX/luaError.h"
#include "VEX/luaLibs.h"
#include "VEX/luaState.h"
#include "app/appRegistry.h"
#include "app/appStartup.h"
#include "lua/luaCore.h"

namespace VEX {

// set_loadfile_params(keep_asserts, keep_dbg, big_endian_dumps): each
// argument is true unless nil, false or missing.
static int l_set_loadfile_params(lua_State* L)
{
	g_LuaLoadParams.keepAsserts = lua_toboolean(L, 1);
	g_LuaLoadParams.keepDbg = lua_toboolean(L, 2);
	g_LuaLoadParams.bigEndianDumps = lua_toboolean(L, 3);
	return 0;
}

// syntax_error(message, file, line, detail)
static int l_syntax_error(lua_State* L)
{
	const char* message = lua_isnoneornil(L, 1) ? "unknown lua syntax error" : lua_tostring(L, 1);
	const char* file = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
	const int line = int(lua_tointegerx(L, 3, nullptr));
	const char* detail = lua_type(L, 4) == LUA_TSTRING ? lua_tostring(L, 4) : nullptr;
	LuaReportSyntaxError(L, message ? message : "unknown lua syntax error", file, line, detail);
	return 0;
}

// SetExitCode(code): the code the process ends with; 0 when not a number.
static int l_SetExitCode(lua_State* L)
{
	ExitCode.store(lua_type(L, 1) == LUA_TNUMBER ? int32_t(lua_tointegerx(L, 1, nullptr)) : 0);
	return 0;
}

static int l_GetExitCode(lua_State* L)
{
	lua_pushinteger(L, ExitCode.load());
	return 1;
}

void RegisterBaseExtensions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"syntax_error", l_syntax_error},
		{"set_loadfile_params", l_set_loadfile_params},
		{"__procall_errorhandler", LuaProcallErrorHandler},
		{nullptr, nullptr},
	};
	LuaGetGlobalTable(L, nullptr);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

// The exit-code functions come with the script modules ("luaBase"), once the
// process state they write exists.
static void RegisterExitCodeFunctions(lua_State* L)
{
	lua_register(L, "SetExitCode", l_SetExitCode);
	lua_register(L, "GetExitCode", l_GetExitCode);
}

static LuaModuleRegistration s_registration("luaBase", RegisterExitCodeFunctions);

} // namespace VEX
