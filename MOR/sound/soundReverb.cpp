/*
 * Blends the reverb settings of two slots over time. Nothing runs per frame: a slot stores its two
 * end sets, a start time and a duration, and the current set is computed from the clock when
 * asked. A new transition starts from that computed set, so a change in the middle of another one
 * does not jump.
 */
#include "MOR/sound/soundReverb.h"

#include "MOR/sound/soundLib.h"

namespace MOR {

namespace {

using ReverbField = float ReverbParams::*;
// The order must match kReverbParamKeys, since one index selects both the key and the field.
constexpr ReverbField kReverbFields[kReverbParamCount] = {
	&ReverbParams::DryGain,        &ReverbParams::WetDryMix,      &ReverbParams::ReflectionsDelay,
	&ReverbParams::ReverbDelay,    &ReverbParams::EarlyDiffusion, &ReverbParams::LateDiffusion,
	&ReverbParams::LowEQGain,      &ReverbParams::LowEQCutoff,    &ReverbParams::HighEQGain,
	&ReverbParams::HighEQCutoff,   &ReverbParams::RoomFilterFreq, &ReverbParams::RoomFilterMain,
	&ReverbParams::RoomFilterHF,   &ReverbParams::ReflectionsGain, &ReverbParams::ReverbGain,
	&ReverbParams::DecayTime,      &ReverbParams::Density,        &ReverbParams::RoomSize,
};

// Keeps the low 32 bits of the clock, which wrap after about 49.7 days; callers may only compare
// times by their difference.
int32_t ReverbNowMs() { return int32_t(uint32_t(uint64_t(SoundNowMs()))); }

ReverbSlotState& ReverbSlotAt(int32_t slot) { return g_ReverbSlots[slot == 1 ? 1 : 0]; }

} // namespace

const char* const kReverbParamKeys[kReverbParamCount] = {
	"DryGain",        "WetDryMix",      "ReflectionsDelay", "ReverbDelay",     "EarlyDiffusion", "LateDiffusion",
	"LowEQGain",      "LowEQCutoff",    "HighEQGain",       "HighEQCutoff",    "RoomFilterFreq", "RoomFilterMain",
	"RoomFilterHF",   "ReflectionsGain", "ReverbGain",      "DecayTime",       "Density",        "RoomSize",
};

// The index is not checked and must be 0 to 17.
float& ReverbParam(ReverbParams& params, int index) { return params.*kReverbFields[index]; }
float ReverbParam(const ReverbParams& params, int index) { return params.*kReverbFields[index]; }

ReverbSlotState g_ReverbSlots[kReverbSlotCount];

ReverbParams GetCurrentReverb(int32_t slot)
{
	const ReverbSlotState& s = ReverbSlotAt(slot);
	// Wrapping ms arithmetic, as the sound ages.
	const int32_t elapsed = int32_t(uint32_t(ReverbNowMs()) - uint32_t(s.m_start));
	if (elapsed >= s.m_duration)
		return s.m_to;
	ReverbParams current;
	// Halfway values are linear: 250 ms into 1000 ms gives t = 0.25, so a field going from 10 to
	// 30 reads 15.
	const float t = float(elapsed) / float(s.m_duration);
	for (int i = 0; i < kReverbParamCount; ++i) {
		const float from = ReverbParam(s.m_from, i);
		ReverbParam(current, i) = from + (ReverbParam(s.m_to, i) - from) * t;
	}
	return current;
}

void StartReverbTransition(int32_t slot, const ReverbParams& target, int32_t timeMs)
{
	// Must be taken before the slot is overwritten, since it is computed from the old sets and
	// times.
	const ReverbParams heard = GetCurrentReverb(slot);
	ReverbSlotState& s = ReverbSlotAt(slot);
	s.m_from = heard;
	s.m_to = target;
	s.m_start = ReverbNowMs();
	s.m_duration = timeMs;
}

void ResetReverbSlots()
{
	for (ReverbSlotState& s : g_ReverbSlots)
		s = ReverbSlotState{ReverbParams{}, ReverbParams{}, ReverbNowMs(), 0};
}

} // namespace MOR
