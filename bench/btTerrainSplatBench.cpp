// The processor's share of a terrain bake on the null GPU: SplatChunk of a
// whole 256-cell chunk with 200 decal objects on it (types, decals, masks,
// splat, decal batches, compression and block copies recorded), against the
// least any bake must do for those decals: the map query over the same box
// and a sort of the 200 handles.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geTerrain.h"
#include "platform/d3d12/d3d12.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int32_t kSplatBenchCells = 256;
constexpr int32_t kSplatBenchDecals = 200;
constexpr uint32_t kSplatBenchFlags = VEX::efBakedTerrainDecal | VEX::efVisible;

struct SplatBenchScene {
	SplatBenchScene()
	{
		if (!BT::g_RenderDevice.load()) {
			platform::SetGpuBackend("null");
			auto* device =
				static_cast<BT::D3D12RenderDevice*>(BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12)->CreateDevice(0));
			BT::g_RenderDevice.store(device);
			if (!device->Init())
				return;
		}
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool() != nullptr)
			return;
		queue.m_graph = BT::g_RenderDevice.load()->m_graph.get();
		BT::TR_TerrainTreeRows.m_value = 1;
		BT::ForcedMinNodeSize.m_value = 64;
		BT::TR_MaxChunks.m_value = 8;
		terrain.SetSize(kSplatBenchCells + 1, kSplatBenchCells + 1, 0);
		std::fill(terrain.m_heights, terrain.m_heights + size_t(kSplatBenchCells + 1) * (kSplatBenchCells + 1),
				  uint16_t(100));
		renderer.Setup(queue);
		renderer.SetTerrain(queue, &terrain);
		for (auto& root : renderer.m_roots)
			root->WaitTasks();
		queue.m_items.clear();

		const int32_t side = kSplatBenchCells * VEX::Terrain::kCellSize;
		VEX::MapInit({side, side, 0});
		std::mt19937 random(7);
		std::uniform_int_distribution<int32_t> coordinate(0, side - 1);
		for (int32_t i = 0; i < kSplatBenchDecals; ++i) {
			VEX::GameObject* object = VEX::AllocateObjectRecord(0);
			if (!object)
				return;
			object->m_enumFlags = VEX::efAlive | kSplatBenchFlags;
			object->SetStoredPos({coordinate(random), coordinate(random), 0});
			VEX::MapInsertObject(object);
		}
		chunk = &renderer.m_chunks[renderer.m_roots[0]->m_chunk];
		box = {{0, 0, MOR::nInvalidZ}, {side, side, MOR::nInvalidZ}};
	}

	BT::TSubmissionQueue queue;
	VEX::Terrain terrain;
	BT::TerrainRenderer renderer;
	BT::TChunk* chunk = nullptr;
	MOR::Box box{};
};

SplatBenchScene& TheSplatBenchScene()
{
	static SplatBenchScene scene;
	return scene;
}

// The whole chunk baked once an iteration; the queue emptied and then
// between() run outside the timing.
template <class Between>
void BakeEachIteration(benchmark::State& state, SplatBenchScene& scene, Between between)
{
	const float side = float(kSplatBenchCells);
	for (auto _ : state) {
		scene.renderer.SplatChunk(scene.queue, *scene.chunk, 0, 0, side, side);
		benchmark::DoNotOptimize(scene.queue.m_items.size());
		state.PauseTiming();
		scene.queue.m_items.clear();
		between();
		state.ResumeTiming();
	}
}

void BM_TerrainSplatChunk(benchmark::State& state)
{
	SplatBenchScene& scene = TheSplatBenchScene();
	if (!scene.chunk) {
		state.SkipWithError("no null device or object arena");
		return;
	}
	BakeEachIteration(state, scene, [] {});
}
BENCHMARK(BM_TerrainSplatChunk)->Unit(benchmark::kMicrosecond);

// The same bake when the map's decal chains changed since the last one (a
// decal's flag word changed and changed back), so that nothing of the last
// decal query can be kept.
void BM_TerrainSplatChunkChainsChanged(benchmark::State& state)
{
	SplatBenchScene& scene = TheSplatBenchScene();
	if (!scene.chunk) {
		state.SkipWithError("no null device or object arena");
		return;
	}
	std::vector<VEX::GameObject*> decals;
	VEX::MapCollectBox(scene.box, decals, kSplatBenchFlags, kSplatBenchFlags);
	if (decals.empty()) {
		state.SkipWithError("no decals");
		return;
	}
	BakeEachIteration(state, scene, [&decals] {
		for (int32_t flip = 0; flip < 2; ++flip) {
			decals.front()->m_enumFlags ^= VEX::efVisible;
			VEX::MapUpdateObjectFlags(decals.front());
		}
	});
}
BENCHMARK(BM_TerrainSplatChunkChainsChanged)->Unit(benchmark::kMicrosecond);

void BM_TerrainSplatChunkBaseline(benchmark::State& state)
{
	SplatBenchScene& scene = TheSplatBenchScene();
	if (!scene.chunk) {
		state.SkipWithError("no null device or object arena");
		return;
	}
	std::vector<VEX::GameObject*> handles;
	for (auto _ : state) {
		handles.clear();
		VEX::MapEnumBox(
			scene.box,
			[&](VEX::GameObject* object) {
				handles.push_back(object);
				return VEX::esContinue;
			},
			kSplatBenchFlags, kSplatBenchFlags);
		std::sort(handles.begin(), handles.end());
		benchmark::DoNotOptimize(handles.data());
	}
}
BENCHMARK(BM_TerrainSplatChunkBaseline)->Unit(benchmark::kMicrosecond);

} // namespace
