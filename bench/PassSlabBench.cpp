// Pass slab lookups and the slab walk against plain grid reads, in the same
// run.
//
// Map: 515 x 515 vertices, 513 x 513 pass cells from the origin 300, so 256
// x 256 slab tiles; one pathfinding class, an enabled tunnel map with a few
// tunnels far from the slabs read.
//
// Lookup: GetPassSlabPos of a 2D point inside every tile (fully passable
// ground) against GetValue of the same slab cells. Items: lookups.
//
// Walk: the slabs of the whole map's ground, 10% of them passable, by
// ForEachPassSlabInBox against a loop over every slab cell that makes the
// grid test. Floors: rooms of 4 x 4 to 24 x 24 slabs scattered at random
// (the way buildings stand on a map); noise: single slabs at random, the
// walk's worst case, for reference. Items: slab cells of the map.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/world/geRealm.h"
#include "game/passability/PassSlab.h"

namespace {

using MOR::Point;
using namespace VEX;

constexpr int32_t kSlabs = 256, kCells = 2 * kSlabs + 1;
constexpr int32_t Z = MOR::nInvalidZ;

struct SlabWorld {
	Realm realm;
	GameSession session;
	std::unique_ptr<PassGrid> open, rooms, noise; // ground grids swapped in
	bool ready = false;

	SlabWorld()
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
		for (int i = 0; i < 8; ++i)
			realm.m_tunnels->Add(nullptr, {300000 + i * 1200, 300000, Z}, {301200 + i * 1200, 300000, Z}, 0, 1, 1, 0);
		g_PathContext.resize(1);
		g_PathContext[0].BindPassGrids(&t);

		open = std::make_unique<PassGrid>(t.m_passWidth, t.m_passHeight, 1);
		rooms = std::make_unique<PassGrid>(t.m_passWidth, t.m_passHeight, 0);
		noise = std::make_unique<PassGrid>(t.m_passWidth, t.m_passHeight, 0);
		std::mt19937 random(13);
		// Rooms until a tenth of the slab cells is set.
		int64_t set = 0;
		while (set < int64_t(kSlabs) * kSlabs / 10) {
			const int32_t w = 4 + int32_t(random() % 21), h = 4 + int32_t(random() % 21);
			const int32_t x0 = int32_t(random() % (kSlabs - w)), y0 = int32_t(random() % (kSlabs - h));
			for (int32_t y = 2 * y0 - 1; y <= 2 * (y0 + h) - 1; ++y)
				for (int32_t x = 2 * x0 - 1; x <= 2 * (x0 + w) - 1; ++x)
					if (x >= 0 && y >= 0) {
						set += (x % 2 == 0 && y % 2 == 0 && !rooms->GetValue(x, y));
						rooms->SetValue(x, y, 1);
					}
		}
		for (int32_t y = 0; y < kCells; y += 2)
			for (int32_t x = 0; x < kCells; x += 2)
				if (random() % 10 == 0)
					noise->SetValue(x, y, 1);
		ready = true;
	}

	void UseGround(std::unique_ptr<PassGrid>& grid)
	{
		realm.m_terrain->m_passGround.swap(grid);
		g_PathContext[0].BindPassGrids(realm.m_terrain.get());
	}
};

SlabWorld& World()
{
	static SlabWorld world;
	return world;
}

void BM_PassSlabLookup(benchmark::State& state)
{
	SlabWorld& w = World();
	if (!w.ready)
		return state.SkipWithError("no object pool");
	w.UseGround(w.open);
	const PathContext* context = &g_PathContext[0];
	int64_t found = 0;
	for (auto _ : state)
		for (int32_t j = 0; j < kSlabs; ++j)
			for (int32_t i = 0; i < kSlabs; ++i)
				found += GetPassSlabPos({i * 1200 + 100 + (j & 511), j * 1200 + 900, Z}, context).x != INT32_MIN;
	benchmark::DoNotOptimize(found);
	w.UseGround(w.open);
	state.SetItemsProcessed(state.iterations() * kSlabs * kSlabs);
}
BENCHMARK(BM_PassSlabLookup);

void BM_PassSlabLookupGridReads(benchmark::State& state)
{
	SlabWorld& w = World();
	if (!w.ready)
		return state.SkipWithError("no object pool");
	const PassGrid& grid = *w.open;
	int64_t found = 0;
	for (auto _ : state)
		for (int32_t j = 0; j < kSlabs; ++j)
			for (int32_t i = 0; i < kSlabs; ++i)
				found += grid.GetValue(2 * i, 2 * j);
	benchmark::DoNotOptimize(found);
	state.SetItemsProcessed(state.iterations() * kSlabs * kSlabs);
}
BENCHMARK(BM_PassSlabLookupGridReads);

// The whole map's ground: 2D, so the terrain level only.
const MOR::Box kMapBox{{0, 0, Z}, {kCells * 600 + 600, kCells * 600 + 600, Z}};

void WalkSlabs(benchmark::State& state, std::unique_ptr<PassGrid>& ground)
{
	SlabWorld& w = World();
	if (!w.ready)
		return state.SkipWithError("no object pool");
	w.UseGround(ground);
	int64_t found = 0;
	for (auto _ : state)
		ForEachPassSlabInBox(kMapBox, [&found](const Point& p, const TunnelRecord*) { found += p.x; });
	benchmark::DoNotOptimize(found);
	w.UseGround(ground);
	state.SetItemsProcessed(state.iterations() * kSlabs * kSlabs);
}

void ScanSlabs(benchmark::State& state, std::unique_ptr<PassGrid>& ground)
{
	SlabWorld& w = World();
	if (!w.ready)
		return state.SkipWithError("no object pool");
	w.UseGround(ground);
	const PathContext& context = g_PathContext[0];
	const PassGrid& grid = *w.realm.m_terrain->m_passGround;
	int64_t found = 0;
	for (auto _ : state)
		for (int16_t y = 2; y < kCells - 1; y += 2)
			for (int16_t x = 2; x < kCells - 1; x += 2)
				if (context.IsPassable(grid, {x, y, PassPoint::kGroundLevelCode}))
					found += PassVoxelToWorld({x, y, PassPoint::kGroundLevelCode}).x;
	benchmark::DoNotOptimize(found);
	w.UseGround(ground);
	state.SetItemsProcessed(state.iterations() * kSlabs * kSlabs);
}

void BM_PassSlabWalkRooms(benchmark::State& state) { WalkSlabs(state, World().rooms); }
BENCHMARK(BM_PassSlabWalkRooms);
void BM_PassSlabWalkRoomsCellLoop(benchmark::State& state) { ScanSlabs(state, World().rooms); }
BENCHMARK(BM_PassSlabWalkRoomsCellLoop);
void BM_PassSlabWalkNoise(benchmark::State& state) { WalkSlabs(state, World().noise); }
BENCHMARK(BM_PassSlabWalkNoise);
void BM_PassSlabWalkNoiseCellLoop(benchmark::State& state) { ScanSlabs(state, World().noise); }
BENCHMARK(BM_PassSlabWalkNoiseCellLoop);

} // namespace
