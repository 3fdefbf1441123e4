// Texture layouts in buffers, shared by the GPU back ends: how the
// subresources of a texture description are numbered and where
// GetCopyableFootprints places each one.
#pragma once
#include "platform/d3d12/d3d12.h"

#include <cstdint>

namespace platform::d3d12 {

// 2 for the depth-stencil formats (depth plane, stencil plane), else 1.
uint32_t PlaneCount(DXGI_FORMAT format);
// The format of one plane as a buffer holds it: the stencil plane is one
// byte a texel, the depth plane of D24S8 four and of D32S8X24 four.
DXGI_FORMAT PlaneFormat(DXGI_FORMAT format, uint32_t plane);

struct Subresource {
	uint32_t m_mip = 0, m_slice = 0, m_plane = 0;
};
// Subresources of a description: mips x array slices (1 for volumes) x planes.
uint32_t SubresourceCount(const D3D12_RESOURCE_DESC& desc);
Subresource SplitSubresource(const D3D12_RESOURCE_DESC& desc, uint32_t index);

// Texel blocks of a format: edge (1, or 4 for block-compressed) and bytes.
struct BlockShape {
	uint32_t m_edge = 0, m_bytes = 0;
};
// Zero bytes for a format with no texel size.
BlockShape BlockShapeOf(DXGI_FORMAT format);

// Fills the arrays as GetCopyableFootprints does; false (totals and offsets
// UINT64_MAX) for an invalid description or range.
bool CopyableFootprints(const D3D12_RESOURCE_DESC& desc, uint32_t first, uint32_t count, uint64_t baseOffset,
						D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* rowCounts, UINT64* rowBytes,
						UINT64* totalBytes);

} // namespace platform::d3d12
