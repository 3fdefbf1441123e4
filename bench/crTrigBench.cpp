// Table-driven trigonometry and integer roots against the C library on the
// same inputs.
#include "MOR/math/crTrig.h"

#include "benchInputs.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using bench::Inputs;
using bench::Run;

// Times MOR::Sin, the integer roots and MOR::Atan2 against the C library, with each pair reading
// one shared input array through the same Run helper. Angles are in minutes of arc, here -21600 to
// 21599, about a full turn each way.
const auto kAngles = Inputs<int32_t>([](auto& r) { return int32_t(r() % 43200) - 21600; });

void BM_Sin(benchmark::State& state) { Run(state, kAngles, [](int32_t a) { return MOR::Sin(a); }); }
void BM_SinBaseline_StdSinf(benchmark::State& state)
{
	// The factor is pi / 10800, minutes of arc to radians: 5400 becomes about 1.5708, a quarter
	// turn.
	Run(state, kAngles, [](int32_t a) { return std::sin(float(a) * 0.00029088821f); });
}
BENCHMARK(BM_Sin);
BENCHMARK(BM_SinBaseline_StdSinf);

// The random shift spreads the inputs over all magnitudes; unshifted values would nearly all be
// large.
const auto kRoots32 = Inputs<uint32_t>([](auto& r) { return uint32_t(r()) >> (r() % 32); });
const auto kRoots64 = Inputs<uint64_t>([](auto& r) { return r() >> (r() % 64); });

void BM_ISqrt(benchmark::State& state) { Run(state, kRoots32, [](uint32_t x) { return MOR::ISqrt(x); }); }
void BM_ISqrtBaseline_StdSqrt(benchmark::State& state)
{
	Run(state, kRoots32, [](uint32_t x) { return uint32_t(std::sqrt(double(x))); });
}
void BM_ISqrt64(benchmark::State& state) { Run(state, kRoots64, [](uint64_t x) { return MOR::ISqrt64(x); }); }
void BM_ISqrt64Baseline_StdSqrt(benchmark::State& state)
{
	Run(state, kRoots64, [](uint64_t x) { return uint64_t(std::sqrt(double(x))); });
}
BENCHMARK(BM_ISqrt);
BENCHMARK(BM_ISqrtBaseline_StdSqrt);
BENCHMARK(BM_ISqrt64);
BENCHMARK(BM_ISqrt64Baseline_StdSqrt);

struct Vec {
	int64_t y, x;
};
// Both coordinates run from -1000000 to 1000000 inclusive.
const auto kVectors = Inputs<Vec>([](auto& r) { return Vec{int64_t(r() % 2000001) - 1000000, int64_t(r() % 2000001) - 1000000}; });

void BM_Atan2(benchmark::State& state) { Run(state, kVectors, [](const Vec& v) { return MOR::Atan2(v.y, v.x); }); }
void BM_Atan2Baseline_StdAtan2f(benchmark::State& state)
{
	// Multiplies by 10800 / pi to get minutes of arc, so a quarter turn gives about 5400; the cast
	// cuts towards zero.
	Run(state, kVectors, [](const Vec& v) { return int32_t(std::atan2(float(v.y), float(v.x)) * 3437.7468f); });
}
BENCHMARK(BM_Atan2);
BENCHMARK(BM_Atan2Baseline_StdAtan2f);

} // namespace
