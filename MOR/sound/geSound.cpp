/*
 * Keeps sound banks and sound types in two name registries and draws samples from a bank by
 * weight. Each registry pairs a name map with the list that owns its records. The free functions
 * take SoundLibLock around every registry access, while PickRandom changes its bank without
 * locking, so its caller must hold the lock.
 */
#include "MOR/sound/geSound.h"

#include <memory>

#include "MOR/sound/soundNameMap.h"

namespace VEX {

namespace {

template <class T>
struct SoundRegistry {
	MOR::SoundNameMap<T, false> m_map{[](const T& record) { return record.m_name.c_str(); }};
	// Owning pointers keep a record's address fixed while the vector grows; the map relies on
	// that.
	std::vector<std::unique_ptr<T>> m_records;

	T* FindOrAdd(const char* name, bool* added)
	{
		T* record = m_map.Find(name);
		if (added)
			*added = !record;
		if (!record) {
			m_records.push_back(std::make_unique<T>());
			record = m_records.back().get();
			// The name is set before Add because the map reads its key from the record.
			record->m_name = name;
			m_map.Add(record);
		}
		return record;
	}
};

SoundRegistry<SoundBank>& Banks()
{
	static SoundRegistry<SoundBank> banks;
	return banks;
}
SoundRegistry<SoundType>& Types()
{
	static SoundRegistry<SoundType> types;
	return types;
}

} // namespace

const char* SoundBank::PickRandom()
{
	// The sum is cached, so changed weights count only after m_weightTotal is set back to -1.
	if (m_weightTotal == -1) {
		int64_t total = m_silenceFrequency;
		for (int32_t f : m_frequencies)
			total += f;
		m_weightTotal = int32_t(total);
	}
	if (m_weightTotal <= m_silenceFrequency)
		return nullptr;
	const int32_t count = int32_t(m_files.size());
	// With three or more samples the last pick sits this draw out, so a
	// bank never repeats itself at once.
	const int32_t skip = count >= 3 ? m_lastPick : -1;
	// Weights 10, 20, 30 with silence 40 and last pick 1 leave 80: r of 0-9 picks sample 0, 10-39
	// sample 2, and 40-79 is silence.
	int64_t total = m_weightTotal;
	if (skip >= 0 && skip < count)
		total -= m_frequencies[size_t(skip)];
	int64_t r = total > 0 ? int64_t(MOR::NextRandom() % uint64_t(total)) : 0;
	for (int32_t i = 0; i < count; ++i) {
		if (i == skip)
			continue;
		r -= m_frequencies[size_t(i)];
		if (r < 0) {
			m_lastPick = i;
			return m_files[size_t(i)].c_str();
		}
	}
	// After silence no sample is barred from the next draw.
	m_lastPick = -1;
	return nullptr;
}

SoundBank* FindSoundBank(const char* name)
{
	std::lock_guard lock(MOR::SoundLibLock());
	return Banks().m_map.Find(name);
}

SoundType* FindSoundType(const char* name)
{
	std::lock_guard lock(MOR::SoundLibLock());
	return Types().m_map.Find(name);
}

SoundBank* FindOrAddSoundBank(const char* name, bool* added)
{
	std::lock_guard lock(MOR::SoundLibLock());
	return Banks().FindOrAdd(name, added);
}

SoundType* FindOrAddSoundType(const char* name, bool* added)
{
	std::lock_guard lock(MOR::SoundLibLock());
	return Types().FindOrAdd(name, added);
}

void ForEachSoundType(void (*fn)(SoundType&, void*), void* context)
{
	std::lock_guard lock(MOR::SoundLibLock());
	Types().m_map.ForEach([&](SoundType& type) { fn(type, context); });
}

SoundBank* AddSoundBank(SoundBank bank)
{
	std::lock_guard lock(MOR::SoundLibLock());
	SoundBank* record = Banks().FindOrAdd(bank.m_name.c_str(), nullptr);
	*record = std::move(bank);
	// The record is overwritten in place, so pointers handed out earlier now see the new contents.
	return record;
}

SoundType* AddSoundType(SoundType type)
{
	std::lock_guard lock(MOR::SoundLibLock());
	SoundType* record = Types().FindOrAdd(type.m_name.c_str(), nullptr);
	*record = std::move(type);
	return record;
}

void ClearSoundBanks()
{
	std::lock_guard lock(MOR::SoundLibLock());
	// The maps go first, as they point into the records.
	Banks().m_map.Clear();
	Types().m_map.Clear();
	Banks().m_records.clear();
	Types().m_records.clear();
}

} // namespace VEX

namespace MOR {

namespace {
SoundFileLengthFn s_fileLength = nullptr;
}

void SoundVoiceTable::Stop(int32_t handle, int32_t fadeTime)
{
	std::lock_guard lock(SoundLibLock());
	// A handle whose sound has ended finds nothing, so a late stop has no effect.
	if (Sound* sound = Find(handle))
		sound->FadeVolume(-1, fadeTime);
}

SoundVoiceTable& GetSoundVoiceTable()
{
	static SoundVoiceTable table;
	return table;
}

void SetSoundFileLength(SoundFileLengthFn fn) { s_fileLength = fn; }
int32_t GetSoundFileLength(const char* file) { return s_fileLength && file ? s_fileLength(file) : -1; }

} // namespace MOR
