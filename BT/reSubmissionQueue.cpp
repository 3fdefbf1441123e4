/*
 * Collects passes, timestamps and markers as items of one list, in the order they were added. A
 * pass may decline through OnAddToQueue, having put other work in its place; otherwise it is
 * stored first and then told through OnAddedToQueue.
 */
#include "BT/reSubmissionQueue.h"

#include "BT/reSubmissionGraph.h"


namespace BT {

void TSubmissionQueue::AddPass(const MOR::RCPtr<TRenderPass>& pass)
{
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
	// Taken before the move, which leaves the parameter empty.
	TRenderPass* added = pass;
	m_items.emplace_back(std::move(pass));
	added->OnAddedToQueue(this); // the item keeps it alive
}

MOR::RCPtr<TRenderPass> TSubmissionQueue::CreateClearPass(GFXResource* resource)
{
	const uint8_t queue = kQueueGraphics;
	return m_graph->CreateClearPass(resource, queue);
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
