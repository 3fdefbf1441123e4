/*
 * Defines the tile frame's values with the defaults scripts start from.
 */
#include "VEX/grids/luaBuildGrids.h"

namespace VEX {

LuaInt TileOriginX("const.TileOriginX", 0);
LuaInt TileOriginY("const.TileOriginY", 0);
LuaInt TileSize("const.TileSize", 5000);

} // namespace VEX
