// Script collision batches: 1,000 sphere sweeps read from a script table,
// run by async.AsyncCollide split over 1, 2 and 4 "Game Task" workers and
// reported to a script callback, against the same batch run synchronously
// (AsyncCollide with nil) in the same run.
#include "VEX/collision/luaCollision.h"

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crTask.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kQueries = 1000;
constexpr float kMapSize = 500; // metres, square

// 20,000 colliders over the lower 20 m of the map, as the current world.
struct Scene {
	Scene()
	{
		// The pool is the process's: made at the size every benchmark's scenes fit in.
		if (!MOR::ObjectPoolBase())
			VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
		MOR::CreateObjectPool();
		const VEX::AABB box{{0, 0, 0}, {kMapSize, kMapSize, 131.07f}};
		world = std::make_shared<VEX::CollisionWorld>(box, (box.max - box.min) / 64.0f);
		std::mt19937 rng{7};
		auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
		keys.resize(20000);
		for (uint64_t& key : keys) {
			VEX::ColliderDesc d;
			d.kind = colliders.size() % 2 ? VEX::ckSphere : VEX::ckBox;
			d.centre = {uniform(0, kMapSize), uniform(0, kMapSize), uniform(0, 20)};
			d.extent = glm::vec3(uniform(0.25f, 1.5f));
			d.radius = d.extent.x;
			VEX::Collider* c = VEX::MakeCollider(d.kind, VEX::cmObstruction);
			c->Init(d);
			colliders.push_back(c);
			world->AddCollider(c, key);
		}
		VEX::ExchangeCollisionWorld(world);
	}

	std::shared_ptr<VEX::CollisionWorld> world;
	std::vector<VEX::Collider*> colliders;
	std::vector<uint64_t> keys;
};

// The script side: the batch as `parts[w][k]`, the batch split into k parts
// of query tables, each with one sphere request sweeping 30 m.
lua_State* State()
{
	static Scene scene;
	static lua_State* L = [] {
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		VEX::RegisterAsyncLuaOps(state);
		// Random numbers from the generator's high bits: its low bits repeat
		// with short periods, which would hand each worker a different mix.
		const char* setup =
			"_AsyncCollideCallbacks = {}\n"
			"hits, done = 0, 0\n"
			"function AsyncOpDone() done = done + 1 end\n"
			"function OnHit() hits = hits + 1 end\n"
			"local seed = 1\n"
			"local function bits15() seed = (seed * 1103515245 + 12345) % 2147483648 return seed // 65536 end\n"
			"local function rand(n) return (bits15() * 32768 + bits15()) % n end\n"
			"queries = {}\n"
			"for i = 1, 1000 do\n"
			"  local c = point(rand(500000), rand(500000), rand(20000))\n"
			"  local sweep = point(rand(60000) - 30000, rand(60000) - 30000, rand(4000) - 2000)\n"
			"  queries[i] = {flags = const.cqfSingleResult | const.cqfSorted,\n"
			"    requests = {{kind = 'sphere', center = c, radius = 300, sweep_dir = sweep}}}\n"
			"end\n"
			"parts = {}\n"
			"for _, k in ipairs{1, 2, 4} do\n"
			"  parts[k] = {}\n"
			"  for w = 1, k do parts[k][w] = {} end\n"
			"  for i = 1, 1000 do local p = parts[k][(i - 1) % k + 1] p[#p + 1] = queries[i] end\n"
			"end\n";
		if (luaL_dostring(state, setup) != LUA_OK) {
			fprintf(stderr, "%s\n", lua_tostring(state, -1));
			abort();
		}
		return state;
	}();
	return L;
}

lua_Integer Global(lua_State* L, const char* name)
{
	lua_getglobal(L, name);
	const lua_Integer n = lua_tointeger(L, -1);
	lua_pop(L, 1);
	return n;
}

void BM_AsyncCollide_Synchronous(benchmark::State& state)
{
	lua_State* L = State();
	if (luaL_loadstring(L, "async.AsyncCollide(nil, queries, OnHit)") != LUA_OK)
		abort();
	const lua_Integer hits = Global(L, "hits");
	for (auto _ : state) {
		lua_pushvalue(L, -1);
		lua_call(L, 0, 0);
	}
	lua_pop(L, 1);
	state.counters["hits_per_batch"] = double(Global(L, "hits") - hits) / double(state.iterations());
	state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}
BENCHMARK(BM_AsyncCollide_Synchronous)->Unit(benchmark::kMillisecond)->UseRealTime();

// The batch in range(0) operations, one per worker.
void BM_AsyncCollide_Workers(benchmark::State& state)
{
	lua_State* L = State();
	const int workers = int(state.range(0));
	VEX::GameTaskThreads.Set(workers);
	const std::string code = "for _, p in ipairs(parts[" + std::to_string(workers) + "]) do\n"
																					"  async.AsyncCollide(true, p, OnHit)\n"
																					"end";
	if (luaL_loadstring(L, code.c_str()) != LUA_OK)
		abort();
	for (auto _ : state) {
		const lua_Integer target = Global(L, "done") + workers;
		lua_pushvalue(L, -1);
		lua_call(L, 0, 0);
		while (Global(L, "done") < target) {
			VEX::ProcessDoneAsyncOps(L);
			std::this_thread::yield();
		}
	}
	lua_pop(L, 1);
	VEX::GameTaskThreads.Set(0);
	state.SetItemsProcessed(int64_t(state.iterations()) * kQueries);
}
BENCHMARK(BM_AsyncCollide_Workers)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
