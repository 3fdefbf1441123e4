// The engine's distance sort and nearest search over 100,000 points against
// the same work in script code (table.sort with a script comparator, a
// script loop), and the script-heap allocations of the small cases that are
// built on the native stack: random_bits up to 8,192 bits and ChecksumAdd up
// to 1,024 bytes. "allocs/op" counts every block the state's allocator hands
// out during one call, the result string included.
#include "VEX/script/luaLibs.h"
#include "VEX/script/luaSharedLib.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

struct CountingHeap {
	int64_t allocations = 0;
};

void* CountingAlloc(void* ud, void* block, size_t oldSize, size_t newSize)
{
	if (newSize == 0) {
		free(block);
		return nullptr;
	}
	if (!block || newSize > oldSize)
		++static_cast<CountingHeap*>(ud)->allocations;
	return realloc(block, newSize);
}

lua_State* NewState(CountingHeap& heap)
{
	lua_State* L = lua_newstate(CountingAlloc, &heap);
	luaL_openlibs(L);
	VEX::RegisterLuaPoint(L);
	VEX::RegisterTableExtensions(L);
	VEX::RegisterRandomFunctions(L);
	VEX::RegisterSharedTextFunctions(L);
	return L;
}

constexpr int kPoints = 100000;

const char* const kPointsSetup = R"(
local n = ...
Source = {}
local seed = 12345
for i = 1, n do
	seed = (seed * 1103515245 + 12345) % 2147483648
	local x = seed % 200000 - 100000
	seed = (seed * 1103515245 + 12345) % 2147483648
	Source[i] = point(x, seed % 200000 - 100000, seed % 5000)
end
Work = {}
Ref = point(123, -456, 789)
function Reset() for i = 1, n do Work[i] = Source[i] end end
function ScriptSort()
	local ref = Ref
	table.sort(Work, function(a, b) return a:Dist2(ref) < b:Dist2(ref) end)
end
function EngineSort() table.sortby_dist(Work, Ref) end
function ScriptClosest()
	local ref, best, bestD = Ref, nil, nil
	for i = 1, #Source do
		local d = Source[i]:Dist2(ref)
		if not bestD or d < bestD then best, bestD = i, d end
	end
	return best
end
function EngineClosest() return select(2, table.closest(Source, Ref)) end
)";

// Runs the global fn once per iteration; the sorts restore the unsorted
// array outside the timing.
void RunPoints(benchmark::State& state, const char* fn, bool sorts)
{
	CountingHeap heap;
	lua_State* L = NewState(heap);
	if (luaL_loadstring(L, kPointsSetup) != LUA_OK) {
		state.SkipWithError(lua_tostring(L, -1));
		lua_close(L);
		return;
	}
	lua_pushinteger(L, kPoints);
	lua_call(L, 1, 0);
	for (auto _ : state) {
		if (sorts) {
			state.PauseTiming();
			lua_getglobal(L, "Reset");
			lua_call(L, 0, 0);
			state.ResumeTiming();
		}
		lua_getglobal(L, fn);
		lua_call(L, 0, 1);
		benchmark::DoNotOptimize(lua_tointeger(L, -1));
		lua_pop(L, 1);
	}
	state.SetItemsProcessed(state.iterations() * kPoints);
	lua_close(L);
}

void BM_SortByDist_ScriptComparator(benchmark::State& s) { RunPoints(s, "ScriptSort", true); }
void BM_SortByDist_Engine(benchmark::State& s) { RunPoints(s, "EngineSort", true); }
void BM_Closest_ScriptLoop(benchmark::State& s) { RunPoints(s, "ScriptClosest", false); }
void BM_Closest_Engine(benchmark::State& s) { RunPoints(s, "EngineClosest", false); }
BENCHMARK(BM_SortByDist_ScriptComparator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByDist_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Closest_ScriptLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Closest_Engine)->Unit(benchmark::kMillisecond);

// One call of fn(arg) per iteration, with the allocations it makes.
void RunCall(benchmark::State& state, const char* fn, bool textArgument)
{
	CountingHeap heap;
	lua_State* L = NewState(heap);
	const int64_t size = state.range(0);
	if (textArgument)
		lua_pushstring(L, std::string(size_t(size), 'a').c_str());
	else
		lua_pushinteger(L, size);
	const int arg = lua_gettop(L);
	lua_gc(L, LUA_GCSTOP, 0);
	int64_t allocations = 0;
	for (auto _ : state) {
		const int64_t before = heap.allocations;
		lua_getglobal(L, fn);
		lua_pushvalue(L, arg);
		lua_call(L, 1, 1);
		allocations += heap.allocations - before;
		lua_pop(L, 1);
		state.PauseTiming();
		lua_gc(L, LUA_GCCOLLECT, 0);
		lua_gc(L, LUA_GCSTOP, 0);
		state.ResumeTiming();
	}
	state.counters["allocs/op"] = double(allocations) / double(state.iterations());
	lua_close(L);
}

void BM_RandomBits(benchmark::State& s) { RunCall(s, "random_bits", false); }
void BM_ChecksumAdd(benchmark::State& s) { RunCall(s, "ChecksumAdd", true); }
BENCHMARK(BM_RandomBits)->Arg(64)->Arg(1024)->Arg(8192)->Arg(8200);
BENCHMARK(BM_ChecksumAdd)->Arg(16)->Arg(256)->Arg(1024)->Arg(4096);

} // namespace
