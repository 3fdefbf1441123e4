// An open-addressing hash map for small keys compared by their bytes
// (pointers, integers, plain records): the hash is FNV-1a 64 over the key's
// bytes, mapped onto the slot count by a multiplication (so any slot count
// works), with linear probing. At most half the slots are in use; the table
// starts at 4 slots and grows to 2n + 2. Erasing moves the entries that
// follow back into the hole, so no tombstones build up and a lookup stops at
// the first empty slot.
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

template <class K>
struct FnvHash {
	static_assert(std::has_unique_object_representations_v<K>, "keys are hashed and compared by their bytes");
	uint64_t operator()(const K& key) const { return Fnv1a64(&key, sizeof key); }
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
			Slot& slot = m_slots[i];
			if (!slot.m_used)
				return nullptr;
			if (Same(slot.m_entry.first, key))
				return &slot.m_entry.second;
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
		const Slot& slot = m_slots[HomeOf(hash)];
		return slot.m_used && Same(slot.m_entry.first, key) ? &slot.m_entry.second : nullptr;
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
		for (; m_slots[i].m_used; i = Next(i))
			if (Same(m_slots[i].m_entry.first, key))
				return {&m_slots[i].m_entry.second, false};
		::new (static_cast<void*>(&m_slots[i].m_entry)) Entry{key, V(std::forward<Args>(args)...)};
		m_slots[i].m_used = 1;
		++m_size;
		return {&m_slots[i].m_entry.second, true};
	}
	std::pair<V*, bool> Insert(const K& key, const V& value) { return Emplace(key, value); }
	V& operator[](const K& key) { return *Emplace(key).first; }

	bool Erase(const K& key)
	{
		if (m_size == 0)
			return false;
		size_t hole = Home(key);
		for (;; hole = Next(hole)) {
			if (!m_slots[hole].m_used)
				return false;
			if (Same(m_slots[hole].m_entry.first, key))
				break;
		}
		m_slots[hole].m_entry.~Entry();
		// Entries after the hole move back into it unless their home lies
		// cyclically after the hole and at or before their own slot.
		for (size_t i = Next(hole); m_slots[i].m_used; i = Next(i)) {
			const size_t home = Home(m_slots[i].m_entry.first);
			const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
			if (stays)
				continue;
			::new (static_cast<void*>(&m_slots[hole].m_entry)) Entry(std::move(m_slots[i].m_entry));
			m_slots[i].m_entry.~Entry();
			hole = i;
		}
		m_slots[hole].m_used = 0;
		--m_size;
		return true;
	}

	// Empties the map and keeps its slots.
	void Clear()
	{
		for (size_t i = 0; i < m_capacity; ++i)
			if (m_slots[i].m_used) {
				m_slots[i].m_entry.~Entry();
				m_slots[i].m_used = 0;
			}
		m_size = 0;
	}

	// Starts fetching the slot where a lookup of key begins, for a caller
	// that knows its next keys ahead of time.
	void Prefetch(const K& key) const
	{
		if (m_capacity)
			__builtin_prefetch(&m_slots[Home(key)]);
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
				m_slots = NewSlots(other.m_capacity);
			m_capacity = other.m_capacity;
		}
		if constexpr (std::is_trivially_copyable_v<Entry>) {
			if (m_capacity)
				memcpy(static_cast<void*>(m_slots), other.m_slots, m_capacity * sizeof(Slot));
			m_size = other.m_size;
		} else {
			for (size_t i = 0; i < m_capacity; ++i)
				if (other.m_slots[i].m_used) {
					::new (static_cast<void*>(&m_slots[i].m_entry)) Entry(other.m_slots[i].m_entry);
					m_slots[i].m_used = 1;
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

private:
	// The used flag sits beside its entry, so a probe touches one place.
	struct Slot {
		Slot() {}
		~Slot() {}
		union {
			Entry m_entry; // alive while m_used
		};
		uint8_t m_used = 0;
	};

public:
	template <class S, class E>
	class Iterator {
	public:
		Iterator(S* slots, size_t i, size_t n) : m_slots(slots), m_i(i), m_n(n) { Skip(); }
		E& operator*() const { return m_slots[m_i].m_entry; }
		E* operator->() const { return &m_slots[m_i].m_entry; }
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
			while (m_i < m_n && !m_slots[m_i].m_used)
				++m_i;
		}
		S* m_slots;
		size_t m_i, m_n;
	};
	Iterator<Slot, Entry> begin() { return {m_slots, 0, m_capacity}; }
	Iterator<Slot, Entry> end() { return {m_slots, m_capacity, m_capacity}; }
	Iterator<const Slot, const Entry> begin() const { return {m_slots, 0, m_capacity}; }
	Iterator<const Slot, const Entry> end() const { return {m_slots, m_capacity, m_capacity}; }

private:
	static bool Same(const K& a, const K& b) { return memcmp(&a, &b, sizeof(K)) == 0; }

	// The hash scaled onto [0, capacity): the high bits of hash x capacity.
	size_t Home(const K& key) const { return HomeOf(Hash()(key)); }
	size_t HomeOf(uint64_t hash) const { return size_t((unsigned __int128)hash * m_capacity >> 64); }
	size_t Next(size_t i) const { return i + 1 == m_capacity ? 0 : i + 1; }

	static Slot* NewSlots(size_t capacity)
	{
		Slot* slots = static_cast<Slot*>(::operator new(capacity * sizeof(Slot), std::align_val_t(alignof(Slot))));
		for (size_t i = 0; i < capacity; ++i)
			::new (static_cast<void*>(&slots[i])) Slot();
		return slots;
	}
	static void DeleteSlots(Slot* slots, size_t capacity)
	{
		for (size_t i = 0; i < capacity; ++i)
			slots[i].~Slot();
		::operator delete(slots, std::align_val_t(alignof(Slot)));
	}

	void Rehash(size_t capacity)
	{
		Slot* old = std::exchange(m_slots, NewSlots(capacity));
		const size_t oldCapacity = std::exchange(m_capacity, capacity);
		for (size_t i = 0; i < oldCapacity; ++i) {
			if (!old[i].m_used)
				continue;
			size_t j = Home(old[i].m_entry.first);
			while (m_slots[j].m_used)
				j = Next(j);
			::new (static_cast<void*>(&m_slots[j].m_entry)) Entry(std::move(old[i].m_entry));
			m_slots[j].m_used = 1;
			old[i].m_entry.~Entry();
		}
		if (old)
			DeleteSlots(old, oldCapacity);
	}

	void Free()
	{
		if (!m_slots)
			return;
		Clear();
		DeleteSlots(m_slots, m_capacity);
		m_slots = nullptr;
		m_capacity = 0;
	}

	void Swap(FlatHashMap& other)
	{
		std::swap(m_slots, other.m_slots);
		std::swap(m_capacity, other.m_capacity);
		std::swap(m_size, other.m_size);
	}

	Slot* m_slots = nullptr;
	size_t m_capacity = 0;
	size_t m_size = 0;
};

} // namespace MOR
