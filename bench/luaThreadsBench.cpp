// 10,000 script threads that sleep for pseudo-random times of 1 to 100 ms:
// the time of one one-second advance of the real-time clock, against plain
// coroutines resumed from native code as many times as the advance wakes a
// thread. The scheduler's peer is BM_CoroutineResume_SameBodyRoundRobin:
// coroutines running the threads' own loop body on the same state, resumed
// round robin, so that the two differ by the scheduler alone. The other
// baselines show the parts: a loop that only counts (the bare cost of a
// resume), and the threads' body resumed in the order the scheduler wakes
// them (that order's memory cost without the scheduler's read-ahead). The
// script heap's new blocks per wake show that sleeping allocates nothing.
#include <array>
#include <string>
#include <vector>

#include "VEX/script/luaAlloc.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"
#include "lua.hpp"

#include <benchmark/benchmark.h>

namespace {

constexpr int kThreads = 10000;

lua_State* State()
{
	// One main state per process: the benchmarks share it.
	static lua_State* L = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
	return L;
}

void Run(lua_State* L, const char* code)
{
	if (luaL_dostring(L, code) != LUA_OK) {
		fprintf(stderr, "%s\n", lua_tostring(L, -1));
		abort();
	}
}

void Run(lua_State* L, const std::string& code) { Run(L, code.c_str()); }

// The loop each thread runs, under the scheduler and as a plain coroutine
// alike; `sleep` is how it waits for its next pseudo-random time.
std::string ThreadLoop(const char* sleep)
{
	return std::string("function(seed)\n"
					   "    while true do\n"
					   "      seed = (seed * 1103515245 + 12345) & 0x7fffffff\n"
					   "      wakes = wakes + 1\n"
					   "      ") +
		sleep +
		"(seed % 100 + 1)\n"
		"    end\n"
		"  end";
}

void BM_ScriptThreads_AdvanceOneSecond(benchmark::State& state)
{
	lua_State* L = State();
	Run(L, "wakes = 0\n"
		   "for i = 1, 10000 do\n"
		   "  CreateRealTimeThread(" + ThreadLoop("Sleep") + ", i)\n"
		   "end\n"
		   "AdvanceRealTime(RealTime() + 100)"); // every thread is asleep now
	int64_t wakes = 0;
	uint64_t blocks = 0;
	for (auto _ : state) {
		const uint32_t blocksBefore = VEX::LuaNewBlockCount();
		lua_getglobal(L, "wakes");
		const lua_Integer wakesBefore = lua_tointeger(L, -1);
		lua_pop(L, 1);
		VEX::RealTimeScheduler.Advance(L, VEX::RealTime() + 1000);
		blocks += VEX::LuaNewBlockCount() - blocksBefore;
		lua_getglobal(L, "wakes");
		wakes += lua_tointeger(L, -1) - wakesBefore;
		lua_pop(L, 1);
	}
	state.SetItemsProcessed(wakes);
	state.counters["wakes/advance"] = double(wakes) / double(state.iterations());
	state.counters["allocs/wake"] = double(blocks) / double(wakes);
	Run(L, "for t in pairs(ThreadsRegister) do DeleteThread(t, true) end wakes = nil collectgarbage()");
}
BENCHMARK(BM_ScriptThreads_AdvanceOneSecond)->Unit(benchmark::kMillisecond);

// The coroutines in the global array `name`.
std::vector<lua_State*> ThreadsOf(lua_State* L, const char* name)
{
	std::vector<lua_State*> threads;
	lua_getglobal(L, name);
	for (int i = 1; i <= kThreads; ++i) {
		lua_rawgeti(L, -1, i);
		threads.push_back(lua_tothread(L, -1));
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
	return threads;
}

// Makes 10,000 plain coroutines running the threads' loop body, yielding
// where the threads sleep, kept in the global array `name`.
std::vector<lua_State*> LoopCoroutines(lua_State* L, const std::string& name)
{
	Run(L, "wakes = 0\n" + name + " = {}\n"
		   "for i = 1, 10000 do\n"
		   "  " + name + "[i] = coroutine.create(" + ThreadLoop("coroutine.yield") + ")\n"
		   "end");
	return ThreadsOf(L, name.c_str());
}

// The same number of resumes of plain coroutines that yield in a loop.
void BM_CoroutineResumeBaseline(benchmark::State& state)
{
	lua_State* L = luaL_newstate();
	luaL_openlibs(L);
	Run(L, "function body() local n = 0 while true do n = n + 1 coroutine.yield() end end");
	std::vector<lua_State*> threads;
	lua_createtable(L, kThreads, 0); // keeps them
	for (int i = 0; i < kThreads; ++i) {
		lua_State* co = lua_newthread(L);
		lua_rawseti(L, 1, i + 1);
		lua_getglobal(co, "body");
		threads.push_back(co);
	}
	// About what one second of the threads above wakes: 1,000 ms / 50.5 ms per sleep.
	const int64_t resumes = int64_t(kThreads) * 1000 * 2 / 101;
	for (auto _ : state) {
		for (int64_t i = 0; i < resumes; ++i) {
			lua_State* co = threads[size_t(i % kThreads)];
			lua_resume(co, L, 0);
			lua_settop(co, 0);
		}
	}
	state.SetItemsProcessed(state.iterations() * resumes);
	lua_close(L);
}
BENCHMARK(BM_CoroutineResumeBaseline)->Unit(benchmark::kMillisecond);

// The threads' own loop body as plain coroutines on the scheduler's state,
// resumed round robin in the order they were made, as above: what the body
// costs there, without the scheduler and without its order of wakes.
void BM_CoroutineResume_SameBodyRoundRobin(benchmark::State& state)
{
	lua_State* L = State();
	const std::vector<lua_State*> threads = LoopCoroutines(L, "roundRobinThreads");
	int64_t resumes = 0;
	for (auto _ : state) {
		// A second's worth of wakes, as the baseline above; the first resume
		// of each passes its seed, as thread creation does.
		for (const int64_t end = resumes + int64_t(kThreads) * 1000 * 2 / 101; resumes < end; ++resumes) {
			lua_State* co = threads[size_t(resumes % kThreads)];
			const int nargs = resumes < kThreads ? 1 : 0;
			if (nargs)
				lua_pushinteger(co, resumes + 1);
			lua_resume(co, L, nargs);
			lua_settop(co, 0);
		}
	}
	state.SetItemsProcessed(resumes);
	Run(L, "roundRobinThreads = nil wakes = nil collectgarbage()");
}
BENCHMARK(BM_CoroutineResume_SameBodyRoundRobin)->Unit(benchmark::kMillisecond);

// The wakes of BM_ScriptThreads_AdvanceOneSecond without the scheduler: the
// same number of coroutines, made the same way on the same state, each
// running the threads' loop body but yielding its sleep time instead of
// calling Sleep. Native code keeps them in a ring of per-millisecond lists
// and resumes them by wake time, and within a millisecond in the order they
// went to sleep: the order, and so the memory access pattern, of the
// scheduler's wakes.
void BM_CoroutineResume_SameBodyInWakeOrder(benchmark::State& state)
{
	lua_State* L = State();
	constexpr int kRing = 128; // longer than the longest sleep
	std::array<std::vector<lua_State*>, kRing> due;
	int64_t now = 0;
	due[0] = LoopCoroutines(L, "wakeOrderThreads");
	int firstSeed = 0; // the first resume passes the seed, as thread creation does
	auto runDue = [&] {
		std::vector<lua_State*>& bucket = due[size_t(now % kRing)];
		for (lua_State* co : bucket) {
			int nargs = 0;
			if (firstSeed < kThreads) {
				lua_pushinteger(co, ++firstSeed);
				nargs = 1;
			}
			if (lua_resume(co, L, nargs) != LUA_YIELD) {
				fprintf(stderr, "%s\n", lua_tostring(co, -1));
				abort();
			}
			const lua_Integer sleep = lua_tointeger(co, -1);
			lua_settop(co, 0);
			due[size_t((now + sleep) % kRing)].push_back(co); // never the bucket being run
		}
		bucket.clear();
	};
	auto advance = [&](int64_t target) {
		runDue();
		while (now != target) {
			++now;
			runDue();
		}
	};
	advance(100); // every coroutine is asleep now
	int64_t wakes = 0;
	for (auto _ : state) {
		lua_getglobal(L, "wakes");
		const lua_Integer wakesBefore = lua_tointeger(L, -1);
		lua_pop(L, 1);
		advance(now + 1000);
		lua_getglobal(L, "wakes");
		wakes += lua_tointeger(L, -1) - wakesBefore;
		lua_pop(L, 1);
	}
	state.SetItemsProcessed(wakes);
	state.counters["wakes/advance"] = double(wakes) / double(state.iterations());
	Run(L, "wakeOrderThreads = nil wakes = nil collectgarbage()");
}
BENCHMARK(BM_CoroutineResume_SameBodyInWakeOrder)->Unit(benchmark::kMillisecond);

} // namespace
