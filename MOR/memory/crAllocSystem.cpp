// The standard allocator over the system's malloc: the build for sanitizers
// and valgrind, which must see every block.
#if MIRT_SYSTEM_MALLOC
#include "MOR/memory/crAlloc.h"

#include <cstdlib>
#include <malloc.h>
#include <new>

namespace MOR {

namespace {
class CSystemAllocator final : public IAllocator {
public:
	void* Alloc(size_t size, size_t alignment) override
	{
		if (alignment <= 16)
			return malloc(size ? size : 1);
		void* p = nullptr;
		return posix_memalign(&p, alignment, size ? size : 1) == 0 ? p : nullptr;
	}
	void Free(void* p) override { free(p); }
	size_t UsableSize(void* p) override { return p ? malloc_usable_size(p) : 0; }
	void* Realloc(void* p, size_t size) override { return realloc(p, size); }
};
} // namespace

IAllocator* CreateStdAllocator()
{
	static constinit CSystemAllocator* allocator = nullptr;
	alignas(CSystemAllocator) static unsigned char storage[sizeof(CSystemAllocator)];
	// Never destroyed: blocks may be freed until the very end of the process.
	if (!allocator)
		allocator = new (storage) CSystemAllocator;
	return allocator;
}

} // namespace MOR
#endif
