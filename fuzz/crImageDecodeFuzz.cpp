// libFuzzer target of the image decoders (built by tools/fuzz): DDS and the
// formats stb_image reads. Every level and slice a decoded image claims is
// read, converted to four 8-bit channels.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"
#include "fuzz/fuzzSeeds.h"

namespace {

// A 3 × 2 picture with alpha, in a format stb writes.
template <class Write>
std::string Encoded(Write write)
{
	const uint8_t pixels[3 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,
									   9, 9, 9, 255, 200, 100, 50, 255, 1, 2, 3, 4};
	std::string out;
	write(
		[](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
		&out, pixels);
	return out;
}

// A DDS header (128 bytes) of 32-bit pixels with the given masks, then 2 × 2 pixels.
std::string Dds(uint32_t flags, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
	uint32_t header[32] = {};
	header[0] = 0x20534444; // "DDS "
	header[1] = 124;
	header[3] = 2; // height
	header[4] = 2; // width
	header[20] = flags;
	header[22] = 32;
	header[23] = r;
	header[24] = g;
	header[25] = b;
	header[26] = a;
	std::string out(reinterpret_cast<const char*>(header), sizeof header);
	return out + std::string(16, '\x7F');
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds({
		{"png", Encoded([](auto f, void* c, const uint8_t* p) { stbi_write_png_to_func(f, c, 3, 2, 4, p, 12); })},
		{"bmp", Encoded([](auto f, void* c, const uint8_t* p) { stbi_write_bmp_to_func(f, c, 3, 2, 3, p); })},
		{"tga", Encoded([](auto f, void* c, const uint8_t* p) { stbi_write_tga_to_func(f, c, 3, 2, 4, p); })},
		{"jpg", Encoded([](auto f, void* c, const uint8_t* p) { stbi_write_jpg_to_func(f, c, 3, 2, 3, p, 80); })},
		{"hdr", Encoded([](auto f, void* c, const uint8_t* p) {
			 float rgb[3 * 2 * 3];
			 for (int i = 0; i < 18; ++i)
				 rgb[i] = p[i] / 16.0f;
			 stbi_write_hdr_to_func(f, c, 3, 2, 3, rgb);
		 })},
		{"dds-bgra", Dds(0x41, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)},
		{"dds-rgba", Dds(0x41, 0xFF, 0xFF00, 0xFF0000, 0xFF000000)},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::TImageData image;
	MOR::DecodeImage(data, size, image);
	// Pictures of millions of pixels come only from the formats that code
	// runs (the pixels are the decoder's, copied whole): converting them
	// would only spend the run's time.
	if (image.width <= 0 || image.height <= 0 || int64_t(image.width) * image.height > (1 << 22))
		return 0;
	std::vector<uint8_t> rgba;
	for (int32_t l = 0; l < std::min(image.levels, 15); ++l)
		for (int32_t s = 0; s < std::min(image.depth, 6); ++s) {
			const MOR::TImageData::Level& level = image.level[l][s];
			if (!level.pixels)
				continue;
			const int32_t w = std::max(image.width >> l, 1), h = std::max(image.height >> l, 1);
			rgba.resize(size_t(w) * h * 4);
			MOR::ConvertPixels(w, h, uint32_t(image.format), level.pitch, level.pixels, MOR::fmt_unorm8_c4, w * 4,
							   rgba.data()); // a format it cannot convert is an answer too
		}
	return 0;
}
