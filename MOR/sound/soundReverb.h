// A reverb parameter set: 18 values, each named by its script key, in this
// order. The output turns it into the reverb effect's block. Two slots each
// ease from the set heard when a change was asked to its new set; the
// listener update hands the current set of both to the output.
#pragma once
#include <cstdint>

namespace MOR {

struct ReverbParams {
	float DryGain = 0;
	float WetDryMix = 0;
	float ReflectionsDelay = 0;
	float ReverbDelay = 0;
	float EarlyDiffusion = 0;
	float LateDiffusion = 0;
	float LowEQGain = 0;
	float LowEQCutoff = 0;
	float HighEQGain = 0;
	float HighEQCutoff = 0;
	float RoomFilterFreq = 0;
	float RoomFilterMain = 0;
	float RoomFilterHF = 0;
	float ReflectionsGain = 0;
	float ReverbGain = 0;
	float DecayTime = 0;
	float Density = 0;
	float RoomSize = 0;
};
static_assert(sizeof(ReverbParams) == 18 * sizeof(float));

inline constexpr int kReverbParamCount = 18;
inline constexpr int kReverbSlotCount = 2;
// The script keys, in field order.
extern const char* const kReverbParamKeys[kReverbParamCount];
float& ReverbParam(ReverbParams& params, int index);
float ReverbParam(const ReverbParams& params, int index);

struct ReverbSlotState {
	ReverbParams m_from;
	ReverbParams m_to;
	int32_t m_start = 0;    // ms, on the sound clock
	int32_t m_duration = 0; // ms
};

// Game thread only: the scripts write them and the listener update reads
// them there.
extern ReverbSlotState g_ReverbSlots[kReverbSlotCount];

// The set of the slot as it sounds now: from eased linearly to to over the
// duration. Slots other than 0 and 1 read slot 0 (callers check).
ReverbParams GetCurrentReverb(int32_t slot);
// A transition from the set heard now to target over timeMs (0 or less: at
// once).
void StartReverbTransition(int32_t slot, const ReverbParams& target, int32_t timeMs);
// Both slots back to all-zero sets (start-up, tests).
void ResetReverbSlots();

} // namespace MOR
