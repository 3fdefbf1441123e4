// Ducking: while a sound of a more important kind is loud, the sounds after
// it in the ducking order are lowered. Scripts load the presets; the update
// runs once per listener update on the game thread, under SoundLibLock, and
// keeps one level per ducking index that each sound of that index is scaled
// by.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "MOR/core/crFlatHashMap.h"

namespace MOR {

struct DuckingPreset {
	int32_t m_index = 0;    // position in the ducking order; -1: neither ducks nor is ducked
	int32_t m_strength = 0; // tenths: a loud sound lowers its level to 1 - loudness x strength / 10
	int32_t m_attackMs = 0;  // to fall by 1.0
	int32_t m_releaseMs = 0; // to rise by 1.0
	int32_t m_holdMs = 0;    // a lowered level is held this long before it may rise
	bool m_useEnvelope = false;
};

struct DuckingNameHash {
	size_t operator()(const std::string& name) const { return size_t(Fnv1a64(name.data(), name.size())); }
};
template <class V>
using DuckingNameMap = std::unordered_map<std::string, V, DuckingNameHash>;

// Under SoundLibLock. Looking a name up adds it (an all-zero preset).
extern DuckingNameMap<DuckingPreset> g_DuckingPresets;
// One level per ducking index; at least one entry once presets are loaded.
extern std::vector<float> g_DuckingLevels;

DuckingPreset& FindOrAddDuckingPreset(const std::string& name);
// Replaces every preset by the rows given (a repeated name keeps its last
// row; a column shorter than the names reads 0) and sizes the levels to the
// number of names, at least 1.
void LoadDuckingPresets(const std::vector<std::string>& names, const std::vector<int32_t> columns[6]);

// The per-listener-update step: the level of every preset from the loudness
// of its playing sounds, then the level of every index.
void UpdateDucking();
// Forgets the levels, schedules and the time of the last update (tests).
void ResetDuckingState();
// The current level of a preset (tests); 0 for one not yet seen.
float GetDuckingPresetLevel(const std::string& name);

} // namespace MOR
