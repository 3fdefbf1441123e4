// The realm's A* search from corner to corner of open, randomly blocked (25%)
// and maze pass grids of 512 x 512 and 2048 x 2048 cells, and of a ground
// cut in two by a wall that ramps (tunnels) cross over a second level,
// against a textbook A* over the same cells, tunnels and costs
// (std::priority_queue, g costs and parents in hash maps, Manhattan
// heuristic, 4-connected) and against the graph library's astar_search over
// a 4-connected grid graph of the same cells and costs (on the tunnel grids a
// compressed graph of the same moves: a grid graph has no ramps), once with
// the Manhattan estimate (exact on an open grid of 4-connected moves) and
// once with the engine's own estimate and priority, so that both searches
// open about the same nodes and differ in the time each node takes. Counters:
// nodes added (discovered) by each search, and the
// cost of the node chain found in cells with its ratio to the optimum (a
// plain Dijkstra run once per grid; "dijkstra" times that search); of the
// engine's search also the points of its world path and their hash. Then 511
// searches queued on the path task against the same searches run one after
// another on the calling thread.
#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crTask.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"
#include "lua.hpp"

#include <benchmark/benchmark.h>
#include <boost/graph/astar_search.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/filtered_graph.hpp>
#include <boost/graph/grid_graph.hpp>
#include <boost/property_map/property_map.hpp>

#include <algorithm>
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

enum Kind : int64_t { kOpen, kRandom, kMaze, kTunnels };
constexpr int32_t kCost = 10;       // per cell entered
constexpr int32_t kRampCost = 20;   // added to the cost of a ramp's exit cell
constexpr int16_t kUpperLevel = 2; // the bridge level of the tunnel grids

struct Ramp {
	uint32_t from, to; // node ids: level * n * n + y * n + x, level 1 the bridge
};

// One grid at a time: the realm, its terrain and the class searching it, and
// the same cells as a plain array for the baseline.
struct World {
	int32_t n = 0;
	Kind kind = kOpen;
	VEX::GameSession session;
	VEX::Realm realm;
	VEX::AStarPathfinder* pathfinder = nullptr;
	VEX::PathContext* context = nullptr;
	std::vector<uint8_t> free; // 2 x n x n, 1 passable: the ground, then the bridge level
	std::unordered_map<uint32_t, std::vector<uint32_t>> ramps; // exits by entrance node
	std::vector<Ramp> rampList;
	int64_t optimum = 0; // cost of the cheapest path, corner to corner

	uint32_t Index(int32_t x, int32_t y, int32_t level = 0) const
	{
		return (uint32_t(level) * uint32_t(n) + uint32_t(y)) * uint32_t(n) + uint32_t(x);
	}
	uint32_t Goal() const { return Index(n - 1, n - 1); }
	Point Centre(int32_t x, int32_t y) const
	{
		return VEX::PassVoxelToWorld({int16_t(x), int16_t(y), PassVoxel::kGroundLevelCode});
	}
	Point NodePoint(uint32_t id) const
	{
		const uint32_t cells = uint32_t(n) * uint32_t(n);
		const int16_t x = int16_t(id % cells % uint32_t(n)), y = int16_t(id % cells / uint32_t(n));
		return VEX::PassVoxelToWorld({x, y, id < cells ? PassVoxel::kGroundLevelCode : kUpperLevel});
	}
	// Calls f(node, cost) for each move out of node i.
	template <class F>
	void ForMoves(uint32_t i, F&& f) const
	{
		const uint32_t cells = uint32_t(n) * uint32_t(n);
		const int32_t level = int32_t(i / cells);
		const int32_t x = int32_t(i % cells % uint32_t(n)), y = int32_t(i % cells / uint32_t(n));
		const int32_t ax[4] = {x - 1, x, x + 1, x}, ay[4] = {y, y - 1, y, y + 1};
		for (int k = 0; k < 4; ++k)
			if (ax[k] >= 0 && ay[k] >= 0 && ax[k] < n && ay[k] < n && free[Index(ax[k], ay[k], level)])
				f(Index(ax[k], ay[k], level), int64_t(kCost));
		if (const auto it = ramps.find(i); it != ramps.end())
			for (uint32_t to : it->second)
				f(to, int64_t(kCost + kRampCost));
	}
};

// 25% of the ground cells blocked at random; walls on every fourth column
// with one gap at alternating ends; or a wall down the middle column with a
// bridge level 17 cells wide over it, reached by ramps both ways on either
// side every n / 8 rows. The corners stay free.
void MakeCells(World& w, Kind kind, uint64_t seed)
{
	const int32_t n = w.n;
	w.free.assign(2 * size_t(n) * n, 0);
	std::fill_n(w.free.begin(), size_t(n) * n, uint8_t(1));
	w.ramps.clear(), w.rampList.clear();
	if (kind == kRandom) {
		std::mt19937_64 rng(seed);
		for (size_t i = 0; i < size_t(n) * n; ++i)
			w.free[i] = rng() % 4 != 0;
	} else if (kind == kMaze) {
		for (int32_t x = 3, wall = 0; x < n - 1; x += 4, ++wall)
			for (int32_t y = 0; y < n; ++y)
				w.free[w.Index(x, y)] = y == (wall % 2 ? 0 : n - 1);
	} else if (kind == kTunnels) {
		const int32_t mid = n / 2;
		for (int32_t y = 0; y < n; ++y) {
			w.free[w.Index(mid, y)] = 0;
			for (int32_t x = mid - 8; x <= mid + 8; ++x)
				w.free[w.Index(x, y, 1)] = 1;
		}
		for (int32_t y = n / 16; y < n; y += n / 8)
			for (const int32_t side : {-1, 1}) {
				const uint32_t ground = w.Index(mid + 9 * side, y), bridge = w.Index(mid + 8 * side, y, 1);
				w.rampList.push_back({ground, bridge});
				w.rampList.push_back({bridge, ground});
			}
		for (const Ramp& r : w.rampList)
			w.ramps[r.from].push_back(r.to);
	}
	w.free[0] = w.free[w.Goal()] = 1;
}

// Cost of the cheapest path from corner to corner, -1 when none.
int64_t Dijkstra(const World& w)
{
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
		w.ForMoves(i, [&](uint32_t j, int64_t cost) {
			if (d + cost < dist[j]) {
				dist[j] = d + cost;
				open.push({d + cost, j});
			}
		});
	}
	return dist[w.Goal()] == INT64_MAX ? -1 : dist[w.Goal()];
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
	if (kind == kTunnels) {
		VEX::PassGrid& upper = *terrain.GetPassLevelGrid(kUpperLevel);
		for (int32_t y = 0; y < n; ++y)
			for (int32_t x = 0; x < n; ++x)
				upper.SetValue(x, y, w.free[w.Index(x, y, 1)]);
		for (const Ramp& r : w.rampList)
			w.realm.m_tunnels->Add(nullptr, w.NodePoint(r.from), w.NodePoint(r.to), kRampCost, 1, 0, 0);
	}

	lua_State* L = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
	// Room for every ground cell and the bridge.
	const std::string depth = std::to_string(int64_t(n) * n + 32 * int64_t(n));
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

	// The cost of the path found from node start to node goal, -1 when none.
	int64_t Run(uint32_t start, uint32_t goal, std::vector<uint32_t>& path)
	{
		const uint32_t n = uint32_t(w.n), cells = n * n;
		g.clear(), parent.clear(), path.clear();
		pushed = 0;
		// f, then h (deeper nodes first among equal f), then the node.
		using Entry = std::tuple<int64_t, int64_t, uint32_t>;
		std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
		const int32_t gx = int32_t(goal % cells % n), gy = int32_t(goal % cells / n);
		auto h = [&](uint32_t i) {
			return int64_t(kCost) * (std::abs(int32_t(i % cells % n) - gx) + std::abs(int32_t(i % cells / n) - gy));
		};
		g[start] = 0;
		open.push({h(start), h(start), start});
		++pushed;
		while (!open.empty()) {
			const auto [f, hi, i] = open.top();
			open.pop();
			const int64_t gi = g[i];
			if (f != gi + hi)
				continue; // a stale entry
			if (i == goal) {
				for (uint32_t at = goal; at != start; at = parent[at])
					path.push_back(at);
				path.push_back(start);
				return gi;
			}
			w.ForMoves(i, [&](uint32_t j, int64_t cost) {
				const int64_t gj = gi + cost;
				auto [it, inserted] = g.try_emplace(j, gj);
				if (!inserted && it->second <= gj)
					return;
				it->second = gj;
				parent[j] = i;
				const int64_t hj = h(j);
				open.push({gj + hj, hj, j});
				++pushed;
			});
		}
		return -1;
	}
};

void SetCounters(benchmark::State& state, int64_t nodes, int64_t cost, int64_t optimum)
{
	state.counters["nodes"] = double(nodes);
	state.counters["cells"] = double(cost) / kCost;
	state.counters["cost_ratio"] = optimum > 0 ? double(cost) / double(optimum) : 0.0;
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
		if (nodes[i].x == w.n - 1 && nodes[i].y == w.n - 1 && nodes[i].z == PassVoxel::kGroundLevelCode)
			cost = nodes[i].cost;
	if (result != VEX::pfrFound)
		state.SkipWithError("no path");
	SetCounters(state, count, cost, w.optimum);
	// Changes that only speed the search up keep this hash of the world path.
	uint32_t hash = 2166136261u;
	for (const Point& q : path)
		for (const int32_t v : {q.x, q.y, q.z})
			hash = (hash ^ uint32_t(v)) * 16777619u;
	state.counters["path_hash"] = double(hash);
	state.counters["points"] = double(path.size());
}

void BM_PathSearchTextbook(benchmark::State& state)
{
	World& w = Setup(int32_t(state.range(0)), Kind(state.range(1)));
	TextbookAStar search{w, {}, {}};
	std::vector<uint32_t> path;
	int64_t cost = 0;
	for (auto _ : state) {
		cost = search.Run(0, w.Goal(), path);
		benchmark::DoNotOptimize(path.data());
	}
	SetCounters(state, search.pushed, cost, w.optimum);
}

// --- The graph library's A* ------------------------------------------------------------------

struct GoalReached {};

// Counts discovered vertices and ends the search when the goal is taken from
// the open list (the library's way to stop early).
template <class Vertex>
struct GoalVisitor : boost::default_astar_visitor {
	Vertex goal;
	int64_t* discovered;
	template <class Graph>
	void discover_vertex(Vertex, const Graph&)
	{
		++*discovered;
	}
	template <class Graph>
	void examine_vertex(Vertex v, const Graph&)
	{
		if (v == goal)
			throw GoalReached{};
	}
};

// The Manhattan distance in cost units, as the textbook search; Cell gives
// a vertex's x and y.
template <class Graph, class Cell>
struct ManhattanHeuristic : boost::astar_heuristic<Graph, int64_t> {
	int64_t gx = 0, gy = 0;
	Cell cell;
	int64_t operator()(typename boost::graph_traits<Graph>::vertex_descriptor v) const
	{
		const auto [x, y] = cell(v);
		return int64_t(kCost) * (std::abs(x - gx) + std::abs(y - gy));
	}
};

// The engine's estimate in the units of its open-list priority, which is
// 4 x cost + heuristic_mul x (cost of the node's cell) x (octile distance in
// cells, rounded up, plus the height steps between levels): with every edge
// weight 4 x its cost, the library's ranks equal the engine's priorities.
// The height term of the bridge level against a ground goal is (level height
// difference + 699) / 700, at least 1. The engine also lowers the goal
// cell's own estimate from 0 to 1 when it first reaches it; that changes no
// other node's rank and is left out.
constexpr int64_t kPriorityPerCost = 4;
template <class Graph, class Cell>
struct EngineEstimate : boost::astar_heuristic<Graph, int64_t> {
	int64_t gx = 0, gy = 0, mul = 4;
	Cell cell;
	int64_t operator()(typename boost::graph_traits<Graph>::vertex_descriptor v) const
	{
		const auto [x, y] = cell(v);
		const int64_t dx = std::abs(x - gx), dy = std::abs(y - gy);
		const int64_t lo = std::min(dx, dy), hi = std::max(dx, dy);
		int64_t cells = hi + (1448 * lo + 1023) / 1024 - lo;
		if (cell.Upper(v))
			cells += std::max<int64_t>(1, (kUpperLevel * VEX::Terrain::kLevelHeight + 699) / 700);
		return mul * kCost * cells;
	}
};

using Grid = boost::grid_graph<2>;
using GridVertex = boost::graph_traits<Grid>::vertex_descriptor;
struct FreeCell {
	const World* w = nullptr;
	bool operator()(const GridVertex& v) const { return w->free[w->Index(int32_t(v[0]), int32_t(v[1]))]; }
};
using FreeGrid = boost::filtered_graph<Grid, boost::keep_all, FreeCell>;
struct GridCell {
	std::pair<int64_t, int64_t> operator()(const GridVertex& v) const { return {int64_t(v[0]), int64_t(v[1])}; }
	bool Upper(const GridVertex&) const { return false; }
};

// Both levels of the tunnel grids: every move of World::ForMoves as an edge
// with its cost.
struct Move {
	int32_t cost;
};
using MoveGraph =
	boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, Move, boost::no_property, uint32_t, uint32_t>;
struct MoveCell {
	uint32_t n, cells;
	std::pair<int64_t, int64_t> operator()(uint32_t v) const { return {int64_t(v % cells % n), int64_t(v % cells / n)}; }
	bool Upper(uint32_t v) const { return v >= cells; }
};

// Every move of World::ForMoves as an edge, its cost times scale.
MoveGraph MakeMoveGraph(const World& w, int32_t scale)
{
	std::vector<std::pair<uint32_t, uint32_t>> edges;
	std::vector<Move> costs;
	for (uint32_t i = 0; i < uint32_t(w.free.size()); ++i)
		if (w.free[i])
			w.ForMoves(i, [&](uint32_t j, int64_t c) { edges.push_back({i, j}), costs.push_back({int32_t(c) * scale}); });
	return MoveGraph(boost::edges_are_sorted, edges.begin(), edges.end(), costs.begin(), uint32_t(w.free.size()));
}

// The search state of one grid, allocated once; astar_search itself sets
// every vertex's colour, distance, rank and predecessor on each call.
template <class Graph>
struct LibrarySearch {
	using Vertex = typename boost::graph_traits<Graph>::vertex_descriptor;
	std::vector<int64_t> distance, rank;
	std::vector<Vertex> predecessor;
	std::vector<boost::default_color_type> color;
	int64_t discovered = 0;

	template <class IndexMap, class WeightMap, class Heuristic>
	int64_t Run(const Graph& g, Vertex start, Vertex goal, IndexMap index, WeightMap weight, const Heuristic& h)
	{
		const size_t count = size_t(num_vertices(g));
		distance.resize(count), rank.resize(count), predecessor.resize(count), color.resize(count);
		discovered = 0;
		GoalVisitor<Vertex> visitor;
		visitor.goal = goal, visitor.discovered = &discovered;
		try {
			boost::astar_search(
				g, start, h,
				boost::weight_map(weight)
					.vertex_index_map(index)
					.predecessor_map(boost::make_iterator_property_map(predecessor.begin(), index))
					.distance_map(boost::make_iterator_property_map(distance.begin(), index))
					.rank_map(boost::make_iterator_property_map(rank.begin(), index))
					.color_map(boost::make_iterator_property_map(color.begin(), index))
					.visitor(visitor));
		} catch (const GoalReached&) {
			return distance[get(index, goal)];
		}
		return -1;
	}

	// Runs once outside the timing (the state's first allocation), then
	// once per iteration; gives the last run's result.
	template <class Once>
	int64_t Time(benchmark::State& state, const Once& run)
	{
		int64_t result = run();
		for (auto _ : state) {
			result = run();
			benchmark::DoNotOptimize(predecessor.data());
		}
		return result;
	}
};

// The library's search with the given estimate, its edge weights
// weightPerCost x their cost; the cost counters are in cost units.
template <template <class, class> class Estimate>
void LibraryBenchmark(benchmark::State& state, int64_t weightPerCost)
{
	World& w = Setup(int32_t(state.range(0)), Kind(state.range(1)));
	const size_t n = size_t(w.n);
	const auto aim = [&](auto& h) {
		h.gx = h.gy = int64_t(n) - 1;
		if constexpr (requires { h.mul; })
			h.mul = state.range(2);
	};
	int64_t rank = -1, discovered = 0;
	if (w.kind != kTunnels) {
		const Grid grid(boost::array<size_t, 2>{{n, n}});
		const FreeGrid g(grid, boost::keep_all(), FreeCell{&w});
		const auto index = get(boost::vertex_index, grid);
		Estimate<FreeGrid, GridCell> h;
		aim(h);
		LibrarySearch<FreeGrid> search;
		const boost::static_property_map<int64_t> weight(weightPerCost * kCost);
		auto run = [&] { return search.Run(g, GridVertex{{0, 0}}, GridVertex{{n - 1, n - 1}}, index, weight, h); };
		rank = search.Time(state, run);
		discovered = search.discovered;
	} else {
		const MoveGraph g = MakeMoveGraph(w, int32_t(weightPerCost));
		Estimate<MoveGraph, MoveCell> h;
		aim(h);
		h.cell = {uint32_t(n), uint32_t(n * n)};
		LibrarySearch<MoveGraph> search;
		auto run = [&] { return search.Run(g, 0u, w.Goal(), get(boost::vertex_index, g), get(&Move::cost, g), h); };
		rank = search.Time(state, run);
		discovered = search.discovered;
	}
	if (rank < 0)
		state.SkipWithError("no path");
	SetCounters(state, discovered, rank / weightPerCost, w.optimum);
}

void BM_PathSearchLibrary(benchmark::State& state) { LibraryBenchmark<ManhattanHeuristic>(state, 1); }

// The same search with the engine's estimate and priority (see
// EngineEstimate).
void BM_PathSearchLibrarySameEstimate(benchmark::State& state)
{
	LibraryBenchmark<EngineEstimate>(state, kPriorityPerCost);
}

void BM_PathSearchDijkstra(benchmark::State& state)
{
	World& w = Setup(int32_t(state.range(0)), Kind(state.range(1)));
	int64_t cost = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(cost = Dijkstra(w));
	SetCounters(state, 0, cost, w.optimum);
}

// The class's heuristic weight: 4 (the default) weighs cost and heuristic
// alike, 8 twice the heuristic.
void Grids(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> weights)
{
	for (int64_t weight : weights) {
		for (int64_t kind : {kOpen, kRandom, kMaze, kTunnels})
			b->Args({512, kind, weight});
		for (int64_t kind : {kOpen, kRandom, kTunnels})
			b->Args({2048, kind, weight});
	}
	b->ArgNames({"side", "kind", "mul"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_PathSearch)->Apply([](benchmark::internal::Benchmark* b) { Grids(b, {4, 8}); });
BENCHMARK(BM_PathSearchTextbook)->Apply([](benchmark::internal::Benchmark* b) { Grids(b, {4}); });
BENCHMARK(BM_PathSearchLibrary)->Apply([](benchmark::internal::Benchmark* b) { Grids(b, {4}); });
BENCHMARK(BM_PathSearchLibrarySameEstimate)->Apply([](benchmark::internal::Benchmark* b) { Grids(b, {4}); });
BENCHMARK(BM_PathSearchDijkstra)->Apply([](benchmark::internal::Benchmark* b) { Grids(b, {4}); });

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
