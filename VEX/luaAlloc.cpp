#include "VEX/luaAlloc.h"

#include "VEX/luaState.h"

#include "lstate.h" // the collector's byte count and step multiplier

#include <cstdlib>

namespace VEX {

namespace {
uint32_t s_newBlocks;

void* HeapAlloc(size_t size) { return malloc(size); }
void* HeapRealloc(void* p, size_t size) { return realloc(p, size); }
void HeapFree(void* p) { free(p); }
} // namespace

void CreateLuaPageAllocator() {}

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

void* LuaAlloc(void* /*ud*/, void* ptr, size_t /*osize*/, size_t nsize)
{
	if (nsize == 0) {
		HeapFree(ptr);
		return nullptr;
	}
	if (!ptr) {
		if (++s_newBlocks % 1024 == 0) {
			if (lua_State* L = GetMainLuaState())
				LuaTuneGC(L);
		}
		return HeapAlloc(nsize);
	}
	// A null result is the core's to handle: it collects fully and retries
	// once before it raises a memory error.
	return HeapRealloc(ptr, nsize);
}

uint32_t LuaNewBlockCount() { return s_newBlocks; }

} // namespace VEX
