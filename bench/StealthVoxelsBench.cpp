// The stealth flags of every ground slab of a map, cold (the cache emptied
// before each pass, so every voxel sums its lights and casts their test
// segments) against cached (the same queries answered from the cache), in
// the same run.
//
// Map: 64 x 64 slab tiles; 50 point lights of brightness 40 and radius 6000
// at random places, 2 m up; 300 box colliders (posts of 2.5 m) at random
// that block some of their test segments. Items: voxels.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "MOR/memory/crObjectPool.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/world/geRealm.h"
#include "game/tactics/StealthVoxels.h"

namespace stealth_bench {

using MOR::Point;
using namespace VEX;

constexpr int32_t kTiles = 64;
constexpr int32_t kLights = 50;
constexpr int32_t kPosts = 300;

constexpr int32_t Centre(int32_t i) { return i * 1200 + 600; }

// The globals point into this object once Use has run, so it has to outlive each query. ready
// turns true on the constructor's last line only: an early return leaves it false, and both
// benchmarks then skip.
struct StealthBenchMap {
	Realm realm;
	GameSession session;
	std::vector<Point> voxels;
	bool ready = false;

	StealthBenchMap()
	{
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool())
			return;
		if (!MapGridExists()) {
			MapSlotsBand.m_value = 0;
			MapInit({1000000, 1000000, 0});
		}
		// 64 tiles give 2 * 64 + 1 = 129 cells, and the terrain gets 131 x 131 vertices.
		const int32_t cells = 2 * kTiles + 1;
		realm.m_terrain = std::make_unique<Terrain>();
		Terrain& t = *realm.m_terrain;
		t.SetSize(cells + 2, cells + 2, 0);
		std::fill_n(t.m_heights, size_t(t.m_width) * size_t(t.m_height), uint16_t(0));
		realm.m_tunnels = std::make_unique<TunnelMap>(&t);
		Use();
		CollisionWorld::Create({t.m_worldWidth, t.m_worldHeight, MOR::nInvalidZ});
		std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
		if (!world)
			return;
		// The fixed seed repeats the map in each run. Posts draw before lights, so another kPosts
		// also moves the lights.
		std::mt19937 random(120);
		auto anywhere = [&] { return int32_t(random() % uint32_t(kTiles * 1200)); };
		for (int32_t n = 0; n < kPosts; ++n) {
			ColliderDesc d;
			d.kind = ckBox;
			// Colliders are in metres and anywhere() returns world units from 0 to 76799, hence
			// the 0.001. The extent is a half size: 1.25 around a centre at 1.25 stands the post
			// on the ground, from 0 to 2.5 m.
			d.centre = glm::vec3(anywhere() * 0.001f, anywhere() * 0.001f, 1.25f);
			d.extent = glm::vec3(0.3f, 0.3f, 1.25f);
			Collider* collider = MakeCollider(ckBox, cmDefaultObject);
			collider->Init(d);
			uint64_t key = 0;
			world->AddCollider(collider, key);
		}
		for (int32_t n = 0; n < kLights; ++n) {
			// The record must be allocated with the custom data component, because the light's
			// brightness and radius are written into it below.
			GameObject* light = AllocateObjectRecord(1u << ComponentBit::CustomData);
			if (!light)
				return;
			InitComponents(light);
			light->m_enumFlags = efAlive | efVisible | efRoot | efVsPointLight;
			light->m_gameFlags = gofSyncObject | gofDetailClassEssential;
			ComponentCustomData* data = light->GetComponentCustomData();
			// The brightness sits in the top byte: 40 << 24 is 0x28000000.
			data->m_dwCustom[0] = 40u << 24;
			data->m_dwCustom[4] = 6000;
			data->m_dwCustom[9] = 0x18;
			light->SetStoredPos({anywhere(), anywhere(), 2000});
			if (!MapInsertObject(light))
				return;
		}
		// One voxel per tile, 4096 in all; the invalid z stands for the ground.
		for (int32_t j = 0; j < kTiles; ++j)
			for (int32_t i = 0; i < kTiles; ++i)
				voxels.push_back({Centre(i), Centre(j), MOR::nInvalidZ});
		ready = true;
	}

	void Use()
	{
		g_GameSession = &session;
		g_Realm = &realm;
	}
};

StealthBenchMap& Map()
{
	static std::unique_ptr<StealthBenchMap> map = std::make_unique<StealthBenchMap>();
	return *map;
}

// The sum makes every query's result count, and lets the cached benchmark compare two whole passes
// by one number.
int64_t FlagsOfAll(const std::vector<Point>& voxels)
{
	int64_t sum = 0;
	for (const Point& p : voxels)
		sum += GetVoxelStealthFlags(p);
	return sum;
}

void BM_StealthFlagsCold(benchmark::State& state)
{
	StealthBenchMap& map = Map();
	if (!map.ready)
		return state.SkipWithError("no object pool or collision world");
	map.Use();
	for (auto _ : state) {
		// Emptied inside the timed loop, as otherwise only the first iteration would be cold; the
		// clearing is therefore part of the measured time.
		ClearStealthCache();
		benchmark::DoNotOptimize(FlagsOfAll(map.voxels));
	}
	state.SetItemsProcessed(state.iterations() * int64_t(map.voxels.size()));
}
BENCHMARK(BM_StealthFlagsCold)->Unit(benchmark::kMillisecond);

void BM_StealthFlagsCached(benchmark::State& state)
{
	StealthBenchMap& map = Map();
	if (!map.ready)
		return state.SkipWithError("no object pool or collision world");
	map.Use();
	ClearStealthCache();
	// This untimed pass fills the cache, so the timed loop starts warm. The second pass must give
	// the same sum, or the benchmark reports an error.
	const int64_t cold = FlagsOfAll(map.voxels);
	if (FlagsOfAll(map.voxels) != cold)
		state.SkipWithError("the cached flags differ from the computed ones");
	for (auto _ : state)
		benchmark::DoNotOptimize(FlagsOfAll(map.voxels));
	state.SetItemsProcessed(state.iterations() * int64_t(map.voxels.size()));
	state.counters["lit"] = double(cold);
}
BENCHMARK(BM_StealthFlagsCached)->Unit(benchmark::kMillisecond);

} // namespace stealth_bench
