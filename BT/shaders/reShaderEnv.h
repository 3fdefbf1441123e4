// The shader environment's part of the root-signature slot layouts: the
// general graphics and compute layouts and the three object layouts, built
// by the slot-layout builder registered as "ShaderEnv".
#pragma once
#include "BT/device/reSlotsLayout.h"

namespace BT {

// Replaces the lists of "MiscGraphics", "MiscCompute", "DeferredObject",
// "DepthOnlyObject" and "ForwardObject"; leaves the others as they are.
void ShaderEnvSlotsLayout(uint32_t deviceKind, TSlotList* lists);

} // namespace BT
