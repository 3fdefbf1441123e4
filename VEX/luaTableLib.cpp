// The engine's functions in the script table "table".
#include "VEX/luaLibs.h"
#include "VEX/luaState.h"
#include "lua/luaCore.h"

namespace VEX {

// table.clear(t, keep): without a true keep, frees the table's parts in
// place; with it, sets every entry to nil and keeps the allocated parts.
static int l_table_clear(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TTABLE)
		return 0;
	if (!lua_toboolean(L, 2)) {
		LuaClearTable(L, 1);
		return 0;
	}
	// Assigning nil to the current key keeps the traversal valid.
	lua_pushnil(L);
	while (lua_next(L, 1)) {
		lua_pop(L, 1);
		lua_pushvalue(L, -1);
		lua_pushnil(L);
		lua_rawset(L, 1);
	}
	return 0;
}

void RegisterTableExtensions(lua_State* L)
{
	LuaGetGlobalTable(L, "table");
	lua_pushcfunction(L, l_table_clear);
	lua_setfield(L, -2, "clear");
	lua_pop(L, 1);
}

} // namespace VEX
