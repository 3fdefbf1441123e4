// The tile frame of the grid-building script functions: tile (tx, ty) is
// centred at (TileOriginX + tx * TileSize, TileOriginY + ty * TileSize).
// Scripts may change the three values; callers read them at each call.
#pragma once
#include "MOR/core/appConfig.h"

namespace VEX {

extern LuaInt TileOriginX; // "const.TileOriginX", 0
extern LuaInt TileOriginY; // "const.TileOriginY", 0
extern LuaInt TileSize;    // "const.TileSize", 5000

} // namespace VEX
