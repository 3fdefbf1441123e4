// A saved map's objects: placing 10,000 objects (nine in ten with only
// default properties, the rest with angle, scale, colour modifier,
// collection, opacity and SI modulation) from their script lines and from
// their object stream, each in turns with as many bare object creations
// (GameObject::Create at the same positions); and writing their records,
// binary and text, in turns with a memcpy of the same bytes. Each row
// reports "ratio" = ours / baseline, both timed in the same turns; goal for
// placing: at most 1.5. The script lines are compiled once, outside the
// timing, and the map is emptied between turns, outside it too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectRecords.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace {

using namespace VEX;
using Clock = std::chrono::steady_clock;

constexpr int kObjects = 10000;
constexpr MOR::Point kMapSize{96000, 96000, 0};

MOR::Point PositionOf(int i) { return {1000 + i % 100 * 900, 1000 + i / 100 * 900, MOR::nInvalidZ}; }

void EmptyMap()
{
	MapDoneCallbacks.Fire();
	for (int i = 0; i < 4; ++i)
		FreeDestroyedObjects();
	MapInit(kMapSize);
}

std::vector<GameObject*> MapObjects()
{
	std::vector<GameObject*> objects;
	MapEnumBox({{0, 0, 0}, kMapSize},
			   [&objects](GameObject* object) {
				   objects.push_back(object);
				   return esContinue;
			   },
			   0, 0);
	return objects;
}

// The main state with every module and the class; the objects' script lines
// and their stream (with its header), written from a placement of them.
struct Fixture {
	lua_State* L = nullptr;
	uint16_t crate = 0;
	std::string lines;
	std::string stream;
	size_t streamHeader = 0;
	bool ready = false;
};

Fixture& Get()
{
	static Fixture f = [] {
		Fixture f;
		if (!MOR::ObjectPoolBase())
			ObjectPoolMem.m_value = 256 * 1024; // KiB
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool())
			return f;
		f.L = GetMainLuaState() ? GetMainLuaState() : CreateLuaState();
		RegisterLuaModules(f.L);
		if (luaL_dostring(f.L, "__cobjectToCObject = __cobjectToCObject or {}\n"
							   "ReloadStaticClass('BenchCrate', {})") != LUA_OK) {
			fprintf(stderr, "%s\n", lua_tostring(f.L, -1));
			return f;
		}
		f.crate = uint16_t(CStaticClass::IndexOf(MOR::StrID("BenchCrate")));
		MapInit(kMapSize);
		std::string calls = "local p = PlaceAndInit_v4\n";
		for (int i = 0; i < kObjects; ++i) {
			const MOR::Point pos = PositionOf(i);
			char call[160];
			if (i % 10 == 9) // angle, scale, colour modifier, collection, opacity, SI modulation
				snprintf(call, sizeof call, "p('BenchCrate',%d,%d,%d,120,4284506208,%d,60,90,%u)\n", pos.x, pos.y,
						 i * 7 % 21600, i % 4000 + 1, 0x200000u | 0x4 | 0x8 | 0x100 | 0x400 | 0x4000);
			else
				snprintf(call, sizeof call, "p('BenchCrate',%d,%d,0)\n", pos.x, pos.y);
			calls += call;
		}
		if (luaL_dostring(f.L, calls.c_str()) != LUA_OK) {
			fprintf(stderr, "%s\n", lua_tostring(f.L, -1));
			return f;
		}
		const std::vector<GameObject*> objects = MapObjects();
		f.lines = "local p = PlaceAndInit_v4\n";
		f.stream.assign(kObjectStreamMagic, 4);
		const int16_t version = kObjectStreamVersion;
		const uint32_t count = uint32_t(objects.size());
		f.stream.append(reinterpret_cast<const char*>(&version), 2);
		f.stream.append(reinterpret_cast<const char*>(&count), 4);
		f.stream.append(12, '\0'); // origin (0, 0, 0)
		f.stream.append(1, '\0');  // no flag tables
		f.streamHeader = f.stream.size();
		for (GameObject* object : objects) {
			WriteObjectRecordText(f.lines, object);
			WriteObjectRecordBinary(f.stream, object, {0, 0, 0}, {}, {}, {});
		}
		EmptyMap();
		f.ready = objects.size() == size_t(kObjects);
		return f;
	}();
	return f;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The baseline of placing: bare creations at the same positions.
double TimeBareCreations(const Fixture& f)
{
	const auto start = Clock::now();
	for (int i = 0; i < kObjects; ++i)
		benchmark::DoNotOptimize(GameObject::Create(f.crate, PositionOf(i), 0));
	const double seconds = Seconds(start);
	EmptyMap();
	return seconds;
}

void Report(benchmark::State& state, double baseline, double ours, const char* baselineName, const char* oursName)
{
	const double items = double(state.iterations()) * kObjects;
	state.SetItemsProcessed(int64_t(items));
	state.counters[baselineName] = baseline * 1e9 / items;
	state.counters[oursName] = ours * 1e9 / items;
	state.counters["ratio"] = ours / baseline;
}

void BM_PlaceFromScriptLines_AgainstCreate(benchmark::State& state)
{
	Fixture& f = Get();
	if (!f.ready)
		return state.SkipWithError("no fixture");
	lua_State* L = f.L;
	const int top = lua_gettop(L);
	if (luaL_loadstring(L, f.lines.c_str()) != LUA_OK) {
		state.SkipWithError(lua_tostring(L, -1));
		lua_settop(L, top);
		return;
	}
	double bare = 0, ours = 0;
	for (auto _ : state) {
		bare += TimeBareCreations(f);
		lua_pushvalue(L, top + 1);
		const auto start = Clock::now();
		lua_call(L, 0, 0);
		ours += Seconds(start);
		EmptyMap();
	}
	lua_settop(L, top);
	Report(state, bare, ours, "create ns/object", "lines ns/object");
}
BENCHMARK(BM_PlaceFromScriptLines_AgainstCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlaceFromStream_AgainstCreate(benchmark::State& state)
{
	Fixture& f = Get();
	if (!f.ready)
		return state.SkipWithError("no fixture");
	double bare = 0, ours = 0;
	for (auto _ : state) {
		bare += TimeBareCreations(f);
		MOR::Point offset = ptInvalidPos;
		const auto start = Clock::now();
		const char* message = ReadObjectStream(f.L, f.stream.data(), f.stream.size(), offset, {}, {}, {}, false);
		ours += Seconds(start);
		EmptyMap();
		if (message)
			return state.SkipWithError(message);
	}
	Report(state, bare, ours, "create ns/object", "stream ns/object");
}
BENCHMARK(BM_PlaceFromStream_AgainstCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writing every object's record into one buffer against copying the same
// bytes, record by record, into a buffer of the same kind.
void RunWriteAgainstMemcpy(benchmark::State& state, bool binary)
{
	Fixture& f = Get();
	if (!f.ready)
		return state.SkipWithError("no fixture");
	MOR::Point offset = ptInvalidPos;
	ReadObjectStream(f.L, f.stream.data(), f.stream.size(), offset, {}, {}, {}, false);
	const std::vector<GameObject*> objects = MapObjects();
	std::vector<std::string> records(objects.size());
	for (size_t i = 0; i < objects.size(); ++i)
		binary ? void(WriteObjectRecordBinary(records[i], objects[i], {0, 0, 0}, {}, {}, {}))
			   : void(WriteObjectRecordText(records[i], objects[i]));
	std::string out;
	double copy = 0, ours = 0;
	for (auto _ : state) {
		out.clear();
		out.reserve(f.stream.size() * 2);
		auto start = Clock::now();
		for (const std::string& record : records) {
			const size_t at = out.size();
			out.resize(at + record.size());
			std::memcpy(out.data() + at, record.data(), record.size());
		}
		benchmark::DoNotOptimize(out.data());
		copy += Seconds(start);
		out.clear();
		start = Clock::now();
		for (GameObject* object : objects)
			binary ? void(WriteObjectRecordBinary(out, object, {0, 0, 0}, {}, {}, {}))
				   : void(WriteObjectRecordText(out, object));
		benchmark::DoNotOptimize(out.data());
		ours += Seconds(start);
	}
	EmptyMap();
	Report(state, copy, ours, "memcpy ns/object", "write ns/object");
}

void BM_WriteBinaryRecords_AgainstMemcpy(benchmark::State& state) { RunWriteAgainstMemcpy(state, true); }
BENCHMARK(BM_WriteBinaryRecords_AgainstMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteScriptLines_AgainstMemcpy(benchmark::State& state) { RunWriteAgainstMemcpy(state, false); }
BENCHMARK(BM_WriteScriptLines_AgainstMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
