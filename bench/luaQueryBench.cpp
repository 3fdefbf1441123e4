// Map queries from scripts against what scripts would do without them, in
// the same run. 20,000 objects of a script class spread over a 60 km square
// map (about a third of them within 20 km of the centre):
//   - MapCount(pt, 20000, "BenchCrate") against a script loop over a table of
//     the same objects making the same test (position within the radius,
//     class by metatable);
//   - MapGet with a filter that accepts every object against MapCount of the
//     same query: what a script callback per object and the result table
//     cost.
// Each row reports "ratio" = the row's subject / its peer, timed in turns.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geMap.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace {

constexpr int kObjects = 20000;
constexpr int32_t kMapSide = 60000;

// The main state with every module, the map with its objects, the objects in
// the table objs, and the centre point in pt. The map is set up again when
// another benchmark's map replaced this one.
lua_State* QueryState()
{
	static lua_State* L = [] {
		if (!MOR::ObjectPoolBase())
			VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
		MOR::CreateObjectPool();
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		return state;
	}();
	if (!VEX::MapGridExists() || VEX::GetMapGrid().size.x != kMapSide) {
		VEX::MapSlotsBand.m_value = 0;
		VEX::MapInit({kMapSide, kMapSide, 0});
		const std::string setup = "__cobjectToCObject = {}\n"
								  "ReloadStaticClass('BenchCrate', {})\n"
								  "BenchCrate = setmetatable({}, {__index = g_CObjectFuncs}) BenchCrate.__index = BenchCrate\n"
								  "objs, pt = {}, point(30000, 30000)\n"
								  "local seed = 7\n"
								  "local function rand() seed = (seed * 1103515245 + 12345) % 2147483648 return seed // 64 % " +
								  std::to_string(kMapSide) +
								  " end\n"
								  "for i = 1, " +
								  std::to_string(kObjects) +
								  " do\n"
								  "  local record = __PlaceObject('BenchCrate', 0, rand(), rand())\n"
								  "  local o = setmetatable({[true] = record}, BenchCrate)\n"
								  "  __cobjectToCObject[record] = o objs[i] = o\n"
								  "end\n";
		if (luaL_dostring(L, setup.c_str()) != LUA_OK) {
			fprintf(stderr, "%s\n", lua_tostring(L, -1));
			lua_pop(L, 1);
		}
	}
	return L;
}

// Seconds one run of the chunk at the stack index takes.
double TimeQueryChunk(lua_State* L, int chunk, int repeats)
{
	lua_pushvalue(L, chunk);
	lua_pushinteger(L, repeats);
	const auto start = std::chrono::steady_clock::now();
	lua_call(L, 1, 0);
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times the subject and its peer in turns, each repeated `repeats` times per
// iteration; both chunks check their answers against each other first.
void RunQueryAgainstPeer(benchmark::State& state, const char* subject, const char* peer, int repeats)
{
	lua_State* L = QueryState();
	const int top = lua_gettop(L);
	const std::string check = std::string("local a, b = ") + subject + ", " + peer +
							  " if a ~= b then error('answers differ: ' .. tostring(a) .. ' ' .. tostring(b)) end";
	const std::string subjectLoop = std::string("for i = 1, ... do local n = ") + subject + " end";
	const std::string peerLoop = std::string("for i = 1, ... do local n = ") + peer + " end";
	if (luaL_dostring(L, check.c_str()) != LUA_OK || luaL_loadstring(L, peerLoop.c_str()) != LUA_OK ||
		luaL_loadstring(L, subjectLoop.c_str()) != LUA_OK) {
		state.SkipWithError(lua_tostring(L, -1));
		lua_settop(L, top);
		return;
	}
	double peerTime = 0, subjectTime = 0;
	for (auto _ : state) {
		peerTime += TimeQueryChunk(L, top + 1, repeats);
		subjectTime += TimeQueryChunk(L, top + 2, repeats);
	}
	lua_settop(L, top);
	lua_gc(L, LUA_GCCOLLECT, 0);
	const double calls = double(state.iterations()) * repeats;
	state.counters["peer us/call"] = peerTime * 1e6 / calls;
	state.counters["subject us/call"] = subjectTime * 1e6 / calls;
	state.counters["ratio"] = subjectTime / peerTime;
}

// The script loop: positions read with GetPosXYZ, the class by metatable.
constexpr char kScriptCount[] = "(function() "
								"local px, py, r2, n = 30000, 30000, 20000 * 20000, 0 "
								"for i = 1, #objs do local o = objs[i] "
								"if getmetatable(o) == BenchCrate then local x, y = o:GetPosXYZ() "
								"if (x - px) * (x - px) + (y - py) * (y - py) <= r2 then n = n + 1 end end end "
								"return n end)()";

void BM_MapCount_AgainstScriptLoop(benchmark::State& state)
{
	RunQueryAgainstPeer(state, "MapCount(pt, 20000, 'BenchCrate')", kScriptCount, 20);
}
BENCHMARK(BM_MapCount_AgainstScriptLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MapGetFiltered_AgainstMapCount(benchmark::State& state)
{
	RunQueryAgainstPeer(state, "#MapGet(pt, 20000, 'BenchCrate', function(o) return true end)",
						"MapCount(pt, 20000, 'BenchCrate')", 20);
}
BENCHMARK(BM_MapGetFiltered_AgainstMapCount)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
