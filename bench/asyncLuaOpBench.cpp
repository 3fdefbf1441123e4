// Asynchronous script operations against the same work on the "IO Task"
// queue directly: 10,000 trivial ops started from a script and answered
// through AsyncOpDone, against 10,000 allocated tasks submitted and awaited;
// the latency from start to AsyncOpDone against submit-to-finished; and a
// 100 MB file read by AsyncFileToString against a plain read through the
// mounts.
#include "MOR/core/appConfig.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/tasks/crTask.h"
#include "VEX/script/luaAlloc.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/asyncLuaOp.h"
#include "lua.hpp"
#include "tests/scratchFolder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr int kOps = 10000;
constexpr size_t kFileSize = 100u << 20;

std::atomic<int64_t> g_sink{0};

// The trivial work of both sides.
inline void TrivialWork() { g_sink.fetch_add(1, std::memory_order_relaxed); }

class TrivialOp final : public VEX::AsyncIOTaskOp {
public:
	void Execute() override { TrivialWork(); }
};

// A file of kFileSize bytes, written once per run.
const std::string& BigFile()
{
	static const test::ScratchFolder folder("mirt-async-bench");
	static const std::string path = [] {
		if (folder.Path().empty())
			abort();
		const std::string file = folder / "big.bin";
		FILE* out = fopen(file.c_str(), "wb");
		std::string block(1 << 20, '\0');
		for (size_t i = 0; i < block.size(); ++i)
			block[i] = char(i * 7 + (i >> 11));
		for (size_t written = 0; written < kFileSize; written += block.size())
			fwrite(block.data(), 1, block.size(), out);
		fclose(out);
		return file;
	}();
	return path;
}

lua_State* State()
{
	static lua_State* L = [] {
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterAsyncLuaOps(state);
		lua_register(state, "TrivialOp", VEX::LuaStartAsyncOp<TrivialOp>);
		static MOR::RCPtr<FS::CWinFS> fs = new FS::CWinFS();
		FS::Mount("asyncbench/", 0, "asyncbench", fs, std::filesystem::path(BigFile()).parent_path().c_str());
		VEX::IOTaskThreads.Set(4);
		if (luaL_dostring(state, "done = 0 function AsyncOpDone(id) done = done + 1 end") != LUA_OK)
			abort();
		return state;
	}();
	return L;
}

lua_Integer Done(lua_State* L)
{
	lua_getglobal(L, "done");
	const lua_Integer n = lua_tointeger(L, -1);
	lua_pop(L, 1);
	return n;
}

// The game thread's part: spinning, or ticking every pause as the game
// thread does when it waits (the reading worker then has a core to itself).
void DispatchUntil(lua_State* L, lua_Integer count, std::chrono::microseconds pause = {})
{
	while (Done(L) < count) {
		VEX::ProcessDoneAsyncOps(L);
		if (pause.count() != 0)
			std::this_thread::sleep_for(pause);
	}
}

void BM_AsyncOps_IOTasksBaseline(benchmark::State& state)
{
	State(); // the same workers
	for (auto _ : state) {
		std::atomic<int> finished{0};
		auto work = [&finished] {
			TrivialWork();
			finished.fetch_add(1, std::memory_order_release);
		};
		using Work = MOR::FunctionTask<decltype(work)>;
		Work* tasks[kOps];
		for (Work*& task : tasks) {
			task = new Work(work); // one allocation each, as an op
			MOR::IOTasks.Submit(task);
		}
		while (finished.load(std::memory_order_acquire) < kOps) {
		}
		for (Work* task : tasks) {
			MOR::IOTasks.Wait(task, true);
			delete task;
		}
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kOps);
}
BENCHMARK(BM_AsyncOps_IOTasksBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AsyncOps_StartedAndDispatched(benchmark::State& state)
{
	lua_State* L = State();
	if (luaL_loadstring(L, "for i = 1, 10000 do TrivialOp(true) end") != LUA_OK)
		abort();
	const uint32_t scriptBlocks = VEX::LuaNewBlockCount();
	for (auto _ : state) {
		const lua_Integer before = Done(L);
		lua_pushvalue(L, -1);
		lua_call(L, 0, 0);
		DispatchUntil(L, before + kOps);
	}
	lua_pop(L, 1);
	state.counters["script_blocks_per_op"] =
		double(VEX::LuaNewBlockCount() - scriptBlocks) / double(int64_t(state.iterations()) * kOps);
	state.SetItemsProcessed(int64_t(state.iterations()) * kOps);
}
BENCHMARK(BM_AsyncOps_StartedAndDispatched)->Unit(benchmark::kMillisecond)->UseRealTime();

// The script's own share of the row above, with no op behind it: 10,000
// calls of a starter that only returns an id, then 10,000 protected calls of
// AsyncOpDone. The floor the script interface sets.
int ReturnAnId(lua_State* L)
{
	lua_pushinteger(L, 1);
	return 1;
}

void BM_AsyncOps_ScriptCallsAlone(benchmark::State& state)
{
	lua_State* L = State();
	lua_register(L, "ReturnAnId", ReturnAnId);
	if (luaL_loadstring(L, "for i = 1, 10000 do ReturnAnId(true) end") != LUA_OK)
		abort();
	for (auto _ : state) {
		lua_pushvalue(L, -1);
		lua_call(L, 0, 0);
		for (int i = 0; i < kOps; ++i) {
			lua_getglobal(L, "AsyncOpDone");
			lua_pushinteger(L, i + 1);
			if (lua_pcall(L, 1, 0, 0) != LUA_OK)
				abort();
		}
	}
	lua_pop(L, 1);
	state.SetItemsProcessed(int64_t(state.iterations()) * kOps);
}
BENCHMARK(BM_AsyncOps_ScriptCallsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AsyncOpLatency_IOTasksBaseline(benchmark::State& state)
{
	State();
	std::atomic<bool> finished{false};
	auto work = [&finished] {
		TrivialWork();
		finished.store(true, std::memory_order_release);
	};
	MOR::FunctionTask<decltype(work)> task(work);
	for (auto _ : state) {
		finished.store(false, std::memory_order_relaxed);
		MOR::IOTasks.Submit(&task);
		while (!finished.load(std::memory_order_acquire)) {
		}
		MOR::IOTasks.Wait(&task, true);
	}
}
BENCHMARK(BM_AsyncOpLatency_IOTasksBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AsyncOpLatency_StartToAsyncOpDone(benchmark::State& state)
{
	lua_State* L = State();
	for (auto _ : state) {
		const lua_Integer before = Done(L);
		lua_getglobal(L, "TrivialOp");
		lua_pushboolean(L, 1);
		lua_call(L, 1, 1);
		lua_pop(L, 1);
		DispatchUntil(L, before + 1);
	}
}
BENCHMARK(BM_AsyncOpLatency_StartToAsyncOpDone)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReadFile_MountsBaseline(benchmark::State& state)
{
	State();
	for (auto _ : state) {
		MOR::RCPtr<MOR::IBlock> file;
		if (FS::OpenFile(file, "asyncbench/big.bin", FS::ofRead | FS::ofShareWrite)) {
			state.SkipWithError("open");
			break;
		}
		const uint64_t size = file->GetSize();
		char* data = static_cast<char*>(MorMalloc(size));
		if (file->Read(0, data, size))
			state.SkipWithError("read");
		benchmark::DoNotOptimize(data[size - 1]);
		MorFree(data);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_ReadFile_MountsBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// format: "string" hands the script the bytes; "compress" reads and returns
// nil alone, which leaves out the copy into a script string.
void ReadWithAsyncFileToString(benchmark::State& state, const char* format)
{
	lua_State* L = State();
	const std::string code = std::string("async.AsyncFileToString(true, 'asyncbench/big.bin', nil, nil, '") + format + "')";
	if (luaL_loadstring(L, code.c_str()) != LUA_OK)
		abort();
	for (auto _ : state) {
		const lua_Integer before = Done(L);
		lua_pushvalue(L, -1);
		lua_call(L, 0, 0);
		DispatchUntil(L, before + 1, std::chrono::microseconds(100));
		lua_gc(L, LUA_GCCOLLECT, 0); // the string of this round goes
	}
	lua_pop(L, 1);
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void BM_ReadFile_AsyncFileToString(benchmark::State& state) { ReadWithAsyncFileToString(state, "string"); }
BENCHMARK(BM_ReadFile_AsyncFileToString)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadFile_AsyncFileToStringNoResult(benchmark::State& state) { ReadWithAsyncFileToString(state, "compress"); }
BENCHMARK(BM_ReadFile_AsyncFileToStringNoResult)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
