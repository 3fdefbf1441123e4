// Writing a map's objects as the packed object stream: __DumpObjPropsForSave
// over a map of 10,000 objects (nine in ten with only default properties, the
// rest with angle, scale, colour modifier, collection, opacity and SI
// modulation), which collects, orders and writes them, then compresses and
// Base64-encodes the stream; in turns with compressing and Base64-encoding
// the same raw stream alone (MOR::BlobToBase64). "ratio" = ours / baseline,
// both timed in the same turns; goal: at most 1.5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crBlob.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectStream.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace {

using namespace VEX;
using StreamBenchClock = std::chrono::steady_clock;

constexpr int kStreamBenchObjects = 10000;
constexpr MOR::Point kStreamBenchMap{96000, 96000, 0};

struct StreamBenchFixture {
	lua_State* L = nullptr;
	std::string raw; // the stream the writer makes of the map
	bool ready = false;
};

StreamBenchFixture& GetStreamBenchFixture()
{
	static StreamBenchFixture f = [] {
		StreamBenchFixture f;
		if (!MOR::ObjectPoolBase())
			ObjectPoolMem.m_value = 256 * 1024; // KiB
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool())
			return f;
		f.L = GetMainLuaState() ? GetMainLuaState() : CreateLuaState();
		RegisterLuaModules(f.L);
		std::string calls = "__cobjectToCObject = __cobjectToCObject or {}\n"
							"config = {}\n"
							"ReloadStaticClass('StreamBenchCrate', {})\n"
							"local p = PlaceAndInit_v4\n";
		for (int i = 0; i < kStreamBenchObjects; ++i) {
			const int x = 1000 + i % 100 * 900, y = 1000 + i / 100 * 900;
			char call[160];
			if (i % 10 == 9) // angle, scale, colour modifier, collection, opacity, SI modulation
				snprintf(call, sizeof call, "p('StreamBenchCrate',%d,%d,%d,120,4284506208,%d,60,90,%u)\n", x, y,
						 i * 7 % 21600, i % 4000 + 1, 0x200000u | 0x4 | 0x8 | 0x100 | 0x400 | 0x4000);
			else
				snprintf(call, sizeof call, "p('StreamBenchCrate',%d,%d,0)\n", x, y);
			calls += call;
		}
		MapInit(kStreamBenchMap);
		if (luaL_dostring(f.L, calls.c_str()) != LUA_OK) {
			fprintf(stderr, "%s\n", lua_tostring(f.L, -1));
			return f;
		}
		LoadPersistFlagTablesFromConfig(f.L);
		std::vector<GameObject*> objects = CollectMapObjects();
		SelectObjectsForStream(objects);
		WriteObjectStream(f.raw, objects, {0, 0, 0}, {}, {}, {});
		f.ready = objects.size() == size_t(kStreamBenchObjects);
		return f;
	}();
	return f;
}

double StreamBenchSeconds(StreamBenchClock::time_point start)
{
	return std::chrono::duration<double>(StreamBenchClock::now() - start).count();
}

void BM_DumpPackedStream_AgainstBlobToBase64(benchmark::State& state)
{
	StreamBenchFixture& f = GetStreamBenchFixture();
	if (!f.ready)
		return state.SkipWithError("no fixture");
	lua_State* L = f.L;
	const int top = lua_gettop(L);
	double baseline = 0, ours = 0;
	size_t ourLength = 0, baseLength = 0;
	for (auto _ : state) {
		MOR::RCPtr<MOR::CMemBlock> text;
		auto start = StreamBenchClock::now();
		if (MOR::BlobToBase64(f.raw.data(), f.raw.size(), text, true))
			return state.SkipWithError("encoding failed");
		baseline += StreamBenchSeconds(start);
		baseLength = size_t(text->GetSize());

		lua_getglobal(L, "__DumpObjPropsForSave");
		lua_pushnil(L);
		lua_pushnil(L);
		lua_pushboolean(L, 1);
		start = StreamBenchClock::now();
		lua_call(L, 3, 1);
		ours += StreamBenchSeconds(start);
		ourLength = lua_rawlen(L, -1);
		lua_settop(L, top);
	}
	if (ourLength != baseLength)
		return state.SkipWithError("the writer made another text");
	const double items = double(state.iterations()) * kStreamBenchObjects;
	state.SetItemsProcessed(int64_t(items));
	state.counters["encode ns/object"] = baseline * 1e9 / items;
	state.counters["dump ns/object"] = ours * 1e9 / items;
	state.counters["ratio"] = ours / baseline;
}
BENCHMARK(BM_DumpPackedStream_AgainstBlobToBase64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
