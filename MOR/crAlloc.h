// The allocator interface and the standard allocator behind MorMalloc,
// MorRealloc and MorFree. Blocks are 16-byte aligned unless asked otherwise.
#pragma once
#include <cstddef>

namespace MOR {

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

// The standard allocator; installed before any other static object is built.
IAllocator* GetStdAllocator();

// Tells the allocators that the process is ending (quit and crash paths).
void NotifyAllocatorShutdown();

} // namespace MOR

void* MorMalloc(size_t size);
void* MorRealloc(void* p, size_t size);
void MorFree(void* p);
