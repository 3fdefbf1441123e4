// Root-signature slot layouts. Every shader binds its resources through one
// of twelve fixed layouts; a layout is a list of slots, each a root constant
// buffer, a descriptor table of one register range or a run of the standard
// static samplers. Render modules fill the layouts they use with builders
// registered from static initialisers; the device gathers them for its root
// signatures and for their text (reRootSignatureText.h), and SaveSlotsLayouts
// writes every layout of every device kind to a '.slots' file.
//
// A record's slot number is its position in the list; root parameters are
// numbered in list order over the records that make one (kinds 1-5 with a
// non-zero count), so an empty record keeps the numbers of those after it.
#pragma once
#include "MOR/core/appRegistry.h"
#include "platform/d3d12/d3d12.h"

#include <array>
#include <cstdint>
#include <vector>

namespace BT {

enum ESlotVisibility : uint8_t {
	SlotVisibilityVertex = 0,
	SlotVisibilityHull = 1,
	SlotVisibilityDomain = 2,
	SlotVisibilityGeometry = 3,
	SlotVisibilityPixel = 4,
	SlotVisibilityAll = 5,
};

enum ESlotKind : uint8_t {
	SlotStaticSamplers = 0,
	SlotSamplerTable = 1,
	SlotSRVTable = 2,
	SlotUAVTable = 3,
	SlotCBVTable = 4,
	SlotRootCBV = 5,
};

// One slot, stored as these four bytes in '.slots' files.
struct TSlotRecord {
	uint8_t m_visibility; // ESlotVisibility
	uint8_t m_kind;       // ESlotKind
	uint8_t m_register;   // base shader register
	uint8_t m_count;      // registers; 0 adds nothing (the slot keeps its number)
};
static_assert(sizeof(TSlotRecord) == 4);

using TSlotList = std::vector<TSlotRecord>;

enum ESlotsLayout : uint32_t {
	SlotsLayoutMiscGraphics = 0,
	SlotsLayoutMiscCompute = 1,
	SlotsLayoutTerrainCompute = 2,
	SlotsLayoutTerrainProcess = 3,
	SlotsLayoutTerrainRender = 4,
	SlotsLayoutBillboardObject = 5,
	SlotsLayoutDeferredShading = 6,
	SlotsLayoutDeferredObject = 7,
	SlotsLayoutDepthOnlyObject = 8,
	SlotsLayoutForwardObject = 9,
	SlotsLayoutPostProcess = 10,
	SlotsLayoutPostProcessCompute = 11,
	kSlotsLayoutCount = 12,
};
// "MiscGraphics" ... "PostProcessCompute"; null for other numbers.
const char* SlotsLayoutName(uint32_t layout);

using TSlotLists = std::array<TSlotList, kSlotsLayoutCount>;

// Replaces the lists of the layouts its module defines for a device kind.
using SlotsLayoutBuilder = void (*)(uint32_t deviceKind, TSlotList* lists);

// The builders by name in byte order (equal names in registration order);
// filled by static initialisers only, read without a lock afterwards.
using SlotsLayoutRegistry = VEX::CallbackList<SlotsLayoutBuilder>;
extern SlotsLayoutRegistry g_SlotsLayouts;

void RegisterSlotsLayout(const char* name, SlotsLayoutBuilder builder);
struct SlotsLayoutRegistration {
	SlotsLayoutRegistration(const char* name, SlotsLayoutBuilder builder) { RegisterSlotsLayout(name, builder); }
};

// Twelve empty lists, then every builder in registry order.
TSlotLists GatherSlotsLayouts(uint32_t deviceKind, const SlotsLayoutRegistry& registry = g_SlotsLayouts);

// The engine's sampler description, the form of the standard static
// samplers. Packed word: bits 0-1 filter (0 point, 1 linear min/mag with
// point mip, 2 linear, 3 anisotropic), bits 2-4 / 5-7 / 8-10 address mode of
// U / V / W (0 clamp, 1 wrap, 2 mirror, 3 mirror once, 4 border), bits 11-14
// comparison (0 always, 1 never, 2 equal, 3 not equal, 4 less, 5 less or
// equal, 6 greater, 7 greater or equal; 15 none), bits 15-18 log2 of the
// maximum anisotropy.
#pragma pack(push, 2)
struct TSamplerDesc {
	float m_borderColor[4];
	uint32_t m_packed;
	uint16_t m_minLod;    // minimum LOD = value x 15 / 65535
	uint16_t m_invMaxLod; // maximum LOD = (65535 - value) x 15 / 65535
	int16_t m_mipBias;    // mip LOD bias = value x 15 / 32767

	static constexpr uint32_t kNoComparison = 15;
	uint32_t Filter() const { return m_packed & 3; }
	uint32_t Address(int axis) const { return m_packed >> (2 + 3 * axis) & 7; }
	uint32_t Comparison() const { return m_packed >> 11 & 15; }
	uint32_t MaxAnisotropy() const { return 1u << (m_packed >> 15 & 15); }
	float MipLodBias() const { return float(m_mipBias) * 15.0f / 32767.0f; }
	float MinLod() const { return float(m_minLod) * 15.0f / 65535.0f; }
	float MaxLod() const { return float(65535 - m_invMaxLod) * 15.0f / 65535.0f; }
};
#pragma pack(pop)
static_assert(sizeof(TSamplerDesc) == 26);

// Static sampler i of a kind-0 record is entry i, at register base + i:
// point, linear min/mag with point mip, linear filtering, each clamped then
// wrapped; no comparison, LOD 0 to 15, no bias, no anisotropy.
inline constexpr uint32_t kStandardSamplerCount = 6;
extern const TSamplerDesc kStandardSamplers[kStandardSamplerCount];

// The static sampler of a description, at register 0 for every stage.
D3D12_STATIC_SAMPLER_DESC TranslateStaticSampler(const TSamplerDesc& sampler);

// The root signature of a slot list, serialised with the device's entry
// point; null when it cannot be built (no message). A list that starts with
// an all-stages record is a compute layout, without the input-assembler flag.
ID3D12RootSignature* CreateRootSignature(ID3D12Device* device, PFN_D3D12_SERIALIZE_VERSIONED_ROOT_SIGNATURE serialize,
										 const TSlotList& slots);

// Writes prefix + kind name + layout name + ".slots" for every device kind
// and layout, each only when its content changed. Null, or the first error
// (the files after it are not written).
const char* SaveSlotsLayouts(const char* prefix);

// The 'SLOT' stream: tag, version 0, u32 record count, the records.
inline constexpr uint32_t kSlotsTag = 0x534C4F54;

} // namespace BT
