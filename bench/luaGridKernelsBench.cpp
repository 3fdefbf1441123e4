// The compute-grid cell kernels on 2048 x 2048 grids of the three cell
// types, in place and into a separate destination, each beside the same
// loops built with -fno-tree-vectorize (ScalarGridKernels); and the count
// and range scans beside std::count and std::minmax_element.
#include "VEX/grids/luaGridKernels.h"
#undef MIRT_GRID_KERNELS
// The second include declares the same kernels again, this time inside VEX::ScalarGridKernels, so
// both builds can be called from one program. luaGridScalarKernels.cpp defines them under this
// same name; if the two names differ, the scalar calls have no definition to link to.
#define MIRT_GRID_KERNELS ScalarGridKernels
#include "VEX/grids/luaGridKernels.h"

#include "MOR/grids/crComputeGrid.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr size_t kSide = 2048;
// 2048 * 2048 = 4,194,304 cells, which is 4 MiB of uint8, 8 MiB of uint16 or 16 MiB of float.
constexpr size_t kCells = kSide * kSide;

// Keeps two grids per cell type, filled on first use and shared by the benchmarks of that type.
// The slot is the seed's lowest bit: seed 1 uses slot 1 and seed 2 uses slot 0. A further seed
// would share a slot with one of these and get whatever was generated there first.
template <class T>
const std::vector<T>& Cells(unsigned seed)
{
	static std::vector<T> cells[2];
	std::vector<T>& out = cells[seed & 1];
	if (out.empty()) {
		std::mt19937 rng(seed);
		out.resize(kCells);
		// Float cells are multiples of 1/64 from 0 to 99999 / 64 = 1562.484375, all exactly
		// representable. Integer cells keep the low bits of the random number and so cover their
		// type's whole range.
		for (T& c : out)
			c = std::is_same_v<T, float> ? T(float(rng() % 100000) / 64.0f) : T(rng());
	}
	return out;
}

// Float has to be tested first: its size is not 1, so the size test alone would call it "u16".
template <class T>
const char* KindName()
{
	return std::is_same_v<T, float> ? "f32" : sizeof(T) == 1 ? "u8" : "u16";
}

// One kernel run over the grid: (source, second grid, destination, cells).
template <class T>
using Run = void (*)(const T*, const T*, T*, size_t);

// The source is copied because an in-place run overwrites it, while the cached grid must stay
// unchanged for the benchmarks that follow. In place, each pass works on the result of the pass
// before, as the source is not refilled. The destination is zeroed on construction, so its memory
// has been touched before timing starts.
template <class T, bool kInPlace>
void RunKernel(benchmark::State& state, Run<T> run)
{
	std::vector<T> src = Cells<T>(1), dst(kCells);
	const std::vector<T>& ref = Cells<T>(2);
	for (auto _ : state) {
		run(src.data(), ref.data(), kInPlace ? src.data() : dst.data(), kCells);
		// Makes the compiler treat the written cells as observed, so the stores cannot be dropped.
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * int64_t(kCells));
}

// The kernels with the benchmark's constants, for one build of them.
#define MIRT_KERNEL_RUNS(NS)                                                                                         \
	template <class T>                                                                                               \
	struct NS##Runs {                                                                                                \
		static void Add(const T* s, const T* r, T* d, size_t n) { VEX::NS::AddGrid(s, r, d, n); }                   \
		static void Min(const T* s, const T* r, T* d, size_t n) { VEX::NS::MinGrid(s, r, d, n); }                   \
		static void Max(const T* s, const T* r, T* d, size_t n) { VEX::NS::MaxGrid(s, r, d, n); }                   \
		static void MulDiv(const T* s, const T*, T* d, size_t n) { VEX::NS::MulDivValue(s, d, n, 3, 2); }           \
		static void Clamp(const T* s, const T*, T* d, size_t n) { VEX::NS::Clamp(s, d, n, 10, 200, 1); }            \
		static void Mask(const T* s, const T*, T* d, size_t n) { VEX::NS::MaskRange(s, d, n, 3, 60, 1); }           \
		static void Round(const T* s, const T*, T* d, size_t n) { VEX::NS::Round(s, d, n, 10); }                    \
	};
// Wraps each kernel to the one signature of Run, so that a single table can hold them all. Kernels
// that need no second grid leave that parameter unnamed, and the constants are small enough for
// uint8 cells.
MIRT_KERNEL_RUNS(GridKernels)
MIRT_KERNEL_RUNS(ScalarGridKernels)
#undef MIRT_KERNEL_RUNS

template <class T>
void RegisterKernels()
{
	using V = GridKernelsRuns<T>;
	using S = ScalarGridKernelsRuns<T>;
	const std::pair<const char*, std::pair<Run<T>, Run<T>>> kernels[] = {
		{"Add", {V::Add, S::Add}},		 {"Min", {V::Min, S::Min}},		{"Max", {V::Max, S::Max}},
		{"MulDiv", {V::MulDiv, S::MulDiv}}, {"Clamp", {V::Clamp, S::Clamp}}, {"Mask", {V::Mask, S::Mask}},
		{"Round", {V::Round, S::Round}},
	};
	for (const auto& [name, runs] : kernels) {
		for (int scalar = 0; scalar < 2; ++scalar) {
			const Run<T> run = scalar ? runs.second : runs.first;
			// Names read like "BM_GridKernel/Add/f32/inplace/scalar", with no last part for the
			// vectorised build. Seven kernels, two builds and two destinations give 28 benchmarks
			// per cell type.
			const std::string base = std::string("BM_GridKernel/") + name + "/" + KindName<T>();
			const char* build = scalar ? "/scalar" : "";
			// The lambda captures the function pointer by value, because it runs long after this
			// loop has ended.
			benchmark::RegisterBenchmark((base + "/inplace" + build).c_str(),
										 [run](benchmark::State& s) { RunKernel<T, true>(s, run); })
				->Unit(benchmark::kMicrosecond);
			benchmark::RegisterBenchmark((base + "/apart" + build).c_str(),
										 [run](benchmark::State& s) { RunKernel<T, false>(s, run); })
				->Unit(benchmark::kMicrosecond);
		}
	}
}

template <class T>
void RegisterScans()
{
	const std::string kind = KindName<T>();
	benchmark::RegisterBenchmark(("BM_GridCount/" + kind).c_str(), [](benchmark::State& state) {
		const std::vector<T>& cells = Cells<T>(1);
		// The value 44 can occur in every cell type; as a float it is 2816 / 64. Among uint8 cells
		// about one in 256 matches, some 16,384 in the grid.
		for (auto _ : state)
			benchmark::DoNotOptimize(VEX::GridKernels::CountValue(cells.data(), kCells, 44));
		state.SetItemsProcessed(state.iterations() * int64_t(kCells));
	})->Unit(benchmark::kMicrosecond);
	benchmark::RegisterBenchmark(("BM_GridCount/" + kind + "/std_count").c_str(), [](benchmark::State& state) {
		const std::vector<T>& cells = Cells<T>(1);
		for (auto _ : state)
			benchmark::DoNotOptimize(std::count(cells.begin(), cells.end(), T(44)));
		state.SetItemsProcessed(state.iterations() * int64_t(kCells));
	})->Unit(benchmark::kMicrosecond);
	benchmark::RegisterBenchmark(("BM_GridMinMax/" + kind).c_str(), [](benchmark::State& state) {
		// GetMinMax is a method of the grid, so the shared cells are first copied into one,
		// outside the timed loop.
		MOR::ComputeGrid<T> grid;
		grid.Resize(int32_t(kSide), int32_t(kSide), false);
		std::copy(Cells<T>(1).begin(), Cells<T>(1).end(), grid.m_data);
		for (auto _ : state) {
			T lo, hi;
			grid.GetMinMax(lo, hi);
			benchmark::DoNotOptimize(lo);
			benchmark::DoNotOptimize(hi);
		}
		state.SetItemsProcessed(state.iterations() * int64_t(kCells));
	})->Unit(benchmark::kMicrosecond);
	benchmark::RegisterBenchmark(("BM_GridMinMax/" + kind + "/std_minmax_element").c_str(), [](benchmark::State& state) {
		const std::vector<T>& cells = Cells<T>(1);
		for (auto _ : state)
			benchmark::DoNotOptimize(std::minmax_element(cells.begin(), cells.end()));
		state.SetItemsProcessed(state.iterations() * int64_t(kCells));
	})->Unit(benchmark::kMicrosecond);
}

// Registers everything during static initialisation, before main starts the benchmarks. No cells
// are generated here; that waits until a benchmark asks for them.
const bool s_registered = [] {
	RegisterKernels<MOR::uint8>();
	RegisterKernels<MOR::uint16>();
	RegisterKernels<float>();
	RegisterScans<MOR::uint8>();
	RegisterScans<MOR::uint16>();
	RegisterScans<float>();
	return true;
}();

} // namespace
