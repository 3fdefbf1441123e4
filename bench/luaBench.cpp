// The script runtime: the engine's script allocator against the core's
// default allocator, a native call reading its arguments through the shared
// readers against the plain core interface, and the engine's core against
// Debian's stock Lua 5.3 running the same scripts.
#include "VEX/script/luaAlloc.h"
#include "VEX/script/luaArgs.h"
#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "mirtPaths.h"

namespace {

// Many short-lived tables and strings: the collector frees what the loop
// makes, so the allocator serves a steady churn of small blocks.
const char* const AllocationWorkload = "local keep = {}\n"
									   "for i = 1, 20000 do\n"
									   "  local t = {i, i + 1, name = 'item' .. i}\n"
									   "  keep[i % 512 + 1] = t\n"
									   "end\n";

void* StockAlloc(void*, void* ptr, size_t, size_t nsize)
{
	if (nsize == 0) {
		free(ptr);
		return nullptr;
	}
	return realloc(ptr, nsize);
}

void RunAllocationWorkload(benchmark::State& state, lua_Alloc alloc)
{
	lua_State* L = lua_newstate(alloc, nullptr);
	luaL_openlibs(L);
	luaL_loadstring(L, AllocationWorkload);
	for (auto _ : state) {
		lua_pushvalue(L, -1);
		lua_call(L, 0, 0);
	}
	lua_close(L);
	state.SetItemsProcessed(state.iterations() * 20000);
}

void BM_LuaAllocWorkload_CoreDefaultAllocator(benchmark::State& state) { RunAllocationWorkload(state, StockAlloc); }
BENCHMARK(BM_LuaAllocWorkload_CoreDefaultAllocator);

void BM_LuaAllocWorkload_ScriptAllocator(benchmark::State& state)
{
	VEX::CreateLuaPageAllocator();
	RunAllocationWorkload(state, VEX::LuaAlloc);
}
BENCHMARK(BM_LuaAllocWorkload_ScriptAllocator);

// Reads (x, y, z, numbers) and returns the sum.
int l_SumPlain(lua_State* L)
{
	lua_Integer sum = luaL_checkinteger(L, 1) + luaL_checkinteger(L, 2) + luaL_checkinteger(L, 3);
	luaL_checktype(L, 4, LUA_TTABLE);
	for (lua_Integer i = 1; i <= 100; ++i) {
		lua_rawgeti(L, 4, i);
		sum += lua_tointegerx(L, -1, nullptr);
		lua_pop(L, 1);
	}
	lua_pushinteger(L, sum);
	return 1;
}

int l_SumReaders(lua_State* L)
{
	int32_t x, y, z;
	VEX::LuaTable table;
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, x, y, z, table);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "l_SumReaders", status);
		return 0;
	}
	int64_t sum = int64_t(x) + y + z;
	for (int i = 1; i <= 100; ++i) {
		int32_t number = 0;
		lua_rawgeti(L, table.index, i);
		const char* message = VEX::LuaReadArg(L, -1, number);
		lua_pop(L, 1);
		if (message)
			return 0;
		sum += number;
	}
	lua_pushinteger(L, sum);
	return 1;
}

void RunNativeCall(benchmark::State& state, lua_CFunction f)
{
	lua_State* L = luaL_newstate();
	luaL_openlibs(L);
	lua_register(L, "Sum", f);
	luaL_dostring(L, "numbers = {} for i = 1, 100 do numbers[i] = i end");
	luaL_loadstring(L, "local Sum, numbers = Sum, numbers for i = 1, 1000 do Sum(1, 2, 3, numbers) end");
	for (auto _ : state) {
		lua_pushvalue(L, -1);
		lua_call(L, 0, 0);
	}
	lua_close(L);
	state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_LuaNativeCall_PlainApi(benchmark::State& state) { RunNativeCall(state, l_SumPlain); }
BENCHMARK(BM_LuaNativeCall_PlainApi);

void BM_LuaNativeCall_Readers(benchmark::State& state) { RunNativeCall(state, l_SumReaders); }
BENCHMARK(BM_LuaNativeCall_Readers);

// The same script under the stock interpreter (Debian's liblua5.3) and under
// the stand-alone interpreter built on the engine's core, each its own
// process: one process never holds two Lua runtimes.
std::string InterpreterBesideBench()
{
	char path[4096];
	const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
	std::string self(path, n > 0 ? size_t(n) : 0);
	return self.substr(0, self.rfind('/') + 1) + "mirt_lua_interp";
}

void RunScript(benchmark::State& state, const std::string& interpreter, const char* script)
{
	const std::string command = interpreter + " " MIRT_SOURCE_ROOT "/bench/lua/" + script + ".lua";
	for (auto _ : state) {
		if (std::system(command.c_str()) != 0) {
			state.SkipWithError(("failed: " + command).c_str());
			break;
		}
	}
}

void RegisterScriptBenchmarks()
{
	for (const char* script : {"fib", "tables", "strings", "building", "methods", "closures", "floats"}) {
		benchmark::RegisterBenchmark((std::string("BM_LuaScript_Stock/") + script).c_str(),
									 [script](benchmark::State& s) { RunScript(s, "/usr/bin/lua5.3", script); })
			->Unit(benchmark::kMillisecond)
			->UseRealTime()
			->Iterations(5);
		benchmark::RegisterBenchmark((std::string("BM_LuaScript_EngineCore/") + script).c_str(),
									 [script](benchmark::State& s) { RunScript(s, InterpreterBesideBench(), script); })
			->Unit(benchmark::kMillisecond)
			->UseRealTime()
			->Iterations(5);
	}
}
const int s_registered = (RegisterScriptBenchmarks(), 0);

} // namespace
