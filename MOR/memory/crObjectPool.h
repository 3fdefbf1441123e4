// The object pool: one TLSF heap over a single committed region, for small
// engine records (grid nodes, colliders, handles). Created at start-up from
// "config.ObjectPoolMem" (KiB) and used only after that.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "MOR/memory/crTlsf.h"

namespace MOR {

// Reserves and commits the region and lays out the heap; called once by the
// start-up. Null on success, else the error text.
const char* CreateObjectPool();

// Decommits and releases the region (shutdown); the pool is unusable after.
// Null on success, else the system's text.
const char* ReleaseObjectPool();

// A block of at least size bytes, aligned to 8 or to alignment when that is
// larger; null when the pool has no room, after the out-of-memory callbacks
// have run.
void* ObjectPoolAlloc(size_t size, size_t alignment);
// Null does nothing.
void ObjectPoolFree(void* p);

// As ObjectPoolAlloc(size, 8) and ObjectPoolFree, for game object records: a
// freed record waits in a list of its size for the next record of that size
// (the lists go back to the heap whenever it cannot serve a request).
void* ObjectPoolAllocRecord(size_t size);
void ObjectPoolFreeRecord(void* p);

// Gives the records waiting in the size lists back to the heap, which joins
// them with their free neighbours: for a caller that has just freed many
// records (a map's teardown), so that what is allocated next finds whole
// free space rather than a heap cut between listed blocks.
void ObjectPoolReleaseLists();
// Bytes not handed out, counting 8 bytes of header per used block.
int64_t ObjectPoolFreeBytes();

// Blocks for a thread that allocates many records of a few sizes in a row
// (a saved game's objects): each size's blocks are taken in runs under one
// lock, and the blocks not handed out go back when the batch ends. While a
// batch is current on its thread, a pool allocation of that thread that
// finds no room first gives the batch's spare blocks back.
class ObjectPoolBatch {
public:
	ObjectPoolBatch();
	~ObjectPoolBatch();
	ObjectPoolBatch(const ObjectPoolBatch&) = delete;
	ObjectPoolBatch& operator=(const ObjectPoolBatch&) = delete;

	// The batch of the calling thread, or null.
	static ObjectPoolBatch* Current();

	// As ObjectPoolAlloc(size, 8).
	void* Alloc(size_t size)
	{
		for (Run& run : m_runs)
			if (run.size == size && run.next < run.count)
				return run.Take();
		return Refill(size);
	}

	// Frees the blocks not handed out; whether there were any.
	bool GiveBack();

private:
	static constexpr int kRuns = 4;
	static constexpr int kMaxRun = 64;
	struct Run {
		size_t size = 0;
		int next = 0, count = 0;
		int length = 4; // blocks taken by the next refill
		// When the run was cut from one free block, the header word of its
		// blocks between the first and the last, written as they are reached
		// (outside the pool's lock: no one else knows where they lie); else 0.
		size_t header = 0;
		void* blocks[kMaxRun];

		// The next block; a free of it reads the header of the one after it.
		void* Take()
		{
			void* block = blocks[next++];
			// The next block is fetched ahead for writing: a batch's blocks go
			// to records written whole one after another (a load's objects).
			if (next < count)
				for (size_t at = 0; at < size; at += 64)
					__builtin_prefetch(static_cast<char*>(blocks[next]) + at, 1);
			if (header && next < count - 1)
				tlsf::CutRunBlock(blocks[next], header);
			return block;
		}
	};
	void* Refill(size_t size);
	void GiveBackLocked(Run& run);

	Run m_runs[kRuns];
	int m_evict = 0;
	ObjectPoolBatch* m_outer;
};

// The start of the pool's region and its size, fixed once the pool exists
// (null and 0 before and after): records refer to pool blocks by their offset
// from the base. No block lies at offset 0, and every offset is below 4 GiB.
namespace detail {
extern std::atomic<char*> g_objectPoolBase;
extern std::atomic<size_t> g_objectPoolSize;
} // namespace detail
inline char* ObjectPoolBase() { return detail::g_objectPoolBase.load(std::memory_order_acquire); }
inline size_t ObjectPoolSize() { return detail::g_objectPoolSize.load(std::memory_order_relaxed); }
// Whether the bytes [p, p + size) lie inside the region.
inline bool ObjectPoolContains(const void* p, size_t size)
{
	const uintptr_t base = reinterpret_cast<uintptr_t>(ObjectPoolBase());
	const uintptr_t at = reinterpret_cast<uintptr_t>(p);
	const size_t regionSize = ObjectPoolSize();
	return base && at >= base && at - base <= regionSize && size <= regionSize - (at - base);
}

// A pool tag of up to eight characters, first character in the low byte.
constexpr uint64_t PoolTag(const char* text)
{
	uint64_t tag = 0;
	for (int i = 0; i < 8 && text[i]; ++i)
		tag |= uint64_t(uint8_t(text[i])) << (8 * i);
	return tag;
}

// Base of classes whose objects live in the object pool, so that 32-bit
// offsets from the pool's base can refer to them. new answers null when the
// pool is exhausted (the out-of-memory callbacks have run); placement new and
// objects on the stack or inside other objects are unaffected.
template <uint64_t Tag, size_t Alignment>
class LocalPoolAllocated {
public:
	static constexpr uint64_t kPoolTag = Tag;

	static void* operator new(size_t size) noexcept { return ObjectPoolAlloc(size, Alignment); }
	static void* operator new(size_t, void* place) noexcept { return place; }
	static void operator delete(void* p) noexcept { ObjectPoolFree(p); }
	static void operator delete(void*, void*) noexcept {}
};

} // namespace MOR
