#include "BT/frame/btFrameConstants.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace BT {

namespace {

int32_t FrameConstantsRoundToPixel(double value)
{
	const double rounded = std::round(value);
	if (!(rounded >= -2147483648.0 && rounded < 2147483648.0))
		return std::numeric_limits<int32_t>::min();
	return int32_t(rounded);
}

float FrameConstantsRadicalInverse(uint32_t n, uint32_t base)
{
	float f = 1, sum = 0;
	for (; n > 0; n /= base) {
		f /= float(base);
		sum += float(n % base) * f;
	}
	return sum;
}

} // namespace

int32_t ComputeUpscalerJitter(int32_t renderWidth, int32_t renderHeight, int32_t displayWidth, int32_t displayHeight,
							  int64_t phaseBase, uint32_t frameCounter, float (&jitter)[2])
{
	jitter[0] = jitter[1] = 0;
	if (renderWidth <= 0 || renderHeight <= 0)
		return 0;
	const double ratio = std::max(double(displayHeight) / renderHeight, double(displayWidth) / renderWidth);
	const double phases = ratio * ratio * double(phaseBase);
	// A count beyond 32 bits is as good as an endless sequence.
	const int32_t count = phases >= 1 ? int32_t(std::min(phases, 2147483647.0)) : 0;
	if (count <= 0)
		return 0;
	const uint32_t k = frameCounter % uint32_t(count) + 1;
	jitter[0] = 2 * (FrameConstantsRadicalInverse(k, 2) - 0.5f) / float(renderWidth);
	jitter[1] = -2 * (FrameConstantsRadicalInverse(k, 3) - 0.5f) / float(renderHeight);
	return count;
}

void FractionalRectToPixels(int32_t (&out)[4], const float (&rect)[4], int32_t width, int32_t height)
{
	const double w = width, h = height;
	out[0] = FrameConstantsRoundToPixel(w * rect[0]);
	out[1] = FrameConstantsRoundToPixel(h * rect[1]);
	// An edge out of range wraps from INT32_MIN rather than overflowing.
	out[2] = int32_t(uint32_t(FrameConstantsRoundToPixel(w * rect[2])) - 1u);
	out[3] = int32_t(uint32_t(FrameConstantsRoundToPixel(h * rect[3])) - 1u);
}

} // namespace BT
