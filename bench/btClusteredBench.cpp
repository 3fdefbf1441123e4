// Clustered lights: 1,024 point lights spread through the view, listed per
// froxel on the default 20 x 10 x 24 grid with "bt.LightsCull" 2.
//
// BM_ClusteredSliceTasks: PrepareLights (classification, ranges, sort) and
// the parallel slice tasks with the packing task, the caller helping.
// BM_ClusteredBruteForce, the baseline: one thread tests every light's
// sphere against every froxel's six planes. Items: froxels. The counter
// "identical" is 1 when both give every froxel the same list, "differing"
// counts the froxels whose lists differ.
#include "BT/frame/btLights.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btClustered.h"
#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using namespace BT;

constexpr int32_t kClusteredBenchLights = 1024;

struct ClusteredBenchScene {
	TMainView view;
	std::vector<LightRenderObj*> lights;

	ClusteredBenchScene()
	{
		InitMainView(view);
		TCamera& camera = view.scene->camera;
		camera.m_fovX = camera.m_fovY = 1.5707964f;
		camera.m_near = 1.0f;
		std::mt19937 random(23);
		std::uniform_real_distribution<float> unit(-1.0f, 1.0f), depth(20.0f, 140.0f), size(1.0f, 6.0f);
		for (int32_t i = 0; i < kClusteredBenchLights; ++i) {
			auto* light = new LightRenderObj(nullptr);
			light->m_lightFlags = eLightTypePoint;
			light->m_range = size(random);
			light->m_radius = 0.01f;
			lights.push_back(light);
			const float z = depth(random);
			LightRecord& record = view.lights[size_t(i)];
			record = {};
			record.light = light;
			record.flags = light->m_lightFlags;
			record.center[0] = unit(random) * z;
			record.center[1] = unit(random) * z;
			record.center[2] = z;
			record.radius = light->m_range;
			record.volumeIndex = 0xFFFF;
		}
		view.lightCount = kClusteredBenchLights;
	}
	~ClusteredBenchScene()
	{
		for (LightRenderObj* light : lights)
			light->Release();
	}
	void Run()
	{
		MOR::RenderTasks.Wait(Clustered::PrepareLights(view, view.viewConstants));
	}
};

ClusteredBenchScene& BenchScene()
{
	static ClusteredBenchScene* scene = [] {
		// Light objects come from the object pool.
		if (!MOR::ObjectPoolBase()) {
			VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
			MOR::CreateObjectPool();
		}
		LightsCull.m_value = 2;
		Clustered::AllocateGrid();
		return new ClusteredBenchScene();
	}();
	return *scene;
}

// Every froxel's list, in light order, by testing all lights against its
// planes.
void BruteForceFroxelLists(const Clustered::LightsDataTask& state, std::vector<std::vector<uint32_t>>& lists)
{
	lists.assign(size_t(state.cells), {});
	for (int32_t s = 0; s < state.Z; ++s) {
		float d0 = 0, d1 = 0;
		Clustered::SliceDepths(state, s, d0, d1);
		for (int32_t i = 0; i < state.Y; ++i)
			for (int32_t j = 0; j < state.X; ++j) {
				float planes[6][4];
				Clustered::FroxelPlanes(state, j, i, d0, d1, planes);
				std::vector<uint32_t>& list = lists[size_t((s * state.Y + i) * state.X + j)];
				for (int32_t k = 0; k < state.clusteredCount; ++k) {
					const LightRecord& record = state.clustered[size_t(k)];
					bool inside = true;
					for (const float(&plane)[4] : planes)
						inside = inside && plane[0] * record.center[0] + plane[1] * record.center[1] +
											   plane[2] * record.center[2] + plane[3] >=
										   -record.radius;
					if (inside)
						list.push_back(uint32_t(k));
				}
			}
	}
}

// The froxels whose lists differ.
int32_t DifferingFroxelLists(Clustered::LightsDataTask& state, const std::vector<std::vector<uint32_t>>& lists)
{
	int32_t differing = 0;
	for (int32_t s = 0; s < state.Z; ++s)
		for (int32_t i = 0; i < state.Y; ++i)
			for (int32_t j = 0; j < state.X; ++j) {
				const uint32_t* cell = state.Cell(j, i, s);
				const uint32_t count = (cell[1] & 0x1FFF) + ((cell[1] >> 13) & 0x1FFF) + (cell[1] >> 26);
				const std::vector<uint32_t>& expected = lists[size_t((s * state.Y + i) * state.X + j)];
				bool same = count == expected.size();
				for (uint32_t e = 0; same && e < count; ++e)
					same = state.indexStaging[cell[0] + e] == expected[e];
				differing += !same;
			}
	return differing;
}

void BM_ClusteredSliceTasks(benchmark::State& st)
{
	ClusteredBenchScene& scene = BenchScene();
	scene.Run();
	Clustered::LightsDataTask& state = Clustered::State();
	std::vector<std::vector<uint32_t>> lists;
	BruteForceFroxelLists(state, lists);
	const int32_t differing = DifferingFroxelLists(state, lists);
	for (auto _ : st) {
		scene.Run();
		benchmark::DoNotOptimize(state.grid.get());
	}
	st.counters["identical"] = differing == 0 ? 1 : 0;
	st.counters["differing"] = differing;
	st.counters["clustered"] = state.clusteredCount;
	st.SetItemsProcessed(int64_t(st.iterations()) * state.cells);
}
BENCHMARK(BM_ClusteredSliceTasks)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ClusteredBruteForce(benchmark::State& st)
{
	ClusteredBenchScene& scene = BenchScene();
	scene.Run();
	Clustered::LightsDataTask& state = Clustered::State();
	std::vector<std::vector<uint32_t>> lists;
	for (auto _ : st) {
		BruteForceFroxelLists(state, lists);
		benchmark::DoNotOptimize(lists.data());
	}
	st.SetItemsProcessed(int64_t(st.iterations()) * state.cells);
}
BENCHMARK(BM_ClusteredBruteForce)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
