// LUT textures of the colour-grading tests on the processor driver.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/images/crImageDDS.h"

namespace test {

// A size³ fmt_unorm_r10g10b10a2 LUT written through the mounts as a DDS
// file: texel (r, g, b) holds its own coordinates, or (b, g, r) with
// swapRedBlue. Null or the writer's error.
inline const char* SaveTestLutDDS(const char* path, uint32_t size, bool swapRedBlue)
{
	std::vector<uint32_t> texels(size_t(size) * size * size);
	auto unorm = [size](uint32_t c) { return (c * 1023 + (size - 1) / 2) / (size - 1); };
	for (uint32_t b = 0; b < size; ++b)
		for (uint32_t g = 0; g < size; ++g)
			for (uint32_t r = 0; r < size; ++r)
				texels[(size_t(b) * size + g) * size + r] =
					unorm(swapRedBlue ? b : r) | unorm(g) << 10 | unorm(swapRedBlue ? r : b) << 20 | 3u << 30;
	MOR::TImageHeader header;
	header.m_width = header.m_height = header.m_depth = size;
	header.m_format = MOR::fmt_unorm_r10g10b10a2;
	header.m_levels = 1;
	std::vector<MOR::TImageLevel> levels;
	for (uint32_t b = 0; b < size; ++b)
		levels.push_back({reinterpret_cast<uint8_t*>(texels.data() + size_t(b) * size * size), size * 4});
	return MOR::SaveImageDDS(path, header, levels.data());
}

} // namespace test
