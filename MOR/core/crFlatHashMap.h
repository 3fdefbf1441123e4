// An open-addressing hash map for small keys compared by their bytes
// (pointers, integers, plain records): the hash is FNV-1a 64 over the key's
// bytes, mapped onto the slot count by a multiplication (so any slot count
// works), with linear probing. At most half the slots are in use; the table
// starts at 4 slots and grows to 2n + 2. Erasing moves the entries that
// follow back into the hole, so no tombstones build up and a lookup stops at
// the first empty slot. The used flags sit in a byte array of their own
// after the entries, so growing and clearing write only the flags. A table
// of several megabytes lives in a mapping of its own on large pages.
//
// References to values stay valid until the next insertion that grows the
// table or the next erase.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace MOR {

inline uint64_t Fnv1a64(const void* data, size_t n)
{
	const auto* p = static_cast<const uint8_t*>(data);
	uint64_t hash = 0xCBF29CE484222325ull;
	for (size_t i = 0; i < n; ++i)
		hash = (hash ^ p[i]) * 0x100000001B3ull;
	return hash;
}

// The storage of a table: entries and flags in one block. Blocks from
// kMappedFlatTableBytes up are mapped for the table alone on large pages:
// the heap maps blocks that large afresh anyway, one page fault for each
// 4 KiB a growing table first writes, which costs more than the inserts.
// Builds for sanitizers keep every table on the heap, where they see it.
#if MIRT_SYSTEM_MALLOC
constexpr size_t kMappedFlatTableBytes = SIZE_MAX;
#else
constexpr size_t kMappedFlatTableBytes = size_t(4) << 20;
#endif
void* MapFlatTable(size_t bytes);
void UnmapFlatTable(void* table, size_t bytes);

inline void* AllocateFlatTable(size_t bytes, size_t alignment)
{
	return bytes >= kMappedFlatTableBytes ? MapFlatTable(bytes) : ::operator new(bytes, std::align_val_t(alignment));
}
inline void FreeFlatTable(void* table, size_t bytes, size_t alignment)
{
	if (bytes >= kMappedFlatTableBytes)
		UnmapFlatTable(table, bytes);
	else
		::operator delete(table, std::align_val_t(alignment));
}

template <class K>
struct FnvHash {
	static_assert(std::has_unique_object_representations_v<K>, "keys are hashed and compared by their bytes");
	static constexpr uint64_t kPrime = 0x100000001B3ull;
	// Unrolled over the key's fixed size: no loop, no pass through memory.
	uint64_t operator()(const K& key) const
	{
		unsigned char bytes[sizeof(K)];
		memcpy(bytes, &key, sizeof(K));
		uint64_t hash = 0xCBF29CE484222325ull;
		if constexpr (sizeof(K) == 8) {
			// Pointers and most 64-bit ids leave the top two bytes zero. A
			// zero byte leaves the xor nothing to do, so those two steps are
			// one multiply by the prime squared: the same value, the chain of
			// dependent multiplies two shorter.
			if ((bytes[6] | bytes[7]) == 0) [[likely]] {
#pragma GCC unroll 16
				for (size_t i = 0; i < 6; ++i)
					hash = (hash ^ bytes[i]) * kPrime;
				return hash * (kPrime * kPrime);
			}
		}
#pragma GCC unroll 16
		for (size_t i = 0; i < sizeof(K); ++i)
			hash = (hash ^ bytes[i]) * kPrime;
		return hash;
	}
};

template <class K, class V, class Hash = FnvHash<K>>
class FlatHashMap {
	static_assert(std::is_trivially_copyable_v<K>);

public:
	struct Entry {
		K first;
		V second;
	};

	FlatHashMap() = default;
	FlatHashMap(const FlatHashMap&) = delete;
	FlatHashMap& operator=(const FlatHashMap&) = delete;
	FlatHashMap(FlatHashMap&& other) noexcept { Swap(other); }
	FlatHashMap& operator=(FlatHashMap&& other) noexcept
	{
		if (this != &other) {
			FlatHashMap gone;
			gone.Swap(other);
			Swap(gone);
		}
		return *this;
	}
	~FlatHashMap() { Free(); }

	size_t Size() const { return m_size; }
	bool Empty() const { return m_size == 0; }
	size_t Capacity() const { return m_capacity; }

	V* Find(const K& key)
	{
		if (m_size == 0)
			return nullptr;
		for (size_t i = Home(key);; i = Next(i)) {
			if (!m_used[i])
				return nullptr;
			if (Same(m_entries[i].first, key))
				return &m_entries[i].second;
		}
	}
	const V* Find(const K& key) const { return const_cast<FlatHashMap*>(this)->Find(key); }
	// The value for key when key sits in its home slot, where a lookup in a
	// table at most half full nearly always ends; else nullptr, and Find
	// looks further. hash is Hash()(key), kept by a caller that reads the
	// same key often: one probe without a loop, for the hottest readers.
	const V* FindAtHome(const K& key, uint64_t hash) const
	{
		if (m_capacity == 0)
			return nullptr;
		const size_t i = HomeOf(hash);
		return m_used[i] && Same(m_entries[i].first, key) ? &m_entries[i].second : nullptr;
	}
	bool Contains(const K& key) const { return Find(key) != nullptr; }

	// Adds the entry unless the key is present; the value for the key and
	// whether it was added.
	template <class... Args>
	std::pair<V*, bool> Emplace(const K& key, Args&&... args)
	{
		// A present key never grows the table.
		if ((m_size + 1) * 2 > m_capacity) {
			if (V* found = Find(key))
				return {found, false};
			Rehash(m_capacity < 4 ? 4 : m_capacity * 2 + 2);
		}
		// One walk: the key, or the empty slot that ends its chain, where it
		// goes.
		size_t i = Home(key);
		for (; m_used[i]; i = Next(i))
			if (Same(m_entries[i].first, key))
				return {&m_entries[i].second, false};
		::new (static_cast<void*>(&m_entries[i])) Entry{key, V(std::forward<Args>(args)...)};
		m_used[i] = 1;
		++m_size;
		return {&m_entries[i].second, true};
	}
	std::pair<V*, bool> Insert(const K& key, const V& value) { return Emplace(key, value); }
	V& operator[](const K& key) { return *Emplace(key).first; }

	bool Erase(const K& key)
	{
		if (m_size == 0)
			return false;
		size_t hole = Home(key);
		for (;; hole = Next(hole)) {
			if (!m_used[hole])
				return false;
			if (Same(m_entries[hole].first, key))
				break;
		}
		m_entries[hole].~Entry();
		// Entries after the hole move back into it unless their home lies
		// cyclically after the hole and at or before their own slot.
		for (size_t i = Next(hole); m_used[i]; i = Next(i)) {
			const size_t home = Home(m_entries[i].first);
			const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
			if (stays)
				continue;
			::new (static_cast<void*>(&m_entries[hole])) Entry(std::move(m_entries[i]));
			m_entries[i].~Entry();
			hole = i;
		}
		m_used[hole] = 0;
		--m_size;
		return true;
	}

	// Empties the map and keeps its slots.
	void Clear()
	{
		if constexpr (!std::is_trivially_destructible_v<Entry>) {
			for (size_t i = 0; i < m_capacity; ++i)
				if (m_used[i])
					m_entries[i].~Entry();
		}
		if (m_capacity)
			memset(m_used, 0, m_capacity);
		m_size = 0;
	}

	// Starts fetching the slot where a lookup of key begins, for a caller
	// that knows its next keys ahead of time.
	void Prefetch(const K& key) const
	{
		if (m_capacity) {
			const size_t i = Home(key);
			__builtin_prefetch(&m_entries[i]);
			__builtin_prefetch(&m_used[i]);
		}
	}

	// Makes this empty map a copy of other with every entry at the slot it
	// has there (same capacity, so no probing); entries whose type allows it
	// are copied as one block.
	void CopyFrom(const FlatHashMap& other)
	{
		if (this == &other)
			return;
		Clear();
		if (m_capacity != other.m_capacity) {
			Free();
			if (other.m_capacity)
				Allocate(other.m_capacity);
		}
		if constexpr (std::is_trivially_copyable_v<Entry>) {
			if (m_capacity)
				memcpy(static_cast<void*>(m_entries), other.m_entries, m_capacity * (sizeof(Entry) + 1));
			m_size = other.m_size;
		} else {
			for (size_t i = 0; i < m_capacity; ++i)
				if (other.m_used[i]) {
					::new (static_cast<void*>(&m_entries[i])) Entry(other.m_entries[i]);
					m_used[i] = 1;
					++m_size;
				}
		}
	}

	// Room for count entries without growing.
	void Reserve(size_t count)
	{
		size_t capacity = m_capacity < 4 ? 4 : m_capacity;
		while (count * 2 > capacity)
			capacity = capacity * 2 + 2;
		if (capacity != m_capacity)
			Rehash(capacity);
	}

	template <class E>
	class Iterator {
	public:
		Iterator(const uint8_t* used, E* entries, size_t i, size_t n) : m_used(used), m_entries(entries), m_i(i), m_n(n)
		{
			Skip();
		}
		E& operator*() const { return m_entries[m_i]; }
		E* operator->() const { return &m_entries[m_i]; }
		Iterator& operator++()
		{
			++m_i;
			Skip();
			return *this;
		}
		bool operator!=(const Iterator& other) const { return m_i != other.m_i; }

	private:
		void Skip()
		{
			while (m_i < m_n && !m_used[m_i])
				++m_i;
		}
		const uint8_t* m_used;
		E* m_entries;
		size_t m_i, m_n;
	};
	Iterator<Entry> begin() { return {m_used, m_entries, 0, m_capacity}; }
	Iterator<Entry> end() { return {m_used, m_entries, m_capacity, m_capacity}; }
	Iterator<const Entry> begin() const { return {m_used, m_entries, 0, m_capacity}; }
	Iterator<const Entry> end() const { return {m_used, m_entries, m_capacity, m_capacity}; }

private:
	static bool Same(const K& a, const K& b) { return memcmp(&a, &b, sizeof(K)) == 0; }

	// The hash scaled onto [0, capacity): the high bits of hash x capacity.
	size_t Home(const K& key) const { return HomeOf(Hash()(key)); }
	size_t HomeOf(uint64_t hash) const { return size_t((unsigned __int128)hash * m_capacity >> 64); }
	size_t Next(size_t i) const { return i + 1 == m_capacity ? 0 : i + 1; }

	// One block: the entries, then their used flags (all clear). The flags
	// apart keep entries unpadded and let growing and clearing touch only
	// the flags; the entries of free slots stay unwritten.
	void Allocate(size_t capacity)
	{
		m_entries = static_cast<Entry*>(AllocateFlatTable(capacity * (sizeof(Entry) + 1), alignof(Entry)));
		m_used = reinterpret_cast<uint8_t*>(m_entries + capacity);
		memset(m_used, 0, capacity);
		m_capacity = capacity;
	}
	static void Deallocate(Entry* entries, size_t capacity)
	{
		FreeFlatTable(entries, capacity * (sizeof(Entry) + 1), alignof(Entry));
	}

	void Rehash(size_t capacity)
	{
		Entry* const old = m_entries;
		const uint8_t* const oldUsed = m_used;
		const size_t oldCapacity = m_capacity;
		Allocate(capacity);
		for (size_t i = 0; i < oldCapacity; ++i) {
			if (!oldUsed[i])
				continue;
			size_t j = Home(old[i].first);
			while (m_used[j])
				j = Next(j);
			::new (static_cast<void*>(&m_entries[j])) Entry(std::move(old[i]));
			m_used[j] = 1;
			old[i].~Entry();
		}
		if (old)
			Deallocate(old, oldCapacity);
	}

	void Free()
	{
		if (!m_entries)
			return;
		Clear();
		Deallocate(m_entries, m_capacity);
		m_entries = nullptr;
		m_used = nullptr;
		m_capacity = 0;
	}

	void Swap(FlatHashMap& other)
	{
		std::swap(m_entries, other.m_entries);
		std::swap(m_used, other.m_used);
		std::swap(m_capacity, other.m_capacity);
		std::swap(m_size, other.m_size);
	}

	Entry* m_entries = nullptr;
	uint8_t* m_used = nullptr; // one flag a slot, after the entries
	size_t m_capacity = 0;
	size_t m_size = 0;
};

} // namespace MOR
