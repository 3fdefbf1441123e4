// View descriptions: passes do not make D3D12 views while they are filled;
// they keep small records that name a resource and a part of it, and the
// device turns each into a D3D12 view description when the pass is replayed
// or a clear runs. Buffers read the texture fields as element ranges.
#pragma once
#include "BT/device/reGFXResource.h"
#include "BT/device/reSlotsLayout.h"
#include "platform/d3d12/d3d12.h"

#include <cstdint>
#include <cstring>

namespace BT {

inline constexpr uint16_t kAllMips = 0xFFFF;
inline constexpr uint16_t kAllSlices = 0xFFFF;

// A shader-resource view. For a buffer, the first element is the u32 over
// first mip and mip count, the element count the i32 over first slice and
// slice count (negative: all from the first).
struct TTextureViewDesc {
	TTextureViewDesc() = default;
	TTextureViewDesc(MOR::RCPtr<GFXResource> resource, EDataFormat format = MOR::fmt_invalid, uint16_t firstMip = 0,
					 uint16_t mipCount = kAllMips, uint16_t firstSlice = 0, uint16_t sliceCount = kAllSlices)
		: m_resource(std::move(resource)), m_format(format), m_firstMip(firstMip), m_mipCount(mipCount),
		  m_firstSlice(firstSlice), m_sliceCount(sliceCount)
	{
	}
	TTextureViewDesc(const TTextureViewDesc&) = default;
	TTextureViewDesc(TTextureViewDesc&&) = default;
	TTextureViewDesc& operator=(const TTextureViewDesc&) = default;
	TTextureViewDesc& operator=(TTextureViewDesc&&) = default;

	// The element range of a buffer view.
	static TTextureViewDesc Elements(MOR::RCPtr<GFXResource> resource, uint32_t first, int32_t count,
									 EDataFormat format = MOR::fmt_invalid)
	{
		TTextureViewDesc view(std::move(resource), format);
		memcpy(&view.m_firstMip, &first, 4);
		memcpy(&view.m_firstSlice, &count, 4);
		return view;
	}
	uint32_t FirstElement() const
	{
		uint32_t value;
		memcpy(&value, &m_firstMip, 4);
		return value;
	}
	int32_t ElementCount() const
	{
		int32_t value;
		memcpy(&value, &m_firstSlice, 4);
		return value;
	}

	MOR::RCPtr<GFXResource> m_resource; // may be null
	uint32_t m_format = 0;              // 0: the resource's own
	uint16_t m_firstMip = 0, m_mipCount = kAllMips;
	uint16_t m_firstSlice = 0, m_sliceCount = kAllSlices;
};

// An unordered-access view. For a buffer, the first element is the u32 over
// mip slice and first slice, the element count the i32 over slice count and
// the two bytes after it.
struct TUAVViewDesc {
	TUAVViewDesc() = default;
	TUAVViewDesc(MOR::RCPtr<GFXResource> resource, EDataFormat format = MOR::fmt_invalid, uint16_t mipSlice = 0,
				 uint16_t firstSlice = 0, uint16_t sliceCount = kAllSlices)
		: m_resource(std::move(resource)), m_format(format), m_mipSlice(mipSlice), m_firstSlice(firstSlice),
		  m_sliceCount(sliceCount)
	{
	}
	static TUAVViewDesc Elements(MOR::RCPtr<GFXResource> resource, uint32_t first, int32_t count,
								 EDataFormat format = MOR::fmt_invalid)
	{
		TUAVViewDesc view(std::move(resource), format);
		memcpy(&view.m_mipSlice, &first, 4);
		memcpy(&view.m_sliceCount, &count, 4);
		return view;
	}
	uint32_t FirstElement() const
	{
		uint32_t value;
		memcpy(&value, &m_mipSlice, 4);
		return value;
	}
	int32_t ElementCount() const
	{
		int32_t value;
		memcpy(&value, &m_sliceCount, 4);
		return value;
	}

	MOR::RCPtr<GFXResource> m_resource;
	uint32_t m_format = 0;
	uint16_t m_mipSlice = 0, m_firstSlice = 0;
	uint16_t m_sliceCount = kAllSlices, m_pad = 0;
};

struct TDepthStencilViewDesc {
	MOR::RCPtr<GFXResource> m_resource;
	uint16_t m_firstSlice = 0;
	uint16_t m_sliceCount = 1; // kAllSlices: all from the first
	uint8_t m_readOnly = 0;
};

// A render target: one slice at one mip.
struct TRenderTargetBinding {
	MOR::RCPtr<GFXResource> m_resource;
	uint32_t m_format = 0; // 0: the resource's own
	uint16_t m_mip = 0, m_slice = 0;
};

// A subresource {mip, slice}, or a constant buffer {size, offset} (size 0:
// up to the end of the resource).
struct TSubresourceBinding {
	TSubresourceBinding() = default;
	TSubresourceBinding(MOR::RCPtr<GFXResource> resource, uint32_t first, uint32_t second)
		: m_resource(std::move(resource)), m_first(first), m_second(second)
	{
	}
	TSubresourceBinding(GFXResource* resource, uint32_t first, uint32_t second)
		: m_resource(resource), m_first(first), m_second(second)
	{
	}

	MOR::RCPtr<GFXResource> m_resource;
	uint32_t m_first = 0, m_second = 0;
};

class D3D12RenderDevice;

// The resource's array size and mip count as its kind stores them.
uint32_t ResourceArraySize(const GFXResourceDesc& desc);
uint32_t ResourceMipCount(const GFXResourceDesc& desc);

D3D12_SHADER_RESOURCE_VIEW_DESC TranslateShaderResourceView(D3D12RenderDevice* device, const TTextureViewDesc& view);
D3D12_UNORDERED_ACCESS_VIEW_DESC TranslateUnorderedAccessView(D3D12RenderDevice* device, const TUAVViewDesc& view);
D3D12_DEPTH_STENCIL_VIEW_DESC TranslateDepthStencilView(const TDepthStencilViewDesc& view);
D3D12_RENDER_TARGET_VIEW_DESC TranslateRenderTargetView(const TRenderTargetBinding& binding);
// A sampler of a table: the static sampler's rules with its own border colour.
D3D12_SAMPLER_DESC TranslateSampler(const TSamplerDesc& sampler);
// The depth format of a depth-stencil view of a resource format.
DXGI_FORMAT DepthViewFormat(uint32_t format);

} // namespace BT
