// Reading a stack slot or an upvalue of the running function without the
// interface's checks, for the readers that the engine calls on every native
// call.
#pragma once
#include "lstate.h"
#include "lua/luaCore.h"

namespace VEX {

// Pseudo-indices (upvalues, the registry) name no stack slot: callers look
// them up through the interface.
inline bool LuaIsPseudoIndex(int index) { return index <= LUA_REGISTRYINDEX; }

// The value at a stack index that is no pseudo-index: positive indices count
// from the function, negative ones from the top. Null past the top.
inline const TValue* LuaStackValue(lua_State* L, int index)
{
	if (index > 0) {
		const TValue* o = L->ci->func + index;
		return o < L->top ? o : nullptr;
	}
	return L->top + index;
}

// The running native closure's upvalue n (1-based); null when the running
// function is no native closure with that upvalue.
inline const TValue* LuaRunningUpvalue(lua_State* L, int n)
{
	const TValue* func = L->ci->func;
	if (!ttisCclosure(func) || n < 1 || n > clCvalue(func)->nupvalues)
		return nullptr;
	return &clCvalue(func)->upvalue[n - 1];
}

// lua_touserdata of the running native closure's upvalue n (1-based), read
// straight from the closure; null when the running function is no native
// closure with that upvalue.
inline void* LuaUpvalueUserData(lua_State* L, int n)
{
	const TValue* o = LuaRunningUpvalue(L, n);
	if (!o)
		return nullptr;
	if (ttisfulluserdata(o))
		return getudatamem(uvalue(o));
	return ttislightuserdata(o) ? pvalue(o) : nullptr;
}

// LuaToIntegerIfNumber of a stack index that is no pseudo-index, an integer
// read in place.
inline bool LuaStackIntegerIfNumber(lua_State* L, int index, lua_Integer& out)
{
	const TValue* o = LuaStackValue(L, index);
	if (o && ttisinteger(o)) {
		out = ivalue(o);
		return true;
	}
	return LuaToIntegerIfNumber(L, index, out);
}

} // namespace VEX
