#include "BT/lighting/luaHistogram.h"

namespace BT {

const MOR::StrID TerrainCollisionID("TerrainCollision");
const MOR::StrID CursorPosIgnoreObjectID("CursorPosIgnoreObject");
namespace {
// Interned for the histogram's segment option, which nothing reads yet.
[[maybe_unused]] const MOR::StrID s_histogramMaxSegments("max_segments");
} // namespace
VEX::LuaInt UseSatGammaModifier("bt.UseSatGammaModifier", 0);

} // namespace BT
