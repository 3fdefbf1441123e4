// Path queries that move nothing, and formation placement, for scripts: the
// functions GetPosPath, HasPosPath, PosPathLen, DbgDrawFindPath and
// PlaceSample .. PlaceSample4, which module "luaPF" enters into the table
// "pf" (luaPFTable.h).
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/math/crPoint.h"

#include "lua.hpp"

namespace VEX {

// The length of a path as the search writes it, end first: 2D segment
// lengths, 3D where the heights differ (a 2D end standing on the terrain's
// nearest height vertex); a tunnel marker is skipped, so a tunnel counts as
// the straight distance from its entrance to its exit.
int64_t PosPathLength(const std::vector<MOR::Point>& path);

int l_GetPosPath(lua_State* L);
int l_HasPosPath(lua_State* L);
int l_PosPathLen(lua_State* L);
int l_DbgDrawFindPath(lua_State* L);
int l_PlaceSample(lua_State* L);
int l_PlaceSample2(lua_State* L);
int l_PlaceSample3(lua_State* L);
int l_PlaceSample4(lua_State* L);

} // namespace VEX
