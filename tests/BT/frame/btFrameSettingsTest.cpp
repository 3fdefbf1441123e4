#include "BT/frame/btFrameSettings.h"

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

} // namespace
