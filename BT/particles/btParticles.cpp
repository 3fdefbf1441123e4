#include "BT/particles/btParticles.h"

#include <memory>
#include <unordered_map>

namespace BT {

namespace {

std::unordered_map<uint32_t, std::unique_ptr<ParticleSystemDef>>& Defs()
{
	static std::unordered_map<uint32_t, std::unique_ptr<ParticleSystemDef>> defs;
	return defs;
}

} // namespace

// The deciding parameter's value, when the flag hands the answer to it and
// the object has that value.
static bool DecidingValue(const ParticleSystemDef& def, uint32_t flag, std::span<const uint32_t> values, int32_t& out)
{
	if (!(def.m_flags & flag) || def.m_decidingParam < 0 || size_t(def.m_decidingParam) >= values.size())
		return false;
	out = int32_t(values[size_t(def.m_decidingParam)]);
	return true;
}

bool ParticleSystemDef::IsEternalFor(std::span<const uint32_t> values) const
{
	int32_t value;
	if (DecidingValue(*this, kEternalByParams, values, value))
		return value == kInfinite;
	return m_flags & kEternal;
}

int32_t ParticleSystemDef::GetDurationFor(std::span<const uint32_t> values) const
{
	int32_t value;
	return DecidingValue(*this, kDurationByParams, values, value) ? value : m_duration;
}

ParticleSystemDef* FindParticleSystemDef(MOR::StrID name)
{
	if (name.IsEmpty())
		return nullptr;
	const auto it = Defs().find(name.m_id);
	return it == Defs().end() ? nullptr : it->second.get();
}

ParticleSystemDef* AddParticleSystemDef(const ParticleSystemDef& def)
{
	auto& slot = Defs()[def.m_name.m_id];
	slot = std::make_unique<ParticleSystemDef>(def);
	return slot.get();
}

void ClearParticleSystemDefs() { Defs().clear(); }

} // namespace BT
