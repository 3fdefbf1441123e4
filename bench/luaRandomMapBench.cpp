// The parallel map-generation functions at 1, 2, 4 and 8 workers (the
// calling thread and n - 1 of the "Game Task" queue); the one-worker run is
// the baseline of the others.
//
// Erosion: GridErosion of a 512 x 512 float height field, 10 passes
// (nIterations 9). Biome match: BiomeGridMatch of a 2048 x 2048 biome grid
// against two float grids and eight biomes. Items: cells per pass.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "MOR/core/appRegistry.h"
#include "MOR/tasks/crTask.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace random_map_bench {

constexpr uint32_t kStackSize = 0x200000;

lua_State* BenchState()
{
	static lua_State* L = [] {
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		const char* setup =
			"benchHeight = NewComputeGrid(512, 512, 'F', 0)\n"
			"for y = 0, 511 do for x = 0, 511 do benchHeight:set(x, y, (x * 7919 + y * 104729) % 3001) end end\n"
			"benchA = NewComputeGrid(2048, 2048, 'F', 0) benchB = NewComputeGrid(2048, 2048, 'F', 0)\n"
			"for y = 0, 2047, 7 do for x = 0, 2047, 5 do benchA:set(x, y, x % 100) benchB:set(x, y, y % 100) end end\n"
			"benchBiome = NewComputeGrid(2048, 2048, 'u', 8)\n"
			"benchBiomes = {} for i = 1, 8 do benchBiomes[i] = {i, i * 10 - 10, i * 10 + 20, i * 10, 100,\n"
			"  nil, nil, 50, 60} end\n"
			"benchParams = {{min = 0, max = 100}, {min = 0, max = 100}}\n";
		if (luaL_dostring(state, setup) != LUA_OK)
			abort();
		return state;
	}();
	return L;
}

void RunScript(lua_State* L, const char* code)
{
	if (luaL_dostring(L, code) != LUA_OK)
		abort();
}

// Args: workers.
void BM_GridErosion(benchmark::State& state)
{
	lua_State* L = BenchState();
	const int32_t saved = MOR::GameTasks.ThreadCount();
	MOR::GameTasks.SetThreadCount(state.range(0) - 1, kStackSize);
	for (auto _ : state) {
		state.PauseTiming();
		RunScript(L, "benchH = benchHeight:clone() benchW = NewComputeGrid(512, 512, 'F', 0)\n"
					 "benchS = NewComputeGrid(512, 512, 'F', 0)");
		state.ResumeTiming();
		RunScript(L, "GridErosion(benchH, benchW, benchS, 9)");
	}
	MOR::GameTasks.SetThreadCount(saved, kStackSize);
	state.SetItemsProcessed(state.iterations() * 512 * 512 * 10);
}
BENCHMARK(BM_GridErosion)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BiomeGridMatch(benchmark::State& state)
{
	lua_State* L = BenchState();
	const int32_t saved = MOR::GameTasks.ThreadCount();
	MOR::GameTasks.SetThreadCount(state.range(0) - 1, kStackSize);
	for (auto _ : state)
		RunScript(L, "BiomeGridMatch(benchBiome, benchBiomes, {benchA, benchB}, benchParams)");
	MOR::GameTasks.SetThreadCount(saved, kStackSize);
	state.SetItemsProcessed(state.iterations() * 2048 * 2048);
}
BENCHMARK(BM_BiomeGridMatch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace random_map_bench
