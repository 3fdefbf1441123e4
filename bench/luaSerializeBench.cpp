// The binary serializer against the JSON functions on the same data: a
// network message of 30 fields and a nested table of about 1 MB, written and
// read back. The compressed block's script functions against LZ4 and
// Zstandard called directly on 1 MB of text (allocation of the output
// included on both sides). "script bytes/op" is the script memory one call
// leaves behind (the collector stopped): a small message costs its result and
// nothing more.
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"
#include "luaBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <lz4.h>
#include <string>
#include <zstd.h>

namespace {

// Run once as a chunk, this leaves its results as globals (msg, big and their packed forms), so
// the benchmark rows name them in their own chunks and pay nothing to build them. The readers'
// inputs come from the writers here, so each reader parses its own format of the same data.
// LuaToJSON returns an error first and the text second, hence select(2, ...).
const char kData[] = R"(
function message(i)
	return {id = i, kind = 'move', unit = 'Soldier_' .. i, x = 1234 + i, y = -567, z = 89, hp = 100, ap = 7,
		facing = 2700, stance = 'crouch', weapon = 'Rifle', ammo = 28, cover = true, visible = false, team = 2,
		target = 4711, path = {1, 2, 3, 4, 5, 6}, speed = 1500, morale = 'steady', time = 123456789,
		seed = 987654321, note = 'reaction fire pending', flags = 12, group = 'Alpha', rank = 3,
		xp = 2350, level = 4, suppressed = false, bleeding = false, turn = 17}
end
function nested()
	local t = {}
	for i = 1, 7000 do
		t[i] = {id = i, name = 'unit' .. i, pos = {i, i * 2, i * 3}, alive = i % 2 == 0,
			stats = {hp = 100, ap = i % 10, armor = 'light', perks = {'sprinter', 'marksman'}}, tags = {'a', 'b'}}
	end
	return t
end
msg = message(1)
big = nested()
msgBin, bigBin = Serialize(msg), Serialize(big)
msgJson, bigJson = select(2, LuaToJSON(msg)), select(2, LuaToJSON(big))
)";

// The static's initializer runs on the first call only; later calls return the same state with the
// data still in it. An existing main state is reused rather than a second one created. A failed
// setup aborts, since the globals would otherwise be nil in every row.
lua_State* State()
{
	static lua_State* L = [] {
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		if (luaL_dostring(state, kData) != LUA_OK)
			abort();
		return state;
	}();
	return L;
}

// Runs `for i = 1, loop do <call> end` per iteration.
void RunLoop(benchmark::State& state, const char* call, int loop)
{
	// The chunk receives loop as its vararg, so the count is not compiled into the source, and the
	// call text is pasted in as a whole statement.
	bench::RunScriptChunk(state, State(), "local loop = ... for i = 1, loop do " + std::string(call) + " end", loop);
}

// The message rows make 1000 calls per iteration, which spreads the cost of entering the chunk
// thinly over calls that are short; the nested rows are long enough to make one.
void BM_Message_Serialize(benchmark::State& s) { RunLoop(s, "local r = Serialize(msg)", 1000); }
void BM_Message_LuaToJSON(benchmark::State& s) { RunLoop(s, "local e, r = LuaToJSON(msg)", 1000); }
void BM_Message_Unserialize(benchmark::State& s) { RunLoop(s, "local r = Unserialize(msgBin)", 1000); }
void BM_Message_JSONToLua(benchmark::State& s) { RunLoop(s, "local e, r = JSONToLua(msgJson)", 1000); }
void BM_Nested1MB_Serialize(benchmark::State& s) { RunLoop(s, "local r = Serialize(big)", 1); }
void BM_Nested1MB_LuaToJSON(benchmark::State& s) { RunLoop(s, "local e, r = LuaToJSON(big)", 1); }
void BM_Nested1MB_Unserialize(benchmark::State& s) { RunLoop(s, "local r = Unserialize(bigBin)", 1); }
void BM_Nested1MB_JSONToLua(benchmark::State& s) { RunLoop(s, "local e, r = JSONToLua(bigJson)", 1); }
BENCHMARK(BM_Message_Serialize);
BENCHMARK(BM_Message_LuaToJSON);
BENCHMARK(BM_Message_Unserialize);
BENCHMARK(BM_Message_JSONToLua);
BENCHMARK(BM_Nested1MB_Serialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nested1MB_LuaToJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nested1MB_Unserialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nested1MB_JSONToLua)->Unit(benchmark::kMillisecond);

// --- The compressed block -------------------------------------------------------------

constexpr size_t kTextSize = 1 << 20;

// Built once from a fixed seed, so each codec gets identical bytes in every run. The unsigned
// multiply wraps modulo 2^32: seed 7 becomes 3429651764, which gives "unit 3270 moves to 734; ".
const std::string& Text()
{
	static const std::string text = [] {
		std::string s;
		uint32_t seed = 7;
		while (s.size() < kTextSize) {
			seed = seed * 1103515245 + 12345;
			s += "unit " + std::to_string(seed >> 20) + " moves to " + std::to_string(seed % 977) + "; ";
		}
		// The last phrase overshoots the size; cutting it makes the text exactly kTextSize bytes,
		// the figure the throughput counts use.
		s.resize(kTextSize);
		return s;
	}();
	return text;
}

// Compress(text, algorithm) or Decompress(block) from native code, the
// argument kept on the stack.
void RunScriptCodec(benchmark::State& state, const char* function, const char* algorithm)
{
	lua_State* L = State();
	const int top = lua_gettop(L);
	lua_pushlstring(L, Text().data(), Text().size());
	// Decompress needs a block first, made untimed: the function is slid beneath the text, the
	// algorithm pushed on top, and the call replaces all three with the block. Either way the
	// timed call's input ends up on top of the stack.
	if (std::string(function) == "Decompress") {
		lua_getglobal(L, "Compress");
		lua_insert(L, -2);
		lua_pushstring(L, algorithm);
		lua_call(L, 2, 1);
	}
	// An absolute index, so it still points at the input after the loop pushes the function above
	// it.
	const int argument = lua_gettop(L);
	const bool compress = std::string(function) == "Compress";
	// As in the other script benchmarks, the collector runs between the
	// calls, not inside them: otherwise each megabyte of result pays for
	// marking the tables the message benchmarks keep in this state.
	lua_gc(L, LUA_GCCOLLECT, 0);
	lua_gc(L, LUA_GCSTOP, 0);
	int calls = 0;
	for (auto _ : state) {
		lua_getglobal(L, function);
		lua_pushvalue(L, argument);
		// Both branches push a second argument, keeping the count of 2 in the call below right for
		// either function.
		if (compress)
			lua_pushstring(L, algorithm);
		else
			lua_pushnil(L);
		lua_call(L, 2, 1);
		benchmark::DoNotOptimize(lua_tostring(L, -1));
		lua_pop(L, 1);
		// With the collector stopped, dropped results pile up; a full collection every 32 calls,
		// outside the timing, limits that to about 32 MB when decompressing.
		if (++calls % 32 == 0) {
			state.PauseTiming();
			lua_gc(L, LUA_GCCOLLECT, 0);
			lua_gc(L, LUA_GCSTOP, 0);
			state.ResumeTiming();
		}
	}
	// The state is shared with the other benchmarks, so the collector must run again and the stack
	// return to its old height, which also releases the input.
	lua_gc(L, LUA_GCRESTART, 0);
	lua_settop(L, top);
	// Counts uncompressed bytes in both directions, so the rates of compressing and decompressing
	// can be compared.
	state.SetBytesProcessed(state.iterations() * int64_t(kTextSize));
}

void RunRawCodec(benchmark::State& state, bool lz4, bool decompress)
{
	const std::string& text = Text();
	const size_t bound = lz4 ? size_t(LZ4_compressBound(int(text.size()))) : ZSTD_compressBound(text.size());
	std::string block(bound, '\0');
	// The block is packed before timing and serves the decompress rows; its real length is kept
	// because both decoders need the exact compressed size, not the buffer's. Level 0 selects
	// Zstandard's default level.
	const size_t packed = lz4 ? size_t(LZ4_compress_default(text.data(), block.data(), int(text.size()), int(bound)))
							  : ZSTD_compress(block.data(), bound, text.data(), text.size(), 0);
	for (auto _ : state) {
		if (decompress) {
			char* out = static_cast<char*>(malloc(text.size()));
			if (lz4)
				benchmark::DoNotOptimize(LZ4_decompress_safe(block.data(), out, int(packed), int(text.size())));
			else
				benchmark::DoNotOptimize(ZSTD_decompress(out, text.size(), block.data(), packed));
			free(out);
		} else {
			// Output starts 4 bytes in, so the buffer is 4 larger to leave the codec its full
			// bound. For LZ4 and this text the bound is 1048576 + 4112 + 16 = 1052704 bytes.
			char* out = static_cast<char*>(malloc(bound + 4));
			if (lz4)
				benchmark::DoNotOptimize(LZ4_compress_default(text.data(), out + 4, int(text.size()), int(bound)));
			else
				benchmark::DoNotOptimize(ZSTD_compress(out + 4, bound, text.data(), text.size(), 0));
			free(out);
		}
	}
	state.SetBytesProcessed(state.iterations() * int64_t(kTextSize));
}

// The flags are lz4, then decompress. Each raw row is followed by its script counterpart, so the
// pairs to compare stand together in the report.
void BM_Compress_LZ4_Raw(benchmark::State& s) { RunRawCodec(s, true, false); }
void BM_Compress_LZ4_Script(benchmark::State& s) { RunScriptCodec(s, "Compress", "lz4"); }
void BM_Compress_Zstd_Raw(benchmark::State& s) { RunRawCodec(s, false, false); }
void BM_Compress_Zstd_Script(benchmark::State& s) { RunScriptCodec(s, "Compress", "zstd"); }
void BM_Decompress_LZ4_Raw(benchmark::State& s) { RunRawCodec(s, true, true); }
void BM_Decompress_LZ4_Script(benchmark::State& s) { RunScriptCodec(s, "Decompress", "lz4"); }
void BM_Decompress_Zstd_Raw(benchmark::State& s) { RunRawCodec(s, false, true); }
void BM_Decompress_Zstd_Script(benchmark::State& s) { RunScriptCodec(s, "Decompress", "zstd"); }
BENCHMARK(BM_Compress_LZ4_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compress_LZ4_Script)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compress_Zstd_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compress_Zstd_Script)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decompress_LZ4_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decompress_LZ4_Script)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decompress_Zstd_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decompress_Zstd_Script)->Unit(benchmark::kMicrosecond);

} // namespace
