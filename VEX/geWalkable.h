// The ground under a point: the height of the highest walkable surface at a
// position, the terrain height where there is none. The world installs the
// service that answers it once it keeps walkable surfaces; until then the
// ground is flat at height 0.
#pragma once
#include <cstdint>

#include "MOR/crPoint.h"

namespace VEX {

// Height (z, millimetres) of the highest walkable surface at p's x and y; z
// of p is not read. The service clamps its own copy of x and y into the map.
int32_t GetWalkableSurfaceZ(const MOR::Point& p);

using WalkableSurfaceZService = int32_t (*)(const MOR::Point& p);
// Installs the service (null: flat ground at 0 again). Game thread only.
void SetWalkableSurfaceZService(WalkableSurfaceZService service);

} // namespace VEX
