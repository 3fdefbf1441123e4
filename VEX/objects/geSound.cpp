/*
 * Keeps the sound banks and sound types in two registries keyed by name, and works out volumes and
 * stops for the sounds in the voice table. Adding moves a value into storage the registry owns and
 * returns a pointer into it, which lookups return again until a replacement or ClearSoundBanks
 * ends it. The registries and the voice table are built on first use, and this code takes no lock
 * itself.
 */
#include "VEX/objects/geSound.h"

#include <memory>
#include <string_view>
#include <unordered_map>

namespace VEX {

namespace {

// Names hash as the sound library's tables do: 5381, then h * 33 ^ byte.
struct NameHash {
	size_t operator()(std::string_view name) const
	{
		uint32_t h = 5381;
		for (unsigned char c : name)
			h = h * 33 ^ c;
		return h;
	}
};

template <class T>
using Registry = std::unordered_map<std::string, std::unique_ptr<T>, NameHash>;

Registry<SoundBank>& Banks()
{
	static Registry<SoundBank> banks;
	return banks;
}
Registry<SoundType>& Types()
{
	static Registry<SoundType> types;
	return types;
}

template <class T>
T* Find(Registry<T>& registry, const char* name)
{
	if (!name)
		return nullptr;
	const auto it = registry.find(name);
	return it == registry.end() ? nullptr : it->second.get();
}

template <class T>
T* Add(Registry<T>& registry, T value)
{
	// The key is copied from the name before the value is moved from.
	auto& slot = registry[value.m_name];
	slot = std::make_unique<T>(std::move(value));
	return slot.get();
}

} // namespace

const char* SoundBank::ChooseFile()
{
	if (m_files.empty())
		return nullptr;
	// Files take turns: with three files, m_next 0, 1, 2, 3 picks 0, 1, 2, 0.
	return m_files[m_next++ % m_files.size()].c_str();
}

SoundBank* FindSoundBank(const char* name) { return Find(Banks(), name); }
SoundType* FindSoundType(const char* name) { return Find(Types(), name); }
SoundBank* AddSoundBank(SoundBank bank) { return Add(Banks(), std::move(bank)); }
SoundType* AddSoundType(SoundType type) { return Add(Types(), std::move(type)); }

void ClearSoundBanks()
{
	Banks().clear();
	Types().clear();
}

} // namespace VEX

namespace MOR {

namespace {
SoundFileLengthFn s_fileLength = nullptr;
}

std::mutex& SoundLibLock()
{
	static std::mutex lock;
	return lock;
}

int32_t PlayingSound::EffectiveVolume(int32_t volume) const
{
	int64_t factor = 1000;
	if (m_type) {
		const int32_t* f = m_type->m_volumeFactors;
		// Factors 500, 1000, 1000 give 500, so volume 800 plays at 400. The product needs 64 bits:
		// the defaults alone make 1,000,000,000.
		factor = int64_t(f[0]) * f[1] * f[2] / 1000000;
	}
	return int32_t(int64_t(volume) * factor / 1000);
}

void SoundVoiceTable::Stop(int32_t handle, int32_t fadeTime)
{
	PlayingSound* sound = Find(handle);
	if (!sound)
		return;
	if (fadeTime > 0) {
		// From volume 800 the change is -801, which ends at -1, the stopped mark.
		sound->StartFade(-(sound->m_volume + 1), fadeTime);
	} else {
		sound->CancelFade();
		sound->m_volume = sound->m_voiceVolume = -1;
	}
}

SoundVoiceTable& GetSoundVoiceTable()
{
	static SoundVoiceTable table;
	return table;
}

void SetSoundFileLength(SoundFileLengthFn fn) { s_fileLength = fn; }
int32_t GetSoundFileLength(const char* file) { return s_fileLength && file ? s_fileLength(file) : -1; }

} // namespace MOR
