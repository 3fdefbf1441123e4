// Grid hot paths on 4096 x 4096 grids, each beside its baseline in the same
// run: a flood fill of a uniform hierarchical grid against the same fill on a
// dense bit grid, the content hash against XXH64 of the raw words, bilinear
// resampling and smoothing against straightforward scalar loops, rectangle
// copies against memcpy of the rows, and noise against drawing its values.
#include "MOR/core/appConfig.h"
#include "MOR/grids/crBitGrid.h"
#include "MOR/grids/crComputeGrid.h"
#include "MOR/grids/crGridNoise.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/memory/crObjectPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace {

// Must stay even, as the plain smoothing loop halves it and reads the cells in 2 x 2 blocks.
constexpr int32_t kSize = 4096;

// Fills alternate between 1 and 0, so every iteration changes every cell.
template <class G>
void FloodFillWholeGrid(benchmark::State& state, G& grid)
{
	// Kept outside the timed loop, so that memory grown during one fill can serve the next.
	std::vector<int32_t> stack;
	uint32_t value = 1;
	for (auto _ : state) {
		// Starts at the centre, (2048, 2048). With the grid uniform, one fill has all 16,777,216
		// cells to change.
		benchmark::DoNotOptimize(grid.FloodFill(kSize / 2, kSize / 2, value, stack, nullptr));
		value ^= 1;
	}
	state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
}

void BM_FloodFillHierarchical(benchmark::State& state)
{
	// The pool is the process's: made at the size every benchmark's scenes fit in.
	if (!MOR::ObjectPoolBase())
		VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
	// The size has to be set before this call, and is touched only while no pool exists: 256 *
	// 1024 KiB is 256 MiB. The grid is built afterwards.
	MOR::CreateObjectPool();
	MOR::HierarchicalGrid<64, 1> grid(kSize, kSize);
	FloodFillWholeGrid(state, grid);
}
// Reported in microseconds, while the bit grid's fill is in milliseconds; mind the units when
// comparing the two.
BENCHMARK(BM_FloodFillHierarchical)->Unit(benchmark::kMicrosecond);

void BM_FloodFillBitGrid(benchmark::State& state)
{
	MOR::BitGrid<1> grid;
	grid.Init(kSize, kSize, 0);
	FloodFillWholeGrid(state, grid);
}
BENCHMARK(BM_FloodFillBitGrid)->Unit(benchmark::kMillisecond);

// One grid shared by both hash benchmarks, so they read identical words. It is filled on first
// use, with m_data still null as the sign that this has not happened yet.
MOR::BitGrid<8>& HashedGrid()
{
	static MOR::BitGrid<8> grid;
	if (!grid.m_data) {
		grid.Init(kSize, kSize, 0);
		std::mt19937 rng(1);
		for (int64_t i = 0; i < grid.WordCount(); ++i)
			grid.m_data[i] = rng();
	}
	return grid;
}

void BM_GridHash(benchmark::State& state)
{
	const MOR::BitGrid<8>& grid = HashedGrid();
	for (auto _ : state)
		benchmark::DoNotOptimize(grid.GetHash());
	state.SetBytesProcessed(state.iterations() * grid.GetDataSize());
}
BENCHMARK(BM_GridHash)->Unit(benchmark::kMillisecond);

void BM_XXH64RawWords(benchmark::State& state)
{
	const MOR::BitGrid<8>& grid = HashedGrid();
	for (auto _ : state)
		benchmark::DoNotOptimize(XXH64(grid.m_data, size_t(grid.GetDataSize()), 0x12345678));
	state.SetBytesProcessed(state.iterations() * grid.GetDataSize());
}
BENCHMARK(BM_XXH64RawWords)->Unit(benchmark::kMillisecond);

// Shared source of the resampling and smoothing benchmarks, built once. Its values run from 0 to
// 1249.875 in steps of 0.125, all exact in a float.
MOR::ComputeGrid<float>& FloatSource()
{
	static MOR::ComputeGrid<float> grid;
	if (!grid.m_data) {
		grid.Init(kSize, kSize, 0);
		std::mt19937 rng(2);
		for (int64_t i = 0; i < grid.CellCount(); ++i)
			grid.m_data[i] = float(rng() % 10000) * 0.125f;
	}
	return grid;
}

// Not a simple fraction of 4096, so most samples fall between source cells and need real
// interpolation.
constexpr int32_t kResampled = 3000;

void BM_ResampleBilinear(benchmark::State& state)
{
	const MOR::ComputeGrid<float>& source = FloatSource();
	MOR::ComputeGrid<float> out;
	out.Init(kResampled, kResampled, 0);
	for (auto _ : state) {
		source.Resample(out, true, false);
		benchmark::DoNotOptimize(out.m_data[1]);
	}
	state.SetItemsProcessed(state.iterations() * int64_t(kResampled) * kResampled);
}
BENCHMARK(BM_ResampleBilinear)->Unit(benchmark::kMillisecond);

// The plain loop: the same interpolation, every neighbour clamped per cell.
void BM_ResampleBilinearScalar(benchmark::State& state)
{
	const MOR::ComputeGrid<float>& source = FloatSource();
	std::vector<float> out(size_t(kResampled) * kResampled);
	const int32_t W = kSize, H = kSize, w = kResampled, h = kResampled;
	const float* s = source.m_data;
	for (auto _ : state) {
		// Maps corner cells onto corner cells, hence the minus ones: 4095 / 2999 is about 1.3655.
		// Output column 2 then reads at 2.731, which is source column 2 with a fraction of 0.731.
		const float sx = float(W - 1) / float(w - 1), sy = float(H - 1) / float(h - 1);
		for (int32_t i = 0; i < h; ++i) {
			for (int32_t j = 0; j < w; ++j) {
				const float X = sx * float(j), Y = sy * float(i);
				// The cast rounds down, as positions are never negative. The clamp holds the last
				// column and row should the float product round up.
				const int32_t c = std::min(int32_t(X), W - 1), r = std::min(int32_t(Y), H - 1);
				// At the far edge the neighbour is the cell itself, which keeps the reads inside
				// the grid.
				const int32_t c1 = std::min(c + 1, W - 1), r1 = std::min(r + 1, H - 1);
				const float fx = X - float(c), fy = Y - float(r);
				const float q00 = s[c + size_t(r) * W], q01 = s[c1 + size_t(r) * W];
				const float q10 = s[c + size_t(r1) * W], q11 = s[c1 + size_t(r1) * W];
				// Bilinear interpolation multiplied out. With q00 = 0, q01 = 4, q10 = 8, q11 = 16
				// and both fractions 0.5 it gives 2 + 4 + 4 * 0.25 = 7, the mean of the four.
				out[size_t(j) + size_t(i) * w] =
					(((q01 - q00) * fx + q00) + (q10 - q00) * fy) + (((q11 - q10) - q01) + q00) * (fx * fy);
			}
		}
		benchmark::DoNotOptimize(out[1]);
	}
	state.SetItemsProcessed(state.iterations() * int64_t(kResampled) * kResampled);
}
BENCHMARK(BM_ResampleBilinearScalar)->Unit(benchmark::kMillisecond);

void BM_Smooth(benchmark::State& state)
{
	const MOR::ComputeGrid<float>& source = FloatSource();
	MOR::ComputeGrid<float> out;
	out.Init(kSize, kSize, 0);
	for (auto _ : state) {
		source.Smooth(out, 1, false, false);
		benchmark::DoNotOptimize(out.m_data[1]);
	}
	state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
}
BENCHMARK(BM_Smooth)->Unit(benchmark::kMillisecond);

// The plain loops: halve, then double with every neighbour clamped per cell.
void BM_SmoothScalar(benchmark::State& state)
{
	const MOR::ComputeGrid<float>& source = FloatSource();
	const int32_t W = kSize, H = kSize, w = W / 2, h = H / 2;
	std::vector<float> half(size_t(w) * h), out(size_t(W) * H);
	const float* s = source.m_data;
	for (auto _ : state) {
		for (int32_t y = 0; y < h; ++y)
			for (int32_t x = 0; x < w; ++x) {
				// Index of the upper left cell of a 2 x 2 block: half cell (3, 5) averages source
				// cells (6, 10), (7, 10), (6, 11) and (7, 11).
				const size_t i = size_t(2 * x) + size_t(2 * y) * W;
				half[size_t(x) + size_t(y) * w] = (((s[i + 1] + s[i]) + s[i + W]) + s[i + W + 1]) * 0.25f;
			}
		for (int32_t oy = 0; oy < H; ++oy)
			for (int32_t ox = 0; ox < W; ++ox) {
				const int32_t x = ox / 2, y = oy / 2, dx = ox % 2, dy = oy % 2;
				// Picks the neighbour on the side where the output cell lies in its half cell: ox
				// = 6 gives x = 3 and nx = 2, ox = 7 gives nx = 4. At ox = 0 the -1 is clamped to
				// 0, so the cell is its own neighbour.
				const int32_t nx = std::clamp(x - 1 + 2 * dx, 0, w - 1), ny = std::clamp(y - 1 + 2 * dy, 0, h - 1);
				const float c = half[size_t(x) + size_t(y) * w], hn = half[size_t(nx) + size_t(y) * w];
				const float vn = half[size_t(x) + size_t(ny) * w], dn = half[size_t(nx) + size_t(ny) * w];
				// Weights 9, 3, 3 and 1 add up to 16, and 0.0625 is 1/16, so a flat area keeps its
				// value.
				out[size_t(ox) + size_t(oy) * W] = ((hn + vn) * 3.0f + c * 9.0f + dn) * 0.0625f;
			}
		benchmark::DoNotOptimize(out[1]);
	}
	state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
}
BENCHMARK(BM_SmoothScalar)->Unit(benchmark::kMillisecond);

constexpr int32_t kCopied = 3000;

void BM_CopyRect(benchmark::State& state)
{
	MOR::ComputeGrid<uint8_t> source, destination;
	source.Init(kSize, kSize, 3);
	destination.Init(kSize, kSize, 0);
	// 3000 cells each way from (100, 200). Placed at (700, 50) in the destination, the copy still
	// ends inside the 4096 cells.
	const MOR::Box box{{100, 200, MOR::nInvalidZ}, {100 + kCopied, 200 + kCopied, MOR::nInvalidZ}};
	for (auto _ : state) {
		destination.CopyRect(source, box, MOR::Point{700, 50, 0});
		// Makes the compiler treat the copied cells as read, so the writes cannot be dropped.
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * int64_t(kCopied) * kCopied);
}
BENCHMARK(BM_CopyRect)->Unit(benchmark::kMicrosecond);

void BM_CopyRowsMemcpy(benchmark::State& state)
{
	std::vector<uint8_t> source(size_t(kSize) * kSize, 3), destination(size_t(kSize) * kSize);
	for (auto _ : state) {
		// Uses the same offsets as BM_CopyRect, from (100, 200 + y) to (700, 50 + y). Change them
		// in both places, or the two copies differ in alignment.
		for (int32_t y = 0; y < kCopied; ++y)
			memcpy(&destination[700 + size_t(50 + y) * kSize], &source[100 + size_t(200 + y) * kSize], kCopied);
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * int64_t(kCopied) * kCopied);
}
BENCHMARK(BM_CopyRowsMemcpy)->Unit(benchmark::kMicrosecond);

constexpr int32_t kNoiseSize = 1024;

void BM_PerlinNoise(benchmark::State& state)
{
	MOR::ComputeGrid<float> grid;
	grid.Init(kNoiseSize, kNoiseSize, 0);
	MOR::ComputeGrid<float>* targets[] = {&grid};
	const int32_t p[] = {512, 256, 128, 64, 32, 16, 8, 4, 2, 1};
	// The value each call returns seeds the next one, so iterations do not repeat the same noise.
	int64_t seed = 1;
	for (auto _ : state)
		seed = MOR::PerlinNoise<float>(targets, 1, p, 9, seed);
	state.SetItemsProcessed(state.iterations() * int64_t(kNoiseSize) * kNoiseSize);
}
BENCHMARK(BM_PerlinNoise)->Unit(benchmark::kMillisecond);

// The draws alone: as many values as the noise adds over its levels,
// written to one square.
void BM_NoiseDrawsOnly(benchmark::State& state)
{
	std::vector<float> cells(size_t(kNoiseSize) * kNoiseSize);
	uint64_t s = 1;
	for (auto _ : state) {
		// Squares of side 4, 8 and so on to 1024 make nine passes, matching the 9 given to
		// PerlinNoise, and 1,398,096 draws in all.
		for (int32_t f = 4; f <= kNoiseSize; f *= 2) {
			for (size_t i = 0, n = size_t(f) * f; i < n; ++i) {
				// The state advances by a fixed step and z scrambles a copy of it; both rely on
				// unsigned arithmetic wrapping at 64 bits.
				s += 0x9E3779B97F4A7C15u;
				uint64_t z = (s ^ (s >> 30)) * 0xBF58476D1CE4E5B9u;
				z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
				z ^= z >> 31;
				// Scales 31 random bits to a whole number from 0 to 8: 0x40000000 * 9 >> 31 is 4,
				// and the largest input gives 8. The product is 64 bits wide, so it cannot
				// overflow.
				cells[i] += float(int64_t(((z ^ (z >> 32)) & 0x7FFFFFFF) * 9) >> 31);
			}
		}
		benchmark::DoNotOptimize(cells[1]);
	}
	// Counts cells of the final square rather than draws, so the rate lines up with
	// BM_PerlinNoise.
	state.SetItemsProcessed(state.iterations() * int64_t(kNoiseSize) * kNoiseSize);
}
BENCHMARK(BM_NoiseDrawsOnly)->Unit(benchmark::kMillisecond);

} // namespace
