#include "MOR/crAlloc.h"

#include <algorithm>
#include <cstring>

namespace MOR {

void* IAllocator::ReallocAligned(void* p, size_t size, size_t alignment)
{
	if (!p)
		return Alloc(size, alignment);
	void* q = Alloc(size, alignment);
	if (!q)
		return nullptr;
	memcpy(q, p, std::min(size, UsableSize(p)));
	Free(p);
	return q;
}

void* IAllocator::Calloc(size_t count, size_t size)
{
	if (size != 0 && count > ~size_t(0) / size)
		return nullptr;
	void* p = Alloc(count * size, std::min<size_t>(size, 16));
	if (p)
		memset(p, 0, count * size);
	return p;
}

void NotifyAllocatorShutdown()
{
	if (IAllocator* allocator = GetStdAllocator()) {
		allocator->OnExit();
		allocator->OnShutdown();
	}
}

} // namespace MOR

void* MorMalloc(size_t size) { return MOR::GetStdAllocator()->Alloc(size, 16); }
void* MorRealloc(void* p, size_t size) { return MOR::GetStdAllocator()->Realloc(p, size); }
void MorFree(void* p) { MOR::GetStdAllocator()->Free(p); }
