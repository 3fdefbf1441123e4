// The screen colour histogram's module. Its unit also holds a few statics
// that render-object code uses.
#pragma once
#include "MOR/core/crStrID.h"
#include "app/appConfig.h"

namespace BT {

extern const MOR::StrID TerrainCollisionID;      // "TerrainCollision"
extern const MOR::StrID CursorPosIgnoreObjectID; // "CursorPosIgnoreObject"
// Read only by scripts, through the configuration registry.
extern VEX::LuaInt UseSatGammaModifier; // "bt.UseSatGammaModifier"

} // namespace BT
