// Module "luaThreadProfiler": the hooks through which the script debugger
// would record what each script thread ran between a resume and its next
// yield. No native recording takes place, so they answer as a profiler that
// is switched off: tracing is never enabled and every history is empty.
#include "MOR/core/appRegistry.h"
#include "lua.hpp"

namespace VEX {

static int l_DebuggerPreThreadResume(lua_State*) { return 0; }

static int l_DebuggerPostThreadYield(lua_State* L)
{
	lua_pushinteger(L, 0);
	return 1;
}

static int l_DebuggerClearThreadHistory(lua_State*) { return 0; }

static int l_DebuggerTracingEnabled(lua_State* L)
{
	lua_pushboolean(L, 0);
	return 1;
}

static int l_DebuggerGetTrace(lua_State* L)
{
	lua_pushliteral(L, "");
	return 1;
}

static void RegisterThreadProfiler(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"DebuggerPreThreadResume", l_DebuggerPreThreadResume},
		{"DebuggerPostThreadYield", l_DebuggerPostThreadYield},
		{"DebuggerClearThreadHistory", l_DebuggerClearThreadHistory},
		{"DebuggerTracingEnabled", l_DebuggerTracingEnabled},
		{"DebuggerGetTrace", l_DebuggerGetTrace},
		{nullptr, nullptr},
	};
	lua_pushglobaltable(L);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

static LuaModuleRegistration s_luaThreadProfilerRegistration("luaThreadProfiler", RegisterThreadProfiler);

} // namespace VEX
