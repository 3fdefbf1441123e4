/*
 * Converts packed colours to and from integer hue, saturation and brightness, and encodes and
 * decodes the sRGB curve in float. Integer divisions truncate, so a round trip can lose a step:
 * 0xFF8000 gives hue 85, and HsbToRgb returns green 127 instead of 128.
 */
#include "MOR/math/crColor.h"

#include <algorithm>
#include <cmath>

namespace MOR {

void RgbToHsb(uint32_t color, HsbColor& hsb)
{
	const int32_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
	const int32_t max = std::max({r, g, b}), delta = max - std::min({r, g, b});
	hsb.alpha = int32_t(color >> 24);
	hsb.brightness = max * 4;
	// Black would divide by zero and gets saturation 0. Any other delta of 1 or more gives at
	// least 4, so the hue divisions below never see a zero delta.
	hsb.saturation = max ? int32_t(uint32_t(delta) * 1020 / uint32_t(max)) : 0;
	if (hsb.saturation == 0)
		hsb.hue = nUndefinedHue;
	else if (r == max)
		hsb.hue = (g - b) * 170 / delta + (g < b ? 1020 : 0);
	else if (g == max)
		hsb.hue = (b - r) * 170 / delta + 340;
	else
		hsb.hue = (r - g) * 170 / delta + 680;
}

uint32_t HsbToRgb(const HsbColor& hsb)
{
	const uint32_t alpha = uint32_t(hsb.alpha) << 24;
	const uint32_t v = uint32_t(hsb.brightness / 4) & 0xFF;
	if (hsb.saturation == 0)
		return alpha | v << 16 | v << 8 | v;
	const int32_t d = hsb.hue % 1020, sector = d / 170, f = d - 170 * sector;
	// A hue far enough below zero gives a negative sector, which would index outside the table;
	// only alpha is returned.
	if (sector < 0 || sector > 5)
		return alpha;
	// Unsigned 32-bit arithmetic throughout, each quotient truncated.
	const uint32_t s = uint32_t(hsb.saturation), bright = uint32_t(hsb.brightness);
	const uint32_t g = s * uint32_t(f) / 170;
	// p is the lowest channel, q falls and t rises across the sector.
	const uint32_t p = (1020 - s) * bright / 4080, q = (1020 - g) * bright / 4080, t = (1020 - s + g) * bright / 4080;
	const uint32_t rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
	const uint32_t* c = rgb[sector];
	return alpha | (c[0] & 0xFF) << 16 | (c[1] & 0xFF) << 8 | (c[2] & 0xFF);
}

void ColorToLinear(uint32_t color, LinearColor& linear)
{
	auto decode = [](uint32_t byte) {
		const float c = float(byte) / 255;
		// A straight line near black, a power curve above it.
		return c <= 0.04045f ? c * 0.07739938f : std::pow((c + 0.055f) / 1.055f, 2.4f);
	};
	linear.r = decode((color >> 16) & 0xFF);
	linear.g = decode((color >> 8) & 0xFF);
	linear.b = decode(color & 0xFF);
	linear.a = float(color >> 24) / 255;
}

int32_t LinearToSrgb8(float x)
{
	const float srgb = x <= 0.0031308f ? x * 12.92f : 1.055f * std::pow(x, 0.41666f) - 0.054999948f;
	// Truncated, not rounded: 0.5 encodes to about 187.5 and gives 187, while 1 gives 255.
	return int32_t(srgb * 255);
}

} // namespace MOR
