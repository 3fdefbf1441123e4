// libFuzzer target of the serialised root signatures that a GPU back end
// reads in CreateRootSignature (built by tools/fuzz). A blob that reads must
// describe a root signature that serialises to the same bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzSeeds.h"
#include "platform/d3d12/rootsig.h"

namespace {

// The description of a layout read back, pointing into it.
std::vector<uint8_t> Reserialise(const platform::d3d12::RootSignatureLayout& layout)
{
	std::vector<D3D12_ROOT_PARAMETER> parameters;
	for (const platform::d3d12::RootParameter& p : layout.m_parameters) {
		D3D12_ROOT_PARAMETER parameter{};
		parameter.ParameterType = p.m_type;
		parameter.ShaderVisibility = p.m_visibility;
		// Table parameters borrow m_ranges straight from layout, so layout must stay alive and
		// unchanged until SerializeRootSignature has run.
		if (p.m_type == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE)
			parameter.DescriptorTable = {UINT(p.m_ranges.size()), p.m_ranges.data()};
		else if (p.m_type == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS)
			parameter.Constants = {p.m_register, p.m_space, p.m_values};
		else
			parameter.Descriptor = {p.m_register, p.m_space};
		parameters.push_back(parameter);
	}
	// Only the 1.0 member of the versioned description is filled, so Version has to say 1.0 as
	// well.
	D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc{};
	desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_0;
	desc.Desc_1_0 = {UINT(parameters.size()), parameters.data(), UINT(layout.m_samplers.size()),
					 layout.m_samplers.data(), layout.m_flags};
	std::vector<uint8_t> blob;
	std::string error;
	if (!platform::d3d12::SerializeRootSignature(desc, blob, error))
		__builtin_trap(); // what reads must be a valid description
	return blob;
}

// Builds one serialised seed. tables is the number of entries of ranges that the table parameter
// uses: 1 takes the SRV range alone, 2 takes both, and a larger value would read past the array.
std::string Seed(UINT tables, bool samplers)
{
	// With the append offset a range starts where the one before it ends, so the two CBVs follow
	// the 16 SRVs at table offset 16.
	const D3D12_DESCRIPTOR_RANGE ranges[] = {
		{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 16, 0, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND},
		{D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 2, 1, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND},
	};
	// The vector zero-fills its elements, which leaves parameters 0 and 2 visible to all stages;
	// only the table is narrowed to the pixel shader.
	std::vector<D3D12_ROOT_PARAMETER> parameters(3);
	parameters[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
	parameters[0].Descriptor = {0, 0};
	parameters[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
	parameters[1].DescriptorTable = {tables, ranges};
	parameters[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
	parameters[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
	// Register 3, space 0, four 32-bit values.
	parameters[2].Constants = {3, 0, 4};
	D3D12_STATIC_SAMPLER_DESC sampler{D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_WRAP,
									  D3D12_TEXTURE_ADDRESS_MODE_WRAP, D3D12_TEXTURE_ADDRESS_MODE_WRAP, 0, 1,
									  D3D12_COMPARISON_FUNC_NEVER, D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK, 0,
									  15, 2, 0, D3D12_SHADER_VISIBILITY_ALL};
	D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc{};
	desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_0;
	// The sampler's address is given in both cases; a count of 0 keeps it out of the blob.
	desc.Desc_1_0 = {3, parameters.data(), samplers ? 1u : 0u, &sampler,
					 D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
	std::vector<uint8_t> blob;
	std::string error;
	platform::d3d12::SerializeRootSignature(desc, blob, error);
	return std::string(blob.begin(), blob.end());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds({{"one-range", Seed(1, false)}, {"two-ranges-sampler", Seed(2, true)}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	platform::d3d12::RootSignatureLayout layout;
	// A refused blob is an ordinary outcome and ends the run without a trap.
	if (!platform::d3d12::ParseRootSignature(data, size, layout))
		return 0;
	const std::vector<uint8_t> again = Reserialise(layout);
	// The sizes are compared first, so that std::equal never reads past data. The test is strict:
	// a blob that parses but carries, say, four spare bytes would come back shorter and trap.
	if (again.size() != size || !std::equal(again.begin(), again.end(), data))
		__builtin_trap();
	return 0;
}
