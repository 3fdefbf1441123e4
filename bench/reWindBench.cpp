// Wind modifiers on a 1 km map (125 x 125 clusters of 8 m):
// - Clusters: 1000 modifiers bucketed by the set's rebuild, against testing
//   each modifier against every cluster. Goal: >= 10x.
// - IdleFrame: the frame step of 1000 static, undamped modifiers, against
//   one uncontended std::shared_mutex lock and unlock. Goal: <= 3x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <shared_mutex>
#include <vector>

#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/weather/reWind.h"
#include "VEX/world/geTerrain.h"
#include "platform/module.h"

namespace {

using BT::WindModifier;
using BT::WindModifierSet;

// Times two wind operations on the same pseudo-random modifiers, each beside a baseline that gives
// its cost a scale. FillWindSet prepares the set for both cluster benchmarks and the idle frame.
// The cluster pair also report an entries counter, so their output can be compared as well as
// their time. The idle frame needs a render device too, which WindBenchDevice sets up once and
// keeps.
constexpr int32_t kWindBenchModifiers = 1000;
constexpr int32_t kWindBenchClusters = 125;

void FillWindSet(WindModifierSet& set)
{
	std::mt19937 random(7);
	std::uniform_real_distribution<float> where(0.0f, 1000.0f), radius(1.0f, 20.0f);
	for (int32_t i = 0; i < kWindBenchModifiers; ++i) {
		WindModifier m;
		m.m_pos[0] = where(random);
		m.m_pos[1] = where(random);
		m.m_outerRadius = radius(random);
		m.m_stiffness = 1;
		set.Set(m);
	}
	// Sizes here are in millimetres, while positions and radii are in metres: 125 clusters of 8000
	// span the 1000 m range of positions. The brute-force pass repeats 8000 and 5000 as 8.0f and
	// 5.0f, so they must change together.
	set.m_clusterSize = 8000;
	set.m_maxObjSize = 5000;
	set.m_minDamping = 0.02f;
	set.m_clustersX = set.m_clustersY = kWindBenchClusters;
}

void BM_WindClusters(benchmark::State& state)
{
	WindModifierSet set;
	FillWindSet(set);
	for (auto _ : state) {
		set.BuildClusters(0);
		benchmark::DoNotOptimize(set.m_indexList.data());
	}
	state.counters["entries"] = double(set.m_indexList.size());
}
BENCHMARK(BM_WindClusters);

// Every modifier tested against every cluster's square.
void BM_WindClustersBruteForce(benchmark::State& state)
{
	WindModifierSet set;
	FillWindSet(set);
	const float cs = 8.0f;
	std::vector<std::vector<uint16_t>> lists(size_t(kWindBenchClusters) * kWindBenchClusters);
	std::vector<uint16_t> flat;
	for (auto _ : state) {
		for (auto& list : lists)
			list.clear();
		// Counting down leaves each list in descending index order. The highest index, 999, stays
		// clear of the 0xFFFF separator.
		for (int32_t n = kWindBenchModifiers - 1; n >= 0; --n) {
			const WindModifier& m = set.m_modifiers[size_t(n)];
			const float R = std::max(m.m_reach, m.m_outerRadius) + 5.0f;
			const float reach = std::ceil(R / cs) * cs;
			const float cx = std::floor(m.m_pos[0] / cs) * cs, cy = std::floor(m.m_pos[1] / cs) * cs;
			for (int32_t y = 0; y < kWindBenchClusters; ++y)
				for (int32_t x = 0; x < kWindBenchClusters; ++x) {
					const float x0 = float(x) * cs, y0 = float(y) * cs;
					// Both ends are inclusive. With R = 8 and a position of 100, cx is 96 and
					// reach is 8, so the columns starting at 88, 96 and 104 match.
					if (x0 >= cx - reach && x0 <= cx + reach && y0 >= cy - reach && y0 <= cy + reach)
						lists[size_t(y * kWindBenchClusters + x)].push_back(uint16_t(n));
				}
		}
		// A separator comes first and after each non-empty list: lists {5, 2} and {7} give six
		// entries, separators included.
		flat.assign(1, 0xFFFF);
		for (const auto& list : lists)
			if (!list.empty()) {
				flat.insert(flat.end(), list.begin(), list.end());
				flat.push_back(0xFFFF);
			}
		benchmark::DoNotOptimize(flat.data());
	}
	state.counters["entries"] = double(flat.size());
}
BENCHMARK(BM_WindClustersBruteForce);

BT::RenderDevice* WindBenchDevice()
{
	// The initializer runs once, so a failed Init leaves null for every later call too.
	static BT::RenderDevice* device = [] {
		if (BT::RenderDevice* current = BT::g_RenderDevice.load())
			return current;
		platform::SetGpuBackend("null");
		auto* made = static_cast<BT::D3D12RenderDevice*>(
			BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12)->CreateDevice(0));
		BT::g_RenderDevice.store(made);
		return made->Init() ? static_cast<BT::RenderDevice*>(made) : nullptr;
	}();
	return device;
}

void BM_WindIdleFrame(benchmark::State& state)
{
	BT::RenderDevice* device = WindBenchDevice();
	if (!device) {
		state.SkipWithError("no device");
		return;
	}
	VEX::Terrain terrain;
	terrain.SetSize(1667, 1667, 0); // 999.6 m
	WindModifierSet set;
	FillWindSet(set);
	BT::TSubmissionQueue queue;
	queue.m_graph = device->m_graph.get();
	// The first update runs untimed, and clearing the queue afterwards makes the passes counter
	// cover the timed frames alone.
	set.Update(queue, &terrain, 0, 0);
	queue.m_items.clear();
	int64_t now = 100000;
	for (auto _ : state)
		set.Update(queue, &terrain, 0, ++now);
	state.counters["dirty"] = set.m_dirty;
	state.counters["passes"] = double(queue.m_items.size());
	set.ReleaseResources();
}
BENCHMARK(BM_WindIdleFrame);

void BM_WindSharedMutexLockUnlock(benchmark::State& state)
{
	std::shared_mutex lock;
	for (auto _ : state) {
		lock.lock();
		benchmark::ClobberMemory();
		lock.unlock();
	}
}
BENCHMARK(BM_WindSharedMutexLockUnlock);

} // namespace
