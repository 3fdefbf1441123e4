// FindNearestObject over a list of 10^4 objects against the loop a script
// would write without it: the same list walked in Lua, each object's visual
// position read as three integers and its squared distance compared. Both
// run in turns; "ratio" = Lua loop / FindNearestObject (higher is better).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace {

constexpr int kNearestObjects = 10000;

// The main state with every module and the global nearList of objects
// scattered over 100 x 100 metres.
lua_State* NearestState()
{
	static lua_State* L = [] {
		if (!MOR::ObjectPoolBase())
			VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
		MOR::CreateObjectPool();
		if (!VEX::MapGridExists()) // objects are placed only on a map
			VEX::MapInit({200000, 200000, 0});
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		const char* setup = "__cobjectToCObject = __cobjectToCObject or {}\n"
							"ReloadStaticClass('BenchNearCrate', {})\n"
							"BenchNearCrate = setmetatable({}, {__index = g_CObjectFuncs})\n"
							"BenchNearCrate.__index = BenchNearCrate\n"
							"nearList = {}\n"
							"for i = 1, ... do\n"
							"  local r = __PlaceObject('BenchNearCrate', 0, i * 7919 % 100000, i * 104729 % 100000, 0)\n"
							"  local o = setmetatable({[true] = r}, BenchNearCrate) __cobjectToCObject[r] = o\n"
							"  nearList[i] = o\n"
							"end\n"
							"nearPoint = point(50000, 50000, 0)\n";
		if (luaL_loadstring(state, setup) != LUA_OK) {
			fprintf(stderr, "%s\n", lua_tostring(state, -1));
			return state;
		}
		lua_pushinteger(state, kNearestObjects);
		if (lua_pcall(state, 1, 0, 0) != LUA_OK)
			fprintf(stderr, "%s\n", lua_tostring(state, -1));
		return state;
	}();
	return L;
}

constexpr char kLuaNearestLoop[] = R"(
local list, px, py, pz = nearList, 50000, 50000, 0
local best, index = 9223372036854775807, nil
for i = 1, #list do
	local x, y, z = list[i]:GetVisualPosXYZ()
	local d = (x - px) * (x - px) + (y - py) * (y - py) + (z - pz) * (z - pz)
	if d < best then best, index = d, i end
end
return list[index], index
)";

constexpr char kNativeNearestCall[] = "return FindNearestObject(nearList, nearPoint)";

double TimeNearestChunk(lua_State* L, int chunk)
{
	lua_pushvalue(L, chunk);
	const auto start = std::chrono::steady_clock::now();
	lua_call(L, 0, 2);
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	lua_pop(L, 2);
	return seconds;
}

void BM_FindNearestObject_AgainstLuaLoop(benchmark::State& state)
{
	lua_State* L = NearestState();
	const int top = lua_gettop(L);
	if (luaL_loadstring(L, kLuaNearestLoop) != LUA_OK || luaL_loadstring(L, kNativeNearestCall) != LUA_OK) {
		state.SkipWithError(lua_tostring(L, -1));
		lua_settop(L, top);
		return;
	}
	// Both must pick the same object.
	lua_pushvalue(L, top + 1);
	lua_call(L, 0, 2);
	lua_pushvalue(L, top + 2);
	lua_call(L, 0, 2);
	const bool same = lua_tointeger(L, -1) == lua_tointeger(L, -3) && lua_tointeger(L, -1) != 0;
	lua_settop(L, top + 2);
	if (!same) {
		state.SkipWithError("the two searches disagree");
		lua_settop(L, top);
		return;
	}
	double loop = 0, native = 0;
	for (auto _ : state) {
		loop += TimeNearestChunk(L, top + 1);
		native += TimeNearestChunk(L, top + 2);
	}
	lua_settop(L, top);
	state.SetItemsProcessed(state.iterations() * kNearestObjects);
	state.counters["lua ns/object"] = loop * 1e9 / double(state.iterations() * kNearestObjects);
	state.counters["native ns/object"] = native * 1e9 / double(state.iterations() * kNearestObjects);
	state.counters["ratio"] = loop / native;
}
BENCHMARK(BM_FindNearestObject_AgainstLuaLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
