// Saving and loading the script state of a game-sized graph (1M tables, 100k
// closures, 1k suspended coroutines) through a persist stream in memory,
// against a plain recursive walk that writes the same tables' contents
// through the same kind of stream without references, and reads them back.
// Both run with the collector stopped only while they walk, on the engine's
// script heap. The counter "peakMB" is the peak of script memory in use above
// what the state held before the operation.
#include "MOR/streams/crPersist.h"
#include "VEX/script/luaAlloc.h"
#include "VEX/serial/luaPersist.h"
#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The engine's script heap, counting the bytes in use and their peak.
struct CountingHeap {
	size_t used = 0;
	size_t peak = 0;

	static void* Alloc(void* ud, void* block, size_t oldSize, size_t newSize)
	{
		auto* heap = static_cast<CountingHeap*>(ud);
		const size_t old = block ? oldSize : 0;
		void* result = VEX::LuaAlloc(nullptr, block, oldSize, newSize);
		if (newSize == 0) {
			heap->used -= old;
			return nullptr;
		}
		if (result) {
			heap->used = heap->used - old + newSize;
			heap->peak = std::max(heap->peak, heap->used);
		}
		return result;
	}
};

constexpr char kBuild[] = R"(
	local tables = {}
	for i = 1, 1000000 do tables[i] = {i, i * 2, name = 'item', x = i} end
	local closures = {}
	for i = 1, 100000 do local v = i closures[i] = function() return v end end
	local threads = {}
	for i = 1, 1000 do
		local co = coroutine.create(function(a) local b = a * 2 coroutine.yield(b) return b end)
		coroutine.resume(co, i)
		threads[i] = co
	end
	data = {tables = tables, closures = closures, threads = threads}
	local permanents = {[_G] = '_G', [coroutine.yield] = 'yield'}
	function GetLuaSaveGameData() return permanents, data end
	function GetLuaLoadGamePermanents() return {_G = _G, yield = coroutine.yield} end
	function LuaLoadGameData(value) loaded = value end
)";

struct GameState {
	CountingHeap heap;
	lua_State* L = nullptr;

	GameState()
	{
		VEX::CreateLuaPageAllocator();
		L = lua_newstate(CountingHeap::Alloc, &heap);
		luaL_openlibs(L);
		if (luaL_dostring(L, kBuild) != LUA_OK)
			abort();
	}
	~GameState() { lua_close(L); }
};

GameState& State()
{
	static GameState state;
	return state;
}

constexpr uint32_t kTag = MOR::FourCC("svgm");

MOR::RCPtr<MOR::PersistWriteStream> NewWriteStream(MOR::RCPtr<MOR::CMemBlock>& block)
{
	block = new MOR::CMemBlock(size_t(64) << 20); // grows once
	MOR::RCPtr<MOR::PersistWriteStream> out;
	if (MOR::OpenPersistWrite(out, block, kTag, 1, 0x20000, 0))
		abort();
	return out;
}

// --- The plain walk: tag bytes of the same encoding, no references ---------------

void PutInteger(MOR::PersistWriteStream& out, uint8_t kind, int64_t value)
{
	uint8_t bytes[9] = {uint8_t(kind << 4 | 14)};
	memcpy(bytes + 1, &value, 8);
	if (value >= 0 && value <= 255) {
		bytes[0] = uint8_t(kind << 4 | 8);
		bytes[1] = uint8_t(value);
		out.WriteBytes(bytes, 2);
	} else if (value >= INT32_MIN && value <= INT32_MAX) {
		bytes[0] = uint8_t(kind << 4 | 12);
		const int32_t v = int32_t(value);
		memcpy(bytes + 1, &v, 4);
		out.WriteBytes(bytes, 5);
	} else {
		out.WriteBytes(bytes, 9);
	}
}

void WalkWrite(lua_State* L, MOR::PersistWriteStream& out)
{
	switch (lua_type(L, -1)) {
	case LUA_TNUMBER:
		PutInteger(out, 1, lua_tointeger(L, -1));
		break;
	case LUA_TSTRING: {
		size_t length = 0;
		const char* text = lua_tolstring(L, -1, &length);
		PutInteger(out, 2, int64_t(length));
		out.WriteBytes(text, length);
		break;
	}
	case LUA_TTABLE: {
		const uint8_t tag = 0x50;
		out.WriteBytes(&tag, 1);
		lua_checkstack(L, 4);
		lua_pushnil(L);
		while (lua_next(L, -2)) {
			lua_pushvalue(L, -2);
			WalkWrite(L, out);
			lua_pop(L, 1);
			WalkWrite(L, out);
			lua_pop(L, 1);
		}
		const uint8_t end = 0x01;
		out.WriteBytes(&end, 1);
		break;
	}
	default: { // functions and coroutines: their place only
		const uint8_t tag = 0x04;
		out.WriteBytes(&tag, 1);
		break;
	}
	}
}

bool WalkReadTagged(lua_State* L, MOR::PersistReadStream& in, uint8_t tag);

bool WalkRead(lua_State* L, MOR::PersistReadStream& in)
{
	uint8_t tag = 0;
	return !in.ReadBytes(&tag, 1) && WalkReadTagged(L, in, tag);
}

bool ReadInteger(MOR::PersistReadStream& in, uint8_t code, int64_t& value)
{
	if (code == 8) {
		uint8_t b = 0;
		const char* error = in.ReadBytes(&b, 1);
		value = b;
		return !error;
	}
	if (code == 12) {
		int32_t v = 0;
		const char* error = in.ReadBytes(&v, 4);
		value = v;
		return !error;
	}
	return !in.ReadBytes(&value, 8);
}

bool WalkReadTagged(lua_State* L, MOR::PersistReadStream& in, uint8_t tag)
{
	int64_t value = 0;
	switch (tag >> 4) {
	case 1:
		if (!ReadInteger(in, tag & 15, value))
			return false;
		lua_pushinteger(L, value);
		return true;
	case 2: {
		if (!ReadInteger(in, tag & 15, value))
			return false;
		std::string text(size_t(value), '\0');
		if (in.ReadBytes(text.data(), text.size()))
			return false;
		lua_pushlstring(L, text.data(), text.size());
		return true;
	}
	case 5:
		lua_checkstack(L, 4);
		lua_newtable(L);
		for (;;) {
			uint8_t next = 0;
			if (in.ReadBytes(&next, 1))
				return false;
			if (next == 0x01)
				return true;
			if (!WalkReadTagged(L, in, next) || !WalkRead(L, in))
				return false;
			lua_rawset(L, -3);
		}
	default:
		lua_pushnil(L);
		return true;
	}
}

// --- Benchmarks --------------------------------------------------------------------

// Stops the collector for the walk only, as the save does.
template <class Walk>
void Paused(lua_State* L, Walk&& walk)
{
	lua_gc(L, LUA_GCSTOP, 0);
	walk();
	lua_gc(L, LUA_GCRESTART, 0);
}

// A written stream: the section, or the plain walk's bytes.
MOR::RCPtr<MOR::CMemBlock> Written(bool plain)
{
	GameState& game = State();
	MOR::RCPtr<MOR::CMemBlock> block;
	MOR::RCPtr<MOR::PersistWriteStream> out = NewWriteStream(block);
	if (plain) {
		lua_getglobal(game.L, "data");
		WalkWrite(game.L, *out);
		lua_pop(game.L, 1);
	} else if (VEX::PersistLuaState(game.L, *out)) {
		abort();
	}
	out->Finish();
	return block;
}

void ReportPeak(benchmark::State& bench, GameState& game, size_t before)
{
	bench.counters["peakMB"] = double(game.heap.peak - before) / double(1 << 20);
}

// Each benchmark runs its operation once untimed first, so that the script
// heap has committed its pages for both contestants alike.
void BM_SaveScriptState(benchmark::State& bench)
{
	GameState& game = State();
	size_t bytes = 0;
	Written(false);
	for (auto _ : bench) {
		bench.PauseTiming();
		lua_gc(game.L, LUA_GCCOLLECT, 0);
		bench.ResumeTiming();
		const size_t before = game.heap.used;
		game.heap.peak = before;
		MOR::RCPtr<MOR::CMemBlock> block;
		MOR::RCPtr<MOR::PersistWriteStream> out = NewWriteStream(block);
		if (const char* error = VEX::PersistLuaState(game.L, *out)) {
			bench.SkipWithError(error);
			break;
		}
		out->Finish();
		bytes = block->GetSize();
		ReportPeak(bench, game, before);
	}
	bench.counters["streamMB"] = double(bytes) / double(1 << 20);
}

void BM_SaveScriptState_PlainWalkBaseline(benchmark::State& bench)
{
	GameState& game = State();
	size_t bytes = 0;
	Written(true);
	for (auto _ : bench) {
		bench.PauseTiming();
		lua_gc(game.L, LUA_GCCOLLECT, 0);
		bench.ResumeTiming();
		const size_t before = game.heap.used;
		game.heap.peak = before;
		MOR::RCPtr<MOR::CMemBlock> block;
		MOR::RCPtr<MOR::PersistWriteStream> out = NewWriteStream(block);
		Paused(game.L, [&] {
			lua_getglobal(game.L, "data");
			WalkWrite(game.L, *out);
			lua_pop(game.L, 1);
		});
		out->Finish();
		bytes = block->GetSize();
		ReportPeak(bench, game, before);
	}
	bench.counters["streamMB"] = double(bytes) / double(1 << 20);
}

// Loads from the block into the global "loaded"; false on failure.
bool Load(GameState& game, MOR::CMemBlock* block, bool plain)
{
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, block, kTag, 0x20000, 0))
		return false;
	if (!plain)
		return !VEX::UnpersistLuaState(game.L, *in);
	bool ok = false;
	Paused(game.L, [&] { ok = WalkRead(game.L, *in); });
	if (ok)
		lua_setglobal(game.L, "loaded");
	return ok;
}

void LoadBenchmark(benchmark::State& bench, bool plain)
{
	static MOR::RCPtr<MOR::CMemBlock> blocks[2] = {Written(false), Written(true)};
	GameState& game = State();
	MOR::CMemBlock* block = blocks[plain];
	Load(game, block, plain);
	for (auto _ : bench) {
		bench.PauseTiming();
		lua_pushnil(game.L);
		lua_setglobal(game.L, "loaded");
		lua_gc(game.L, LUA_GCCOLLECT, 0);
		bench.ResumeTiming();
		const size_t before = game.heap.used;
		game.heap.peak = before;
		if (!Load(game, block, plain)) {
			bench.SkipWithError("load failed");
			break;
		}
		ReportPeak(bench, game, before);
	}
}

void BM_LoadScriptState(benchmark::State& bench) { LoadBenchmark(bench, false); }
void BM_LoadScriptState_PlainWalkBaseline(benchmark::State& bench) { LoadBenchmark(bench, true); }

BENCHMARK(BM_SaveScriptState)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveScriptState_PlainWalkBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadScriptState)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadScriptState_PlainWalkBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
