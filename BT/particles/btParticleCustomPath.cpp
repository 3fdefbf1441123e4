/*
 * Turns the bytes of a script's path buffer into records, after checking that the instance's owner
 * still holds that buffer.
 */
#include "BT/particles/btParticleCustomPath.h"

#include <algorithm>
#include <cstring>

#include "BT/particles/btParticleBehavior.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaAlloc.h"
#include "VEX/serial/luaPStr.h"

namespace BT::Particles {

std::vector<CustomPathRecord> ReadCustomPath(const void* data, size_t size)
{
	// Whole records only: 70 bytes give 2, and null data gives none, so the loop never reads
	// through it.
	std::vector<CustomPathRecord> records(data ? size / kCustomPathRecordSize : 0);
	const auto* at = static_cast<const uint8_t*>(data);
	for (CustomPathRecord& r : records) {
		// Copied bytewise because the data need not be aligned for int32_t.
		memcpy(&r.x, at, 4);
		memcpy(&r.y, at + 4, 4);
		memcpy(&r.length, at + 8, 4);
		at += kCustomPathRecordSize;
	}
	return records;
}

std::vector<CustomPathRecord> CopyCustomPath(const ParRenderObj& instance, int word)
{
	const int32_t* words = CustomWords(instance);
	if (!words || word < 0 || word >= kCustomWords || words[word] == 0)
		return {};
	// Only a pstr the object pins in that slot is live script memory; any
	// other value of the word names nothing to read.
	const VEX::GameObject* owner = instance.GetOwner();
	const VEX::ComponentCustomData* data = owner ? owner->GetComponentCustomData() : nullptr;
	if (!data || !(data->m_kinds & VEX::ComponentCustomData::PStrKind(word)) ||
		data->m_dwCustom[word] != uint32_t(words[word]))
		return {};
	const auto* pstr = reinterpret_cast<const VEX::LuaPStr*>(VEX::LuaHeapPointer(data->m_dwCustom[word]));
	if (!pstr || !pstr->m_pData)
		return {};
	// The length is held within the allocation: 100 used of 64 allocated reads 64 bytes. The inner
	// max keeps the upper bound from falling below 0, which std::clamp does not allow.
	const int32_t used = std::clamp(pstr->m_nLength, 0, std::max(pstr->m_nAllocSize, 0));
	return ReadCustomPath(pstr->m_pData, size_t(used));
}

} // namespace BT::Particles
