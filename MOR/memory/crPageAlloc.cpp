#include "MOR/memory/crPageAlloc.h"

#include "MOR/core/crDebug.h"
#include "platform/vm.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace MOR {

static std::atomic<size_t> g_reservedBytes;

static size_t RoundUp(size_t x, size_t unit) { return (x + unit - 1) / unit * unit; }

// The reservation behind a mapping of size bytes (whole pages): padded so
// that a span-aligned start fits when reservations are aligned more coarsely.
static size_t ReservationSize(size_t size)
{
	size_t alignment = RpMallocImpl::SpanSize();
	if (platform::kVmGranularity < alignment)
		return RoundUp(size + alignment - 1, platform::kVmGranularity);
	return RoundUp(size, platform::kVmGranularity);
}

void ReportPageAllocatorError()
{
	if (LogDebug.m_enabled)
		LogDebug.Print("PageAllocator error: %s", platform::VmLastErrorText());
}

void* PageMap(size_t size, size_t* offset)
{
	if (size == 0 || size > (SIZE_MAX >> 2)) {
		errno = ENOMEM;
		ReportPageAllocatorError();
		return nullptr;
	}
	size_t rounded = RoundUp(size, platform::VmPageSize());
	size_t reserved = ReservationSize(rounded);
	char* base = static_cast<char*>(platform::VmReserve(reserved));
	if (!base) {
		ReportPageAllocatorError();
		return nullptr;
	}
	size_t alignment = RpMallocImpl::SpanSize();
	char* aligned = reinterpret_cast<char*>(RoundUp(reinterpret_cast<uintptr_t>(base), alignment));
	if (!platform::VmCommit(aligned, rounded)) {
		ReportPageAllocatorError();
		if (!platform::VmRelease(base, reserved))
			ReportPageAllocatorError();
		return nullptr;
	}
	g_reservedBytes.fetch_add(reserved, std::memory_order_relaxed);
	*offset = size_t(aligned - base);
	return aligned;
}

void PageUnmap(void* address, size_t size, size_t offset, size_t release)
{
	size_t rounded = RoundUp(size, platform::VmPageSize());
	if (!release) {
		if (!platform::VmDecommit(address, rounded))
			ReportPageAllocatorError();
		return;
	}
	// Ending the reservation gives its pages back too.
	size_t reserved = ReservationSize(rounded);
	if (platform::VmRelease(static_cast<char*>(address) - offset, reserved))
		g_reservedBytes.fetch_sub(reserved, std::memory_order_relaxed);
	else
		ReportPageAllocatorError();
}

size_t PageReservedBytes() { return g_reservedBytes.load(std::memory_order_relaxed); }

RpMallocConfig ProgramHeapConfig()
{
	RpMallocConfig config{};
	config.m_map = PageMap;
	config.m_unmap = PageUnmap;
	config.m_pageSize = platform::VmPageSize();
	// Large pages would be asked for only with pages smaller than the
	// configured ones: never here.
	config.m_largePages = 0;
	return config;
}

} // namespace MOR
