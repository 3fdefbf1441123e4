/*
 * Manages address space with mmap, moving pages between no access and read-write by mprotect. The
 * calls report failure through errno, which VmLastErrorText turns into text, so ask for it before
 * another call changes errno.
 */
#include "platform/vm.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

size_t VmPageSize()
{
	static const size_t page = size_t(sysconf(_SC_PAGESIZE));
	return page;
}

void* VmReserve(size_t size)
{
	if (size == 0 || size % kVmGranularity)
		return errno = EINVAL, nullptr;
	constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
	void* p = mmap(nullptr, size, PROT_NONE, kFlags, -1, 0);
	if (p == MAP_FAILED)
		return nullptr;
	if ((uintptr_t(p) & (kVmGranularity - 1)) == 0)
		return p;
	// Unaligned: map one granule more and trim both ends to the boundary.
	munmap(p, size);
	// One extra granule always leaves room for an aligned start. For size 0x20000 mapped at
	// 0x12000, aligned is 0x20000; 0xE000 bytes are cut in front and 0x2000 behind.
	size_t padded = size + kVmGranularity;
	char* raw = static_cast<char*>(mmap(nullptr, padded, PROT_NONE, kFlags, -1, 0));
	if (raw == MAP_FAILED)
		return nullptr;
	char* aligned = reinterpret_cast<char*>((uintptr_t(raw) + kVmGranularity - 1) & ~(kVmGranularity - 1));
	if (aligned != raw)
		munmap(raw, size_t(aligned - raw));
	if (size_t tail = size_t(raw + padded - (aligned + size)))
		munmap(aligned + size, tail);
	return aligned;
}

bool VmCommit(void* address, size_t size) { return mprotect(address, size, PROT_READ | PROT_WRITE) == 0; }

void VmPreferLargePages(void* address, size_t size) { madvise(address, size, MADV_HUGEPAGE); }

bool VmDecommit(void* address, size_t size)
{
	// MADV_DONTNEED drops the contents, so pages committed again read as zero; PROT_NONE then
	// makes any access fault.
	return madvise(address, size, MADV_DONTNEED) == 0 && mprotect(address, size, PROT_NONE) == 0;
}

bool VmRelease(void* address, size_t size) { return munmap(address, size) == 0; }

const char* VmLastErrorText()
{
	return strerror(errno);
}

} // namespace platform
