// Reading a blending scene parameter through its handle against a hash-map
// lookup of a constant float, and the per-tick copy of a set of 150
// parameters against copying a std::unordered_map of the same size.
#include "VEX/world/geSceneParams.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

namespace {

using namespace VEX;

void BM_SceneParamGetFloatLerp(benchmark::State& state)
{
	SceneParams set;
	// The lookup by name runs once, before the timed loop, so only reads through the handle are
	// measured.
	const TSceneParamHandle& handle = *FindBuiltinSceneParamHandle("TranslucencyScale");
	set.SetFloat(handle.id, 0.0f, 0, 0);
	// Starts at the 0 set above, so the order of the two calls matters.
	set.SetFloat(handle.id, 1.0f, 0, 1000000);
	int32_t time = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(set.GetFloat(handle, time));
		// The mask wraps time at 1048576, just past the blend's 1000000, so a few reads land after
		// its end.
		time = (time + 7) & 0xFFFFF;
	}
}
void BM_SceneParamGetFloatBaseline_UnorderedMap(benchmark::State& state)
{
	std::unordered_map<uint32_t, float> map;
	const uint32_t key = MOR::StrID("TranslucencyScale").m_id;
	map[key] = 0.5f;
	for (auto _ : state) {
		benchmark::DoNotOptimize(map.find(key)->second);
		// Makes the compiler assume memory has changed, so it can't hoist the lookup out of the
		// loop.
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_SceneParamGetFloatLerp);
BENCHMARK(BM_SceneParamGetFloatBaseline_UnorderedMap);

void Fill(SceneParams& set)
{
	for (int i = 0; i < 150; ++i) {
		const MOR::StrID id(("bench.param." + std::to_string(i)).c_str());
		// Gives 50 colours and 100 single components; odd i pass 100 as the last argument, even i
		// pass 0.
		if (i % 3 == 0)
			set.SetColor4(id, 1, 2, 3, 4, 0, i % 2 ? 100 : 0);
		else
			set.SetComponent(id, 0, i, 0, i % 2 ? 100 : 0);
	}
}

void BM_SceneParamTickCopy150(benchmark::State& state)
{
	SceneParams script, render;
	Fill(script);
	for (auto _ : state) {
		// Refills render on each pass, because the move below takes from it; script stays intact.
		render.CopyFrom(script);
		SceneParams view;
		view.MoveFrom(render);
		benchmark::DoNotOptimize(view.m_params.Size());
	}
}
void BM_SceneParamTickCopy150Baseline_UnorderedMap(benchmark::State& state)
{
	std::unordered_map<uint32_t, std::array<uint32_t, 6>> script;
	// The odd multiplier keeps all 150 keys distinct modulo 2^32.
	for (uint32_t i = 0; i < 150; ++i)
		script[i * 2654435761u] = {i};
	for (auto _ : state) {
		auto copy = script;
		benchmark::DoNotOptimize(copy.size());
	}
}
BENCHMARK(BM_SceneParamTickCopy150);
BENCHMARK(BM_SceneParamTickCopy150Baseline_UnorderedMap);

} // namespace
