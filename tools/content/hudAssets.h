#pragma once
// The HUD's pictures: the minimap's unit mark, a disc of 10 texels that the
// HUD tints by side.
#include <cstdint>
#include <vector>

#include "tools/content/contentFiles.h"

namespace BT {

inline void WriteHudContent(CContentWriter& out)
{
	// A white disc with a dark rim, its edge smoothed over a texel.
	constexpr int32_t kSize = 10;
	std::vector<uint8_t> texels(kSize * kSize * 4);
	for (int32_t y = 0; y < kSize; ++y)
		for (int32_t x = 0; x < kSize; ++x) {
			const int32_t dx = 2 * x + 1 - kSize, dy = 2 * y + 1 - kSize;
			const int32_t r2 = dx * dx + dy * dy; // in half texels, squared
			const int32_t outer = (kSize - 1) * (kSize - 1), inner = (kSize - 4) * (kSize - 4);
			uint8_t* t = &texels[size_t(y * kSize + x) * 4];
			const uint8_t shade = r2 <= inner ? 255 : 40;
			t[0] = t[1] = t[2] = shade;
			t[3] = r2 <= outer ? 255 : r2 <= kSize * kSize ? 128 : 0;
		}
	out.Rgba8Dds("Textures/Hud/unit_mark.dds", kSize, kSize, texels.data());
}

} // namespace BT
