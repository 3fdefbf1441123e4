// Script distance fields on 1024 x 1024 grids: the chamfer GridDistance of a
// mask with one cell in a hundred zero against the raster tools' separable
// distance transform of the same mask, and GridWave from the centre of an
// all-passable grid against a std::priority_queue Dijkstra giving the same
// costs (orthogonal 10, diagonal 14).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/grids/crDistanceTransform.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace {

// The script strings below spell out 1024 for their grids, so a change here must be made there
// too, or the cells written and the items counted no longer fit the grids.
constexpr int32_t kSide = 1024;

// Shared by both script benchmarks: the static initialiser runs once, taking over the main Lua
// state if one exists and creating one otherwise.
lua_State* DistanceState()
{
	static lua_State* L = [] {
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		return state;
	}();
	return L;
}

// One cell in a hundred is a feature (zero in the mask, 0 in the field).
std::vector<bool> Features()
{
	std::vector<bool> f(size_t(kSide) * kSide);
	// The fixed seed gives both distance benchmarks the same mask, although each builds its own
	// copy.
	std::mt19937 rng(7);
	for (size_t i = 0; i < f.size(); ++i)
		f[i] = rng() % 100 == 0;
	return f;
}

void RunScript(lua_State* L, const char* code)
{
	// Popping the error message keeps the stack at the height the caller had.
	if (luaL_dostring(L, code) != 0)
		lua_pop(L, 1);
}

void BM_GridDistanceChamfer(benchmark::State& state)
{
	lua_State* L = DistanceState();
	const std::vector<bool> features = Features();
	RunScript(L, "benchMask = NewComputeGrid(1024, 1024, 'f', 32, 0x3F800000) benchField = NewComputeGrid(1024, 1024, 'f')");
	for (size_t i = 0; i < features.size(); ++i)
		if (features[i]) {
			// Builds the method call benchMask:set(x, y, 0) by hand. The insert moves the function
			// below the grid, which then serves as self, hence four arguments. Cell i = 2050
			// becomes x = 2050 % 1024 = 2, y = 2050 / 1024 = 2.
			lua_getglobal(L, "benchMask");
			lua_getfield(L, -1, "set");
			lua_insert(L, -2);
			lua_pushinteger(L, lua_Integer(i % kSide));
			lua_pushinteger(L, lua_Integer(i / kSide));
			lua_pushinteger(L, 0);
			lua_call(L, 4, 0);
		}
	for (auto _ : state) {
		lua_getglobal(L, "GridDistance");
		lua_getglobal(L, "benchMask");
		lua_getglobal(L, "benchField");
		lua_pushinteger(L, 1);
		lua_call(L, 3, 0);
	}
	// The Lua state outlives this benchmark, so the globals are cleared and collected to keep the
	// grids from staying in memory during later ones.
	RunScript(L, "benchMask, benchField = nil collectgarbage()");
	state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_GridDistanceChamfer)->Unit(benchmark::kMillisecond);

void BM_SeparableDistanceTransform(benchmark::State& state)
{
	const std::vector<bool> features = Features();
	std::vector<float> input(features.size());
	for (size_t i = 0; i < features.size(); ++i)
		input[i] = features[i] ? 0.0f : MOR::kDistanceInfinity;
	std::vector<float> field(input.size());
	for (auto _ : state) {
		// The transform overwrites its input, so each iteration starts from a fresh copy, and that
		// copy is part of the measured time.
		field = input;
		MOR::DistanceTransform2D(field, kSide, kSide);
		benchmark::DoNotOptimize(field.data());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_SeparableDistanceTransform)->Unit(benchmark::kMillisecond);

void BM_GridWave(benchmark::State& state)
{
	lua_State* L = DistanceState();
	RunScript(L, "benchSrc = NewComputeGrid(1024, 1024, 'u', 16, 1) benchDst = NewComputeGrid(1024, 1024, 'u', 16)");
	for (auto _ : state) {
		lua_getglobal(L, "GridWave");
		lua_getglobal(L, "benchSrc");
		lua_getglobal(L, "benchDst");
		lua_pushinteger(L, kSide / 2);
		lua_pushinteger(L, kSide / 2);
		lua_pushinteger(L, 10);
		lua_pushinteger(L, 60000);
		lua_call(L, 6, 0);
	}
	RunScript(L, "benchSrc, benchDst = nil collectgarbage()");
	state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_GridWave)->Unit(benchmark::kMillisecond);

void BM_PriorityQueueDijkstra(benchmark::State& state)
{
	std::vector<uint16_t> cost(size_t(kSide) * kSide);
	static constexpr int kStep[8][3] = {{0, -1, 10}, {-1, 0, 10}, {1, 0, 10}, {0, 1, 10},
										{-1, -1, 14}, {1, -1, 14}, {-1, 1, 14}, {1, 1, 14}};
	using Entry = std::pair<uint32_t, uint32_t>; // cost, cell
	for (auto _ : state) {
		// 0xFFFF marks a cell not reached yet. It lies above the 60000 limit, so no real cost can
		// equal it.
		std::fill(cost.begin(), cost.end(), uint16_t(0xFFFF));
		std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
		const uint32_t start = uint32_t(kSide / 2) * kSide + kSide / 2;
		cost[start] = 0;
		open.push({0, start});
		while (!open.empty()) {
			const auto [c, cell] = open.top();
			open.pop();
			// A queue entry cannot be lowered in place, so a better cost is pushed as a second
			// entry. An older one no longer matches cost[cell] and is dropped here.
			if (c != cost[cell])
				continue;
			const int32_t x = int32_t(cell % kSide), y = int32_t(cell / kSide);
			for (const auto& s : kStep) {
				const int32_t nx = x + s[0], ny = y + s[1];
				if (nx < 0 || ny < 0 || nx >= kSide || ny >= kSide)
					continue;
				const uint32_t n = uint32_t(ny) * kSide + uint32_t(nx);
				const uint32_t f = c + uint32_t(s[2]);
				// The limit is tested first so that f fits in 16 bits. The strict comparison keeps
				// ties out of the queue: the cell two right and one down costs 10 + 14 or 14 + 10,
				// and the second 24 is not pushed. The farthest corner costs 512 * 14 = 7168, so
				// the limit cuts nothing off at this size.
				if (f <= 60000 && f < cost[n]) {
					cost[n] = uint16_t(f);
					open.push({f, n});
				}
			}
		}
		benchmark::DoNotOptimize(cost.data());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_PriorityQueueDijkstra)->Unit(benchmark::kMillisecond);

} // namespace
