/*
 * Fills in and reads the four extents of a GFXResourceDesc, whose meaning depends on the kind.
 * Init sets a kind's default extents, MipCount and Window find values inside them, and
 * FullMipCount and GetUploadFootprint compute the chain length and the buffer layout from them.
 * Nothing here touches a device or keeps state, so a description can be prepared before any device
 * exists.
 */
#include "BT/device/reGFXResource.h"

#include <algorithm>
#include <cstring>

namespace BT {

void GFXResourceDesc::Init(uint32_t kind)
{
	m_kind = kind;
	if (kind > kResourceSwapchain)
		return;
	// Sizes left from another kind must not survive. The mip count then defaults to 1, so the full
	// chain has to be asked for with 0.
	std::fill(std::begin(m_extent), std::end(m_extent), 0u);
	switch (kind) {
	case kResourceTexture1D: m_extent[1] = m_extent[2] = 1; break;
	case kResourceTexture2D: m_extent[2] = m_extent[3] = 1; break;
	case kResourceTexture3D: m_extent[3] = 1; break;
	case kResourceCube:
		m_extent[1] = 6;
		m_extent[2] = 1;
		break;
	case kResourceSwapchain: m_extent[2] = 2; break;
	}
}

void* GFXResourceDesc::Window() const
{
	void* window;
	memcpy(&window, m_extent, sizeof window);
	return window;
}

void GFXResourceDesc::SetWindow(void* window) { memcpy(m_extent, &window, sizeof window); }

uint32_t* GFXResourceDesc::MipCount()
{
	switch (m_kind) {
	case kResourceTexture1D:
	case kResourceCube: return &m_extent[2];
	case kResourceTexture2D:
	case kResourceTexture3D: return &m_extent[3];
	}
	return nullptr;
}

uint32_t FullMipCount(const GFXResourceDesc& desc)
{
	uint32_t largest = desc.m_extent[0];
	if (desc.m_kind == kResourceTexture2D || desc.m_kind == kResourceTexture3D)
		largest = std::max(largest, desc.m_extent[1]);
	if (desc.m_kind == kResourceTexture3D)
		largest = std::max(largest, desc.m_extent[2]);
	uint32_t levels = 1;
	// An extent of 300 gives 9 levels (300, 150, 75, 37, 18, 9, 4, 2, 1); an extent of 0 still
	// gives 1.
	while (largest >>= 1)
		++levels;
	return levels;
}

TUploadFootprint GetUploadFootprint(const GFXResourceDesc& desc)
{
	uint64_t width = 1, rows = 1, layers = 1;
	const uint32_t* e = desc.m_extent;
	switch (desc.m_kind) {
	case kResourceBuffer: width = e[0]; break;
	case kResourceTexture1D:
		width = e[0];
		rows = e[1];
		break;
	case kResourceTexture2D:
	case kResourceTexture3D:
		width = e[0];
		rows = e[1];
		layers = e[2];
		break;
	case kResourceCube:
		width = rows = e[0];
		layers = e[1];
		break;
	}
	const MOR::TDataFormatInfo& format = MOR::GetDataFormatInfo(desc.m_format < MOR::kDataFormatCount ? uint32_t(desc.m_format) : 0u);
	const uint64_t block = uint64_t(std::max(format.m_blockSize, 1));
	TUploadFootprint footprint;
	// Whole blocks times texels per block times bits per texel. Width 10 in 4 x 4 blocks at 4 bits
	// is 3 blocks, 3 * 16 * 4 / 8 = 24 bytes, padded to 256.
	footprint.m_rowPitch = (width + block - 1) / block * block * block * uint64_t(format.m_bits) / 8;
	footprint.m_alignedRowPitch = (footprint.m_rowPitch + 255) / 256 * 256;
	// A partial row of blocks still takes a whole row.
	footprint.m_slicePitch = (rows + block - 1) / block * footprint.m_alignedRowPitch;
	const uint64_t padded = footprint.m_slicePitch * layers;
	// The last row is not padded.
	footprint.m_totalSize = padded ? padded - footprint.m_alignedRowPitch + footprint.m_rowPitch : 0;
	return footprint;
}

uint32_t GetDepthViewFormat(uint32_t format)
{
	switch (format) {
	case MOR::fmt_float32_c1: return 40;        // D32_FLOAT
	case MOR::fmt_unorm16_c1: return 55;        // D16_UNORM
	case MOR::fmt_float_r32_uint_g8: return 20; // D32_FLOAT_S8X24_UINT
	case MOR::fmt_unorm_r24_uint_g8: return 45; // D24_UNORM_S8_UINT
	}
	return 0;
}

} // namespace BT
