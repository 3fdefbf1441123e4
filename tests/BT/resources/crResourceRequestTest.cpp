/*
 * Runs the resource request queue against a real ResourceManager whose single loader does what
 * each test scripts. Requests go through RequestResource or QueueRequest, the request thread hands
 * them to IO workers, and completion callbacks append text to an event log that the test body
 * waits on and compares. Gates hold chosen loads open so that states between start and finish can
 * be checked. The fixture leaves the request thread stopped, so a test can queue work in a known
 * order before StartRequestThread. Globals such as the manager pointer, the memory settings and
 * the worker count are replaced in SetUp and put back in TearDown.
 */
#include "BT/resources/crResourceRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MOR/core/appConfig.h"
#include "testSupport.h"
#include "tests/BT/resources/resourceTestSupport.h"

namespace {

using MOR::HResourceID;
using MOR::ResourceEntry;
using MOR::StrID;
using Ref = MOR::TResourceReference<>;

// A one-shot event; waits are bounded so a fault fails instead of hanging.
class RequestTestEvent {
public:
	void Set()
	{
		// The flag changes under the same lock that Wait tests it with, so a Set between the test
		// and the sleep is not missed. It is not cleared again, so a Wait that comes after Set
		// returns at once.
		std::lock_guard lock(m_lock);
		m_set = true;
		m_changed.notify_all();
	}
	// Returns the flag's value when the wait ends: false means ten seconds passed without a Set.
	bool Wait()
	{
		std::unique_lock lock(m_lock);
		return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_set; });
	}
	bool IsSet()
	{
		std::lock_guard lock(m_lock);
		return m_set;
	}

private:
	std::mutex m_lock;
	std::condition_variable m_changed;
	bool m_set = false;
};

// What happened, in order, across threads.
class RequestEventLog {
public:
	void Add(const std::string& what)
	{
		std::lock_guard lock(m_lock);
		m_events.push_back(what);
		m_changed.notify_all();
	}
	// Waits until what has been added.
	bool WaitFor(const std::string& what)
	{
		// The whole history is searched, so an event added before the call counts too. The match
		// is exact: waiting for "done mesh" is not satisfied by "done mesh (empty)".
		std::unique_lock lock(m_lock);
		return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
			return std::find(m_events.begin(), m_events.end(), what) != m_events.end();
		});
	}
	// Gives a copy taken under the lock, so the caller can compare it while workers go on adding
	// events.
	std::vector<std::string> Events()
	{
		std::lock_guard lock(m_lock);
		return m_events;
	}

private:
	std::mutex m_lock;
	std::condition_variable m_changed;
	std::vector<std::string> m_events;
};

// Carries no data; the tests only ask whether a reference holds an object.
struct RequestLoaded : MOR::IResource {};

// A mesh-like kind whose loads do what the test gives for the entry's name.
struct ScriptedLoader : test::FakeLoaderBase {
	ScriptedLoader() : FakeLoaderBase({MOR::rfQdm}, MOR::rfQdm) {}
	StrID GetTypeId() const override { return StrID("MeshResource"); }
	// Runs the script for the entry's name and hands its error text back; null means success. Only
	// a successful load fills out, which is why a failed one leaves the reference empty.
	const char* Load(std::unique_ptr<MOR::IResource>& out, ResourceEntry& entry) override
	{
		const std::string name = StrID(entry.m_id).Text();
		{
			// The lock covers the count alone. A script may block on a gate for seconds, and Loads
			// must still answer the test meanwhile.
			std::lock_guard lock(m_loadsLock);
			++m_loads[name];
		}
		const char* error = nullptr;
		// A name without a script loads at once and succeeds. The lookup takes no lock, hence the
		// rule that scripts are set first.
		if (auto found = m_onLoad.find(name); found != m_onLoad.end())
			error = found->second();
		if (!error)
			out = std::make_unique<RequestLoaded>();
		return error;
	}
	std::map<std::string, std::function<const char*()>> m_onLoad; // set before loads start
	int Loads(const std::string& name)
	{
		// A name that was not loaded is inserted with a count of 0, so asking for it needs no
		// earlier load.
		std::lock_guard lock(m_loadsLock);
		return m_loads[name];
	}
	std::mutex m_loadsLock;
	std::map<std::string, int> m_loads;
};

// A request kind that records its runs and may hold its task on a gate.
struct GatedTestRequest : MOR::IResourceManagerRequest {
	// The log is kept by reference and the gate by pointer, so both must outlive the task's run.
	GatedTestRequest(std::string name, RequestEventLog& log, int32_t estimate, RequestTestEvent* gate = nullptr)
		: m_name(std::move(name)), m_log(log), m_gate(gate)
	{
		m_memoryEstimate = estimate;
	}
	const char* Execute() override
	{
		m_log.Add("start " + m_name);
		// Between "start" and "end" the task counts as running. Without a gate the two events
		// follow directly; with one, the task goes on when the gate is set or its ten seconds are
		// up.
		if (m_gate)
			m_gate->Wait();
		m_log.Add("end " + m_name);
		return nullptr;
	}
	std::string m_name;
	RequestEventLog& m_log;
	RequestTestEvent* m_gate;
};

// The pauses of the request thread, as (ms, wake) pairs.
struct RequestPauseRecord {
	std::mutex lock;
	std::condition_variable changed;
	std::vector<std::pair<int32_t, bool>> pauses;

	bool WaitFor(int32_t ms, bool wake)
	{
		std::unique_lock guard(lock);
		// Looks through the recorded pauses as well as new ones, so a pause taken before this call
		// is found.
		return changed.wait_for(guard, std::chrono::seconds(10), [&] {
			return std::find(pauses.begin(), pauses.end(), std::pair{ms, wake}) != pauses.end();
		});
	}
};
// The hook is a plain function and finds the running test's record through this pointer. It does
// not test for null, so the pointer must be set before the request thread starts and stay set
// until it has stopped.
RequestPauseRecord* g_pauses = nullptr;

// Records the pause; wake waits still wait for the event (bounded by the
// thread's own limit), throttle sleeps return at once.
void RecordRequestPause(MOR::ResourceRequestQueue& queue, int32_t ms, bool wake)
{
	{
		// The record's lock is released before the wait below. Held through an unlimited wait, it
		// would block the test in WaitFor.
		std::lock_guard guard(g_pauses->lock);
		g_pauses->pauses.emplace_back(ms, wake);
		g_pauses->changed.notify_all();
	}
	if (wake)
		queue.WaitForWake(ms);
}

// A manager of the scripted kind as the process's manager, with IO workers
// and the thread's pauses recorded.
class ResourceRequestTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The worker count belongs to the whole process, so the old one is kept for TearDown.
		m_workers = MOR::IOTasks.ThreadCount();
		MOR::IOTasks.SetThreadCount(4, 0x80000);
		MOR::ResourceTypeRegistry registry;
		MOR::AddResourceTypeModule(registry, "reMeshResource", [](MOR::TypeLoaderList& loaders) {
			// The factory lambda captures nothing, so the new loader is passed to the tests
			// through a static member.
			loaders.emplace_back(s_loader = new ScriptedLoader);
		});
		m_manager = std::make_unique<MOR::ResourceManager>(registry);
		// References and requests reach the manager through this global, so the old pointer is
		// swapped out here and kept.
		m_previous = MOR::g_ResourceManager.exchange(m_manager.get());
		g_pauses = &m_pauses;
		m_manager->GetRequestQueue().SetPauseHook(RecordRequestPause);
		m_budget = VEX::ResReqTmpMemSize.m_value;
		m_rate = VEX::ResReqMemPerSec.m_value;
	}
	void TearDown() override
	{
		// The thread stops first: its pause hook uses g_pauses, and the callbacks it leads to
		// write to m_log.
		m_manager->StopRequestThread();
		// The global is put back before the manager is destroyed, so it does not point at a dead
		// object.
		MOR::g_ResourceManager.store(m_previous);
		m_manager.reset();
		g_pauses = nullptr;
		VEX::ResReqTmpMemSize.m_value = m_budget;
		VEX::ResReqMemPerSec.m_value = m_rate;
		MOR::IOTasks.SetThreadCount(m_workers, 0x80000);
	}

	ScriptedLoader& Loader() { return *s_loader; }
	// The id of a mesh name ("Name.qdm"), resolved to the scripted kind.
	HResourceID Mesh(const char* name)
	{
		const HResourceID id = StrID(name).m_id;
		ResourceEntry* entry = m_manager->GetEntry(id, true);
		// No file stands behind these names, so the metadata that leads to the scripted loader is
		// attached by hand. A second call for the same name keeps what is there.
		if (!entry->m_metadata)
			entry->m_metadata = new test::FakeMetadata(s_loader, MOR::rfQdm);
		return id;
	}
	// A callback that logs "done NAME" with whether the resource is loaded.
	std::function<void(const Ref&)> LogDone(const std::string& name)
	{
		// Whether the object is there is asked when the callback runs, not when it is made, so
		// "(empty)" tells of a load that ended without one.
		return [this, name](const Ref& ref) { m_log.Add("done " + name + (ref.Get() ? "" : " (empty)")); };
	}

	static inline ScriptedLoader* s_loader = nullptr;
	std::unique_ptr<MOR::ResourceManager> m_manager;
	MOR::ResourceManager* m_previous = nullptr;
	RequestPauseRecord m_pauses;
	RequestEventLog m_log;
	int32_t m_workers = 0;
	int64_t m_budget = 0, m_rate = 0;
};

TEST_F(ResourceRequestTest, LoadedResourcesAndIdZeroCallBackAtOnceOrNever)
{
	const HResourceID id = Mesh("Loaded.qdm");
	// FromId loads on this thread, so the request below meets an object that is already there.
	Ref held = Ref::FromId(id);
	ASSERT_NE(held.Get(), nullptr);

	Ref out;
	EXPECT_TRUE((MOR::RequestResource<MOR::IResource, 0>(id, out, LogDone("loaded"))));
	EXPECT_EQ(m_log.Events(), std::vector<std::string>{"done loaded"}); // on this thread, before the return
	EXPECT_EQ(out.GetEntry()->m_pendingRequest, nullptr);
	EXPECT_FALSE(m_manager->HasRunningRequests());

	// Id 0 gives false, empties out, which still held the mesh, and drops the callback: the log
	// stays at one event.
	EXPECT_FALSE((MOR::RequestResource<MOR::IResource, 0>(0, out, LogDone("zero"))));
	EXPECT_FALSE(out);
	EXPECT_EQ(m_log.Events().size(), 1u);
}

TEST_F(ResourceRequestTest, OneRequestPerEntryCallsBackInRequestOrder)
{
	const HResourceID id = Mesh("Twice.qdm");
	Ref first, second;
	MOR::RequestResource<MOR::IResource, 0>(id, first, LogDone("first"));
	// With the thread not started the request stays pending, so its pointer can be compared with
	// what the second call finds. Both callers share it, and the loader later runs once for both.
	MOR::TResourceObjRequest* request = first.GetEntry()->m_pendingRequest;
	MOR::RequestResource<MOR::IResource, 0>(id, second, LogDone("second"));
	EXPECT_EQ(second.GetEntry()->m_pendingRequest, request);
	EXPECT_EQ(request->GetState(), MOR::rsQueued);
	// Nothing runs before the thread does.
	EXPECT_FALSE(m_manager->HasRunningRequests());

	m_manager->StartRequestThread();
	// "done second" is the last event expected, so once it is there the full order can be
	// compared.
	ASSERT_TRUE(m_log.WaitFor("done second"));
	EXPECT_EQ(m_log.Events(), (std::vector<std::string>{"done first", "done second"}));
	EXPECT_EQ(Loader().Loads("Twice.qdm"), 1);
	EXPECT_NE(first.Get(), nullptr);
	EXPECT_EQ(first.GetEntry()->m_pendingRequest, nullptr);
}

TEST_F(ResourceRequestTest, StoredReferencesLoadAtOnceUnlessTheThreadDefersLoads)
{
	const HResourceID now = Mesh("Now.qdm"), later = Mesh("Later.qdm");
	Ref ref;
	MOR::ReadResourceReference(now, ref);
	EXPECT_NE(ref.Get(), nullptr);
	EXPECT_EQ(Loader().Loads("Now.qdm"), 1);

	// The call returns the setting it replaces: false here, and true when deferring is switched
	// off again below.
	EXPECT_FALSE(MOR::SetDeferResourceLoads(true));
	MOR::ReadResourceReference(later, ref);
	EXPECT_TRUE(MOR::SetDeferResourceLoads(false));
	// Queued, not loaded on this thread; the request thread loads it.
	EXPECT_EQ(ref.Get(), nullptr);
	MOR::TResourceObjRequest* request = ref.GetEntry()->m_pendingRequest;
	ASSERT_NE(request, nullptr);
	EXPECT_EQ(request->GetState(), MOR::rsQueued);
	// ReadResourceReference takes no callback. A second request for the same entry joins the
	// pending one and gives the test something to wait for.
	Ref waiter;
	MOR::RequestResource<MOR::IResource, 0>(later, waiter, LogDone("later"));
	m_manager->StartRequestThread();
	ASSERT_TRUE(m_log.WaitFor("done later"));
	EXPECT_NE(ref.Get(), nullptr);

	// Reading id 0 clears a reference that held an entry before.
	MOR::ReadResourceReference(0, ref);
	EXPECT_FALSE(ref);
}

TEST_F(ResourceRequestTest, LoadsWaitForWhatTheyRequestButNotForLoadedResources)
{
	const HResourceID mesh = Mesh("Crate.qdm"), material = Mesh("Wood.qdm"), texture = Mesh("Grain.qdm");
	// Held for the whole test so that the texture stays loaded when the mesh asks for it.
	Ref loadedTexture = Ref::FromId(texture);
	RequestTestEvent materialGate, meshLoaded;
	Ref meshMaterial, meshTexture;
	MOR::TResourceObjRequest* meshRequest = nullptr;
	// This runs inside the mesh's own load, where Current() is the mesh's request. What is
	// requested here becomes something the mesh must wait for. The event is set last, so the test
	// reads meshRequest only after it was written.
	Loader().m_onLoad["Crate.qdm"] = [&]() -> const char* {
		meshRequest = MOR::TResourceObjRequest::Current();
		MOR::RequestResource<MOR::IResource, 0>(material, meshMaterial);
		MOR::RequestResource<MOR::IResource, 0>(texture, meshTexture);
		meshLoaded.Set();
		return nullptr;
	};
	Loader().m_onLoad["Wood.qdm"] = [&]() -> const char* {
		materialGate.Wait();
		return nullptr;
	};

	m_manager->StartRequestThread();
	Ref ref;
	MOR::RequestResource<MOR::IResource, 0>(mesh, ref, LogDone("mesh"));
	ASSERT_TRUE(meshLoaded.Wait());
	// The material adds a wait; the loaded texture adds none.
	EXPECT_EQ(meshRequest->PendingDependencies(), 1);
	// The material is still held at its gate, so this call joins its pending request and only adds
	// a callback that logs.
	MOR::RequestResource<MOR::IResource, 0>(material, meshMaterial, LogDone("material"));
	// The mesh's Load has returned by now, yet its callback has not run, because the count of
	// pending dependencies is still 1.
	EXPECT_TRUE(m_log.Events().empty());

	materialGate.Set();
	ASSERT_TRUE(m_log.WaitFor("done mesh"));
	EXPECT_EQ(m_log.Events(), (std::vector<std::string>{"done material", "done mesh"}));
	EXPECT_NE(ref.Get(), nullptr);
	EXPECT_NE(meshMaterial.Get(), nullptr);
}

TEST_F(ResourceRequestTest, FailedLoadsReportCallBackReleaseWaitersAndRetry)
{
	test::LogCapture log;
	// Errors are logged once per text: a name of its own for each run.
	static int s_run = 0;
	const std::string broken = "Broken" + std::to_string(s_run++) + ".qdm";
	const HResourceID mesh = Mesh("Barrel.qdm"), material = Mesh(broken.c_str());
	// Read by the loading worker and written by the test, hence atomic.
	std::atomic<bool> fail{true};
	Ref meshMaterial;
	Loader().m_onLoad["Barrel.qdm"] = [&]() -> const char* {
		MOR::RequestResource<MOR::IResource, 0>(material, meshMaterial, LogDone("material"));
		return nullptr;
	};
	Loader().m_onLoad[broken] = [&]() -> const char* { return fail ? "cannot read" : nullptr; };

	m_manager->StartRequestThread();
	Ref ref;
	MOR::RequestResource<MOR::IResource, 0>(mesh, ref, LogDone("mesh"));
	// The mesh reports without "(empty)": a failed dependency releases its waiter and does not
	// make the waiter fail.
	ASSERT_TRUE(m_log.WaitFor("done mesh"));
	EXPECT_EQ(m_log.Events(), (std::vector<std::string>{"done material (empty)", "done mesh"}));
	EXPECT_EQ(meshMaterial.Get(), nullptr);
	// The finished request is detached from the entry even after an error. That lets the request
	// for the same id below start a second load.
	EXPECT_EQ(meshMaterial.GetEntry()->m_pendingRequest, nullptr);
	EXPECT_NE(log.Take().find("Error \"cannot read\" loading resource at path: Meshes/" + broken), std::string::npos);

	fail = false;
	Ref again;
	MOR::RequestResource<MOR::IResource, 0>(material, again, LogDone("again"));
	ASSERT_TRUE(m_log.WaitFor("done again"));
	EXPECT_EQ(Loader().Loads(broken), 2);
	EXPECT_NE(again.Get(), nullptr);
}

TEST_F(ResourceRequestTest, TheBudgetStartsTheNewestFirstAndHoldsTheRest)
{
	// Each request estimates 1 << 20 bytes, 1,024 times this budget. The newer one starts all the
	// same, since nothing else is running, and the older waits until it has ended.
	VEX::ResReqTmpMemSize.m_value = 1; // KiB
	RequestTestEvent newerGate;
	MOR::RCPtr<GatedTestRequest> older = new GatedTestRequest("older", m_log, 1 << 20);
	MOR::RCPtr<GatedTestRequest> newer = new GatedTestRequest("newer", m_log, 1 << 20, &newerGate);
	// Both are queued before the thread starts, so the thread chooses between them and arrival
	// time plays no part.
	m_manager->QueueRequest(older.get());
	m_manager->QueueRequest(newer.get());

	m_manager->StartRequestThread();
	ASSERT_TRUE(m_log.WaitFor("start newer"));
	// Held by the budget, the thread looks again every 5 ms.
	ASSERT_TRUE(m_pauses.WaitFor(5, true));
	EXPECT_EQ(older->GetState(), MOR::rsQueued);
	EXPECT_TRUE(m_manager->HasRunningRequests());

	newerGate.Set();
	ASSERT_TRUE(m_log.WaitFor("end older"));
	EXPECT_EQ(m_log.Events(), (std::vector<std::string>{"start newer", "end newer", "start older", "end older"}));
	// "end older" is logged from inside Execute, before the task itself is finished. The state can
	// be checked only after this wait.
	MOR::IOTasks.Wait(older.get());
	EXPECT_EQ(older->GetState(), MOR::rsComplete);
}

TEST_F(ResourceRequestTest, TheThreadWaitsWhenIdleAndThrottlesWhatItStarted)
{
	m_manager->StartRequestThread();
	ASSERT_TRUE(m_pauses.WaitFor(-1, true)); // nothing to do: the wake event without limit
	EXPECT_TRUE(m_manager->HasRunningRequests() == false);

	// The hook returns from throttle sleeps at once, so the test sees the length asked for without
	// spending it.
	VEX::ResReqMemPerSec.m_value = 1024; // KiB per second
	MOR::RCPtr<GatedTestRequest> big = new GatedTestRequest("big", m_log, 2 << 20);
	m_manager->QueueRequest(big.get());
	// 2 MiB at 1 MiB/s is 2,000 ms, capped at 1,000.
	EXPECT_TRUE(m_pauses.WaitFor(1000, false));
	EXPECT_TRUE(m_log.WaitFor("end big"));
}

TEST_F(ResourceRequestTest, BatchesCompleteTogetherAndCancelledRequestsNeverRun)
{
	// A batch of two, run to its end.
	RequestTestEvent done;
	MOR::TRequestsBatch* batch = new MOR::TRequestsBatch;
	// Submitting the batch runs this to create its requests. Each gets the callback from
	// CountCompletion, which is how the batch learns that both are done and calls m_done.
	batch->m_fill = [this](MOR::TRequestsBatch* b) {
		for (const char* name : {"a", "b"}) {
			MOR::RCPtr<MOR::IResourceManagerRequest> request = new GatedTestRequest(name, m_log, 0);
			request->AddCompletionCallback(b->CountCompletion());
			b->m_requests.push_back(request);
		}
	};
	batch->m_done = [&done](MOR::TRequestsBatch*) { done.Set(); };
	m_manager->StartRequestThread();
	MOR::IOTasks.Submit(batch);
	ASSERT_TRUE(done.Wait());
	// The event is set from within m_done, while the batch's task may still be on its way out. It
	// must have finished before it is deleted.
	MOR::IOTasks.Wait(batch);
	EXPECT_TRUE(batch->IsFinished());
	// Delete takes the pointer by reference and nulls it.
	MOR::TRequestsBatch::Delete(batch);
	EXPECT_EQ(batch, nullptr);
	m_manager->StopRequestThread();

	// The cancellable batch, queued while the thread is stopped.
	MOR::TRequestsBatch* cancellable = new MOR::TRequestsBatch;
	bool calledBack = false;
	cancellable->m_fill = [&](MOR::TRequestsBatch* b) {
		MOR::RCPtr<MOR::IResourceManagerRequest> request = new GatedTestRequest("cancelled", m_log, 0);
		// An ordinary callback instead of the batch's counter: it shows that a cancelled request
		// does not call back.
		request->AddCompletionCallback([&calledBack](MOR::IResourceManagerRequest*) { calledBack = true; });
		b->m_requests.push_back(request);
	};
	MOR::g_CancellableRequestsBatch = cancellable;
	MOR::IOTasks.Submit(cancellable);
	MOR::CancelPendingRequests();
	EXPECT_EQ(cancellable->m_requests.at(0)->GetState(), MOR::rsCancelled);

	// The thread drops it; a later request runs.
	MOR::RCPtr<GatedTestRequest> later = new GatedTestRequest("later", m_log, 0);
	m_manager->StartRequestThread();
	m_manager->QueueRequest(later.get());
	ASSERT_TRUE(m_log.WaitFor("end later"));
	// Passing the global itself also clears it, so later code finds no deleted batch there.
	MOR::TRequestsBatch::Delete(MOR::g_CancellableRequestsBatch);
	const std::vector<std::string> events = m_log.Events();
	EXPECT_EQ(std::count(events.begin(), events.end(), "start cancelled"), 0);
	EXPECT_FALSE(calledBack);
}

TEST_F(ResourceRequestTest, StopReturnsAfterTheRunningTask)
{
	RequestTestEvent gate;
	MOR::RCPtr<GatedTestRequest> running = new GatedTestRequest("running", m_log, 0, &gate);
	m_manager->QueueRequest(running.get());
	EXPECT_FALSE(m_manager->HasRunningRequests()); // the thread has not started
	m_manager->StartRequestThread();
	ASSERT_TRUE(m_log.WaitFor("start running"));
	EXPECT_TRUE(m_manager->HasRunningRequests());

	// StopRequestThread waits for the running task, so another thread must open the gate. The gate
	// may open before or during the stop; the result is the same.
	std::thread opener([&] { gate.Set(); });
	m_manager->StopRequestThread();
	opener.join();
	EXPECT_TRUE(running->IsIdle());
	EXPECT_EQ(m_log.Events().back(), "end running");
	EXPECT_FALSE(m_manager->HasRunningRequests());
}

} // namespace
