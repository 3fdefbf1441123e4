// The script table "pf": the path functions of every module that offers
// some. Each module keeps its own list and stores it from its registration
// callback; the table is created by whichever comes first.
#pragma once
#include <span>

#include "lua.hpp"

namespace VEX {

// Opens (or creates) the global table "pf" and stores the functions in it
// under their names.
void RegisterPathFunctions(lua_State* L, std::span<const luaL_Reg> functions);

} // namespace VEX
