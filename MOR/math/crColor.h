// Packed colours (alpha in bits 24-31, then red, green, blue) and the
// engine's integer hue-saturation-brightness form, sRGB transfer functions
// and colour interpolation.
#pragma once
#include <cstdint>

namespace MOR {

// Hue 0 .. 1019 in six sectors of 170 from red, 4095 for grey; saturation
// and brightness 0 .. 1020; alpha 0 .. 255.
struct HsbColor {
	int32_t hue = 0, saturation = 0, brightness = 0, alpha = 0;
	friend bool operator==(const HsbColor&, const HsbColor&) = default;
};
static_assert(sizeof(HsbColor) == 16);

constexpr int32_t nUndefinedHue = 4095;

struct LinearColor {
	float r = 0, g = 0, b = 0, a = 0;
};

void RgbToHsb(uint32_t color, HsbColor& hsb);
uint32_t HsbToRgb(const HsbColor& hsb);
// sRGB decoding of red, green and blue; alpha is only scaled to 0 .. 1.
void ColorToLinear(uint32_t color, LinearColor& linear);
// sRGB encoding of one channel to 0 .. 255, truncated; the input is not clamped.
int32_t LinearToSrgb8(float linear);
// Per channel (alpha included) a + (b - a) * t / 1024. Inline: clutter
// tints every instance it generates with it.
inline uint32_t InterpolateRGB(uint32_t a, uint32_t b, int32_t t)
{
	uint32_t out = 0;
	for (int shift = 0; shift < 32; shift += 8) {
		const int64_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
		out |= (uint32_t(ca + (cb - ca) * t / 1024) & 0xFF) << shift;
	}
	return out;
}

} // namespace MOR
