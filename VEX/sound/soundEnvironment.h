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

// The listener's environment (game thread): the engine's own until one is
// installed; null installs the engine's own again.
SoundEnvironment& GetListenerSoundEnvironment();
void SetListenerSoundEnvironment(SoundEnvironment* environment);

} // namespace VEX
