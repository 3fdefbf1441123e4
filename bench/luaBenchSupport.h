// Script benchmarks: a chunk run once per iteration with the collector
// stopped and a full collection between iterations, outside the timing, so
// every iteration starts from the same heap and its allocations are counted.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "lua.hpp"

namespace bench {

// Bytes the script heap holds.
inline int64_t ScriptBytes(lua_State* L)
{
	return int64_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
}

// Loads chunk and calls it with loop as its argument (`...`) once per
// iteration; an iteration counts loop items, and "script bytes/op" is what
// each item allocates. The stack is left as it was.
inline void RunScriptChunk(benchmark::State& state, lua_State* L, const std::string& chunk, int loop)
{
	if (luaL_loadstring(L, chunk.c_str()) != LUA_OK) {
		state.SkipWithError(lua_tostring(L, -1));
		lua_pop(L, 1);
		return;
	}
	lua_gc(L, LUA_GCCOLLECT, 0);
	lua_gc(L, LUA_GCSTOP, 0);
	int64_t bytes = 0;
	for (auto _ : state) {
		const int64_t before = ScriptBytes(L);
		lua_pushvalue(L, -1);
		lua_pushinteger(L, loop);
		lua_call(L, 1, 0);
		bytes += ScriptBytes(L) - before;
		state.PauseTiming();
		lua_gc(L, LUA_GCCOLLECT, 0);
		lua_gc(L, LUA_GCSTOP, 0);
		state.ResumeTiming();
	}
	lua_pop(L, 1);
	lua_gc(L, LUA_GCRESTART, 0);
	state.SetItemsProcessed(state.iterations() * loop);
	state.counters["script bytes/op"] = double(bytes) / double(state.iterations() * loop);
}

} // namespace bench
