// libFuzzer target of the 'shpr' program stream reader (built by tools/fuzz):
// the input is a whole stream, header included; what it holds is then
// searched for a constant, which walks the stored types.
#include <cstdint>
#include <string>

#include "BT/shaders/btRenderState.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderTypes.h"
#include "MOR/streams/crBlock.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// A description with a structure, an array, a binding, a state pair, a
	// string and one stage's code.
	BT::ProgramDescription desc;
	const uint16_t array = BT::FindOrAddArray(desc.types, BT::kTypeFloat4, 4, 0);
	const uint16_t layout = BT::AddType(
		desc.types, BT::ShaderType{MOR::StrID("Frame"), BT::kTypeStruct, 0, 0, 0, 0,
								   {{BT::kTypeFloat3, 0, MOR::StrID("a")}, {array, 16, MOR::StrID("b")}}});
	desc.bindings.push_back({MOR::StrID("Frame"), BT::kBindConstantBuffer, 0, 1, 1, layout});
	desc.renderStatePairs.push_back({BT::kStateSlotsLayout, desc.strings.Add("Mesh")});
	desc.stages[BT::kShaderStageCount - 1] = new MOR::CMemBlock();
	desc.stages[BT::kShaderStageCount - 1]->SetSize(8);
	const std::string bytes =
		fuzz::PersistedBytes(BT::kProgramStreamTag, BT::kProgramStreamVersion, MOR::kPersistDefaultPage,
							 [&](MOR::PersistWriteStream& out) { return BT::WriteProgramDescription(out, desc); });
	if (!bytes.empty())
		fuzz::WriteSeeds({{"program", bytes}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::RCPtr<MOR::CMemBlock> block = fuzz::BlockOf(data, size);
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, block, BT::kProgramStreamTag, 4096, 0))
		return 0;
	BT::ProgramDescription desc;
	if (BT::ReadProgramDescription(*in, desc))
		return 0;
	for (const BT::ProgramBinding& binding : desc.bindings)
		for (const BT::ShaderTypeMember& member : desc.types[binding.layout].members)
			BT::FindConstant(desc.types, desc.bindings, member.name.Text());
	return 0;
}
