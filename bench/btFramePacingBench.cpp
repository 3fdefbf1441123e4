// Frame pacing at 60 frames a second: the sleep-then-spin pacer against one
// that only sleeps to the deadline. Each run paces 120 frames and reports the
// 99th percentile of how far the presents' intervals stray from the frame
// interval (jitter, microseconds) and the thread's CPU time as a share of
// one core.
#include "BT/frame/btFramePacing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "MOR/core/crSystem.h"

namespace {

constexpr int32_t kPacingBenchFps = 60;
constexpr int kPacingBenchFrames = 120;

double PacingBenchSeconds(clockid_t clock)
{
	timespec now{};
	clock_gettime(clock, &now);
	return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Paces the frames with pace(deadline) and reports jitter and CPU share.
template <typename Pace>
void RunPacingBench(benchmark::State& state, Pace&& pace)
{
	const uint32_t interval = BT::FrameInterval(kPacingBenchFps, false, [] { return 0; });
	const double ideal = double(interval) * 10.0; // microseconds
	std::vector<double> jitter;
	double cpu = 0, wall = 0;
	for (auto _ : state) {
		std::atomic<int64_t> deadline{int64_t(MOR::GetPreciseTicks(BT::kFrameTicksPerSecond)) + interval};
		const double cpuStart = PacingBenchSeconds(CLOCK_THREAD_CPUTIME_ID);
		const double wallStart = PacingBenchSeconds(CLOCK_MONOTONIC);
		double previous = wallStart;
		for (int frame = 0; frame < kPacingBenchFrames; ++frame) {
			pace(deadline, interval);
			const double now = PacingBenchSeconds(CLOCK_MONOTONIC);
			if (frame > 0)
				jitter.push_back(std::abs((now - previous) * 1e6 - ideal));
			previous = now;
		}
		cpu += PacingBenchSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
		wall += PacingBenchSeconds(CLOCK_MONOTONIC) - wallStart;
	}
	std::sort(jitter.begin(), jitter.end());
	state.counters["p99_jitter_us"] = jitter.empty() ? 0 : jitter[jitter.size() * 99 / 100];
	state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
}

void BM_FramePacingSleepThenSpin(benchmark::State& state)
{
	RunPacingBench(state, [](std::atomic<int64_t>& deadline, uint32_t interval) {
		BT::PaceToDeadline(deadline, kPacingBenchFps, interval, BT::SystemFramePaceClock());
	});
}
BENCHMARK(BM_FramePacingSleepThenSpin)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sleeps the whole way to the deadline, then sets the next one.
void BM_FramePacingSleepOnly(benchmark::State& state)
{
	RunPacingBench(state, [](std::atomic<int64_t>& deadline, uint32_t interval) {
		const int64_t now = int64_t(MOR::GetPreciseTicks(BT::kFrameTicksPerSecond));
		const int64_t wait = deadline.load() - now;
		if (wait > 0) {
			timespec sleep{time_t(wait / BT::kFrameTicksPerSecond), long(wait % BT::kFrameTicksPerSecond) * 10000L};
			while (nanosleep(&sleep, &sleep) != 0) {
			}
		}
		BT::RaiseFrameDeadline(deadline, int64_t(MOR::GetPreciseTicks(BT::kFrameTicksPerSecond)) + interval);
	});
}
BENCHMARK(BM_FramePacingSleepOnly)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
