// The allocator interface and the standard allocator behind MorMalloc,
// MorRealloc, MorFree and every object created with new. Blocks are 16-byte
// aligned unless asked otherwise.
#pragma once
#include <cstddef>

namespace MOR {

// Seventeen virtual operations in this order; 10, 11, 15 and 16 are hooks
// without callers, kept as extension points.
class IAllocator {
public:
	virtual void* Alloc(size_t size, size_t alignment) = 0;
	virtual void Free(void* p) = 0;
	virtual size_t UsableSize(void* p) = 0;
	virtual void* Realloc(void* p, size_t size) = 0;
	// Allocate, copy what fits, free the old block.
	virtual void* ReallocAligned(void* p, size_t size, size_t alignment);
	// Zeroed count * size bytes aligned to min(size, 16).
	virtual void* Calloc(size_t count, size_t size);
	virtual void OnThreadStart() {}
	virtual void OnThreadExit() {}
	virtual void DumpLeaks() {}
	virtual void Hook10() {}
	virtual int Hook11() { return 0; }
	virtual void OnInstalled() {}
	virtual void OnExit() {}
	virtual void OnShutdown() {}
	virtual bool Hook15() { return true; }
	virtual bool Hook16() { return true; }
	virtual ~IAllocator() = default;
};

// The standard allocator: the thread-cached heap, or the system's malloc in
// builds for sanitizers and valgrind (MIRT_SYSTEM_MALLOC). Installed by the
// first static initialiser, or by the first allocation before it; never
// replaced.
IAllocator* GetStdAllocator();

// Tells the standard allocator that the process is ending (quit and crash
// paths): OnExit, then OnShutdown.
void NotifyAllocatorShutdown();

// The crash handler sets this; the exit-time action then skips OnExit.
void SetAllocatorCrashHandled();
// Leak dumping at exit ("EnableDumpMemLeaks"); returns the previous value.
bool EnableDumpMemLeaks(bool on);

// Statistics are not kept in this configuration; both do nothing.
void ResetAllocStats();
void SaveAllocStats();

} // namespace MOR

void* MorMalloc(size_t size);
void* MorRealloc(void* p, size_t size);
void MorFree(void* p);
