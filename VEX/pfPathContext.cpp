#include "VEX/pfPathContext.h"

#include "VEX/geRealm.h"

namespace VEX {

namespace {
// Raised by the reading of the pathfinding classes.
int32_t s_maxPathDepth = 0;
} // namespace

int32_t GetMaxPathDepth() { return s_maxPathDepth; }

// The classes' records are read from the scripts and bound to the terrain's
// pass grids by the pathfinding configuration; without it there is no class
// to bind.
void Realm::InitPathContexts() {}

} // namespace VEX
