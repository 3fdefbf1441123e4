// The core's interpreter loop, built from this file so that its calls,
// returns and comparisons take their common case without the general
// code's detours: the loop's call of a generic for's iterator (luaD_call in
// the loop instruction) is CallIterator below, its calls and returns
// (luaD_precall, luaD_poscall) are EnterCall and LeaveCall, and its order
// and equality tests of two numbers are answered in place. Everything else
// is the stock interpreter, but for the equality of an integer and a float,
// which the engine's own luaV_equalobj keeps exact.
#define lvm_c
#define LUA_CORE
#include "lprefix.h"

#include "ldo.h"
#include "lfunc.h"
#include "lstate.h"
#include "ltable.h"
#include "lvm.h"

static inline void CallIterator(lua_State* L, StkId func, int nResults);
static inline int EnterCall(lua_State* L, StkId func, int nResults);
static inline int LeaveCall(lua_State* L, CallInfo* ci, StkId first, int n);

// The loop passes its registers and constants as TValue*, so these
// overloads, not the core's const ones, take its comparisons: two integers
// or two floats are compared here, anything else by the core.
static inline int luaV_lessthan(lua_State* L, TValue* l, TValue* r)
{
	if (ttisinteger(l) && ttisinteger(r))
		return ivalue(l) < ivalue(r);
	if (ttisfloat(l) && ttisfloat(r))
		return luai_numlt(fltvalue(l), fltvalue(r));
	return luaV_lessthan(L, static_cast<const TValue*>(l), r);
}
static inline int luaV_lessequal(lua_State* L, TValue* l, TValue* r)
{
	if (ttisinteger(l) && ttisinteger(r))
		return ivalue(l) <= ivalue(r);
	if (ttisfloat(l) && ttisfloat(r))
		return luai_numle(fltvalue(l), fltvalue(r));
	return luaV_lessequal(L, static_cast<const TValue*>(l), r);
}
static inline int luaV_equalobj(lua_State* L, TValue* l, TValue* r)
{
	if (ttisinteger(l) && ttisinteger(r))
		return ivalue(l) == ivalue(r);
	return luaV_equalobj(L, static_cast<const TValue*>(l), r);
}

// A number operand that is an integer converts in place, not through the
// core's general conversion (which also reads strings).
#undef tonumber
#define tonumber(o, n)                                                                                           \
	(ttisfloat(o) ? (*(n) = fltvalue(o), 1) : ttisinteger(o) ? (*(n) = cast_num(ivalue(o)), 1) : luaV_tonumber_(o, n))

// The loop's table reads: a short-string key goes straight to the string
// lookup, an integer key within the array part straight to its slot.
static inline const TValue* GetFromTable(Table* t, const TValue* key)
{
	if (ttisshrstring(key))
		return luaH_getshortstr(t, tsvalue(key));
	if (ttisinteger(key) && l_castS2U(ivalue(key)) - 1u < t->sizearray)
		return &t->array[ivalue(key) - 1];
	return luaH_get(t, key);
}
static inline const TValue* GetStringFromTable(Table* t, TString* key)
{
	return key->tt == LUA_TSHRSTR ? luaH_getshortstr(t, key) : luaH_getstr(t, key);
}

// The core's equality is built under another name and the engine's own,
// below, takes its place; the loop's test still goes through the overload
// above.
int CoreEqualObj(lua_State* L, const TValue* t1, const TValue* t2);
static inline int CoreEqualObj(lua_State* L, TValue* l, TValue* r) { return luaV_equalobj(L, l, r); }

#define luaH_get GetFromTable
#define luaH_getstr GetStringFromTable
#define luaD_call CallIterator
#define luaD_precall EnterCall
#define luaD_poscall LeaveCall
#define luaV_equalobj CoreEqualObj
#include "lvm.c"
#undef luaH_get
#undef luaH_getstr
#undef luaD_call
#undef luaD_precall
#undef luaD_poscall
#undef luaV_equalobj

// An integer and a float are equal only when they are the same number. The
// core compares them through its float-to-integer conversion, which floors
// in this build, so it took 0.5 for 0: table lookups of such keys then
// depended on the layout of the hash chains, and next() could cycle for
// ever between a float key and the integer key it was taken for.
int luaV_equalobj(lua_State* L, const TValue* t1, const TValue* t2)
{
	if (ttisnumber(t1) && ttisnumber(t2) && ttype(t1) != ttype(t2)) {
		lua_Integer i1, i2;
		return luaV_tointeger(t1, &i1, 0) && luaV_tointeger(t2, &i2, 0) && i1 == i2;
	}
	return CoreEqualObj(L, t1, t2);
}

// Moves a finished call's n results from first to the callee's slot and
// leaves its caller's frame current, as the general return does while no
// return or line hook is set; 0 when the caller takes every result.
static inline int FinishCall(lua_State* L, CallInfo* ci, StkId first, int n)
{
	const int wanted = ci->nresults;
	const StkId res = ci->func;
	L->ci = ci->previous;
	const int count = wanted == LUA_MULTRET ? n : wanted;
	int i = 0;
	for (; i < count && i < n; i++)
		setobjs2s(L, res + i, first + i);
	for (; i < count; i++)
		setnilvalue(res + i);
	L->top = res + count;
	return wanted != LUA_MULTRET;
}

static inline int LeaveCall(lua_State* L, CallInfo* ci, StkId first, int n)
{
	if (L->hookmask & (LUA_MASKRET | LUA_MASKLINE))
		return luaD_poscall(L, ci, first, n);
	return FinishCall(L, ci, first, n);
}

// The native function at func, or null when func holds no native function.
static inline lua_CFunction NativeFunctionAt(StkId func)
{
	if (ttisCclosure(func))
		return clCvalue(func)->f;
	if (ttislcf(func))
		return fvalue(func);
	return nullptr;
}

// The frame the general call makes for a native callee at func, made current.
static inline CallInfo* EnterNativeFrame(lua_State* L, StkId func, int nResults)
{
	CallInfo* ci = L->ci->next ? L->ci->next : luaE_extendCI(L);
	L->ci = ci;
	ci->nresults = nResults;
	ci->func = func;
	ci->top = L->top + LUA_MINSTACK;
	ci->callstatus = 0;
	return ci;
}
// Calls the native function f at func as the general call does once its
// checks passed (no hook set, room on the stack): a new frame, the call,
// and the move of its results. Errors and yields leave the frame exactly as
// the general call's would; a return that finds a hook set by the callee
// takes the general return.
static inline void CallNative(lua_State* L, StkId func, lua_CFunction f, int nResults)
{
	CallInfo* ci = EnterNativeFrame(L, func, nResults);
	const int n = (*f)(L);
	LeaveCall(L, ci, L->top - n, n);
}

// A generic for's call of its iterator: the general call's steps for a
// native callee, while no hook is set, the C-stack count has room and the
// stack needs no growth; any other call takes the core's own code. The loop
// of one variable takes one result, which is moved here without the general
// return's count loops.
static inline void CallIterator(lua_State* L, StkId func, int nResults)
{
	// The loop instruction has just copied the iterator to func from three
	// slots below, in one 16-byte store: it is read where it came from, as a
	// read of a part of that store would wait for it to reach the cache.
	const lua_CFunction f = NativeFunctionAt(func - 3);
	if (!f || L->hookmask || L->nCcalls + 1 >= LUAI_MAXCCALLS || L->stack_last - L->top <= LUA_MINSTACK) {
		luaD_call(L, func, nResults);
		return;
	}
	if (nResults != 1) {
		L->nCcalls++;
		CallNative(L, func, f, nResults);
		L->nCcalls--;
		return;
	}
	CallInfo* caller = L->ci;
	L->nCcalls++;
	CallInfo* ci = EnterNativeFrame(L, func, 1);
	const int n = (*f)(L);
	if (L->hookmask & (LUA_MASKRET | LUA_MASKLINE)) [[unlikely]] {
		luaD_poscall(L, ci, L->top - n, n);
	} else {
		// The callee may have grown the stack: its slot is read from its frame.
		const StkId res = ci->func;
		L->ci = caller;
		if (n > 0) {
			setobjs2s(L, res, L->top - n);
		} else {
			setnilvalue(res);
		}
		L->top = res + 1;
	}
	L->nCcalls--;
}

// The general call's preparation, while no hook is set and the stack needs
// no growth, for a native callee (called here) and for a script function
// with a fixed number of parameters (its frame entered); a vararg function,
// a value called through its metatable and any call that must grow the
// stack take the core's own code.
static inline int EnterCall(lua_State* L, StkId func, int nResults)
{
	if (L->hookmask)
		return luaD_precall(L, func, nResults);
	if (ttisLclosure(func)) {
		const Proto* p = clLvalue(func)->p;
		const int frameSize = p->maxstacksize;
		if (p->is_vararg || L->stack_last - L->top <= frameSize)
			return luaD_precall(L, func, nResults);
		for (int n = cast_int(L->top - func) - 1; n < p->numparams; n++)
			setnilvalue(L->top++); // missing arguments
		CallInfo* ci = L->ci->next ? L->ci->next : luaE_extendCI(L);
		L->ci = ci;
		ci->nresults = nResults;
		ci->func = func;
		ci->u.l.base = func + 1;
		L->top = ci->top = func + 1 + frameSize;
		ci->u.l.savedpc = p->code;
		ci->callstatus = CIST_LUA;
		return 0;
	}
	const lua_CFunction f = NativeFunctionAt(func);
	if (!f || L->stack_last - L->top <= LUA_MINSTACK)
		return luaD_precall(L, func, nResults);
	CallNative(L, func, f, nResults);
	return 1;
}
