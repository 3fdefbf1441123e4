#include "MOR/memory/crRpMalloc.h"

#include "MOR/memory/crPageAlloc.h"
#include "platform/tls.h"
#include "platform/vm.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

namespace MOR {
namespace {

constexpr size_t kSpanHeader = 128; // reserved at the start of every span
constexpr size_t kSmallLimit = 1024;
constexpr uint32_t kClassCount = 126;
constexpr uint32_t kFirstMedium = 65;
constexpr uint32_t kMaxLargeSpans = 63;
constexpr uint32_t kSingleCacheSize = 512;
constexpr uint32_t kSingleCacheMove = 64;
constexpr uint32_t kGlobalCacheSize = 2048;
// Free runs of 2 to 63 spans kept for reuse, by bytes: a thread keeps up to
// 64 MiB of them, the process up to 256 MiB more in the global caches; the
// rest go back to the system.
constexpr size_t kThreadRunCacheBytes = size_t(64) << 20;
constexpr size_t kGlobalRunCacheBytes = size_t(256) << 20;
constexpr uint32_t kRunCacheMove = 6;
constexpr uint32_t kMaxReserve = kMaxLargeSpans; // a reserve handed back as one run fits a cache
constexpr uint32_t kHeapsPerMap = 16;
constexpr size_t kHeapStride = 8192;
constexpr size_t kFirstHeapOffset = 88; // behind the header of the span that holds the heaps
constexpr uint32_t kHeapBuckets = 47;
constexpr uintptr_t kOrphanOwner = ~uintptr_t(0);

enum : uint32_t {
	kFlagMaster = 1,        // first span of a mapping
	kFlagSubspan = 2,       // a later span of a mapping
	kFlagAlignedBlocks = 4, // some block was handed out at an inner aligned address
	kFlagUnmappedMaster = 8,
};

void* const kLocked = reinterpret_cast<void*>(~uintptr_t(0));

struct Heap;

// What a free or a large block's allocation reads and writes sits in the
// first cache line; the mapping's bookkeeping and the partial list's back
// link, used rarely, in the second.
struct Span {
	void* freeList; // blocks freed by the owning thread
	Heap* heap;
	std::atomic<void*> deferredList; // blocks freed by other threads; kLocked while one pushes
	uint32_t sizeClass;
	uint32_t blockCount;
	uint32_t freeListLimit; // blocks linked so far; the rest are untouched
	uint32_t usedCount;     // linked blocks not on freeList
	std::atomic<uint32_t> deferredCount;
	uint32_t blockSize;
	uint32_t flags;
	uint32_t spanCount; // huge blocks: pages
	Span* next;         // partial list, deferred span list, run caches, cache overflow list
	Span* prev;
	uint32_t totalSpans; // master only
	uint32_t offsetFromMaster;
	std::atomic<int32_t> remainingSpans; // master only: spans of the mapping still in use
	uint32_t alignOffset;
};
static_assert(sizeof(Span) == 88 && sizeof(Span) <= kSpanHeader && offsetof(Span, next) == 56);

struct ClassSlot {
	void* freeList; // blocks of the class's current span, taken as a whole
	Span* partial;  // spans with free or unlinked blocks
	Span* cachedEmpty;
};

template <uint32_t N>
struct SpanStack {
	size_t count;
	Span* spans[N];
};

struct Heap {
	uintptr_t owner;
	ClassSlot classes[kClassCount];
	SpanStack<kSingleCacheSize> singleCache;
	std::atomic<Span*> deferredSpans; // spans other threads emptied or freed
	size_t fullSpanCount;
	Span* reserve;
	Span* reserveMaster;
	uint32_t reserveCount;
	std::atomic<int32_t> childCount;
	Heap* nextInBucket;
	Heap* nextOrphan;
	int32_t id;
	std::atomic<int32_t> finalize; // 1 while finalising, 2 once gone
	Heap* master;
	Span* runCaches[kMaxLargeSpans - 1]; // free runs of 2 to 63 spans, linked through next
	size_t runCacheSpans;                // spans on runCaches
};
static_assert(sizeof(Heap) <= kHeapStride);

struct SizeClass {
	uint32_t blockSize;
	uint16_t blockCount;
	uint16_t classIndex;
};

class SpinLock {
public:
	void Lock()
	{
		int32_t expected = 0;
		while (!m_state.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
			expected = 0;
			_mm_pause();
		}
	}
	void Unlock() { m_state.store(0, std::memory_order_release); }

private:
	std::atomic<int32_t> m_state{0};
};

struct GlobalCache {
	SpinLock lock;
	uint32_t count;
	Span* spans[kGlobalCacheSize];
	Span* overflow;
};

// Fixed at initialisation.
RpMallocConfig g_config;
size_t g_pageSize;
size_t g_spanSize;
int g_spanShift;
uintptr_t g_spanMask;
size_t g_threadRunCacheSpans;
size_t g_globalRunCacheSpans;
size_t g_spanMapCount;
size_t g_mediumLimit;
SizeClass g_classes[kClassCount];
std::atomic<bool> g_initialized;
SpinLock g_initLock;
uint32_t g_tlsSlot;

GlobalCache g_caches[kMaxLargeSpans]; // by span count - 1
std::atomic<size_t> g_globalRunSpans;  // spans in the arrays of the run caches (2 to 63)

// Guarded by g_lock: the orphans, heap creation and the global reserve.
SpinLock g_lock;
Heap* g_heaps[kHeapBuckets];
Heap* g_orphans;
int32_t g_heapIds = 1;
Span* g_reserve;
Span* g_reserveMaster;
uint32_t g_reserveCount;

constinit thread_local Heap* t_heap = nullptr;

Span* SpanOf(const void* p) { return reinterpret_cast<Span*>(reinterpret_cast<uintptr_t>(p) & g_spanMask); }
Span* Advance(Span* s, size_t spans) { return reinterpret_cast<Span*>(reinterpret_cast<char*>(s) + spans * g_spanSize); }
Span* MasterOf(Span* s)
{
	return (s->flags & kFlagMaster) ? s : reinterpret_cast<Span*>(reinterpret_cast<char*>(s) - size_t(s->offsetFromMaster) * g_spanSize);
}
void* BlockArea(Span* s) { return reinterpret_cast<char*>(s) + kSpanHeader; }

// --- the system's memory ------------------------------------------------------

// Used when the configuration names no map function: the system's pages,
// padded by one span so that a span-aligned start can be chosen.
void* DefaultMap(size_t size, size_t* offset)
{
	size_t padding = (size >= g_spanSize && g_spanSize > platform::kVmGranularity) ? g_spanSize : 0;
	size_t total = (size + padding + platform::kVmGranularity - 1) & ~(platform::kVmGranularity - 1);
	char* base = static_cast<char*>(platform::VmReserve(total));
	if (!base)
		return nullptr;
	if (!platform::VmCommit(base, total)) {
		platform::VmRelease(base, total);
		return nullptr;
	}
	char* start = padding ? reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + g_spanSize - 1) & g_spanMask) : base;
	*offset = size_t(start - base) >> 3;
	return start;
}

void DefaultUnmap(void* address, size_t size, size_t offset, size_t release)
{
	if (!release) {
		platform::VmDecommit(address, size);
		return;
	}
	size_t padding = (release >= g_spanSize && g_spanSize > platform::kVmGranularity) ? g_spanSize : 0;
	size_t total = (release + padding + platform::kVmGranularity - 1) & ~(platform::kVmGranularity - 1);
	platform::VmRelease(static_cast<char*>(address) - (offset << 3), total);
}

void UnmapHuge(Span* span)
{
	size_t bytes = size_t(span->spanCount) * g_pageSize;
	g_config.m_unmap(span, bytes, span->alignOffset, bytes);
}

// Gives spans back to the system. A mapping is ended only when its last
// span goes; until then a subspan is decommitted and a master only marked.
void SpanRelease(Span* span)
{
	Span* master = MasterOf(span);
	int32_t count = int32_t(span->spanCount);
	if (span != master) {
		if (g_spanSize >= g_pageSize)
			g_config.m_unmap(span, size_t(count) * g_spanSize, 0, 0);
	} else {
		span->flags |= kFlagUnmappedMaster;
	}
	if (master->remainingSpans.fetch_sub(count, std::memory_order_acq_rel) == count) {
		size_t bytes = size_t(master->totalSpans) * g_spanSize;
		g_config.m_unmap(master, bytes, master->alignOffset, bytes);
	}
}

// Marks span as the head of a run of count spans of master's mapping.
void SetRun(Span* span, Span* master, uint32_t count)
{
	if (span == master) {
		span->flags = kFlagMaster;
	} else {
		span->flags = kFlagSubspan;
		span->offsetFromMaster = uint32_t((reinterpret_cast<uintptr_t>(span) - reinterpret_cast<uintptr_t>(master)) >> g_spanShift);
	}
	span->spanCount = count;
}

// --- span caches -------------------------------------------------------------

bool IsBusyMaster(Span* s)
{
	return (s->flags & kFlagMaster) && s->remainingSpans.load(std::memory_order_relaxed) > int32_t(s->spanCount);
}

// Claims room for up to count runs of spanCount spans in the global run
// caches' byte budget; returns how many fit.
uint32_t ClaimGlobalRunRoom(uint32_t spanCount, uint32_t count)
{
	size_t used = g_globalRunSpans.load(std::memory_order_relaxed);
	uint32_t fit;
	do
		fit = uint32_t(std::min<size_t>(count, (g_globalRunCacheSpans - std::min(used, g_globalRunCacheSpans)) / spanCount));
	while (fit && !g_globalRunSpans.compare_exchange_weak(used, used + size_t(fit) * spanCount, std::memory_order_relaxed));
	return fit;
}

void GlobalInsert(uint32_t spanCount, Span** spans, uint32_t count)
{
	GlobalCache& cache = g_caches[spanCount - 1];
	Span* toRelease[kSingleCacheMove];
	uint32_t releases = 0;
	cache.lock.Lock();
	uint32_t fit = std::min(count, kGlobalCacheSize - cache.count);
	if (spanCount > 1)
		fit = ClaimGlobalRunRoom(spanCount, fit);
	memcpy(cache.spans + cache.count, spans, fit * sizeof(Span*));
	cache.count += fit;
	for (uint32_t i = fit; i < count; ++i) {
		Span* s = spans[i];
		if (g_spanSize < g_pageSize) {
			s->next = cache.overflow;
			cache.overflow = s;
			continue;
		}
		if (!IsBusyMaster(s)) {
			toRelease[releases++] = s;
			continue;
		}
		// A master whose mapping is still in use cannot go back to the
		// system anyway: it takes the place of a span that can.
		uint32_t j = 0;
		while (j < cache.count && IsBusyMaster(cache.spans[j]))
			++j;
		if (j < cache.count) {
			toRelease[releases++] = cache.spans[j];
			cache.spans[j] = s;
		} else {
			s->next = cache.overflow;
			cache.overflow = s;
		}
	}
	cache.lock.Unlock();
	for (uint32_t i = 0; i < releases; ++i)
		SpanRelease(toRelease[i]);
}

uint32_t GlobalExtract(uint32_t spanCount, Span** out, uint32_t max)
{
	GlobalCache& cache = g_caches[spanCount - 1];
	cache.lock.Lock();
	uint32_t got = std::min(max, cache.count);
	cache.count -= got;
	memcpy(out, cache.spans + cache.count, got * sizeof(Span*));
	if (spanCount > 1)
		g_globalRunSpans.fetch_sub(size_t(got) * spanCount, std::memory_order_relaxed);
	for (; got < max && cache.overflow; ++got) {
		out[got] = cache.overflow;
		cache.overflow = cache.overflow->next;
	}
	cache.lock.Unlock();
	return got;
}

void GlobalInsertAll(uint32_t spanCount, Span** spans, size_t count)
{
	for (size_t i = 0; i < count; i += kSingleCacheMove)
		GlobalInsert(spanCount, spans + i, uint32_t(std::min<size_t>(kSingleCacheMove, count - i)));
}

void HandToCaches(Heap* heap, Span* span)
{
	if (heap->finalize.load(std::memory_order_relaxed)) {
		SpanRelease(span);
		return;
	}
	uint32_t n = span->spanCount;
	if (n == 1) {
		SpanStack<kSingleCacheSize>& cache = heap->singleCache;
		cache.spans[cache.count++] = span;
		if (cache.count == kSingleCacheSize) {
			cache.count -= kSingleCacheMove;
			GlobalInsert(1, cache.spans + cache.count, kSingleCacheMove);
		}
		return;
	}
	// Runs are linked through their own headers, which a free has just
	// read, so keeping one touches nothing cold.
	if (heap->runCacheSpans + n > g_threadRunCacheSpans) {
		GlobalInsert(n, &span, 1);
		return;
	}
	span->next = heap->runCaches[n - 2];
	heap->runCaches[n - 2] = span;
	heap->runCacheSpans += n;
}

Span* ThreadCachePop(Heap* heap, uint32_t n)
{
	// A cached span's header was last touched when it was freed, long ago
	// for a thread that cycles many: the next one's is fetched while this
	// one is set up.
	if (n == 1) {
		SpanStack<kSingleCacheSize>& cache = heap->singleCache;
		if (!cache.count)
			return nullptr;
		Span* span = cache.spans[--cache.count];
		if (cache.count)
			__builtin_prefetch(cache.spans[cache.count - 1], 1);
		return span;
	}
	Span* span = heap->runCaches[n - 2];
	if (span) {
		heap->runCaches[n - 2] = span->next;
		heap->runCacheSpans -= n;
		if (span->next)
			__builtin_prefetch(span->next, 1);
	}
	return span;
}

// Moves a batch from the global cache into the (empty) thread cache, as far
// as the thread's budget for runs allows.
Span* ThreadCacheFill(Heap* heap, uint32_t n)
{
	if (n == 1) {
		heap->singleCache.count = GlobalExtract(1, heap->singleCache.spans, kSingleCacheMove);
		return ThreadCachePop(heap, n);
	}
	size_t room = (g_threadRunCacheSpans - std::min(heap->runCacheSpans, g_threadRunCacheSpans)) / n;
	Span* runs[kRunCacheMove];
	uint32_t got = GlobalExtract(n, runs, uint32_t(std::min<size_t>(kRunCacheMove, room + 1)));
	for (uint32_t i = 1; i < got; ++i) {
		runs[i]->next = heap->runCaches[n - 2];
		heap->runCaches[n - 2] = runs[i];
		heap->runCacheSpans += n;
	}
	return got ? runs[0] : nullptr;
}

void PushDeferredSpan(Heap* heap, Span* span)
{
	Span* head = heap->deferredSpans.load(std::memory_order_relaxed);
	do
		span->next = head;
	while (!heap->deferredSpans.compare_exchange_weak(head, span, std::memory_order_release, std::memory_order_relaxed));
}

// Takes back the spans other threads emptied; returns one single span when
// asked, the rest go to the caches.
Span* DrainDeferred(Heap* heap, bool wantSingle)
{
	if (!heap->deferredSpans.load(std::memory_order_relaxed))
		return nullptr;
	Span* list = heap->deferredSpans.exchange(nullptr, std::memory_order_acquire);
	Span* single = nullptr;
	while (list) {
		Span* next = list->next;
		--heap->fullSpanCount;
		if (list->sizeClass == RpMallocImpl::kHugeClass)
			UnmapHuge(list);
		else if (wantSingle && !single && list->spanCount == 1)
			single = list;
		else
			HandToCaches(heap, list);
		list = next;
	}
	return single;
}

// --- span supply ---------------------------------------------------------------

Span* TakeFromReserve(Heap* heap, uint32_t n)
{
	Span* span = heap->reserve;
	heap->reserve = Advance(span, n);
	heap->reserveCount -= n;
	SetRun(span, heap->reserveMaster, n);
	return span;
}

// Keeps the spans of a fresh mapping beyond what was asked: up to 63 as the
// heap's reserve, any more as the global reserve.
void KeepReserve(Heap* heap, Span* master, Span* first, size_t count, bool globalLockHeld)
{
	size_t toHeap = std::min<size_t>(count, kMaxReserve);
	if (heap->reserveCount) {
		Span* old = heap->reserve;
		SetRun(old, heap->reserveMaster, heap->reserveCount);
		HandToCaches(heap, old);
	}
	heap->reserve = first;
	heap->reserveMaster = master;
	heap->reserveCount = uint32_t(toHeap);
	if (count == toHeap)
		return;
	if (!globalLockHeld)
		g_lock.Lock();
	Span* old = g_reserveCount ? g_reserve : nullptr;
	if (old)
		SetRun(old, g_reserveMaster, g_reserveCount);
	g_reserve = Advance(first, toHeap);
	g_reserveMaster = master;
	g_reserveCount = uint32_t(count - toHeap);
	if (!globalLockHeld)
		g_lock.Unlock();
	if (old)
		SpanRelease(old);
}

// Maps at least n spans as one mapping (count receives how many); the first
// n are returned as one run.
Span* MapRun(uint32_t n, size_t* count)
{
	*count = std::max<size_t>(n, g_spanMapCount);
	if (g_pageSize > g_spanSize && (*count * g_spanSize) % g_pageSize)
		*count = (*count + g_spanMapCount - 1) / g_spanMapCount * g_spanMapCount;
	size_t offset = 0;
	Span* span = static_cast<Span*>(g_config.m_map(*count * g_spanSize, &offset));
	if (!span)
		return nullptr;
	span->flags = kFlagMaster;
	span->totalSpans = uint32_t(*count);
	span->offsetFromMaster = 0;
	span->remainingSpans.store(int32_t(*count), std::memory_order_relaxed);
	span->alignOffset = uint32_t(offset);
	span->spanCount = n;
	return span;
}

Span* MapSpans(Heap* heap, uint32_t n)
{
	size_t count;
	Span* span = MapRun(n, &count);
	if (span && count > n)
		KeepReserve(heap, span, Advance(span, n), count - n, false);
	return span;
}

// n spans for a large block, or one for a class (slot): the class's cached
// empty span, the thread caches (n up to n + n / 2), spans other threads
// emptied, the reserve, the global caches, and last a new mapping.
Span* GetSpans(Heap* heap, uint32_t n, ClassSlot* slot)
{
	if (slot && slot->cachedEmpty) {
		Span* span = slot->cachedEmpty;
		slot->cachedEmpty = nullptr;
		return span;
	}
	uint32_t last = n >= 3 ? std::min(n + n / 2, kMaxLargeSpans) : n;
	auto fromThreadCache = [&]() -> Span* {
		for (uint32_t i = n; i <= last; ++i)
			if (Span* span = ThreadCachePop(heap, i))
				return span;
		return nullptr;
	};
	if (Span* span = fromThreadCache())
		return span;
	if (Span* span = DrainDeferred(heap, n == 1))
		return span;
	if (n > 1) // drained runs went to the thread caches
		if (Span* span = fromThreadCache())
			return span;
	if (heap->reserveCount >= n)
		return TakeFromReserve(heap, n);
	for (uint32_t i = n; i <= last; ++i)
		if (Span* span = ThreadCacheFill(heap, i))
			return span;
	if (g_spanSize < g_pageSize) {
		g_lock.Lock();
		Span* span = nullptr;
		if (g_reserveCount >= n) {
			span = g_reserve;
			g_reserve = Advance(span, n);
			g_reserveCount -= n;
			SetRun(span, g_reserveMaster, n);
		}
		g_lock.Unlock();
		if (span)
			return span;
	}
	return MapSpans(heap, n);
}

// --- small and medium blocks -------------------------------------------------

void PushPartial(ClassSlot& slot, Span* span)
{
	span->prev = nullptr;
	span->next = slot.partial;
	if (slot.partial)
		slot.partial->prev = span;
	slot.partial = span;
}

void RemovePartial(ClassSlot& slot, Span* span)
{
	if (span->prev)
		span->prev->next = span->next;
	else
		slot.partial = span->next;
	if (span->next)
		span->next->prev = span->prev;
}

// Takes the blocks other threads freed into the span's (empty) free list.
void AdoptDeferred(Span* span)
{
	void* list;
	while ((list = span->deferredList.exchange(kLocked, std::memory_order_acquire)) == kLocked)
		_mm_pause();
	uint32_t count = span->deferredCount.load(std::memory_order_relaxed);
	span->deferredCount.store(0, std::memory_order_relaxed);
	span->deferredList.store(nullptr, std::memory_order_release);
	span->freeList = list;
	span->usedCount -= count;
}

// Links the span's next untouched blocks, up to the end of the page the first
// of them starts in (all of them for blocks of half a page or more); returns
// the first and puts the others on list.
void* LinkBlocks(Span* span, void** list)
{
	size_t size = span->blockSize;
	char* first = static_cast<char*>(BlockArea(span)) + size * span->freeListLimit;
	uint32_t count = span->blockCount - span->freeListLimit;
	if (size < g_pageSize / 2) {
		uintptr_t pageEnd = (reinterpret_cast<uintptr_t>(first) & ~(g_pageSize - 1)) + g_pageSize;
		count = std::min<uint32_t>(count, uint32_t((pageEnd - reinterpret_cast<uintptr_t>(first) + size - 1) / size));
	}
	span->freeListLimit += count;
	if (count == 1) {
		*list = nullptr;
		return first;
	}
	char* block = first + size;
	*list = block;
	for (uint32_t i = 2; i < count; ++i, block += size)
		*reinterpret_cast<void**>(block) = block + size;
	*reinterpret_cast<void**>(block) = nullptr;
	return first;
}

void* AllocFromSpan(Heap* heap, uint32_t index)
{
	ClassSlot& slot = heap->classes[index];
	Span* span = slot.partial;
	if (!span) {
		span = GetSpans(heap, 1, &slot);
		if (!span) {
			errno = ENOMEM;
			return nullptr;
		}
		const SizeClass& sc = g_classes[index];
		span->sizeClass = index;
		span->blockSize = sc.blockSize;
		span->blockCount = sc.blockCount;
		span->freeList = nullptr;
		span->freeListLimit = 0;
		span->usedCount = 0;
		span->deferredList.store(nullptr, std::memory_order_relaxed);
		span->deferredCount.store(0, std::memory_order_relaxed);
		span->flags &= kFlagMaster | kFlagSubspan;
		span->heap = heap;
		PushPartial(slot, span);
	}
	if (!span->freeList && span->deferredList.load(std::memory_order_relaxed))
		AdoptDeferred(span);
	void* block;
	if (span->freeList) {
		block = span->freeList;
		slot.freeList = *static_cast<void**>(block);
		span->freeList = nullptr;
	} else {
		block = LinkBlocks(span, &slot.freeList);
	}
	// Every linked block is now out of the span's own list: in use or on the
	// class's free list.
	span->usedCount = span->freeListLimit;
	if (span->freeListLimit == span->blockCount) {
		RemovePartial(slot, span);
		++heap->fullSpanCount;
	}
	return block;
}

void* BlockStart(Span* span, void* p)
{
	if (!(span->flags & kFlagAlignedBlocks))
		return p;
	size_t offset = size_t(static_cast<char*>(p) - static_cast<char*>(BlockArea(span)));
	return static_cast<char*>(p) - offset % span->blockSize;
}

// Every block of the span is free: it becomes the class's cached empty span.
__attribute__((noinline)) void SpanEmptied(Heap* heap, ClassSlot& slot, Span* span)
{
	// Wait out a thread still unlocking the deferred list.
	while (span->deferredList.load(std::memory_order_acquire) == kLocked)
		_mm_pause();
	RemovePartial(slot, span);
	if (heap->finalize.load(std::memory_order_relaxed)) {
		SpanRelease(span);
		return;
	}
	if (slot.cachedEmpty)
		HandToCaches(heap, slot.cachedEmpty);
	slot.cachedEmpty = span;
}

void FreeSmallLocal(Heap* heap, Span* span, void* p)
{
	p = BlockStart(span, p);
	ClassSlot& slot = heap->classes[span->sizeClass];
	if (!span->freeList && span->freeListLimit == span->blockCount) {
		PushPartial(slot, span); // was full
		--heap->fullSpanCount;
	}
	*static_cast<void**>(p) = span->freeList;
	span->freeList = p;
	if (--span->usedCount == span->deferredCount.load(std::memory_order_acquire))
		SpanEmptied(heap, slot, span);
}

void FreeSmallRemote(Span* span, void* p)
{
	p = BlockStart(span, p);
	void* head;
	while ((head = span->deferredList.exchange(kLocked, std::memory_order_acquire)) == kLocked)
		_mm_pause();
	*static_cast<void**>(p) = head;
	uint32_t count = span->deferredCount.load(std::memory_order_relaxed) + 1;
	span->deferredCount.store(count, std::memory_order_relaxed);
	bool allFreed = count == span->blockCount;
	Heap* heap = span->heap;
	span->deferredList.store(p, std::memory_order_release);
	// Only a full span can have every block on its deferred list, and then
	// this thread is the last to touch it: hand it to its owner.
	if (allFreed)
		PushDeferredSpan(heap, span);
}

void FreeSpanBlock(Heap* heap, Span* span)
{
	Heap* owner = span->heap;
	bool finalizing = owner->finalize.load(std::memory_order_relaxed) != 0;
	if (owner != heap && !finalizing) {
		PushDeferredSpan(owner, span);
		return;
	}
	--owner->fullSpanCount;
	if (span->sizeClass == RpMallocImpl::kHugeClass) {
		UnmapHuge(span);
	} else if (span->spanCount > 1 && !owner->reserveCount && !finalizing) {
		owner->reserve = span;
		owner->reserveCount = span->spanCount;
		owner->reserveMaster = MasterOf(span);
	} else {
		HandToCaches(owner, span);
	}
}

// --- heaps ---------------------------------------------------------------------

void InsertInTable(Heap* heap)
{
	Heap*& bucket = g_heaps[uint32_t(heap->id) % kHeapBuckets];
	heap->nextInBucket = bucket;
	bucket = heap;
}

// Maps room for 16 heaps; the first is returned, the others become orphans.
// Runs under g_lock.
Heap* CreateHeaps()
{
	uint32_t need = uint32_t((kHeapsPerMap * kHeapStride + kFirstHeapOffset + g_spanSize - 1) / g_spanSize);
	Span* span;
	if (g_reserveCount >= need) {
		span = g_reserve;
		g_reserve = Advance(span, need);
		g_reserveCount -= need;
		SetRun(span, g_reserveMaster, need);
	} else {
		size_t count;
		span = MapRun(need, &count);
		if (!span)
			return nullptr;
		Heap* first = reinterpret_cast<Heap*>(reinterpret_cast<char*>(span) + kFirstHeapOffset);
		if (count > need)
			KeepReserve(first, span, Advance(span, need), count - need, true);
	}
	// The mapping is fresh, so every heap starts zeroed.
	Heap* first = reinterpret_cast<Heap*>(reinterpret_cast<char*>(span) + kFirstHeapOffset);
	for (uint32_t i = 0; i < kHeapsPerMap; ++i) {
		Heap* heap = reinterpret_cast<Heap*>(reinterpret_cast<char*>(first) + i * kHeapStride);
		heap->id = ++g_heapIds;
		InsertInTable(heap);
		if (i) {
			heap->master = first;
			heap->owner = kOrphanOwner;
			heap->nextOrphan = g_orphans;
			g_orphans = heap;
		}
	}
	first->childCount.store(kHeapsPerMap - 1, std::memory_order_relaxed);
	return first;
}

uintptr_t ThreadToken() { return reinterpret_cast<uintptr_t>(&t_heap); }

Heap* ThreadHeapSlow()
{
	if (!g_initialized.load(std::memory_order_acquire))
		RpMallocImpl::Initialize(ProgramHeapConfig());
	if (Heap* heap = t_heap)
		return heap;
	g_lock.Lock();
	Heap* heap = g_orphans;
	if (heap)
		g_orphans = heap->nextOrphan;
	else
		heap = CreateHeaps();
	if (heap)
		heap->owner = ThreadToken();
	g_lock.Unlock();
	if (!heap)
		return nullptr;
	heap->nextOrphan = nullptr;
	t_heap = heap;
	platform::TlsSet(g_tlsSlot, heap);
	DrainDeferred(heap, false);
	return heap;
}

void OnThreadExit(void*) { RpMallocImpl::ThreadFinalize(); }

void* AllocLarger(Heap* heap, size_t size)
{
	if (size <= g_mediumLimit) {
		uint32_t index = g_classes[kFirstMedium + ((size - (kSmallLimit + 1)) >> 9)].classIndex;
		ClassSlot& slot = heap->classes[index];
		if (void* block = slot.freeList) {
			slot.freeList = *static_cast<void**>(block);
			return block;
		}
		return AllocFromSpan(heap, index);
	}
	if (size <= kMaxLargeSpans * g_spanSize - kSpanHeader) {
		uint32_t n = uint32_t((size + kSpanHeader + g_spanSize - 1) >> g_spanShift);
		Span* span = GetSpans(heap, n, nullptr);
		if (!span) {
			errno = ENOMEM;
			return nullptr;
		}
		span->sizeClass = RpMallocImpl::kLargeClass;
		span->flags &= kFlagMaster | kFlagSubspan;
		span->heap = heap;
		++heap->fullSpanCount;
		return BlockArea(span);
	}
	if (size > (SIZE_MAX >> 1)) {
		errno = ENOMEM;
		return nullptr;
	}
	DrainDeferred(heap, false);
	size_t pages = (size + kSpanHeader + g_pageSize - 1) / g_pageSize;
	size_t offset = 0;
	Span* span = static_cast<Span*>(g_config.m_map(pages * g_pageSize, &offset));
	if (!span) {
		errno = ENOMEM;
		return nullptr;
	}
	span->sizeClass = RpMallocImpl::kHugeClass;
	span->spanCount = uint32_t(pages);
	span->alignOffset = uint32_t(offset);
	span->flags = 0;
	span->heap = heap;
	++heap->fullSpanCount;
	return BlockArea(span);
}

inline Heap* ThreadHeap()
{
	Heap* heap = t_heap;
	return __builtin_expect(heap != nullptr, 1) ? heap : ThreadHeapSlow();
}

// Releases what a heap caches and every empty span it holds; true when
// nothing of it is in use any more.
bool FinalizeHeap(Heap* heap)
{
	heap->finalize.store(1, std::memory_order_relaxed);
	DrainDeferred(heap, false);
	if (heap->reserveCount) {
		SetRun(heap->reserve, heap->reserveMaster, heap->reserveCount);
		SpanRelease(heap->reserve);
		heap->reserveCount = 0;
	}
	for (size_t i = 0; i < heap->singleCache.count; ++i)
		SpanRelease(heap->singleCache.spans[i]);
	heap->singleCache.count = 0;
	for (Span*& list : heap->runCaches)
		while (Span* span = list) {
			list = span->next;
			SpanRelease(span);
		}
	heap->runCacheSpans = 0;
	bool inUse = false;
	for (ClassSlot& slot : heap->classes) {
		if (slot.cachedEmpty)
			SpanRelease(slot.cachedEmpty);
		slot.cachedEmpty = nullptr;
		// Blocks waiting on the class list go back to their span as frees.
		while (void* block = slot.freeList) {
			slot.freeList = *static_cast<void**>(block);
			Span* span = SpanOf(block);
			if (!span->freeList && span->freeListLimit == span->blockCount) {
				PushPartial(slot, span);
				--heap->fullSpanCount;
			}
			*static_cast<void**>(block) = span->freeList;
			span->freeList = block;
			--span->usedCount;
		}
		for (Span* span = slot.partial; span;) {
			Span* next = span->next;
			if (span->usedCount == span->deferredCount.load(std::memory_order_acquire)) {
				RemovePartial(slot, span);
				SpanRelease(span);
			}
			span = next;
		}
		inUse |= slot.partial != nullptr;
	}
	return !inUse && heap->fullSpanCount == 0;
}

void ReleaseHeapMapping(Heap* master)
{
	SpanRelease(reinterpret_cast<Span*>(reinterpret_cast<char*>(master) - kFirstHeapOffset));
}

} // namespace

// --- the interface -------------------------------------------------------------

void RpMallocImpl::Initialize(const RpMallocConfig& config)
{
	g_initLock.Lock();
	if (g_initialized.load(std::memory_order_relaxed)) {
		g_initLock.Unlock();
		return;
	}
	g_config = config;
	if (!g_config.m_map || !g_config.m_unmap) {
		g_config.m_map = DefaultMap;
		g_config.m_unmap = DefaultUnmap;
	}
	size_t page = config.m_pageSize ? config.m_pageSize : platform::VmPageSize();
	g_pageSize = std::bit_floor(std::clamp<size_t>(page, 256, size_t(1) << 32));
	g_spanSize = config.m_spanSize ? std::bit_ceil(std::clamp<size_t>(config.m_spanSize, 4096, 256 * 1024)) : 64 * 1024;
	g_spanShift = std::countr_zero(g_spanSize);
	g_spanMask = ~uintptr_t(g_spanSize - 1);
	g_threadRunCacheSpans = kThreadRunCacheBytes >> g_spanShift;
	g_globalRunCacheSpans = kGlobalRunCacheBytes >> g_spanShift;
	g_spanMapCount = config.m_spanMapCount ? config.m_spanMapCount : 64;
	if (g_spanMapCount * g_spanSize < g_pageSize)
		g_spanMapCount = g_pageSize / g_spanSize;
	if (g_pageSize > g_spanSize && (g_spanMapCount * g_spanSize) % g_pageSize)
		g_spanMapCount = g_pageSize / g_spanSize;

	size_t usable = g_spanSize - kSpanHeader;
	for (uint32_t i = 0; i < kFirstMedium; ++i) {
		uint32_t size = i ? 16 * i : 16;
		g_classes[i] = {size, uint16_t(usable / size), uint16_t(i)};
	}
	g_mediumLimit = std::min<size_t>(usable / 2, 32256);
	for (uint32_t i = kFirstMedium; i < kClassCount; ++i) {
		uint32_t size = uint32_t(kSmallLimit + 512 * (i - 64));
		if (size > g_mediumLimit)
			break;
		g_classes[i] = {size, uint16_t(usable / size), uint16_t(i)};
		// Smaller classes with as many blocks per span take the larger blocks.
		for (uint32_t j = i - 1; j >= kFirstMedium && g_classes[j].blockCount == g_classes[i].blockCount; --j)
			g_classes[j] = g_classes[i];
	}
	platform::TlsCreate(&g_tlsSlot, OnThreadExit);
	g_initialized.store(true, std::memory_order_release);
	g_initLock.Unlock();
	ThreadHeapSlow();
}

void RpMallocImpl::Finalize()
{
	if (!g_initialized.load(std::memory_order_acquire))
		return;
	ThreadFinalize();
	g_lock.Lock();
	if (g_reserveCount) {
		SetRun(g_reserve, g_reserveMaster, g_reserveCount);
		SpanRelease(g_reserve);
		g_reserveCount = 0;
	}
	// Heaps whose blocks are all free leave; the mapping that holds a batch
	// of heaps goes when its last heap has left.
	Heap* gone = nullptr;
	for (Heap*& bucket : g_heaps) {
		for (Heap* heap = bucket; heap; heap = heap->nextInBucket)
			if (FinalizeHeap(heap)) {
				heap->finalize.store(2, std::memory_order_relaxed);
				heap->nextOrphan = gone;
				gone = heap;
			}
		bucket = nullptr;
	}
	for (Heap* heap = gone; heap; heap = heap->nextOrphan)
		if (heap->master)
			heap->master->childCount.fetch_sub(1, std::memory_order_relaxed);
	// Each master heap sits in a mapping of its own: chain them first, since
	// the gone list runs through heaps that the releases unmap.
	Heap* masters = nullptr;
	for (Heap* heap = gone; heap; heap = heap->nextOrphan)
		if (!heap->master && heap->childCount.load(std::memory_order_relaxed) == 0) {
			heap->nextInBucket = masters;
			masters = heap;
		}
	while (masters) {
		Heap* next = masters->nextInBucket;
		ReleaseHeapMapping(masters);
		masters = next;
	}
	g_orphans = nullptr;
	g_lock.Unlock();
	for (GlobalCache& cache : g_caches) {
		cache.lock.Lock();
		for (uint32_t i = 0; i < cache.count; ++i)
			SpanRelease(cache.spans[i]);
		cache.count = 0;
		while (Span* span = cache.overflow) {
			cache.overflow = span->next;
			SpanRelease(span);
		}
		cache.lock.Unlock();
	}
	g_globalRunSpans.store(0, std::memory_order_relaxed);
	platform::TlsDelete(g_tlsSlot);
	g_initialized.store(false, std::memory_order_release);
}

void RpMallocImpl::ThreadInitialize() { ThreadHeap(); }

void RpMallocImpl::ThreadFinalize()
{
	Heap* heap = t_heap;
	if (!heap)
		return;
	DrainDeferred(heap, false);
	GlobalInsertAll(1, heap->singleCache.spans, heap->singleCache.count);
	heap->singleCache.count = 0;
	for (uint32_t n = 2; n <= kMaxLargeSpans; ++n)
		while (heap->runCaches[n - 2]) {
			Span* batch[kSingleCacheMove];
			uint32_t count = 0;
			for (; count < kSingleCacheMove && heap->runCaches[n - 2]; ++count)
				batch[count] = ThreadCachePop(heap, n);
			GlobalInsert(n, batch, count);
		}
	t_heap = nullptr;
	platform::TlsSet(g_tlsSlot, nullptr);
	g_lock.Lock();
	heap->owner = kOrphanOwner;
	heap->nextOrphan = g_orphans;
	g_orphans = heap;
	g_lock.Unlock();
}

namespace {
__attribute__((noinline)) void* AllocateSlow(size_t size)
{
	Heap* heap = ThreadHeap();
	if (!heap) {
		errno = ENOMEM;
		return nullptr;
	}
	if (size <= kSmallLimit) {
		uint32_t index = uint32_t(size + 15) >> 4;
		ClassSlot& slot = heap->classes[index];
		if (void* block = slot.freeList) {
			slot.freeList = *static_cast<void**>(block);
			return block;
		}
		return AllocFromSpan(heap, index);
	}
	return AllocLarger(heap, size);
}
} // namespace

void* RpMallocImpl::Allocate(size_t size)
{
	// The common case: a small block from the class's free list.
	Heap* heap = t_heap;
	if (__builtin_expect(heap && size <= kSmallLimit, 1)) {
		ClassSlot& slot = heap->classes[(size + 15) >> 4];
		if (void* block = slot.freeList) {
			slot.freeList = *static_cast<void**>(block);
			return block;
		}
	}
	return AllocateSlow(size);
}

void* RpMallocImpl::AlignedAllocate(size_t alignment, size_t size)
{
	if (alignment <= 16)
		return Allocate(size);
	if (alignment & (alignment - 1)) {
		errno = EINVAL;
		return nullptr;
	}
	if (!g_initialized.load(std::memory_order_acquire))
		ThreadHeap();
	if (alignment <= kSpanHeader && size < g_mediumLimit) {
		// Blocks of a multiple of 128 bytes start 128-aligned.
		size_t multiple = size ? (size + kSpanHeader - 1) & ~(kSpanHeader - 1) : kSpanHeader;
		if (multiple <= size + alignment)
			return Allocate(multiple);
	}
	if (size > (SIZE_MAX >> 1)) {
		errno = ENOMEM;
		return nullptr;
	}
	if (alignment <= g_pageSize) {
		char* p = static_cast<char*>(Allocate(size + alignment));
		if (!p)
			return nullptr;
		uintptr_t aligned = (reinterpret_cast<uintptr_t>(p) + alignment - 1) & ~(alignment - 1);
		if (aligned != reinterpret_cast<uintptr_t>(p))
			SpanOf(p)->flags |= kFlagAlignedBlocks;
		return reinterpret_cast<void*>(aligned);
	}
	if (alignment >= g_spanSize) {
		errno = EINVAL;
		return nullptr;
	}
	// A huge block of its own, with the aligned address in its first span.
	Heap* heap = ThreadHeap();
	if (!heap) {
		errno = ENOMEM;
		return nullptr;
	}
	DrainDeferred(heap, false);
	size_t pages = size / g_pageSize + (size % g_pageSize ? 2 : 1);
	pages = std::max(pages, alignment / g_pageSize + 1);
	size_t limit = std::max(2 * (g_spanSize / g_pageSize), 2 * pages);
	for (; pages <= limit; ++pages) {
		size_t bytes = pages * g_pageSize;
		size_t offset = 0;
		char* mapping = static_cast<char*>(g_config.m_map(bytes, &offset));
		if (!mapping)
			break;
		uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
		uintptr_t aligned = (start + kSpanHeader + alignment - 1) & ~(alignment - 1);
		if (aligned - start < g_spanSize && aligned + size <= start + bytes && !(start & ~g_spanMask)) {
			Span* span = reinterpret_cast<Span*>(mapping);
			span->sizeClass = kHugeClass;
			span->spanCount = uint32_t(pages);
			span->alignOffset = uint32_t(offset);
			span->flags = 0;
			span->heap = heap;
			++heap->fullSpanCount;
			return reinterpret_cast<void*>(aligned);
		}
		g_config.m_unmap(mapping, bytes, offset, bytes);
	}
	errno = ENOMEM;
	return nullptr;
}

namespace {
__attribute__((noinline)) void FreeSlow(Span* span, void* p)
{
	Heap* heap = t_heap;
	if (span->sizeClass >= kClassCount)
		FreeSpanBlock(heap, span);
	else if (span->heap == heap || span->heap->finalize.load(std::memory_order_relaxed))
		FreeSmallLocal(span->heap, span, p);
	else
		FreeSmallRemote(span, p);
}
} // namespace

void RpMallocImpl::Free(void* p)
{
	if (!p)
		return;
	Span* span = SpanOf(p);
	// The common case: a plain block of this thread's span, which has other
	// free blocks (so it was not full) and keeps blocks in use.
	if (__builtin_expect(span->sizeClass < kClassCount && span->heap == t_heap && span->freeList &&
							 !(span->flags & kFlagAlignedBlocks),
						 1)) {
		*static_cast<void**>(p) = span->freeList;
		span->freeList = p;
		if (__builtin_expect(--span->usedCount != span->deferredCount.load(std::memory_order_acquire), 1))
			return;
		SpanEmptied(span->heap, span->heap->classes[span->sizeClass], span);
		return;
	}
	FreeSlow(span, p);
}

size_t RpMallocImpl::UsableSize(void* p)
{
	if (!p)
		return 0;
	Span* span = SpanOf(p);
	size_t offset = size_t(static_cast<char*>(p) - reinterpret_cast<char*>(span));
	if (span->sizeClass < kClassCount)
		return span->blockSize - (offset - kSpanHeader) % span->blockSize;
	if (span->sizeClass == kLargeClass)
		return size_t(span->spanCount) * g_spanSize - offset;
	return size_t(span->spanCount) * g_pageSize - offset;
}

void* RpMallocImpl::Reallocate(void* p, size_t size)
{
	if (!p)
		return Allocate(size);
	Span* span = SpanOf(p);
	size_t room = UsableSize(p);
	if (span->sizeClass < kClassCount) {
		if (span->blockSize >= size) {
			void* start = BlockStart(span, p);
			if (start != p)
				memmove(start, p, std::min(room, size));
			return start;
		}
	} else if (room >= size) {
		// A large or huge block stays while the new size needs at least half
		// of what it holds.
		if (span->sizeClass == kLargeClass ? size + kSpanHeader >= room / 2
										   : (size + kSpanHeader + g_pageSize - 1) / g_pageSize >= span->spanCount / 2)
			return p;
	}
	size_t ask = size > room ? std::max(size, room + room / 4 + room / 8) : size;
	void* q = Allocate(ask);
	if (!q)
		return nullptr;
	memcpy(q, p, std::min(room, size));
	Free(p);
	return q;
}

size_t RpMallocImpl::SpanSize() { return g_spanSize ? g_spanSize : 64 * 1024; }

RpBlockInfo RpMallocImpl::BlockInfo(void* p)
{
	Span* span = SpanOf(p);
	bool sized = span->sizeClass < kClassCount;
	return {span->sizeClass, sized ? span->blockSize : 0, sized ? 1 : span->spanCount};
}

int32_t RpMallocImpl::CurrentHeapId() { return t_heap ? t_heap->id : 0; }

} // namespace MOR
