/*
 * Defines the hook table shared across the program.
 */
#include "BT/frame/btFrameFeatures.h"

namespace BT {

// constinit: a default needing run-time initialisation fails to compile.
constinit FrameFeatures g_FrameFeatures{};

} // namespace BT
