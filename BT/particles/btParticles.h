// The particle systems' definitions as game objects look them up by name.
// Until the particle module loads its definitions, none exist; tests add
// their own.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "MOR/core/crStrID.h"

struct lua_State;

namespace BT {

namespace Particles {
class Behavior;
}

struct ParticleSystemDef {
	static constexpr uint32_t kEternal = 0x8;
	static constexpr uint32_t kVanishing = 0x10;
	// Systems that run on the game clock rather than real time.
	static constexpr uint32_t kGameTime = 0x20;
	// Whether the system is eternal, and how long it lasts, is decided by an
	// object's dynamic parameter values.
	static constexpr uint32_t kEternalByParams = 0x400;
	static constexpr uint32_t kDurationByParams = 0x800;
	// The value of a dynamic parameter that stands for "infinite".
	static constexpr int32_t kInfinite = -1000;

	MOR::StrID m_name;
	uint32_t m_flags = 0;
	int32_t m_duration = 0; // ms
	// The dynamic parameter (an index into an object's values) that decides
	// with kEternalByParams and kDurationByParams; -1: none.
	int32_t m_decidingParam = -1;
	// The behaviours with the emitter bit, in list order; not owned.
	std::vector<Particles::Behavior*> m_emitters{};

	// The answers for one object's dynamic parameter values.
	bool IsEternalFor(std::span<const uint32_t> values) const;
	int32_t GetDurationFor(std::span<const uint32_t> values) const;
};

// Null when no system has the name.
ParticleSystemDef* FindParticleSystemDef(MOR::StrID name);
// Adds (or replaces) a definition; the registry owns it.
ParticleSystemDef* AddParticleSystemDef(const ParticleSystemDef& def);
void ClearParticleSystemDefs();

// The dynamic parameter a behaviour property follows: when the behaviour
// table's value under name is a string, the definition table's method
// "DynamicParams" is called and the string looked up in the table it returns;
// an entry that is a table gives its integer "index". -1 in every other case.
int32_t BindDynamicParam(lua_State* L, int defIndex, int tableIndex, const char* name);

} // namespace BT
