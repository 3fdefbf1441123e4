// Sound types and banks: script-defined records kept for the whole run in
// name registries, and what game objects need of the sound library: its
// lock, the voice table by handle and sound file lengths. The sound task
// reads the records under the lock; the loaders write them under it.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/sound/soundLib.h"

namespace MOR {

// The playing sounds by handle: 64 slots by its low six bits; a slot
// answers for a handle only while its sound carries the whole handle, since
// the sound may have ended and the slot been reused. Under SoundLibLock.
struct SoundVoiceTable {
	Sound* Find(int32_t handle) { return FindSound(uint32_t(handle)); }
	bool IsPlaying(int32_t handle) { return Find(handle) != nullptr; }
	// Ends the sound: over the fade time (above 0) down to -1, else at once.
	void Stop(int32_t handle, int32_t fadeTime);
};
SoundVoiceTable& GetSoundVoiceTable();

// The length in ms of a sound file, -1 when it cannot be read. Until the
// sound library installs its measure, every file reads as unreadable.
using SoundFileLengthFn = int32_t (*)(const char* file);
void SetSoundFileLength(SoundFileLengthFn fn);
int32_t GetSoundFileLength(const char* file);

} // namespace MOR

namespace VEX {

// How a family of sounds is mixed and limited. Volumes in thousandths.
struct SoundType {
	static constexpr uint32_t fReverb = 0x400;
	static constexpr uint32_t fPositional = 0x800;
	static constexpr uint32_t fDisabled = 0x1000;
	static constexpr uint32_t fReplace = 0x2000;
	static constexpr uint32_t fPausable = 0x4000;
	static constexpr uint32_t fRestricted = 0x80000;

	std::string m_name; // the id
	MOR::StrID m_group;
	MOR::StrID m_optionsGroup;
	int32_t m_channels = 0;  // live sounds at most
	int32_t m_liveCount = 0; // kept by the sound library
	int32_t m_optionsGroupVolume = 1000;
	int32_t m_typeVolume = 1000;
	int32_t m_groupVolume = 1000;
	int32_t m_typeFadeLeft = 0;
	int32_t m_groupFadeLeft = 0;
	int32_t m_groupTargetVolume = 1000;
	int32_t m_typeFadeTimeLeft = 0;
	int32_t m_fadeTime = 0; // the fade-in, ms
	int32_t m_groupFadeTimeLeft = 0;
	uint32_t m_flags = 0;
	float m_radius2 = -1.0f; // loud distance squared, square metres; -1: none
	int8_t m_importance = 0;
	std::string m_duckingPreset;

	// T = group x options group x type volume / 1,000,000: what a sound's own
	// volume is scaled by (over 1000).
	int32_t VolumeChain() const
	{
		const int32_t groups = int32_t(uint32_t(m_groupVolume) * uint32_t(m_optionsGroupVolume));
		return int32_t(int64_t(groups) * m_typeVolume / 1000000);
	}
};

// A named set of samples of one type, one chosen at random by weight each
// time the bank plays.
struct SoundBank {
	static constexpr uint32_t kLooping = 0x200;
	static constexpr uint32_t kPeriodic = 0x8000; // plays no file of its own
	static constexpr uint32_t kAnimSync = 0x18000;
	static constexpr uint32_t kNoFile = kPeriodic;

	std::string m_name; // the id
	SoundType* m_type = nullptr;
	std::vector<std::string> m_files; // the samples
	std::vector<int32_t> m_frequencies;
	int32_t m_silenceFrequency = 100;
	int32_t m_weightTotal = -1; // -1: not computed
	int32_t m_lastPick = -1;
	float m_radius2 = -1.0f; // square metres; -1: none
	int32_t m_volume = 1000;
	int32_t m_silenceDuration = 0;
	int32_t m_periodicDelay = 0;
	int32_t m_randomPeriodicDelay = 0;
	int32_t m_loopStart = 0;
	int32_t m_loopEnd = 0;
	uint32_t m_flags = 0;

	// A sample by weight, never the last pick when there are three or more;
	// null for silence or an empty bank.
	const char* PickRandom();
};

// Null for a null or unknown name; under the sound lock.
SoundBank* FindSoundBank(const char* name);
SoundType* FindSoundType(const char* name);
// The record of the name, created with the defaults when new; records are
// never moved.
SoundBank* FindOrAddSoundBank(const char* name, bool* added = nullptr);
SoundType* FindOrAddSoundType(const char* name, bool* added = nullptr);
// Visits every registered type (under the lock).
void ForEachSoundType(void (*fn)(SoundType&, void*), void* context);
// Adding replaces the record of the same name (tests).
SoundBank* AddSoundBank(SoundBank bank);
SoundType* AddSoundType(SoundType type);
// Frees every record (tests; nothing may play them).
void ClearSoundBanks();

} // namespace VEX
