/*
 * Turns the small view records into filled D3D12 descriptions; it creates no views and keeps no
 * state between calls. The view translators share one path: a null resource returns early with a
 * fixed format and dimension, otherwise the resource's description supplies whatever the record
 * leaves open. Buffers leave that path for BufferRange, which places the elements inside the block
 * the device reports, so only the shader-resource and unordered-access translators take a device.
 */
#include "BT/device/reResourceViews.h"

#include "BT/device/reRenderDevice-d3d12.h"

#include <algorithm>

namespace BT {

namespace {

uint32_t Typed(uint32_t format) { return MOR::DataFormatToDXGI(format).m_typed; }

// Bytes of one element of a buffer view: the stride, else the format's.
uint32_t ElementSize(const GFXResource& resource, uint32_t format)
{
	if (uint32_t stride = resource.m_desc.BufferStride())
		return stride;
	// A negative bit count is read as 0, and the result is at least 1 so that BufferRange can
	// divide by it: 32 bits give 4 bytes, 4 bits give 1.
	const uint32_t bits =
		uint32_t(std::max(MOR::GetDataFormatInfo(format ? format : resource.m_desc.m_format).m_bits, 0));
	return std::max(bits / 8, 1u);
}

// A buffer view inside the block a sliced buffer lives in.
void BufferRange(D3D12RenderDevice* device, const GFXResource& resource, uint32_t format, uint32_t first, int32_t count,
				 UINT64* firstElement, UINT* elements)
{
	const uint64_t size = ElementSize(resource, format);
	// The view counts whole elements from the start of the block, so the byte offset is divided
	// and added. With 16-byte elements, offset 256 and first 4, it begins at 16 + 4 = 20; a
	// negative count on a 1024-byte buffer gives 64 - 4 = 60. The division drops a remainder, so
	// the offset must be a multiple of the element size.
	const int64_t offset = device ? std::max<int64_t>(device->GetSuballocationOffset(&resource), 0) : 0;
	*firstElement = uint64_t(offset) / size + first;
	*elements = count < 0 ? UINT(resource.m_desc.BufferSize() / size - first) : UINT(count);
}

} // namespace

uint32_t ResourceArraySize(const GFXResourceDesc& desc)
{
	// A cube's count is in faces, not cubes. A stored 0 means one slice, and kinds not listed,
	// such as swapchains, have one.
	switch (desc.m_kind) {
	case kResourceTexture1D:
	case kResourceCube: return std::max(desc.m_extent[1], 1u);
	case kResourceTexture2D: return std::max(desc.m_extent[2], 1u);
	}
	return 1;
}

uint32_t ResourceMipCount(const GFXResourceDesc& desc)
{
	GFXResourceDesc copy = desc;
	const uint32_t* mips = copy.MipCount();
	if (!mips)
		return 1;
	// A stored 0 stands for the full chain, not for no mips.
	return *mips ? *mips : FullMipCount(desc);
}

D3D12_SHADER_RESOURCE_VIEW_DESC TranslateShaderResourceView(D3D12RenderDevice* device, const TTextureViewDesc& view)
{
	D3D12_SHADER_RESOURCE_VIEW_DESC out{};
	out.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
	const GFXResource* resource = view.m_resource;
	// D3D12 takes a null resource only with a description that names a format and a dimension, so
	// both are set before returning.
	if (!resource) {
		out.Format = DXGI_FORMAT(28);
		out.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
		return out;
	}
	const GFXResourceDesc& desc = resource->m_desc;
	uint32_t format = Typed(view.m_format ? view.m_format : desc.m_format);
	if (desc.m_flags & GFXResourceFlagUsageDSV) {
		// A depth buffer is read through a format of its depth or its stencil.
		switch (desc.m_format) {
		case MOR::fmt_float32_c1:
		case MOR::fmt_unorm16_c1: break;
		// No view format, or the resource's own, selects the depth and fmt_uint8_c1 the stencil;
		// any other request ends as 0, DXGI_FORMAT_UNKNOWN.
		case MOR::fmt_float_r32_uint_g8:
			format = !view.m_format || view.m_format == MOR::fmt_float_r32_uint_g8 ? 21
					 : view.m_format == MOR::fmt_uint8_c1                          ? 22
																				   : 0;
			break;
		case MOR::fmt_unorm_r24_uint_g8:
			format = !view.m_format || view.m_format == MOR::fmt_unorm_r24_uint_g8 ? 46
					 : view.m_format == MOR::fmt_uint8_c1                          ? 47
																				   : 0;
			break;
		default: format = 0;
		}
	}
	out.Format = DXGI_FORMAT(format);
	const uint32_t arraySize = ResourceArraySize(desc);
	const uint32_t mips = ResourceMipCount(desc);
	out.Texture.MostDetailedMip = view.m_firstMip;
	// The min keeps the subtraction from wrapping: 10 mips from mip 3 leave 7, from mip 12 leave
	// 0.
	out.Texture.MipLevels =
		view.m_mipCount != kAllMips ? view.m_mipCount : mips - std::min<uint32_t>(view.m_firstMip, mips);
	out.Texture.FirstArraySlice = view.m_firstSlice;
	out.Texture.ArraySize = view.m_sliceCount != kAllSlices
								? view.m_sliceCount
								: arraySize - std::min<uint32_t>(view.m_firstSlice, arraySize);
	// Stencil is read from plane 1, so this test must name the same stencil formats as the switch
	// above.
	out.Texture.PlaneSlice = format == 22 || format == 47 ? 1 : 0;
	switch (desc.m_kind) {
	case kResourceBuffer:
		out.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
		// A buffer record holds its element range in the mip and slice fields, so the values just
		// taken from them are meaningless here and are cleared before the range is written.
		out.Texture = {};
		BufferRange(device, *resource, view.m_format, view.FirstElement(), view.ElementCount(),
					&out.Buffer.FirstElement, &out.Buffer.NumElements);
		out.Buffer.StructureByteStride = desc.BufferStride();
		break;
	case kResourceTexture1D:
		out.ViewDimension = arraySize > 1 ? D3D12_SRV_DIMENSION_TEXTURE1DARRAY : D3D12_SRV_DIMENSION_TEXTURE1D;
		break;
	case kResourceTexture2D:
	case kResourceSwapchain:
		out.ViewDimension = arraySize < 2 ? D3D12_SRV_DIMENSION_TEXTURE2D : D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
		out.Texture.ResourceMinLODClamp = float(view.m_firstMip);
		break;
	case kResourceTexture3D: out.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D; break;
	case kResourceCube:
		// The resource's faces decide, not the view's: 6 faces viewed out of 12 make a cube array
		// of one cube.
		if (arraySize <= 6) {
			out.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
		} else {
			out.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
			out.Texture.ArraySize /= 6; // cubes, from the first face
		}
		break;
	}
	return out;
}

D3D12_UNORDERED_ACCESS_VIEW_DESC TranslateUnorderedAccessView(D3D12RenderDevice* device, const TUAVViewDesc& view)
{
	D3D12_UNORDERED_ACCESS_VIEW_DESC out{};
	const GFXResource* resource = view.m_resource;
	if (!resource) {
		out.Format = DXGI_FORMAT(28);
		out.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
		return out;
	}
	const GFXResourceDesc& desc = resource->m_desc;
	out.Format = DXGI_FORMAT(Typed(view.m_format ? view.m_format : desc.m_format));
	const uint32_t arraySize = ResourceArraySize(desc);
	const uint32_t count = view.m_sliceCount != kAllSlices
							   ? view.m_sliceCount
							   : arraySize - std::min<uint32_t>(view.m_firstSlice, arraySize);
	out.Texture.MipSlice = view.m_mipSlice;
	switch (desc.m_kind) {
	case kResourceBuffer:
		out.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
		out.Texture = {};
		BufferRange(device, *resource, view.m_format, view.FirstElement(), view.ElementCount(),
					&out.Buffer.FirstElement, &out.Buffer.NumElements);
		out.Buffer.StructureByteStride = desc.BufferStride();
		break;
	case kResourceTexture1D:
		out.ViewDimension = arraySize < 2 ? D3D12_UAV_DIMENSION_TEXTURE1D : D3D12_UAV_DIMENSION_TEXTURE1DARRAY;
		// The slice range is filled only for an array dimension; a plain texture keeps the zeros.
		if (arraySize >= 2)
			out.Texture.FirstArraySlice = view.m_firstSlice, out.Texture.ArraySize = count;
		break;
	case kResourceTexture2D:
	case kResourceSwapchain:
		out.ViewDimension = arraySize < 2 ? D3D12_UAV_DIMENSION_TEXTURE2D : D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
		if (arraySize >= 2)
			out.Texture.FirstArraySlice = view.m_firstSlice, out.Texture.ArraySize = count;
		break;
	case kResourceTexture3D: {
		// ResourceArraySize is 1 for a 3D texture, so count is no use here: the slice fields carry
		// a range of depth slices instead. Depth 32 from slice 8 leaves 24.
		const uint32_t depth = std::max(desc.m_extent[2], 1u);
		out.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
		out.Texture.FirstArraySlice = view.m_firstSlice;
		out.Texture.ArraySize =
			view.m_sliceCount != kAllSlices ? view.m_sliceCount : depth - std::min<uint32_t>(view.m_firstSlice, depth);
		break;
	}
	case kResourceCube:
		// D3D12 has no cube dimension for unordered access, so the faces are addressed as slices,
		// even for a single cube.
		out.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
		out.Texture.FirstArraySlice = view.m_firstSlice;
		out.Texture.ArraySize = count;
		break;
	}
	return out;
}

DXGI_FORMAT DepthViewFormat(uint32_t format)
{
	switch (format) {
	// Shader reads of these two formats keep the table's typed format, but a depth view needs a
	// depth format, so it is named here.
	case MOR::fmt_float32_c1: return DXGI_FORMAT(40);
	case MOR::fmt_unorm16_c1: return DXGI_FORMAT(55);
	case MOR::fmt_float_r32_uint_g8:
	case MOR::fmt_unorm_r24_uint_g8: return DXGI_FORMAT(Typed(format));
	}
	return DXGI_FORMAT_UNKNOWN;
}

D3D12_DEPTH_STENCIL_VIEW_DESC TranslateDepthStencilView(const TDepthStencilViewDesc& view)
{
	D3D12_DEPTH_STENCIL_VIEW_DESC out{};
	// One slice is simply an array of one, so the array dimension serves every non-null view. The
	// mip slice stays 0 from the initialiser.
	out.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
	const GFXResource* resource = view.m_resource;
	if (!resource) {
		out.Format = DXGI_FORMAT(45);
		out.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
		return out;
	}
	out.Format = DepthViewFormat(resource->m_desc.m_format);
	const uint32_t arraySize = ResourceArraySize(resource->m_desc);
	out.FirstArraySlice = view.m_firstSlice;
	out.ArraySize = view.m_sliceCount != kAllSlices ? view.m_sliceCount
													: arraySize - std::min<uint32_t>(view.m_firstSlice, arraySize);
	out.Flags = view.m_readOnly ? D3D12_DSV_FLAG_READ_ONLY_DEPTH : D3D12_DSV_FLAG_NONE;
	return out;
}

D3D12_RENDER_TARGET_VIEW_DESC TranslateRenderTargetView(const TRenderTargetBinding& binding)
{
	D3D12_RENDER_TARGET_VIEW_DESC out{};
	const GFXResource* resource = binding.m_resource;
	if (!resource) {
		out.Format = DXGI_FORMAT(87);
		out.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
		return out;
	}
	out.Format = DXGI_FORMAT(Typed(binding.m_format ? binding.m_format : resource->m_desc.m_format));
	out.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
	out.MipSlice = binding.m_mip;
	out.FirstArraySlice = binding.m_slice;
	out.ArraySize = 1;
	return out;
}

D3D12_SAMPLER_DESC TranslateSampler(const TSamplerDesc& sampler)
{
	const D3D12_STATIC_SAMPLER_DESC s = TranslateStaticSampler(sampler);
	D3D12_SAMPLER_DESC out{};
	out.Filter = s.Filter;
	out.AddressU = s.AddressU;
	out.AddressV = s.AddressV;
	out.AddressW = s.AddressW;
	out.MipLODBias = s.MipLODBias;
	out.MaxAnisotropy = s.MaxAnisotropy;
	out.ComparisonFunc = s.ComparisonFunc;
	// A static sampler can only name a preset border colour, so the sampler's own values are
	// copied from the record.
	memcpy(out.BorderColor, sampler.m_borderColor, sizeof out.BorderColor);
	out.MinLOD = s.MinLOD;
	out.MaxLOD = s.MaxLOD;
	return out;
}

} // namespace BT
