// Pass types of the tactical world: the scripts' visit repulsors and fire
// areas rewrite the pass types of a box ("AmbientLifeAvoid" around every
// position of an active repulsor, "FireTerrain" around every fire position,
// fire winning where both meet). The "PassType" module's UpdatePassType
// clears the pass-type grids over the box first and tells the pathfinder
// afterwards; the background path task is stopped before any grid changes.
#pragma once
#include <cstdint>

#include "MOR/core/appConfig.h"
#include "MOR/math/crPoint.h"

struct lua_State;

namespace VEX {

extern LuaInt AmbientMaxPassRadius; // "const.AmbientMaxPassRadius", for the scripts

// Marks with "AmbientLifeAvoid" the positions of g_VisitRepulsors (those
// with apply_pass) and with "FireTerrain" those of g_FireAreas whose x, y
// lie in the world box. A name missing from the pass types marks nothing.
void ApplyRepulsorPassTypes(lua_State* L, const MOR::Box& box);
void ApplyFirePassTypes(lua_State* L, const MOR::Box& box);

// UpdatePassType of the box (null: the whole map). Game thread.
void UpdatePassType(lua_State* L, const MOR::Box* box);

} // namespace VEX
