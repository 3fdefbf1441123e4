// libFuzzer target of the SPIR-V that the Vulkan back end reads and rewrites
// when it makes a pipeline (built by tools/fuzz): reflection, moving every
// uniform block into push-constant storage, and stripping the compiler's
// decorations never read past the module, and what they keep stays a module.
#include <cstdint>
#include <cstring>
#include <shaderc/shaderc.h>
#include <string>
#include <vector>

#include "fuzzSeeds.h"
#include "platform/d3d12/vk/vkShader.h"

namespace {

std::string Compile(const char* source, shaderc_shader_kind kind)
{
	shaderc_compiler_t compiler = shaderc_compiler_initialize();
	shaderc_compile_options_t options = shaderc_compile_options_initialize();
	shaderc_compile_options_set_source_language(options, shaderc_source_language_hlsl);
	shaderc_compile_options_set_hlsl_functionality1(options, true);
	shaderc_compilation_result_t result =
		shaderc_compile_into_spv(compiler, source, strlen(source), kind, "seed.hlsl", "main", options);
	std::string bytes(shaderc_result_get_bytes(result), shaderc_result_get_length(result));
	shaderc_result_release(result);
	shaderc_compile_options_release(options);
	shaderc_compiler_release(compiler);
	return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds({
		{"constants", Compile("cbuffer A : register(b0) { uint4 a; };\n"
							  "cbuffer B : register(b1) { float4 b; uint c; };\n"
							  "RWByteAddressBuffer Out : register(u0);\n"
							  "[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID)\n"
							  "{ Out.Store(id.x * 4, a[id.x] + asuint(b.y) + c); }\n",
							  shaderc_compute_shader)},
		{"pixel", Compile("Texture2D T[2] : register(t0); SamplerState S : register(s0);\n"
						  "cbuffer P : register(b0) { float4 tint; };\n"
						  "float4 main(float4 p : SV_Position) : SV_Target { return T[1].Sample(S, p.xy) * tint; }\n",
						  shaderc_fragment_shader)},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	platform::vkgpu::ShaderInfo info;
	std::string error;
	if (!platform::vkgpu::ReflectShader(data, size, info, error))
		return 0;
	std::vector<std::pair<uint32_t, uint32_t>> blocks;
	for (const platform::vkgpu::ShaderResource& r : info.m_resources)
		if (r.m_type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER && r.m_count == 1)
			blocks.emplace_back(r.m_id, uint32_t(blocks.size()) * 64);
	if (!blocks.empty())
		platform::vkgpu::MakePushConstants(info.m_words, blocks, error);
	platform::vkgpu::StripHlslDecorations(info.m_words);
	if (info.m_words.size() < 5 || info.m_words[0] != 0x07230203)
		__builtin_trap();
	return 0;
}
