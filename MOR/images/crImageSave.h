// Writing pixels to PNG, JPEG and Targa files (stb_image_write) and to EXR
// files (tinyexr). Pixels of any uncompressed format are converted to what the
// encoder takes; every file is encoded in memory first, so a failed encode
// leaves the file as it was.
#pragma once
#include <cstdint>

#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"

namespace MOR {

// The encoder refused the pixels.
inline constexpr char kEncodeFailed[] = "Failed";

// Output format codes of the 8-bit writers: the data-format number of the
// 8-bit unorm layout of 1 to 4 channels, written as a character.
inline constexpr uint32_t kImageCodeC1 = '!', kImageCodeC2 = '#', kImageCodeC3 = '%', kImageCodeC4 = '\'';

// Dispatches on the extension (case-insensitive): "png", "jpg"/"jpeg"
// (quality 100) and "tga"; any other extension writes nothing and gives
// "Invalid Parameter". A writer's failure is logged on the "Debug" channel
// and returned. outFormat 0 means the source format.
const char* SaveImage(const char* path, const void* pixels, int32_t width, int32_t height, int32_t pitch,
					  uint32_t srcFormat, uint32_t outFormat);

// The 8-bit writers: code is one of the codes above, or 0 for the source
// format (which must then be one of those layouts). Null or an error text.
const char* SaveImagePNG(const char* path, const void* pixels, int32_t width, int32_t height, int32_t pitch,
						 uint32_t srcFormat, uint32_t code);
// quality 1..100; 0 is the encoder's default.
const char* SaveImageJPG(const char* path, const void* pixels, int32_t width, int32_t height, int32_t pitch,
						 uint32_t srcFormat, uint32_t code, int32_t quality);
const char* SaveImageTGA(const char* path, const void* pixels, int32_t width, int32_t height, int32_t pitch,
						 uint32_t srcFormat, uint32_t code);

// Writes an uncompressed EXR file of one plane per channel (R; R, G; B, G, R;
// or B, G, R, A) into file, replacing its contents. exrFormat is a float
// format of 16- or 32-bit channels or a uint format of 32-bit channels; 0
// chooses one from the source format's kind and widest channel.
const char* SaveImageEXR(IBlock* file, const void* pixels, int32_t width, int32_t height, int32_t pitch,
						 uint32_t srcFormat, uint32_t exrFormat);
// The format SaveImageEXR chooses for a source format; fmt_invalid when none.
uint32_t ChooseEXRFormat(uint32_t srcFormat);

// The write callback of the stb writers: appends to the persist write stream
// given as context.
void StreamWriteFunc(void* stream, void* bytes, int count);

} // namespace MOR
