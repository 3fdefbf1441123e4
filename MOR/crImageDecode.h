// Whole image files held in memory decoded to plain pixels: DDS files with
// uncompressed 32-bit pixels, and the formats stb_image reads (TGA, PNG, JPEG,
// BMP, HDR) at their own channel count with 8 bits a channel. Also the
// conversions between the 8-bit layouts that loaders of plain pixels need.
#pragma once
#include <cstddef>
#include <cstdint>

namespace MOR {

// Data-format numbers of the 8-bit layouts.
enum : int32_t {
	fmt_unorm8_c1 = 33,
	fmt_unorm8_c2 = 35,
	fmt_unorm8_c3 = 37,
	fmt_unorm8_c4 = 39, // red, green, blue, alpha
	fmt_unorm8_bgrx = 52,
	fmt_unorm8_bgra = 53,
};

struct TImageData {
	int32_t height = 0, width = 0, depth = 1, levels = 1, format = 0, flags = 0;
	struct Level {
		int32_t pitch = 0;
		void* pixels = nullptr;
	} level[15][6];
	void* owned = nullptr; // pixel memory of this record, freed with it

	TImageData() = default;
	TImageData(const TImageData&) = delete;
	TImageData& operator=(const TImageData&) = delete;
	~TImageData();
};

// Fills the description and level [0][0]; a file that cannot be decoded
// leaves width and height 0 and no pixels. DDS pixels point into the bytes.
void DecodeImage(const void* bytes, size_t size, TImageData& out);

// Converts a rectangle between 8-bit layouts (missing colour channels read as
// 0, a missing alpha as 255); false for a pair of formats it does not know.
bool ConvertPixels(int32_t width, int32_t height, int32_t srcFormat, const void* src, int32_t srcPitch,
				   int32_t dstFormat, void* dst, int32_t dstPitch);

} // namespace MOR
