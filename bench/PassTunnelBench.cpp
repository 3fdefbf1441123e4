// The slab tunnel detection split into work boxes on the "Game Task" queue
// against one box over the whole map on the calling thread, and the
// de-duplication's backward pass against a pairwise pass, in the same run.
//
// Map: 515 x 515 vertices, 513 x 513 pass cells from the origin 300, so 256
// x 256 slab tiles, flat ground at height 0, open but for walls of blocked
// cells; floors of 3 x 3 to 12 x 12 slabs on levels 1 to 3 scattered at
// random until a tenth of the slabs has one. No objects, no collision
// world. Detection: the whole map; the calling thread and n - 1 workers
// (n = the argument), every run placing the same set as the one-box
// baseline. Items: slab tiles.
//
// De-duplication: 10^5 entries over 2 x 10^4 pairs of ends, costs at
// random; the pairwise pass drops an entry when a later one has the same
// ends and a cost not greater. Items: entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <tuple>

#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crTask.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/world/geRealm.h"
#include "game/passability/PassTunnel.h"

namespace {

using MOR::Point;
using namespace VEX;

constexpr int32_t kSlabs = 256, kCells = 2 * kSlabs + 1;
constexpr int32_t Z = MOR::nInvalidZ;

struct TunnelWorld {
	Realm realm;
	GameSession session;
	MOR::Box whole{};
	size_t baseline = 0; // entries of the one-box run
	bool ready = false;

	TunnelWorld()
	{
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool())
			return;
		if (!MapGridExists()) {
			MapSlotsBand.m_value = 0;
			MapInit({1000000, 1000000, 0});
		}
		realm.m_terrain = std::make_unique<Terrain>();
		Terrain& t = *realm.m_terrain;
		t.SetSize(kCells + 2, kCells + 2, 0);
		std::fill_n(t.m_heights, size_t(t.m_width) * size_t(t.m_height), uint16_t(0));
		g_GameSession = &session;
		g_Realm = &realm;
		realm.m_tunnels = std::make_unique<TunnelMap>(&t);
		g_PathContext.resize(1);
		g_PathContext[0].BindPassGrids(&t);
		PassGrid& ground = *t.m_passGround;
		ground.Fill(1);
		std::mt19937 random(17);
		// Walls: blocked runs of cells across the ground.
		for (int i = 0; i < 400; ++i) {
			const int32_t x = 1 + int32_t(random() % (kCells - 40)), y = 1 + int32_t(random() % (kCells - 40));
			const int32_t n = 8 + int32_t(random() % 30);
			for (int32_t k = 0; k < n; ++k)
				ground.SetValue(i % 2 ? x + k : x, i % 2 ? y : y + k, 0);
		}
		int64_t set = 0;
		while (set < int64_t(kSlabs) * kSlabs / 10) {
			const int32_t w = 3 + int32_t(random() % 10), h = 3 + int32_t(random() % 10);
			const int32_t x0 = 1 + int32_t(random() % (kSlabs - w - 2)), y0 = 1 + int32_t(random() % (kSlabs - h - 2));
			PassGrid& floor = *t.GetPassLevelGrid(1 + int32_t(random() % 3));
			for (int32_t y = 2 * y0 - 1; y <= 2 * (y0 + h) - 1; ++y)
				for (int32_t x = 2 * x0 - 1; x <= 2 * (x0 + w) - 1; ++x) {
					set += (x % 2 == 0 && y % 2 == 0 && !floor.GetValue(x, y));
					floor.SetValue(x, y, 1);
				}
		}
		for (int32_t k = 0; k < stkCount; ++k)
			g_SlabTunnelKinds[k].cost = 10 + k;
		whole = NormaliseSlabTunnelBox(nullptr, t.m_worldWidth, t.m_worldHeight);
		std::vector<TunnelBuildEntry> entries;
		DetectSlabTunnels(whole, kMaxTunnelBuildQueueLength, true, entries);
		baseline = entries.size();
		ready = true;
	}
};

// A placed tunnel: kind, ends and cost.
using PlacedKey = std::tuple<const SlabTunnelKind*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>;

// The entries left after the de-duplication, sorted.
std::vector<PlacedKey> Placed(std::vector<TunnelBuildEntry> entries)
{
	DeduplicateTunnels(entries);
	std::vector<PlacedKey> out;
	for (const TunnelBuildEntry& e : entries)
		if (e.kind)
			out.emplace_back(e.kind, e.from.x, e.from.y, e.from.z, e.to.x, e.to.y, e.to.z, e.cost);
	std::sort(out.begin(), out.end());
	return out;
}

TunnelWorld& World()
{
	static TunnelWorld world;
	return world;
}

void BM_SlabTunnelDetectOneBox(benchmark::State& state)
{
	TunnelWorld& w = World();
	if (!w.ready)
		return state.SkipWithError("no object pool");
	std::vector<TunnelBuildEntry> entries;
	for (auto _ : state)
		DetectSlabTunnels(w.whole, kMaxTunnelBuildQueueLength, true, entries);
	state.counters["tunnels"] = double(entries.size());
	state.SetItemsProcessed(state.iterations() * kSlabs * kSlabs);
}
BENCHMARK(BM_SlabTunnelDetectOneBox)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SlabTunnelDetectWorkBoxes(benchmark::State& state)
{
	TunnelWorld& w = World();
	if (!w.ready)
		return state.SkipWithError("no object pool");
	const int32_t threads = MOR::GameTasks.ThreadCount();
	MOR::GameTasks.SetThreadCount(state.range(0) - 1, 0x200000);
	std::vector<TunnelBuildEntry> entries;
	for (auto _ : state)
		DetectSlabTunnels(w.whole, kMaxTunnelBuildQueueLength, false, entries);
	MOR::GameTasks.SetThreadCount(threads, 0x200000);
	// Work boxes find a tunnel once per box that answers for one of its
	// ends; after the de-duplication both place the same set.
	std::vector<TunnelBuildEntry> one;
	DetectSlabTunnels(w.whole, kMaxTunnelBuildQueueLength, true, one);
	const std::vector<PlacedKey> placed = Placed(entries);
	if (placed != Placed(one))
		state.SkipWithError("the placed sets differ");
	state.counters["tunnels"] = double(placed.size());
	state.SetItemsProcessed(state.iterations() * kSlabs * kSlabs);
}
BENCHMARK(BM_SlabTunnelDetectWorkBoxes)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<TunnelBuildEntry> DuplicateEntries()
{
	std::vector<TunnelBuildEntry> entries(100000);
	std::mt19937 random(5);
	for (TunnelBuildEntry& e : entries) {
		const int32_t pair = int32_t(random() % 20000);
		e.kind = &g_SlabTunnelKinds[stkWalk];
		e.from = {(pair % 200) * 1200 + 600, (pair / 200) * 1200 + 600, Z};
		e.to = {e.from.x + 1200, e.from.y, 700};
		e.cost = int32_t(random() % 8);
	}
	return entries;
}

void BM_SlabTunnelDeduplicate(benchmark::State& state)
{
	const std::vector<TunnelBuildEntry> source = DuplicateEntries();
	std::vector<TunnelBuildEntry> entries;
	for (auto _ : state) {
		entries = source;
		DeduplicateTunnels(entries);
		benchmark::DoNotOptimize(entries.data());
	}
	state.SetItemsProcessed(state.iterations() * int64_t(source.size()));
}
BENCHMARK(BM_SlabTunnelDeduplicate)->Unit(benchmark::kMillisecond);

// The pairwise pass: for each entry, the later ones until one drops it.
void BM_SlabTunnelDeduplicatePairwise(benchmark::State& state)
{
	const std::vector<TunnelBuildEntry> source = DuplicateEntries();
	std::vector<TunnelBuildEntry> entries;
	for (auto _ : state) {
		entries = source;
		const size_t n = entries.size();
		for (size_t i = 0; i < n; ++i) {
			TunnelBuildEntry& e = entries[i];
			for (size_t j = i + 1; j < n; ++j) {
				const TunnelBuildEntry& later = entries[j];
				if (later.from == e.from && later.to == e.to && later.cost <= e.cost) {
					e.kind = nullptr;
					break;
				}
			}
		}
		benchmark::DoNotOptimize(entries.data());
	}
	state.SetItemsProcessed(state.iterations() * int64_t(source.size()));
}
BENCHMARK(BM_SlabTunnelDeduplicatePairwise)->Unit(benchmark::kMillisecond);

} // namespace
