/*
 * Checks that a splash image is scaled to fit the back buffer with its aspect kept, centred, and
 * rounded down to whole pixels.
 */
#include "BT/frame/btSplashScreen.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SplashScreen, TheImageIsFittedInsideTheBackBufferAndCentred)
{
	// For 1920 x 1080 on 1000 x 1000 the width limits: the height is 1000 * 1080 / 1920 = 562.5,
	// cut to 562, and the top is (1000 - 562) / 2 = 219.
	const struct {
		int32_t backWidth, backHeight, imageWidth, imageHeight;
		BT::SplashRect expected;
	} cases[] = {
		{1920, 1080, 1000, 1000, {420, 0, 1080, 1080}}, // pillar-boxed
		{320, 180, 1000, 1000, {70, 0, 180, 180}},
		{1000, 1000, 1920, 1080, {0, 219, 1000, 562}},   // letter-boxed, truncated
		{1280, 720, 128, 72, {0, 0, 1280, 720}},         // same aspect
		{1281, 720, 128, 72, {0, 0, 1280, 720}},         // the odd margin goes right
		{320, 180, 0, 72, {0, 0, 0, 0}},                 // no size: nothing drawn
	};
	for (const auto& c : cases) {
		const BT::SplashRect r = BT::FitSplashImage(c.backWidth, c.backHeight, c.imageWidth, c.imageHeight);
		EXPECT_EQ((std::vector<int32_t>{r.m_left, r.m_top, r.m_width, r.m_height}),
				  (std::vector<int32_t>{c.expected.m_left, c.expected.m_top, c.expected.m_width, c.expected.m_height}))
			<< c.imageWidth << " x " << c.imageHeight << " on " << c.backWidth << " x " << c.backHeight;
	}
}

} // namespace
