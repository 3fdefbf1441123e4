// A submission queue: the ordered GPU work of one producer's batch, handed to
// the submission graph's collecting frame once filled. The graph records
// queues in hand-over order and items in append order. Exactly one thread
// fills a queue; after hand-over only the graph touches it.
#pragma once
#include "BT/device/reRenderPass.h"
#include "platform/d3d12/d3d12.h"

#include <string>
#include <variant>
#include <vector>

namespace BT {

// Called with the GPU timestamp and the ticks per second of its queue.
using QueueTimestampCallback = std::function<void(uint64_t ticks, uint64_t ticksPerSecond)>;

struct TimestampItem {
	QueueTimestampCallback m_callback;
	uint8_t m_queue;
};
struct BeginMarkerItem {
	std::string m_name;
	uint8_t m_queue;
};
struct EndMarkerItem {
	std::string m_name; // not recorded
	uint8_t m_queue;
};

enum EQueueItemKind : uint32_t {
	QueueItemPass = 1,
	QueueItemTimestamp = 2,
	QueueItemBeginMarker = 3,
	QueueItemEndMarker = 4,
};

// The kind of an item is its index in the variant.
using QueueItem = std::variant<std::monostate, MOR::RCPtr<TRenderPass>, TimestampItem, BeginMarkerItem, EndMarkerItem>;

class TSubmissionQueue {
public:
	TSubmissionQueue() = default;
	TSubmissionQueue(const TSubmissionQueue&) = delete;
	TSubmissionQueue& operator=(const TSubmissionQueue&) = delete;
	virtual ~TSubmissionQueue() = default;

	// The pass first decides whether it is appended (OnAddToQueue); once
	// appended it may append follow-up work (OnAddedToQueue). The first form
	// takes a reference of its own, the second takes the caller's.
	void AddPass(const MOR::RCPtr<TRenderPass>& pass);
	void AddPass(MOR::RCPtr<TRenderPass>&& pass);
	// A clear pass over the resource on the Graphics queue, not yet added.
	MOR::RCPtr<TRenderPass> CreateClearPass(GFXResource* resource);
	// A mip-generation pass over the resource on the Graphics queue, not yet added.
	MOR::RCPtr<TRenderPass> CreateMipGenPass(GFXResource* resource);
	// A new constant buffer of the bytes, filled by an upload pass on the
	// queue added here; passes appended after it may read it.
	MOR::RCPtr<GFXResource> UploadBuffer(const void* bytes, uint32_t size, uint8_t queue);
	void AddTimestamp(QueueTimestampCallback callback, uint8_t queue);
	void AddBeginMarker(std::string name, uint8_t queue);
	void AddEndMarker(std::string name, uint8_t queue);

	TSubmissionGraph* m_graph = nullptr;
	const char* m_name = nullptr; // not copied
	std::vector<QueueItem> m_items;

private:
	void Append(MOR::RCPtr<TRenderPass> pass);
};

class D3D12SubmissionQueue final : public TSubmissionQueue {};

// --- The recorder the graph's Run records a frame through --------------------------

class TSubmissionRecorder {
public:
	TSubmissionRecorder() = default;
	TSubmissionRecorder(const TSubmissionRecorder&) = delete;
	TSubmissionRecorder& operator=(const TSubmissionRecorder&) = delete;
	virtual ~TSubmissionRecorder() = default;
	virtual void BeginRecording() = 0;
	// Closes the compute chain, then the graphics chain, and gives back the
	// descriptor heaps of the recording.
	virtual void EndRecording() = 0;
	// Records the pass; keeps it for OnSubmitted when its Record answers 1.
	virtual int RecordPass(TRenderPass* pass) = 0;
	// State of the graphics chain; repeated settings record nothing.
	virtual void SetViewport(const TBox& box, float minDepth, float maxDepth) = 0;
	virtual void SetScissorRect(const TBox& box) = 0;
	virtual void SetBlendFactor(const float factor[4]) = 0;
	virtual void SetStencilRef(uint8_t reference) = 0;
	// Bind point 0 graphics, 1 compute; the queue byte selects the chain.
	virtual void SetRootSignature(uint32_t index, uint32_t bindPoint, uint8_t queue) = 0;
	// Mode 0 graphics, 1 compute; null only clears the current pipeline.
	virtual void SetPipelineState(const TPipelineFields* state, uint32_t mode, uint8_t queue) = 0;
	// Dropped while no pipeline is current.
	virtual void Draw(uint32_t vertexCount, uint32_t startVertex, uint32_t instanceCount, uint32_t startInstance) = 0;
	virtual void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex, uint32_t instanceCount,
							 uint32_t startInstance) = 0;
	virtual void Dispatch(uint32_t x, uint32_t y, uint32_t z, uint8_t queue) = 0;
	virtual void WriteTimestamp(const QueueTimestampCallback& callback, uint8_t queue) = 0;
	virtual void BeginEvent(const std::string& name, uint8_t queue) = 0;
	virtual void EndEvent(uint8_t queue) = 0;
	// Submits the chains; the graph then owns the recorder until the GPU has
	// finished the frame.
	virtual void Submit() = 0;

	// Passes whose Record answered 1, in recording order.
	std::vector<MOR::RCPtr<TRenderPass>> m_afterSubmission;
};

} // namespace BT
