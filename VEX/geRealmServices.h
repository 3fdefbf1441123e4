// What the realm calls of a neighbour whose module is not in this build yet:
// the start of a map, which the map object grid owns
// (geRealmServices.cpp). It gives way to its owner's declaration when that
// module arrives.
#pragma once
#include "MOR/crPoint.h"

namespace VEX {

// Fires the map-init list with the map's size.
void MapInit(const MOR::Point& size);

} // namespace VEX
