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

ParticleSystemDef* FindParticleSystemDef(MOR::StrID name)
{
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
