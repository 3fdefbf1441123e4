// The particle systems' definitions as game objects look them up by name.
// Until the particle module loads its definitions, none exist; tests add
// their own.
#pragma once
#include <cstdint>

#include "MOR/core/crStrID.h"

namespace BT {

struct ParticleSystemDef {
	// Systems that run on the game clock rather than real time.
	static constexpr uint32_t kGameTime = 0x20;

	MOR::StrID m_name;
	uint32_t m_flags = 0;
};

// Null when no system has the name.
ParticleSystemDef* FindParticleSystemDef(MOR::StrID name);
// Adds (or replaces) a definition; the registry owns it.
ParticleSystemDef* AddParticleSystemDef(const ParticleSystemDef& def);
void ClearParticleSystemDefs();

} // namespace BT
