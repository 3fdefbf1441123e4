// The generated sounds: the wave layout the engine's reader takes, clamped
// samples, and a wind loop that joins its end to its start without a click.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/content/soundAssets.h"

namespace {

// Field reads a little-endian unsigned number out of a wave's bytes, and the first test uses it to
// check the header and samples at fixed offsets. The second test works on the generators' float
// samples directly, before any wave is made.
uint32_t Field(const std::string& bytes, size_t at, int size)
{
	uint32_t value = 0;
	// From the highest byte down: 00 40 gives 0x40, then 0x4000, which is 16384.
	for (int i = size - 1; i >= 0; --i)
		value = value << 8 | uint8_t(bytes[at + size_t(i)]);
	return value;
}

TEST(SoundAssets, AWaveIsMonoSixteenBitPcmWithClampedSamples)
{
	const std::string wave = BT::sound::Wave({0.5f, -1.5f, 2.0f});
	ASSERT_EQ(wave.size(), 44u + 6u);
	EXPECT_EQ(wave.substr(0, 4), "RIFF");
	// The RIFF size leaves out its own first 8 bytes: 50 - 8 = 42.
	EXPECT_EQ(Field(wave, 4, 4), wave.size() - 8);
	EXPECT_EQ(wave.substr(8, 8), "WAVEfmt ");
	EXPECT_EQ(Field(wave, 16, 4), 16u);
	EXPECT_EQ(Field(wave, 20, 2), 1u) << "PCM";
	EXPECT_EQ(Field(wave, 22, 2), 1u) << "mono";
	EXPECT_EQ(Field(wave, 24, 4), BT::sound::kRate);
	EXPECT_EQ(Field(wave, 28, 4), BT::sound::kRate * 2);
	EXPECT_EQ(Field(wave, 32, 2), 2u);
	EXPECT_EQ(Field(wave, 34, 2), 16u);
	EXPECT_EQ(wave.substr(36, 4), "data");
	EXPECT_EQ(Field(wave, 40, 4), 6u);
	// 0.5 * 32767 is 16383.5, so the half must round up; truncation would give 16383.
	EXPECT_EQ(int16_t(Field(wave, 44, 2)), 16384);
	// The cast restores the sign: 0x8001 reads as 32769, then -32767, the mirror of the positive
	// limit.
	EXPECT_EQ(int16_t(Field(wave, 46, 2)), -32767);
	EXPECT_EQ(int16_t(Field(wave, 48, 2)), 32767);
}

TEST(SoundAssets, TheWindLoopsWithoutASeamAndEverySoundIsTheSameOnEachBuild)
{
	const std::vector<float> wind = BT::sound::AmbientLoop();
	ASSERT_EQ(wind.size(), BT::sound::kRate * 8);
	float largestStep = 0, peak = 0;
	for (size_t i = 0; i + 1 < wind.size(); ++i) {
		largestStep = std::max(largestStep, std::fabs(wind[i + 1] - wind[i]));
		peak = std::max(peak, std::fabs(wind[i]));
	}
	// On repeat, the last sample is followed by the first, so that jump is held to the largest one
	// inside the loop.
	EXPECT_LE(std::fabs(wind.front() - wind.back()), largestStep) << "the loop's join steps no further than the wind";
	EXPECT_NEAR(peak, 0.4f, 1e-6f);
	// Exact float equality: state carried from one call to the next would show here.
	EXPECT_EQ(wind, BT::sound::AmbientLoop());
	EXPECT_EQ(BT::sound::Footstep(7), BT::sound::Footstep(7));
	EXPECT_NE(BT::sound::Footstep(7), BT::sound::Footstep(8)) << "the variants differ";
}

} // namespace
