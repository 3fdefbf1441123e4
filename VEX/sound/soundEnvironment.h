// How the rooms of the map affect positional sounds: the listener asks its
// environment for the attenuation between itself and a sound and for the
// reverb slot of a position. The engine's own environment has no rooms; the
// game installs its own from the hooks that run once the listener exists.
#pragma once
#include <cstdint>

#include "MOR/math/crPoint.h"

namespace VEX {

class SoundEnvironment {
public:
	// Listener and sound in whole metres, no z.
	virtual float GetAttenuation(const MOR::Point& listener, const MOR::Point& sound);
	// A world position in millimetres.
	virtual int32_t GetReverbSlot(const MOR::Point& p);
	virtual ~SoundEnvironment() = default;
};

// Rooms are the map's volumes: a sound heard across a room boundary is
// attenuated by config.VoiceRoomAttenuationsStrength, and a position takes
// the reverb index of the first room within 1.2 m of it.
class MirtSoundEnvironment final : public SoundEnvironment {
public:
	float GetAttenuation(const MOR::Point& listener, const MOR::Point& sound) override;
	int32_t GetReverbSlot(const MOR::Point& p) override;

	// Half-size of the room query box, mm.
	int32_t m_queryX = 1200;
	int32_t m_queryY = 1200;
	int32_t m_queryZ = 0;
};
// The game's one instance.
MirtSoundEnvironment& GetMirtSoundEnvironment();

// The listener's environment (game thread): the engine's own until one is
// installed; null installs the engine's own again.
SoundEnvironment& GetListenerSoundEnvironment();
void SetListenerSoundEnvironment(SoundEnvironment* environment);

} // namespace VEX
