// Melee and step positions around 100 targets against a brute-force scan of
// every voxel in range, in the same run, with the same positions.
//
// Map: 129 x 129 vertices, 64 x 64 slab tiles of open ground from the pass
// origin 300, a floor level (level 3) over a tenth of the tiles in rooms,
// and a stair (no entity: its step at its floor - 175) on every seventh
// tile. Targets: 100 tiles in a 10 x 10 grid. Items: targets.
//
// Melee: GetMeleeRangePositions (reach 1, no objects) against a scan of the
// ring's tiles on every level 0..186 and the terrain, each voxel's slab cell
// tested on its grid, then stepped and struck as the list does.
//
// Steps: GetStepPositionsInArea with a radius of 2400 against a scan of
// every voxel (tile and level) of the search box, asking the map for the
// stairs of each voxel and keeping the tiles of the radius, as the function
// does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geVoxelGrid.h"
#include "VEX/world/geWalkable.h"
#include "game/passability/PassSlab.h"
#include "lua.hpp"

namespace {

using MOR::Point;
using namespace VEX;

constexpr int32_t kPlacesTiles = 64, kPlacesLevel = 3;
constexpr int32_t Z = MOR::nInvalidZ;
constexpr int32_t kStepRadius = 2400;

int32_t PlacesTile(int32_t i) { return i * 1200 + 600; }

struct PlacesWorld {
	Realm realm;
	GameSession session;
	std::vector<Point> targets;
	bool ready = false;

	PlacesWorld()
	{
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool())
			return;
		SetWalkableSurfaceZService([](const Point&) { return 0; });
		g_GameSession = &session;
		realm.m_terrain = std::make_unique<Terrain>();
		Terrain& t = *realm.m_terrain;
		t.SetSize(2 * kPlacesTiles + 1, 2 * kPlacesTiles + 1, 0);
		std::fill_n(t.m_heights, size_t(t.m_width) * size_t(t.m_height), uint16_t(0));
		t.m_passGround->Fill(1);
		realm.m_tunnels = std::make_unique<TunnelMap>(&t);
		g_Realm = &realm;
		lua_State* L = GetMainLuaState() ? GetMainLuaState() : CreateLuaState();
		if (luaL_dostring(L, "pathfind_pass_types = {'land'} pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}"))
			return;
		ReadPathfindConfig(L);
		g_PathContext[0].BindPassGrids(&t);
		if (!MapGridExists())
			MapInit({kPlacesTiles * 1200, kPlacesTiles * 1200, 0});
		RegisterLuaModules(L);
		if (luaL_dostring(L, "ReloadStaticClass('StairSlab', {})") != LUA_OK)
			return;

		// Rooms on level 3 until a tenth of the tiles has a floor.
		PassGrid* floor = t.GetPassLevelGrid(kPlacesLevel);
		std::mt19937 random(7);
		int32_t covered = 0;
		while (floor && covered < kPlacesTiles * kPlacesTiles / 10) {
			const int32_t w = 2 + int32_t(random() % 6), h = 2 + int32_t(random() % 6);
			const int32_t x0 = 1 + int32_t(random() % (kPlacesTiles - w - 2)), y0 = 1 + int32_t(random() % (kPlacesTiles - h - 2));
			for (int32_t y = 2 * y0 - 1; y <= 2 * (y0 + h) - 1; ++y)
				for (int32_t x = 2 * x0 - 1; x <= 2 * (x0 + w) - 1; ++x)
					floor->SetValue(x, y, 1);
			covered += w * h;
		}
		g_PathContext[0].BindPassGrids(&t);
		const uint16_t stair = uint16_t(CStaticClass::IndexOf(MOR::StrID("StairSlab")));
		for (int32_t k = 0; k < kPlacesTiles * kPlacesTiles; k += 7) {
			GameObject* object =
				GameObject::Create(stair, {PlacesTile(k % kPlacesTiles), PlacesTile(k / kPlacesTiles), 700 + k % 3 * 700}, 0);
			if (object)
				object->SetEnumFlags(efVisible | efPathSlab | efApplyToGrids);
		}
		for (int32_t j = 0; j < 10; ++j)
			for (int32_t i = 0; i < 10; ++i)
				targets.push_back({PlacesTile(6 + 5 * i), PlacesTile(6 + 5 * j), i % 2 ? kPlacesLevel * 700 : Z});
		ready = true;
	}
};

PlacesWorld& Places()
{
	static PlacesWorld world;
	// Other benchmarks install their own realm: take it back.
	if (world.ready) {
		g_Realm = &world.realm;
		g_GameSession = &world.session;
		SetWalkableSurfaceZService([](const Point&) { return 0; });
		lua_State* L = GetMainLuaState();
		luaL_dostring(L, "pathfind_pass_types = {'land'} pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}");
		ReadPathfindConfig(L);
		g_PathContext[0].BindPassGrids(world.realm.m_terrain.get());
	}
	return world;
}

void MeleeByList(const Point& target, SlabPointList& out)
{
	const Point T = GetPassSlabPos(target, nullptr);
	GetMeleeRangePositions(out, nullptr, nullptr, nullptr, T.IsValid() ? T : target, 0, 1, false);
}

void MeleeByVoxels(const Point& target, SlabPointList& out)
{
	out.clear();
	Point T = GetPassSlabPos(target, nullptr);
	if (!T.IsValid())
		T = target;
	const Terrain& terrain = *GetTerrain();
	const PathContext& context = g_PathContext[0];
	const int32_t zT = T.IsValidZ() ? T.z : terrain.GetHeight(T);
	const int64_t low = int64_t(zT) - 1300, high = int64_t(zT) + 600;
	auto visit = [&](int32_t level) {
		for (int32_t j = -1; j <= 1; ++j)
			for (int32_t i = -1; i <= 1; ++i) {
				const Point c{T.x + i * 1200, T.y + j * 1200, level < 0 ? Z : level * 700};
				// Levels of the band only, as the box holds them.
				if (level >= 0 && (int64_t(level) * 700 + 699 < low || int64_t(level) * 700 >= high))
					continue;
				// The raw bit of the slab's cell, as the list's walk reads it.
				const PassPoint v = VoxelOf(c);
				const PassGrid* grid = context.GetPassGrid(v.level);
				if (!grid || v.x < 0 || v.y < 0 || v.x >= grid->m_width || v.y >= grid->m_height ||
					!grid->GetValue(v.x, v.y))
					continue;
				const Point n = c.IsValidZ() ? Point{c.x, c.y, FindVoxelStepZ(c, nullptr, false)} : c;
				if (IsMeleeRangeTarget(nullptr, nullptr, n, -1, 1, nullptr, T, 0, 1, nullptr, nullptr, 0))
					out.push_back(n);
			}
	};
	for (int32_t level = 0; level < Terrain::kPassLevels; ++level)
		visit(level);
	visit(-1);
}

std::vector<Point> Sorted(std::vector<Point> v)
{
	std::sort(v.begin(), v.end(), [](const Point& a, const Point& b) {
		return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
	});
	return v;
}

void StepsByArea(const Point& target, std::vector<Point>& positions, std::vector<GameObject*>& objects)
{
	StepArea area;
	area.pos = target;
	area.radius = kStepRadius;
	GetStepPositionsInArea(area, positions, objects);
}

void StepsByVoxels(const Point& target, std::vector<Point>& positions)
{
	positions.clear();
	const Terrain& terrain = *GetTerrain();
	const Point pos{target.x, target.y, target.IsValidZ() ? target.z : terrain.GetHeight(target)};
	const int64_t grow = kStepRadius + 600;
	const int64_t zLow = pos.z - grow - 1300, zHigh = pos.z + grow;
	const int32_t threshold = int32_t(SlabOccupyingTerrainStepPosThreshold.m_value);
	auto within = [&](const Point& c) {
		const int64_t nx = std::clamp<int64_t>(pos.x, c.x - 600, c.x + 599), ny = std::clamp<int64_t>(pos.y, c.y - 600, c.y + 599);
		return (nx - pos.x) * (nx - pos.x) + (ny - pos.y) * (ny - pos.y) <= int64_t(kStepRadius) * kStepRadius;
	};
	for (int32_t ty = (pos.y - int32_t(grow) + 599) / 1200; ty <= (pos.y + int32_t(grow)) / 1200; ++ty)
		for (int32_t tx = (pos.x - int32_t(grow) + 599) / 1200; tx <= (pos.x + int32_t(grow)) / 1200; ++tx) {
			const Point centre{PlacesTile(tx), PlacesTile(ty), Z};
			if (!within(centre))
				continue;
			// Every level of the box: the stairs standing in that voxel.
			for (int32_t level = 0; level < Terrain::kPassLevels; ++level) {
				if (int64_t(level) * 700 + 699 < zLow || int64_t(level) * 700 >= zHigh)
					continue;
				MapEnumBox(
					{{centre.x - 600, centre.y - 600, Z}, {centre.x + 600, centre.y + 600, Z}},
					[&](GameObject* stair) {
						const Point at = stair->GetPos();
						if (at.z / 700 != level)
							return esContinue;
						const Point c{centre.x, centre.y, level * 700 + int32_t(StairsStepOffsetDefault.m_value)};
						const int64_t t = terrain.GetHeight(c);
						if (c.z >= zLow && c.z < zHigh && !(t - c.z > 0 && t - c.z < threshold))
							positions.push_back(c);
						return esContinue;
					},
					efVisible | efPathSlab | efApplyToGrids, 0);
			}
			positions.push_back(centre);
		}
}

bool SameLists(PlacesWorld& w)
{
	SlabPointList a, b;
	std::vector<Point> p, q;
	std::vector<GameObject*> objects;
	for (const Point& target : w.targets) {
		MeleeByList(target, a);
		MeleeByVoxels(target, b);
		if (Sorted({a.begin(), a.end()}) != Sorted({b.begin(), b.end()}))
			return false;
		StepsByArea(target, p, objects);
		StepsByVoxels(target, q);
		if (Sorted(p) != Sorted(q))
			return false;
	}
	return true;
}

template <class Body>
void RunPlaces(benchmark::State& state, Body body)
{
	PlacesWorld& w = Places();
	if (!w.ready)
		return state.SkipWithError("no map");
	if (!SameLists(w))
		return state.SkipWithError("the scan finds other positions");
	int64_t found = 0;
	for (auto _ : state)
		for (const Point& target : w.targets)
			found += body(target);
	benchmark::DoNotOptimize(found);
	state.SetItemsProcessed(state.iterations() * int64_t(w.targets.size()));
}

void BM_MeleePositions(benchmark::State& state)
{
	SlabPointList out;
	RunPlaces(state, [&](const Point& t) { return MeleeByList(t, out), int64_t(out.size()); });
}
BENCHMARK(BM_MeleePositions);

void BM_MeleePositionsVoxelScan(benchmark::State& state)
{
	SlabPointList out;
	RunPlaces(state, [&](const Point& t) { return MeleeByVoxels(t, out), int64_t(out.size()); });
}
BENCHMARK(BM_MeleePositionsVoxelScan);

void BM_StepPositions(benchmark::State& state)
{
	std::vector<Point> positions;
	std::vector<GameObject*> objects;
	RunPlaces(state, [&](const Point& t) { return StepsByArea(t, positions, objects), int64_t(positions.size()); });
}
BENCHMARK(BM_StepPositions);

void BM_StepPositionsVoxelScan(benchmark::State& state)
{
	std::vector<Point> positions;
	RunPlaces(state, [&](const Point& t) { return StepsByVoxels(t, positions), int64_t(positions.size()); });
}
BENCHMARK(BM_StepPositionsVoxelScan);

} // namespace
