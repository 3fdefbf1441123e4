// What game objects need of the sound library: its lock, the sound banks
// and sound types found by name, the voice table and sound file lengths.
// The audio side reads the objects' Sound records and the voices under the
// lock; the game thread writes them under it.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace MOR {

// The sound library's critical section.
std::mutex& SoundLibLock();

// The voices: 64 entries by the low six bits of a voice id; an entry
// matches when it carries the whole id.
struct SoundVoiceTable {
	int32_t m_ids[64] = {};
	int32_t m_fadeTimes[64] = {};

	bool IsPlaying(int32_t id) const { return id != 0 && m_ids[id & 63] == id; }
	// Ends the voice over the fade time.
	void Stop(int32_t id, int32_t fadeTime);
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
