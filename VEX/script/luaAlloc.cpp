#include "VEX/script/luaAlloc.h"

#include "MOR/core/crDebug.h"
#include "MOR/memory/crPageAlloc.h"
#include "MOR/memory/crTlsf.h"
#include "VEX/script/luaState.h"
#include "platform/vm.h"

#include "lstate.h" // the collector's byte count and step multiplier

namespace VEX {

namespace {

size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

MOR::TlsfAllocator* s_heap;
IncrementalBlockProvider* s_heapRange; // the heap's provider, which the heap owns
uint32_t s_newBlocks;

// Blocks of up to kFrontMax bytes the core frees wait in a short list per
// block size, last in first out, and serve the next requests of that size:
// a block the collector has just swept is still in the cache when the next
// one of its size is made. A list holds at most kListBytes; blocks freed
// beyond that go back to the heap, where they merge with their free
// neighbours, so a long sweep leaves whole stretches that later runs are cut
// from in address order. The blocks stay used blocks of the heap the whole
// time, so usable sizes, reallocation and freeing to the heap work on them as
// on any block. An empty list takes a run of consecutive blocks from the
// heap. Before the heap would grow, or give up, every waiting block goes back
// to it: the heap grows and runs out as it would without the lists.
constexpr size_t kFrontMax = 256;
constexpr size_t kListBytes = 65536;
constexpr size_t kRunBytes = 2048; // a run's share of the heap, roughly

struct FrontBlock {
	FrontBlock* next;
};
struct FrontList {
	FrontBlock* head;
	size_t count;
};
FrontList s_front[kFrontMax / 8 + 1]; // by block size / 8
bool s_frontHolds;                    // some list may not be empty

// The size of block the heap makes for a request of at most kFrontMax.
size_t FrontSize(size_t size) { return size <= MOR::tlsf::kMinBlock ? MOR::tlsf::kMinBlock : (size + 7) & ~size_t(7); }

// False, keeping nothing, when the size's list is full.
bool FrontPush(void* p, size_t size)
{
	FrontList& list = s_front[size / 8];
	if (list.count * size >= kListBytes)
		return false;
	auto* b = static_cast<FrontBlock*>(p);
	b->next = list.head;
	list.head = b;
	++list.count;
	s_frontHolds = true;
	return true;
}

// Gives every waiting block back to the heap.
void FrontFlush()
{
	if (!s_frontHolds)
		return;
	for (FrontList& list : s_front) {
		while (FrontBlock* b = list.head) {
			list.head = b->next;
			s_heap->Free(b);
		}
		list.count = 0;
	}
	s_frontHolds = false;
}

// A block straight from the heap: within its regions, else once the
// waiting blocks went back to it, growing it by a region if need be.
[[gnu::noinline]] void* HeapAlloc(size_t size)
{
	if (void* p = s_heap->AllocWithin(size))
		return p;
	FrontFlush();
	return s_heap->Alloc(size, 1);
}

// A block of the request's size class when its list is empty.
[[gnu::noinline]] void* FrontRefill(size_t size)
{
	void* blocks[kRunBytes / (MOR::tlsf::kMinBlock + MOR::tlsf::kBlockOverhead)];
	const size_t count = s_heap->AllocRun(size, kRunBytes / (size + MOR::tlsf::kBlockOverhead), blocks);
	if (count == 0)
		return HeapAlloc(size);
	// Handed out in address order; a run fits in an empty list.
	for (size_t i = count; i-- > 1;)
		FrontPush(blocks[i], size);
	return blocks[0];
}

} // namespace

IncrementalBlockProvider::IncrementalBlockProvider()
	: m_blockSize(RoundUp(16u << 20, platform::VmPageSize()))
{
	const size_t range = RoundUp(RoundUp(size_t(m_maxBlocks) * m_blockSize, platform::VmPageSize()), platform::kVmGranularity);
	m_base = static_cast<char*>(platform::VmReserve(range));
	if (!m_base && MOR::LogDebug.m_enabled)
		MOR::LogDebug.PrintError("PageAllocator error: %s", platform::VmLastErrorText());
}

IncrementalBlockProvider::~IncrementalBlockProvider()
{
	if (!m_base)
		return;
	if (m_usedBlocks > 0 && !platform::VmDecommit(m_base, RoundUp(size_t(m_usedBlocks) * m_blockSize, platform::VmPageSize())))
		MOR::ReportPageAllocatorError();
	const size_t range = RoundUp(RoundUp(size_t(m_maxBlocks) * m_blockSize, platform::VmPageSize()), platform::kVmGranularity);
	if (!platform::VmRelease(m_base, range))
		MOR::ReportPageAllocatorError();
}

void IncrementalBlockProvider::Allocate(void*& address, size_t& size)
{
	address = nullptr;
	const size_t wanted = size ? size : 1;
	size = 0;
	const uint64_t blocks = (uint64_t(wanted) + m_blockSize - 1) / m_blockSize;
	if (!m_base || uint64_t(m_usedBlocks) + blocks > uint64_t(m_maxBlocks))
		return;
	char* at = m_base + size_t(m_usedBlocks) * m_blockSize;
	const size_t bytes = RoundUp(size_t(blocks) * m_blockSize, platform::VmPageSize());
	if (!platform::VmCommit(at, bytes)) {
		MOR::ReportPageAllocatorError();
		return;
	}
	platform::VmPreferLargePages(at, bytes);
	m_usedBlocks += int32_t(blocks);
	address = at;
	size = bytes;
}

void CreateLuaPageAllocator()
{
	if (!s_heap) {
		s_heapRange = new IncrementalBlockProvider();
		s_heap = new MOR::TlsfAllocator(s_heapRange);
	}
}

uint32_t LuaHeapOffset(const void* p)
{
	const char* base = s_heapRange ? s_heapRange->Base() : nullptr;
	const char* at = static_cast<const char*>(p);
	if (!base || at < base || size_t(at - base) >= s_heapRange->RangeSize() || size_t(at - base) > 0xFFFFFFFFu)
		return 0;
	return uint32_t(at - base);
}

const char* LuaHeapPointer(uint32_t offset)
{
	const char* base = s_heapRange ? s_heapRange->Base() : nullptr;
	return base && offset ? base + offset : nullptr;
}

MOR::TlsfAllocator* GetLuaHeap() { return s_heap; }

int64_t LuaGCStepMulFor(int32_t heapKiB)
{
	const int64_t stepMul =
		heapKiB > LuaMemEmergencyThreshold.m_value ? LuaMemEmergencyGCStepMul.m_value : LuaMemNormalGCStepMul.m_value;
	return stepMul < 40 ? 40 : stepMul;
}

void LuaTuneGC(lua_State* L)
{
	global_State* g = G(L);
	// The heap in use, as the collector counts it.
	const int32_t heapKiB = int32_t(uint32_t(uint64_t(g->totalbytes + g->GCdebt) / 1024));
	g->gcstepmul = int(LuaGCStepMulFor(heapKiB));
}

namespace {

[[gnu::noinline]] void TuneGCNow()
{
	if (lua_State* L = GetMainLuaState())
		LuaTuneGC(L);
}

[[gnu::noinline]] void* ResizeBlock(void* ptr, size_t nsize)
{
	if (void* p = s_heap->ReallocWithin(ptr, nsize))
		return p;
	FrontFlush();
	return s_heap->Realloc(ptr, nsize);
}

} // namespace

// The heap rounds sizes to 8 bytes (24 at least); small blocks go through
// the lists above. When a request does not fit, the waiting blocks go back
// to the heap, which grows by one provider region and retries once. A null
// result is the core's to handle: it collects fully and retries once before
// it raises a memory error. The lists' usual steps are inline; the rest is
// out of line, so that the usual steps keep few values across them.
void* LuaAlloc(void* /*ud*/, void* ptr, size_t /*osize*/, size_t nsize)
{
	if (nsize == 0) {
		if (ptr) {
			const size_t size = MOR::tlsf::UsedBlockSize(ptr);
			if (size > kFrontMax || !FrontPush(ptr, size))
				s_heap->Free(ptr);
		}
		return nullptr;
	}
	if (ptr)
		return ResizeBlock(ptr, nsize);
	if (++s_newBlocks % 1024 == 0) [[unlikely]]
		TuneGCNow();
	if (nsize > kFrontMax)
		return HeapAlloc(nsize);
	const size_t size = FrontSize(nsize);
	FrontList& list = s_front[size / 8];
	FrontBlock* b = list.head;
	if (!b)
		return FrontRefill(size);
	// The next block of the size is asked for now, to be in the cache when
	// it is handed out.
	FrontBlock* next = b->next;
	list.head = next;
	--list.count;
	if (next) {
		for (size_t at = 0; at < size; at += 64)
			__builtin_prefetch(reinterpret_cast<char*>(next) + at, 1);
	}
	return b;
}

uint32_t LuaNewBlockCount() { return s_newBlocks; }

} // namespace VEX
