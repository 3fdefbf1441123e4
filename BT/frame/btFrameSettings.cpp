#include "BT/frame/btFrameSettings.h"

#include <algorithm>
#include <cmath>

namespace BT {

int32_t ComputeParticleSpawnScale(int64_t budget, int64_t count)
{
	if (count <= budget)
		return 4096;
	// A negative budget asks for no particles at all.
	if (budget <= 0)
		return 0;
	return int32_t((budget * 4096 + count / 2) / count);
}

void ComputeViewportRect(const float (&rect)[4], int32_t width, int32_t height, int32_t (&out)[4])
{
	const bool inverted = rect[0] > rect[2] || rect[1] > rect[3];
	const float x0 = inverted ? 0 : rect[0], y0 = inverted ? 0 : rect[1];
	const float x1 = inverted ? 1 : rect[2], y1 = inverted ? 1 : rect[3];
	const float size[4] = {float(width), float(height), float(width), float(height)};
	const float edges[4] = {x0, y0, x1, y1};
	for (int i = 0; i < 4; ++i) {
		// Out of range (or not a number) an edge clamps to the 32-bit range.
		const double pixel = std::round(double(size[i]) * edges[i]);
		out[i] = pixel == pixel ? int32_t(std::clamp(pixel, -2147483648.0, 2147483647.0)) : 0;
	}
}

} // namespace BT
