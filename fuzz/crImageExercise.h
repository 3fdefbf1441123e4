// Drives the image readers over one input: the in-memory decoder, the DDS and
// cube LUT readers over a block, and the probe and the region loader over a
// file of the kind the first byte picks. Shared by the libFuzzer target and a
// unit test; whatever the input, it must end without a crash or a read out of
// bounds.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "MOR/images/crCubeLUT.h"
#include "MOR/images/crImageDDS.h"
#include "MOR/images/crImageLoad.h"

namespace fuzz {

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
	static const char* const kinds[] = {"dds", "cube", "png", "tga", "jpg", "hdr"};
	const char* kind = kinds[data[0] % 6];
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
