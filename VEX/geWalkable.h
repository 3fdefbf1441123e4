// The ground under a point: the height of the highest walkable surface at a
// position, the terrain height where there is none. The walkable-surface
// grid is bound to the realm while its map is loaded; the world installs the
// service that answers from walkable surfaces once it keeps them. Until then
// the ground is the terrain of the bound realm, or flat at height 0 without
// one.
#pragma once
#include <cstdint>

#include "MOR/crPoint.h"

namespace VEX {

class Realm;

// Height (z, millimetres) of the highest walkable surface at p's x and y; z
// of p is not read. The service clamps its own copy of x and y into the map.
int32_t GetWalkableSurfaceZ(const MOR::Point& p);

using WalkableSurfaceZService = int32_t (*)(const MOR::Point& p);
// Installs the service (null: the bound realm's terrain again). Game thread
// only.
void SetWalkableSurfaceZService(WalkableSurfaceZService service);

// Binds the walkable-surface grid to the realm, once the map size is known:
// after a map load and after a realm is read from a saved game.
void InitWalkables(Realm* realm);
// Frees the grid and unbinds it from the realm (the realm's teardown); a
// grid bound to another realm stays.
void DoneWalkables(Realm* realm);
// The bound realm, or null.
Realm* GetWalkablesRealm();

} // namespace VEX
