// Segment batches of the GameSpecific table: 10,000 random segments against
// 1,000 colliders, read from script tables by CollideSegmentsNearest in
// batches of 64, against the collision world's segment query called
// directly on the same batches in the same run.
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "game/tactics/GameSpecific.h"
#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "MOR/memory/crObjectPool.h"

namespace {

constexpr int kSegments = 10000;
constexpr int kBatch = 64; // segments per call
constexpr float kMapSize = 200; // metres

// Both benchmarks share this scene, so they test the same segments against the same 1,000 boxes.
// The constructor needs the object pool before it makes colliders, and it fills the world before
// installing it globally, because neither timed call is handed a world.
struct SegmentScene {
	SegmentScene()
	{
		// The pool size is set only when no pool exists yet, and before the creation call below.
		if (!MOR::ObjectPoolBase())
			VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
		MOR::CreateObjectPool();
		const VEX::AABB box{{0, 0, 0}, {kMapSize, kMapSize, 131.07f}};
		// The second argument is a 64th of the box on each axis: 3.125 m in x and y, about 2.05 m
		// in z.
		world = std::make_shared<VEX::CollisionWorld>(box, (box.max - box.min) / 64.0f);
		std::mt19937 rng{11};
		auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
		keys.resize(1000);
		for (uint64_t& key : keys) {
			VEX::ColliderDesc d;
			d.kind = VEX::ckBox;
			d.centre = {uniform(0, kMapSize), uniform(0, kMapSize), uniform(0, 10)};
			// A single draw fills all three axes, so each box is a cube.
			d.extent = glm::vec3(uniform(0.5f, 3.0f));
			VEX::Collider* c = VEX::MakeCollider(d.kind, VEX::cmObstruction);
			c->Init(d);
			world->AddCollider(c, key);
		}
		VEX::ExchangeCollisionWorld(world);
		auto coordinate = [&](int32_t hi) { return std::uniform_int_distribution<int32_t>(0, hi)(rng); };
		points.resize(2 * kSegments);
		// Colliders are placed in metres but segment points in integer thousandths, hence the
		// factor: x and y run from 0 to 200000, z from 0 to 12000, ends included.
		for (MOR::Point& p : points)
			p = {coordinate(int32_t(kMapSize * 1000)), coordinate(int32_t(kMapSize * 1000)), coordinate(12000)};
	}

	std::shared_ptr<VEX::CollisionWorld> world;
	std::vector<uint64_t> keys;
	std::vector<MOR::Point> points;
};

SegmentScene& Scene()
{
	static SegmentScene scene;
	return scene;
}

// The batches as script tables of points: `batches[k]`.
lua_State* SegmentState()
{
	static lua_State* L = [] {
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		const std::vector<MOR::Point>& points = Scene().points;
		// 10,000 / 64 gives 156 full batches, and the one added holds the last 16 segments as 32
		// points.
		lua_createtable(state, kSegments / kBatch + 1, 0);
		for (int first = 0, k = 1; first < kSegments; first += kBatch, ++k) {
			const int count = std::min(kBatch, kSegments - first);
			lua_createtable(state, 2 * count, 0);
			for (int i = 0; i < 2 * count; ++i) {
				VEX::LuaPushPoint(state, points[size_t(2 * first + i)]);
				// Pops the point just pushed, leaving the batch table on top; keys start at 1
				// because ipairs does.
				lua_rawseti(state, -2, i + 1);
			}
			lua_rawseti(state, -2, k);
		}
		lua_setglobal(state, "batches");
		// This only compiles the chunk and leaves it on the stack as a function, so table building
		// and parsing stay outside the timed loop.
		if (luaL_loadstring(state, "local f = CollideSegmentsNearest for _, b in ipairs(batches) do f(b) end") != LUA_OK) {
			fprintf(stderr, "%s\n", lua_tostring(state, -1));
			abort();
		}
		lua_setglobal(state, "run_batches");
		return state;
	}();
	return L;
}

void BM_SegmentBatches_CollisionWorld(benchmark::State& state)
{
	const std::vector<MOR::Point>& points = Scene().points;
	MOR::Point hits[kBatch];
	VEX::GameObject* objects[kBatch];
	int64_t found = 0;
	for (auto _ : state)
		for (int first = 0; first < kSegments; first += kBatch) {
			const int count = std::min(kBatch, kSegments - first);
			// Segments are pairs of points, so offset and count are doubled, while the result
			// arrays have one slot per segment and are overwritten by each batch.
			found += VEX::CollideSegmentsObjects(points.data() + 2 * first, 2 * count, hits,
												 VEX::cqfSingleResult | VEX::cqfSorted, objects, VEX::kSegmentBatchMask);
		}
	benchmark::DoNotOptimize(found);
	state.SetItemsProcessed(int64_t(state.iterations()) * kSegments);
}
BENCHMARK(BM_SegmentBatches_CollisionWorld)->Unit(benchmark::kMillisecond);

void BM_SegmentBatches_GameSpecific(benchmark::State& state)
{
	lua_State* L = SegmentState();
	lua_getglobal(L, "run_batches");
	for (auto _ : state) {
		// lua_call consumes the function, so a copy is called and the original stays for the next
		// iteration.
		lua_pushvalue(L, -1);
		lua_call(L, 0, 0);
	}
	lua_pop(L, 1);
	state.SetItemsProcessed(int64_t(state.iterations()) * kSegments);
}
BENCHMARK(BM_SegmentBatches_GameSpecific)->Unit(benchmark::kMillisecond);

} // namespace
