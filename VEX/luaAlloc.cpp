#include "VEX/luaAlloc.h"

#include "MOR/crDebug.h"
#include "MOR/crPageAlloc.h"
#include "MOR/crTlsf.h"
#include "VEX/luaState.h"
#include "platform/vm.h"

#include "lstate.h" // the collector's byte count and step multiplier

namespace VEX {

namespace {

size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

MOR::TlsfAllocator* s_heap;
uint32_t s_newBlocks;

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
	if (!s_heap)
		s_heap = new MOR::TlsfAllocator(new IncrementalBlockProvider());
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

// The heap rounds sizes to 8 bytes (24 at least), grows by one provider
// region when a request does not fit and retries once. A null result is the
// core's to handle: it collects fully and retries once before it raises a
// memory error.
void* LuaAlloc(void* /*ud*/, void* ptr, size_t /*osize*/, size_t nsize)
{
	if (nsize == 0) {
		s_heap->Free(ptr);
		return nullptr;
	}
	if (!ptr) {
		if (++s_newBlocks % 1024 == 0) {
			if (lua_State* L = GetMainLuaState())
				LuaTuneGC(L);
		}
		return s_heap->Alloc(nsize, 1);
	}
	return s_heap->Realloc(ptr, nsize);
}

uint32_t LuaNewBlockCount() { return s_newBlocks; }

} // namespace VEX
