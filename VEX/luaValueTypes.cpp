/*
 * Each reference starts as LUA_NOREF, so no metatable matches before registration.
 */
#include "VEX/luaValueTypes.h"

#include "lua.hpp"

namespace VEX {
int g_LuaPointMetaRef = LUA_NOREF;
int g_LuaBoxMetaRef = LUA_NOREF;
int g_LuaGridMetaRef = LUA_NOREF;
int g_LuaGridRefMetaRef = LUA_NOREF;
} // namespace VEX
