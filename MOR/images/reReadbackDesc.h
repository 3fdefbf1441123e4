// The description of a texture read back from the GPU, as the DDS writer takes
// it (MOR::SaveTextureDDS).
#pragma once
#include <cstdint>
#include <vector>

namespace BT {

struct TReadbackLevel {
	int32_t m_pitch;
	const void* m_pixels;
};

struct TReadbackDesc {
	enum : int32_t {
		kCube = 2,   // six faces per cube
		kMarker = 4, // the image's marker flag
	};
	int32_t m_height = 0;
	int32_t m_width = 0;
	int32_t m_depth = 1;
	uint8_t m_levels = 1;
	int32_t m_format = 0;
	int32_t m_flags = 0;
	// One entry per slice and level, slices outermost.
	std::vector<TReadbackLevel> m_entries;
};

} // namespace BT
