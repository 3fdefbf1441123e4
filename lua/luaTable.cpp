// The core's table module, with in-place clearing, raw reads of the engine's
// record keys and hinted reads added. It is built from this file because
// clearing needs the module's shared empty node.
#include "ltable.c"

#include "lua/luaCore.h"
#include "lua/luaStackValue.h"
#include "ltm.h"

#include <cstddef>
#include <cstdint>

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

// lua_touserdata of t[key], read raw. Boolean keys live in the hash part
// only, at the node their value picks.
static void* UserDataUnderBoolean(const Table* t, bool key)
{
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
	return o && ttistable(o) ? UserDataUnderBoolean(hvalue(o), key) : nullptr;
}

void* LuaRawGetElementUserDataAt(lua_State* L, int index, lua_Integer i, bool key)
{
	if (LuaIsPseudoIndex(index)) {
		if (lua_type(L, index) != LUA_TTABLE)
			return nullptr;
		lua_rawgeti(L, index, i);
		void* p = LuaRawGetUserDataAt(L, -1, key);
		lua_pop(L, 1);
		return p;
	}
	const TValue* o = LuaStackValue(L, index);
	if (!o || !ttistable(o))
		return nullptr;
	const TValue* element = luaH_getint(hvalue(o), i);
	return ttistable(element) ? UserDataUnderBoolean(hvalue(element), key) : nullptr;
}

int LuaRawGetPointerInUpvalue(lua_State* L, int n, const void* p, const void** hint)
{
	lua_pushnil(L);
	const TValue* upvalue = LuaRunningUpvalue(L, n);
	if (!upvalue || !ttistable(upvalue))
		return LUA_TNIL;
	const Table* t = hvalue(upvalue);
	// The hinted node, when it is a node of t's that holds the key: keys are
	// unique in a table, so it is the key's entry whatever happened since.
	const uintptr_t first = reinterpret_cast<uintptr_t>(gnode(t, 0));
	const uintptr_t bytes = uintptr_t(sizenode(t)) * sizeof(Node);
	if (hint) {
		const uintptr_t at = reinterpret_cast<uintptr_t>(*hint) - first;
		if (at < bytes && at % sizeof(Node) == 0) {
			const Node* node = static_cast<const Node*>(*hint);
			const TValue* k = gkey(node);
			if (ttislightuserdata(k) && pvalue(k) == p) {
				setobj2s(L, L->top - 1, gval(node));
				return ttnov(L->top - 1);
			}
		}
	}
	// Light userdata keys live in the hash part only, at the node their
	// address picks.
	for (const Node* node = hashpointer(t, p);; node += gnext(node)) {
		const TValue* k = gkey(node);
		if (ttislightuserdata(k) && pvalue(k) == p) {
			if (hint && uintptr_t(reinterpret_cast<uintptr_t>(node) - first) < bytes)
				*hint = node;
			setobj2s(L, L->top - 1, gval(node));
			return ttnov(L->top - 1);
		}
		if (gnext(node) == 0)
			return LUA_TNIL;
	}
}

// t[key] for a short-string or integer key, through a hint: the node the
// hint names is used when it is a node of t's hash part and holds that very
// key (keys are unique in a table, so it is the key's entry whatever
// happened to t since); else the table's own lookup, whose hit in the hash
// part becomes the hint. A hint left by other nodes can lie inside t's at
// another offset, so it must fall on a node's start.
[[gnu::always_inline]] static inline const TValue* HintedGet(Table* t, const TValue* key, const void*& hint)
{
	const uintptr_t first = reinterpret_cast<uintptr_t>(gnode(t, 0));
	const uintptr_t bytes = uintptr_t(sizenode(t)) * sizeof(Node);
	const uintptr_t at = reinterpret_cast<uintptr_t>(hint);
	if (at - first < bytes && (at - first) % sizeof(Node) == 0) {
		const TValue* k = gkey(static_cast<const Node*>(hint));
		if (k->tt_ == key->tt_ && k->value_.gc == key->value_.gc) // the bits of a string pointer or an integer
			return gval(static_cast<const Node*>(hint));
	}
	const TValue* v = ttisinteger(key) ? luaH_getint(t, ivalue(key)) : luaH_getshortstr(t, tsvalue(key));
	if (uintptr_t(reinterpret_cast<uintptr_t>(v) - first) < bytes)
		hint = v; // a node's value is its first member
	return v;
}

int LuaGetTableHinted(lua_State* L, int index, LuaGetHints& hints)
{
	static_assert(sizeof(lua_Integer) == sizeof(GCObject*) && offsetof(Node, i_val) == 0);
	const TValue* t = LuaIsPseudoIndex(index) ? nullptr : LuaStackValue(L, index);
	TValue* key = L->top - 1;
	if (!t || !ttistable(t) || !(ttisshrstring(key) || ttisinteger(key)))
		return lua_gettable(L, index);
	constexpr int kLevels = int(sizeof hints.nodes / sizeof hints.nodes[0]) / 2;
	for (int level = 0;; ++level) {
		Table* h = hvalue(t);
		const TValue* slot = HintedGet(h, key, hints.nodes[2 * level]);
		if (!ttisnil(slot)) {
			setobj2s(L, key, slot);
			return ttnov(key);
		}
		// The metatable's __index as fasttm reads it: a flagged absence, or
		// the field itself.
		Table* mt = h->metatable;
		const TValue* tm = nullptr;
		if (mt && !(mt->flags & (1u << TM_INDEX))) {
			TValue name;
			setsvalue(L, &name, G(L)->tmname[TM_INDEX]);
			tm = HintedGet(mt, &name, hints.nodes[2 * level + 1]);
		}
		if (!tm || ttisnil(tm)) {
			setnilvalue(key);
			return LUA_TNIL;
		}
		// A function, a value indexed in turn, or a chain longer than the
		// hints: the core goes on from here.
		if (!ttistable(tm) || level + 1 == kLevels) {
			luaV_finishget(L, t, key, key, slot);
			return ttnov(L->top - 1);
		}
		t = tm;
	}
}

} // namespace VEX
