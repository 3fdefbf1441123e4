// Exact squared Euclidean distance transforms of sampled functions in one, two
// and three dimensions (the lower envelope of parabolas, linear in the element
// count), and signed distance fields built from 8-bit coverage masks.
//
// Inputs are costs: 0 at features, kDistanceInfinity elsewhere, anything
// between adds to the distance of that point. The output of a point p is the
// minimum over q of |p - q|^2 + f(q). Arrays are row-major floats.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "MOR/tasks/crFunctionRef.h"

namespace MOR {

inline constexpr float kDistanceInfinity = 1e20f;

// d may not alias f.
void DistanceTransform1D(std::span<const float> f, std::span<float> d);
// In place; the span holds width x height (x depth) values.
void DistanceTransform2D(std::span<float> values, int32_t width, int32_t height);
void DistanceTransform3D(std::span<float> values, int32_t width, int32_t height, int32_t depth);

// Fills out from the sampler (255 gives infinity, any other value v the cost
// v / 255) and transforms it in 2D.
void DistanceTransformFromMask(FunctionRef<uint8_t(int32_t, int32_t)> sample, int32_t width, int32_t height,
							   std::span<float> out);

// The signed distance field of a coverage mask (0 empty, 255 full) of width x
// height bytes: the edge maps to one half, spread / 2 pixels or more inside to
// one, as far outside to zero. out receives width x height values of format
// fmt_unorm8_c1 (bytes) or fmt_unorm16_c1 (16-bit words); any other format
// leaves it untouched. A spread below 1 counts as 1.
void MakeSignedDistanceField(const uint8_t* mask, std::vector<uint8_t>& out, uint32_t format, int32_t width,
							 int32_t height, int32_t spread);

} // namespace MOR
