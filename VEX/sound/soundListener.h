// The ear of the game and the sounds of game objects. The listener places
// itself from the views' cameras, starts an object's sound when it comes
// within range, keeps every owned sound's 3D placement, room attenuation and
// reverb slot current, fades sounds out that it leaves behind and stops
// those whose objects die. It runs on the game thread; the sound table is
// shared with the sound task under the sound lock.
#pragma once
#include <cstdint>

#include "MOR/math/crPoint.h"

namespace MOR {
class Sound;
}

namespace VEX {

class GameObject;
struct SoundType;
struct SoundBank;
class LuaInt;
class LuaFloat;

// "listener." variables (module "soundListener").
extern LuaInt ListenerUpdateTime;
extern LuaInt ListenerViewListenMask;
extern LuaInt ListenerViewFollowMask;
extern LuaInt ListenerMainView;
extern LuaFloat ListenerRTSLookAtContribution;
extern LuaFloat ListenerDistanceFromCamera;
extern LuaFloat ListenerCameraTacVerticalOffset;
extern LuaFloat ListenerCamera3pVerticalOffset;
extern LuaFloat ListenerCamera3pLookAtContribution;
extern LuaFloat ListenerSoundPosZFactor;
extern LuaFloat ListenerRadius;
extern LuaFloat ListenerHeightRadiusIncrease;
extern LuaFloat ListenerLowHeight;
extern LuaFloat ListenerHighHeight;
extern LuaFloat ListenerPlayThreshold;
extern LuaFloat ListenerStopHysteresis;
extern LuaInt ListenerLeavingSoundsFadeOutTime;
extern LuaInt ListenerEnteringSoundsFadeInTime;

// Refusals of PlaySound before the library is asked.
inline constexpr char kSoundInvalidPos[] = "Invalid pos";
inline constexpr char kSoundPosTooFar[] = "Pos too far";

class SoundListener {
public:
	static constexpr int kViews = 4;

	SoundListener() = default;
	virtual ~SoundListener() = default;

	// Runs Update whenever the update interval has passed.
	void OnFrame(int32_t nowMs);
	void Update(int32_t elapsedMs);
	void StartObjectSound(GameObject* object);
	// A sound for a script, placed at the point or on the object when one is
	// given; *handle is its handle, or 0 with a refusal.
	const char* PlaySound(uint32_t& handle, const char* sample, SoundType* type, SoundBank* bank, int32_t volume,
						  uint32_t playFlags, int32_t fadeMs, const MOR::Point* point, GameObject* object,
						  float loudDistance2, int32_t startOffsetMs, int32_t loopStartMs, int32_t loopEndMs);
	// Every owned sound loses its owner and stops (map change, shutdown).
	void StopObjectSounds();
	void OnObjectDestroyed(GameObject* object);
	void OnObjectReplaced(GameObject* old, GameObject* replacement);

	float m_positions[kViews][3] = {}; // metres, z scaled by SoundPosZFactor
	float m_lookAts[kViews][3] = {};
	float m_radii[kViews] = {}; // metres
	int32_t m_resumeThreshold = 0; // the last update interval + 1, ms
	float m_mainPosition[3] = {};

private:
	void UpdateRadius(int32_t view, bool recomputed);

	bool m_frameStarted = false;
	int32_t m_nextDue = 0;
};

// The listener between start-up and shutdown, null outside.
SoundListener* GetSoundListener();
// Creates the listener with the engine's environment and runs the
// listener-created hooks (SoundListenerCallbacks), which may install another.
void CreateSoundListener();
// Stops the object sounds and destroys the listener.
void DestroySoundListener();

// The start volume of a new sound, then Play: under 1 ms the volume at once
// (-1 stops it, at most 5000), else a fade from 0.
void ApplySoundStartVolume(MOR::Sound& sound, int32_t volume, int32_t fadeMs);

// The squared factors of the play and stop distances, from PlayThreshold and
// StopHysteresis.
float SoundPlayFactor2();
float SoundStopFactor2();

} // namespace VEX
