// The first step of the render asset reload over 2000 entities of two
// states each: every state gets render data and requests its mesh, whose
// load is a cheap fake on the request thread. On the "Render Task" workers
// with the calling thread helping, against the same calls in a loop on one
// thread; both start from released render data.
#include "BT/frame/btAssetReload.h"
#include "BT/resources/crResourceRequest.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crTask.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "tests/BT/resources/resourceTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int32_t kReloadEntities = 2000;
constexpr int32_t kReloadWorkers = 2;

struct ReloadBenchMesh : MOR::IResource {};

struct ReloadBenchLoader : test::FakeLoaderBase {
	ReloadBenchLoader() : FakeLoaderBase({MOR::rfQdm}, MOR::rfQdm) {}
	MOR::StrID GetTypeId() const override { return MOR::StrID("MeshResource"); }
	const char* Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry&) override
	{
		out = std::make_unique<ReloadBenchMesh>();
		return nullptr;
	}
};

// The entities, their mesh files in a scratch folder, a manager with the
// fake mesh kind and its request thread, and the workers.
struct ReloadBenchSetup {
	ReloadBenchSetup()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "mirt-bench-XXXXXX").string();
		if (!mkdtemp(pattern.data()))
			return;
		folder = pattern + "/";
		// Entity states live in the object pool.
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool())
			return;
		std::filesystem::create_directories(folder + "Props");
		MOR::ResourceTypeRegistry registry;
		MOR::AddResourceTypeModule(registry, "reMeshResource",
								   [](MOR::TypeLoaderList& loaders) { loaders.emplace_back(new ReloadBenchLoader); });
		MOR::g_ResourceManager.store(new MOR::ResourceManager(registry));
		MOR::GetResourceManager().StartRequestThread();
		FS::Mount("Props/", 0, "benchreload", new FS::CWinFS((folder + "Props/").c_str()));
		MOR::IOTasks.SetThreadCount(kReloadWorkers, 0x80000);
		MOR::RenderTasks.SetThreadCount(kReloadWorkers, 0x80000);
		char name[64];
		for (int32_t i = 0; i < kReloadEntities; ++i) {
			snprintf(name, sizeof name, "Barrel%05d", i);
			std::ofstream(folder + "Props/" + name + ".qdm", std::ios::binary) << "mesh";
			auto* e = new VEX::Entity;
			e->m_name = MOR::StrID(name);
			e->m_states.resize(2);
			for (size_t s = 0; s < 2; ++s) {
				e->m_states[s].m_name = MOR::StrID(s ? "walk" : "idle");
				e->m_states[s].m_lods.emplace_back().m_mesh = std::string("Props/") + name + ".qdm";
			}
			e->m_numOwnStates = 2;
			e->m_stateMapSize = 2;
			e->m_stateMap = {1, 2};
			e->m_ownStateMap = {1, 2};
			VEX::AddEntity(e->m_name, e);
		}
		ready = true;
	}
	~ReloadBenchSetup()
	{
		FS::UnmountByLabel("benchreload");
		if (!folder.empty())
			std::filesystem::remove_all(folder);
	}

	std::string folder;
	bool ready = false;
};

const ReloadBenchSetup& GetReloadBenchSetup()
{
	static const ReloadBenchSetup setup;
	return setup;
}

// Runs refresh over the entities from released render data, timing the
// refresh alone; the requests it queued finish untimed.
template <class Refresh>
void RunReloadRefresh(benchmark::State& state, Refresh refresh)
{
	if (!GetReloadBenchSetup().ready) {
		state.SkipWithError("no scratch folder");
		return;
	}
	for (auto _ : state) {
		state.PauseTiming();
		BT::ReloadPendingEntities();
		while (MOR::GetResourceManager().HasRunningRequests())
			MOR::IOTasks.RunOne();
		state.ResumeTiming();
		refresh();
	}
	state.SetItemsProcessed(state.iterations() * kReloadEntities);
}

void BM_AssetReloadRefresh_OneThread(benchmark::State& state)
{
	RunReloadRefresh(state, [] {
		for (int32_t i = 0; i < kReloadEntities; ++i)
			BT::RefreshEntityRenderData(i);
	});
}
BENCHMARK(BM_AssetReloadRefresh_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AssetReloadRefresh_RenderWorkers(benchmark::State& state)
{
	RunReloadRefresh(state, [] {
		MOR::RenderTasks.ParallelFor(kReloadEntities, [](int32_t i) { BT::RefreshEntityRenderData(i); });
	});
}
BENCHMARK(BM_AssetReloadRefresh_RenderWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
