// Argument readers that the tactical script modules share.
#pragma once
#include <cstdint>

#include "MOR/math/crPoint.h"
#include "lua.hpp"

namespace VEX {

class GameObject;

// The integer of a number or a numeric text (floats floored); false for
// anything else.
bool LuaToIntegerOrText(lua_State* L, int index, lua_Integer& out);
// The live game object of the argument, or null.
GameObject* LuaToGameObjectArg(lua_State* L, int index);
// An object's stored position, without z when it follows the ground
// (gofOnTerrain) and stands on the map.
MOR::Point StoredSlabPos(const GameObject* object);

// Rows of the "PassSlab" table defined beside the natives they call.
int l_GetStepPositionsInArea(lua_State* L);
int l_FindProneAngle(lua_State* L);
int l_FindLargeUnitAngle(lua_State* L);
int l_GetMeleeRangePositionsC(lua_State* L);
int l_GetClosestMeleeRangePosC(lua_State* L);
int l_IsMeleeRangeTargetC(lua_State* L);
int l_GetStairs(lua_State* L);
int l_GetVoxelCornersHeight(lua_State* L);

} // namespace VEX
