// The thread-cached heap behind the standard allocator.
//
// Every thread that allocates owns a heap, so the common path takes no lock:
// blocks of one size class are carved out of 64 KiB spans, a block freed by
// its own thread goes straight back to its span, and one freed by another
// thread goes back through lock-free deferred lists. Whole spans are recycled
// through per-thread caches, then global caches, and only then returned to
// the system. The heap of a thread that ends stays as an orphan for the next
// new thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace MOR {

struct RpMallocConfig {
	// Maps size bytes aligned to the span size; offset receives the distance
	// from the start of the reservation. Null when it cannot.
	void* (*m_map)(size_t size, size_t* offset);
	// Decommits size bytes at address, or with release non-zero ends the
	// whole mapping (address - offset).
	void (*m_unmap)(void* address, size_t size, size_t offset, size_t release);
	void (*m_error)(const char* message);
	size_t m_pageSize;     // 0: the system's
	size_t m_spanSize;     // 0: 64 KiB
	size_t m_spanMapCount; // spans mapped at once; 0: 64
	int32_t m_largePages;
	int32_t m_reserved;
};

// What a block is, for diagnostics and tests.
struct RpBlockInfo {
	uint32_t m_sizeClass; // 0-125 small and medium, kLargeClass, kHugeClass
	uint32_t m_blockSize; // small and medium only
	uint32_t m_spanCount; // large: spans; huge: pages
};

class RpMallocImpl {
public:
	static constexpr uint32_t kLargeClass = 126;
	static constexpr uint32_t kHugeClass = 0xFFFFFFFF;

	// Once per process (later calls do nothing); the first allocation runs it
	// with the program's configuration when no one did before.
	static void Initialize(const RpMallocConfig& config);
	// Releases every heap and cache; blocks still in use stay mapped.
	static void Finalize();
	// Gives the calling thread a heap: an orphan when there is one.
	static void ThreadInitialize();
	// Leaves the calling thread's heap as an orphan; also runs when a thread
	// ends.
	static void ThreadFinalize();

	static void* Allocate(size_t size);
	// Sets errno to EINVAL for an alignment that is not a power of two (or
	// not below the span size) and to ENOMEM when out of memory.
	static void* AlignedAllocate(size_t alignment, size_t size);
	static void Free(void* p);
	static void* Reallocate(void* p, size_t size);
	static size_t UsableSize(void* p);

	static size_t SpanSize();
	static RpBlockInfo BlockInfo(void* p);
	// The calling thread's heap id; 0 when it has none.
	static int32_t CurrentHeapId();
};

} // namespace MOR
