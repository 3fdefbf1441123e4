#include "BT/frame/btFrameSettings.h"

#include <array>

#include <gtest/gtest.h>

namespace {

TEST(FrameSettings, TheParticleSpawnScaleShrinksToTheBudgetWithoutOverflowing)
{
	struct Case {
		int64_t budget, count;
		int32_t scale;
	} cases[] = {
		{1500, 2000, 3072}, {1500, 1000, 4096}, {1500, 1500, 4096}, {1500, 0, 4096},
		{1000, 3000, 1365},                          // 1365.33 rounds down
		{2, 3, 2731},                                // 2730.67 rounds up
		{2'000'000'000, 2'100'000'000, 3901},        // budget x 4096 needs 64 bits
		{0, 10, 0},
	};
	for (const Case& c : cases)
		EXPECT_EQ(BT::ComputeParticleSpawnScale(c.budget, c.count), c.scale) << c.budget << " / " << c.count;
}

TEST(FrameSettings, TheViewportRoundsToPixelsAndAnInvertedRectangleCoversTheTarget)
{
	struct Case {
		std::array<float, 4> rect;
		int32_t width, height;
		std::array<int32_t, 4> pixels;
	} cases[] = {
		{{0, 0, 1, 1}, 1920, 1080, {0, 0, 1920, 1080}},
		{{0.25f, 0.5f, 0.75f, 1}, 1920, 1080, {480, 540, 1440, 1080}},
		{{0.9f, 0, 0.1f, 1}, 1920, 1080, {0, 0, 1920, 1080}},
		{{0, 0.9f, 1, 0.1f}, 1920, 1080, {0, 0, 1920, 1080}},
		{{0.5f, 0.5f, 1, 1}, 3, 5, {2, 3, 3, 5}}, // 1.5 and 2.5 round up
	};
	for (const Case& c : cases) {
		const float rect[4] = {c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
		int32_t out[4];
		BT::ComputeViewportRect(rect, c.width, c.height, out);
		EXPECT_EQ((std::array<int32_t, 4>{out[0], out[1], out[2], out[3]}), c.pixels) << c.rect[0] << " " << c.rect[2];
	}
}

} // namespace
