// 10k tiny resource loads requested at once, from the requests to the last
// callback, against the same loads submitted straight to "IO Task" as tasks
// with a counter of their own: what the request path (entries, request
// objects, the request thread, completion and callbacks) adds to the work.
#include "BT/resources/crResourceRequest.h"
#include "tests/BT/resources/resourceTestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kLoads = 10000;
constexpr int kWorkers = 4;

struct TinyResource : MOR::IResource {
	int m_value = 1;
};

struct TinyLoader : test::FakeLoaderBase {
	TinyLoader() : FakeLoaderBase({MOR::rfQdm}, MOR::rfQdm) {}
	MOR::StrID GetTypeId() const override { return MOR::StrID("MeshResource"); }
	const char* Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry&) override
	{
		out = std::make_unique<TinyResource>();
		return nullptr;
	}
};

// Counts to a target and wakes the waiter once it is reached.
struct RequestCountdown {
	std::mutex lock;
	std::condition_variable reached;
	std::atomic<int> left{0};

	void Arrive()
	{
		if (left.fetch_sub(1) == 1) {
			std::lock_guard guard(lock);
			reached.notify_all();
		}
	}
	void Wait()
	{
		std::unique_lock guard(lock);
		reached.wait(guard, [this] { return left.load() == 0; });
	}
};

struct RequestSetup {
	MOR::ResourceManager* manager;
	std::vector<MOR::HResourceID> ids;
};

// The process's manager with one tiny kind, 10k entries resolved to it and
// the request thread running; IO workers for both benchmarks.
const RequestSetup& GetRequestSetup()
{
	static const RequestSetup setup = [] {
		MOR::IOTasks.SetThreadCount(kWorkers, 0x80000);
		MOR::ResourceTypeRegistry registry;
		MOR::AddResourceTypeModule(registry, "reMeshResource",
								   [](MOR::TypeLoaderList& loaders) { loaders.emplace_back(new TinyLoader); });
		RequestSetup s{new MOR::ResourceManager(registry), {}};
		MOR::g_ResourceManager.store(s.manager);
		MOR::IResourceTypeLoader* loader = s.manager->GetTypeLoaders()[0].get();
		char name[64];
		for (int i = 0; i < kLoads; ++i) {
			snprintf(name, sizeof name, "Props/Barrel%05d.qdm", i);
			const MOR::HResourceID id = MOR::StrID(name).m_id;
			s.manager->GetEntry(id, true)->m_metadata = new test::FakeMetadata(loader, MOR::rfQdm);
			s.ids.push_back(id);
		}
		s.manager->StartRequestThread();
		return s;
	}();
	return setup;
}

void BM_ResourceLoadTasksBaseline(benchmark::State& state)
{
	GetRequestSetup();
	RequestCountdown countdown;
	std::vector<std::unique_ptr<MOR::IResource>> loaded(kLoads);
	TinyLoader loader;
	MOR::ResourceEntry scratch(0);
	std::vector<std::unique_ptr<MOR::Task>> tasks;
	for (int i = 0; i < kLoads; ++i)
		tasks.emplace_back(new MOR::FunctionTask([&, i] {
			loader.Load(loaded[i], scratch);
			countdown.Arrive();
		}));
	for (auto _ : state) {
		countdown.left.store(kLoads);
		for (auto& task : tasks)
			MOR::IOTasks.Submit(task.get());
		countdown.Wait();
		state.PauseTiming();
		for (auto& task : tasks)
			MOR::IOTasks.Wait(task.get());
		for (auto& object : loaded)
			object.reset();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * kLoads);
}
BENCHMARK(BM_ResourceLoadTasksBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResourceRequests(benchmark::State& state)
{
	const RequestSetup& setup = GetRequestSetup();
	RequestCountdown countdown;
	std::vector<MOR::TResourceReference<>> refs(kLoads);
	const std::function<void(const MOR::TResourceReference<>&)> callback = [&countdown](const MOR::TResourceReference<>&) {
		countdown.Arrive();
	};
	for (auto _ : state) {
		countdown.left.store(kLoads);
		for (int i = 0; i < kLoads; ++i)
			MOR::RequestResource(setup.ids[i], refs[i], callback);
		countdown.Wait();
		state.PauseTiming();
		// The thread lets go of finished requests on its next cycles.
		while (setup.manager->HasRunningRequests())
			setup.manager->SignalRequestThread();
		for (auto& ref : refs)
			ref.Release();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * kLoads);
}
BENCHMARK(BM_ResourceRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
