// Drives the image readers over one input: the in-memory decoder, the DDS and
// cube LUT readers over a block, and the probe and the region loader over a
// file of the kind the first byte picks. Shared by the libFuzzer targets and a
// unit test; whatever the input, it must end without a crash or a read out of
// bounds. The seeds are valid files that between them take every decoder
// down each of its paths.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "MOR/images/crCubeLUT.h"
#include "MOR/images/crImageDDS.h"
#include "MOR/images/crImageLoad.h"
#include "fuzz/fuzzSeeds.h"

namespace fuzz {

// The extension of the file the probe and the region loader read, picked by
// an input's first byte.
inline constexpr const char* kImageKinds[] = {"dds", "cube", "png", "tga", "jpg", "hdr"};

namespace detail {

inline std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

template <class T>
void PutLE(std::string& out, size_t at, T value)
{
	for (size_t i = 0; i < sizeof value; ++i)
		out[at + i] = char(uint64_t(value) >> (8 * i));
}

// A picture of w x h pixels of c channels as stb writes it.
template <class Write>
std::string Written(int w, int h, int c, Write write)
{
	std::vector<uint8_t> pixels(size_t(w) * h * c);
	for (size_t i = 0; i < pixels.size(); ++i)
		pixels[i] = uint8_t(i * 37 + (i >> 3) * 11);
	std::string out;
	write(
		[](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size_t(size)); },
		&out, pixels.data());
	return out;
}

// A TGA header: colour-map type, image type, map length and entry bits,
// size and bits a pixel; body follows it.
inline std::string Tga(uint8_t mapType, uint8_t type, uint16_t mapLength, uint8_t mapBits, uint16_t w, uint16_t h,
					   uint8_t bits, const std::string& body)
{
	std::string out(18, '\0');
	out[1] = char(mapType), out[2] = char(type), out[7] = char(mapBits), out[16] = char(bits);
	PutLE(out, 5, mapLength);
	PutLE(out, 12, w);
	PutLE(out, 14, h);
	return out + body;
}

// A BMP file with a 40-byte header, palette and rows of 2 x 2 pixels.
inline std::string Bmp(uint16_t bits, const std::string& palette, const std::string& rows)
{
	std::string out(54, '\0');
	out[0] = 'B', out[1] = 'M';
	PutLE(out, 2, uint32_t(54 + palette.size() + rows.size()));
	PutLE(out, 10, uint32_t(54 + palette.size()));
	PutLE(out, 14, uint32_t(40));
	PutLE(out, 18, int32_t(2));
	PutLE(out, 22, int32_t(2));
	PutLE(out, 26, uint16_t(1));
	PutLE(out, 28, bits);
	return out + palette + rows;
}

// A DDS header (128 bytes) of 32-bit pixels with the given masks, then 2 x 2 pixels.
inline std::string Dds(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
	uint32_t header[32] = {};
	header[0] = 0x20534444; // "DDS "
	header[1] = 124;
	header[3] = 2; // height
	header[4] = 2; // width
	header[20] = 0x41;
	header[22] = 32;
	header[23] = r, header[24] = g, header[25] = b, header[26] = a;
	return std::string(reinterpret_cast<const char*>(header), sizeof header) + std::string(16, '\x7F');
}

} // namespace detail

// Valid files, each named by its kind first ("tga-runs"): every format the
// readers take, stored in each way the decoders read differently.
inline Seeds ImageSeeds()
{
	using namespace detail;
	const auto png = [](int c) {
		return Written(3, 2, c, [c](auto f, void* x, const uint8_t* p) { stbi_write_png_to_func(f, x, 3, 2, c, p, 3 * c); });
	};
	const auto hdr = [](int w) {
		std::vector<float> rgb(size_t(w) * 2 * 3);
		for (size_t i = 0; i < rgb.size(); ++i)
			rgb[i] = float(i % 7) / 4.0f;
		std::string out;
		stbi_write_hdr_to_func(
			[](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size_t(size)); },
			&out, w, 2, 3, rgb.data());
		return out;
	};
	std::string cube = "TITLE \"seed\"\nLUT_3D_SIZE 2\n\n";
	for (int i = 0; i < 8; ++i)
		cube += std::to_string(i & 1) + " " + std::to_string(i >> 1 & 1) + " " + std::to_string(i >> 2) + "\n";
	return {
		{"dds-bgra", Dds(0xFF0000, 0xFF00, 0xFF, 0xFF000000)},
		{"dds-rgba", Dds(0xFF, 0xFF00, 0xFF0000, 0xFF000000)},
		{"cube-2", cube},
		{"png-grey", png(1)},
		{"png-grey-alpha", png(2)},
		{"png-rgba", png(4)},
		{"jpg-rgb", Written(9, 9, 3, [](auto f, void* x, const uint8_t* p) { stbi_write_jpg_to_func(f, x, 9, 9, 3, p, 80); })},
		{"jpg-grey", Written(9, 9, 1, [](auto f, void* x, const uint8_t* p) { stbi_write_jpg_to_func(f, x, 9, 9, 1, p, 80); })},
		{"tga-runs", Written(3, 2, 4, [](auto f, void* x, const uint8_t* p) { stbi_write_tga_to_func(f, x, 3, 2, 4, p); })},
		{"tga-raw", Tga(0, 2, 0, 0, 2, 2, 24, std::string(12, '\x40'))},
		{"tga-grey", Tga(0, 3, 0, 0, 2, 2, 8, "\x01\x02\x03\x04")},
		{"tga-mapped", Tga(1, 1, 2, 24, 2, 2, 8, Bytes({16, 32, 48, 64, 80, 96, 0, 1, 1, 0}))},
		{"tga-mapped-runs", Tga(1, 9, 2, 16, 2, 2, 8, Bytes({0x1F, 0, 0xE0, 3, 0x81, 1, 1, 0, 1}))},
		{"bmp-rgb", Written(3, 2, 3, [](auto f, void* x, const uint8_t* p) { stbi_write_bmp_to_func(f, x, 3, 2, 3, p); })},
		{"bmp-rgba", Written(3, 2, 4, [](auto f, void* x, const uint8_t* p) { stbi_write_bmp_to_func(f, x, 3, 2, 4, p); })},
		{"bmp-mapped", Bmp(8, Bytes({16, 32, 48, 0, 64, 80, 96, 0}), Bytes({0, 1, 0, 0, 1, 0, 0, 0}))},
		{"bmp-16", Bmp(16, "", Bytes({0x1F, 0, 0xE0, 3, 0, 0x7C, 0xFF, 0x7F}))},
		{"hdr-flat", hdr(3)},
		{"hdr-runs", hdr(9)},
	};
}

// The seeds of the image-reader target: each file behind the byte that
// gives its kind (a BMP file is read as it is whatever its name says).
inline Seeds ImageReaderSeeds()
{
	Seeds seeds = ImageSeeds();
	for (auto& [name, bytes] : seeds) {
		uint8_t kind = 3;
		for (uint8_t k = 0; k < std::size(kImageKinds); ++k)
			if (name.starts_with(std::string(kImageKinds[k]) + "-"))
				kind = k;
		bytes.insert(bytes.begin(), char(kind));
	}
	return seeds;
}

// Inputs that declare more pixels than this are left to the header readers:
// decoding them only measures the allocator.
inline constexpr int64_t kMaxFuzzPixels = int64_t(1) << 20;

inline bool SmallEnough(const uint8_t* data, size_t size)
{
	MOR::TImageData info;
	return !MOR::GetSTBIImageInfo(data, size, info) || int64_t(info.width) * info.height <= kMaxFuzzPixels;
}

// folder: a native folder reachable through the mounts by the same path.
inline void ExerciseImage(const uint8_t* data, size_t size, const std::string& folder)
{
	if (size == 0)
		return;
	const char* kind = kImageKinds[data[0] % std::size(kImageKinds)];
	++data, --size;

	if (SmallEnough(data, size)) {
		MOR::TImageData decoded;
		MOR::DecodeImage(data, size, decoded);
	}

	std::vector<uint8_t> bytes(data, data + size);
	MOR::RCPtr<MOR::IBlock> block = new MOR::CStaticMemBlock(bytes.data(), bytes.size());
	MOR::CubeLUTReader lut;
	if (!lut.ReadHeader(block) && lut.m_size3D <= 16) {
		std::vector<float> slice(size_t(lut.m_size3D) * lut.m_size3D * 3 + 3);
		for (int32_t s : {1, 0, lut.m_size3D - 1})
			lut.ReadSlice(slice.data(), lut.m_size3D * 12, s);
	}
	MOR::DDSReader dds;
	if (!dds.Open(block) && dds.m_layout.m_format != MOR::fmt_invalid && dds.m_layout.m_width <= 64) {
		const MOR::TDataFormatInfo& f = MOR::GetDataFormatInfo(dds.m_layout.m_format);
		std::vector<uint8_t> rows(size_t(dds.m_layout.m_rowBytes[0]) * 2 + 16);
		dds.ReadRows(rows.data(), int32_t(dds.m_layout.m_rowBytes[0]), 0, 0, 0, 0,
					 int32_t((dds.m_layout.m_width + f.m_blockSize - 1) / f.m_blockSize * f.m_blockSize),
					 f.m_blockSize);
	}

	const std::string path = folder + "input." + kind;
	std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
	MOR::TImageData probed;
	if (!SmallEnough(data, size) || !MOR::ProbeImageFile(path.c_str(), probed))
		return;
	MOR::TImageRegion region;
	region.m_width = int16_t(std::min(probed.width, 64));
	region.m_height = int16_t(std::min(probed.height, 64));
	region.m_slices = int16_t(std::min(probed.depth, 4));
	region.m_levels = int8_t(std::min(probed.levels, 2));
	MOR::RCPtr<MOR::TImage> image;
	MOR::LoadImageRegion(path.c_str(), image, region);
}

} // namespace fuzz
