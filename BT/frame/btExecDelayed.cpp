#include "BT/frame/btExecDelayed.h"

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace BT {

namespace {

// Producers touch only the pending list, under the lock; the staging lists
// and the index belong to the main thread.
struct ExecDelayedState {
	std::mutex m_lock;
	std::vector<DelayedFunction> m_pending;
	std::vector<DelayedFunction> m_staging[2];
	int32_t m_index = 0;
};

ExecDelayedState& ExecDelayedLists()
{
	static ExecDelayedState state;
	return state;
}

// Frees the data a lock owns once its operation is over.
void ReleaseLockData(const TLock& lock)
{
	if (lock.m_ownership != 0)
		std::free(lock.m_data);
}

// Copies a read's bytes into the caller's memory when the download is done,
// then tells the caller and deletes itself. A download that ends without
// data still tells the caller.
class DownloadDone final : public TDownloadPass::IListener {
public:
	explicit DownloadDone(TLock lock) : m_lock(std::move(lock)) {}

	void OnRegionDone(TDownloadPass* pass, TDownloadRegion* region) override
	{
		uint32_t rowPitch = 0, slicePitch = 0;
		const void* mapped = nullptr;
		if (region->m_readback && pass->MapRegion(region, &rowPitch, &slicePitch, &mapped) == S_OK && mapped) {
			m_lock.m_copy(m_lock.m_data, mapped, region->Size());
			pass->UnmapRegion(region);
		}
		if (m_lock.m_onDone)
			m_lock.m_onDone();
		ReleaseLockData(m_lock);
		delete this;
	}

private:
	TLock m_lock;
};

} // namespace

void ExecDelayed(const DelayedFunction& function)
{
	ExecDelayedState& state = ExecDelayedLists();
	std::lock_guard guard(state.m_lock);
	state.m_pending.push_back(function);
}

bool ExecDelayedPending()
{
	ExecDelayedState& state = ExecDelayedLists();
	if (!state.m_staging[state.m_index].empty())
		return true;
	std::lock_guard guard(state.m_lock);
	return !state.m_pending.empty();
}

void FlipExecDelayed()
{
	ExecDelayedState& state = ExecDelayedLists();
	state.m_index = 1 - state.m_index;
}

void RunExecDelayed(TSubmissionQueue* queue)
{
	ExecDelayedState& state = ExecDelayedLists();
	{
		std::lock_guard guard(state.m_lock);
		std::vector<DelayedFunction>& target = state.m_staging[1 - state.m_index];
		target.insert(target.end(), std::make_move_iterator(state.m_pending.begin()),
					  std::make_move_iterator(state.m_pending.end()));
		state.m_pending.clear();
	}
	// Outside the lock: producers never wait for recording, and a function
	// that queues another one adds it to the pending list for the next flush.
	std::vector<DelayedFunction>& running = state.m_staging[1 - state.m_index];
	for (DelayedFunction& function : running)
		function(queue);
	running.clear();
}

void FlushExecDelayed(TSubmissionQueue* queue)
{
	if (!ExecDelayedPending())
		return;
	FlipExecDelayed();
	if (queue) {
		RunExecDelayed(queue);
		return;
	}
	RenderDevice* device = g_RenderDevice.load();
	TSubmissionQueue* own = device && device->m_graph ? device->m_graph->CreateQueue("ExecDelayed") : nullptr;
	if (!own) {
		// Without a graph the functions have nowhere to record: drop them.
		DropExecDelayed();
		return;
	}
	RunExecDelayed(own);
	if (own->m_items.empty())
		delete own;
	else
		own->m_graph->HandOver(own);
}

void DropExecDelayed()
{
	ExecDelayedState& state = ExecDelayedLists();
	std::vector<DelayedFunction> dropped;
	{
		std::lock_guard guard(state.m_lock);
		dropped.swap(state.m_pending);
	}
	state.m_staging[0].clear();
	state.m_staging[1].clear();
}

void TLock::Submit() const
{
	TLock record = *this;
	if (record.m_size == 0)
		record.m_offset = 0;
	if (record.m_ownership == 2) {
		const size_t bytes = record.m_size ? record.m_size
										   : (record.m_resource ? size_t(record.m_resource->m_desc.BufferSize()) : 0);
		void* copy = std::malloc(std::max<size_t>(bytes, 1));
		if (bytes && m_data)
			std::memcpy(copy, m_data, bytes);
		record.m_data = copy;
	}
	ExecDelayed([record = std::move(record)](TSubmissionQueue* queue) mutable { record.Exec(queue); });
}

bool TLock::Exec(TSubmissionQueue* queue)
{
	if (m_size == 0)
		m_size = uint32_t(m_resource->m_desc.BufferSize());
	if (m_flags & kLockWrite) {
		MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue->m_graph->CreateUploadPass(kQueueGraphics)));
		void* staging = nullptr;
		if (upload->BeginBufferUpload(m_resource.get(), 0, m_offset, m_size, &staging) == S_OK && staging) {
			m_copy(staging, m_data, m_size);
			upload->EndUpload();
		}
		queue->AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
		if (m_onDone)
			m_onDone();
		ReleaseLockData(*this);
	} else {
		// The read's data lives until the listener has copied into it.
		MOR::RCPtr<TDownloadPass> download(
			static_cast<TDownloadPass*>(queue->m_graph->CreateDownloadPass(kQueueGraphics)));
		TDownloadRegion region;
		region.m_resource = m_resource;
		region.m_x = m_offset;
		region.m_width = m_size;
		region.m_listener = new DownloadDone(*this);
		download->AddRegion(region);
		queue->AddPass(MOR::RCPtr<TRenderPass>(download.get()));
	}
	m_data = nullptr;
	m_resource = nullptr;
	return true;
}

} // namespace BT
