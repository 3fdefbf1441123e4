#include "VEX/geRealmServices.h"

#include "app/appRegistry.h"

namespace VEX {

void MapInit(const MOR::Point& size) { MapInitCallbacks.Fire(&size); }

} // namespace VEX
