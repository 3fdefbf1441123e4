// The per-frame render settings and the recording of the main view.
#pragma once
#include <cstdint>

namespace BT {

// Fixed-point particle spawn scale (4096 = 1.0) that keeps count particles
// within budget: budget / count rounded to the nearest, when count exceeds
// budget; otherwise 4096.
int32_t ComputeParticleSpawnScale(int64_t budget, int64_t count);

} // namespace BT
