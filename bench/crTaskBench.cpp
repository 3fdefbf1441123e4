// Task queues against a plain std::thread pool and oneTBB, each with the
// same number of threads: tiny tasks per second, a parallel loop of 10^6
// trivial bodies and one of 1,000 bodies of 10 us.
#include "MOR/tasks/crTask.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Puts the same three workloads through a hand-written pool, oneTBB and MOR::TaskQueue, each held
// to seven workers besides the calling thread. The three are function-local statics, made on first
// use and kept for the rest of the process. The loop workloads are templates that take the
// scheduler as a callable, so the bodies are identical and only the scheduling differs.
constexpr int kWorkers = 7; // plus the calling thread
constexpr int kTinyTasks = 10000;
constexpr int kTrivialCount = 1000000;
constexpr int kSpinCount = 1000;

void Spin10us()
{
	// Spins on the clock instead of sleeping, so the body keeps its thread busy for at least 10
	// us.
	auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
	while (std::chrono::steady_clock::now() < end) {
	}
}

// The baseline: a mutex, a condition variable and a deque of functions.
class ThreadPool {
public:
	explicit ThreadPool(int n)
	{
		// Threads start in the constructor body, when the members declared after m_threads already
		// exist for Loop to use.
		for (int i = 0; i < n; ++i)
			m_threads.emplace_back([this] { Loop(); });
	}
	~ThreadPool()
	{
		{
			// Setting the flag under the lock keeps a worker from missing it between testing its
			// condition and going to sleep.
			std::lock_guard lock(m_lock);
			m_stop = true;
		}
		m_work.notify_all();
		for (auto& t : m_threads)
			t.join();
	}
	void Submit(std::function<void()> fn)
	{
		{
			std::lock_guard lock(m_lock);
			m_queue.push_back(std::move(fn));
			// Counts tasks queued or running. It rises under the same lock as the push, so WaitAll
			// can't see zero while a task is still queued.
			++m_pending;
		}
		m_work.notify_one();
	}
	void WaitAll()
	{
		// Waits for everything in the pool, whoever submitted it. A task must not call this, since
		// it is itself still counted and would wait for its own end.
		std::unique_lock lock(m_lock);
		m_idle.wait(lock, [this] { return m_pending == 0; });
	}
	// Splits [0, count) into one chunk per thread and the caller's own.
	template <class Body>
	void ParallelFor(int count, Body body)
	{
		int chunks = int(m_threads.size()) + 1;
		for (int c = 1; c < chunks; ++c)
			Submit([=] {
				// Neighbouring chunks share a bound, so no index is lost or repeated: for count 10
				// and 8 chunks, chunk 3 is [3, 5) and chunk 7 is [8, 10). The 64-bit product keeps
				// count * c from overflowing int.
				for (int i = int(int64_t(count) * c / chunks); i < int(int64_t(count) * (c + 1) / chunks); ++i)
					body(i);
			});
		for (int i = 0; i < count / chunks; ++i)
			body(i);
		WaitAll();
	}

private:
	void Loop()
	{
		std::unique_lock lock(m_lock);
		for (;;) {
			m_work.wait(lock, [this] { return m_stop || !m_queue.empty(); });
			// An empty queue here means m_stop is set; tasks still queued at shutdown are run
			// first.
			if (m_queue.empty())
				return;
			auto fn = std::move(m_queue.front());
			m_queue.pop_front();
			// The task runs unlocked, so other workers can take tasks and callers can submit
			// meanwhile.
			lock.unlock();
			fn();
			lock.lock();
			if (--m_pending == 0)
				m_idle.notify_all();
		}
	}

	std::vector<std::thread> m_threads;
	std::mutex m_lock;
	std::condition_variable m_work, m_idle;
	std::deque<std::function<void()>> m_queue;
	int m_pending = 0;
	bool m_stop = false;
};

struct Engine {
	MOR::TaskQueue queue{"Bench Task"};
	Engine() { queue.SetThreadCount(kWorkers, 0x100000); }
};
Engine& Ours()
{
	static Engine engine;
	return engine;
}
ThreadPool& Pool()
{
	static ThreadPool pool(kWorkers);
	return pool;
}
tbb::global_control& TbbThreads()
{
	// The limit includes the calling thread, hence the + 1, and holds only while this object
	// lives, hence the static.
	static tbb::global_control control(tbb::global_control::max_allowed_parallelism, kWorkers + 1);
	return control;
}

struct Counter {
	std::atomic<int> m_value{0};
	void operator()() { m_value.fetch_add(1, std::memory_order_relaxed); }
};

void BM_TinyTasks_Pool(benchmark::State& state)
{
	ThreadPool& pool = Pool();
	Counter counter;
	for (auto _ : state) {
		for (int i = 0; i < kTinyTasks; ++i)
			pool.Submit([&] { counter(); });
		pool.WaitAll();
	}
	state.SetItemsProcessed(state.iterations() * kTinyTasks);
}

void BM_TinyTasks_Tbb(benchmark::State& state)
{
	TbbThreads();
	Counter counter;
	for (auto _ : state) {
		tbb::task_group group;
		for (int i = 0; i < kTinyTasks; ++i)
			group.run([&] { counter(); });
		group.wait();
	}
	state.SetItemsProcessed(state.iterations() * kTinyTasks);
}

void BM_TinyTasks_Ours(benchmark::State& state)
{
	MOR::TaskQueue& queue = Ours().queue;
	Counter counter;
	auto body = [&] { counter(); };
	std::vector<std::unique_ptr<MOR::FunctionTask<decltype(body)>>> tasks;
	// Tasks are built once outside the timing and submitted again each iteration, so every one has
	// to be waited for before the next round.
	for (int i = 0; i < kTinyTasks; ++i)
		tasks.push_back(std::make_unique<MOR::FunctionTask<decltype(body)>>(body));
	for (auto _ : state) {
		for (auto& task : tasks)
			queue.Submit(task.get());
		for (auto& task : tasks)
			queue.Wait(task.get());
	}
	state.SetItemsProcessed(state.iterations() * kTinyTasks);
}

template <class Loop>
void RunTrivialLoop(benchmark::State& state, Loop loop)
{
	std::vector<int> data(kTrivialCount);
	for (auto _ : state) {
		// Each index writes its own element, so the bodies need no locking.
		loop(kTrivialCount, [&](int i) { data[i] += i; });
		benchmark::DoNotOptimize(data.data());
	}
	state.SetItemsProcessed(state.iterations() * kTrivialCount);
}

template <class Loop>
void RunSpinLoop(benchmark::State& state, Loop loop)
{
	// 1,000 bodies of 10 us over 8 threads take at least 1.25 ms per iteration.
	for (auto _ : state)
		loop(kSpinCount, [](int) { Spin10us(); });
	state.SetItemsProcessed(state.iterations() * kSpinCount);
}

auto PoolLoop = [](int count, auto body) { Pool().ParallelFor(count, body); };
auto TbbLoop = [](int count, auto body) {
	TbbThreads();
	tbb::parallel_for(0, count, body);
};
auto OurLoop = [](int count, auto body) { Ours().queue.ParallelFor(count, body); };

void BM_ParallelForTrivial_Pool(benchmark::State& state) { RunTrivialLoop(state, PoolLoop); }
void BM_ParallelForTrivial_Tbb(benchmark::State& state) { RunTrivialLoop(state, TbbLoop); }
void BM_ParallelForTrivial_Ours(benchmark::State& state) { RunTrivialLoop(state, OurLoop); }
void BM_ParallelFor10us_Pool(benchmark::State& state) { RunSpinLoop(state, PoolLoop); }
void BM_ParallelFor10us_Tbb(benchmark::State& state) { RunSpinLoop(state, TbbLoop); }
void BM_ParallelFor10us_Ours(benchmark::State& state) { RunSpinLoop(state, OurLoop); }

} // namespace

// Wall time is used because much of the work runs on threads whose processor time the default
// measure leaves out.
BENCHMARK(BM_TinyTasks_Pool)->UseRealTime();
BENCHMARK(BM_TinyTasks_Tbb)->UseRealTime();
BENCHMARK(BM_TinyTasks_Ours)->UseRealTime();
BENCHMARK(BM_ParallelForTrivial_Pool)->UseRealTime();
BENCHMARK(BM_ParallelForTrivial_Tbb)->UseRealTime();
BENCHMARK(BM_ParallelForTrivial_Ours)->UseRealTime();
BENCHMARK(BM_ParallelFor10us_Pool)->UseRealTime();
BENCHMARK(BM_ParallelFor10us_Tbb)->UseRealTime();
BENCHMARK(BM_ParallelFor10us_Ours)->UseRealTime();
