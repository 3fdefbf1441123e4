/*
 * Fills a queue with passes, timestamps and markers in call order. AddPass asks the pass first:
 * OnAddToQueue may put other work in its place, calling back into the same queue, and only a
 * refused takeover leads to Append. The create helpers only forward to the graph, so m_graph must
 * be set before they are used.
 */
#include "BT/device/reSubmissionQueue.h"

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionGraph.h"


namespace BT {

void TSubmissionQueue::AddPass(const MOR::RCPtr<TRenderPass>& pass)
{
	// True means the pass has dealt with itself and must not be appended; a null pass is ignored.
	if (!pass || pass->OnAddToQueue(this))
		return;
	Append(pass);
}

void TSubmissionQueue::AddPass(MOR::RCPtr<TRenderPass>&& pass)
{
	if (!pass || pass->OnAddToQueue(this))
		return;
	Append(std::move(pass));
}

void TSubmissionQueue::Append(MOR::RCPtr<TRenderPass> pass)
{
	// Kept as a plain pointer because the move empties pass, and because OnAddedToQueue may append
	// more items and so relocate the vector's elements.
	TRenderPass* added = pass;
	m_items.emplace_back(std::move(pass));
	added->OnAddedToQueue(this); // the item keeps it alive
}

MOR::RCPtr<TRenderPass> TSubmissionQueue::CreateClearPass(GFXResource* resource)
{
	const uint8_t queue = kQueueGraphics;
	return m_graph->CreateClearPass(resource, queue);
}

MOR::RCPtr<TRenderPass> TSubmissionQueue::CreateMipGenPass(GFXResource* resource)
{
	const uint8_t queue = kQueueGraphics;
	return m_graph->CreateMipGenPass(MOR::RCPtr<GFXResource>(resource), queue);
}

MOR::RCPtr<GFXResource> TSubmissionQueue::UploadBuffer(const void* bytes, uint32_t size, uint8_t queue)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return {};
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	desc.m_flags = GFXResourceFlagUsageCBV;
	desc.m_extent[0] = size;
	MOR::RCPtr<GFXResource> buffer = m_graph ? m_graph->KeptBuffer(desc) : device->CreateResource(desc);
	if (!buffer)
		return {};
	MOR::RCPtr<TRenderPass> pass = m_graph->CreateUploadPass(queue);
	static_cast<TUploadPass*>(pass.get())->UploadBytes(buffer, 6, 0, size, bytes);
	AddPass(std::move(pass));
	return buffer;
}

void TSubmissionQueue::AddTimestamp(QueueTimestampCallback callback, uint8_t queue)
{
	m_items.emplace_back(TimestampItem{std::move(callback), queue});
}

void TSubmissionQueue::AddBeginMarker(std::string name, uint8_t queue)
{
	m_items.emplace_back(BeginMarkerItem{std::move(name), queue});
}

void TSubmissionQueue::AddEndMarker(std::string name, uint8_t queue)
{
	m_items.emplace_back(EndMarkerItem{std::move(name), queue});
}

} // namespace BT
