// Object methods from scripts against a stock script C function: o:GetPos()
// (the object read from its table, a new point value returned) and
// o:SetPos(p), each called 10^6 times from a script loop, in turns with the
// same loop over a method that returns three integers and reads nothing.
// Each row reports "ratio" = method / stock, both timed in the same turns.
// Two more rows split GetPos's cost: the same read returning integers
// (GetPosXYZ), and a point made and returned without reading (StockPoint).
// The distance rows, o:GetDist(o2) and o:IsCloser(p, d), run in turns with a
// method that returns one integer. The placement row moves, turns, attaches
// and detaches 10^4 objects from a script loop, in turns with the same
// object-model calls made from C++ ("ratio" = script / native).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

namespace {

constexpr int kCalls = 1000000;
constexpr int32_t kBenchMapSide = 200000;

// The baseline: a method that returns three integers.
int StockXYZ(lua_State* L)
{
	lua_pushinteger(L, 1000);
	lua_pushinteger(L, 2000);
	lua_pushinteger(L, 0);
	return 3;
}

// The baseline of the distance methods: one integer returned.
int StockInt(lua_State* L)
{
	lua_pushinteger(L, 1000);
	return 1;
}

// The floor of any method that returns a new point value: one made and
// returned, nothing read.
int StockPoint(lua_State* L)
{
	VEX::LuaPushPoint(L, {1000, 2000, 0});
	return 1;
}

// The main state with every module, one object of a script class in the
// global o, and p a point.
lua_State* State()
{
	static lua_State* L = [] {
		if (!MOR::ObjectPoolBase())
			VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
		MOR::CreateObjectPool();
		if (!VEX::MapGridExists()) // objects are placed only on a map
			VEX::MapInit({kBenchMapSide, kBenchMapSide, 0});
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		lua_getglobal(state, "g_CObjectFuncs");
		lua_pushcfunction(state, StockXYZ);
		lua_setfield(state, -2, "StockXYZ");
		lua_pushcfunction(state, StockPoint);
		lua_setfield(state, -2, "StockPoint");
		lua_pushcfunction(state, StockInt);
		lua_setfield(state, -2, "StockInt");
		lua_pop(state, 1);
		const char* setup = "__cobjectToCObject = __cobjectToCObject or {}\n"
							"ReloadStaticClass('BenchCrate', {})\n"
							"BenchCrate = setmetatable({}, {__index = g_CObjectFuncs}) BenchCrate.__index = BenchCrate\n"
							"local record = __PlaceObject('BenchCrate', 0, 1000, 2000, 0)\n"
							"o = setmetatable({[true] = record}, BenchCrate) __cobjectToCObject[record] = o\n"
							"p = point(1000, 2000, 0)\n"
							"local other = __PlaceObject('BenchCrate', 0, 4000, 6000, 0)\n"
							"o2 = setmetatable({[true] = other}, BenchCrate) __cobjectToCObject[other] = o2\n"
							"far = point(4000, 6000, 0)\n";
		if (luaL_dostring(state, setup) != LUA_OK)
			fprintf(stderr, "%s\n", lua_tostring(state, -1));
		return state;
	}();
	return L;
}

// Seconds one run of the chunk takes.
double TimeChunk(lua_State* L, int chunk)
{
	lua_pushvalue(L, chunk);
	lua_pushinteger(L, kCalls);
	const auto start = std::chrono::steady_clock::now();
	lua_call(L, 1, 0);
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RunAgainstStock(benchmark::State& state, const char* body,
					 const char* stockBody = "local x, y, z = o:StockXYZ()")
{
	lua_State* L = State();
	const int top = lua_gettop(L);
	const std::string method = std::string("for i = 1, ... do ") + body + " end";
	const std::string stockLoop = std::string("for i = 1, ... do ") + stockBody + " end";
	if (luaL_loadstring(L, stockLoop.c_str()) != LUA_OK ||
		luaL_loadstring(L, method.c_str()) != LUA_OK) {
		state.SkipWithError(lua_tostring(L, -1));
		lua_settop(L, top);
		return;
	}
	double stock = 0, ours = 0;
	for (auto _ : state) {
		stock += TimeChunk(L, top + 1);
		ours += TimeChunk(L, top + 2);
	}
	lua_settop(L, top);
	state.SetItemsProcessed(state.iterations() * kCalls);
	state.counters["stock ns/call"] = stock * 1e9 / double(state.iterations() * kCalls);
	state.counters["method ns/call"] = ours * 1e9 / double(state.iterations() * kCalls);
	state.counters["ratio"] = ours / stock;
}

// A method the module does not bind yet is a stand-in that only reports.
bool IsBound(const char* name)
{
	for (const VEX::LuaFuncRow* row = VEX::ObjectMethodTable; row->name; ++row)
		if (!strcmp(row->name, name))
			return row->fn != nullptr;
	return false;
}

void BM_ObjectGetPos_AgainstStock(benchmark::State& state) { RunAgainstStock(state, "local q = o:GetPos()"); }
BENCHMARK(BM_ObjectGetPos_AgainstStock)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same object read with the position returned as three integers.
void BM_ObjectGetPosXYZ_AgainstStock(benchmark::State& state)
{
	RunAgainstStock(state, "local x, y, z = o:GetPosXYZ()");
}
BENCHMARK(BM_ObjectGetPosXYZ_AgainstStock)->Unit(benchmark::kMillisecond)->UseRealTime();

// What returning a new point costs over returning three integers.
void BM_StockPoint_AgainstStock(benchmark::State& state)
{
	RunAgainstStock(state, "local q = o:StockPoint()");
}
BENCHMARK(BM_StockPoint_AgainstStock)->Unit(benchmark::kMillisecond)->UseRealTime();

// Alternate positions, so that every call moves the object. The stock
// method is passed the same argument, so that both loops pick it alike.
void BM_ObjectSetPos_AgainstStock(benchmark::State& state)
{
	if (!IsBound("SetPos")) {
		state.SkipWithError("SetPos is not bound yet");
		return;
	}
	RunAgainstStock(state, "o:SetPos(i % 2 == 0 and p or far)", "local x, y, z = o:StockXYZ(i % 2 == 0 and p or far)");
}
BENCHMARK(BM_ObjectSetPos_AgainstStock)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two objects' stored positions, squared in 128 bits, one integer root.
void BM_ObjectGetDist_AgainstStock(benchmark::State& state)
{
	RunAgainstStock(state, "local d = o:GetDist(o2)", "local d = o:StockInt()");
}
BENCHMARK(BM_ObjectGetDist_AgainstStock)->Unit(benchmark::kMillisecond)->UseRealTime();

// The object's visual position against a point and a limit; the answer is
// false (the point lies exactly at the limit), after the whole test.
void BM_ObjectIsCloser_AgainstStock(benchmark::State& state)
{
	RunAgainstStock(state, "local b = o:IsCloser(far, 5000)", "local d = o:StockInt()");
}
BENCHMARK(BM_ObjectIsCloser_AgainstStock)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kPlacedObjects = 10000;

// The placement round of one object: moved to p (or q on odd rounds),
// turned, hung on the parent and taken off again.
constexpr char kPlaceRound[] = R"(
local objects, parent, p, angle = ...
for i = 1, #objects do
	local o = objects[i]
	o:SetPos(p)
	o:SetAngle(angle)
	parent:Attach(o)
	o:Detach()
end
)";

void BM_ObjectPlaceAttach10k_AgainstNative(benchmark::State& state)
{
	lua_State* L = State();
	const int top = lua_gettop(L);
	const char* setup = "placed = {} for i = 1, 10000 do\n"
						"local record = __PlaceObject('BenchCrate', 0, 1000 + i, 2000, 0)\n"
						"placed[i] = setmetatable({[true] = record}, BenchCrate) __cobjectToCObject[record] = placed[i]\n"
						"o:Attach(placed[i]) placed[i]:Detach() end\n"
						"placeA, placeB = point(3000, 3000, 0), point(4000, 4000, 0)";
	if (luaL_dostring(L, setup) != LUA_OK || luaL_loadstring(L, kPlaceRound) != LUA_OK) {
		state.SkipWithError(lua_tostring(L, -1));
		lua_settop(L, top);
		return;
	}
	const int round = lua_gettop(L);
	lua_getglobal(L, "placed");
	const int table = lua_gettop(L);
	std::vector<VEX::GameObject*> objects(kPlacedObjects);
	for (int i = 0; i < kPlacedObjects; ++i) {
		lua_rawgeti(L, table, i + 1);
		objects[size_t(i)] = static_cast<VEX::GameObject*>(VEX::LuaToCObject(L, -1));
		lua_pop(L, 1);
	}
	lua_getglobal(L, "o");
	VEX::GameObject* parent = static_cast<VEX::GameObject*>(VEX::LuaToCObject(L, -1));
	lua_pop(L, 1);
	const MOR::Point a{3000, 3000, 0}, b{4000, 4000, 0};

	double native = 0, script = 0;
	bool odd = false;
	for (auto _ : state) {
		odd = !odd;
		const MOR::Point& p = odd ? a : b;
		const int32_t angle = odd ? 5400 : 0;
		auto start = std::chrono::steady_clock::now();
		for (VEX::GameObject* object : objects) {
			const int32_t now = object->GetObjectTime();
			object->SetPos(p, object->GetObjectTime(), 0);
			object->SetAngle(angle, now, 0);
			parent->Attach(object, -1, false, false);
			parent->Detach(object, true);
		}
		native += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		odd = !odd; // the script takes the other position and angle
		lua_pushvalue(L, round);
		lua_pushvalue(L, table);
		lua_getglobal(L, "o");
		lua_getglobal(L, odd ? "placeA" : "placeB");
		lua_pushinteger(L, odd ? 5400 : 0);
		start = std::chrono::steady_clock::now();
		lua_call(L, 4, 0);
		script += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
	lua_settop(L, top);
	state.SetItemsProcessed(state.iterations() * kPlacedObjects);
	state.counters["native ns/object"] = native * 1e9 / double(state.iterations() * kPlacedObjects);
	state.counters["script ns/object"] = script * 1e9 / double(state.iterations() * kPlacedObjects);
	state.counters["ratio"] = script / native;
}
BENCHMARK(BM_ObjectPlaceAttach10k_AgainstNative)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
