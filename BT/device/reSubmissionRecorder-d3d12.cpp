/*
 * Records the passes of a frame into a graphics and a compute chain of command lists, then submits
 * both. A chain is split where queues must synchronise: a list's waits are issued before it
 * executes and its signal after. RecordPass turns a pass's barrier records into native barriers,
 * waits and signals around the pass's own Record, and may hold barriers back in m_pending for
 * later work. The cached pipeline and draw state is shared by both chains. BeginRecording comes
 * first, then the passes, EndRecording and Submit; lists must be closed before they execute.
 */
#include "BT/device/reSubmissionRecorder-d3d12.h"

#include <cmath>
#include <cstring>

namespace BT {

namespace {

// Must agree with DeviceQueue on every queue byte, unknown ones included: a list executes only on
// a queue of its own type, and here the fallback is direct, there the first queue.
D3D12_COMMAND_LIST_TYPE ListType(uint8_t queue)
{
	switch (queue & kQueueMask) {
	case kQueueCompute: return D3D12_COMMAND_LIST_TYPE_COMPUTE;
	case kQueueCopy: return D3D12_COMMAND_LIST_TYPE_COPY;
	}
	return D3D12_COMMAND_LIST_TYPE_DIRECT;
}

// The record must have a native resource, which the callers check. The whole resource changes
// state, since the barrier names all subresources.
D3D12_RESOURCE_BARRIER Transition(const PassBarrierRecord& record, D3D12_RESOURCE_BARRIER_FLAGS flags)
{
	D3D12_RESOURCE_BARRIER barrier{};
	barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
	barrier.Flags = flags;
	barrier.Transition = {record.m_resource->m_resource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
						  D3D12_RESOURCE_STATES(record.m_before), D3D12_RESOURCE_STATES(record.m_after)};
	return barrier;
}

using Batch = MOR::fat_vector<D3D12_RESOURCE_BARRIER, 64>;

void Issue(ID3D12GraphicsCommandList* list, const D3D12_RESOURCE_BARRIER* barriers, size_t count)
{
	if (list && count)
		list->ResourceBarrier(UINT(count), barriers);
}

// The swap chain that owns the back buffer, and the buffer's index in it.
D3D12Swapchain* FindBackBuffer(D3D12RenderDevice* device, GFXResource* buffer, int64_t* index)
{
	*index = -1;
	GFXResource* owner = nullptr;
	{
		// The lock covers only the lookup in the device's map; the buffer list of the swap chain
		// is searched after it is released.
		std::lock_guard guard(device->m_lock);
		if (GFXResource* const* found = device->m_backBuffers.Find(buffer))
			owner = *found;
	}
	// An owner that was not found is null, and the cast of null is null again, so one test covers
	// both an unknown buffer and an owner of another type.
	auto* swapchain = dynamic_cast<D3D12Swapchain*>(owner);
	if (!swapchain)
		return nullptr;
	for (size_t i = 0; i < swapchain->m_buffers.size(); ++i)
		if (swapchain->m_buffers[i].m_resource.get() == buffer)
			*index = int64_t(i);
	return swapchain;
}

} // namespace

// --- Chains -------------------------------------------------------------------------------

D3D12SubmissionRecorder::CommandListChain::CommandListChain(D3D12SubmissionRecorder* recorder, uint8_t queue)
	: m_recorder(recorder), m_type(ListType(queue)), m_queue(queue)
{
	m_allocator = DeviceQueue(recorder->m_device, queue).m_allocators.Take();
}

D3D12SubmissionRecorder::CommandListChain::~CommandListChain()
{
	m_pending.clear();
	m_timestamps.clear();
	m_allocator.reset();
	for (CommandListEntry& entry : m_entries)
		SafeRelease(entry.m_list);
}

// D3D12 lets only one list per allocator record at a time, and all lists of the chain share one,
// so the previous list must be closed before this is called. The new list is open from the start.
// False leaves the entries as they were.
bool D3D12SubmissionRecorder::CommandListChain::AppendCommandList()
{
	if (m_failed)
		return false;
	ID3D12GraphicsCommandList* list = nullptr;
	ID3D12CommandAllocator* allocator = m_allocator ? m_allocator->m_object : nullptr;
	if (!allocator ||
		FAILED(m_recorder->m_device->m_device->CreateCommandList(0, m_type, allocator, nullptr, IID_PPV_ARGS(&list))) ||
		!list) {
		// Nothing more is recorded on this chain this frame; what it has
		// already is still submitted.
		m_failed = true;
		m_current = nullptr;
		return false;
	}
	CommandListEntry entry;
	entry.m_list = list;
	// The waits of this list will start where those of the earlier lists end. With 4 waits stored
	// so far, its first wait is number 4.
	entry.m_firstWait = uint32_t(m_waits.size());
	m_entries.push_back(entry);
	m_current = list;
	return true;
}

// Sends the held-back barriers in a single call, in the order they were gathered. They must reach
// a list before any work or signal that relies on the new states.
void D3D12SubmissionRecorder::CommandListChain::FlushPending()
{
	if (m_pending.empty())
		return;
	Issue(Current(), m_pending.data(), m_pending.size());
	m_pending.clear();
}

void D3D12SubmissionRecorder::CommandListChain::Finish()
{
	if (m_entries.empty())
		return;
	CommandListEntry& last = m_entries.back();
	if (last.m_state == Closed)
		return;
	// Queries are resolved at the end of the last list, behind the timestamps written so far, and
	// must be recorded before Close. Heaps without a query heap or read-back memory are passed
	// over and keep their m_resolved.
	for (auto& heap : m_timestamps) {
		D3D12TimestampHeap& stamps = heap->m_object;
		ID3D12Resource* readback = stamps.m_readback && stamps.m_readback->m_deviceData
									   ? stamps.m_readback->m_deviceData->m_resource
									   : nullptr;
		if (stamps.m_heap && readback) {
			last.m_list->ResolveQueryData(stamps.m_heap, D3D12_QUERY_TYPE_TIMESTAMP, 0, UINT(stamps.m_used), readback,
										  0);
			stamps.m_resolved = stamps.m_used;
		}
	}
	last.m_list->Close();
	last.m_state = Closed;
}

// --- The recorder ----------------------------------------------------------------------------

TDeviceQueue& D3D12SubmissionRecorder::DeviceQueue(D3D12RenderDevice* device, uint8_t queue)
{
	switch (queue & kQueueMask) {
	case kQueueCompute: return device->m_queues[1];
	case kQueueCopy: return device->m_queues[2];
	}
	return device->m_queues[0];
}

D3D12SubmissionRecorder::D3D12SubmissionRecorder(D3D12SubmissionGraph* graph)
	: m_graph(graph), m_device(graph->m_device), m_graphics(this, kQueueGraphics), m_compute(this, kQueueCompute)
{
	ResetCaches();
}

// The ring entries stay reserved for the recorder's whole life, because submitted lists can still
// read these descriptors while the GPU runs them.
D3D12SubmissionRecorder::~D3D12SubmissionRecorder()
{
	m_device->m_viewRing.Release(m_viewEntries);
	m_device->m_samplerRing.Release(m_samplerEntries);
}

// Clearing m_pipeline makes the next SetPipelineState record its pipeline, topology and stencil
// reference again, even if they are unchanged. Until then draws and dispatches are dropped.
void D3D12SubmissionRecorder::ResetCaches()
{
	m_pipeline = nullptr;
	m_viewport = {};
	m_scissor = {};
	memset(m_blendFactor, 0, sizeof m_blendFactor);
	m_stencilRef = 0;
	for (VertexBufferSlot& slot : m_vertexBuffers)
		slot = VertexBufferSlot{};
	m_dirtySlots = 0;
}

void D3D12SubmissionRecorder::BeginRecording()
{
	m_viewHeap = m_device->m_cbvSrvUavHeaps.Take();
	m_samplerHeap = m_device->m_samplerHeaps.Take();
	m_renderTargetHeap = m_device->m_rtvHeaps.Take();
	m_depthStencilHeap = m_device->m_dsvHeaps.Take();
}

void D3D12SubmissionRecorder::EndRecording()
{
	m_compute.Finish();
	m_graphics.Finish();
	m_viewHeap.reset();
	m_samplerHeap.reset();
	// Render-target and depth-stencil descriptors are read when a command is recorded, not when it
	// runs, so these heaps can go back before submission.
	m_renderTargetHeap.reset();
	m_depthStencilHeap.reset();
}

// Sorts the barrier records into groups, opens or reuses a list if the pass has to wait, issues
// the barriers, lets the pass record and finally marks the signal. A chain that has failed answers
// 0, and the pass is then not kept for OnSubmitted.
int D3D12SubmissionRecorder::RecordPass(TRenderPass* pass)
{
	CommandListChain& chain = ChainOf(pass->GetQueue());
	if (chain.m_failed)
		return 0;
	Batch early, late;
	MOR::fat_vector<ID3D12Resource*, 64> discards;
	MOR::fat_vector<QueueWait, 4> waits;
	bool waiting = false, signals = false;
	uint64_t signal = 0;

	// Barriers held back by earlier passes go in front of this pass's own, so that transitions of
	// the same resource keep their order.
	for (const D3D12_RESOURCE_BARRIER& barrier : chain.m_pending)
		early.push_back(barrier);
	chain.m_pending.clear();
	static const D3D12_RESOURCE_BARRIER_FLAGS kSplit[3] = {
		D3D12_RESOURCE_BARRIER_FLAG_NONE, D3D12_RESOURCE_BARRIER_FLAG_BEGIN_ONLY, D3D12_RESOURCE_BARRIER_FLAG_END_ONLY};
	std::vector<D3D12_RESOURCE_BARRIER> post;
	if (pass->m_passData)
		for (const PassBarrierRecord& record : pass->m_passData->m_barriers) {
			const bool native = record.m_resource && record.m_resource->m_resource;
			switch (record.m_kind) {
			case BarrierTransition:
			case BarrierTransitionBegin:
			case BarrierTransitionEnd:
				// The kind's distance from the first of its three picks the flag:
				// BarrierTransitionBegin minus BarrierTransition is 1, which gives BEGIN_ONLY. The
				// three kinds must therefore stay consecutive.
				if (native)
					late.push_back(Transition(record, kSplit[record.m_kind - BarrierTransition]));
				break;
			case BarrierPostTransition:
			case BarrierPostTransitionBegin:
			case BarrierPostTransitionEnd:
				if (native)
					post.push_back(Transition(record, kSplit[record.m_kind - BarrierPostTransition]));
				break;
			case BarrierActivate:
				if (native) {
					D3D12_RESOURCE_BARRIER aliasing{};
					aliasing.Type = D3D12_RESOURCE_BARRIER_TYPE_ALIASING;
					// A null first resource means that any resource sharing the memory may have
					// been in use before. The activation goes into the early group, so it precedes
					// a discard of the same resource.
					aliasing.Aliasing = {nullptr, record.m_resource->m_resource};
					early.push_back(aliasing);
					if (record.m_before != record.m_after)
						early.push_back(Transition(record, D3D12_RESOURCE_BARRIER_FLAG_NONE));
				}
				break;
			case BarrierDiscard:
				if (native) {
					discards.push_back(record.m_resource->m_resource);
					// The discard runs while the resource is still in its earlier state; the
					// transition sits in the late group and follows it.
					if (record.m_before != record.m_after)
						late.push_back(Transition(record, D3D12_RESOURCE_BARRIER_FLAG_NONE));
				}
				break;
			case BarrierUav:
				if (native) {
					D3D12_RESOURCE_BARRIER uav{};
					uav.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
					uav.UAV.pResource = record.m_resource->m_resource;
					late.push_back(uav);
				}
				break;
			case BarrierWait:
				waiting = true;
				if (record.m_otherQueue >= kQueueGraphics)
					waits.push_back({record.m_otherQueue, record.m_value, nullptr});
				// One record can add two waits: one for another queue's fence value and one for a
				// back buffer. In the second, m_value is the buffer's index, not a fence value.
				if (record.m_resource && record.m_resource->m_owner) {
					int64_t index = -1;
					// A resource no swap chain owns adds no wait.
					if (D3D12Swapchain* swapchain = FindBackBuffer(m_device, record.m_resource->m_owner, &index);
						swapchain && index >= 0)
						waits.push_back({0, uint64_t(index), swapchain});
				}
				break;
			case BarrierSignal:
				signals = true;
				signal = record.m_value;
				break;
			default: break;
			}
		}

	if (waiting) {
		// A wait applies to a whole list. Adding one to a list that already signals would hold
		// back that signal too, and two queues could end up waiting for each other, so a new list
		// is begun. A list without a signal is reused, and its earlier commands then wait as well.
		if (chain.m_entries.empty() || chain.m_entries.back().m_state >= OpenWithSignal) {
			if (!chain.m_entries.empty() && chain.m_entries.back().m_state == OpenWithSignal) {
				chain.m_entries.back().m_list->Close();
				chain.m_entries.back().m_state = Closed;
			}
			if (!chain.AppendCommandList())
				return 0;
		}
		CommandListEntry& entry = chain.m_entries.back();
		entry.m_state = OpenWithWaits;
		for (const QueueWait& wait : waits)
			chain.m_waits.push_back(wait);
		entry.m_waitCount += uint32_t(waits.size());
		ID3D12DescriptorHeap* heaps[2] = {m_device->m_cbvSrvUavHeap, m_device->m_samplerHeap};
		// ClearState also drops the descriptor heaps and the pipeline, so the heaps are bound
		// again and the cache is reset; otherwise an unchanged pipeline would be skipped as
		// already set.
		entry.m_list->ClearState(nullptr);
		entry.m_list->SetDescriptorHeaps(2, heaps);
		ResetCaches();
	}

	ID3D12GraphicsCommandList* list = chain.Current();
	if (!list)
		return 0;
	Batch remaining;
	// With discards the early barriers must be issued at once, since activation has to come before
	// the discard. Without them both groups go out in one call.
	if (!discards.empty()) {
		Issue(list, early.data(), early.size());
		for (ID3D12Resource* resource : discards)
			list->DiscardResource(resource, nullptr);
		for (const D3D12_RESOURCE_BARRIER& barrier : late)
			remaining.push_back(barrier);
	} else {
		for (const D3D12_RESOURCE_BARRIER& barrier : early)
			remaining.push_back(barrier);
		for (const D3D12_RESOURCE_BARRIER& barrier : late)
			remaining.push_back(barrier);
	}
	if (!remaining.empty()) {
		// A pass without commands needs no barriers of its own yet; they wait in m_pending and
		// join those of later work. They are put before the post transitions, which are added
		// next.
		if (pass->RecordsNothing())
			chain.m_pending.insert(chain.m_pending.begin(), remaining.begin(), remaining.end());
		else
			Issue(list, remaining.data(), remaining.size());
	}
	chain.m_pending.insert(chain.m_pending.end(), post.begin(), post.end());

	const int result = pass->Record(this);
	if (result == 1)
		m_afterSubmission.emplace_back(pass);

	if (signals && !chain.m_failed && !chain.m_entries.empty()) {
		// The post transitions must be in the list before its signal, because another queue may
		// use the resources as soon as the value is reached.
		chain.FlushPending();
		chain.m_entries.back().m_signal = signal;
		chain.m_entries.back().m_state = OpenWithSignal;
	}
	return result;
}

// --- Cached state ------------------------------------------------------------------------------

void D3D12SubmissionRecorder::SetScissorRect(const TBox& box)
{
	if (box.m_left == m_scissor.m_left && box.m_top == m_scissor.m_top && box.m_right == m_scissor.m_right &&
		box.m_bottom == m_scissor.m_bottom)
		return;
	m_scissor = {box.m_left, box.m_top, box.m_right, box.m_bottom};
	if (ID3D12GraphicsCommandList* list = m_graphics.Current()) {
		const D3D12_RECT rect{box.m_left, box.m_top, box.m_right, box.m_bottom};
		list->RSSetScissorRects(1, &rect);
	}
}

void D3D12SubmissionRecorder::SetBlendFactor(const float factor[4])
{
	// Compared by bits, so 0 and -0 count as different and are recorded again.
	if (!memcmp(factor, m_blendFactor, sizeof m_blendFactor))
		return;
	memcpy(m_blendFactor, factor, sizeof m_blendFactor);
	if (ID3D12GraphicsCommandList* list = m_graphics.Current())
		list->OMSetBlendFactor(m_blendFactor);
}

void D3D12SubmissionRecorder::SetStencilRef(uint8_t reference)
{
	if (reference == m_stencilRef)
		return;
	m_stencilRef = reference;
	// A negative m_stencilRef in the pipeline means the reference is dynamic. With a fixed one the
	// new value is only stored, and SetPipelineState applies it when a dynamic pipeline follows:
	// after a fixed 5, a stored 3 is set then.
	if (m_pipeline && m_pipeline->m_stencilRef < 0)
		if (ID3D12GraphicsCommandList* list = m_graphics.Current())
			list->OMSetStencilRef(reference);
}

void D3D12SubmissionRecorder::SetRootSignature(uint32_t index, uint32_t bindPoint, uint8_t queue)
{
	ID3D12GraphicsCommandList* list = CurrentCommandList(queue);
	if (!list || index >= uint32_t(kRootSignatureCount))
		return;
	// Nothing is cached here, so a repeated call is recorded again; other bind points are ignored.
	if (bindPoint == 0)
		list->SetGraphicsRootSignature(m_device->m_rootSignatures[index]);
	else if (bindPoint == 1)
		list->SetComputeRootSignature(m_device->m_rootSignatures[index]);
}

void D3D12SubmissionRecorder::SetPipelineState(const TPipelineFields* state, uint32_t mode, uint8_t queue)
{
	if (!state) {
		m_pipeline = nullptr;
		return;
	}
	if (state == m_pipeline)
		return;
	const TPipelineFields* previous = m_pipeline;
	m_pipeline = state;
	ID3D12GraphicsCommandList* list = CurrentCommandList(queue);
	if (!list)
		return;
	if (mode == 0) {
		list->SetPipelineState(state->m_pipeline);
		if (!previous || previous->m_topology != state->m_topology)
			list->IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY(state->m_topology));
		if (!previous || previous->m_stencilRef != state->m_stencilRef)
			list->OMSetStencilRef(state->m_stencilRef < 0 ? m_stencilRef : UINT(state->m_stencilRef));
	} else if (mode == 1) {
		list->SetPipelineState(state->m_pipeline);
	}
}

void D3D12SubmissionRecorder::SetVertexBuffer(uint32_t slot, GFXResource* buffer, uint32_t stride, int32_t offset)
{
	if (slot >= 8)
		return;
	VertexBufferSlot& target = m_vertexBuffers[slot];
	if (target.m_buffer == buffer && target.m_stride == stride && target.m_offset == offset)
		return;
	// Only marks the slot; the view is built at the next DrawIndexed, so several changes between
	// two draws cost one binding.
	target = {buffer, stride, offset, true};
	m_dirtySlots |= 1u << slot;
}

void D3D12SubmissionRecorder::ApplyVertexBuffers(ID3D12GraphicsCommandList* list)
{
	for (uint32_t slot = 0; slot < 8; ++slot) {
		VertexBufferSlot& vb = m_vertexBuffers[slot];
		if (!vb.m_dirty)
			continue;
		vb.m_dirty = false;
		m_dirtySlots &= ~(1u << slot);
		D3D12_VERTEX_BUFFER_VIEW view{};
		const D3D12ResourceData* data = vb.m_buffer ? vb.m_buffer->m_deviceData : nullptr;
		if (data && data->m_resource) {
			// A negative suballocation offset counts as 0. For a buffer of 4096 bytes at block
			// 65536 with an offset of 256, the view starts 65792 bytes into the resource and spans
			// 3840 bytes.
			const int64_t block = std::max<int64_t>(m_device->GetSuballocationOffset(vb.m_buffer), 0);
			view.BufferLocation = data->m_resource->GetGPUVirtualAddress() + uint64_t(block) + uint64_t(vb.m_offset);
			view.SizeInBytes = UINT(vb.m_buffer->m_desc.BufferSize() - uint64_t(vb.m_offset));
			view.StrideInBytes = vb.m_stride;
		}
		// A slot without a native buffer gets the all-zero view, which unbinds it.
		list->IASetVertexBuffers(slot, 1, &view);
	}
}

void D3D12SubmissionRecorder::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex,
										  uint32_t instanceCount, uint32_t startInstance)
{
	if (!m_pipeline)
		return;
	if (ID3D12GraphicsCommandList* list = m_graphics.Current()) {
		if (m_dirtySlots)
			ApplyVertexBuffers(list);
		list->DrawIndexedInstanced(indexCount, instanceCount, startIndex, baseVertex, startInstance);
	}
}

void D3D12SubmissionRecorder::Dispatch(uint32_t x, uint32_t y, uint32_t z, uint8_t queue)
{
	if (!m_pipeline)
		return;
	if (ID3D12GraphicsCommandList* list = CurrentCommandList(queue))
		list->Dispatch(x, y, z);
}

void D3D12SubmissionRecorder::WriteTimestamp(const QueueTimestampCallback& callback, uint8_t queue)
{
	CommandListChain& chain = ChainOf(queue);
	ID3D12GraphicsCommandList* list = chain.Current();
	if (!list)
		return;
	// A full heap is left as it is and another is taken, so one chain can hold several; Finish
	// resolves them all.
	if (chain.m_timestamps.empty() || chain.m_timestamps.back()->m_object.m_used >= D3D12TimestampHeap::kQueries)
		chain.m_timestamps.push_back(m_device->m_timestampHeaps.Take());
	D3D12TimestampHeap& heap = chain.m_timestamps.back()->m_object;
	const uint64_t slot = heap.m_used++;
	// The callback shares its index with the query, which is how a resolved value finds its
	// receiver.
	heap.m_callbacks[slot] = callback;
	if (heap.m_heap)
		list->EndQuery(heap.m_heap, D3D12_QUERY_TYPE_TIMESTAMP, UINT(slot));
}

void D3D12SubmissionRecorder::BeginEvent(const std::string&, uint8_t) {}
void D3D12SubmissionRecorder::EndEvent(uint8_t) {}

// --- Submission ------------------------------------------------------------------------------------

uint64_t D3D12SubmissionRecorder::SubmitChain(CommandListChain& chain, const D3D12Fence* initialWait)
{
	TDeviceQueue& queue = DeviceQueue(m_device, chain.m_queue);
	uint64_t lastSignal = 0;
	if (initialWait && initialWait->m_fence)
		queue.m_queue->Wait(initialWait->m_fence, initialWait->m_value);
	for (CommandListEntry& entry : chain.m_entries) {
		for (uint32_t i = 0; i < entry.m_waitCount; ++i) {
			const QueueWait& wait = chain.m_waits[entry.m_firstWait + i];
			if (!wait.m_swapchain) {
				TDeviceQueue& other = DeviceQueue(m_device, wait.m_queue);
				// Wait values count from the start of the frame and are added to the other queue's
				// base: value 3 on a base of 100 waits for 103.
				queue.m_queue->Wait(other.m_fence, other.m_fenceBase + wait.m_value);
				continue;
			}
			D3D12Swapchain* swapchain = wait.m_swapchain;
			if (wait.m_value >= swapchain->m_buffers.size() || !swapchain->m_fence)
				continue;
			TBackBuffer& buffer = swapchain->m_buffers[wait.m_value];
			D3D12Fence& fence = swapchain->m_fence->m_object;
			// If the buffer is still in use, either the queue waits on the GPU or this thread
			// does: SetEventOnCompletion with a null event blocks until the value is reached.
			if (fence.m_fence && fence.m_fence->GetCompletedValue() < buffer.m_fenceValue) {
				if (D3D12PresentGpuWait.m_value)
					queue.m_queue->Wait(fence.m_fence, buffer.m_fenceValue);
				else
					fence.m_fence->SetEventOnCompletion(buffer.m_fenceValue, nullptr);
			}
			// Reserves the next fence value for this use of the buffer; the buffer's following use
			// compares against it.
			buffer.m_fenceValue = ++fence.m_value;
		}
		ID3D12CommandList* lists[1] = {entry.m_list};
		queue.m_queue->ExecuteCommandLists(1, lists);
		if (entry.m_signal) {
			lastSignal = entry.m_signal;
			queue.m_queue->Signal(queue.m_fence, queue.m_fenceBase + entry.m_signal);
		}
	}
	return lastSignal;
}

void D3D12SubmissionRecorder::Submit()
{
	const uint64_t graphics = SubmitChain(m_graphics, nullptr);
	const uint64_t compute = SubmitChain(m_compute, &m_graph->m_frameFence->m_object);
	// The bases move only after both chains are submitted, since each chain's waits add the
	// other's base. A base of 100 with a last signal of 3 becomes 103, so the next frame's value 1
	// means 104.
	m_device->m_queues[0].m_fenceBase += graphics;
	m_device->m_queues[1].m_fenceBase += compute;
	m_graph->m_recorders[0].push_back(this);
}

} // namespace BT
