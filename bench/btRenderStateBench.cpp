// Scanning 1 MiB of preprocessed shader text for render-state statements,
// against std::regex finding the same statements in the same text; and the
// round trip from a program key to its shader description and back.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <unordered_map>

#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btRenderState.h"
#include "BT/shaders/btShaderRegistry.h"

namespace {

// HLSL-like code with a block of statements every few lines, as the compiler
// hands it over after preprocessing.
const std::string& ShaderText()
{
	static const std::string text = [] {
		const char* const pieces[] = {
			"float4 PSMain(VSOutput input) : SV_Target\n{\n\tfloat4 color = BaseColor.Sample(LinearSampler, input.uv);\n",
			"\tcolor.rgb *= saturate(dot(normalize(input.normal), LightDirection)) * 0.5 + 0.5;\n\treturn color;\n}\n",
			"DEPTH = TRUE; DEPTH_FUNC = LessOrEqual; CULL = Back; BLEND = FALSE;\n",
			"cbuffer Frame : register(b0) { float4x4 ViewProjection; float4 CameraPosition; };\n",
			"STENCIL_REF = 0x80; DEPTH_BIAS_SLOPE = 1.5; SLOTS_LAYOUT = MeshLayout;\n",
			"__DEF_VATTR(pos) TYPE = fmt_float32_c3; STREAM = 0;\n__DEF_VATTR(uv) TYPE = fmt_float16_c2;\n",
		};
		std::string t;
		for (size_t i = 0; t.size() < (1u << 20); ++i)
			t += pieces[i % std::size(pieces)];
		return t;
	}();
	return text;
}

void BM_ScanRenderState(benchmark::State& state)
{
	const std::string& text = ShaderText();
	for (auto _ : state) {
		BT::ProgramDescription desc;
		benchmark::DoNotOptimize(BT::ScanRenderState(text.c_str(), desc));
		benchmark::DoNotOptimize(desc.renderStatePairs.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanRenderState)->Unit(benchmark::kMillisecond);

// Baseline: a regular expression of "KEY = value;" statements and of the
// declarations, each key looked up in a hash table.
void BM_ScanRenderStateRegex(benchmark::State& state)
{
	const std::string& text = ShaderText();
	const std::regex statement(R"(__DEF_VATTR\s*\(\s*([\w-]*)|([A-Za-z_][\w-]{3,})\s*=\s*(-?\s*[\w.-]+)\s*;?)");
	const std::unordered_map<std::string, uint32_t> keys = {
		{"DEPTH", 0}, {"DEPTH_FUNC", 1}, {"CULL", 116}, {"BLEND", 26}, {"STENCIL_REF", 6},
		{"DEPTH_BIAS_SLOPE", 140}, {"SLOTS_LAYOUT", 146}, {"TYPE", 0}, {"STREAM", 1},
	};
	for (auto _ : state) {
		size_t found = 0;
		for (std::sregex_iterator m(text.begin(), text.end(), statement), end; m != end; ++m)
			found += (*m)[1].matched || keys.count((*m)[2].str());
		benchmark::DoNotOptimize(found);
	}
	state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanRenderStateRegex)->Unit(benchmark::kMillisecond);

const BT::ShaderDefine kDefines[] = {
	{"BASECOLOR_MAP", {1, 0}, {1, 0}, nullptr},
	{"NORMAL_MAP", {2, 0}, {2, 0}, nullptr},
	{"LAYERS", {4, 0}, {12, 0}, "2"},
	{"LAYERS", {8, 0}, {12, 0}, "3"},
	{"SKINNED", {0, 1}, {0, 1}, nullptr},
	{"SHADOW_PASS", {0, 2}, {0, 2}, nullptr},
	{},
};

void BM_ProgramKeyRoundTrip(benchmark::State& state)
{
	BT::GetShaderRegistry().Insert(MOR::StrID("BenchMesh.fx"), kDefines);
	BT::ProgramKey keys[16];
	for (uint32_t i = 0; i < 16; ++i) {
		keys[i].flags[0] = i & 0xF;
		keys[i].flags[1] = i >> 2 & 3;
		keys[i].defines = kDefines;
		keys[i].name = MOR::StrID("BenchMesh.fx");
	}
	uint32_t i = 0;
	for (auto _ : state) {
		const BT::ProgramKey key = BT::MakeProgramKey(BT::GetShaderDescription(keys[i++ & 15]));
		benchmark::DoNotOptimize(key);
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ProgramKeyRoundTrip);

} // namespace
