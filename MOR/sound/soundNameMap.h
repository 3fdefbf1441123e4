// The sound registries' hash map: open addressing keyed by a text that the
// record itself owns, so records never move and a lookup by a text of any
// origin needs no copy. The hash is h = 5381, h = (h * 33) ^ c over the
// signed characters, spread over the slots by Fibonacci hashing; Caseless
// lowers A..Z on both sides of the hash and the comparison.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace MOR {

template <class T, bool Caseless>
class SoundNameMap {
public:
	// KeyOf(record) is the record's own text.
	using KeyFn = const char* (*)(const T&);
	explicit SoundNameMap(KeyFn keyOf) : m_keyOf(keyOf) {}

	T* Find(const char* key) const
	{
		if (!key || m_slots.empty())
			return nullptr;
		for (size_t i = SlotOf(key);; i = (i + 1) & (m_slots.size() - 1)) {
			T* record = m_slots[i];
			if (!record)
				return nullptr;
			if (Equal(m_keyOf(*record), key))
				return record;
		}
	}
	// Adds a record whose key is not in the map yet.
	void Add(T* record)
	{
		if ((m_count + 1) * 2 > m_slots.size())
			Grow();
		Place(record);
		++m_count;
	}
	size_t Size() const { return m_count; }
	template <class F>
	void ForEach(F&& f) const
	{
		for (T* record : m_slots)
			if (record)
				f(*record);
	}
	// Empties the map; the records stay the caller's.
	void Clear()
	{
		m_slots.clear();
		m_count = 0;
	}

	static uint32_t Hash(const char* key)
	{
		uint32_t h = 5381;
		for (const char* p = key; *p; ++p)
			h = (h * 33) ^ uint32_t(int32_t(static_cast<signed char>(Lower(*p))));
		return h;
	}

private:
	static char Lower(char c) { return Caseless && c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
	static bool Equal(const char* a, const char* b)
	{
		if constexpr (!Caseless)
			return std::strcmp(a, b) == 0;
		for (;; ++a, ++b) {
			if (Lower(*a) != Lower(*b))
				return false;
			if (!*a)
				return true;
		}
	}
	size_t SlotOf(const char* key) const
	{
		return size_t((uint64_t(Hash(key)) * 0x9E3779B97F4A7C15ull) >> m_shift);
	}
	void Place(T* record)
	{
		size_t i = SlotOf(m_keyOf(*record));
		while (m_slots[i])
			i = (i + 1) & (m_slots.size() - 1);
		m_slots[i] = record;
	}
	void Grow()
	{
		std::vector<T*> old(m_slots.empty() ? 16 : m_slots.size() * 2, nullptr);
		old.swap(m_slots);
		m_shift = 64;
		for (size_t n = m_slots.size(); n > 1; n >>= 1)
			--m_shift;
		for (T* record : old)
			if (record)
				Place(record);
	}

	KeyFn m_keyOf;
	std::vector<T*> m_slots; // a power of two, at most half full
	size_t m_count = 0;
	int m_shift = 64;
};

} // namespace MOR
