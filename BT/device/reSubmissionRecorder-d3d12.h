// The submission recorder: one per frame, made by the submission graph's
// Run. It turns the frame's ordered passes into two chains of command lists,
// one for the graphics queue and one for the compute queue. For each pass it
// issues the barriers, waits and signal that the graph wrote into the pass's
// barrier list, then lets the pass record through the recorder's cached
// state operations. Submission runs each chain's lists in order on its
// queue, with the waits before and the signal after each list.
//
// Signal and wait values within a frame are relative to the queues' fence
// bases, which advance only once both chains are submitted.
#pragma once
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSwapchain-d3d12.h"
#include "MOR/memory/crFatVector.h"

#include <algorithm>

namespace BT {

class D3D12SubmissionRecorder final : public TSubmissionRecorder {
public:
	enum EEntryState : uint8_t { Open = 0, OpenWithWaits = 1, OpenWithSignal = 2, Closed = 3 };

	// A wait before a list: on a queue's fence at its base plus the value, or,
	// with a swap chain, for the back buffer of that index to be free.
	struct QueueWait {
		uint8_t m_queue;
		uint64_t m_value;
		D3D12Swapchain* m_swapchain;
	};
	struct CommandListEntry {
		ID3D12GraphicsCommandList* m_list = nullptr; // owned
		// Its waits in the chain's list: waits only ever join the last entry.
		uint32_t m_firstWait = 0, m_waitCount = 0;
		uint64_t m_signal = 0; // 0: none
		EEntryState m_state = Open;
	};
	struct VertexBufferSlot {
		GFXResource* m_buffer = nullptr;
		uint32_t m_stride = 0xFFFFFFFF;
		int32_t m_offset = -1;
		bool m_dirty = false;
	};

	class CommandListChain {
	public:
		CommandListChain(D3D12SubmissionRecorder* recorder, uint8_t queue);
		~CommandListChain();
		CommandListChain(const CommandListChain&) = delete;
		CommandListChain& operator=(const CommandListChain&) = delete;

		// The last entry's list, made first when there is none; null once a
		// list could not be made (the chain records nothing more this frame).
		ID3D12GraphicsCommandList* Current()
		{
			// Every cached state call and draw asks: one load once a list is made.
			if (m_current) [[likely]]
				return m_current;
			if (m_failed)
				return nullptr;
			if (m_entries.empty() && !AppendCommandList())
				return nullptr;
			return m_entries.back().m_list;
		}
		// A new Open entry with a new list; false when the list cannot be made.
		bool AppendCommandList();
		// Resolves the chain's timestamps on its last list and closes it.
		void Finish();
		// Issues the pending post-pass barriers and empties them.
		void FlushPending();

		D3D12SubmissionRecorder* m_recorder;
		MOR::fat_vector<CommandListEntry, 16> m_entries;
		MOR::fat_vector<QueueWait, 16> m_waits;
		MOR::RCPtr<CommandAllocatorPool::Entry> m_allocator;
		D3D12_COMMAND_LIST_TYPE m_type;
		uint8_t m_queue;
		std::vector<MOR::RCPtr<TimestampHeapPool::Entry>> m_timestamps;
		std::vector<D3D12_RESOURCE_BARRIER> m_pending;
		// The last entry's list while the chain has not failed, else null.
		ID3D12GraphicsCommandList* m_current = nullptr;
		bool m_failed = false;
	};

	explicit D3D12SubmissionRecorder(D3D12SubmissionGraph* graph);
	~D3D12SubmissionRecorder() override;

	void BeginRecording() override;
	void EndRecording() override;
	int RecordPass(TRenderPass* pass) override;
	void SetViewport(const TBox& box, float minDepth, float maxDepth) override
	{
		const int32_t width = std::max(0, box.m_right - box.m_left), height = std::max(0, box.m_bottom - box.m_top);
		// A NaN compares unequal, so it never matches the cache.
		if (box.m_left == m_viewport.m_left && box.m_top == m_viewport.m_top && width == m_viewport.m_width &&
			height == m_viewport.m_height && minDepth == m_viewport.m_minDepth && maxDepth == m_viewport.m_maxDepth)
			return;
		m_viewport = {box.m_left, box.m_top, width, height, minDepth, maxDepth};
		if (ID3D12GraphicsCommandList* list = m_graphics.Current()) {
			const D3D12_VIEWPORT viewport{float(box.m_left), float(box.m_top), float(width),
										  float(height),     minDepth,         maxDepth};
			list->RSSetViewports(1, &viewport);
		}
	}
	void SetScissorRect(const TBox& box) override;
	void SetBlendFactor(const float factor[4]) override;
	void SetStencilRef(uint8_t reference) override;
	void SetRootSignature(uint32_t index, uint32_t bindPoint, uint8_t queue) override;
	void SetPipelineState(const TPipelineFields* state, uint32_t mode, uint8_t queue) override;
	void Draw(uint32_t vertexCount, uint32_t startVertex, uint32_t instanceCount, uint32_t startInstance) override
	{
		if (!m_pipeline)
			return;
		if (ID3D12GraphicsCommandList* list = m_graphics.Current()) {
			if (m_dirtySlots)
				ApplyVertexBuffers(list);
			list->DrawInstanced(vertexCount, instanceCount, startVertex, startInstance);
		}
	}
	void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex, uint32_t instanceCount,
					 uint32_t startInstance) override;
	void Dispatch(uint32_t x, uint32_t y, uint32_t z, uint8_t queue) override;
	void WriteTimestamp(const QueueTimestampCallback& callback, uint8_t queue) override;
	void BeginEvent(const std::string& name, uint8_t queue) override;
	void EndEvent(uint8_t queue) override;
	void Submit() override;

	// The chain of a queue byte: Compute's, else the graphics chain.
	CommandListChain& ChainOf(uint8_t queue) { return (queue & kQueueMask) == kQueueCompute ? m_compute : m_graphics; }
	// The current list of the queue's chain; null when the chain failed.
	ID3D12GraphicsCommandList* CurrentCommandList(uint8_t queue) { return ChainOf(queue).Current(); }
	// Writes a vertex-buffer slot; it becomes dirty only when a value changes.
	void SetVertexBuffer(uint32_t slot, GFXResource* buffer, uint32_t stride, int32_t offset);
	// Clears every cache, as for a new list.
	void ResetCaches();

	// The device queue of a queue byte: Graphics and none use the graphics queue.
	static TDeviceQueue& DeviceQueue(D3D12RenderDevice* device, uint8_t queue);

	D3D12SubmissionGraph* m_graph;
	D3D12RenderDevice* m_device;
	CommandListChain m_graphics;
	CommandListChain m_compute;
	const TPipelineFields* m_pipeline = nullptr;
	struct {
		int32_t m_left, m_top, m_width, m_height;
		float m_minDepth, m_maxDepth;
	} m_viewport{};
	struct {
		int32_t m_left, m_top, m_right, m_bottom;
	} m_scissor{};
	float m_blendFactor[4] = {};
	uint8_t m_stencilRef = 0;
	VertexBufferSlot m_vertexBuffers[8];
	uint32_t m_dirtySlots = 0; // bit i: slot i is dirty; draws skip the slots when none is
	// Views, samplers, render targets, depth-stencil: processor-side heaps for
	// staging, held between BeginRecording and EndRecording.
	MOR::RCPtr<D3DObjectPool<ID3D12DescriptorHeap*, 256>::Entry> m_viewHeap;
	MOR::RCPtr<D3DObjectPool<ID3D12DescriptorHeap*, 16>::Entry> m_samplerHeap;
	MOR::RCPtr<D3DObjectPool<ID3D12DescriptorHeap*, 64>::Entry> m_renderTargetHeap;
	MOR::RCPtr<D3DObjectPool<ID3D12DescriptorHeap*, 32>::Entry> m_depthStencilHeap;
	// Ring entries this frame's passes reserved; given back when the GPU is
	// done with the frame, that is when the recorder goes.
	uint32_t m_viewEntries = 0;
	uint32_t m_samplerEntries = 0;

private:
	void ApplyVertexBuffers(ID3D12GraphicsCommandList* list);
	uint64_t SubmitChain(CommandListChain& chain, const D3D12Fence* initialWait);
};

} // namespace BT
