// Compiling the content shaders' variants on the processor, for the tests
// that check every variant a module selects compiles cleanly.
#pragma once
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRootSignatureText.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCompiler.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/streams/crBlock.h"
#include "mirtPaths.h"

namespace test {

// Makes the two general root layouts known to the compiler.
inline void RegisterMiscRootSignatures()
{
	const BT::TSlotLists layouts = BT::GatherSlotsLayouts(BT::DeviceKindD3D12);
	for (uint32_t layout : {BT::SlotsLayoutMiscGraphics, BT::SlotsLayoutMiscCompute})
		BT::RegisterRootSignatureText(BT::SlotsLayoutName(layout),
									  BT::BuildRootSignatureText(layouts[layout].data(), layouts[layout].size()));
}

// A shader source of content/Shaders; empty when missing.
inline std::string ReadContentShader(const char* name)
{
	std::ifstream file(std::string(MIRT_SOURCE_ROOT "/content/Shaders/") + name, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Compiles a variant; "" on success, else its description and the error.
// The compiler fails on warnings too. With out, the compiled description
// (reflection included) is read into it.
inline std::string CompileShaderVariant(const char* shader, const std::string& source, const uint64_t (&flags)[2],
										const BT::ShaderDefine* defines, BT::ProgramDescription* out = nullptr)
{
	BT::ProgramKey key;
	key.flags[0] = flags[0];
	key.flags[1] = flags[1];
	key.defines = defines;
	key.name = MOR::StrID(shader);
	BT::ShaderCompileRequest request;
	const std::vector<BT::ShaderDefineText> texts = BT::GetShaderDefines(key);
	for (const BT::ShaderDefineText& define : texts)
		request.defines.emplace_back(define.name, define.value);
	request.sourceName = shader;
	request.sourceText = source.c_str();
	request.sourceSize = uint32_t(source.size());
	request.shaderModel = BT::ShaderModelHLSL6_0;
	if (BT::CompileProgramDXC(request)) {
		if (!out)
			return {};
		MOR::RCPtr<MOR::IBlock> block = new MOR::CStaticMemBlock(request.output, request.outputSize);
		MOR::RCPtr<MOR::PersistReadStream> in;
		const char* error = MOR::OpenPersistRead(in, block, BT::kProgramStreamTag, MOR::kPersistDefaultPage, 0);
		if (!error)
			error = BT::ReadProgramDescription(*in, *out);
		return error ? BT::GetShaderDescription(key) + ": " + error : std::string();
	}
	return BT::GetShaderDescription(key) + ": " + (request.compilerError.empty() ? "failed" : request.compilerError);
}

} // namespace test
