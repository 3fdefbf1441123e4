// Virtual memory: reserve address space, then commit and decommit pages in
// it. Reservations start on a 64 KiB boundary and cover whole 64 KiB units
// (the allocation granularity the engine's allocators are laid out for).
#pragma once
#include <cstddef>

namespace platform {

// Bytes of one page (the unit of commit and decommit).
size_t VmPageSize();
// The unit of reservations: 64 KiB.
constexpr size_t kVmGranularity = 64 * 1024;

// Reserves size bytes (a multiple of kVmGranularity) without committing any;
// null on failure.
void* VmReserve(size_t size);
// Makes pages of a reservation readable and writable; they read as zero
// until written. False on failure.
bool VmCommit(void* address, size_t size);
// Asks for the committed range to be backed by large pages where the system
// offers them (fewer address-translation misses over a large heap); a hint
// that changes nothing else, so it reports nothing.
void VmPreferLargePages(void* address, size_t size);
// Gives the pages' memory back; the range stays reserved.
bool VmDecommit(void* address, size_t size);
// Ends a whole reservation made by VmReserve with the same size.
bool VmRelease(void* address, size_t size);

// The text of the last failure of these calls on this thread.
const char* VmLastErrorText();

} // namespace platform
