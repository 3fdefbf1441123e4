// Module "luaGameSessionFuncs": the scripts' precise clock and whether the
// map is being shut down.
#include "MOR/core/appRegistry.h"
#include "MOR/core/crSystem.h"
#include "VEX/script/luaArgs.h"
#include "VEX/world/geRealm.h"
#include "lua.hpp"

namespace VEX {

namespace {

// GetPreciseTicks([ticks per second]): the precise clock in those ticks
// (milliseconds without an argument), wrapped to 32 bits. An argument that
// is no number counts as none.
int l_GetPreciseTicks(lua_State* L)
{
	int32_t perSecond = 1000;
	if (lua_gettop(L) >= 1)
		LuaReadArg(L, 1, perSecond);
	lua_pushinteger(L, int32_t(uint32_t(MOR::GetPreciseTicks(uint32_t(perSecond)))));
	return 1;
}

// IsShuttingDown(): true while the loaded map is being torn down.
int l_IsShuttingDown(lua_State* L)
{
	lua_pushboolean(L, IsMapUnloading());
	return 1;
}

void RegisterLuaGameSessionFuncs(lua_State* L)
{
	lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
	lua_pushcfunction(L, l_GetPreciseTicks);
	lua_setfield(L, -2, "GetPreciseTicks");
	lua_pushcfunction(L, l_IsShuttingDown);
	lua_setfield(L, -2, "IsShuttingDown");
	lua_pop(L, 1);
}

LuaModuleRegistration s_luaGameSessionFuncsRegistration("luaGameSessionFuncs", RegisterLuaGameSessionFuncs);

} // namespace

} // namespace VEX
