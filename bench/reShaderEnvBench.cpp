// Reserving per-draw constant space in the frame's chunks (one atomic add
// per block, a compare-and-swap more for one that starts a chunk) against the same placement under a std::mutex,
// in the same run: 256-byte blocks from 1 and 8 threads sharing one cursor,
// with the default chunk size of 1 MiB.
#include "BT/shaders/reShaderEnv.h"

#include <benchmark/benchmark.h>

#include <mutex>

namespace {

// A thread whose block lies past this starts the space again, as a frame
// end would: the positions stay far below their 32-bit limit.
constexpr int32_t kRestart = 1 << 30;
constexpr int32_t kChunk = 0x100000;

BT::ShaderEnvBuffers& Env()
{
	static BT::ShaderEnvBuffers env;
	return env;
}

void BM_ReserveConstants(benchmark::State& state)
{
	BT::ShaderEnvBuffers& env = Env();
	for (auto _ : state) {
		const int32_t at = env.ReserveConstants(256);
		benchmark::DoNotOptimize(at);
		if (at > kRestart)
			env.m_chunkCursor.store(0, std::memory_order_relaxed);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReserveConstants)->Threads(1)->Threads(8)->UseRealTime();

// The baseline: one cursor under a lock, placed by the same rule.
struct MutexCursor {
	int32_t Reserve(uint32_t size)
	{
		const int32_t bytes = int32_t((size + 255) / 256 * 256);
		std::lock_guard guard(m_lock);
		int32_t end = m_cursor + bytes;
		if (end / kChunk != m_cursor / kChunk)
			end = bytes + kChunk * (end / kChunk);
		m_cursor = end > kRestart ? 0 : end;
		return end - bytes;
	}
	std::mutex m_lock;
	int32_t m_cursor = 0;
};

void BM_MutexReserveConstants(benchmark::State& state)
{
	static MutexCursor cursor;
	for (auto _ : state)
		benchmark::DoNotOptimize(cursor.Reserve(256));
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexReserveConstants)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
