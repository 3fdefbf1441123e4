// libFuzzer target of the image decoders (built by tools/fuzz): DDS and the
// formats stb_image reads. Every level and slice a decoded image claims is
// read, converted to four 8-bit channels.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"
#include "fuzz/crImageExercise.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds(fuzz::ImageSeeds());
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
