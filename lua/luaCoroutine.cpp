// The core's coroutine library, built from this file so that the yield
// jump (lua/luaUser.h) can recognise coroutine.yield.
#include "lcorolib.c"

#include "lstate.h"

// True when the running function is coroutine.yield and every other frame of
// the coroutine is a script frame: then no native code lies between the
// yield and its resume, and a jump skips nothing that needs unwinding.
int LuaYieldCanJump(lua_State* L)
{
	const CallInfo* ci = L->ci;
	if (!ttislcf(ci->func) || fvalue(ci->func) != luaB_yield)
		return 0;
	for (ci = ci->previous; ci && ci != &L->base_ci; ci = ci->previous) {
		if (!isLua(ci))
			return 0;
	}
	return 1;
}
