// A reverb parameter set: 18 values, each named by its script key, in this
// order. The output turns it into the reverb effect's block.
#pragma once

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

} // namespace MOR
