/*
 * Checks packed 32-bit colours, with alpha in the top byte, against their HSB, linear-light and
 * blended forms. Hue has 1020 steps, 170 to a sector, and saturation and brightness also reach
 * 1020, four times the channel maximum of 255. Each conversion is tested alone, and then both are
 * chained with two steps of tolerance per channel.
 */
#include "MOR/math/crColor.h"

#include <gtest/gtest.h>

namespace {

using MOR::HsbColor;

TEST(RgbToHsb, SplitsHueIntoSixSectors)
{
	// The last row shows the arithmetic: 0x804020 has maximum 128 and spread 96, so hue is 170 *
	// 32 / 96 = 56 truncated, saturation 1020 * 96 / 128 = 765 and brightness 4 * 128 = 512.
	struct Case {
		uint32_t rgb;
		HsbColor hsb;
	} cases[] = {
		{0xFFFF0000, {0, 1020, 1020, 255}},
		{0x80808080, {4095, 0, 512, 128}}, // grey: undefined hue
		{0x00000000, {4095, 0, 0, 0}},
		{0x000000FF, {680, 1020, 1020, 0}},
		{0xFFFF00FF, {850, 1020, 1020, 255}},
		{0xFFFFFF00, {170, 1020, 1020, 255}},
		{0xFF00FF00, {340, 1020, 1020, 255}},
		{0xFF00FFFF, {510, 1020, 1020, 255}},
		{0xFF804020, {56, 765, 512, 255}},
	};
	for (const Case& c : cases) {
		HsbColor hsb;
		MOR::RgbToHsb(c.rgb, hsb);
		EXPECT_EQ(hsb, c.hsb) << std::hex << c.rgb;
	}
}

TEST(HsbToRgb, RebuildsTheChannels)
{
	struct Case {
		HsbColor hsb;
		uint32_t rgb;
	} cases[] = {
		{{0, 1020, 1020, 255}, 0xFFFF0000},
		{{1020, 1020, 1020, 255}, 0xFFFF0000}, // hue wraps at 1020
		{{4095, 0, 1020, 77}, 0x4DFFFFFF},     // no saturation: grey
		{{170, 1020, 1020, 255}, 0xFFFFFF00},
		{{850, 1020, 1020, 0}, 0x00FF00FF},
		{{510, 1020, 512, 255}, 0xFF008080},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::HsbToRgb(c.hsb), c.rgb) << c.hsb.hue;
	// Saturated colours survive the round trip to within a step.
	for (uint32_t rgb : {0xFF804020u, 0x10FF2080u, 0xFF3366CCu}) {
		HsbColor hsb;
		MOR::RgbToHsb(rgb, hsb);
		const uint32_t back = MOR::HsbToRgb(hsb);
		for (int shift = 0; shift < 32; shift += 8)
			EXPECT_NEAR(int((back >> shift) & 0xFF), int((rgb >> shift) & 0xFF), 2) << std::hex << rgb;
	}
}

TEST(SrgbTransfer, DecodesAndEncodesChannels)
{
	MOR::LinearColor linear;
	MOR::ColorToLinear(0x80FF0A00, linear);
	EXPECT_FLOAT_EQ(linear.r, 1);
	EXPECT_FLOAT_EQ(linear.g, 10 / 255.0f * 0.07739938f); // the linear segment
	EXPECT_FLOAT_EQ(linear.b, 0);
	EXPECT_FLOAT_EQ(linear.a, 128 / 255.0f); // alpha is not decoded
	MOR::ColorToLinear(0xFF808080, linear);
	EXPECT_NEAR(linear.r, 0.2158605f, 1e-6f);

	EXPECT_EQ(MOR::LinearToSrgb8(1.0f), 255);
	EXPECT_EQ(MOR::LinearToSrgb8(0.0f), 0);
	// Also in the linear segment: 0.002 * 12.92 * 255 = 6.59, truncated to 6.
	EXPECT_EQ(MOR::LinearToSrgb8(0.002f), 6);
	EXPECT_EQ(MOR::LinearToSrgb8(0.5f), 187); // 187.5, truncated
}

TEST(InterpolateRGB, BlendsEveryChannelIncludingAlpha)
{
	// The weight counts in 1024ths, so 255 * 512 / 1024 = 127.5 is cut to 0x7F.
	EXPECT_EQ(MOR::InterpolateRGB(0, 0xFFFFFFFF, 512), 0x7F7F7F7Fu);
	EXPECT_EQ(MOR::InterpolateRGB(0x12345678, 0x9ABCDEF0, 0), 0x12345678u);
	EXPECT_EQ(MOR::InterpolateRGB(0x12345678, 0x9ABCDEF0, 1024), 0x9ABCDEF0u);
	EXPECT_EQ(MOR::InterpolateRGB(0xFF, 0, 512), 0x80u); // 255 - 127: the quotient truncates toward zero
}

} // namespace
