/*
 * Carries D3D12 work from collected queues to retirement. Queues gather in m_collecting;
 * FinishFrame waits for the previous Run, retires older lists once the frame fence has reached its
 * previous value, moves the collected queues to m_running and submits the graph itself as a task.
 * That task's Run analyses the frame's dependencies, records the queue items in order into a new
 * recorder and submits it. Recorders, passes, transient records and deferred objects sit in pairs
 * of lists, index 0 the newer and index 1 the older, which FinishFrame empties and swaps. The
 * destructor waits for Run before it frees the same state.
 */
#include "BT/device/reSubmissionGraph.h"

#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/device/reCommandRecorder-d3d12.h"
#include "BT/device/reResourceDependencyTracker.h"
#include "BT/device/reSubmissionRecorder-d3d12.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionPasses-d3d12.h"

#include <cstring>

namespace BT {

void D3D12SubmissionGraph::SetShaderCache(ShaderCache* cache)
{
	m_shaderCache = cache;
	m_cacheResolver.m_cache = cache;
	m_programResolver = cache ? &m_cacheResolver : nullptr;
	// Clearing the flag makes the next DepthCopyProgram look up its programs in the new cache. The
	// lock keeps a fill already under way from setting the flag again after it was cleared here.
	std::lock_guard guard(m_depthCopyLock);
	m_depthCopyFilled.store(false, std::memory_order_release);
}

const TPipelineFields* D3D12SubmissionGraph::CacheResolver::ResolveProgram(ProgramHandle* handle, uint64_t frame)
{
	// This device's factory makes only its own programs.
	auto* program = static_cast<D3D12ShaderProgram*>(m_cache->ResolveProgram(handle));
	if (!program)
		return nullptr;
	// Several threads may stamp one program, so the field is written through atomic_ref; the stamp
	// publishes no other data, so relaxed order is enough.
	std::atomic_ref(program->m_lastUsedFrame).store(frame, std::memory_order_relaxed);
	return &program->fields;
}

void TSubmissionGraph::RunDownloadListeners(std::vector<MOR::RCPtr<TRenderPass>>& passes)
{
	for (MOR::RCPtr<TRenderPass>& pass : passes) {
		if (!pass || pass->GetKind() != PassKindDownload)
			continue;
		// Read before the pass is moved into the task below, which leaves this list slot without
		// it.
		MOR::TaskQueue* queue = static_cast<TDownloadPass*>(pass.get())->m_listenerQueue;
		// The task holds the only reference the graph had; its release drops
		// it on the worker that ran it.
		auto* task = new MOR::FunctionTask<std::function<void()>>([held = std::move(pass)] {});
		// No pointer to the task is kept here, so it has to release itself after it has run.
		task->m_flags.fetch_or(MOR::Task::fAutoRelease);
		(queue ? queue : &MOR::RenderTasks)->Submit(task);
	}
}

D3D12SubmissionGraph::D3D12SubmissionGraph(D3D12RenderDevice* device) : m_device(device), m_transientHeaps(device)
{
	ID3D12Device* native = device->m_device;
	m_fences.Fill(
		[native] {
			D3D12Fence fence;
			// A failed creation leaves a null fence in the entry instead of an error; FinishFrame
			// tests for that before it signals.
			if (FAILED(native->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence.m_fence))))
				fence.m_fence = nullptr;
			return fence;
		},
		[](D3D12Fence& fence, bool keep) {
			if (!keep)
				SafeRelease(fence.m_fence);
		});
	m_frameFence = m_fences.Take();
	BuildSlotTable();
}

// Flattens the slot records of every layout into one table. The starts are running sums: layouts
// of 3, 5 and 2 records start at 0, 3 and 8 in a table of 10.
void D3D12SubmissionGraph::BuildSlotTable()
{
	const TSlotLists layouts = GatherSlotsLayouts(DeviceKindD3D12);
	static_assert(kSlotsLayoutCount == kRootSignatureCount);
	uint32_t total = 0;
	for (uint32_t layout = 0; layout < kSlotsLayoutCount; ++layout) {
		m_slotLayoutStart[layout] = total;
		total += uint32_t(layouts[layout].size());
	}
	m_slotTable.assign(total, SlotEntry{0xFFFFFFFF, 255});
	for (uint32_t layout = 0; layout < kSlotsLayoutCount; ++layout) {
		uint8_t ordinal = 0;
		SlotEntry* entry = &m_slotTable[m_slotLayoutStart[layout]];
		for (const TSlotRecord& record : layouts[layout]) {
			static_assert(sizeof(TSlotRecord) == 4);
			uint8_t bytes[4];
			memcpy(bytes, &record, 4);
			memcpy(&entry->m_record, bytes, 4);
			// Ordinals restart at 0 for each layout and count just the records whose bytes 1 and 3
			// are both nonzero: counted, not counted, counted gives 0, 255, 1.
			entry->m_ordinal = bytes[1] && bytes[3] ? ordinal++ : 255;
			++entry;
		}
	}
}

D3D12SubmissionGraph::~D3D12SubmissionGraph()
{
	// Run may still be reading m_running and the records; nothing below may be freed before it has
	// ended.
	WaitForRun();
	for (TSubmissionQueue* queue : m_collecting.m_queues)
		delete queue;
	for (TSubmissionQueue* queue : m_running.m_queues)
		delete queue;
	m_mipIntermediates.clear();
	m_keptBuffers.clear();
	if (TSubmissionRecorder* recorder = m_currentRecorder.exchange(nullptr))
		recorder->m_afterSubmission.clear();
	m_passes[0].clear();
	m_passes[1].clear();
	for (auto& list : m_recorders) {
		for (TSubmissionRecorder* recorder : list)
			delete recorder;
		list.clear();
	}
	m_frameFence.reset();
	m_fences.Teardown();
	{
		std::lock_guard guard(m_lock);
		// Nothing is in flight any more: the collecting frame's objects go too.
		for (auto& list : m_deferred) {
			for (DeferredObject* object : list)
				delete object;
			list.clear();
		}
	}
	// A resource can outlive the graph, so its link to a part about to be freed is cut, unless it
	// already points to another part. List 1 needs no such step: FinishFrame unlinks records
	// before they move there.
	for (TransientRecord& record : m_transientRecords[0])
		if (record.m_resource && record.m_resource->m_deviceData == record.m_part.get())
			record.m_resource->m_deviceData = nullptr;
	m_transientRecords[0].clear();
	m_transientRecords[1].clear();
}

void D3D12SubmissionGraph::Run()
{
	{
		// The analysis sees the queues of the whole frame and has ended, its destructor included,
		// before the first command is recorded.
		ResourceDependencyTracker tracker(m_device, &m_transientHeaps, &m_transientRecords[0]);
		tracker.Analyse(m_running.m_queues, m_passes[0]);
	}
	TSubmissionRecorder* recorder = new D3D12SubmissionRecorder(this);
	// Left here for FinishFrame, which takes it out once Run has ended.
	m_currentRecorder.exchange(recorder);
	recorder->BeginRecording();
	for (TSubmissionQueue* queue : m_running.m_queues)
		for (QueueItem& item : queue->m_items) {
			switch (item.index()) {
			case QueueItemPass: recorder->RecordPass(std::get<QueueItemPass>(item)); break;
			case QueueItemTimestamp: {
				const TimestampItem& stamp = std::get<QueueItemTimestamp>(item);
				recorder->WriteTimestamp(stamp.m_callback, stamp.m_queue);
				break;
			}
			case QueueItemBeginMarker: {
				const BeginMarkerItem& marker = std::get<QueueItemBeginMarker>(item);
				recorder->BeginEvent(marker.m_name, marker.m_queue);
				break;
			}
			case QueueItemEndMarker: recorder->EndEvent(std::get<QueueItemEndMarker>(item).m_queue); break;
			default: break;
			}
		}
	recorder->EndRecording();
	recorder->Submit();
}

void D3D12SubmissionGraph::FinishFrame()
{
	WaitForRun();
	// Null on the first call, when no Run has happened yet: there is nothing to retire, and only
	// the hand-over below takes place.
	if (TSubmissionRecorder* recorder = m_currentRecorder.exchange(nullptr)) {
		for (MOR::RCPtr<TRenderPass>& pass : recorder->m_afterSubmission)
			pass->OnSubmitted(recorder);
		recorder->m_afterSubmission.clear();
		// The next Run gives each transient resource a new part.
		for (TransientRecord& record : m_transientRecords[0]) {
			if (record.m_resource && record.m_resource->m_deviceData == record.m_part.get())
				record.m_resource->m_deviceData = nullptr;
			record.m_resource.reset();
		}
		for (TSubmissionQueue* queue : m_running.m_queues)
			delete queue;
		m_running.m_queues.clear();

		// The value signalled here marks the end of the work the last Run
		// submitted; waiting for the previous value proves the GPU done with
		// the frame before it.
		D3D12Fence& frame = m_frameFence->m_object;
		// With m_value at 7 this signals 8 and then waits for 7; SetEventOnCompletion with a null
		// event blocks until the value is reached. If a step fails, m_value and the lists stay as
		// they are, and a later frame end retires them.
		if (frame.m_fence && SUCCEEDED(m_device->Graphics().m_queue->Signal(frame.m_fence, frame.m_value + 1)) &&
			(frame.m_fence->GetCompletedValue() >= frame.m_value ||
			 SUCCEEDED(frame.m_fence->SetEventOnCompletion(frame.m_value, nullptr)))) {
			++frame.m_value;
			for (TSubmissionRecorder* old : m_recorders[1])
				delete old;
			m_recorders[1].clear();
			std::swap(m_recorders[0], m_recorders[1]);
			m_transientRecords[1].clear();
			std::swap(m_transientRecords[0], m_transientRecords[1]);
			{
				std::lock_guard guard(m_lock);
				for (DeferredObject* object : m_deferred[1])
					delete object;
				m_deferred[1].clear();
				std::swap(m_deferred[0], m_deferred[1]);
			}
			// Takes the download passes out first, as the clear below would drop them before their
			// listeners could run.
			RunDownloadListeners(m_passes[1]);
			m_passes[1].clear();
			std::swap(m_passes[0], m_passes[1]);
		}
	}
	// Called between two Runs: the last one has ended and the next is not submitted yet.
	if (m_shaderCache)
		m_shaderCache->FrameEnd();

	// Frames 9 running and 10 collecting become 10 and 11. The vectors trade places, so collecting
	// goes on with the emptied one and its storage.
	const uint64_t oldRunning = m_running.m_number;
	m_running.m_number = m_collecting.m_number;
	std::swap(m_running.m_queues, m_collecting.m_queues);
	m_collecting.m_number = oldRunning;
	// From here on a worker may be reading m_running, which must not be touched before the next
	// WaitForRun.
	MOR::RenderTasks.Submit(this);
	m_collecting.m_number = m_running.m_number + 1;
}

// The base version keeps nothing: each call makes a new buffer, or returns null while there is no
// device.
MOR::RCPtr<GFXResource> TSubmissionGraph::KeptBuffer(const GFXResourceDesc& desc)
{
	RenderDevice* device = g_RenderDevice.load();
	return device ? device->CreateResource(desc) : MOR::RCPtr<GFXResource>();
}

TSubmissionQueue* TSubmissionGraph::CreateQueue(const char* name)
{
	auto* queue = new TSubmissionQueue();
	queue->m_graph = this;
	queue->m_name = name;
	return queue;
}

TSubmissionQueue* D3D12SubmissionGraph::CreateQueue(const char* name)
{
	TSubmissionQueue* queue = m_createQueue();
	queue->m_graph = this;
	queue->m_name = name;
	return queue;
}

// Sorts the object by its last use. While frame 12 collects, a stamp of 12 goes to list 0 and 11
// to list 1; an older one is deleted at once, outside the lock, which has only the lists to cover.
void D3D12SubmissionGraph::DeferDelete(DeferredObject* object)
{
	std::unique_lock guard(m_lock);
	if (object->m_lastUsedFrame == m_collecting.m_number) {
		m_deferred[0].push_back(object);
	} else if (object->m_lastUsedFrame + 1 == m_collecting.m_number) {
		m_deferred[1].push_back(object);
	} else {
		guard.unlock();
		delete object;
	}
}

// --- Pass factories ------------------------------------------------------------------------

TRenderPass* D3D12SubmissionGraph::CreateClearPass(const MOR::RCPtr<GFXResource>& resource, const uint8_t& queue)
{
	return new D3D12ClearPass(resource, MapQueue(queue));
}
TRenderPass* D3D12SubmissionGraph::CreateUploadPass(const uint8_t& queue)
{
	return D3D12UploadPass::Make(this, MapQueue(queue));
}
TRenderPass* D3D12SubmissionGraph::CreateDownloadPass(const uint8_t& queue)
{
	return new D3D12DownloadPass(MapQueue(queue), &MOR::RenderTasks);
}
TRenderPass* D3D12SubmissionGraph::CreateMemCopyPass(const uint8_t& queue) { return D3D12MemCopyPass::Make(MapQueue(queue)); }
TRenderPass* D3D12SubmissionGraph::CreateMipGenPass(const MOR::RCPtr<GFXResource>& resource, const uint8_t& queue)
{
	// The pass itself reports the Graphics queue; the byte is for the
	// passes it makes.
	return D3D12MipGenPass::Make(resource, MapQueue(queue));
}
TRenderPass* D3D12SubmissionGraph::CreatePresentPass(const MOR::RCPtr<GFXResource>& swapchain)
{
	return new D3D12PresentPass(swapchain);
}
// Graphics passes take no queue byte to map, as D3D12 draws run on the graphics queue only.
TRenderPass* D3D12SubmissionGraph::CreateGraphicsPass() { return D3D12GraphicsPass::Make(this, kQueueGraphics); }
TRenderPass* D3D12SubmissionGraph::CreateComputePass(const uint8_t& queue)
{
	return D3D12ComputePass::Make(this, MapQueue(queue));
}
TRenderPass* D3D12SubmissionGraph::CreateTemporalPass(const uint8_t& queue)
{
	return new D3D12TemporalPass(MapQueue(queue));
}

} // namespace BT
