// Resource requests and the request thread.
//
// A holder asks for a resource with RequestResource and gets its reference at
// once. When the resource is not loaded, its entry gets one request, queued
// for the thread "ResMgrRequests", which starts queued requests newest first
// (what was asked for last is usually what the camera looks at now) within a
// budget of temporary memory ("config.ResReqTmpMemSize", KiB) and an optional
// throttle ("config.ResReqMemPerSec", KiB per second), by submitting each
// request's task to its queue ("IO Task"). The thread itself never loads.
//
// A load that requests further resources (a mesh its material) waits for
// them: it completes only once every resource it asked for during its Load
// has completed. Completion installs the object in its entry and runs the
// callbacks, in the order they were added; a failed load completes too, with
// nothing installed, and leaves its entry so that the next request retries.
//
// Locks, in the order they may nest: an entry's lock, then a waiting
// request's lock, then the lock of the request it waits for. Completion
// holds one request lock at a time and calls callbacks under none.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "BT/resources/crResource.h"
#include "MOR/memory/crRefCounted.h"
#include "MOR/tasks/crTask.h"

namespace VEX {
class LuaInt;
extern LuaInt ResReqTmpMemSize; // "config.ResReqTmpMemSize", KiB
extern LuaInt ResReqMemPerSec;  // "config.ResReqMemPerSec", KiB per second; 0 or less: no throttle
} // namespace VEX

namespace MOR {

inline constexpr char kErrorLoadingResource[] = "Error \"%s\" loading resource at path: %s";

enum ERequestState : int32_t {
	rsCreated = 0,
	rsQueued = 1,
	rsStarted = 2,           // its task has been submitted
	rsWaitingForDependencies = 3,
	rsFailed = 4,
	rsComplete = 5,
	rsCancelled = 6,
};

// The base of every request: counted by its holders, and a task of its queue.
class IResourceManagerRequest : public RefCounted, public Task {
public:
	using CompletionCallback = std::function<void(IResourceManagerRequest* request)>;

	// Counts entry (may be null) for the request's whole life.
	explicit IResourceManagerRequest(ResourceEntry* entry = nullptr);
	~IResourceManagerRequest() override;

	// The count's release: a request is never handed to its queue to be
	// released.
	void Release() override { RefCounted::Release(); }

	// Asks a started request to stop; true when it agrees.
	virtual bool TryCancel() { return false; }
	virtual TaskQueue* GetQueue() { return &IOTasks; }
	// The work; null or an error text.
	virtual const char* Execute() = 0;
	// Once a cancellation has taken the request out of its course.
	virtual void OnCancelled() {}

	// Execute, then the state (failed or complete) and the callback.
	void Run() override;

	// Runs callback after those added before it.
	void AddCompletionCallback(CompletionCallback callback);
	int32_t GetState() const { return m_state.load(); }

	int32_t m_memoryEstimate = 0; // bytes of temporary memory held while running
	ResourceEntry* m_entry;
	std::atomic<int32_t> m_state{rsCreated};

protected:
	// Takes the callback out under the lock and calls it without.
	void CallCompletionCallback();

	std::mutex m_lock;
	CompletionCallback m_callback;
};

// The request that loads one entry.
class TResourceObjRequest final : public IResourceManagerRequest {
public:
	explicit TResourceObjRequest(ResourceEntry& entry) : IResourceManagerRequest(&entry) {}

	// Load through the loader of the entry's metadata.
	const char* Execute() override;
	// Loads (unless a synchronous load came first) with this request as the
	// thread's current loading request, then completes unless dependencies
	// are pending: the last of them completes it.
	void Run() override;
	void OnCancelled() override;

	// Makes waiting wait for this request, unless the entry is loaded.
	void AddWaitingRequest(TResourceObjRequest* waiting);
	int32_t PendingDependencies();

	// The request whose Load runs on this thread; null otherwise.
	static TResourceObjRequest* Current();

private:
	void Complete();
	void DependencyDone();
	// Lets go of the entry's pending-request field when it is this request.
	void LeaveEntry();

	std::unique_ptr<IResource> m_loaded;
	int32_t m_pendingDependencies = 0; // under m_lock
	std::vector<RCPtr<TResourceObjRequest>> m_waiting; // under m_lock
};

// Makes sure entry's load is requested: creates and queues the entry's
// request when it has none, adds completion to it (and the current loading
// request as a waiter). True, leaving completion untouched, when the entry
// is loaded.
bool QueueEntryRequest(ResourceEntry& entry, IResourceManagerRequest::CompletionCallback* completion);

// Sets out to a reference to the resource of id at once, and queues its load
// when it is not loaded; callback runs with a reference when the request
// completes (also after a failed load), or here when the resource is loaded.
// False, with out empty and no callback, for id 0 (or one that names no
// text).
template <class T, int Kind>
bool RequestResource(HResourceID id, TResourceReference<T, Kind>& out,
					 std::function<void(const TResourceReference<T, Kind>& ref)> callback = {})
{
	ResourceEntry* entry = id ? GetResourceManager().GetEntry(id, true) : nullptr;
	if (!entry) {
		out.Release();
		return false;
	}
	out = TResourceReference<T, Kind>::FromEntry(entry);
	if (!callback) {
		QueueEntryRequest(*entry, nullptr);
		return true;
	}
	IResourceManagerRequest::CompletionCallback completion = [callback = std::move(callback), entry](IResourceManagerRequest*) {
		callback(TResourceReference<T, Kind>::FromEntry(entry));
	};
	if (QueueEntryRequest(*entry, &completion))
		completion(nullptr);
	return true;
}

// Whether the calling thread defers resource loads: readers of stored
// resource references then queue each load instead of loading on the
// reading thread. Off until the thread sets it.
bool IsDeferringResourceLoads();
// Sets the calling thread's mode; the previous mode.
bool SetDeferResourceLoads(bool defer);

// A reference read from storage: on a thread that defers loads, one whose
// load is queued (it resolves when the load completes); otherwise the entry
// at once, loaded on this thread when it is not loaded yet. Id 0 gives the
// empty reference.
template <class T, int Kind>
void ReadResourceReference(HResourceID id, TResourceReference<T, Kind>& out)
{
	if (IsDeferringResourceLoads())
		RequestResource(id, out);
	else
		TResourceReference<T, Kind>::FromId(id, out);
}

// Whether the entry of id is of the kind whose loader's type id is typeName.
bool IsResourceOfKind(HResourceID id, const char* typeName);

// The resource id of a path that came from outside for a reference of T: 0
// when it names no resource, or when T names its kind (kResourceTypeName)
// and the path names a resource of another kind, whose object T's holders
// would take for one of theirs.
template <class T>
HResourceID ResourceIDForReference(const char* path)
{
	const HResourceID id = GetResourceManager().GetResourceID(path);
	if constexpr (requires { T::kResourceTypeName; }) {
		if (id && !IsResourceOfKind(id, T::kResourceTypeName))
			return 0;
	}
	return id;
}

template <class T, int Kind>
const char* PersistStream<0>::ReadResourceReference(TResourceReference<T, Kind>& out)
{
	StrID path;
	if (const char* error = ReadStrID(path))
		return error;
	MOR::ReadResourceReference(path.IsEmpty() ? 0 : ResourceIDForReference<T>(path.Text()), out);
	return nullptr;
}

// A group of requests run and awaited together. Its owner sets the fill
// callback, keeps the batch in a slot and submits it to "IO Task"; Run fills
// the batch and queues its requests. Each request's completion callback
// (CountCompletion) counts it; the last calls the done callback.
class TRequestsBatch : public Task {
public:
	using Callback = std::function<void(TRequestsBatch* batch)>;

	void Run() override;
	// The completion callback of one request of this batch.
	IResourceManagerRequest::CompletionCallback CountCompletion();
	// The task is idle and every request has completed.
	bool IsFinished() const;
	// Waits for the task, cancels the requests that have not started (and
	// started ones that agree) and waits for the tasks of the rest. A
	// cancelled request never runs nor calls back, so the batch never
	// finishes: its owner deletes it.
	void Cancel();
	// Waits for the task, then frees the batch (its callbacks and requests)
	// and clears the slot.
	static void Delete(TRequestsBatch*& slot);

	std::vector<RCPtr<IResourceManagerRequest>> m_requests;
	std::atomic<int32_t> m_completed{0};
	Callback m_fill;
	Callback m_done;
};

// The process's one cancellable batch; its creator fills the slot.
extern TRequestsBatch* g_CancellableRequestsBatch;

// Cancels the cancellable batch, if any (TRequestsBatch::Cancel).
void CancelPendingRequests();

// How the request thread pauses: a throttle sleep of ms, or a wait on the
// wake event of at most ms (-1: without limit). Tests replace it to see the
// pauses without waiting them out.
using RequestPauseHook = void (*)(ResourceRequestQueue& queue, int32_t ms, bool wake);

// The queue lock, the queued and running requests, the wake event and the
// thread "ResMgrRequests", one per manager.
class ResourceRequestQueue {
public:
	ResourceRequestQueue() = default;
	~ResourceRequestQueue();

	void Start();
	void Stop();
	bool HasRunningRequests();
	void Queue(IResourceManagerRequest* const* requests, size_t count);
	void Signal();
	// Waits for the wake event up to ms (-1: without limit), then resets it.
	void WaitForWake(int32_t ms);
	// Sleeps ms, or less when the thread is stopped meanwhile.
	void Sleep(int32_t ms);
	// Drops the queued requests (at the manager's end).
	void ReleaseQueued();
	void SetPauseHook(RequestPauseHook hook) { m_pause = hook ? hook : DefaultPause; }
	int32_t RunningCount() const { return m_runningCount.load(); }

private:
	static void DefaultPause(ResourceRequestQueue& queue, int32_t ms, bool wake);
	static uint32_t ThreadMain(void* queue);
	void RunCycles();

	std::mutex m_queueLock;
	std::vector<RCPtr<IResourceManagerRequest>> m_queued;  // oldest first; under m_queueLock
	std::vector<RCPtr<IResourceManagerRequest>> m_running; // the thread's, and the stop's once it has ended
	std::atomic<bool> m_runningFlag{false};
	ThreadHandle m_thread = nullptr;
	// The wake event: manual reset. Setting a set event takes no lock.
	std::mutex m_wakeLock;
	std::condition_variable m_wake;
	std::atomic<bool> m_signalled{false};
	std::atomic<int32_t> m_runningCount{0};
	RequestPauseHook m_pause = DefaultPause;
};

} // namespace MOR
