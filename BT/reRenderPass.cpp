/*
 * Works out what clear, present and temporal passes use, so the graph can order them and write
 * their barriers before recording. A present pass has to be added to its queue first, since that
 * is where it picks its back buffer. The temporal pass records through the global upscaler, and a
 * download pass reports from its destructor.
 */
#include "BT/reRenderPass.h"

#include "BT/reRenderDevice.h"
#include "BT/reSubmissionQueue.h"

namespace BT {

TemporalUpscaler* g_TemporalUpscaler = nullptr;

TClearPass::TClearPass(MOR::RCPtr<GFXResource> target, uint8_t queue) : m_queue(queue)
{
	// The first matching usage decides what is cleared; a resource without
	// any of them gets no target.
	const uint32_t flags = target ? target->m_desc.m_flags : 0;
	if (flags & GFXResourceFlagUsageDSV)
		m_clearKind = ClearDepthStencil;
	else if (flags & GFXResourceFlagUsageRTV)
		m_clearKind = ClearRenderTarget;
	else if (flags & GFXResourceFlagUsageUAV)
		m_clearKind = ClearUnorderedAccess;
	else if (flags & GFXResourceFlagUsageSRV)
		m_clearKind = ClearTexture;
	else
		return;
	m_target = std::move(target);
	// Read through m_target, because the move has emptied the parameter.
	m_clearValue = m_target->m_desc.m_clear;
}

void TClearPass::ForEachResourceUsage(UsageCallback callback)
{
	uint32_t usage = 0;
	// The numbers are sums of usage flags: 0x812 is unordered access 0x800, compute stage 0x10 and
	// write 0x2. Kinds without a case report nothing.
	switch (m_clearKind) {
	case ClearUnorderedAccess: usage = 0x812; break;
	case ClearRenderTarget: usage = 0x20A; break;
	case ClearDepthStencil: usage = 0x10A; break;
	default: return;
	}
	callback(m_target, UsageOnQueue(usage, m_queue));
}

TDownloadPass::~TDownloadPass()
{
	// The derived part is already destroyed here, so the listener can rely only on what
	// TDownloadPass itself holds.
	if (m_listener)
		m_listener->OnPassDone(this, nullptr, 0);
}

void TPresentPass::OnAddedToQueue(TSubmissionQueue*)
{
	RenderDevice* device = g_RenderDevice.load();
	ISwapchain* swapchain = device ? device->GetNativeResource(m_swapchain) : nullptr;
	TBackBuffer* buffer = swapchain ? swapchain->GetCurrentBuffer() : nullptr;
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
	for (int i = 0; i < 7; ++i)
		if (m_params.m_resources[i])
			callback(m_params.m_resources[i], UsageOnQueue(0x411, m_queue));
	// 0x813 marks the output as both read and written, unlike the inputs' read-only 0x411.
	if (m_params.m_resources[7])
		callback(m_params.m_resources[7], UsageOnQueue(0x813, m_queue));
}

} // namespace BT
