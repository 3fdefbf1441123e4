// Benchmarks that run one call per item over a small fixed set of inputs,
// cycled through so they stay in the first-level cache.
#pragma once
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

constexpr size_t kInputCount = 4096; // a power of two

// kInputCount inputs, each made by make(generator) from a fixed seed.
template <class T, class Make>
std::vector<T> Inputs(Make make, uint64_t seed = 8)
{
	std::mt19937_64 rng(seed);
	std::vector<T> v(kInputCount);
	for (T& x : v)
		x = make(rng);
	return v;
}

// Runs f over the inputs; one item per call.
template <class T, class F>
void Run(benchmark::State& state, const std::vector<T>& in, F f)
{
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(f(in[i]));
		i = (i + 1) & (kInputCount - 1);
	}
	state.SetItemsProcessed(state.iterations());
}

} // namespace bench
