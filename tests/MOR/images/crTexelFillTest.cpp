#include "MOR/images/crTexelFill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using MOR::RCPtr;
using MOR::TImage;

// A w x h image of 4-byte texels (R, G, B, A) the function gives.
RCPtr<TImage> MakeImage(uint32_t w, uint32_t h, uint32_t format, const std::function<uint32_t(uint32_t, uint32_t)>& rgba)
{
	RCPtr<TImage> image = MOR::CreateImage(w, h, format);
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) {
			const uint32_t v = rgba(x, y);
			uint8_t* p = image->Level(0, 0).m_pixels + y * image->Level(0, 0).m_pitch + x * 4;
			for (int c = 0; c < 4; ++c)
				p[c] = uint8_t(v >> (24 - 8 * c));
		}
	return image;
}

uint32_t TexelAt(TImage& image, uint32_t x, uint32_t y)
{
	const uint8_t* p = image.Level(0, 0).m_pixels + y * image.Level(0, 0).m_pitch + x * 4;
	return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST(TexelFill, VisibleTexelsStayAndTransparentOnesTakeNearbyColours)
{
	// All visible: unchanged, in place or into a new image.
	const auto ramp = [](uint32_t x, uint32_t y) { return (x * 40) << 24 | (y * 30) << 16 | 0x50FFu; };
	for (bool inPlace : {true, false}) {
		RCPtr<TImage> colour = MakeImage(4, 3, MOR::fmt_unorm8_c4, ramp), result;
		MOR::FillTransparentTexels(result, colour.get(), nullptr, 0, inPlace);
		ASSERT_TRUE(result);
		EXPECT_EQ(result.get() == colour.get(), inPlace);
		for (uint32_t y = 0; y < 3; ++y)
			for (uint32_t x = 0; x < 4; ++x)
				EXPECT_EQ(TexelAt(*result, x, y), ramp(x, y));
	}

	// One red texel colours the whole image through the 1 x 1 level; the
	// transparent texels keep their alpha.
	RCPtr<TImage> red = MakeImage(4, 4, MOR::fmt_unorm8_c4, [](uint32_t x, uint32_t y) {
		return x == 0 && y == 0 ? 0xFF0000FFu : 0x00FF0000u;
	}), result;
	MOR::FillTransparentTexels(result, red.get(), nullptr, 0, false);
	for (uint32_t y = 0; y < 4; ++y)
		for (uint32_t x = 0; x < 4; ++x)
			EXPECT_EQ(TexelAt(*result, x, y), x == 0 && y == 0 ? 0xFF0000FFu : 0xFF000000u) << x << "," << y;
	EXPECT_EQ(TexelAt(*red, 1, 1), 0x00FF0000u); // not in place: the source is untouched

	// A larger alpha image is halved to the colour image's width first.
	RCPtr<TImage> alpha = MakeImage(8, 8, MOR::fmt_unorm8_c4, [](uint32_t x, uint32_t y) {
		return x == 1 && y == 1 ? 0x000000FFu : 0u;
	});
	RCPtr<TImage> blue = MakeImage(4, 4, MOR::fmt_unorm8_c4, [](uint32_t x, uint32_t y) {
		return x == 0 && y == 0 ? 0x0000FF00u : 0x10101000u;
	});
	MOR::FillTransparentTexels(result, blue.get(), alpha.get(), 0, true);
	EXPECT_EQ(result.get(), blue.get());
	EXPECT_EQ(TexelAt(*blue, 3, 3), 0x0000FF00u);
}

TEST(TexelFill, BlocksOfOddSizesAndSRGBAverages)
{
	// Width 5: the half image's second column averages columns 2..4.
	RCPtr<TImage> colour = MakeImage(5, 5, MOR::fmt_unorm8_c4, [](uint32_t x, uint32_t y) {
		return y == 0 && (x == 2 || x == 4) ? (x * 15) << 24 | 0xFFu : 0u;
	}), result;
	MOR::FillTransparentTexels(result, colour.get(), nullptr, 0, true);
	EXPECT_EQ(TexelAt(*colour, 3, 0), 45u << 24);
	EXPECT_EQ(TexelAt(*colour, 4, 1), 45u << 24);
	EXPECT_EQ(TexelAt(*colour, 2, 0), 30u << 24 | 0xFFu);

	// sRGB 0 and 255 average to half of linear light: 187.
	RCPtr<TImage> srgb = MakeImage(2, 2, MOR::fmt_srgb8_c4, [](uint32_t x, uint32_t y) {
		return y == 0 ? (x ? 0xFFFFFFFFu : 0x000000FFu) : 0u;
	});
	MOR::FillTransparentTexels(result, srgb.get(), nullptr, 0, true);
	EXPECT_EQ(TexelAt(*srgb, 1, 1), 0xBBBBBB00u);

	// A threshold above the alpha hides the texel.
	RCPtr<TImage> faint = MakeImage(2, 1, MOR::fmt_unorm8_c4, [](uint32_t x, uint32_t) {
		return x ? 0x20202080u : 0x404040FFu;
	});
	MOR::FillTransparentTexels(result, faint.get(), nullptr, 0.6f, true);
	EXPECT_EQ(TexelAt(*faint, 1, 0), 0x40404080u);
}

} // namespace
