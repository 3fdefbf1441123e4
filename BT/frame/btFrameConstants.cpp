#include "BT/frame/btFrameConstants.h"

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

} // namespace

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
