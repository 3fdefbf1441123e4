// The sound library: the 64-slot table of playing sounds addressed by
// 32-bit handles, starting sounds under per-type voice limits with a
// replace policy, volume fades, and the 50 ms sound task that runs the fades
// and releases stopped sounds. The base library creates sounds that play
// nothing; an output library overrides CreateSound and the sound's slots.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "MOR/streams/crPersist.h"
#include "MOR/tasks/crTask.h"

namespace VEX {
struct SoundType;
struct SoundBank;
class GameObject;
} // namespace VEX

namespace MOR {

class SoundFile;
struct ReverbParams;

// Refusals of StartSound.
inline constexpr char kSoundInvalidParam[] = "invalid param";
inline constexpr char kSoundReplacingNotAvailable[] = "replacing not available";
inline constexpr char kSoundNewerSoundExists[] = "newer sound exists";
inline constexpr char kSoundDisabled[] = "disabled";
inline constexpr char kSoundPaused[] = "paused";
inline constexpr char kSoundTooMany[] = "too many sounds";
inline constexpr char kSoundCannotReplace[] = "cannot replace";

// The lock of the sound table, the handle counter, the pending releases,
// the sounds' and the types' volume fields, the registries and metadata.
std::recursive_mutex& SoundLibLock();

// A sample's loudness envelope and duration, from the metadata file or
// measured when first asked. Its stream body is the metadata file's record
// body: envelope step, duration, envelope count and values.
class SoundMetadata : public IPersistent {
public:
	static constexpr uint32_t PersistID = 0x736D7464; // 'smtd'

	const char* Persist(PersistWriteStream& stream) override;
	const char* Persist(PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }

	int32_t m_envelopeStep = 0; // ms per envelope value
	int32_t m_durationMs = 0;
	std::vector<uint32_t> m_envelope; // 0..32767
};

class Sound {
public:
	using Metadata = SoundMetadata;
	enum EState : int32_t { Created = 1, Playing = 2, Draining = 3, Finished = 4 };
	enum : uint32_t {
		pfPlay = 0x100,
		pfLooping = 0x200,
		pfReverb = 0x400,
		pfPositional = 0x800,
		pfPeriodic = 0x8000,
		pfAnimSync = 0x10000,
		pfEndless = 0x40000,
	};

	Sound(const char* sampleName, VEX::SoundType* type, VEX::SoundBank* bank, int32_t startOffsetMs, uint32_t playFlags,
		  SoundFile* file);
	virtual ~Sound();

	virtual void Pause() {}
	// The sound task asks before it frees a stopped sound; the base kind
	// destroys itself at once.
	virtual bool TryDestroy();
	virtual void Play() {}
	// Leaves the table; a later sound task run destroys it.
	virtual void Stop();
	virtual void SetVolume(int32_t /*effectiveVolume*/) {}
	virtual int32_t GetDurationMs();
	virtual int32_t GetPlayTimeMs();
	virtual void SetPosition3D(int32_t /*reverbSlot*/, const float* /*position*/, const float* /*velocity*/,
							   float /*attenuation*/)
	{
	}
	virtual void UpdateDucking() {}
	virtual void GetPosition(float out[3]);
	virtual void SetRadiusSq(float radius2) { m_radius2 = radius2; }
	virtual void Update() {}
	virtual void Calculate3D() {}
	virtual void Apply3D() {}
	virtual float GetLoudness() { return 1.0f; }
	// The level of its ducking index (1.0 for index -1 or one without a
	// level), the level its own loudness asks for, and the index of its
	// type's ducking preset (soundDucking.cpp).
	virtual float GetDuckingFactor();
	virtual float GetDuckingLevel(int32_t playTimeMs, int32_t strength, bool useEnvelope);
	virtual int32_t GetDuckingIndex();

	// Clamps the target to -1 .. 5000; under 1 ms at once, else a fade of
	// the remaining change over the time, which the sound task runs.
	void FadeVolume(int32_t target, int32_t timeMs);
	// The own volume through the type's volume chain; -1 stays -1.
	int32_t ComputeEffectiveVolume() const;

	uint32_t m_handle = 0; // slot handle & 63; 0: not in the table
	std::atomic<int32_t> m_state = Created; // moved by the voice task and the voice callbacks, read anywhere
	const char* m_sampleName; // not owned
	VEX::SoundType* m_type;
	VEX::SoundBank* m_bank;
	VEX::GameObject* m_owner = nullptr;
	int32_t m_volume = 1000; // thousandths; -1: stop
	int32_t m_effectiveVolume = 1000;
	int32_t m_fadeLeft = 0;
	int32_t m_fadeTimeLeft = 0;
	float m_radius2 = 400.0f; // square metres
	uint32_t m_playFlags;
	int32_t m_startTime = 0; // ms
	int32_t m_loopStart = 0;
	int32_t m_loopEnd = 0; // 0: the end of the file
	SoundFile* m_file;     // owned
	int32_t m_playPosition;
	Metadata* m_metadata = nullptr;
};

class SoundLib {
public:
	virtual void Shutdown() { delete this; }
	virtual Sound* CreateSound(const char* sampleName, VEX::SoundType* type, VEX::SoundBank* bank,
							   int32_t startOffsetMs, uint32_t playFlags, SoundFile* file);
	virtual void SetListenerMotion(const float* /*position*/, const float* /*lookAt*/, const float* /*velocity*/) {}
	virtual void SetListener(const float* /*position*/, const float* /*lookAt*/) {}
	virtual void SetReverb(const ReverbParams* /*params*/, int32_t /*slot*/) {}
	virtual void Update(int32_t /*elapsedMs*/) {}
	virtual void SetMute(bool) {}
	// An operation without arguments that every library here answers false.
	virtual bool Poll() { return false; }
	virtual ~SoundLib() = default;
};

// Counts a sound an output library made, as the base CreateSound does.
void CountCreatedSound(VEX::SoundType* type);

// The current library: set at start-up, cleared at shutdown (under the lock).
SoundLib* GetSoundLib();
void SetSoundLib(SoundLib* lib);

// The non-zero set of pause reasons holds back pausable types.
extern uint32_t g_SoundPauseMask;

// The live sound of a handle, null for 0 or a stale handle; under the lock.
Sound* FindSound(uint32_t handle);
// Visits every sound in the table; under the lock.
void ForEachSound(void (*fn)(Sound&, void*), void* context);
// Live sounds in the table.
int32_t GetSoundCount();
// Stopped sounds waiting for the sound task.
size_t GetPendingSoundReleases();

// Starts a sound: *out is the new sound, already in the table (the caller
// sets its volume and plays it), or null with a refusal. A listener position
// (float metres) with the new sound's squared distance from it lets a
// positional type push out the farthest sound. Without a library nothing is
// created and the result is still null.
const char* StartSound(Sound*& out, const char* sampleName, VEX::SoundType* type, VEX::SoundBank* bank,
					   int32_t startOffsetMs, uint32_t playFlags, SoundFile* file, int32_t loopStartMs,
					   int32_t loopEndMs, float distance2, const float* listenerPos);
// Stop on every sound in the table.
void StopAllSounds();

// One fade step of a value: the remaining change over the time left, in
// 50 ms steps.
void FadeStep(int32_t& value, int32_t& left, int32_t& timeLeft);

// Every 50 ms on the game queue: type and group fades, sound fades, release
// of stopped sounds, the library's update.
class SoundTask final : public Task {
public:
	void Run() override;
};
SoundTask& GetSoundTask();

// The millisecond clock of sound ages; a test may put a fake in its place
// (null: the precise clock).
using SoundClockFn = int64_t (*)();
void SetSoundClock(SoundClockFn clock);
int64_t SoundNowMs();

// What a finished sound tells the game object that owns it; the game
// objects' sound component installs it before main (null: nothing).
using SoundOwnerFinishedFn = void (*)(VEX::GameObject* owner, uint32_t handle);
void SetSoundOwnerFinished(SoundOwnerFinishedFn finished);

// The program-wide random step of bank choices and periodic sounds.
uint64_t NextRandom();

// Creates the output library, or the base library when the output cannot
// be set up, and starts the sound task; shutdown stops every sound, runs the
// task until the stopped sounds are freed (a bounded number of times) and
// frees the library.
void InitSoundLib();
void ShutdownSoundLib();

} // namespace MOR
