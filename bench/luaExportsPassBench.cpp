// The cell walk of the script function ForEachPass over a 256 x 256-cell box
// of a pass grid, against a loop that asks PassLayer::IsPassable of every
// cell of the same box. Argument 0: open ground; 1: a fifth of the cells
// blocked in a scattered pattern (no tile left uniform).
#include "VEX/script/luaExportsPass.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int32_t kSide = 256;

struct PassBenchGrid {
	VEX::PassGrid grid{kSide + 2, kSide + 2, 1};
	VEX::PathContext context;
	explicit PassBenchGrid(bool scattered)
	{
		if (scattered)
			for (int32_t y = 0; y < grid.m_height; ++y)
				for (int32_t x = 0; x < grid.m_width; ++x)
					if ((x * 7 + y * 3) % 5 == 0)
						grid.SetValue(x, y, 0);
		context.m_passGround = &grid;
	}
};

const PassBenchGrid& BenchGrid(int64_t kind)
{
	static const PassBenchGrid open(false), scattered(true);
	return kind ? scattered : open;
}

const MOR::Box kPassBox{{1, 1, MOR::nInvalidZ}, {1 + kSide, 1 + kSide, MOR::nInvalidZ}};

void BM_ForEachPassCells(benchmark::State& state)
{
	const PassBenchGrid& bench = BenchGrid(state.range(0));
	std::vector<int32_t> row;
	row.reserve(kSide);
	for (auto _ : state) {
		int64_t sum = 0;
		VEX::ForEachSetPassCell(bench.grid, kPassBox, row, [&sum](int32_t x, int32_t y) { sum += x + y; });
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ForEachPassCells)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_IsPassableCellLoopBaseline(benchmark::State& state)
{
	const PassBenchGrid& bench = BenchGrid(state.range(0));
	for (auto _ : state) {
		int64_t sum = 0;
		for (int32_t y = kPassBox.min.y; y < kPassBox.max.y; ++y)
			for (int32_t x = kPassBox.min.x; x < kPassBox.max.x; ++x)
				if (bench.context.IsPassable(bench.grid, {int16_t(x), int16_t(y), VEX::PassPoint::kGroundLevelCode}))
					sum += x + y;
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_IsPassableCellLoopBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
