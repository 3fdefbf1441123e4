#include "MOR/memory/crObjectPool.h"

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/memory/crTlsf.h"
#include "platform/vm.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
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
// Freed object records up to this size wait in a list of their exact size
// for the next record of that size: records are made and freed by the hundred
// thousand in a handful of sizes, and a list push or pop is far cheaper than
// the heap's merge and split. The listed blocks count as free; when the heap
// cannot serve a request, they all go back to it and the request is tried
// again, so nothing that fits after merging is refused.
constexpr size_t kListedMax = 256;
constexpr size_t kLists = kListedMax / tlsf::kAlign + 1;

// The pool's lock. Its holders keep it for a list push or pop or one heap
// call, so a waiter spins, then yields; release is a plain store, where a
// mutex's release is a second locked instruction on every allocation and
// free, each waiting for the record writes before it to drain.
class CPoolLock {
public:
	void lock()
	{
		if (!m_held.exchange(true, std::memory_order_acquire))
			return;
		for (uint32_t spins = 0;; ++spins) {
			if (spins < 64)
				__builtin_ia32_pause();
			else
				std::this_thread::yield();
			if (!m_held.load(std::memory_order_relaxed) && !m_held.exchange(true, std::memory_order_acquire))
				return;
		}
	}
	void unlock() { m_held.store(false, std::memory_order_release); }

private:
	std::atomic<bool> m_held{false};
};

struct ObjectPool {
	tlsf::Heap m_heap = nullptr;
	char* m_region = nullptr;
	size_t m_committed = 0, m_reserved = 0;
	CPoolLock m_lock;
	int64_t m_freeBytes = 0;
	// Each list is an array of its blocks, not a chain through them: taking
	// one then reads no block memory, which a chain would wait on at every
	// step once the blocks have left the caches.
	struct List {
		void** blocks = nullptr;
		uint32_t count = 0, capacity = 0;
	};
	List m_lists[kLists] = {};
	size_t m_listed = 0;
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
	// Walks over the map read records all over the pool: on large pages
	// they miss the address cache far less.
	platform::VmPreferLargePages(region, committed);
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
	for (ObjectPool::List& list : g_pool.m_lists) {
		std::free(list.blocks);
		list = {};
	}
	g_pool.m_listed = 0;
	detail::g_objectPoolBase.store(nullptr, std::memory_order_release);
	detail::g_objectPoolSize.store(0, std::memory_order_relaxed);
	char* region = std::exchange(g_pool.m_region, nullptr);
	const bool decommitted = platform::VmDecommit(region, g_pool.m_committed);
	if (!decommitted || !platform::VmRelease(region, g_pool.m_reserved))
		return platform::VmLastErrorText();
	return nullptr;
}

namespace {
thread_local ObjectPoolBatch* t_batch = nullptr;

// The heap's block size for a request of size bytes (as its Malloc rounds
// it); 0 for none.
size_t ListedSize(size_t size)
{
	if (size == 0 || size > kListedMax)
		return 0;
	return std::max((size + tlsf::kAlign - 1) & ~(tlsf::kAlign - 1), tlsf::kMinBlock);
}

// Gives every listed block back to the heap; whether there was one.
bool UnlistLocked()
{
	if (!g_pool.m_listed)
		return false;
	for (ObjectPool::List& list : g_pool.m_lists)
		while (list.count)
			tlsf::Free(g_pool.m_heap, list.blocks[--list.count]);
	g_pool.m_listed = 0;
	return true;
}

// A block from the heap, or with fromLists from the lists first; null when
// there is none. The pool's lock is held.
// A listed block, last freed first. The block the next request of this size
// takes is fetched for writing: records are written whole once allocated,
// and the listed blocks do not come in the ascending order the processor
// fetches ahead by itself. The list's size is the block's: its header is not
// read.
[[gnu::always_inline]] inline void* PopListed(ObjectPool::List& list, size_t listed)
{
	void* p = list.blocks[--list.count];
	--g_pool.m_listed;
	if (list.count)
		for (size_t at = 0; at < listed; at += 64)
			__builtin_prefetch(static_cast<char*>(list.blocks[list.count - 1]) + at, 1);
	g_pool.m_freeBytes -= int64_t(listed + tlsf::kBlockOverhead);
	return p;
}

// Onto a list with room; the caller has counted the block's bytes free.
[[gnu::always_inline]] inline void PushListed(ObjectPool::List& list, void* p)
{
	list.blocks[list.count++] = p;
	++g_pool.m_listed;
}

void* AllocLocked(size_t size, size_t alignment, bool fromLists = false)
{
	if (!g_pool.m_heap)
		return nullptr;
	void* p = nullptr;
	if (alignment <= tlsf::kAlign) {
		if (const size_t listed = fromLists ? ListedSize(size) : 0) {
			ObjectPool::List& list = g_pool.m_lists[listed / tlsf::kAlign];
			if (list.count)
				return PopListed(list, listed);
		}
		p = tlsf::Malloc(g_pool.m_heap, size);
	} else {
		p = tlsf::Memalign(g_pool.m_heap, alignment, size);
	}
	if (!p && UnlistLocked())
		p = alignment > tlsf::kAlign ? tlsf::Memalign(g_pool.m_heap, alignment, size) : tlsf::Malloc(g_pool.m_heap, size);
	if (p)
		g_pool.m_freeBytes -= int64_t(tlsf::UsedBlockSize(p) + tlsf::kBlockOverhead);
	return p;
}

// Frees p to the heap, or with toLists to the list of its size.
void FreeLocked(void* p, bool toLists = false)
{
	const size_t size = tlsf::UsedBlockSize(p);
	g_pool.m_freeBytes += int64_t(size + tlsf::kBlockOverhead);
	if (toLists && size <= kListedMax) {
		ObjectPool::List& list = g_pool.m_lists[size / tlsf::kAlign];
		if (list.count == list.capacity) {
			// Where the array cannot grow, the block goes to the heap.
			const uint32_t capacity = std::max<uint32_t>(64, list.capacity * 2);
			void* grown = list.capacity < (uint32_t(1) << 30) ? std::realloc(list.blocks, capacity * sizeof(void*)) : nullptr;
			if (grown) {
				list.blocks = static_cast<void**>(grown);
				list.capacity = capacity;
			}
		}
		if (list.count < list.capacity) {
			PushListed(list, p);
			return;
		}
	}
	tlsf::Free(g_pool.m_heap, p);
}
} // namespace

void* ObjectPoolAlloc(size_t size, size_t alignment)
{
	void* p = nullptr;
	{
		std::lock_guard lock(g_pool.m_lock);
		p = AllocLocked(size, alignment);
	}
	// The spare blocks of this thread's batch are room too.
	if (!p && t_batch && t_batch->GiveBack()) {
		std::lock_guard lock(g_pool.m_lock);
		p = AllocLocked(size, alignment);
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
	FreeLocked(p);
}

void* ObjectPoolAllocRecord(size_t size)
{
	{
		const size_t listed = ListedSize(size);
		std::lock_guard lock(g_pool.m_lock);
		// A listed block is taken here, with no call: this is most of all
		// record allocations. Lists hold blocks only while the heap exists.
		if (listed) {
			ObjectPool::List& list = g_pool.m_lists[listed / tlsf::kAlign];
			if (list.count)
				return PopListed(list, listed);
		}
		if (void* p = AllocLocked(size, 8, true))
			return p;
	}
	return ObjectPoolAlloc(size, 8);
}

void ObjectPoolFreeRecord(void* p)
{
	if (!p)
		return;
	std::lock_guard lock(g_pool.m_lock);
	// A block pushed on a list with room, with no call; FreeLocked grows it.
	const size_t size = tlsf::UsedBlockSize(p);
	if (size <= kListedMax) {
		ObjectPool::List& list = g_pool.m_lists[size / tlsf::kAlign];
		if (list.count < list.capacity) {
			g_pool.m_freeBytes += int64_t(size + tlsf::kBlockOverhead);
			PushListed(list, p);
			return;
		}
	}
	FreeLocked(p, true);
}

void ObjectPoolReleaseLists()
{
	std::lock_guard lock(g_pool.m_lock);
	UnlistLocked();
}

int64_t ObjectPoolFreeBytes()
{
	std::lock_guard lock(g_pool.m_lock);
	return g_pool.m_freeBytes;
}

// --- Batches -------------------------------------------------------------------------------------

ObjectPoolBatch::ObjectPoolBatch() : m_outer(std::exchange(t_batch, this)) {}

ObjectPoolBatch::~ObjectPoolBatch()
{
	GiveBack();
	t_batch = m_outer;
}

ObjectPoolBatch* ObjectPoolBatch::Current() { return t_batch; }

void ObjectPoolBatch::GiveBackLocked(Run& run)
{
	// The headers not reached yet are written first: a block's free reads
	// its own and the next one's. Last first: each block then joins the free
	// rest after it.
	if (run.header)
		for (int i = run.next + 1; i < run.count - 1; ++i)
			tlsf::CutRunBlock(run.blocks[i], run.header);
	while (run.count > run.next)
		FreeLocked(run.blocks[--run.count]);
	run.next = run.count = 0;
	run.header = 0;
}

bool ObjectPoolBatch::GiveBack()
{
	bool spare = false;
	for (const Run& run : m_runs)
		spare |= run.next < run.count;
	if (!spare)
		return false;
	std::lock_guard lock(g_pool.m_lock);
	for (Run& run : m_runs)
		GiveBackLocked(run);
	return true;
}

void* ObjectPoolBatch::Refill(size_t size)
{
	Run* run = nullptr;
	for (Run& r : m_runs)
		if (r.size == size)
			run = &r;
	if (!run) {
		run = &m_runs[m_evict];
		m_evict = (m_evict + 1) % kRuns;
	}
	{
		std::lock_guard lock(g_pool.m_lock);
		GiveBackLocked(*run);
		if (run->size != size) {
			run->size = size;
			run->length = 4;
		}
		// Runs grow while the size keeps coming back. A run is cut from one
		// free block where one holds it, else taken block by block.
		if (g_pool.m_heap) {
			run->count = int(tlsf::MallocRun(g_pool.m_heap, size, size_t(run->length), run->blocks, &run->header));
			if (!run->count)
				run->header = 0;
			// The blocks lie back to back: their headers are not read back,
			// only the last one's, which may hold a tail too small to cut.
			if (run->count) {
				const char* first = static_cast<const char*>(run->blocks[0]);
				const char* last = static_cast<const char*>(run->blocks[run->count - 1]);
				g_pool.m_freeBytes -= int64_t(last - first) + int64_t(tlsf::BlockSize(last) + tlsf::kBlockOverhead);
			}
		}
		while (run->count < run->length)
			if (void* p = AllocLocked(size, 8))
				run->blocks[run->count++] = p;
			else
				break;
		run->length = std::min(run->length * 2, kMaxRun);
	}
	if (run->count == 0) {
		// No room for even one: the spare blocks of the other sizes, then
		// the out-of-memory callbacks, as any allocation.
		return ObjectPoolAlloc(size, 8);
	}
	return run->Take();
}

} // namespace MOR
