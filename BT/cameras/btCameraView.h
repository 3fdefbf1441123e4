// What the current view looks at, for code outside the renderer that centres
// its work on the view (the collision debug drawing).
#pragma once
#include "MOR/math/crPoint.h"

namespace BT {

// The current camera's look-at point in world units. Until the cameras exist
// every view looks at the fixed point (0, 0, 0).
MOR::Point GetViewLookAt();
// The unit direction the current view looks along: the active camera's look
// direction, or straight down while no camera is placed.
MOR::Pointf GetViewForward();

} // namespace BT
