/*
 * Fills in what the passes leave open and tells the submission side which resources they touch and
 * how. The clear pass funnels its target setters through Target, which fixes the kind of clear
 * that ForEachResourceUsage later reports. The copy pass turns zero sizes into the rest of the
 * destination. A present pass must be added to a queue after the back buffer is acquired and
 * before its usages are asked for, since OnAddedToQueue is where it looks the buffer up.
 */
#include "BT/device/reRenderPass.h"

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionQueue.h"

#include <algorithm>

namespace BT {

TemporalUpscaler* g_TemporalUpscaler = nullptr;

namespace {

// Works for units that are not powers of two, but unit must not be 0: AlignUp(10, 4) is 13 / 4 * 4
// = 12.
uint32_t AlignUp(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }
// Stops at 0 where a plain unsigned subtraction would wrap: Below(64, 100) is 0.
uint32_t Below(uint32_t value, uint32_t start) { return value > start ? value - start : 0; }
// At least 1, because AlignUp divides by it.
uint32_t BlockOf(uint32_t format) { return uint32_t(std::max(MOR::GetDataFormatInfo(format).m_blockSize, 1)); }

} // namespace

// --- Clear ---------------------------------------------------------------------------------

TClearPass::TClearPass(MOR::RCPtr<GFXResource> target, uint8_t queue) : m_queue(queue)
{
	// The first matching usage wins, so a target with both RTV and UAV flags is cleared as a
	// render target. A target with none of the four flags is not stored at all.
	const uint32_t flags = target ? target->m_desc.m_flags : 0;
	m_clearKind = ClearTexture;
	if (flags & GFXResourceFlagUsageDSV) {
		TDepthStencilViewDesc binding;
		binding.m_resource = target;
		SetDepthStencilTarget(binding);
	} else if (flags & GFXResourceFlagUsageRTV) {
		SetRenderTarget({target, 0, 0, 0});
	} else if (flags & GFXResourceFlagUsageUAV) {
		SetUnorderedAccessTarget(TUAVViewDesc(target));
	} else if (flags & GFXResourceFlagUsageSRV) {
		SetTexture(TTextureViewDesc(target));
	}
}

void TClearPass::Target(uint32_t kind, const MOR::RCPtr<GFXResource>& resource)
{
	// Choosing a target replaces the clear value with the resource's own and drops the box, so a
	// custom value or box must be set afterwards.
	m_clearKind = kind;
	m_target = resource;
	m_clearValue = resource ? resource->m_desc.m_clear : GFXResourceDesc::ClearValue{};
	ResetBox();
}

void TClearPass::SetDepthStencilTarget(const TDepthStencilViewDesc& binding)
{
	m_depthStencil = binding;
	Target(ClearDepthStencil, binding.m_resource);
}

void TClearPass::SetRenderTarget(const TRenderTargetBinding& binding)
{
	m_renderTarget = binding;
	Target(ClearRenderTarget, binding.m_resource);
}

void TClearPass::SetSubresource(const TSubresourceBinding& binding)
{
	m_subresource = binding;
	Target(ClearSubresource, binding.m_resource);
}

void TClearPass::SetUnorderedAccessTarget(const TUAVViewDesc& view)
{
	m_unorderedAccess = view;
	Target(ClearUnorderedAccess, view.m_resource);
}

void TClearPass::SetTexture(const TTextureViewDesc& view)
{
	m_texture = view;
	if (!m_texture.m_format && view.m_resource)
		m_texture.m_format = ScratchFormat(view.m_resource->m_desc.m_format);
	Target(ClearTexture, view.m_resource);
}

uint32_t TClearPass::ScratchFormat(uint32_t format)
{
	const MOR::TDataFormatInfo& info = MOR::GetDataFormatInfo(format < MOR::kDataFormatCount ? format : 0);
	if (info.m_blockSize == 1)
		return format;
	// Bits of one whole block. With 4 by 4 blocks, an m_bits of 4 gives 64 and selects the
	// two-channel format, and 8 gives 128 and selects the four-channel one.
	const int32_t bits = info.m_bits * info.m_blockSize * info.m_blockSize;
	if (bits >= 64 && bits <= 71)
		return MOR::fmt_float32_c2;
	if (bits >= 128 && bits <= 135)
		return MOR::fmt_float32_c4;
	return format;
}

bool TClearPass::BoxEmpty() const
{
	// A reversed box counts as empty too. Depth takes part only when both front and back are set.
	const TBox& b = m_box;
	return b.m_left >= b.m_right || b.m_top >= b.m_bottom ||
		   (b.m_front != kBoxUnset && b.m_back != kBoxUnset && b.m_front >= b.m_back);
}

bool TClearPass::OverwritesResource(GFXResource* resource) const
{
	if (!resource || resource != m_target)
		return false;
	const GFXResourceDesc& desc = resource->m_desc;
	// An empty box stands for the whole resource here. A texture with more than one mip never
	// counts as overwritten.
	if (desc.m_kind == kResourceTexture2D)
		return ResourceMipCount(desc) == 1 &&
			   (BoxEmpty() || (uint32_t(m_box.m_right - m_box.m_left) == desc.m_extent[0] &&
							   uint32_t(m_box.m_bottom - m_box.m_top) == desc.m_extent[1]));
	if (desc.m_kind == kResourceBuffer)
		return BoxEmpty() ||
			   (m_box.m_front != kBoxUnset && m_box.m_back != kBoxUnset && m_box.m_front >= m_box.m_back) ||
			   uint64_t(std::max(m_box.m_right - m_box.m_left, 0)) == desc.BufferSize();
	return false;
}

void TClearPass::ForEachResourceUsage(UsageCallback callback)
{
	uint32_t usage = 0;
	switch (m_clearKind) {
	case ClearUnorderedAccess: usage = 0x812; break;
	case ClearRenderTarget: usage = 0x20A; break;
	case ClearDepthStencil: usage = 0x10A; break;
	// Subresource and texture clears report no usage from here.
	default: return;
	}
	if (m_target)
		callback(m_target, UsageOnQueue(usage, m_queue));
}

// --- Download ------------------------------------------------------------------------------

void TDownloadPass::NotifyListeners()
{
	if (m_listener) {
		// These pointers lead into m_regions, so a listener must not add or remove regions while
		// being notified. The array itself lasts only for the OnPassDone call.
		std::vector<TDownloadRegion*> regions;
		regions.reserve(m_regions.size());
		for (TDownloadRegion& region : m_regions)
			regions.push_back(&region);
		m_listener->OnPassDone(this, regions.data(), uint32_t(regions.size()));
	}
	for (TDownloadRegion& region : m_regions)
		if (region.m_listener)
			region.m_listener->OnRegionDone(this, &region);
}

// --- Memory copy ---------------------------------------------------------------------------

void TMemCopyPass::SetCopy(uint32_t width, uint32_t height, uint32_t depth, MOR::RCPtr<GFXResource> destination,
						   uint32_t dstMip, uint32_t dstX, uint32_t dstY, uint32_t dstZ,
						   MOR::RCPtr<GFXResource> source, uint32_t srcMip, uint32_t srcX, uint32_t srcY,
						   uint32_t srcZ)
{
	m_width = width, m_height = height, m_depth = depth;
	m_destination = {std::move(destination), dstX, dstY, dstZ, dstMip};
	m_source = {std::move(source), srcX, srcY, srcZ, srcMip};
	const GFXResource* target = m_destination.m_resource;
	if (!target)
		return;
	const GFXResourceDesc& desc = target->m_desc;
	const uint32_t kind = desc.m_kind;
	if (kind < kResourceTexture2D || kind > kResourceCube) {
		// For a buffer, a zero width means the bytes from dstX to the end: size 1024 and dstX 256
		// give 768.
		if (!m_width)
			m_width = uint32_t(desc.BufferSize() > dstX ? desc.BufferSize() - dstX : 0);
		m_height = m_height ? m_height : 1;
		m_depth = m_depth ? m_depth : 1;
		return;
	}
	// A level narrower than two texels still takes one whole block.
	const uint32_t block = BlockOf(desc.m_format);
	const auto level = [&](uint32_t size) {
		// Shifting a 32-bit value by 32 or more is undefined, hence the test. With blocks of 4, an
		// extent of 100 at mip 4 is 6 texels and rounds up to 8; dstX 4 then leaves a width of 4.
		const uint32_t at = dstMip < 32 ? size >> dstMip : 0;
		return at < 2 ? block : AlignUp(at, block);
	};
	if (!m_width)
		m_width = Below(level(desc.m_extent[0]), dstX);
	// A cube's faces are square, so its height comes from the first extent.
	if (!m_height)
		m_height = Below(level(kind == kResourceCube ? desc.m_extent[0] : desc.m_extent[1]), dstY);
	// Outside 3D textures dstZ counts array layers: 6 layers from dstZ 2 leave 4.
	if (!m_depth)
		m_depth = kind == kResourceTexture3D ? Below(MOR::LevelExtent(desc.m_extent[2], int32_t(dstMip)), dstZ)
											  : Below(ResourceArraySize(desc), dstZ);
}

void TPresentPass::OnAddedToQueue(TSubmissionQueue*)
{
	RenderDevice* device = g_RenderDevice.load();
	ISwapchain* swapchain = device ? device->GetNativeResource(m_swapchain) : nullptr;
	TBackBuffer* buffer = swapchain ? swapchain->GetCurrentBuffer() : nullptr;
	// Stays null when no acquisition is held, and the pass then reports no usage.
	m_backBuffer = buffer ? buffer->m_resource : nullptr;
}

void TPresentPass::ForEachResourceUsage(UsageCallback callback)
{
	if (m_backBuffer)
		callback(m_backBuffer, UsageOnQueue(0x8001, 0x40));
}

int TTemporalPass::Record(TSubmissionRecorder* recorder)
{
	if (g_TemporalUpscaler)
		g_TemporalUpscaler->Dispatch(recorder, &m_queue, m_params);
	return 0;
}

void TTemporalPass::ForEachResourceUsage(UsageCallback callback)
{
	// Slots 0 to 6 share one usage and slot 7 has its own; empty slots are skipped. They are
	// reported even when no upscaler is set and Record does nothing.
	for (int i = 0; i < 7; ++i)
		if (m_params.m_resources[i])
			callback(m_params.m_resources[i], UsageOnQueue(0x411, m_queue));
	if (m_params.m_resources[7])
		callback(m_params.m_resources[7], UsageOnQueue(0x813, m_queue));
}

} // namespace BT
