// The page allocator: whole regions of address space from the system for the
// thread-cached heap, aligned to its span size.
#pragma once
#include <cstddef>

#include "MOR/memory/crRpMalloc.h"

namespace MOR {

// Commits size bytes (rounded up to pages) at a span-aligned address; offset
// receives the distance from the start of the reservation. Null (and a log
// line) on failure.
void* PageMap(size_t size, size_t* offset);
// Decommits size bytes at address; with release non-zero also ends the
// whole reservation, which starts offset bytes before address.
void PageUnmap(void* address, size_t size, size_t offset, size_t release);
// Logs the last system error as "PageAllocator error: %s" on "Debug".
void ReportPageAllocatorError();

// Address space currently reserved through PageMap.
size_t PageReservedBytes();

// The heap configuration of the program: the page allocator above, the
// system's page size, default spans.
RpMallocConfig ProgramHeapConfig();

} // namespace MOR
