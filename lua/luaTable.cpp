// The core's table module, with in-place clearing added. It is built from
// this file because clearing needs the module's shared empty node.
#include "ltable.c"

#include "lua/luaCore.h"
#include "lua/luaStackValue.h"

namespace VEX {

void LuaClearTable(lua_State* L, int index)
{
	Table* t = static_cast<Table*>(const_cast<void*>(lua_topointer(L, index)));
	if (!isdummy(t))
		luaM_freearray(L, t->node, size_t(sizenode(t)));
	t->node = cast(Node*, dummynode);
	t->lsizenode = 0;
	t->lastfree = NULL; // marks the shared empty node, as in a new table
	luaM_freearray(L, t->array, t->sizearray);
	t->array = NULL;
	t->sizearray = 0;
	t->flags = cast_byte(~0); // an empty table holds no metamethod fields
}

void* LuaRawGetUserDataAt(lua_State* L, int index, bool key)
{
	if (LuaIsPseudoIndex(index)) { // the interface's own lookup
		if (lua_type(L, index) != LUA_TTABLE)
			return nullptr;
		lua_pushboolean(L, key);
		lua_rawget(L, index); // a pseudo-index does not move with the push
		void* p = lua_touserdata(L, -1);
		lua_pop(L, 1);
		return p;
	}
	const TValue* o = LuaStackValue(L, index);
	if (!o || !ttistable(o))
		return nullptr;
	// Boolean keys live in the hash part only, at the node their value picks.
	const Table* t = hvalue(o);
	for (const Node* n = hashboolean(t, int(key));; n += gnext(n)) {
		const TValue* k = gkey(n);
		if (ttisboolean(k) && bvalue(k) == int(key)) {
			const TValue* v = gval(n);
			return ttislightuserdata(v) ? pvalue(v) : ttisfulluserdata(v) ? getudatamem(uvalue(v)) : nullptr;
		}
		if (gnext(n) == 0)
			return nullptr;
	}
}

int LuaRawGetPointerInUpvalue(lua_State* L, int n, const void* p)
{
	lua_pushnil(L);
	const TValue* func = L->ci->func;
	if (!ttisCclosure(func) || n < 1 || n > clCvalue(func)->nupvalues || !ttistable(&clCvalue(func)->upvalue[n - 1]))
		return LUA_TNIL;
	// Light userdata keys live in the hash part only, at the node their
	// address picks.
	const Table* t = hvalue(&clCvalue(func)->upvalue[n - 1]);
	for (const Node* node = hashpointer(t, p);; node += gnext(node)) {
		const TValue* k = gkey(node);
		if (ttislightuserdata(k) && pvalue(k) == p) {
			setobj2s(L, L->top - 1, gval(node));
			return ttnov(L->top - 1);
		}
		if (gnext(node) == 0)
			return LUA_TNIL;
	}
}

} // namespace VEX
