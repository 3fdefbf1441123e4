// Script-thread support that needs the core's internals: returning a
// coroutine to the state of a new one, telling a running one from a
// suspended one, and pushing a thread without touching its own stack.
#include "lapi.h"
#include "ldo.h"
#include "lfunc.h"
#include "lstate.h"
#include "lua/luaCore.h"

namespace VEX {

void ResetScriptThread(lua_State* L)
{
	luaF_close(L, L->stack); // upvalues still open on the stack keep their values
	CallInfo* ci = &L->base_ci;
	L->ci = ci;
	luaE_freeCI(L);
	ci->func = L->stack;
	ci->callstatus = 0;
	setnilvalue(L->stack);
	L->top = L->stack + 1;
	ci->top = L->top + LUA_MINSTACK;
	L->status = LUA_OK;
	L->errfunc = 0;
}

bool LuaIsThreadActive(lua_State* L) { return L->status == LUA_OK && L->ci != &L->base_ci; }

bool LuaIsMainThread(lua_State* L) { return G(L)->mainthread == L; }

void LuaPrefetchThread(lua_State* L)
{
	// The frame a resume returns through and the bottom and top of the stack.
	__builtin_prefetch(L->ci);
	__builtin_prefetch(L->stack);
	__builtin_prefetch(reinterpret_cast<const char*>(L->stack) + 64);
	__builtin_prefetch(L->top - 1);
}

void LuaPrefetchThreadCaller(lua_State* L)
{
	if (const CallInfo* caller = L->ci->previous)
		__builtin_prefetch(caller);
}

void LuaPushThreadOf(lua_State* L, lua_State* thread)
{
	setthvalue(L, L->top, thread);
	api_incr_top(L);
}

} // namespace VEX
