#include "VEX/sound/soundEnvironment.h"

namespace VEX {

namespace {

SoundEnvironment s_engineSoundEnvironment;
SoundEnvironment* s_listenerSoundEnvironment = &s_engineSoundEnvironment;

} // namespace

float SoundEnvironment::GetAttenuation(const MOR::Point&, const MOR::Point&) { return 1.0f; }

int32_t SoundEnvironment::GetReverbSlot(const MOR::Point&) { return 0; }

SoundEnvironment& GetListenerSoundEnvironment() { return *s_listenerSoundEnvironment; }

void SetListenerSoundEnvironment(SoundEnvironment* environment)
{
	s_listenerSoundEnvironment = environment ? environment : &s_engineSoundEnvironment;
}

} // namespace VEX
