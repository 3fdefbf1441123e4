// The game thread: how soon an input event or a deferred script call made on
// another thread is dispatched (against a condition variable waking a plain thread), and the
// processor time an idle engine spends per second of waiting (against a
// thread that sleeps 1 ms at a time).
#include "BT/frame/btRenderEngine.h"
#include "MOR/core/appStartup.h"
#include "VEX/input/appTerminal.h"
#include "VEX/script/luaCallback.h"
#include "VEX/script/luaState.h"
#include "app/appGame.h"

#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Dispatch stores a steady clock tick count in seen; 0 means no event has arrived since the last
// reset.
struct StampTarget : MOR::Terminal::Target {
	std::atomic<int64_t> seen{0};
	int OnSystem(const MOR::Terminal::TSystemEvent&) override
	{
		seen.store(Clock::now().time_since_epoch().count());
		return 1;
	}
};

// The game thread of a started engine (a script state, no window).
struct RunningGameThread {
	StampTarget target;
	RunningGameThread()
	{
		if (!VEX::GetMainLuaState())
			VEX::CreateLuaState();
		// The guard lives to the end of the constructor, so StartGameThread also runs with the
		// target list locked.
		std::lock_guard<std::recursive_mutex> guard(MOR::Terminal::TargetListLock);
		MOR::Terminal::RegisterTarget(&target);
		VEX::StartGameThread();
	}
	~RunningGameThread()
	{
		// The destructor body runs before the members are destroyed, so the thread is stopped
		// while target still exists.
		VEX::StopGameThread();
		VEX::DestroyViewSet();
	}
};

void BM_WakeLatency_InputEvent(benchmark::State& state)
{
	RunningGameThread engine;
	const MOR::Terminal::TSystemEvent event{MOR::Terminal::Activate, 0, 0, nullptr};
	for (auto _ : state) {
		std::this_thread::sleep_for(std::chrono::milliseconds(3)); // the game thread is idle again
		// Must come before the push: a stamp left from the previous round would end the wait at
		// once and give a negative time.
		engine.target.seen.store(0);
		const auto start = Clock::now();
		VEX::PushTerminalEvent(&event, sizeof event, MOR::Terminal::kSystem);
		int64_t seen;
		while ((seen = engine.target.seen.load()) == 0)
			std::this_thread::yield();
		// The time runs to the stamp taken inside OnSystem, so a delay in this polling loop does
		// not count. With nanosecond ticks, a start of 5,000,000 and a stamp of 5,040,000 give
		// 0.00004 s, reported as 40 microseconds.
		state.SetIterationTime(std::chrono::duration<double>(Clock::duration(seen) - start.time_since_epoch()).count());
	}
}
BENCHMARK(BM_WakeLatency_InputEvent)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// At namespace scope because a plain C function registered with Lua captures nothing.
std::atomic<int64_t> s_stamp{0};
int l_BenchStamp(lua_State*)
{
	s_stamp.store(Clock::now().time_since_epoch().count());
	return 0;
}

void BM_WakeLatency_DeferredCall(benchmark::State& state)
{
	RunningGameThread engine;
	{
		// The game thread is already running here, so the script state is changed under GameLock.
		std::lock_guard lock(VEX::GameLock);
		lua_register(VEX::GetMainLuaState(), "BenchStamp", l_BenchStamp);
	}
	for (auto _ : state) {
		std::this_thread::sleep_for(std::chrono::milliseconds(3));
		s_stamp.store(0);
		const auto start = Clock::now();
		{
			// The inner block destroys the writer before the wait begins, and its destructor falls
			// inside the measured time.
			VEX::LuaCallWriter call("BenchStamp");
		}
		int64_t seen;
		while ((seen = s_stamp.load()) == 0)
			std::this_thread::yield();
		state.SetIterationTime(std::chrono::duration<double>(Clock::duration(seen) - start.time_since_epoch()).count());
	}
}
BENCHMARK(BM_WakeLatency_DeferredCall)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_WakeLatency_ConditionVariableBaseline(benchmark::State& state)
{
	std::mutex lock;
	std::condition_variable cv;
	bool flag = false, stop = false;
	std::atomic<int64_t> seen{0};
	std::thread waiter([&] {
		std::unique_lock<std::mutex> guard(lock);
		while (!stop) {
			// The predicate is tested under the mutex before sleeping, so a flag set before the
			// wait is not missed. On a timeout with neither flag set, the outer loop simply waits
			// again.
			cv.wait_for(guard, std::chrono::milliseconds(1), [&] { return flag || stop; });
			if (flag) {
				// Cleared under the lock, so each round produces one stamp.
				flag = false;
				seen.store(Clock::now().time_since_epoch().count());
			}
		}
	});
	for (auto _ : state) {
		std::this_thread::sleep_for(std::chrono::milliseconds(3));
		seen.store(0);
		const auto start = Clock::now();
		{
			std::lock_guard<std::mutex> guard(lock);
			flag = true;
		}
		// Notifying after the unlock keeps the waiter from waking only to block on the mutex.
		cv.notify_one();
		int64_t at;
		while ((at = seen.load()) == 0)
			std::this_thread::yield();
		state.SetIterationTime(std::chrono::duration<double>(Clock::duration(at) - start.time_since_epoch()).count());
	}
	{
		std::lock_guard<std::mutex> guard(lock);
		stop = true;
	}
	cv.notify_one();
	// The thread uses this function's locals by reference, and destroying a joinable std::thread
	// terminates the process.
	waiter.join();
}
BENCHMARK(BM_WakeLatency_ConditionVariableBaseline)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

double ProcessCpuSeconds()
{
	timespec t;
	// This clock sums the time of all threads in the process, so work on any engine thread counts.
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor time per wall second while the calling thread sleeps.
template <class Run>
void MeasureIdle(benchmark::State& state, Run&& run)
{
	for (auto _ : state) {
		const double cpu0 = ProcessCpuSeconds();
		const auto wall0 = Clock::now();
		run();
		const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
		// Each iteration overwrites the counter, so the last one is reported. 100 means one core
		// fully busy: 0.005 s of processor time over 0.5 s gives 1, and several busy threads can
		// exceed 100.
		state.counters["cpu_percent"] = 100.0 * (ProcessCpuSeconds() - cpu0) / wall;
	}
}

void BM_IdleCpu_GameThread(benchmark::State& state)
{
	RunningGameThread engine;
	MeasureIdle(state, [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); });
}
BENCHMARK(BM_IdleCpu_GameThread)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_IdleCpu_SleepLoopBaseline(benchmark::State& state)
{
	std::atomic<bool> stop{false};
	std::thread sleeper([&] {
		while (!stop.load())
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	});
	MeasureIdle(state, [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); });
	stop.store(true);
	sleeper.join();
}
BENCHMARK(BM_IdleCpu_SleepLoopBaseline)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
