// The per-frame render settings and the recording of the main view.
#pragma once
#include <cstdint>

namespace BT {

// Fixed-point particle spawn scale (4096 = 1.0) that keeps count particles
// within budget: budget / count rounded to the nearest, when count exceeds
// budget; otherwise 4096.
int32_t ComputeParticleSpawnScale(int64_t budget, int64_t count);

// The pixels {left, top, right, bottom} of a view's normalised rectangle
// {x0, y0, x1, y1} on a width x height target, each rounded to the nearest
// (halves away from zero); an inverted rectangle covers the whole target.
void ComputeViewportRect(const float (&rect)[4], int32_t width, int32_t height, int32_t (&out)[4]);

} // namespace BT
