/*
 * Defines four integer Lua variables; all start at 1 except BuildSSO, at 0.
 */
#include "BT/frame/btRenderSwitches.h"

namespace BT {

VEX::LuaInt RenderTerrain("bt.RenderTerrain", 1);
VEX::LuaInt RenderBillboards("bt.RenderBillboards", 1);
VEX::LuaInt RenderOutsiders("bt.RenderOutsiders", 1);
VEX::LuaInt BuildSSO("bt.BuildSSO", 0);

} // namespace BT
