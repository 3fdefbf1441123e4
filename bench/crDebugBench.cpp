// Log lines per second into the shared buffer, from one and from eight
// threads, against a baseline that only formats the same line on the stack.
#include "MOR/core/crDebug.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// The log goes nowhere: the buffer is emptied without writing when it fills.
struct NoLogFile {
	NoLogFile()
	{
		MOR::SetLogFile(nullptr);
		MOR::SetLogStdoutEcho(false);
		MOR::SetLogToDebugger(false);
	}
};

void BM_FormatOnly(benchmark::State& state)
{
	char line[2048];
	int i = 0;
	for (auto _ : state) {
		snprintf(line, sizeof line, "unit %d moved to (%d, %d)\n", i, i * 3, i * 7);
		benchmark::DoNotOptimize(line);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatOnly)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogPrint(benchmark::State& state)
{
	static NoLogFile noFile;
	int i = 0;
	for (auto _ : state) {
		MOR::LogCore.Print("unit %d moved to (%d, %d)", i, i * 3, i * 7);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogPrint)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
