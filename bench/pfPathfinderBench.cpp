// The realm's A* search from corner to corner of open, randomly blocked (25%)
// and maze pass grids of 512 x 512 and 2048 x 2048 cells, against a
// textbook A* over the same grid and costs (std::priority_queue, g costs and
// parents in hash maps, Manhattan heuristic, 4-connected). Counters: nodes
// added by each search, and the cost of the node chain found in cells with
// its ratio to the optimum (a plain Dijkstra run once per grid). Then 511
// searches queued on the path task against the same searches run one after
// another on the calling thread.
#include "MOR/crObjectPool.h"
#include "MOR/crTask.h"
#include "VEX/geGameSession.h"
#include "VEX/geObject.h"
#include "VEX/geObjectComponents.h"
#include "VEX/geRealm.h"
#include "VEX/geWalkable.h"
#include "VEX/luaState.h"
#include "VEX/pfPathTask.h"
#include "VEX/pfPathfinder.h"
#include "VEX/pfTunnels.h"
#include "app/appConfig.h"
#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace {

using MOR::Point;
using VEX::PassVoxel;

enum Kind : int64_t { kOpen, kRandom, kMaze };
constexpr int32_t kCost = 10; // per cell entered

// One grid at a time: the realm, its terrain and the class searching it, and
// the same cells as a plain array for the baseline.
struct World {
	int32_t n = 0;
	Kind kind = kOpen;
	VEX::GameSession session;
	VEX::Realm realm;
	VEX::AStarPathfinder* pathfinder = nullptr;
	VEX::PathContext* context = nullptr;
	std::vector<uint8_t> free; // n x n, 1 passable
	int64_t optimum = 0;        // cells of the cheapest 4-connected path, corner to corner

	uint32_t Index(int32_t x, int32_t y) const { return uint32_t(y) * uint32_t(n) + uint32_t(x); }
	Point Centre(int32_t x, int32_t y) const
	{
		return VEX::PassVoxelToWorld({int16_t(x), int16_t(y), PassVoxel::kGroundLevelCode});
	}
};

// 25% of the cells blocked at random, or walls on every fourth column with
// one gap at alternating ends; the corners stay free.
void MakeCells(World& w, Kind kind, uint64_t seed)
{
	const int32_t n = w.n;
	w.free.assign(size_t(n) * n, 1);
	if (kind == kRandom) {
		std::mt19937_64 rng(seed);
		for (uint8_t& cell : w.free)
			cell = rng() % 4 != 0;
	} else if (kind == kMaze) {
		for (int32_t x = 3, wall = 0; x < n - 1; x += 4, ++wall)
			for (int32_t y = 0; y < n; ++y)
				w.free[w.Index(x, y)] = y == (wall % 2 ? 0 : n - 1);
	}
	w.free[0] = w.free[w.free.size() - 1] = 1;
}

// Cells of the cheapest path from corner to corner, -1 when none.
int64_t Dijkstra(const World& w)
{
	const int32_t n = w.n;
	std::vector<int64_t> dist(w.free.size(), INT64_MAX);
	using Entry = std::pair<int64_t, uint32_t>;
	std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
	dist[0] = 0;
	open.push({0, 0});
	while (!open.empty()) {
		auto [d, i] = open.top();
		open.pop();
		if (d != dist[i])
			continue;
		const int32_t x = int32_t(i % uint32_t(n)), y = int32_t(i / uint32_t(n));
		const int32_t around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
		for (auto [ax, ay] : around) {
			if (ax < 0 || ay < 0 || ax >= n || ay >= n || !w.free[w.Index(ax, ay)])
				continue;
			const uint32_t j = w.Index(ax, ay);
			if (d + 1 < dist[j]) {
				dist[j] = d + 1;
				open.push({d + 1, j});
			}
		}
	}
	return dist.back() == INT64_MAX ? -1 : dist.back();
}

World& Setup(int32_t n, Kind kind)
{
	static World* world = [] {
		MOR::CreateObjectPool();
		VEX::SetWalkableSurfaceZService([](const Point&) { return 0; });
		return new World;
	}();
	World& w = *world;
	if (w.n == n && w.kind == kind)
		return w;
	w.n = n, w.kind = kind;
	for (uint64_t seed = 1;; ++seed) {
		MakeCells(w, kind, seed);
		if ((w.optimum = Dijkstra(w)) >= 0)
			break;
	}
	VEX::g_GameSession = &w.session;
	w.realm.m_pathfinder.reset();
	w.realm.m_tunnels.reset();
	w.realm.m_terrain = std::make_unique<VEX::Terrain>();
	VEX::Terrain& terrain = *w.realm.m_terrain;
	terrain.SetSize(n + 2, n + 2, 0);
	std::fill_n(terrain.m_heights, size_t(n + 2) * size_t(n + 2), uint16_t(0));
	w.realm.m_tunnels = std::make_unique<VEX::TunnelMap>(&terrain);
	VEX::g_Realm = &w.realm;
	VEX::PassGrid& grid = *terrain.m_passGround;
	for (int32_t y = 0; y < n; ++y)
		for (int32_t x = 0; x < n; ++x)
			grid.SetValue(x, y, w.free[w.Index(x, y)]);

	lua_State* L = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
	const std::string depth = std::to_string(int64_t(n) * n + 4);
	const std::string code = "pathfind_pass_types = {'land'} pathfind = {{ land = " + std::to_string(kCost) +
							 ", depth = " + depth + ", min_depth = " + depth + " }}";
	if (luaL_dostring(L, code.c_str()) != LUA_OK)
		std::abort();
	VEX::ReadPathfindConfig(L);
	w.context = &VEX::g_PathContext[0];
	w.context->BindPassGrids(&terrain);
	auto pathfinder = std::make_unique<VEX::AStarPathfinder>(&w.realm);
	pathfinder->AllocNodes();
	w.pathfinder = pathfinder.get();
	w.realm.m_pathfinder = std::move(pathfinder);
	return w;
}

// The textbook search: nodes added to the open list.
struct TextbookAStar {
	const World& w;
	std::unordered_map<uint32_t, int64_t> g;
	std::unordered_map<uint32_t, uint32_t> parent;
	int64_t pushed = 0;

	int64_t Run(int32_t sx, int32_t sy, int32_t gx, int32_t gy, std::vector<uint32_t>& path)
	{
		const int32_t n = w.n;
		g.clear(), parent.clear(), path.clear();
		pushed = 0;
		// f, then h (deeper nodes first among equal f), then the cell.
		using Entry = std::tuple<int64_t, int64_t, uint32_t>;
		std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
		auto h = [&](int32_t x, int32_t y) { return int64_t(kCost) * (std::abs(x - gx) + std::abs(y - gy)); };
		const uint32_t start = w.Index(sx, sy), goal = w.Index(gx, gy);
		g[start] = 0;
		open.push({h(sx, sy), h(sx, sy), start});
		++pushed;
		while (!open.empty()) {
			const auto [f, hi, i] = open.top();
			open.pop();
			const int32_t x = int32_t(i % uint32_t(n)), y = int32_t(i / uint32_t(n));
			const int64_t gi = g[i];
			if (f != gi + hi)
				continue; // a stale entry
			if (i == goal) {
				for (uint32_t at = goal; at != start; at = parent[at])
					path.push_back(at);
				path.push_back(start);
				return gi / kCost;
			}
			const int32_t around[4][2] = {{x - 1, y}, {x, y - 1}, {x + 1, y}, {x, y + 1}};
			for (auto [ax, ay] : around) {
				if (ax < 0 || ay < 0 || ax >= n || ay >= n || !w.free[w.Index(ax, ay)])
					continue;
				const uint32_t j = w.Index(ax, ay);
				const int64_t gj = gi + kCost;
				auto [it, inserted] = g.try_emplace(j, gj);
				if (!inserted && it->second <= gj)
					continue;
				it->second = gj;
				parent[j] = i;
				const int64_t hj = h(ax, ay);
				open.push({gj + hj, hj, j});
				++pushed;
			}
		}
		return -1;
	}
};

void SetCounters(benchmark::State& state, int64_t nodes, int64_t cells, int64_t optimum)
{
	state.counters["nodes"] = double(nodes);
	state.counters["cells"] = double(cells);
	state.counters["cost_ratio"] = optimum > 0 ? double(cells) / double(optimum) : 0.0;
}

void BM_PathSearch(benchmark::State& state)
{
	World& w = Setup(int32_t(state.range(0)), Kind(state.range(1)));
	w.context->heuristic_mul = int32_t(state.range(2));
	const Point start = w.Centre(0, 0), goal = w.Centre(w.n - 1, w.n - 1);
	std::vector<Point> path;
	uint32_t result = 0;
	for (auto _ : state) {
		result = w.pathfinder->FindPath(start, {goal}, w.context, 0, MOR::InvalidPoint, 0, 0, 0, nullptr, path, false);
		benchmark::DoNotOptimize(path.data());
	}
	// The cost of the node chain: the node of the goal's cell.
	const VEX::PathNode* nodes;
	const int32_t count = w.pathfinder->GetNodes(nodes);
	int64_t cost = -1;
	for (int32_t i = 0; i < count; ++i)
		if (nodes[i].x == w.n - 1 && nodes[i].y == w.n - 1)
			cost = nodes[i].cost / kCost;
	if (result != VEX::pfrFound)
		state.SkipWithError("no path");
	SetCounters(state, count, cost, w.optimum);
}

void BM_PathSearchTextbook(benchmark::State& state)
{
	World& w = Setup(int32_t(state.range(0)), Kind(state.range(1)));
	TextbookAStar search{w, {}, {}};
	std::vector<uint32_t> path;
	int64_t cells = 0;
	for (auto _ : state) {
		cells = search.Run(0, 0, w.n - 1, w.n - 1, path);
		benchmark::DoNotOptimize(path.data());
	}
	SetCounters(state, search.pushed, cells, w.optimum);
}

// The class's heuristic weight: 4 (the default) weighs cost and heuristic
// alike, 8 twice the heuristic.
void Grids(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> weights)
{
	for (int64_t weight : weights) {
		for (int64_t kind : {kOpen, kRandom, kMaze})
			b->Args({512, kind, weight});
		for (int64_t kind : {kOpen, kRandom})
			b->Args({2048, kind, weight});
	}
	b->ArgNames({"side", "kind", "mul"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_PathSearch)->Apply([](benchmark::internal::Benchmark* b) { Grids(b, {4, 8}); });
BENCHMARK(BM_PathSearchTextbook)->Apply([](benchmark::internal::Benchmark* b) { Grids(b, {4}); });

// --- Queued searches ---------------------------------------------------------------------------

constexpr int kQueued = 511;

// Short searches across the 512 x 512 random grid, each from and to free
// cells about 60 cells apart.
std::vector<VEX::PathRequest> QueuedRequests(const World& w)
{
	std::vector<VEX::PathRequest> requests;
	std::mt19937 rng(5);
	auto freeCell = [&] {
		for (;;) {
			const int32_t x = int32_t(rng() % uint32_t(w.n - 60)), y = int32_t(rng() % uint32_t(w.n - 60));
			if (w.free[w.Index(x, y)] && w.free[w.Index(x + 60, y + 30)])
				return std::pair{x, y};
		}
	};
	while (requests.size() < size_t(kQueued)) {
		const auto [x, y] = freeCell();
		VEX::PathRequest request;
		request.start = w.Centre(x, y);
		request.dests = {w.Centre(x + 60, y + 30)};
		requests.push_back(std::move(request));
	}
	return requests;
}

void BM_PathTaskQueued(benchmark::State& state)
{
	World& w = Setup(512, kRandom);
	w.context->heuristic_mul = 4;
	const std::vector<VEX::PathRequest> requests = QueuedRequests(w);
	std::vector<VEX::GameObject*> units;
	for (int i = 0; i < kQueued; ++i) {
		VEX::GameObject* unit = VEX::AllocateObjectRecord(1u << VEX::ComponentBit::Path);
		unit->m_enumFlags = VEX::efAlive;
		VEX::InitComponents(unit);
		units.push_back(unit);
	}
	VEX::GameTaskThreads.Set(state.range(0));
	VEX::PathTask& task = VEX::PathTask::Instance();
	for (auto _ : state) {
		for (int i = 0; i < kQueued; ++i) {
			units[size_t(i)]->GetComponentPath()->StoreResult(0);
			task.Enqueue(units[size_t(i)], requests[size_t(i)]);
		}
		VEX::PathTask::StopAndWait();
	}
	VEX::GameTaskThreads.Set(0);
	for (VEX::GameObject* unit : units) {
		unit->ReleaseDestroyed();
		VEX::FreeObjectRecord(unit);
	}
	state.SetItemsProcessed(state.iterations() * kQueued);
}
BENCHMARK(BM_PathTaskQueued)->Arg(0)->Arg(2)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PathTaskSerial(benchmark::State& state)
{
	World& w = Setup(512, kRandom);
	w.context->heuristic_mul = 4;
	const std::vector<VEX::PathRequest> requests = QueuedRequests(w);
	std::vector<Point> path;
	for (auto _ : state) {
		for (const VEX::PathRequest& q : requests) {
			w.pathfinder->FindPath(q.start, q.dests, w.context, 0, MOR::InvalidPoint, 0, 0, 0, nullptr, path, false);
			benchmark::DoNotOptimize(path.data());
		}
		w.pathfinder->ResetAreaMaps();
	}
	state.SetItemsProcessed(state.iterations() * kQueued);
}
BENCHMARK(BM_PathTaskSerial)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
