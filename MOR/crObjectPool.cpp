#include "MOR/crObjectPool.h"

#include "MOR/crDebug.h"
#include "MOR/crTlsf.h"
#include "app/appConfig.h"
#include "app/appRegistry.h"
#include "platform/vm.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace MOR {

static const char* const kPoolAllocationError = "Allocation Error";

// Records refer to pool blocks by 32-bit offsets from the base: no pool that
// CreateObjectPool accepts reaches 4 GiB past it.
static_assert(tlsf::kMaxBlock <= uint64_t(1) << 32);

namespace detail {
// Read without the lock by every user of block offsets.
constinit std::atomic<char*> g_objectPoolBase{nullptr};
constinit std::atomic<size_t> g_objectPoolSize{0};
} // namespace detail

namespace {
struct ObjectPool {
	tlsf::Heap m_heap = nullptr;
	char* m_region = nullptr;
	size_t m_committed = 0, m_reserved = 0;
	std::mutex m_lock;
	int64_t m_freeBytes = 0;
};
ObjectPool g_pool;

size_t RoundUp(size_t x, size_t unit) { return (x + unit - 1) / unit * unit; }
} // namespace

const char* CreateObjectPool()
{
	std::lock_guard lock(g_pool.m_lock);
	if (g_pool.m_heap)
		return nullptr;
	int64_t kib = VEX::ObjectPoolMem.m_value;
	if (kib <= 0 || uint64_t(kib) > (tlsf::kMaxBlock >> 10))
		return ErrorText(kPoolAllocationError, "config.ObjectPoolMem %lld", (long long)kib);
	size_t size = size_t(kib) * 1024;
	size_t page = platform::VmPageSize();
	size_t committed = RoundUp(size, page);
	size_t reserved = RoundUp(committed, platform::kVmGranularity);
	char* region = static_cast<char*>(platform::VmReserve(reserved));
	if (!region)
		return ErrorText(kPoolAllocationError);
	if (!platform::VmCommit(region, committed)) {
		platform::VmRelease(region, reserved);
		return ErrorText(kPoolAllocationError);
	}
	// The heap starts 8 bytes in, so the first block's header lies inside
	// the region.
	g_pool.m_heap = tlsf::CreateWithPool(region + 8, size - 8);
	g_pool.m_region = region;
	g_pool.m_committed = committed;
	g_pool.m_reserved = reserved;
	g_pool.m_freeBytes = int64_t(size) - 8;
	detail::g_objectPoolSize.store(size, std::memory_order_relaxed);
	detail::g_objectPoolBase.store(region, std::memory_order_release);
	return nullptr;
}

const char* ReleaseObjectPool()
{
	std::lock_guard lock(g_pool.m_lock);
	if (!g_pool.m_heap)
		return nullptr;
	g_pool.m_heap = nullptr;
	g_pool.m_freeBytes = 0;
	detail::g_objectPoolBase.store(nullptr, std::memory_order_release);
	detail::g_objectPoolSize.store(0, std::memory_order_relaxed);
	char* region = std::exchange(g_pool.m_region, nullptr);
	const bool decommitted = platform::VmDecommit(region, g_pool.m_committed);
	if (!decommitted || !platform::VmRelease(region, g_pool.m_reserved))
		return platform::VmLastErrorText();
	return nullptr;
}

void* ObjectPoolAlloc(size_t size, size_t alignment)
{
	void* p = nullptr;
	{
		std::lock_guard lock(g_pool.m_lock);
		if (g_pool.m_heap)
			p = alignment > 8 ? tlsf::Memalign(g_pool.m_heap, alignment, size) : tlsf::Malloc(g_pool.m_heap, size);
		if (p)
			g_pool.m_freeBytes -= int64_t(tlsf::BlockSize(p) + tlsf::kBlockOverhead);
	}
	// Outside the lock: a callback may free pool blocks.
	if (!p)
		VEX::OutOfMemoryCallbacks.Fire();
	return p;
}

void ObjectPoolFree(void* p)
{
	if (!p)
		return;
	std::lock_guard lock(g_pool.m_lock);
	g_pool.m_freeBytes += int64_t(tlsf::BlockSize(p) + tlsf::kBlockOverhead);
	tlsf::Free(g_pool.m_heap, p);
}

int64_t ObjectPoolFreeBytes()
{
	std::lock_guard lock(g_pool.m_lock);
	return g_pool.m_freeBytes;
}

} // namespace MOR
