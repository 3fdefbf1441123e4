/*
 * Turns slot lists into Direct3D 12 root signatures and into '.slots' files. Builders collected in
 * one process-wide registry fill an array of twelve lists per device kind; CreateRootSignature
 * translates one such list into root parameters and static samplers, while SaveSlotsLayouts
 * gathers and writes the lists of every kind. The registry is the only mutable state here, so
 * builders have to be registered before the first gather that should see them. Errors travel as
 * message strings, null meaning success, except in CreateRootSignature, which returns just a null
 * signature.
 */
#include "BT/device/reSlotsLayout.h"

#include "BT/device/reRenderDevice.h"
#include "MOR/fs/fsPath.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"

#include <algorithm>
#include <string>

namespace BT {

SlotsLayoutRegistry g_SlotsLayouts;

namespace {

constexpr uint32_t kAddressClamp = 0, kAddressWrap = 1;

constexpr TSamplerDesc StandardSampler(uint32_t filter, uint32_t address)
{
	// One address mode serves all three axes. Linear min/mag with wrap, for example, packs 1 | 1
	// << 2 | 1 << 5 | 1 << 8 | 15 << 11 = 0x7925; the anisotropy bits stay 0, which reads back as
	// a maximum of 1.
	const uint32_t packed = filter | address << 2 | address << 5 | address << 8 | TSamplerDesc::kNoComparison << 11;
	return {{0, 0, 0, 0}, packed, 0, 0, 0};
}

// Root-parameter visibility of each slot visibility index.
constexpr D3D12_SHADER_VISIBILITY kVisibilities[] = {
	D3D12_SHADER_VISIBILITY_VERTEX, D3D12_SHADER_VISIBILITY_HULL,  D3D12_SHADER_VISIBILITY_DOMAIN,
	D3D12_SHADER_VISIBILITY_GEOMETRY, D3D12_SHADER_VISIBILITY_PIXEL, D3D12_SHADER_VISIBILITY_ALL,
};

// Row 1 holds the comparison filters; the column is the two-bit filter field.
constexpr D3D12_FILTER kFilters[2][4] = {
	{D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D12_FILTER_MIN_MAG_MIP_LINEAR,
	 D3D12_FILTER_ANISOTROPIC},
	{D3D12_FILTER_COMPARISON_MIN_MAG_MIP_POINT, D3D12_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT,
	 D3D12_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR, D3D12_FILTER_COMPARISON_ANISOTROPIC},
};

// The address field has three bits, so all eight values need an entry; 5 to 7 fall back to clamp.
constexpr D3D12_TEXTURE_ADDRESS_MODE kAddressModes[8] = {
	D3D12_TEXTURE_ADDRESS_MODE_CLAMP,  D3D12_TEXTURE_ADDRESS_MODE_WRAP,        D3D12_TEXTURE_ADDRESS_MODE_MIRROR,
	D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE, D3D12_TEXTURE_ADDRESS_MODE_BORDER, D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
	D3D12_TEXTURE_ADDRESS_MODE_CLAMP,  D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
};

constexpr D3D12_COMPARISON_FUNC kComparisons[8] = {
	D3D12_COMPARISON_FUNC_ALWAYS, D3D12_COMPARISON_FUNC_NEVER,         D3D12_COMPARISON_FUNC_EQUAL,
	D3D12_COMPARISON_FUNC_NOT_EQUAL, D3D12_COMPARISON_FUNC_LESS,       D3D12_COMPARISON_FUNC_LESS_EQUAL,
	D3D12_COMPARISON_FUNC_GREATER, D3D12_COMPARISON_FUNC_GREATER_EQUAL,
};

D3D12_STATIC_SAMPLER_DESC StaticSampler(const TSamplerDesc& s, UINT shaderRegister, D3D12_SHADER_VISIBILITY visibility)
{
	// Only 15 means no comparison. Values 8 to 14 still pick a comparison filter, and the mask
	// below keeps their lookup inside the eight entries: 9 reads entry 1.
	const bool compares = s.Comparison() != TSamplerDesc::kNoComparison;
	D3D12_STATIC_SAMPLER_DESC out{};
	out.Filter = kFilters[compares][s.Filter()];
	out.AddressU = kAddressModes[s.Address(0)];
	out.AddressV = kAddressModes[s.Address(1)];
	out.AddressW = kAddressModes[s.Address(2)];
	out.MipLODBias = s.MipLodBias();
	out.MaxAnisotropy = s.MaxAnisotropy();
	out.ComparisonFunc = compares ? kComparisons[s.Comparison() & 7] : D3D12_COMPARISON_FUNC_NEVER;
	// Static samplers accept only preset border colours, so the description's own m_borderColor is
	// not used.
	out.BorderColor = D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
	out.MinLOD = s.MinLod();
	out.MaxLOD = s.MaxLod();
	out.ShaderRegister = shaderRegister;
	out.RegisterSpace = 0;
	out.ShaderVisibility = visibility;
	return out;
}

// The stream is built in memory first, so that the finished bytes can be compared with the file
// and an unchanged one left alone. An empty list still gives a valid stream with a count of zero.
const char* SaveSlotList(const TSlotList& slots, const std::string& path)
{
	MOR::RCPtr<MOR::IBlock> block = new MOR::CMemBlock(256);
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	if (const char* error = MOR::OpenPersistWrite(stream, block, kSlotsTag, 0, 0x20000, 0))
		return error;
	const char* error = stream->Write(uint32_t(slots.size()));
	if (!error && !slots.empty())
		error = stream->WriteBytes(slots.data(), slots.size() * sizeof(TSlotRecord));
	// The stream is finished even after a failed write, but the earlier error is the one reported.
	if (const char* finished = stream->Finish(); !error)
		error = finished;
	stream.reset();
	return error ? error : FS::SaveFileIfChanged(block, path.c_str());
}

} // namespace

// The entries are constant expressions, so the table is ready before any static initialiser runs.
// Their order fixes which register each sampler gets.
const TSamplerDesc kStandardSamplers[kStandardSamplerCount] = {
	StandardSampler(0, kAddressClamp), StandardSampler(0, kAddressWrap), StandardSampler(1, kAddressClamp),
	StandardSampler(1, kAddressWrap),  StandardSampler(2, kAddressClamp), StandardSampler(2, kAddressWrap),
};

const char* SlotsLayoutName(uint32_t layout)
{
	// The order must follow ESlotsLayout; the names also become part of the '.slots' file names.
	static const char* const kNames[kSlotsLayoutCount] = {
		"MiscGraphics",    "MiscCompute",    "TerrainCompute", "TerrainProcess",
		"TerrainRender",   "BillboardObject", "DeferredShading", "DeferredObject",
		"DepthOnlyObject", "ForwardObject",  "PostProcess",    "PostProcessCompute",
	};
	return layout < kSlotsLayoutCount ? kNames[layout] : nullptr;
}

void RegisterSlotsLayout(const char* name, SlotsLayoutBuilder builder) { g_SlotsLayouts.Add(name, builder); }

TSlotLists GatherSlotsLayouts(uint32_t deviceKind, const SlotsLayoutRegistry& registry)
{
	TSlotLists lists;
	// All builders write to the same array, so where two replace the same list, the one later in
	// the registry wins.
	for (int32_t i = 0; i < registry.m_count; ++i)
		registry.m_callbacks[i](deviceKind, lists.data());
	return lists;
}

// Walks the list once, sending each record either to the static samplers or to one root parameter,
// then serialises the result and creates the signature from the blob. The caller owns the returned
// reference.
ID3D12RootSignature* CreateRootSignature(ID3D12Device* device, PFN_D3D12_SERIALIZE_VERSIONED_ROOT_SIGNATURE serialize,
										 const TSlotList& slots)
{
	if (!device || !serialize)
		return nullptr;
	std::vector<D3D12_ROOT_PARAMETER> parameters;
	std::vector<D3D12_DESCRIPTOR_RANGE> ranges;
	std::vector<D3D12_STATIC_SAMPLER_DESC> samplers;
	ranges.reserve(slots.size()); // one range at most per record: the parameters keep pointers into it
	for (const TSlotRecord& slot : slots) {
		// Empty records, and records of unknown kinds or stages, make nothing.
		if (slot.m_count == 0 || slot.m_kind > SlotRootCBV || slot.m_visibility > SlotVisibilityAll)
			continue;
		const D3D12_SHADER_VISIBILITY visibility = kVisibilities[slot.m_visibility];
		if (slot.m_kind == SlotStaticSamplers) {
			// The standard table ends at six entries.
			const uint32_t count = std::min<uint32_t>(slot.m_count, kStandardSamplerCount);
			for (uint32_t i = 0; i < count; ++i)
				samplers.push_back(StaticSampler(kStandardSamplers[i], slot.m_register + i, visibility));
			continue;
		}
		D3D12_ROOT_PARAMETER parameter{};
		parameter.ShaderVisibility = visibility;
		// A root constant buffer is one descriptor at m_register; beyond being non-zero, its count
		// has no effect.
		if (slot.m_kind == SlotRootCBV) {
			parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
			parameter.Descriptor = {slot.m_register, 0};
		} else {
			// Ordered as kinds 1 to 4, hence the subtraction below. A record of kind 2 with
			// register 3 and count 8 becomes one table covering t3 to t10.
			static constexpr D3D12_DESCRIPTOR_RANGE_TYPE kRangeTypes[] = {
				D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, D3D12_DESCRIPTOR_RANGE_TYPE_UAV,
				D3D12_DESCRIPTOR_RANGE_TYPE_CBV};
			ranges.push_back({kRangeTypes[slot.m_kind - SlotSamplerTable], slot.m_count, slot.m_register, 0,
							  D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND});
			parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
			parameter.DescriptorTable = {1, &ranges.back()};
		}
		parameters.push_back(parameter);
	}

	D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc{};
	// The version selects which member of the description's union is read, so it has to agree with
	// Desc_1_0.
	desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_0;
	desc.Desc_1_0.NumParameters = UINT(parameters.size());
	desc.Desc_1_0.pParameters = parameters.data();
	desc.Desc_1_0.NumStaticSamplers = UINT(samplers.size());
	desc.Desc_1_0.pStaticSamplers = samplers.data();
	// Compute layouts start with a record for all stages; an empty list is
	// not one.
	const bool compute = !slots.empty() && slots[0].m_visibility == SlotVisibilityAll;
	desc.Desc_1_0.Flags = compute ? D3D12_ROOT_SIGNATURE_FLAG_NONE : D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;

	ID3DBlob* blob = nullptr;
	ID3DBlob* errors = nullptr;
	// The description only points into the three vectors, which must stay alive and unchanged up
	// to this call.
	const HRESULT hr = serialize(&desc, &blob, &errors);
	SafeRelease(errors);
	ID3D12RootSignature* signature = nullptr;
	if (SUCCEEDED(hr) && blob &&
		FAILED(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
										   IID_PPV_ARGS(&signature))))
		signature = nullptr;
	SafeRelease(blob);
	return signature;
}

const char* SaveSlotsLayouts(const char* prefix)
{
	for (uint32_t kind = 0; kind < kDeviceKindCount; ++kind) {
		const TSlotLists lists = GatherSlotsLayouts(kind);
		for (uint32_t layout = 0; layout < kSlotsLayoutCount; ++layout) {
			// The parts are joined without a separator, so a prefix naming a directory must end in
			// its slash.
			const std::string path = std::string(prefix) + DeviceKindName(kind) + SlotsLayoutName(layout) + ".slots";
			if (const char* error = SaveSlotList(lists[layout], path))
				return error;
		}
	}
	return nullptr;
}

D3D12_STATIC_SAMPLER_DESC TranslateStaticSampler(const TSamplerDesc& sampler)
{
	return StaticSampler(sampler, 0, D3D12_SHADER_VISIBILITY_ALL);
}

} // namespace BT
