#include "BT/frame/btFrameConstants.h"

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(FrameConstants, FractionalRectanglesRoundHalvesAwayFromZeroAndFlagOutOfRangeEdges)
{
	constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
	struct Case {
		std::array<float, 4> rect;
		int32_t width, height;
		std::array<int32_t, 4> expected;
	} cases[] = {
		{{0, 0, 1, 1}, 1920, 1080, {0, 0, 1919, 1079}},
		{{0.25f, 0.5f, 0.75f, 1}, 1920, 1080, {480, 540, 1439, 1079}},
		{{0.5f, 0.5f, 0.5f, 0.5f}, 3, 5, {2, 3, 1, 2}},       // 1.5 and 2.5 round up
		{{-0.5f, -0.5f, 0, 0}, 3, 5, {-2, -3, -1, -1}},       // -1.5 and -2.5 round down
		{{0, 0, 1e10f, 1}, 1000, 10, {0, 0, int32_t(uint32_t(kMin) - 1u), 9}},
		{{NAN, 0, 1, 1}, 1000, 10, {kMin, 0, 999, 9}},
	};
	for (const Case& c : cases) {
		int32_t out[4];
		const float rect[4] = {c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
		BT::FractionalRectToPixels(out, rect, c.width, c.height);
		EXPECT_EQ((std::array<int32_t, 4>{out[0], out[1], out[2], out[3]}), c.expected)
			<< c.rect[0] << " " << c.rect[1] << " " << c.rect[2] << " " << c.rect[3];
	}
}

} // namespace
