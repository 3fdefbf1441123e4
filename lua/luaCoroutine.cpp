// The core's coroutine library, built from this file so that the yield
// jump (lua/luaUser.h) can recognise coroutine.yield and the engine's own
// yielding functions.
#include "lcorolib.c"

#include "lstate.h"
#include "lua/luaCore.h"

namespace {
lua_CFunction s_jumpYields[16];
int s_jumpYieldCount;
} // namespace

void VEX::LuaAllowYieldJump(lua_CFunction f)
{
	for (int i = 0; i < s_jumpYieldCount; ++i) {
		if (s_jumpYields[i] == f)
			return;
	}
	if (s_jumpYieldCount < int(sizeof s_jumpYields / sizeof s_jumpYields[0]))
		s_jumpYields[s_jumpYieldCount++] = f;
}

static bool YieldsByJump(const TValue* func)
{
	lua_CFunction f;
	if (ttislcf(func))
		f = fvalue(func);
	else if (ttisCclosure(func))
		f = clCvalue(func)->f;
	else
		return false;
	if (f == luaB_yield)
		return true;
	for (int i = 0; i < s_jumpYieldCount; ++i) {
		if (s_jumpYields[i] == f)
			return true;
	}
	return false;
}

// True when the running function yields by jump and every other frame of
// the coroutine is a script frame: then no native code lies between the
// yield and its resume, and a jump skips nothing that needs unwinding.
int LuaYieldCanJump(lua_State* L)
{
	const CallInfo* ci = L->ci;
	if (!YieldsByJump(ci->func))
		return 0;
	for (ci = ci->previous; ci && ci != &L->base_ci; ci = ci->previous) {
		if (!isLua(ci))
			return 0;
	}
	return 1;
}
