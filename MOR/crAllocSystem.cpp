// The standard allocator over the system's malloc: the build for sanitizers
// and valgrind, which must see every block.
#include "MOR/crAlloc.h"

#include <cstdlib>
#include <malloc.h>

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

IAllocator* GetStdAllocator()
{
	static CSystemAllocator allocator;
	return &allocator;
}

} // namespace MOR
