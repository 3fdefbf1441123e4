/*
 * Loads resources in the background. Requests wait in a locked queue until the request thread
 * starts them within a memory budget and submits them to their task queues; completion then
 * installs the resource in its entry and wakes whoever waited. QueueEntryRequest shares one
 * pending request per entry and, when called from inside a load, makes that load wait for the
 * requested one. The atomic state decides between the thread starting a request and a batch
 * cancelling it. Where an entry's lock and a request's lock are both needed, the entry's is taken
 * first.
 */
#include "BT/resources/crResourceRequest.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "BT/resources/reTextureStreaming.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/crDebug.h"
#include "platform/thread.h"

namespace VEX {
// The request thread multiplies both settings by 1024 before it compares them with memory
// estimates, so the default 131072 is a budget of 134217728. A rate of 0 or less switches the
// throttle off.
LuaInt ResReqTmpMemSize("config.ResReqTmpMemSize", 131072);
LuaInt ResReqMemPerSec("config.ResReqMemPerSec", 0);
} // namespace VEX

namespace MOR {
namespace {

constexpr uint32_t kRequestThreadStack = 256 * 1024; // the streamer calls into the GPU driver
// With requests running and nothing started, the thread looks again after this time, to drop
// finished requests and win back their budget.
constexpr int32_t kRunningWaitMs = 5;
// Longest single throttle pause, however low the rate is set.
constexpr int64_t kMaxThrottleMs = 1000;
constexpr int32_t kStopWaitMs = 1000;

// The request whose Execute is running on this thread, or null. QueueEntryRequest reads it through
// Current() to learn which load depends on the new one.
thread_local TResourceObjRequest* t_loadingRequest = nullptr;
thread_local bool t_deferLoads = false;

} // namespace

bool IsDeferringResourceLoads() { return t_deferLoads; }

// Returns the previous setting, so a caller can put it back and uses can nest.
bool SetDeferResourceLoads(bool defer) { return std::exchange(t_deferLoads, defer); }

bool IsResourceOfKind(HResourceID id, const char* typeName)
{
	ResourceManager& manager = GetResourceManager();
	ResourceEntry* entry = manager.FindEntry(id);
	if (!entry)
		return false;
	const StrID type(typeName);
	bool same = false;
	manager.ReadMetadata(*entry, [&](const IResourceMetadata* metadata) { same = metadata && metadata->GetTypeId() == type; });
	return same;
}

// --- Requests ------------------------------------------------------------------

IResourceManagerRequest::IResourceManagerRequest(ResourceEntry* entry) : m_entry(entry)
{
	// The count lasts as long as the request, which keeps m_entry valid while it waits and runs.
	if (m_entry)
		m_entry->AddRef();
}

IResourceManagerRequest::~IResourceManagerRequest()
{
	if (m_entry)
		m_entry->Release();
}

void IResourceManagerRequest::Run()
{
	const char* error = Execute();
	{
		// The lock ends with this block because CallCompletionCallback takes it itself.
		std::lock_guard lock(m_lock);
		m_state.store(error ? rsFailed : rsComplete);
	}
	CallCompletionCallback();
}

void IResourceManagerRequest::AddCompletionCallback(CompletionCallback callback)
{
	std::lock_guard lock(m_lock);
	if (!m_callback) {
		m_callback = std::move(callback);
		return;
	}
	// The earlier callback and the new one are wrapped into one function, so callbacks added as A,
	// B, C run in that order.
	m_callback = [first = std::move(m_callback), then = std::move(callback)](IResourceManagerRequest* request) {
		first(request);
		then(request);
	};
}

void IResourceManagerRequest::CallCompletionCallback()
{
	CompletionCallback callback;
	{
		// Taken out under the lock and called without it, so a callback may use the request, and a
		// second call finds nothing to run. Moving alone does not promise an empty source, hence
		// the explicit null.
		std::lock_guard lock(m_lock);
		callback = std::move(m_callback);
		m_callback = nullptr;
	}
	if (callback)
		callback(this);
}

TResourceObjRequest* TResourceObjRequest::Current() { return t_loadingRequest; }

const char* TResourceObjRequest::Execute()
{
	IResourceTypeLoader* loader = GetResourceManager().GetLoaderOf(*m_entry).first;
	if (!loader)
		return kResourceHasNoTypeLoader;
	const char* error = loader->Load(m_loaded, *m_entry);
	// Whatever a failed loader left behind is dropped, so Complete finds null and installs
	// nothing.
	if (error)
		m_loaded.reset();
	return error;
}

void TResourceObjRequest::Run()
{
	// A synchronous load may have installed the resource meanwhile.
	if (!m_entry->GetResource()) {
		// The previous request is put back afterwards, so a Run nested inside another load leaves
		// the outer one current.
		TResourceObjRequest* outer = std::exchange(t_loadingRequest, this);
		const char* error = Execute();
		t_loadingRequest = outer;
		if (error && LogResManager.m_enabled) {
			ResourceManager& manager = GetResourceManager();
			const std::string path = manager.MakeResourcePath(StrID(m_entry->m_id).Text(), manager.GetLoaderOf(*m_entry).second);
			LogResManager.PrintErrorOnce(kErrorLoadingResource, error, path.c_str());
		}
		int32_t pending;
		{
			// The state is stored and the count read under the lock that DependencyDone also
			// takes. Either the count is 0 already and Run completes, or the last DependencyDone
			// sees the new state and does so; the two cannot both do it, nor both leave it.
			std::lock_guard lock(m_lock);
			m_state.store(error ? rsFailed : rsWaitingForDependencies);
			pending = m_pendingDependencies;
		}
		if (pending != 0)
			return; // the last dependency to complete completes this one
	}
	Complete();
}

void TResourceObjRequest::AddWaitingRequest(TResourceObjRequest* waiting)
{
	if (waiting == this)
		return; // a load that asks for its own resource does not wait for itself
	// std::scoped_lock acquires both without deadlock, whichever order another thread uses.
	std::scoped_lock locks(waiting->m_lock, m_lock);
	if (m_entry->GetResource())
		return;
	// Each increment goes with one element of m_waiting, and Complete or OnCancelled answers that
	// element with one DependencyDone. The element also holds a count, so the waiting request
	// stays alive until then.
	++waiting->m_pendingDependencies;
	m_waiting.emplace_back(waiting);
}

int32_t TResourceObjRequest::PendingDependencies()
{
	std::lock_guard lock(m_lock);
	return m_pendingDependencies;
}

void TResourceObjRequest::LeaveEntry()
{
	TResourceObjRequest* dropped = nullptr;
	m_entry->Lock();
	// The slot may be empty or hold a newer request, so it is cleared only if it is this one. The
	// release waits until after Unlock, because it may destroy the request, which in turn releases
	// the entry.
	if (m_entry->m_pendingRequest == this)
		dropped = std::exchange(m_entry->m_pendingRequest, nullptr);
	m_entry->Unlock();
	if (dropped)
		dropped->Release();
}

void TResourceObjRequest::Complete()
{
	// Whoever completes holds a count (the running list, a waiting list),
	// so the entry's release at the end cannot free the request under us.
	RCPtr<TResourceObjRequest> self(this);
	std::unique_ptr<IResource> loaded = std::move(m_loaded);
	// Runs before the object can be seen through the entry, and without the entry's lock.
	if (loaded)
		loaded->OnLoaded(*m_entry);
	// Installed, or failed: later requesters find the entry loaded or start
	// anew, so nobody adds to this request any more.
	TResourceObjRequest* dropped = nullptr;
	m_entry->Lock();
	if (loaded && !m_entry->m_resource)
		m_entry->m_resource = loaded.release();
	if (m_entry->m_pendingRequest == this)
		dropped = std::exchange(m_entry->m_pendingRequest, nullptr);
	m_entry->Unlock();
	loaded.reset(); // an object installed meanwhile stays; ours goes
	if (dropped)
		dropped->Release();

	std::vector<RCPtr<TResourceObjRequest>> waiting;
	{
		std::lock_guard lock(m_lock);
		int32_t state = m_state.load();
		// rsStarted gets here when Run found the resource installed already. A failed request
		// keeps rsFailed.
		if (state == rsStarted || state == rsWaitingForDependencies)
			m_state.store(rsComplete);
		waiting.swap(m_waiting);
	}
	// Taken out under the lock and notified after it, so completion never
	// holds this lock while it takes a waiter's (AddWaitingRequest nests the
	// other way).
	CallCompletionCallback();
	for (RCPtr<TResourceObjRequest>& request : waiting)
		request->DependencyDone();
}

void TResourceObjRequest::DependencyDone()
{
	bool complete;
	{
		std::lock_guard lock(m_lock);
		const int32_t state = m_state.load();
		// The decrement stands first, so it happens in every state. With two dependencies the
		// first call leaves 1 and the second reaches 0; if the load is still executing then, Run
		// completes it later. A failed load waits for its dependencies too.
		complete = --m_pendingDependencies == 0 && (state == rsWaitingForDependencies || state == rsFailed);
	}
	if (complete)
		Complete();
}

void TResourceObjRequest::OnCancelled()
{
	// Never runs: its waiters go on without it, and the entry forgets it.
	LeaveEntry();
	std::vector<RCPtr<TResourceObjRequest>> waiting;
	{
		std::lock_guard lock(m_lock);
		waiting.swap(m_waiting);
		// The callback is dropped without a call: a cancelled request does not report completion.
		m_callback = nullptr;
	}
	for (RCPtr<TResourceObjRequest>& request : waiting)
		request->DependencyDone();
}

bool QueueEntryRequest(ResourceEntry& entry, IResourceManagerRequest::CompletionCallback* completion)
{
	// Set only if this call makes the request, and its count keeps the request alive from Unlock
	// until it is queued.
	RCPtr<TResourceObjRequest> created;
	entry.Lock();
	// When true is returned, completion has not been taken and will not be called, so the caller
	// has to go on by itself.
	if (entry.m_resource) {
		entry.Unlock();
		return true;
	}
	TResourceObjRequest* request = entry.m_pendingRequest;
	if (!request) {
		request = new TResourceObjRequest(entry);
		request->AddRef(); // the entry's count
		entry.m_pendingRequest = request;
		created = request;
	}
	// Callback and waiter are added under the entry's lock. Complete clears m_pendingRequest under
	// that lock before it collects them, so nothing added here is missed.
	if (completion)
		request->AddCompletionCallback(std::move(*completion));
	if (TResourceObjRequest* loading = TResourceObjRequest::Current())
		request->AddWaitingRequest(loading);
	entry.Unlock();
	// Queued after Unlock and by the creator alone; callers that found a pending request merely
	// joined it.
	if (created)
		GetResourceManager().QueueRequest(created.get());
	return false;
}

// --- Batches -------------------------------------------------------------------

TRequestsBatch* g_CancellableRequestsBatch = nullptr;

void TRequestsBatch::Run()
{
	// m_fill may add requests, so the list is gathered after it.
	if (m_fill)
		m_fill(this);
	std::vector<IResourceManagerRequest*> requests;
	requests.reserve(m_requests.size());
	for (const auto& request : m_requests)
		requests.push_back(request.get());
	// An empty batch queues nothing and gets no completion; IsFinished then compares 0 with 0.
	if (!requests.empty())
		GetResourceManager().QueueRequests(requests.data(), requests.size());
}

IResourceManagerRequest::CompletionCallback TRequestsBatch::CountCompletion()
{
	return [this](IResourceManagerRequest*) {
		// A completion reads the batch before it counts, never after: the
		// last one's count lets the batch be freed under the others.
		const int32_t total = int32_t(m_requests.size());
		// fetch_add returns the value before the addition: of three requests, the last to complete
		// gets 2, and 2 + 1 equals the total, so m_done is called once.
		if (m_completed.fetch_add(1) + 1 == total && m_done)
			m_done(this);
	};
}

// IsIdle is asked first, since Run may still be filling m_requests.
bool TRequestsBatch::IsFinished() const { return IsIdle() && m_completed.load() == int32_t(m_requests.size()); }

void TRequestsBatch::Delete(TRequestsBatch*& slot)
{
	// The slot is cleared before the wait, so nobody picks up the batch from it while it is being
	// deleted.
	TRequestsBatch* batch = std::exchange(slot, nullptr);
	if (!batch)
		return;
	IOTasks.Wait(batch);
	delete batch;
}

void TRequestsBatch::Cancel()
{
	// Run fills and queues m_requests, so it has to end before the list is walked.
	IOTasks.Wait(this);
	for (const RCPtr<IResourceManagerRequest>& request : m_requests) {
		int32_t state = rsQueued;
		// A failed exchange writes the actual state into state. A request still queued is
		// cancelled right here; one already started must first agree through TryCancel, and the
		// second exchange fails if it has moved on meanwhile.
		bool cancelled = request->m_state.compare_exchange_strong(state, rsCancelled);
		if (!cancelled && state == rsStarted && request->TryCancel()) {
			state = rsStarted;
			cancelled = request->m_state.compare_exchange_strong(state, rsCancelled);
		}
		if (cancelled)
			request->OnCancelled();
		if (!request->IsIdle())
			request->GetQueue()->Wait(request.get());
	}
}

void CancelPendingRequests()
{
	if (g_CancellableRequestsBatch)
		g_CancellableRequestsBatch->Cancel();
}

// --- The request thread --------------------------------------------------------

ResourceRequestQueue::~ResourceRequestQueue()
{
	Stop();
	ReleaseQueued();
}

void ResourceRequestQueue::Queue(IResourceManagerRequest* const* requests, size_t count)
{
	{
		std::lock_guard lock(m_queueLock);
		for (size_t i = 0; i < count; ++i) {
			// Stored before the request enters the list, and under the lock the thread needs to
			// take it, so the thread finds rsQueued when it tries to start it.
			requests[i]->m_state.store(rsQueued);
			m_queued.emplace_back(requests[i]);
		}
	}
	Signal();
}

void ResourceRequestQueue::Signal()
{
	// Set already: the thread has not reset it yet, so it has still to look
	// at its queue.
	if (m_signalled.load())
		return;
	std::lock_guard lock(m_wakeLock);
	m_signalled.store(true);
	m_wake.notify_all();
}

void ResourceRequestQueue::WaitForWake(int32_t ms)
{
	std::unique_lock lock(m_wakeLock);
	// The predicate also catches a signal set before the wait began. A negative ms waits without
	// limit.
	if (ms < 0)
		m_wake.wait(lock, [this] { return m_signalled.load(); });
	else
		m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_signalled.load(); });
	// Cleared before the thread looks at its queue again, so requests queued after that look raise
	// a new signal.
	m_signalled.store(false);
}

void ResourceRequestQueue::Sleep(int32_t ms)
{
	std::unique_lock lock(m_wakeLock);
	// The predicate ignores m_signalled, so new requests do not cut a throttle pause short;
	// clearing m_runningFlag does.
	m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_runningFlag.load(); });
}

void ResourceRequestQueue::DefaultPause(ResourceRequestQueue& queue, int32_t ms, bool wake)
{
	if (wake)
		queue.WaitForWake(ms);
	else
		queue.Sleep(ms);
}

bool ResourceRequestQueue::HasRunningRequests()
{
	if (!m_runningFlag.load())
		return false;
	if (m_runningCount.load() > 0)
		return true;
	std::lock_guard lock(m_queueLock);
	return !m_queued.empty();
}

void ResourceRequestQueue::ReleaseQueued()
{
	std::vector<RCPtr<IResourceManagerRequest>> queued;
	{
		// The requests are swapped out, and their counts fall when the vector is destroyed after
		// the lock is gone, so destructors do not run under it.
		std::lock_guard lock(m_queueLock);
		queued.swap(m_queued);
	}
}

void ResourceRequestQueue::Start()
{
	if (m_thread)
		return;
	// Set before the thread exists, because RunCycles returns as soon as it reads false; taken
	// back if creation fails.
	m_runningFlag.store(true);
	uint32_t threadId = 0;
	if (!CreateThread(&m_thread, kRequestThreadStack, ThreadMain, this, &threadId)) {
		m_thread = nullptr;
		m_runningFlag.store(false);
	}
}

void ResourceRequestQueue::Stop()
{
	if (!m_thread)
		return;
	m_runningFlag.store(false);
	{
		// Also ends a throttle sleep, which a set event does not.
		std::lock_guard lock(m_wakeLock);
		m_signalled.store(true);
	}
	m_wake.notify_all();
	const bool ended = platform::JoinThread(m_thread, kStopWaitMs, nullptr);
	platform::CloseThread(m_thread);
	m_thread = nullptr;
	if (!ended)
		return; // the thread still owns its lists
	// The thread has ended, so its list may be used here. Submitted requests can still be running
	// in their own queues and are waited for before their counts are dropped.
	for (const RCPtr<IResourceManagerRequest>& request : m_running)
		request->GetQueue()->Wait(request.get());
	m_running.clear();
	m_runningCount.store(0);
}

uint32_t ResourceRequestQueue::ThreadMain(void* queue)
{
	MOR::SetThreadName("ResMgrRequests", platform::CurrentThreadId());
	static_cast<ResourceRequestQueue*>(queue)->RunCycles();
	return 0;
}

void ResourceRequestQueue::RunCycles()
{
	// Waiting to start, oldest first: new requests join only once it has
	// emptied, so a cycle that stops at the budget keeps the order.
	std::vector<RCPtr<IResourceManagerRequest>> local;
	while (m_runningFlag.load()) {
		if (local.empty()) {
			// The streamer gets its turn only when the local list is empty, and without the
			// queue's lock.
			if (BT::TAssetLODStreamer* streamer = BT::g_AssetLODStreamer.load())
				streamer->Run();
			std::lock_guard lock(m_queueLock);
			local.swap(m_queued);
		}
		// Read anew in each cycle, so a changed setting counts from the next one.
		const int64_t budget = VEX::ResReqTmpMemSize.m_value * 1024;

		int64_t sum = 0;
		// Idle requests leave first, so the sum covers just those that still use the budget.
		std::erase_if(m_running, [](const RCPtr<IResourceManagerRequest>& request) { return request->IsIdle(); });
		for (const RCPtr<IResourceManagerRequest>& request : m_running)
			sum += request->m_memoryEstimate;
		int32_t running = int32_t(m_running.size());
		m_runningCount.store(running);

		int64_t started = 0;
		bool startedAny = false;
		while (!local.empty()) {
			// With a budget of 100 and 60 in use, a request of 50 would make 110 and ends the
			// loop; with nothing running, even one of 150 starts.
			IResourceManagerRequest* request = local.back().get();
			// One oversized request still starts when nothing runs.
			if (running != 0 && sum + request->m_memoryEstimate > budget)
				break;
			int32_t state = rsQueued;
			// Fails when the request was cancelled while it waited; the state read next shows
			// which side won.
			request->m_state.compare_exchange_strong(state, rsStarted);
			if (request->m_state.load() == rsStarted) {
				sum += request->m_memoryEstimate;
				started += request->m_memoryEstimate;
				startedAny = true;
				// Moved into m_running before Submit, so a count keeps the request alive while it
				// runs; pop_back below then removes an emptied slot.
				m_running.push_back(std::move(local.back()));
				m_runningCount.store(++running);
				request->GetQueue()->Submit(request);
			}
			local.pop_back(); // a cancelled request is dropped here
		}

		// A rate setting of 25600 gives 26214400; after starting 52428800 the pause is 52428800 *
		// 1000 / 26214400 = 2000 ms, cut to 1000. Without a throttle, a cycle that started
		// something goes straight on, and one that started nothing waits for a signal, with a time
		// limit while requests run.
		const int64_t rate = VEX::ResReqMemPerSec.m_value * 1024;
		const int64_t throttleMs = rate > 0 ? started * 1000 / rate : 0;
		if (throttleMs > 0)
			m_pause(*this, int32_t(std::min(throttleMs, kMaxThrottleMs)), false);
		else if (!startedAny)
			m_pause(*this, m_running.empty() ? -1 : kRunningWaitMs, true);
	}
}

// --- The manager's side ----------------------------------------------------------

void ResourceManager::StartRequestThread() { m_requests->Start(); }
void ResourceManager::StopRequestThread() { m_requests->Stop(); }
bool ResourceManager::HasRunningRequests() { return m_requests->HasRunningRequests(); }
void ResourceManager::QueueRequests(IResourceManagerRequest* const* requests, size_t count)
{
	m_requests->Queue(requests, count);
}
void ResourceManager::SignalRequestThread() { m_requests->Signal(); }

} // namespace MOR
