// The combat path search against a plain Dijkstra over the same slab graph,
// in the same run.
//
// Maps of 64 x 64 and 256 x 256 slab tiles, one pathfinding class (every
// cell costs 10, so a straight slab step costs 100):
//   - open: all ground passes;
//   - blocked: a quarter of the slabs, at random, blocked with the cells
//     around their centres;
//   - storeys: open ground and floors on levels 3 and 6 over the middle half
//     of the map, joined to the ground and to each other by ladders (tunnels
//     of cost 300 both ways) every 8 tiles.
// With 0 or 30 resting units on random ground slabs near the start.
//
// Search: CombatPath::Search from the map's centre, 100 %, no script state,
// occupancy checked, no goals; the whole map on 64 x 64, a budget of 4000
// (40 straight steps) on 256 x 256, well inside the node pool.
//
// Baseline: Dijkstra with std::priority_queue and lazy deletion over the
// same neighbours (ForEachStep), the same step costs (GetStraightMoveCost)
// and tunnel costs, entering no slab that an occupant or a destination lock
// holds, with the same budget. Items: slabs expanded.
//
// Counters of the search: "costlier" counts the expanded slabs whose cost
// exceeds the baseline's optimum (the first ordinary move to reach a slab
// decides its node), "cheaper" those below it (a straight line from a
// grandparent costs less than the eight-way steps).
#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <vector>

#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/pathfinding/pfDestlock.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/world/geRealm.h"
#include "game/passability/CombatPath.h"

namespace combat_path_bench {

using MOR::Point;
using namespace VEX;

constexpr int32_t Z = MOR::nInvalidZ;
constexpr int16_t kGroundCode = PassPoint::kGroundLevelCode;
constexpr int32_t kUnits = 30;
enum EMapKind { mkOpen, mkBlocked, mkStoreys };

constexpr int32_t Centre(int32_t i) { return i * 1200 + 600; }

struct SlabMap {
	Realm realm;
	GameSession session;
	int32_t slabs = 0;
	std::vector<GameObject*> units;
	bool ready = false;

	SlabMap(int32_t n, EMapKind kind) : slabs(n)
	{
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool())
			return;
		if (!MapGridExists()) {
			MapSlotsBand.m_value = 0;
			MapInit({1000000, 1000000, 0});
		}
		const int32_t cells = 2 * n + 1;
		realm.m_terrain = std::make_unique<Terrain>();
		Terrain& t = *realm.m_terrain;
		t.SetSize(cells + 2, cells + 2, 0);
		std::fill_n(t.m_heights, size_t(t.m_width) * size_t(t.m_height), uint16_t(0));
		realm.m_tunnels = std::make_unique<TunnelMap>(&t);
		t.m_passGround->Fill(1);
		std::mt19937 random(uint32_t(n * 3 + kind));
		auto slab = [&](PassGrid& grid, int32_t i, int32_t j, uint32_t value) {
			for (int32_t y = std::max(2 * j - 1, 0); y <= 2 * j + 1; ++y)
				for (int32_t x = std::max(2 * i - 1, 0); x <= 2 * i + 1; ++x)
					grid.SetValue(x, y, value);
		};
		if (kind == mkBlocked)
			for (int32_t j = 0; j < n; ++j)
				for (int32_t i = 0; i < n; ++i)
					if (random() % 4 == 0 && !(i == n / 2 && j == n / 2))
						slab(*t.m_passGround, i, j, 0);
		if (kind == mkStoreys) {
			const int32_t lo = n / 4, hi = 3 * n / 4;
			for (int32_t level : {3, 6})
				for (int32_t j = lo; j < hi; ++j)
					for (int32_t i = lo; i < hi; ++i)
						slab(*t.GetPassLevelGrid(level), i, j, 1);
			// Ladders every 8 tiles: up from the ground to the next tile of
			// level 3, and from there to the next tile of level 6.
			for (int32_t j = lo + 2; j < hi - 2; j += 8)
				for (int32_t i = lo + 2; i < hi - 2; i += 8) {
					const Point ground{Centre(i), Centre(j), Z}, first{Centre(i + 1), Centre(j), 2100};
					const Point landing{Centre(i + 1), Centre(j + 1), 2100}, second{Centre(i + 2), Centre(j + 1), 4200};
					for (const auto& [a, b] : {std::pair{ground, first}, std::pair{landing, second}}) {
						realm.m_tunnels->Add(nullptr, a, b, 300, 1, 1, 0);
						realm.m_tunnels->Add(nullptr, b, a, 300, 1, 1, 0);
					}
				}
		}
		// Units on free ground slabs within 12 tiles of the start, their
		// flags set only while the map is in use.
		for (int32_t k = 0; k < kUnits;) {
			const int32_t i = n / 2 - 12 + int32_t(random() % 25), j = n / 2 - 12 + int32_t(random() % 25);
			if ((i == n / 2 && j == n / 2) || !t.m_passGround->GetValue(2 * i, 2 * j))
				continue;
			GameObject* unit = AllocateObjectRecord(0);
			unit->m_enumFlags = efAlive;
			unit->SetStoredPos({Centre(i), Centre(j), 0});
			if (!MapInsertObject(unit))
				return;
			units.push_back(unit);
			++k;
		}
		ready = true;
	}

	// Makes this map the loaded one, with or without its units.
	void Use(bool withUnits)
	{
		g_GameSession = &session;
		g_Realm = &realm;
		g_PathContext.resize(1);
		PathContext& c = g_PathContext[0];
		c.m_costs = {10, 10, 10, 10};
		c.tunnel_mask = 0xFFFFFFFF;
		c.tunnel_flags = 0;
		c.BindPassGrids(realm.m_terrain.get());
		for (GameObject* unit : units)
			withUnits ? unit->SetEnumFlags(efUnit | efResting) : unit->ClearEnumFlags(efUnit | efResting);
	}
	void Leave()
	{
		for (GameObject* unit : units)
			unit->ClearEnumFlags(efUnit | efResting);
		g_Realm = nullptr;
		g_GameSession = nullptr;
	}

	CombatPathQuery Query() const
	{
		CombatPathQuery q;
		q.start = {Centre(slabs / 2), Centre(slabs / 2), Z};
		q.costPercent = 100;
		q.maxCost = slabs > 64 ? 4000 : 0xFFFFFFFF;
		return q;
	}
};

SlabMap& Map(int32_t size, int32_t kind)
{
	static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<SlabMap>> maps;
	std::unique_ptr<SlabMap>& map = maps[{size, kind}];
	if (!map)
		map = std::make_unique<SlabMap>(size, EMapKind(kind));
	return *map;
}

// The baseline: the optimal costs of the slabs within the budget.
class Dijkstra {
public:
	explicit Dijkstra(int32_t cells) : m_cells(cells) {}

	// Returns the slabs expanded.
	uint32_t Run(const CombatPathQuery& q)
	{
		for (std::vector<uint32_t>& level : m_dist)
			std::fill(level.begin(), level.end(), UINT32_MAX);
		const PathContext* context = &g_PathContext[0];
		const Point start = GetPassSlabPos(q.start, context);
		Queue open;
		Relax(open, VoxelOf(start), 0);
		uint32_t expanded = 0;
		while (!open.empty()) {
			const auto [cost, key] = open.top();
			open.pop();
			const PassPoint v = Unkey(key);
			if (cost != Dist(v))
				continue; // a stale entry
			++expanded;
			const Point from = PassVoxelToWorld(v);
			passslab::ForEachStep(v, q.tunnelMask, true, [&](const Point& to, const TunnelRecord* tunnel) {
				const PassPoint w = VoxelOf(to);
				if (!Inside(w) || !IsFree(to))
					return;
				uint64_t step;
				if (tunnel) {
					step = uint64_t(std::max(tunnel->weight, 0));
				} else {
					uint8_t occupied = 0;
					const int32_t c =
						GetStraightMoveCost(from, to, occupied, false, context, nullptr, nullptr, false, MOR::InvalidPoint, nullptr);
					if (c <= 0)
						return;
					step = uint64_t(c) * q.costPercent / 100;
				}
				const uint64_t total = cost + step;
				if (total <= q.maxCost && total < Dist(w))
					Relax(open, w, uint32_t(total));
			});
		}
		return expanded;
	}
	uint32_t Dist(const PassPoint& v) const { return m_dist[size_t(LevelIndex(v.level))][Cell(v)]; }

private:
	using Entry = std::pair<uint32_t, uint64_t>; // cost, slab key
	using Queue = std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>;

	static int32_t LevelIndex(int16_t level) { return level == kGroundCode ? 0 : level == 3 ? 1 : level == 6 ? 2 : -1; }
	bool Inside(const PassPoint& v) const
	{
		return LevelIndex(v.level) >= 0 && v.x >= 0 && v.y >= 0 && v.x < m_cells && v.y < m_cells;
	}
	size_t Cell(const PassPoint& v) const { return size_t(v.y) * size_t(m_cells) + size_t(v.x); }
	static uint64_t Key(const PassPoint& v) { return uint64_t(uint16_t(v.x)) | uint64_t(uint16_t(v.y)) << 16 | uint64_t(uint16_t(v.level)) << 32; }
	static PassPoint Unkey(uint64_t k) { return {int16_t(k & 0xFFFF), int16_t(k >> 16 & 0xFFFF), int16_t(k >> 32 & 0xFFFF)}; }
	static bool IsFree(const Point& q)
	{
		return !FindPosOccupant(q, nullptr, 0) && CanPlaceDestlock(q, 300, nullptr, nullptr, false);
	}
	void Relax(Queue& open, const PassPoint& v, uint32_t cost)
	{
		m_dist[size_t(LevelIndex(v.level))][Cell(v)] = cost;
		open.push({cost, Key(v)});
	}

	int32_t m_cells;
	std::array<std::vector<uint32_t>, 3> m_dist{std::vector<uint32_t>(size_t(m_cells) * size_t(m_cells)),
												std::vector<uint32_t>(size_t(m_cells) * size_t(m_cells)),
												std::vector<uint32_t>(size_t(m_cells) * size_t(m_cells))};
};

// Args: slab tiles a side, map kind, units.
void BM_CombatPathSearch(benchmark::State& state)
{
	SlabMap& map = Map(int32_t(state.range(0)), int32_t(state.range(1)));
	if (!map.ready)
		return state.SkipWithError("no object pool or map room");
	map.Use(state.range(2) != 0);
	const CombatPathQuery q = map.Query();
	CombatPath search;
	uint32_t expanded = 0;
	for (auto _ : state) {
		search.Search(q);
		benchmark::DoNotOptimize(search.NodeCount());
	}
	// Against the optimum.
	Dijkstra optimum(2 * map.slabs + 1);
	optimum.Run(q);
	int64_t costlier = 0, cheaper = 0;
	for (uint32_t i = 0; i < search.NodeCount(); ++i) {
		const CombatPathNode& node = search.Node(i);
		if (!node.Is(CombatPathNode::kExpanded) || node.Is(CombatPathNode::kBlocked))
			continue;
		++expanded;
		const uint32_t best = optimum.Dist(node.Voxel());
		costlier += node.cost > best;
		cheaper += node.cost < best;
	}
	map.Leave();
	state.counters["costlier"] = double(costlier);
	state.counters["cheaper"] = double(cheaper);
	state.counters["slabs"] = double(expanded);
	state.SetItemsProcessed(int64_t(state.iterations()) * expanded);
}

void BM_CombatPathDijkstra(benchmark::State& state)
{
	SlabMap& map = Map(int32_t(state.range(0)), int32_t(state.range(1)));
	if (!map.ready)
		return state.SkipWithError("no object pool or map room");
	map.Use(state.range(2) != 0);
	const CombatPathQuery q = map.Query();
	Dijkstra search(2 * map.slabs + 1);
	uint32_t expanded = 0;
	for (auto _ : state) {
		expanded = search.Run(q);
		benchmark::DoNotOptimize(expanded);
	}
	map.Leave();
	state.counters["slabs"] = double(expanded);
	state.SetItemsProcessed(int64_t(state.iterations()) * expanded);
}

void Maps(benchmark::internal::Benchmark* b)
{
	b->ArgNames({"side", "kind", "units"});
	for (int64_t side : {64, 256})
		for (int64_t kind : {mkOpen, mkBlocked, mkStoreys})
			for (int64_t units : {0, kUnits})
				b->Args({side, kind, units});
	b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CombatPathSearch)->Apply(Maps);
BENCHMARK(BM_CombatPathDijkstra)->Apply(Maps);

} // namespace combat_path_bench
