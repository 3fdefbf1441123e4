// The path contexts: one record per pathfinding class, read from the scripts'
// "pathfind" table at every map load and realm read and bound to the
// terrain's pass grids (Realm::InitPathContexts).
#pragma once
#include <cstdint>

namespace VEX {

// The deepest search ("depth") of any pathfinding class read so far; 0 while
// no class has been read. The pathfinder sizes its node pool from it.
int32_t GetMaxPathDepth();

} // namespace VEX
