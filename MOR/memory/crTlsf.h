// TLSF heaps: two-level segregated-fit allocation over memory pools, O(1)
// per operation, 8-byte alignment and 8 bytes of header per used block.
//
// MOR::tlsf is the bare heap over memory the caller owns (the object pool
// runs it over one region); MOR::TlsfAllocator runs one over regions taken
// from a MemoryBlockProvider and grows by another region when it runs out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "MOR/memory/crAlloc.h"

namespace MOR {

namespace tlsf {

constexpr size_t kAlign = 8;
constexpr size_t kControlSize = 6536;   // the control structure at the start of a heap
constexpr size_t kPoolOverhead = 16;    // bytes of a pool that no block can use
constexpr size_t kBlockOverhead = 8;    // header of a used block
constexpr size_t kMinBlock = 24;
constexpr size_t kMinPool = kMinBlock + kPoolOverhead;
constexpr uint64_t kMaxBlock = uint64_t(1) << 32;

using Heap = void*;

// Lays out a heap's control structure at mem (8-byte aligned); null when
// mem is not aligned.
Heap Create(void* mem);
// A heap whose control structure and first pool share one region.
Heap CreateWithPool(void* mem, size_t bytes);
// Adds bytes at mem as a pool; null (and a message on standard output) when
// mem is unaligned or the size is outside kMinPool..kMaxBlock.
void* AddPool(Heap heap, void* mem, size_t bytes);

// Null for a size of 0 or of 4 GiB and more, or when no block is free.
void* Malloc(Heap heap, size_t size);
// count blocks of size bytes, cut one after another from one free block,
// into blocks; 0 (and nothing taken) when no free block holds them all.
// With innerHeader, the headers of the blocks between the first and the last
// are not written: innerHeader receives their word, which CutRunBlock writes.
// Each must be written before the block before it or the block itself is
// freed; until it is handed on, no one else knows where a block lies, so the
// word may be written outside the heap's lock.
size_t MallocRun(Heap heap, size_t size, size_t count, void** blocks, size_t* innerHeader = nullptr);
inline void CutRunBlock(void* block, size_t header)
{
	static_cast<size_t*>(block)[-1] = header;
}
// alignment: a power of two; null otherwise.
void* Memalign(Heap heap, size_t alignment, size_t size);
// Frees p, merging it with free neighbours; null is allowed.
void Free(Heap heap, void* p);
// Resizes in place when it can, else moves; size 0 frees and returns null.
// Null on failure, leaving p untouched.
void* Realloc(Heap heap, void* p, size_t size);
// Bytes usable in the block at p.
size_t BlockSize(const void* p);
// The same for a block that is not null, read inline from its header: the
// size word in front of the block, whose two low bits are flags.
inline size_t UsedBlockSize(const void* p) { return static_cast<const size_t*>(p)[-1] & ~size_t(3); }

} // namespace tlsf

// A source of large memory regions for allocators.
class MemoryBlockProvider {
public:
	virtual ~MemoryBlockProvider() = default;
	// Hands out one region of at least size bytes and sets size to what it
	// gave; sets address to null and size to 0 when it cannot.
	virtual void Allocate(void*& address, size_t& size) = 0;
	// Takes back a region it handed out.
	virtual void Release(void* address, size_t size) = 0;
};

// A TLSF heap that takes its regions from a provider: the first holds the
// control structure, and each later one is added as a pool when a request
// does not fit. Regions go back to the provider when the allocator ends.
// Safe from several threads only with SetThreadSafe(true).
class TlsfAllocator final : public IAllocator {
public:
	explicit TlsfAllocator(MemoryBlockProvider* provider); // takes ownership
	~TlsfAllocator() override;
	TlsfAllocator(const TlsfAllocator&) = delete;
	TlsfAllocator& operator=(const TlsfAllocator&) = delete;

	void* Alloc(size_t size, size_t alignment) override;
	void Free(void* p) override;
	size_t UsableSize(void* p) override;
	void* Realloc(void* p, size_t size) override;

	// As Alloc (alignment 8) and Realloc, from the regions the heap has: it
	// does not grow, and null means they cannot serve the request.
	void* AllocWithin(size_t size);
	void* ReallocWithin(void* p, size_t size);
	// count blocks of size bytes, cut one after another from one free block
	// of the regions the heap has, into blocks; 0 (nothing taken, the heap
	// not grown) when no free block holds them all. Each frees on its own.
	size_t AllocRun(size_t size, size_t count, void** blocks);

	void SetThreadSafe(bool on) { m_threadSafe = on; }

	struct Region {
		void* m_address;
		size_t m_size;
	};
	size_t RegionCount() const { return m_regionCount; }
	const Region& GetRegion(size_t i) const { return i < kInlineRegions ? m_inline[i] : m_spill[i - kInlineRegions]; }

private:
	static constexpr size_t kInlineRegions = 16;

	bool Grow(size_t size, size_t alignment);
	bool AddRegion(void* address, size_t size);
	void* AllocLocked(size_t size, size_t alignment, bool mayGrow);
	void* ReallocLocked(void* p, size_t size, bool mayGrow);

	Region m_inline[kInlineRegions];
	Region* m_spill = nullptr; // regions past the inline room, from the standard allocator
	size_t m_regionCount = 0;
	size_t m_spillCapacity = 0;
	MemoryBlockProvider* m_provider;
	tlsf::Heap m_heap = nullptr;
	std::mutex m_lock;
	bool m_threadSafe = false;
};

} // namespace MOR
