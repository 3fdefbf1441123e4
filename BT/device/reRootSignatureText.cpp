/*
 * Writes root signatures as quoted HLSL text from slot records, and keeps texts by name in a
 * registry shared by the whole process. BuildRootSignatureText gathers parameters and static
 * samplers in separate strings, so the samplers follow every parameter whatever the slot order. It
 * does not touch the registry; storing a text is a separate call, and only the registry functions
 * take its lock.
 */
#include "BT/device/reRootSignatureText.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace BT {

namespace {

// Each name table has eight entries so that any 3-bit field reads inside it;
// the numbers past the named ones never occur in the standard samplers.
const char* const kVisibilityNames[] = {
	"SHADER_VISIBILITY_VERTEX",   "SHADER_VISIBILITY_HULL",  "SHADER_VISIBILITY_DOMAIN",
	"SHADER_VISIBILITY_GEOMETRY", "SHADER_VISIBILITY_PIXEL", "SHADER_VISIBILITY_ALL",
};
const char* const kAddressNames[8] = {
	"TEXTURE_ADDRESS_CLAMP",       "TEXTURE_ADDRESS_WRAP",   "TEXTURE_ADDRESS_MIRROR",
	"TEXTURE_ADDRESS_MIRROR_ONCE", "TEXTURE_ADDRESS_BORDER", "TEXTURE_ADDRESS_CLAMP",
	"TEXTURE_ADDRESS_CLAMP",       "TEXTURE_ADDRESS_CLAMP",
};
const char* const kFilterNames[4] = {
	"FILTER_MIN_MAG_MIP_POINT",
	"FILTER_MIN_MAG_LINEAR_MIP_POINT",
	"FILTER_MIN_MAG_MIP_LINEAR",
	"FILTER_ANISOTROPIC",
};
// Same order as kFilterNames, because one filter number indexes whichever table applies.
const char* const kComparisonFilterNames[4] = {
	"FILTER_COMPARISON_MIN_MAG_MIP_POINT",
	"FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT",
	"FILTER_COMPARISON_MIN_MAG_MIP_LINEAR",
	"FILTER_COMPARISON_ANISOTROPIC",
};
const char* const kComparisonNames[8] = {
	"COMPARISON_ALWAYS", "COMPARISON_NEVER",   "COMPARISON_EQUAL",   "COMPARISON_NOT_EQUAL",
	"COMPARISON_LESS",   "COMPARISON_LESS_EQUAL", "COMPARISON_GREATER", "COMPARISON_GREATER_EQUAL",
};
// Indexed by slot kind from SlotSamplerTable on, so the order must follow the kinds. The range's
// bracket stays open for the format string to close: register 3 and count 8 give "SRV(t3,
// numDescriptors=8)".
const char* const kTableOpeners[] = {"Sampler(s", "SRV(t", "UAV(u", "CBV(b"};

struct Registry {
	std::shared_mutex m_lock;
	std::unordered_map<std::string, std::string> m_texts;
};
Registry& GetRegistry()
{
	// Built on the first call, so it can be used during static initialisation of other files.
	static Registry registry;
	return registry;
}

} // namespace

std::string BuildRootSignatureText(const TSlotRecord* slots, size_t count)
{
	// snprintf cuts off what does not fit, so a longer sampler format needs a larger buffer.
	char piece[512];
	// The first slot alone decides the flags, even if the loop then skips it; no slots at all give
	// the input layout flag.
	std::string parameters = count && slots[0].m_visibility == SlotVisibilityAll
								 ? "\"RootFlags(0), "
								 : "\"RootFlags(ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT), ";
	std::string samplers;
	for (size_t r = 0; r < count; ++r) {
		const TSlotRecord& slot = slots[r];
		// The same records make nothing here as in the root signature.
		if (slot.m_count == 0 || slot.m_kind > SlotRootCBV || slot.m_visibility > SlotVisibilityAll)
			continue;
		const char* visibility = kVisibilityNames[slot.m_visibility];
		if (slot.m_kind == SlotRootCBV) {
			snprintf(piece, sizeof piece, "CBV(b%d, visibility=%s), ", slot.m_register, visibility);
			parameters += piece;
		} else if (slot.m_kind != SlotStaticSamplers) {
			snprintf(piece, sizeof piece, "DescriptorTable(%s%d, numDescriptors=%d), visibility=%s), ",
					 kTableOpeners[slot.m_kind - SlotSamplerTable], slot.m_register, slot.m_count, visibility);
			parameters += piece;
		} else {
			const uint32_t samplerCount = std::min<uint32_t>(slot.m_count, kStandardSamplerCount);
			// Samplers take consecutive registers: register 2 with count 3 gives s2, s3 and s4.
			for (uint32_t i = 0; i < samplerCount; ++i) {
				const TSamplerDesc& s = kStandardSamplers[i];
				const bool compares = s.Comparison() != TSamplerDesc::kNoComparison;
				snprintf(piece, sizeof piece,
						 "StaticSampler(s%d, filter = %s, addressU = %s, addressV = %s, addressW = %s, "
						 "mipLODBias = %.3f, maxAnisotropy = %d, comparisonFunc = %s, "
						 "borderColor = STATIC_BORDER_COLOR_TRANSPARENT_BLACK, minLOD = %.3f, maxLOD = %.3f, "
						 "visibility = %s), ",
						 int(slot.m_register + i), (compares ? kComparisonFilterNames : kFilterNames)[s.Filter()],
						 kAddressNames[s.Address(0)], kAddressNames[s.Address(1)], kAddressNames[s.Address(2)],
						 double(s.MipLodBias()), int(s.MaxAnisotropy()),
						 compares ? kComparisonNames[s.Comparison() & 7] : "COMPARISON_NEVER", double(s.MinLod()),
						 double(s.MaxLod()), visibility);
				samplers += piece;
			}
		}
	}
	// The closing quote takes the place of the last sampler's comma; without
	// samplers it follows the parameters' final blank.
	if (samplers.size() < 2)
		return parameters + '"';
	// Relies on each sampler piece ending in a comma and a blank; the blank stays behind the
	// quote.
	samplers[samplers.size() - 2] = '"';
	return parameters + samplers;
}

bool RegisterRootSignatureText(const std::string& name, const std::string& text)
{
	Registry& registry = GetRegistry();
	std::unique_lock guard(registry.m_lock);
	// The first text under a name stays: a repeat changes nothing and returns false.
	return registry.m_texts.emplace(name, text).second;
}

std::string GetRootSignatureText(const std::string& name)
{
	Registry& registry = GetRegistry();
	std::shared_lock guard(registry.m_lock);
	auto it = registry.m_texts.find(name);
	// The copy is made while the lock is held. An unknown name gives an empty string, just as a
	// stored empty text would.
	return it == registry.m_texts.end() ? std::string() : it->second;
}

} // namespace BT
