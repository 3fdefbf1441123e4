// Compiling a vertex and pixel program with its stages as parallel tasks on
// the render queue, against the same compile running the stages one after
// another on the calling thread.
#include <benchmark/benchmark.h>

#include <string>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRootSignatureText.h"
#include "BT/shaders/btShaderCompiler.h"
#include "MOR/tasks/crTask.h"

namespace {

const std::string& ProgramSource()
{
	static const std::string source = [] {
		BT::RegisterRootSignatureText("BenchLayout", "\"RootFlags(0)\"");
		std::string s = "#ifdef RENDER_STATE\nSLOTS_LAYOUT = BenchLayout; DEPTH = TRUE; CULL = Back;\n#endif\n"
						"cbuffer Frame : register(b0) { float4x4 viewProjection; float4 light[8]; float4 tint; };\n"
						"Texture2D baseColor : register(t0);\nSamplerState linearSampler : register(s0);\n"
						"struct VSOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; float3 normal : NORMAL; };\n"
						"VSOut VertexShaderMain(float3 p : POSITION, float2 uv : TEXCOORD0, float3 n : NORMAL)\n"
						"{ VSOut o; o.pos = mul(float4(p, 1), viewProjection); o.uv = uv; o.normal = n; return o; }\n"
						"float4 PixelShaderMain(VSOut i) : SV_Target {\n"
						"  float4 c = baseColor.Sample(linearSampler, i.uv) * tint;\n"
						"  [unroll] for (int k = 0; k < 8; ++k) c.rgb += saturate(dot(i.normal, light[k].xyz)) * light[k].w;\n"
						"  return c; }\n";
		return s;
	}();
	return source;
}

void CompileProgram(benchmark::State& state, uint32_t flags)
{
	// Two workers besides the calling thread, as on a two-core machine.
	MOR::RenderTasks.SetThreadCount(2, 0x100000);
	const std::string& source = ProgramSource();
	for (auto _ : state) {
		BT::ShaderCompileRequest request;
		request.sourceName = "bench.fx";
		request.sourceText = source.c_str();
		request.sourceSize = uint32_t(source.size());
		request.flags = flags;
		request.shaderModel = BT::ShaderModelHLSL6_0;
		if (!BT::CompileProgramDXC(request)) {
			state.SkipWithError(request.compilerError.c_str());
			break;
		}
		benchmark::DoNotOptimize(request.output);
	}
}

// Level 3 ("-O2"), as programs are compiled by default.
void BM_CompileProgramParallel(benchmark::State& state) { CompileProgram(state, 3 | BT::kCompileParallel); }
BENCHMARK(BM_CompileProgramParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the stages in turn on the calling thread.
void BM_CompileProgramSerial(benchmark::State& state) { CompileProgram(state, 3); }
BENCHMARK(BM_CompileProgramSerial)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
