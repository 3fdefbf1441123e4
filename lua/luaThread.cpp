// Script-thread support that needs the core's internals: returning a
// coroutine to the state of a new one.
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

} // namespace VEX
