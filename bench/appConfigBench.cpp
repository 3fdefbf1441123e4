// Reading config variables, whose numbers and switches any thread may read
// while another sets them, against plain variables of the same types in the
// same run: an integer, a float and a switch read once per call of a
// function that the compiler neither inlines nor sees into (so that it cannot
// read a plain variable once for all calls), as most readers read them; and
// a loop that scales 4,096 floats by a value, reading the variable once
// before the loop (as hot loops read them) or once per item, against a plain
// float.
#include "MOR/core/appConfig.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Unnamed, so that the benchmark's variables stay out of the name map.
VEX::LuaInt s_int(nullptr, 3);
VEX::LuaFloat s_float(nullptr, 0.5f);
VEX::LuaBool s_bool(nullptr, true);
int64_t s_plainInt = 3;
float s_plainFloat = 0.5f;
bool s_plainBool = true;

constexpr int kCalls = 1000;
constexpr size_t kItems = 4096;

__attribute__((noipa)) int64_t ReadInt() { return s_int.m_value; }
__attribute__((noipa)) int64_t ReadPlainInt() { return s_plainInt; }
__attribute__((noipa)) float ScaleByFloat(float x) { return x * s_float.m_value; }
__attribute__((noipa)) float ScaleByPlainFloat(float x) { return x * s_plainFloat; }
__attribute__((noipa)) int PickBySwitch(int a, int b) { return s_bool.m_value ? a : b; }
__attribute__((noipa)) int PickByPlainSwitch(int a, int b) { return s_plainBool ? a : b; }

template <int64_t (*Read)()>
void BM_ConfigIntPerCall(benchmark::State& state)
{
	for (auto _ : state) {
		int64_t sum = 0;
		for (int i = 0; i < kCalls; ++i)
			sum += Read();
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ConfigIntPerCall<ReadPlainInt>)->Name("ConfigRead/IntPerCall/Plain");
BENCHMARK(BM_ConfigIntPerCall<ReadInt>)->Name("ConfigRead/IntPerCall/Variable");

template <float (*Scale)(float)>
void BM_ConfigFloatPerCall(benchmark::State& state)
{
	for (auto _ : state) {
		float sum = 0;
		for (int i = 0; i < kCalls; ++i)
			sum += Scale(float(i));
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ConfigFloatPerCall<ScaleByPlainFloat>)->Name("ConfigRead/FloatPerCall/Plain");
BENCHMARK(BM_ConfigFloatPerCall<ScaleByFloat>)->Name("ConfigRead/FloatPerCall/Variable");

template <int (*Pick)(int, int)>
void BM_ConfigSwitchPerCall(benchmark::State& state)
{
	for (auto _ : state) {
		int sum = 0;
		for (int i = 0; i < kCalls; ++i)
			sum += Pick(i, 1);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ConfigSwitchPerCall<PickByPlainSwitch>)->Name("ConfigRead/SwitchPerCall/Plain");
BENCHMARK(BM_ConfigSwitchPerCall<PickBySwitch>)->Name("ConfigRead/SwitchPerCall/Variable");

// The three loops: the plain float (which the compiler may read once), the
// variable read once into a local, and the variable read per item.
void BM_ConfigScaleLoop(benchmark::State& state)
{
	std::vector<float> in(kItems, 1.5f), out(kItems);
	const int64_t form = state.range(0);
	for (auto _ : state) {
		if (form == 0) {
			for (size_t i = 0; i < kItems; ++i)
				out[i] = in[i] * s_plainFloat;
		} else if (form == 1) {
			const float scale = s_float.m_value;
			for (size_t i = 0; i < kItems; ++i)
				out[i] = in[i] * scale;
		} else {
			for (size_t i = 0; i < kItems; ++i)
				out[i] = in[i] * s_float.m_value;
		}
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * int64_t(kItems));
}
BENCHMARK(BM_ConfigScaleLoop)->Name("ConfigRead/ScaleLoop")->ArgName("plain0_local1_peritem2")->DenseRange(0, 2);

} // namespace
