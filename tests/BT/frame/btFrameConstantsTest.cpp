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

TEST(FrameConstants, TheUpscalerJitterWalksAHaltonSequence)
{
	// Halton (2, 3): 1/2, 1/4, 3/4, 1/8 and 1/3, 2/3, 1/9, 4/9; the frame
	// counter starts at the sequence's first point and wraps after the phases.
	const float hx[] = {0.5f, 0.25f, 0.75f, 0.125f}, hy[] = {1 / 3.0f, 2 / 3.0f, 1 / 9.0f, 4 / 9.0f};
	for (uint32_t frame : {0u, 1u, 2u, 3u, 8u}) {
		float jitter[2];
		ASSERT_EQ(BT::ComputeUpscalerJitter(100, 50, 100, 50, 8, frame, jitter), 8);
		EXPECT_FLOAT_EQ(jitter[0], 2 * (hx[frame % 8] - 0.5f) / 100) << frame;
		EXPECT_FLOAT_EQ(jitter[1], -2 * (hy[frame % 8] - 0.5f) / 50) << frame;
	}
	struct Case {
		int32_t renderWidth, renderHeight, displayWidth, displayHeight;
		int64_t base;
		int32_t phases;
	} cases[] = {
		{960, 540, 1920, 1080, 8, 32}, // half size: the ratio squared
		{960, 1080, 1920, 1080, 8, 32}, // the larger ratio
		{1920, 1080, 1920, 1080, 0, 0},
		{0, 1080, 1920, 1080, 8, 0}, // no render size: no jitter
	};
	for (const Case& c : cases) {
		float jitter[2] = {1, 1};
		EXPECT_EQ(BT::ComputeUpscalerJitter(c.renderWidth, c.renderHeight, c.displayWidth, c.displayHeight, c.base, 5,
											jitter),
				  c.phases)
			<< c.renderWidth << "x" << c.renderHeight;
		if (c.phases == 0) {
			EXPECT_EQ(jitter[0] + jitter[1], 0);
		}
	}
}

} // namespace
