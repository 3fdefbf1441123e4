// What game objects need of the sound library: its lock, the sound banks
// and sound types found by name, the voice table and sound file lengths.
// The audio side reads the objects' Sound records and the voices under the
// lock; the game thread writes them under it.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace VEX {
struct SoundType;
}

namespace MOR {

// The sound library's critical section.
std::mutex& SoundLibLock();

// A sound the library plays: its voice's handle, the file, the volume the
// object asked for and the one the voice plays at, and a pending fade that
// the library's threads run.
struct PlayingSound {
	int32_t m_handle = 0; // 0: the slot is free
	std::string m_name;   // the file played
	int32_t m_volume = 0; // per mille; -1: stopped
	int32_t m_fadeChange = 0, m_fadeTime = 0; // a fade of m_volume by the change over the time; time 0: none
	int32_t m_voiceVolume = 0;
	const VEX::SoundType* m_type = nullptr;

	// What the voice plays a volume at: volume x f / 1000, with f the
	// product of the type's three volume factors / 1,000,000 (1000 without
	// a type).
	int32_t EffectiveVolume(int32_t volume) const;
	// Starts a fade of the volume by change over time ms.
	void StartFade(int32_t change, int32_t time)
	{
		m_fadeChange = change;
		m_fadeTime = time;
	}
	void CancelFade() { m_fadeChange = m_fadeTime = 0; }
};

// The playing sounds: 64 slots by the low six bits of a handle; a slot
// answers for a handle only while it carries the whole handle, since its
// sound may have ended and the slot been reused. Read and written under
// SoundLibLock.
struct SoundVoiceTable {
	PlayingSound m_sounds[64];

	PlayingSound* Find(int32_t handle)
	{
		PlayingSound& sound = m_sounds[handle & 63];
		return handle != 0 && sound.m_handle == handle ? &sound : nullptr;
	}
	bool IsPlaying(int32_t handle) { return Find(handle) != nullptr; }
	// Ends the sound: over the fade time (above 0) down to -1, else at once.
	void Stop(int32_t handle, int32_t fadeTime);
};
SoundVoiceTable& GetSoundVoiceTable();

// The length in ms of a sound file, -1 when it cannot be read. Until the
// audio decoder installs its measure, every file reads as unreadable.
using SoundFileLengthFn = int32_t (*)(const char* file);
void SetSoundFileLength(SoundFileLengthFn fn);
int32_t GetSoundFileLength(const char* file);

} // namespace MOR

namespace VEX {

// A sound type: the defaults of the banks and sounds of that type.
struct SoundType {
	std::string m_name;
	float m_radius2 = -1; // square metres; negative: none given
	int32_t m_fadeTime = 0;
	int32_t m_volumeFactors[3] = {1000, 1000, 1000}; // per mille
};

// A sound bank: a set of sound files played as one sound.
struct SoundBank {
	// A bank with this flag plays no file of its own.
	static constexpr uint32_t kNoFile = 0x8000;

	std::string m_name;
	SoundType* m_type = nullptr;
	uint32_t m_flags = 0;
	int32_t m_volume = 1000; // per mille
	float m_radius2 = -1;    // square metres; negative: the type's
	int32_t m_fadeTime = 0;
	int32_t m_length = -1; // ms; -1: the chosen file's
	std::vector<std::string> m_files;
	uint32_t m_next = 0; // the file chosen next, in turn

	// One of the bank's files, null when it has none.
	const char* ChooseFile();
};

// Null when there is none of the name. Adding replaces one of the same
// name; the registry owns what it holds.
SoundBank* FindSoundBank(const char* name);
SoundType* FindSoundType(const char* name);
SoundBank* AddSoundBank(SoundBank bank);
SoundType* AddSoundType(SoundType type);
void ClearSoundBanks();

} // namespace VEX
