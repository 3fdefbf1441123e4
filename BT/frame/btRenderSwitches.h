// The render switches that scenes and gathering read. They belong with the
// render configuration variables; until those exist, they are defined here
// with their defaults, and the render configuration takes them over.
#pragma once
#include "app/appConfig.h"

namespace BT {

extern VEX::LuaInt RenderTerrain;    // "bt.RenderTerrain": terrain is gathered into the scenes
extern VEX::LuaInt RenderBillboards; // "bt.RenderBillboards": billboards are gathered into the scenes
extern VEX::LuaInt RenderOutsiders;  // "bt.RenderOutsiders": gather the objects of the outsider cell
extern VEX::LuaInt BuildSSO;         // "bt.BuildSSO": 0, depth-only scenes also require enumeration bit 23

} // namespace BT
