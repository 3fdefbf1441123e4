// Render-look properties and custom data of 10^4 objects from a script loop
// against the same object-model work done from C++: each object gets its
// opacity, self-illumination, deposition scale and a custom-data slot
// written and read back. "ratio" = script / native, both timed in the same
// turns. "stock ratio" sets the script against the same loop calling a
// method that does nothing eight times: the floor of any binding, which is
// the script machine's call itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace {

constexpr int kLookObjects = 10000;

// One round over the objects: four properties written and read back.
constexpr char kLookRound[] = R"(
local objects, value = ...
for i = 1, #objects do
	local o = objects[i]
	o:SetOpacity(value)
	o:SetSIModulation(value)
	o:SetDepositionScale(value)
	_SetCustomData(o, 7, value)
	local sum = o:GetOpacity() + o:GetSIModulation() + o:GetDepositionScale() + _GetCustomData(o, 7)
end
)";

// The same loop's eight calls to a method that reads nothing and does nothing.
constexpr char kStockRound[] = R"(
local objects, value = ...
for i = 1, #objects do
	local o = objects[i]
	o:StockNothing(value)
	o:StockNothing(value)
	o:StockNothing(value)
	o.StockNothing(o, 7, value)
	local sum = o:StockNothing() + o:StockNothing() + o:StockNothing() + o.StockNothing(o, 7)
end
)";

int StockNothing(lua_State* L)
{
	lua_pushinteger(L, 1);
	return 1;
}

lua_State* LookState()
{
	static lua_State* L = [] {
		if (!MOR::ObjectPoolBase())
			VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
		MOR::CreateObjectPool();
		if (!VEX::MapGridExists()) // objects are placed only on a map
			VEX::MapInit({200000, 200000, 0});
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		lua_getglobal(state, "g_CObjectFuncs");
		lua_pushcfunction(state, StockNothing);
		lua_setfield(state, -2, "StockNothing");
		lua_pop(state, 1);
		const char* setup =
			"__cobjectToCObject = __cobjectToCObject or {}\n"
			"ReloadStaticClass('BenchLook', {})\n"
			"BenchLook = setmetatable({}, {__index = g_CObjectFuncs}) BenchLook.__index = BenchLook\n"
			"looks = {} for i = 1, 10000 do\n"
			"local record = __PlaceObject('BenchLook', 2, 1000 + i, 2000, 0)\n"
			"looks[i] = setmetatable({[true] = record}, BenchLook) __cobjectToCObject[record] = looks[i] end\n";
		if (luaL_dostring(state, setup) != LUA_OK)
			fprintf(stderr, "%s\n", lua_tostring(state, -1));
		return state;
	}();
	return L;
}

// What the bindings do for one object, called directly.
int32_t NativeRound(VEX::GameObject* object, int32_t value)
{
	const int32_t now = object->GetObjectTime();
	object->SetOpacity(value, now, 0, false);
	const uint32_t modulation = uint32_t(value) & 0xFF;
	if (object->GetSIModulation() != modulation) {
		object->m_collectionWord = (object->m_collectionWord & ~(0xFFu << 22)) | modulation << 22;
		object->SetGameFlags(VEX::gofDirtyVisuals);
	}
	VEX::ComponentCustomData* data = object->GetComponentCustomData();
	data->m_dwCustom[3] = (data->m_dwCustom[3] & 0x00FFFFFF) | uint32_t((value + 1) & 0xFF) << 24;
	object->SetHierarchyGameFlags(VEX::gofDirtyVisuals);
	data->m_dwCustom[7] = uint32_t(value);
	data->m_kinds |= uint64_t(1) << 8 | uint64_t(1) << 4;
	return object->GetOpacity(object->GetObjectTime()) + int32_t(object->GetSIModulation()) +
		   int32_t((data->m_dwCustom[3] >> 24) - 1) + int32_t(data->m_dwCustom[7]);
}

void BM_ObjectLooks10k_AgainstNative(benchmark::State& state)
{
	lua_State* L = LookState();
	const int top = lua_gettop(L);
	if (luaL_loadstring(L, kLookRound) != LUA_OK || luaL_loadstring(L, kStockRound) != LUA_OK) {
		state.SkipWithError(lua_tostring(L, -1));
		lua_settop(L, top);
		return;
	}
	const int round = lua_gettop(L) - 1, stockRound = lua_gettop(L);
	lua_getglobal(L, "looks");
	const int table = lua_gettop(L);
	std::vector<VEX::GameObject*> objects(kLookObjects);
	for (int i = 0; i < kLookObjects; ++i) {
		lua_rawgeti(L, table, i + 1);
		objects[size_t(i)] = static_cast<VEX::GameObject*>(VEX::LuaToCObject(L, -1));
		lua_pop(L, 1);
		if (!objects[size_t(i)] || !objects[size_t(i)]->GetComponentCustomData()) {
			state.SkipWithError("the objects have no CustomData record");
			lua_settop(L, top);
			return;
		}
	}
	double native = 0, script = 0, stock = 0;
	int32_t value = 0, sink = 0;
	for (auto _ : state) {
		value = (value + 37) % 100;
		auto start = std::chrono::steady_clock::now();
		for (VEX::GameObject* object : objects)
			sink += NativeRound(object, value);
		native += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		value = (value + 37) % 100;
		lua_pushvalue(L, round);
		lua_pushvalue(L, table);
		lua_pushinteger(L, value);
		start = std::chrono::steady_clock::now();
		lua_call(L, 2, 0);
		script += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		lua_pushvalue(L, stockRound);
		lua_pushvalue(L, table);
		lua_pushinteger(L, value);
		start = std::chrono::steady_clock::now();
		lua_call(L, 2, 0);
		stock += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
	benchmark::DoNotOptimize(sink);
	lua_settop(L, top);
	state.SetItemsProcessed(state.iterations() * kLookObjects);
	state.counters["native ns/object"] = native * 1e9 / double(state.iterations() * kLookObjects);
	state.counters["script ns/object"] = script * 1e9 / double(state.iterations() * kLookObjects);
	state.counters["stock ns/object"] = stock * 1e9 / double(state.iterations() * kLookObjects);
	state.counters["ratio"] = script / native;
	state.counters["stock ratio"] = script / stock;
}
BENCHMARK(BM_ObjectLooks10k_AgainstNative)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
