// The script-thread scheduler's steps on a coroutine's state, read and
// written in place: it takes them on every wake and every sleep, where a
// call through the interface costs as much as the step itself. The
// interface's checks are the caller's to make: these trust their arguments.
#pragma once
#include "lgc.h"
#include "lua/luaStackValue.h"

namespace VEX {

// True while the thread runs or resumes another: it is neither suspended,
// nor new, nor finished.
inline bool LuaIsThreadActive(const lua_State* L) { return L->status == LUA_OK && L->ci != &L->base_ci; }
inline bool LuaIsMainThread(lua_State* L) { return G(L)->mainthread == L; }
// Neither running nor resuming another, nor the main thread: lua_resume may
// take it.
inline bool LuaCanResume(lua_State* L) { return !LuaIsMainThread(L) && !LuaIsThreadActive(L); }

// lua_isyieldable.
inline bool LuaIsYieldable(const lua_State* L) { return L->nny == 0; }

// lua_gettop.
inline int LuaStackCount(const lua_State* L) { return int(L->top - (L->ci->func + 1)); }
// lua_settop(L, 0).
inline void LuaEmptyStack(lua_State* L) { L->top = L->ci->func + 1; }
// Pushes the thread value onto L's stack, which has room for it; the
// thread's own stack is not touched.
inline void LuaPushThreadOf(lua_State* L, lua_State* thread)
{
	setthvalue(L, L->top, thread);
	++L->top;
}
// lua_pop(L, 1).
inline void LuaPopOne(lua_State* L) { --L->top; }

// Starts loading what resuming the suspended coroutine touches first: its
// current call frame and the values on top of its stack. Its own state
// should be in the cache already (the caller prefetched it earlier).
inline void LuaPrefetchThread(const lua_State* L)
{
	__builtin_prefetch(L->ci);
	__builtin_prefetch(L->stack);
	__builtin_prefetch(reinterpret_cast<const char*>(L->stack) + 64);
	__builtin_prefetch(L->top - 1);
}
// Starts loading the frame that the suspended coroutine's current frame
// returns to. Its current frame should be in the cache already
// (LuaPrefetchThread a little earlier).
inline void LuaPrefetchThreadCaller(const lua_State* L)
{
	if (const CallInfo* caller = L->ci->previous)
		__builtin_prefetch(caller);
}

} // namespace VEX
