/*
 * Walks a stage's D3D12 reflection and copies it into a ProgramDescription. ImportBindingDXC
 * handles one resource index at a time: it maps the resource to a binding kind, finds or appends
 * the binding by name, and for a constant buffer builds a structure type from the buffer's
 * variables. ImportType does the recursive part, turning a variable's type into an index of
 * desc.types and adding nested types before the type that holds them. The stages share one
 * description, so bindings and structures entered by an earlier stage are found again by name.
 */
#include "BT/shaders/btShaderReflection.h"

#include "BT/shaders/btShaderTypes.h"

namespace BT {

namespace {

// Structures nest only a few levels in any shader; deeper reflection is taken
// as damaged and its type becomes invalid.
constexpr uint32_t kMaxNesting = 32;

// A column count of 1, or one outside 2 to 4, gives the scalar.
uint16_t VectorType(uint32_t columns, uint16_t scalar, uint16_t two, uint16_t three, uint16_t four)
{
	switch (columns) {
	case 2: return two;
	case 3: return three;
	case 4: return four;
	default: return scalar;
	}
}

uint16_t ImportType(ProgramDescription& desc, ID3D12ShaderReflectionType* type, uint32_t depth)
{
	D3D12_SHADER_TYPE_DESC info{};
	if (!type || depth > kMaxNesting || FAILED(type->GetDesc(&info)))
		return kTypeInvalid;
	uint16_t index = kTypeInvalid;
	if (info.Type == D3D_SVT_VOID && info.Class == D3D_SVC_STRUCT) {
		// A structure is identified by its name alone: a second use returns the existing index
		// without comparing members. The search starts at 1 because entry 0 is the invalid type.
		const MOR::StrID name(info.Name ? info.Name : "");
		for (size_t i = 1; i < desc.types.size() && index == kTypeInvalid; ++i)
			if (desc.types[i].name == name)
				index = uint16_t(i);
		if (index == kTypeInvalid) {
			ShaderType structure{name, kTypeStruct, 0, 0, 0, 0, {}};
			for (UINT i = 0; i < info.Members; ++i) {
				ID3D12ShaderReflectionType* member = type->GetMemberTypeByIndex(i);
				D3D12_SHADER_TYPE_DESC memberInfo{};
				const uint32_t offset = member && SUCCEEDED(member->GetDesc(&memberInfo)) ? memberInfo.Offset : 0;
				const char* memberName = type->GetMemberTypeName(i);
				// The recursion appends the member's types first and the structure itself goes in
				// after the loop, so its references point to lower indices, as the stream reader
				// demands.
				structure.members.push_back(
					{ImportType(desc, member, depth + 1), offset, MOR::StrID(memberName ? memberName : "")});
			}
			index = AddType(desc.types, std::move(structure));
		}
	} else if (info.Type == D3D_SVT_BOOL) {
		index = kTypeBool;
	} else if (info.Type == D3D_SVT_INT && (info.Class == D3D_SVC_SCALAR || info.Class == D3D_SVC_VECTOR)) {
		// An int or uint matrix matches no branch here and keeps type 0.
		index = VectorType(info.Class == D3D_SVC_VECTOR ? info.Columns : 1, kTypeInt, kTypeInt2, kTypeInt3, kTypeInt4);
	} else if (info.Type == D3D_SVT_UINT && (info.Class == D3D_SVC_SCALAR || info.Class == D3D_SVC_VECTOR)) {
		index = VectorType(info.Class == D3D_SVC_VECTOR ? info.Columns : 1, kTypeUint, kTypeUint2, kTypeUint3,
						   kTypeUint4);
	} else if (info.Type == D3D_SVT_FLOAT) {
		if (info.Class == D3D_SVC_MATRIX_ROWS || info.Class == D3D_SVC_MATRIX_COLUMNS)
			index = kTypeMatrix;
		else if (info.Class == D3D_SVC_SCALAR || info.Class == D3D_SVC_VECTOR)
			index = VectorType(info.Class == D3D_SVC_VECTOR ? info.Columns : 1, kTypeFloat, kTypeFloat2, kTypeFloat3,
							   kTypeFloat4);
	}
	// Elements is 0 for a non-array. The element type is resolved first, then wrapped: float3 a[4]
	// has element type 10 of 12 bytes, a hint of 16, and becomes an array of 12 + 16 * 3 = 60
	// bytes.
	if (info.Elements > 0) {
		const uint32_t stride = index ? (GetTypeSize(desc.types, index) + 15) & ~15u : 0;
		index = FindOrAddArray(desc.types, index, info.Elements, stride);
	}
	return index;
}

bool KindOf(D3D_SHADER_INPUT_TYPE type, uint32_t stage, uint16_t& kind)
{
	switch (type) {
	case D3D_SIT_CBUFFER: kind = kBindConstantBuffer; return true;
	case D3D_SIT_TEXTURE: kind = stage == 0 ? kBindTextureVS : kBindTexture; return true;
	case D3D_SIT_SAMPLER: kind = stage == 0 ? kBindSamplerVS : kBindSampler; return true;
	case D3D_SIT_UAV_RWTYPED: kind = kBindReadWrite; return true;
	default: return false;
	}
}

} // namespace

// The returned pointer goes into the vector and holds only until the next append; after a null
// return the new record is the last one.
ProgramBinding* AddProgramBinding(std::vector<ProgramBinding>& bindings, MOR::StrID name, uint16_t shaderRegister,
								  uint16_t count, uint16_t kind)
{
	for (ProgramBinding& binding : bindings)
		if (binding.name == name)
			return &binding;
	bindings.push_back({name, kind, shaderRegister, count, count, 0});
	return nullptr;
}

uint16_t ImportReflectionType(ProgramDescription& desc, ID3D12ShaderReflectionType* type)
{
	return ImportType(desc, type, 0);
}

bool ImportBindingDXC(ProgramDescription& desc, uint32_t resource, uint32_t stage, ID3D12ShaderReflection* reflection)
{
	D3D12_SHADER_INPUT_BIND_DESC bind{};
	uint16_t kind = 0;
	// Every path returns true, so a resource that is skipped or can't be read doesn't signal
	// failure to the caller.
	if (FAILED(reflection->GetResourceBindingDesc(resource, &bind)) || !KindOf(bind.Type, stage, kind))
		return true;
	const MOR::StrID name(bind.Name ? bind.Name : "");
	ProgramBinding* found = AddProgramBinding(desc.bindings, name, uint16_t(bind.BindPoint), uint16_t(bind.BindCount), kind);
	const size_t at = found ? size_t(found - desc.bindings.data()) : desc.bindings.size() - 1;
	if (kind != kBindConstantBuffer)
		return true;
	ID3D12ShaderReflectionConstantBuffer* buffer = reflection->GetConstantBufferByName(bind.Name);
	D3D12_SHADER_BUFFER_DESC info{};
	if (!buffer || FAILED(buffer->GetDesc(&info)))
		return true;
	ShaderType layout{name, kTypeStruct, 0, 0, 0, info.Size, {}};
	for (UINT i = 0; i < info.Variables; ++i) {
		ID3D12ShaderReflectionVariable* variable = buffer->GetVariableByIndex(i);
		D3D12_SHADER_VARIABLE_DESC variableInfo{};
		if (!variable || FAILED(variable->GetDesc(&variableInfo)))
			continue;
		const uint16_t type = ImportReflectionType(desc, variable->GetType());
		layout.members.push_back(
			{type, variableInfo.StartOffset & 0xFFFF, MOR::StrID(variableInfo.Name ? variableInfo.Name : "")});
	}
	// A buffer already bound by an earlier stage keeps its register and kind, but its layout
	// becomes the one imported last.
	desc.bindings[at].layout = AddType(desc.types, std::move(layout));
	return true;
}

} // namespace BT
