// The standard allocator over the thread-cached heap, and the global
// operator new and delete in every form over the same heap. Builds for
// sanitizers use crAllocSystem.cpp instead.
#if !MIRT_SYSTEM_MALLOC
#include "MOR/memory/crAlloc.h"
#include "MOR/memory/crPageAlloc.h"
#include "MOR/memory/crRpMalloc.h"

#include <new>

namespace MOR {

// Only declared: an Impl without a specialization fails to compile when the class is created.
template <class Impl>
class CStdAllocator;

template <>
class CStdAllocator<RpMallocImpl> final : public IAllocator {
public:
	// Constructing the object is what starts the heap, so it has to happen before the first call
	// through the interface.
	CStdAllocator() { RpMallocImpl::Initialize(ProgramHeapConfig()); }
	~CStdAllocator() override { RpMallocImpl::Finalize(); }

	// The heap takes the alignment first and the size second, the reverse of this interface.
	void* Alloc(size_t size, size_t alignment) override { return RpMallocImpl::AlignedAllocate(alignment, size); }
	void Free(void* p) override { RpMallocImpl::Free(p); }
	size_t UsableSize(void* p) override { return RpMallocImpl::UsableSize(p); }
	void* Realloc(void* p, size_t size) override { return RpMallocImpl::Reallocate(p, size); }
	void OnThreadStart() override { RpMallocImpl::ThreadInitialize(); }
	void OnThreadExit() override { RpMallocImpl::ThreadFinalize(); }
};

IAllocator* CreateStdAllocator()
{
	// Never destroyed: static destructors free blocks until the very end.
	alignas(CStdAllocator<RpMallocImpl>) static unsigned char storage[sizeof(CStdAllocator<RpMallocImpl>)];
	// Placement new builds the object in the static buffer, so no heap is needed before the
	// constructor has initialized it. Each call constructs again; the null check in
	// InstallStdAllocator keeps it to one.
	return new (storage) CStdAllocator<RpMallocImpl>;
}

} // namespace MOR

namespace {

using MOR::RpMallocImpl;

// The throwing path for plain new. It calls the heap directly rather than through the IAllocator
// interface. A size of 0 is raised to 1, because new must return a non-null pointer even for an
// empty request.
void* NewBlock(size_t size)
{
	for (;;) {
		if (void* p = RpMallocImpl::Allocate(size ? size : 1))
			return p;
		// Fetched anew on each failed round, since a handler may replace or remove itself. If it
		// returns, the allocation is tried again; with none installed the loop ends in bad_alloc.
		std::new_handler handler = std::get_new_handler();
		if (!handler)
			throw std::bad_alloc();
		handler();
	}
}

// The same retry loop for over-aligned types, such as a struct declared alignas(64).
void* NewAligned(size_t size, std::align_val_t alignment)
{
	for (;;) {
		if (void* p = RpMallocImpl::AlignedAllocate(size_t(alignment), size ? size : 1))
			return p;
		std::new_handler handler = std::get_new_handler();
		if (!handler)
			throw std::bad_alloc();
		handler();
	}
}

} // namespace

void* operator new(size_t size) { return NewBlock(size); }
void* operator new[](size_t size) { return NewBlock(size); }
// The nothrow forms try once and return null on failure. They skip NewBlock and its new-handler,
// as an exception leaving a noexcept function would terminate the process.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return RpMallocImpl::Allocate(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return RpMallocImpl::Allocate(size ? size : 1); }
void* operator new(size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
	return RpMallocImpl::AlignedAllocate(size_t(alignment), size ? size : 1);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
	return RpMallocImpl::AlignedAllocate(size_t(alignment), size ? size : 1);
}

// Every delete form ends in the same Free, dropping the size and alignment arguments, so the heap
// must recognise a block by its address alone. A null pointer is passed on unchecked.
void operator delete(void* p) noexcept { RpMallocImpl::Free(p); }
void operator delete[](void* p) noexcept { RpMallocImpl::Free(p); }
void operator delete(void* p, size_t) noexcept { RpMallocImpl::Free(p); }
void operator delete[](void* p, size_t) noexcept { RpMallocImpl::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { RpMallocImpl::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { RpMallocImpl::Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { RpMallocImpl::Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { RpMallocImpl::Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { RpMallocImpl::Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { RpMallocImpl::Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { RpMallocImpl::Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { RpMallocImpl::Free(p); }
#endif
