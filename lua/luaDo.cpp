// The core's calls and errors, built from this file with the engine's
// protected call beside them: the socket dispatch calls a script method for
// every message, and the interface's lua_pcall takes four frames and a
// setjmp to reach the call.
#include "ldo.c"

#include "lua/luaCore.h"

namespace VEX {

int LuaPCallNoResults(lua_State* L, int nargs, int errfunc)
{
	// The steps of lua_pcall's conventional call (luaD_pcall around
	// luaD_rawrunprotected), in one frame. Errors arrive as exceptions; no
	// yield jumps here, since the call does not allow yields (nny), so the
	// protection needs no jump buffer.
	StkId func = L->top - (nargs + 1);
	const ptrdiff_t oldTop = savestack(L, func);
	CallInfo* oldCi = L->ci;
	const lu_byte oldAllowHook = L->allowhook;
	const unsigned short oldNny = L->nny;
	const unsigned short oldCcalls = L->nCcalls;
	const ptrdiff_t oldErrfunc = L->errfunc;
	L->errfunc = errfunc > 0 ? savestack(L, oldCi->func + errfunc) : 0;
	lua_longjmp lj;
	lj.status = LUA_OK;
	lj.previous = L->errorJmp;
	L->errorJmp = &lj;
	try {
		luaD_callnoyield(L, func, 0);
	} catch (...) {
		if (lj.status == LUA_OK)
			lj.status = -1;
	}
	L->errorJmp = lj.previous;
	L->nCcalls = oldCcalls;
	if (lj.status != LUA_OK) [[unlikely]] {
		StkId top = restorestack(L, oldTop);
		luaF_close(L, top);
		seterrorobj(L, lj.status, top);
		L->ci = oldCi;
		L->allowhook = oldAllowHook;
		L->nny = oldNny;
		luaD_shrinkstack(L);
	}
	L->errfunc = oldErrfunc;
	return lj.status;
}

} // namespace VEX
