#include "BT/reSubmissionQueue.h"

#include "BT/reSubmissionGraph.h"

#include <cstdio>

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

// --- The logging recorder -----------------------------------------------------------------

namespace {
std::string QueueText(uint8_t queue)
{
	char text[8];
	snprintf(text, sizeof text, "0x%02X", queue);
	return text;
}
} // namespace

void LoggingSubmissionRecorder::Begin() { m_log.push_back("Begin"); }

int LoggingSubmissionRecorder::RecordPass(TRenderPass* pass)
{
	m_log.push_back("Pass " + std::to_string(pass->GetKind()) + " " + QueueText(pass->GetQueue()));
	const int result = pass->Record(this);
	if (result == 1)
		m_afterSubmission.emplace_back(pass);
	return result;
}

void LoggingSubmissionRecorder::WriteTimestamp(const QueueTimestampCallback&, uint8_t queue)
{
	m_log.push_back("Timestamp " + QueueText(queue));
}

void LoggingSubmissionRecorder::BeginEvent(const std::string& name, uint8_t queue)
{
	m_log.push_back("BeginEvent " + name + " " + QueueText(queue));
}

void LoggingSubmissionRecorder::EndEvent(uint8_t queue) { m_log.push_back("EndEvent " + QueueText(queue)); }

void LoggingSubmissionRecorder::Finish() { m_log.push_back("Finish"); }

void LoggingSubmissionRecorder::Submit()
{
	m_log.push_back("Submit");
	m_graph->m_recorders[0].push_back(this);
}

} // namespace BT
