// The core's collector, built from this file so that it frees a dead object
// by asking the state's allocator straight: a sweep frees one object per
// dead string, and the core's generic resize costs as much again as the
// allocator's own free. Everything else is the stock collector.
#define lgc_c
#define LUA_CORE
#include "lprefix.h"

#include "lmem.h"
#include "lstate.h"

// luaM_realloc_ of a block to size 0, which cannot fail.
static inline void FreeCounted(lua_State* L, void* block, size_t size)
{
	global_State* g = G(L);
	(*g->frealloc)(g->ud, block, size, 0);
	g->GCdebt -= l_mem(size);
}

#undef luaM_freemem
#define luaM_freemem(L, b, s) FreeCounted(L, (b), (s))
#include "lgc.c"
#undef luaM_freemem
