/*
 * Turns the playing sounds into one volume factor per ducking index. UpdateDucking works in three
 * passes: playing sounds pull down the target of their preset name, preset levels then move
 * towards their targets at attack or release speed, and those levels are finally spread over the
 * higher indices in g_DuckingLevels. Sound::GetDuckingFactor reads the result back by the sound's
 * own index. Smoothed levels are keyed by name, so they carry on when a reload gives a preset
 * another index.
 */
#include "MOR/sound/soundDucking.h"

#include <algorithm>

#include "MOR/sound/geSound.h"
#include "MOR/sound/soundLib.h"

namespace MOR {

DuckingNameMap<DuckingPreset> g_DuckingPresets;
std::vector<float> g_DuckingLevels;

namespace {

struct DuckingStep {
	int32_t m_timeMs;
	float m_level;
};

// Kept across updates and across preset loads.
DuckingNameMap<float> s_presetLevels;
DuckingNameMap<std::vector<DuckingStep>> s_schedule;
int64_t s_lastUpdateMs = 0;
bool s_updatedOnce = false;

// Envelope values are 0..32767.
constexpr float kEnvelopeFull = 32767.0f;
// A schedule past this many entries drops those already applied.
constexpr size_t kDuckingScheduleKeep = 5;

const std::string& DuckingPresetNameOf(const Sound& sound)
{
	static const std::string none;
	return sound.m_type ? sound.m_type->m_duckingPreset : none;
}

} // namespace

DuckingPreset& FindOrAddDuckingPreset(const std::string& name) { return g_DuckingPresets[name]; }

void LoadDuckingPresets(const std::vector<std::string>& names, const std::vector<int32_t> columns[6])
{
	auto at = [&](int column, size_t row) {
		return row < columns[column].size() ? columns[column][row] : 0;
	};
	g_DuckingPresets.clear();
	for (size_t i = 0; i < names.size(); ++i)
		g_DuckingPresets[names[i]] = {at(0, i), at(1, i), at(2, i), at(3, i), at(4, i), at(5, i) != 0};
	// All factors restart at 1, but s_presetLevels and s_schedule are left alone, so the next
	// update ramps from where each name stood.
	g_DuckingLevels.assign(std::max<size_t>(names.size(), 1), 1.0f);
}

void ResetDuckingState()
{
	s_presetLevels.clear();
	s_schedule.clear();
	s_updatedOnce = false;
	s_lastUpdateMs = 0;
}

float GetDuckingPresetLevel(const std::string& name)
{
	auto it = s_presetLevels.find(name);
	return it == s_presetLevels.end() ? 0.0f : it->second;
}

int32_t Sound::GetDuckingIndex() { return FindOrAddDuckingPreset(DuckingPresetNameOf(*this)).m_index; }

float Sound::GetDuckingFactor()
{
	const int32_t index = GetDuckingIndex();
	if (index < 0 || size_t(index) >= g_DuckingLevels.size())
		return 1.0f;
	return g_DuckingLevels[size_t(index)];
}

// Loudness 0.8, strength 5 and a full envelope give 1 - 0.8 x 1 x 5 / 10 = 0.6. A play time past
// the last envelope value counts as full envelope.
float Sound::GetDuckingLevel(int32_t playTimeMs, int32_t strength, bool useEnvelope)
{
	if (!m_metadata || m_metadata->m_envelopeStep == 0)
		return 1.0f;
	float envelope = 1.0f;
	if (useEnvelope) {
		const int32_t at = playTimeMs / m_metadata->m_envelopeStep;
		if (at >= 0 && size_t(at) < m_metadata->m_envelope.size())
			envelope = float(m_metadata->m_envelope[size_t(at)]) / kEnvelopeFull;
	}
	return std::max(0.0f, 1.0f - GetLoudness() * envelope * float(strength) / 10.0f);
}

void UpdateDucking()
{
	std::lock_guard lock(SoundLibLock());
	const int64_t now = SoundNowMs();
	if (!s_updatedOnce) {
		s_lastUpdateMs = now;
		s_updatedOnce = true;
	}
	const float elapsed = float(now - s_lastUpdateMs);

	DuckingNameMap<float> targets;
	for (const auto& [name, preset] : g_DuckingPresets)
		targets[name] = 1.0f;
	ForEachSound(
		[](Sound& sound, void* context) {
			auto& targets = *static_cast<DuckingNameMap<float>*>(context);
			const std::string& name = DuckingPresetNameOf(sound);
			if (sound.GetDuckingIndex() == -1)
				return;
			const int32_t playTime = sound.GetPlayTimeMs();
			if (playTime == -1)
				return;
			const DuckingPreset& preset = FindOrAddDuckingPreset(name);
			float& target = targets[name]; // a name not seen before starts at 0
			target = std::min(target, sound.GetDuckingLevel(playTime, preset.m_strength, preset.m_useEnvelope));
		},
		&targets);

	std::vector<std::pair<int32_t, float>> handled;
	const int32_t nowMs = int32_t(uint32_t(uint64_t(now)));
	for (const auto& [name, target] : targets) {
		const DuckingPreset& preset = FindOrAddDuckingPreset(name);
		if (preset.m_index == -1)
			continue;
		std::vector<DuckingStep>& schedule = s_schedule[name];
		// The margin is wider while a rise is scheduled, so a target wobbling just below the
		// current level does not cancel the schedule through the attack branch.
		const float eps = schedule.empty() ? 0.05f : 0.1f;
		float& current = s_presetLevels[name];
		float level = current;
		if (current < target + eps) {
			if (preset.m_releaseMs == 0) {
				level = target;
				schedule.clear();
			} else {
				size_t last = SIZE_MAX;
				// Takes the newest entry whose time has passed. The difference is compared as
				// signed 32-bit, which stays right when the millisecond clock wraps.
				for (size_t i = 0; i < schedule.size(); ++i)
					if (int32_t(uint32_t(schedule[i].m_timeMs) - uint32_t(nowMs)) < 0) {
						level = schedule[i].m_level;
						last = i;
					}
				if (last != SIZE_MAX && last > kDuckingScheduleKeep)
					schedule.erase(schedule.begin(), schedule.begin() + ptrdiff_t(last));
				// Each rise builds on the last scheduled level, not on the current one, which lags
				// by the hold time. With a 2000 ms release and 50 ms between updates, an entry
				// adds 0.025.
				const float base = schedule.empty() ? current : schedule.back().m_level;
				schedule.push_back({int32_t(uint32_t(nowMs) + uint32_t(preset.m_holdMs)),
									std::min(target, base + elapsed / float(preset.m_releaseMs))});
			}
		} else {
			// A fall starts at once, without a hold: a 500 ms attack over 50 ms lowers the level
			// by 0.1, stopping at the target. Rises still waiting are dropped.
			level = preset.m_attackMs == 0 ? target : std::max(target, current - elapsed / float(preset.m_attackMs));
			schedule.clear();
		}
		current = level;
		handled.emplace_back(preset.m_index, level);
	}

	std::fill(g_DuckingLevels.begin(), g_DuckingLevels.end(), 1.0f);
	// A preset at index 2 with level 0.4 lowers indices 3 and up, not its own. Where several apply
	// the lowest wins, so the map's order does not matter.
	for (const auto& [index, level] : handled)
		for (size_t i = size_t(std::max(index + 1, 0)); i < g_DuckingLevels.size(); ++i)
			g_DuckingLevels[i] = std::min(g_DuckingLevels[i], level);
	s_lastUpdateMs = now;
}

} // namespace MOR
