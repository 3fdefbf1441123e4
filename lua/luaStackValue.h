// Reading a stack slot of the running function without the interface's
// checks, for the readers that the engine calls on every native call.
#pragma once
#include "lstate.h"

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

} // namespace VEX
