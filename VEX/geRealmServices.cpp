#include "VEX/geRealmServices.h"

#include "app/appRegistry.h"

namespace VEX {

// Weak: the map object grid's own MapInit, when it is in the build, is the
// one that runs.
[[gnu::weak]] void MapInit(const MOR::Point& size) { MapInitCallbacks.Fire(&size); }

} // namespace VEX
