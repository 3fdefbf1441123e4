// The core's interpreter loop, built from this file so that a generic for
// calls a native iterator without the general call's detour: the loop's
// call of its iterator (luaD_call in the loop instruction) is CallIterator
// below. Everything else is the stock interpreter.
#define lvm_c
#define LUA_CORE
#include "lprefix.h"

#include "ldo.h"
#include "lstate.h"

static inline void CallIterator(lua_State* L, StkId func, int nResults);

#define luaD_call CallIterator
#include "lvm.c"
#undef luaD_call

// The general call does, for a native function: a dispatch on the callee's
// type, the stack check, a new frame, the call hook, the call, and then,
// out of line, the return hook and the move of the results. Here, while no
// hook is set, the C-stack count has room and the stack needs no growth,
// the same steps are written out for a native callee; any other call, and
// a return that finds a hook set by the callee, takes the core's own code.
// Errors and yields leave the frame exactly as the general call's would.
static inline void CallIterator(lua_State* L, StkId func, int nResults)
{
	lua_CFunction f;
	if (ttisCclosure(func))
		f = clCvalue(func)->f;
	else if (ttislcf(func))
		f = fvalue(func);
	else
		f = nullptr;
	if (!f || L->hookmask || nResults < 0 || L->nCcalls + 1 >= LUAI_MAXCCALLS || L->stack_last - L->top <= LUA_MINSTACK) {
		luaD_call(L, func, nResults);
		return;
	}
	L->nCcalls++;
	CallInfo* ci = L->ci->next ? L->ci->next : luaE_extendCI(L);
	L->ci = ci;
	ci->nresults = nResults;
	ci->func = func;
	ci->top = L->top + LUA_MINSTACK;
	ci->callstatus = 0;
	const int n = (*f)(L);
	const StkId first = L->top - n;
	if (L->hookmask & (LUA_MASKRET | LUA_MASKLINE)) { // set by the callee
		luaD_poscall(L, ci, first, n);
	} else {
		const StkId res = ci->func; // the stack may have moved
		L->ci = ci->previous;
		int i = 0;
		for (; i < nResults && i < n; i++)
			setobjs2s(L, res + i, first + i);
		for (; i < nResults; i++)
			setnilvalue(res + i);
		L->top = res + nResults;
	}
	L->nCcalls--;
}
