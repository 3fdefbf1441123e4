// The editor's grid blur of a 4096 x 4096 float grid on 1 to 4 threads (the
// calling thread and n - 1 "Game Task" workers) against the same three
// passes per axis run line by line on one thread, in the same run; and the
// blur at radius 32 against radius 2 (the running sum makes the radius
// free).
#include "VEX/editor/EditorExports.h"
#include "MOR/tasks/crTask.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int32_t kSide = 4096;
constexpr uint32_t kStackSize = 0x100000;

std::vector<float>& Cells()
{
	static std::vector<float> cells = [] {
		std::vector<float> out(size_t(kSide) * kSide);
		std::mt19937 random(5);
		for (float& v : out)
			v = float(random() % 1000);
		return out;
	}();
	return cells;
}

// Each line blurred three times and written as a column of the other grid.
void BlurAndTranspose(const float* source, float* dest, int32_t side, int32_t r)
{
	const size_t n = size_t(side);
	std::vector<float> a(n), b(n), c(n);
	for (int32_t line = 0; line < side; ++line) {
		EDIT::BoxBlurLine(source + size_t(line) * size_t(side), a.data(), side, r);
		EDIT::BoxBlurLine(a.data(), b.data(), side, r);
		EDIT::BoxBlurLine(b.data(), c.data(), side, r);
		for (int32_t k = 0; k < side; ++k)
			dest[size_t(k) * size_t(side) + size_t(line)] = c[size_t(k)];
	}
}

void BM_GridBlurOneThreadLoop(benchmark::State& state)
{
	std::vector<float>& cells = Cells();
	std::unique_ptr<float[]> scratch(new float[size_t(kSide) * kSide]);
	const int32_t r = int32_t(state.range(0));
	for (auto _ : state) {
		BlurAndTranspose(cells.data(), scratch.get(), kSide, r);
		BlurAndTranspose(scratch.get(), cells.data(), kSide, r);
		benchmark::DoNotOptimize(cells[0]);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_GridBlurOneThreadLoop)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Args: threads, radius.
void BM_GridBlur(benchmark::State& state)
{
	std::vector<float>& cells = Cells();
	const int32_t saved = MOR::GameTasks.ThreadCount();
	MOR::GameTasks.SetThreadCount(state.range(0) - 1, kStackSize);
	const MOR::Box whole{{0, 0, 0}, {kSide, kSide, 0}};
	const int32_t r = int32_t(state.range(1));
	for (auto _ : state) {
		EDIT::BlurGridBox(cells.data(), kSide, kSide, whole, r);
		benchmark::DoNotOptimize(cells[0]);
	}
	MOR::GameTasks.SetThreadCount(saved, kStackSize);
	state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_GridBlur)
	->Args({1, 2})
	->Args({4, 2})
	->Args({4, 32})
	->Unit(benchmark::kMillisecond)
	->UseRealTime();

} // namespace
