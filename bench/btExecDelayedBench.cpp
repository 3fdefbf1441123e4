// Queuing deferred GPU work from many threads against the same functions
// pushed into plain per-thread vectors: 100k calls from 8 threads, then one
// flush that runs them all.
#include "BT/frame/btExecDelayed.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace {

constexpr int kExecDelayedThreads = 8;
constexpr int kExecDelayedCalls = 100000;

template <typename Push>
void RunExecDelayedProducers(Push&& push)
{
	std::vector<std::thread> threads;
	for (int t = 0; t < kExecDelayedThreads; ++t)
		threads.emplace_back([&push, t] {
			for (int i = 0; i < kExecDelayedCalls / kExecDelayedThreads; ++i)
				push(t, [i](BT::TSubmissionQueue*) { benchmark::DoNotOptimize(i); });
		});
	for (std::thread& thread : threads)
		thread.join();
}

void BM_ExecDelayedFromThreads(benchmark::State& state)
{
	BT::D3D12SubmissionQueue queue;
	for (auto _ : state) {
		RunExecDelayedProducers([](int, BT::DelayedFunction&& function) { BT::ExecDelayed(function); });
		BT::FlushExecDelayed(&queue);
	}
}
BENCHMARK(BM_ExecDelayedFromThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline: no lock, each thread its own vector.
void BM_ExecDelayedPlainVectors(benchmark::State& state)
{
	BT::D3D12SubmissionQueue queue;
	for (auto _ : state) {
		std::vector<BT::DelayedFunction> lists[kExecDelayedThreads];
		RunExecDelayedProducers([&lists](int t, BT::DelayedFunction&& function) { lists[t].push_back(function); });
		for (auto& list : lists)
			for (auto& function : list)
				function(&queue);
	}
}
BENCHMARK(BM_ExecDelayedPlainVectors)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
