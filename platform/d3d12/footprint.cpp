/*
 * Works out where the subresources of a texture lie when a buffer holds them. CopyableFootprints
 * drives the rest: it splits a flat index into mip, slice and plane, swaps a depth-stencil format
 * for the format of that plane, looks up its texel block and packs the rows with D3D12's placement
 * and pitch alignment. The functions keep no state, so they may be called in any order.
 */
#include "platform/d3d12/footprint.h"

#include "MOR/images/crDataFormat.h"

#include <algorithm>

namespace platform::d3d12 {

namespace {

constexpr uint32_t kR32G8X24Typeless = 19, kD32S8X24 = 20, kR32FloatX8X24 = 21, kX32G8X24 = 22;
constexpr uint32_t kR24G8Typeless = 44, kD24S8 = 45, kR24X8 = 46, kX24G8 = 47;
constexpr uint32_t kR32Typeless = 39, kR8Typeless = 60;

// Works for any unit, not just powers of two: RoundUp(300, 256) is 555 / 256 * 256 = 512.
uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

} // namespace

uint32_t PlaneCount(DXGI_FORMAT format)
{
	switch (uint32_t(format)) {
	case kR32G8X24Typeless:
	case kD32S8X24:
	case kR32FloatX8X24:
	case kX32G8X24:
	case kR24G8Typeless:
	case kD24S8:
	case kR24X8:
	case kX24G8: return 2;
	}
	return 1;
}

DXGI_FORMAT PlaneFormat(DXGI_FORMAT format, uint32_t plane)
{
	if (PlaneCount(format) == 1)
		return format;
	if (plane == 1)
		return DXGI_FORMAT(kR8Typeless);
	const uint32_t f = uint32_t(format);
	// The two families are told apart by number: 44 to 47 hold 24-bit depth, 19 to 22 hold 32-bit
	// depth.
	return DXGI_FORMAT(f >= kR24G8Typeless ? kR24G8Typeless : kR32Typeless);
}

uint32_t SubresourceCount(const D3D12_RESOURCE_DESC& desc)
{
	if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER)
		return 1;
	// A volume's DepthOrArraySize is its depth, which adds no subresources.
	const uint32_t slices = desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : desc.DepthOrArraySize;
	return uint32_t(desc.MipLevels) * slices * PlaneCount(desc.Format);
}

Subresource SplitSubresource(const D3D12_RESOURCE_DESC& desc, uint32_t index)
{
	const uint32_t mips = std::max<uint32_t>(desc.MipLevels, 1);
	const uint32_t slices =
		desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : std::max<uint32_t>(desc.DepthOrArraySize, 1);
	// Mips vary fastest, then slices, then planes: with 3 mips and 2 slices, index 7 is mip 1,
	// slice 0, plane 1.
	return {index % mips, index / mips % slices, index / (mips * slices)};
}

BlockShape BlockShapeOf(DXGI_FORMAT format)
{
	const MOR::EDataFormat id = MOR::DataFormatFromDXGI(format);
	if (id == MOR::fmt_invalid)
		return {};
	const MOR::TDataFormatInfo& info = MOR::GetDataFormatInfo(id);
	const uint32_t edge = uint32_t(std::max(info.m_blockSize, 1));
	// m_bits counts one texel: 4 bits in a 4 x 4 block make 8 bytes.
	return {edge, uint32_t(info.m_bits) * edge * edge / 8};
}

bool CopyableFootprints(const D3D12_RESOURCE_DESC& desc, uint32_t first, uint32_t count, uint64_t baseOffset,
						D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* rowCounts, UINT64* rowBytes,
						UINT64* totalBytes)
{
	const auto fail = [&] {
		for (uint32_t i = 0; layouts && i < count; ++i)
			layouts[i].Offset = UINT64_MAX;
		if (totalBytes)
			*totalBytes = UINT64_MAX;
		return false;
	};
	const bool buffer = desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER;
	const uint32_t total = SubresourceCount(desc);
	// The range is compared by subtraction, so first + count cannot wrap round.
	if (first > total || count > total - first || desc.Width == 0 || desc.Width > UINT32_MAX)
		return fail();
	uint64_t offset = baseOffset, end = 0;
	for (uint32_t i = 0; i < count; ++i) {
		D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout{};
		uint64_t rows = 1, bytes = desc.Width;
		if (buffer) {
			layout.Footprint = {DXGI_FORMAT_UNKNOWN, UINT(desc.Width), 1, 1, UINT(RoundUp(desc.Width, 256))};
		} else {
			const Subresource sub = SplitSubresource(desc, first + i);
			const DXGI_FORMAT format = PlaneFormat(desc.Format, sub.m_plane);
			const BlockShape block = BlockShapeOf(format);
			if (!block.m_bytes)
				return fail();
			const uint64_t w = std::max<uint64_t>(desc.Width >> sub.m_mip, 1);
			const uint64_t h = std::max<uint64_t>(desc.Height >> sub.m_mip, 1);
			const uint64_t d = desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D
								   ? std::max<uint64_t>(desc.DepthOrArraySize >> sub.m_mip, 1)
								   : 1;
			rows = (h + block.m_edge - 1) / block.m_edge;
			bytes = (w + block.m_edge - 1) / block.m_edge * block.m_bytes;
			offset = RoundUp(offset, D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
			layout.Footprint = {PlaneCount(desc.Format) == 1 ? desc.Format : format, UINT(RoundUp(w, block.m_edge)),
								UINT(RoundUp(h, block.m_edge)), UINT(d),
								UINT(RoundUp(bytes, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT))};
			// The last row counts without its padding: 4 rows of 400 bytes at a pitch of 512 end 3
			// * 512 + 400 = 1936 bytes on.
			end = offset + uint64_t(layout.Footprint.RowPitch) * (rows * d - 1) + bytes;
		}
		layout.Offset = offset;
		if (buffer)
			end = offset + bytes;
		if (layouts)
			layouts[i] = layout;
		if (rowCounts)
			rowCounts[i] = UINT(rows);
		if (rowBytes)
			rowBytes[i] = bytes;
		// The next texture subresource rounds this end up itself, so 1936 becomes 2048.
		offset = end;
	}
	// The total leaves out baseOffset but includes the gaps between subresources.
	if (totalBytes)
		*totalBytes = count ? end - baseOffset : 0;
	return true;
}

} // namespace platform::d3d12
