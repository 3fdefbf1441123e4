// Pools of device objects that every frame needs in numbers (command
// allocators, offline descriptor heaps, timestamp query heaps, fences): N
// objects made once, handed out as reference-counted TPoolObject entries and
// recycled into a lock-free free list when the last reference goes. An empty
// pool still answers: it makes an overflow object on the spot, which is
// destroyed instead of recycled when released.
//
// The free list's head is one 64-bit word: the index of the first free entry
// in the low half, and in the high half a counter that every take advances,
// so that a compare-and-swap made with a stale head fails even when the same
// entry is back on top.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "MOR/memory/crRefCounted.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace BT {

// After a failed compare-and-swap on the head a thread waits a little,
// longer each time, before it tries again: threads that retry at once only
// take the head's cache line from one another.
class TPoolBackoff {
public:
	void Wait()
	{
		for (uint32_t i = 0; i < m_spins; ++i) {
#if defined(__x86_64__) || defined(__i386__)
			_mm_pause();
#endif
		}
		if (m_spins < kMaxSpins)
			m_spins *= 2;
	}

private:
	static constexpr uint32_t kMaxSpins = 64;
	uint32_t m_spins = 1;
};

// Entries sit on cache lines of their own, so threads that hold neighbouring
// entries do not contend.
template <class Pool>
class alignas(64) TPoolObject final : public MOR::RefCounted {
public:
	using Object = typename Pool::ObjectType;
	static constexpr uint32_t kNoEntry = 0xFFFFFFFF;

	TPoolObject() = default;
	~TPoolObject() override = default;

	Object m_object{};
	Pool* m_owner = nullptr;
	std::atomic<uint32_t> m_next{kNoEntry}; // the next free entry while this one is free

protected:
	// The last reference went: back to the pool, or destroyed.
	void Destroy() override { m_owner->Return(this); }
};

template <class T, uint32_t N>
class D3DObjectPool {
public:
	using ObjectType = T;
	using Entry = TPoolObject<D3DObjectPool>;
	using Creator = std::function<T()>;
	// keep: true when the object goes back into the pool (made ready for
	// reuse), false when it is to be destroyed.
	using Recycler = std::function<void(T& object, bool keep)>;
	static constexpr uint32_t kNoEntry = Entry::kNoEntry;

	D3DObjectPool() = default;
	~D3DObjectPool() { Teardown(); }
	D3DObjectPool(const D3DObjectPool&) = delete;
	D3DObjectPool& operator=(const D3DObjectPool&) = delete;

	// Makes the N pooled objects; all of them start free, entry 0 first.
	void Fill(Creator create, Recycler recycle)
	{
		m_create = std::move(create);
		m_recycle = std::move(recycle);
		for (uint32_t i = 0; i < N; ++i) {
			m_entries[i].m_object = m_create();
			m_entries[i].m_owner = this;
			m_entries[i].m_next.store(i + 1 < N ? i + 1 : kNoEntry, std::memory_order_relaxed);
		}
		m_head.store(0, std::memory_order_release);
		m_filled = true;
	}

	// An entry with one reference for the caller; never null once filled.
	MOR::RCPtr<Entry> Take()
	{
		uint64_t head = m_head.load(std::memory_order_acquire);
		for (TPoolBackoff backoff;; backoff.Wait()) {
			const uint32_t index = uint32_t(head);
			if (index == kNoEntry) {
				auto* overflow = new Entry();
				overflow->m_object = m_create();
				overflow->m_owner = this;
				return MOR::RCPtr<Entry>(overflow);
			}
			const uint64_t next = m_entries[index].m_next.load(std::memory_order_relaxed);
			const uint64_t taken = ((head >> 32) + 1) << 32 | next;
			if (m_head.compare_exchange_weak(head, taken, std::memory_order_acq_rel, std::memory_order_acquire))
				return MOR::RCPtr<Entry>(&m_entries[index]);
		}
	}

	// Destroys every pooled object (the owner's teardown); entries still
	// taken are destroyed when their last reference goes.
	void Teardown()
	{
		if (!m_filled)
			return;
		m_filled = false;
		for (Entry& entry : m_entries)
			m_recycle(entry.m_object, false);
		m_head.store(kNoEntry, std::memory_order_release);
		m_create = nullptr;
		m_recycle = nullptr;
	}

	bool Owns(const Entry* entry) const { return entry >= m_entries && entry < m_entries + N; }
	// The index of the first free entry, kNoEntry when none (tests).
	uint32_t FreeHead() const { return uint32_t(m_head.load(std::memory_order_acquire)); }
	Entry& operator[](uint32_t index) { return m_entries[index]; }

private:
	friend Entry;

	void Return(Entry* entry)
	{
		if (!Owns(entry)) {
			if (m_recycle)
				m_recycle(entry->m_object, false);
			delete entry;
			return;
		}
		if (!m_filled)
			return; // destroyed at teardown
		m_recycle(entry->m_object, true);
		const uint32_t index = uint32_t(entry - m_entries);
		uint64_t head = m_head.load(std::memory_order_relaxed);
		for (TPoolBackoff backoff;; backoff.Wait()) {
			entry->m_next.store(uint32_t(head), std::memory_order_relaxed);
			const uint64_t pushed = (head & 0xFFFFFFFF00000000ull) | index;
			if (m_head.compare_exchange_weak(head, pushed, std::memory_order_release, std::memory_order_relaxed))
				return;
		}
	}

	std::atomic<uint64_t> m_head{kNoEntry};
	Entry m_entries[N];
	Creator m_create;
	Recycler m_recycle;
	bool m_filled = false;
};

} // namespace BT
