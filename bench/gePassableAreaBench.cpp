// The area fill of the terrain functions: whether 10 000 cells of an open
// 2048 x 2048 pass grid are connected to the middle one, against a
// breadth-first search with std::queue and std::unordered_set that stops at
// the same count. Each call makes and reserves its own working sets, as a
// script call does.
#include "VEX/terrain/gePassableArea.h"

#include <benchmark/benchmark.h>

#include <queue>
#include <unordered_set>

namespace {

constexpr int32_t kSide = 2048;

struct OpenPassGrid {
	VEX::PassGrid grid{kSide, kSide, 1};
	VEX::PathContext context;
	OpenPassGrid() { context.m_passGround = &grid; }
};

OpenPassGrid& OpenGrid()
{
	static OpenPassGrid open;
	return open;
}

const VEX::PassVoxel kStart{kSide / 2, kSide / 2, VEX::PassVoxel::kGroundLevelCode};

void BM_HasPassableArea(benchmark::State& state)
{
	const OpenPassGrid& open = OpenGrid();
	const int64_t n = state.range(0);
	for (auto _ : state) {
		VEX::PassCellSet visited;
		visited.Reserve(size_t(n));
		benchmark::DoNotOptimize(VEX::HasPassableArea(kStart, n, open.context, visited));
	}
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HasPassableArea)->Arg(10000)->Unit(benchmark::kMicrosecond);

bool BreadthFirstArea(const VEX::PassGrid& grid, const VEX::PassVoxel& start, int64_t n)
{
	std::unordered_set<int64_t> visited;
	visited.reserve(size_t(n));
	std::queue<std::pair<int32_t, int32_t>> queue;
	visited.insert(start.x + 65536 * int64_t(start.y));
	queue.push({start.x, start.y});
	int64_t found = 1;
	while (!queue.empty() && found < n) {
		const auto [x, y] = queue.front();
		queue.pop();
		const std::pair<int32_t, int32_t> next[4] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
		for (const auto& [nx, ny] : next) {
			if (!grid.IsInside(nx, ny) || !grid.GetValue(nx, ny) || !visited.insert(nx + 65536 * int64_t(ny)).second)
				continue;
			queue.push({nx, ny});
			if (++found >= n)
				break;
		}
	}
	return found >= n;
}

void BM_BreadthFirstAreaBaseline(benchmark::State& state)
{
	const OpenPassGrid& open = OpenGrid();
	const int64_t n = state.range(0);
	for (auto _ : state)
		benchmark::DoNotOptimize(BreadthFirstArea(open.grid, kStart, n));
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BreadthFirstAreaBaseline)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
