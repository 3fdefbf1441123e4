// The terrain's point queries from scripts against a stock script C
// function: terrain.GetHeight(x, y), terrain.GetSurfaceHeight(x, y) and
// terrain.IsPointInBounds(x, y), each called 10^6 times from a script loop
// over varying points of a 513 x 513 vertex map, in turns with the same loop
// calling a native function that takes the two numbers and does nothing.
// Each row reports "ratio" = query / stock, both timed in the same turns,
// and "script bytes/call", what a call leaves on the script heap (the
// collector is stopped while it runs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace {

constexpr int kCalls = 1000000;
constexpr int32_t kVertices = 513;

// The baseline: two numbers in, nothing done.
int StockTwoNumbers(lua_State*) { return 0; }

// The main state with every module and a realm of rolling ground with water
// in its low parts; null when the object pool cannot be had.
struct TerrainBenchWorld {
	VEX::Realm realm;
	VEX::GameSession session;
	lua_State* L = nullptr;

	TerrainBenchWorld()
	{
		if (!MOR::ObjectPoolBase())
			VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
		if (MOR::CreateObjectPool())
			return;
		realm.m_terrain = std::make_unique<VEX::Terrain>();
		VEX::Terrain& t = *realm.m_terrain;
		t.SetSize(kVertices, kVertices, 0);
		for (int32_t y = 0; y < t.m_height; ++y)
			for (int32_t x = 0; x < t.m_width; ++x)
				t.m_heights[y * t.m_width + x] = uint16_t(1000 + (x * 37 + y * 11) % 500);
		for (int32_t y = 0; y < t.m_waterHeight; y += 3)
			for (int32_t x = 0; x < t.m_waterWidth; x += 2)
				t.m_water->SetValue(x, y, 1300);
		L = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(L);
		lua_register(L, "StockTwoNumbers", StockTwoNumbers);
	}
};

TerrainBenchWorld& World()
{
	static TerrainBenchWorld world;
	return world;
}

int64_t ScriptHeapBytes(lua_State* L) { return int64_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0); }

// Seconds one run of the chunk at the stack index takes; bytes gets what
// the run left on the heap.
double TimeTerrainChunk(lua_State* L, int chunk, int64_t& bytes)
{
	lua_gc(L, LUA_GCCOLLECT, 0);
	lua_gc(L, LUA_GCSTOP, 0);
	const int64_t before = ScriptHeapBytes(L);
	lua_pushvalue(L, chunk);
	lua_pushinteger(L, kCalls);
	const auto start = std::chrono::steady_clock::now();
	lua_call(L, 1, 0);
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	bytes += ScriptHeapBytes(L) - before;
	lua_gc(L, LUA_GCRESTART, 0);
	return seconds;
}

// The loop of both rows, the function held in a local: points stepping
// across the map (off it, too, for the clamping paths).
std::string TerrainLoop(const char* function)
{
	return std::string("local f = ") + function +
		"\nfor i = 1, ... do f(i * 7919 % 320000 - 8000, i * 104729 % 320000 - 8000) end";
}

void RunTerrainQueryAgainstStock(benchmark::State& state, const char* query)
{
	TerrainBenchWorld& world = World();
	lua_State* L = world.L;
	if (!L) {
		state.SkipWithError("no object pool");
		return;
	}
	VEX::GameSession* session = VEX::g_GameSession;
	VEX::Realm* realm = VEX::g_Realm;
	VEX::g_GameSession = &world.session;
	VEX::g_Realm = &world.realm;
	const int top = lua_gettop(L);
	const std::string stockLoop = TerrainLoop("StockTwoNumbers");
	const std::string queryLoop = TerrainLoop(query);
	if (luaL_loadstring(L, stockLoop.c_str()) != LUA_OK || luaL_loadstring(L, queryLoop.c_str()) != LUA_OK) {
		state.SkipWithError(lua_tostring(L, -1));
	} else {
		double stock = 0, ours = 0;
		int64_t stockBytes = 0, queryBytes = 0;
		for (auto _ : state) {
			stock += TimeTerrainChunk(L, top + 1, stockBytes);
			ours += TimeTerrainChunk(L, top + 2, queryBytes);
		}
		const double calls = double(state.iterations()) * kCalls;
		state.SetItemsProcessed(int64_t(calls));
		state.counters["stock ns/call"] = stock * 1e9 / calls;
		state.counters["query ns/call"] = ours * 1e9 / calls;
		state.counters["ratio"] = ours / stock;
		state.counters["script bytes/call"] = double(queryBytes) / calls;
	}
	lua_settop(L, top);
	VEX::g_GameSession = session;
	VEX::g_Realm = realm;
}

void BM_TerrainGetHeight_AgainstStock(benchmark::State& state)
{
	RunTerrainQueryAgainstStock(state, "terrain.GetHeight");
}
BENCHMARK(BM_TerrainGetHeight_AgainstStock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TerrainGetSurfaceHeight_AgainstStock(benchmark::State& state)
{
	RunTerrainQueryAgainstStock(state, "terrain.GetSurfaceHeight");
}
BENCHMARK(BM_TerrainGetSurfaceHeight_AgainstStock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TerrainIsPointInBounds_AgainstStock(benchmark::State& state)
{
	RunTerrainQueryAgainstStock(state, "terrain.IsPointInBounds");
}
BENCHMARK(BM_TerrainIsPointInBounds_AgainstStock)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
