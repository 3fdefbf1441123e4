// The engine's functions in the script table "table": sorts by a field path
// or by distance, nearest and farthest searches, counting and searching,
// weighted random choice, safe field paths, array maintenance, copies,
// inversions, key lists and table comparison.
//
// Array elements are read and written raw; fields of elements go through
// metamethods. Bad arguments are reported ("%s: %s" with the function's
// name), never raised.
#include "VEX/script/luaTableLib.h"

#include "MOR/math/crRandom.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaBaseLib.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaLibs.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "lua/luaCore.h"

#include <cstdio>
#include <cstring>

namespace VEX {

using MOR::Point;

namespace {

void ReportArg(lua_State* L, const char* name, const char* message) { LuaReportArgError(L, name, message, 1); }

// A plain report, without a function's name.
void ReportPlain(lua_State* L, const char* message) { LuaReportError(L, message, 1); }

// The argument count less the nil arguments at its end, stopping at floor.
int StrippedCount(lua_State* L, int floor)
{
	// A missing argument is not made up for: with one argument and a floor of 2 the result is 1,
	// so a caller can test it against its minimum.
	int n = lua_gettop(L);
	while (n > floor && lua_isnil(L, n))
		--n;
	return n;
}

// --- Distances -------------------------------------------------------------------

// An element as a point: a point value, or a game object's visual position.
bool ReadPoint(lua_State* L, int index, Point& out)
{
	// Point values are tried first. The lua_type test below keeps LuaReadValue away from numbers,
	// strings and nil, so a caller may pass whatever an array slot holds and go by the result.
	if (const Point* p = LuaToPoint(L, index)) {
		out = *p;
		return true;
	}
	return lua_type(L, index) == LUA_TTABLE && LuaReadValue(L, index, out) == nullptr;
}

// Wrapping 32-bit differences, squared in 64 bits, summed unsigned.
uint64_t Dist2(const Point& a, const Point& b, bool in3D)
{
	const auto sq = [](int32_t u, int32_t v) {
		// The largest square is 2^62, so three of them add up to at most 3 * 2^62. That fits in
		// uint64_t but not in int64_t, which is why the squares are cast before they are summed.
		const int64_t d = int32_t(uint32_t(u) - uint32_t(v));
		return uint64_t(d * d);
	};
	uint64_t d = sq(a.x, b.x) + sq(a.y, b.y);
	// Height counts only when both points have one. An element without z is therefore measured in
	// the plane, even by the 3D functions.
	if (in3D && a.z != MOR::nInvalidZ && b.z != MOR::nInvalidZ)
		d += sq(a.z, b.z);
	return d;
}

// Orders two stack values by their distance to pt. Equal distances are decided by x, then y, then
// z, so different positions at the same distance still have a fixed order.
struct DistanceLess {
	Point pt;
	bool in3D;

	bool operator()(lua_State* L, int a, int b) const
	{
		// An element is never less than itself, and this answers it without reading the points.
		if (lua_rawequal(L, a, b))
			return false;
		Point pa{0, 0, MOR::nInvalidZ}, pb{0, 0, MOR::nInvalidZ};
		ReadPoint(L, a, pa);
		ReadPoint(L, b, pb);
		const uint64_t da = Dist2(pa, pt, in3D), db = Dist2(pb, pt, in3D);
		if (da != db)
			return da < db;
		if (pa.x != pb.x)
			return pa.x < pb.x;
		if (pa.y != pb.y)
			return pa.y < pb.y;
		return pa.z < pb.z;
	}
};

// --- Sorts -----------------------------------------------------------------------

struct FieldLess {
	// For sortby_field(t, "pos", "x") the path is arguments 2 to 3 and the key of an element e is
	// e.pos.x. When last is below first the path is empty and the key is the element itself.
	int first, last; // the argument positions of the path
	bool descending;

	// Pushes e[k1][k2]...[kn] of the value at index.
	void PushKey(lua_State* L, int index) const
	{
		lua_pushvalue(L, index);
		for (int k = first; k <= last; ++k) {
			// Each step pushes the next key, swaps it for the field's value and removes the
			// parent, so the stack grows by exactly one value whatever the path's length.
			lua_pushvalue(L, k);
			lua_gettable(L, -2);
			lua_remove(L, -2);
		}
	}
	bool operator()(lua_State* L, int a, int b) const
	{
		// Descending order swaps the operands instead of negating the result, so equal keys still
		// answer false both ways. a and b must be absolute indexes, because the first PushKey
		// moves the top. Lua raises an error if a link of the path can't be indexed or the keys
		// can't be compared.
		PushKey(L, descending ? b : a);
		PushKey(L, descending ? a : b);
		const bool less = lua_compare(L, -2, -1, LUA_OPLT);
		lua_pop(L, 2);
		return less;
	}
};

// Order for plain values, used by table.keys to sort its result.
struct ValueLess {
	bool operator()(lua_State* L, int a, int b) const { return LuaValueLess(L, a, b); }
};

int SortByField(lua_State* L, const char* name, bool descending)
{
	if (lua_type(L, 1) != LUA_TTABLE) {
		ReportArg(L, name, "lua_type(L, 1) == LUA_TTABLE");
		return 0;
	}
	// Only an explicit nil is refused here. With the argument absent lua_type gives LUA_TNONE, and
	// the elements are then sorted by their own values.
	if (lua_type(L, 2) == LUA_TNIL) {
		ReportArg(L, name, "lua_type(L, 2) != LUA_TNIL");
		return 0;
	}
	// The path's end is read from the top before the sort starts pushing values, and the arguments
	// must stay in place until it ends because FieldLess reads them on each comparison.
	FieldLess less{2, lua_gettop(L), descending};
	TableQuickSort(L, 1, 1, lua_Integer(lua_rawlen(L, 1)), less);
	return 0;
}

int l_table_sortby(lua_State* L) { return SortByField(L, "VEX::l_table_sortby", false); }
int l_table_sortby_descending(lua_State* L) { return SortByField(L, "VEX::l_table_sortby_descending", true); }

int SortByDist(lua_State* L, bool in3D)
{
	const char* name = "VEX::l_table_sortby_dist";
	if (StrippedCount(L, 2) < 2) {
		ReportArg(L, name, ErrInvalidArgCount);
		return 0;
	}
	DistanceLess less{{}, in3D};
	if (lua_type(L, 1) != LUA_TTABLE) {
		ReportArg(L, name, "Expected table");
		return 0;
	}
	if (const char* message = LuaReadValue(L, 2, less.pt)) {
		ReportArg(L, name, message);
		return 0;
	}
	if (lua_gettop(L) >= 3 && !lua_isnil(L, 3) && !lua_isboolean(L, 3)) {
		ReportArg(L, name, "Expected boolean or nil");
		return 0;
	}
	// The reference point is checked once here, as DistanceLess measures every element against it
	// without testing it again.
	if (!less.pt.IsValid()) {
		ReportArg(L, name, "pt.IsValid()");
		return 0;
	}
	const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
	if (n >= 2)
		TableQuickSort(L, 1, 1, n, less);
	return 0;
}

int l_table_sortby_dist(lua_State* L) { return SortByDist(L, true); }
int l_table_sortby_dist2D(lua_State* L) { return SortByDist(L, false); }

// Returns the index of the first element equal to the one just before it, or nothing. For points
// A, B, B, C the answer is 3. Since only neighbours are compared, equal points that stand apart go
// unnoticed.
int l_table_sortby_dist_err(lua_State* L)
{
	if (StrippedCount(L, 2) != 1) {
		ReportArg(L, "VEX::l_table_sortby_dist_err", ErrInvalidArgCount);
		return 0;
	}
	if (lua_type(L, 1) != LUA_TTABLE) {
		ReportArg(L, "VEX::l_table_sortby_dist_err", "Expected table");
		return 0;
	}
	Point prev = MOR::InvalidPoint;
	for (lua_Integer i = 1;; ++i) {
		lua_rawgeti(L, 1, i);
		Point p;
		const bool ok = ReadPoint(L, -1, p);
		lua_pop(L, 1);
		// The walk has no length to go by: the first element that doesn't read as a point, such as
		// the nil after the last one, ends it.
		if (!ok)
			return 0;
		if (p == prev) {
			lua_pushinteger(L, i);
			return 1;
		}
		prev = p;
	}
}

// closest, closest2D, farthest, farthest2D by upvalues (farthest, 3D).
int l_table_dist(lua_State* L)
{
	const char* name = "VEX::l_table_dist";
	// A first argument that isn't a table gives no result and no report, unlike the bad points
	// below.
	if (lua_type(L, 1) != LUA_TTABLE)
		return 0;
	const bool farthest = lua_toboolean(L, lua_upvalueindex(1)), in3D = lua_toboolean(L, lua_upvalueindex(2));
	Point pt{0, 0, MOR::nInvalidZ};
	if (lua_type(L, 2) == LUA_TNUMBER) {
		// The floor of 3 keeps x and y in the count even when y is nil, so closest(t, 1, nil)
		// fails as a missing number, while a nil z after them is simply dropped.
		const int count = StrippedCount(L, 3);
		if (count < 3) {
			ReportArg(L, name, ErrInvalidArgCount);
			return 0;
		}
		int32_t xyz[3] = {0, 0, MOR::nInvalidZ};
		for (int i = 2; i <= 4 && i <= count; ++i) {
			if (lua_type(L, i) != LUA_TNUMBER) {
				ReportArg(L, name, ErrExpectedNumber);
				return 0;
			}
			// Coordinates are cut to their low 32 bits, passing through unsigned types so that the
			// narrowing is well defined. The slot for z keeps nInvalidZ when no z was given.
			xyz[i - 2] = int32_t(uint32_t(uint64_t(lua_tointeger(L, i))));
		}
		pt = {xyz[0], xyz[1], xyz[2]};
	} else {
		if (lua_gettop(L) != 2) {
			ReportArg(L, name, ErrInvalidArgCount);
			return 0;
		}
		if (const char* message = LuaReadValue(L, 2, pt)) {
			ReportArg(L, name, message);
			return 0;
		}
	}
	if (!pt.IsValid()) {
		ReportArg(L, name, "pt.IsValid()");
		return 0;
	}
	const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
	// Array indexes start at 1, so 0 can mean that no element has been accepted yet.
	lua_Integer best = 0;
	uint64_t bestD = 0;
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, 1, i);
		Point p;
		// Elements that aren't points, or aren't valid ones, are skipped and don't end the search.
		// The returned index still counts them.
		const bool ok = ReadPoint(L, -1, p) && p.IsValid();
		lua_pop(L, 1);
		if (!ok)
			continue;
		const uint64_t d = Dist2(p, pt, in3D);
		// The comparison is strict, so among equally distant elements the one with the lowest
		// index wins.
		if (!best || (farthest ? d > bestD : d < bestD)) {
			best = i;
			bestD = d;
		}
	}
	if (!best)
		return 0;
	// The results are the element, its index and the distance. Squared distances serve for the
	// search, and the one integer square root is taken here.
	lua_rawgeti(L, 1, best);
	lua_pushinteger(L, best);
	lua_pushinteger(L, int64_t(MOR::ISqrt64(bestD)));
	return 3;
}

// --- Counting and searching -------------------------------------------------------------

// Counts the visits of f (index 2) over t: pairs, or the array with icount.
template <bool Array>
int CountCalls(lua_State* L)
{
	const int top = lua_gettop(L);
	int64_t count = 0;
	const auto visit = [&] { // key and value on the top
		// With key and value on the top, the function is pushed and moved below them, then the
		// extra arguments follow. That makes 2 + (top - 2) = top arguments: count(t, f, x) has top
		// 3 and calls f(key, value, x).
		lua_pushvalue(L, 2);
		lua_insert(L, -3);
		for (int i = 3; i <= top; ++i)
			lua_pushvalue(L, i);
		lua_call(L, top, 1);
		// lua_toboolean gives 0 or 1, so a true result adds one whatever its type.
		count += lua_toboolean(L, -1);
		lua_pop(L, 1);
	};
	if (Array) {
		const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
		for (lua_Integer i = 1; i <= n; ++i) {
			lua_pushinteger(L, i);
			lua_rawgeti(L, 1, i);
			visit();
		}
	} else {
		lua_pushnil(L);
		while (lua_next(L, 1)) {
			// The call consumes a key and a value, so the key is doubled first and one copy stays
			// below for the next lua_next. The function must not add new keys to the table
			// meanwhile, as lua_next doesn't allow that.
			lua_pushvalue(L, -2);
			lua_insert(L, -2);
			visit();
		}
	}
	lua_pushinteger(L, count);
	return 1;
}

// The arguments choose what is counted: a function's true results, all elements, elements equal to
// argument 2, or elements whose field named by argument 2 equals argument 3.
template <bool Array>
int Count(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TTABLE) {
		lua_pushinteger(L, 0);
		return 1;
	}
	if (lua_type(L, 2) == LUA_TFUNCTION)
		return CountCalls<Array>(L);
	// Nil arguments at the end don't count, so count(t, nil) counts everything, and count(t, "hp",
	// nil) counts the elements equal to "hp" instead of looking at a field.
	int c = lua_gettop(L);
	while (c > 1 && lua_isnil(L, c))
		--c;
	const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
	if (c == 1) {
		int64_t count = 0;
		if (Array) {
			count = n;
		} else {
			lua_pushnil(L);
			while (lua_next(L, 1)) {
				lua_pop(L, 1);
				++count;
			}
		}
		lua_pushinteger(L, count);
		return 1;
	}
	// Tests the value on the top, popping it; false ends the count.
	int64_t count = 0;
	// Set when an element isn't a table in a search by field. The count reached so far is still
	// returned.
	bool stop = false;
	const auto test = [&] {
		if (c == 2) {
			count += lua_compare(L, -1, 2, LUA_OPEQ);
		} else if (!lua_istable(L, -1)) {
			ReportPlain(L, "Table expected");
			stop = true;
		} else {
			lua_pushvalue(L, 2);
			lua_gettable(L, -2);
			count += lua_compare(L, -1, 3, LUA_OPEQ);
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
	};
	if (Array) {
		for (lua_Integer i = 1; i <= n && !stop; ++i) {
			lua_rawgeti(L, 1, i);
			test();
		}
	} else {
		lua_pushnil(L);
		while (!stop && lua_next(L, 1))
			test();
		// lua_next pops the key only when it reaches the end. After an early stop the key is still
		// on the stack and has to go.
		if (stop)
			lua_pop(L, 1);
	}
	lua_pushinteger(L, count);
	return 1;
}

int l_table_count(lua_State* L) { return Count<false>(L); }
int l_table_icount(lua_State* L) { return Count<true>(L); }

// Argument 1 absent, nil or a boolean: the function answers nothing.
bool NoSubject(lua_State* L)
{
	const int type = lua_type(L, 1);
	return type == LUA_TNONE || type == LUA_TNIL || type == LUA_TBOOLEAN;
}

int l_table_findfirst(lua_State* L)
{
	if (NoSubject(L))
		return 0;
	if (lua_type(L, 1) != LUA_TTABLE) {
		ReportArg(L, "VEX::l_table_findfirst", "lua_type(L, 1) == LUA_TTABLE");
		return 0;
	}
	if (lua_type(L, 2) != LUA_TFUNCTION) {
		ReportArg(L, "VEX::l_table_findfirst", "lua_type(L, 2) == LUA_TFUNCTION");
		return 0;
	}
	const int top = lua_gettop(L);
	// The length is taken once, so elements that the function appends during the search are not
	// visited.
	const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_pushvalue(L, 2);
		lua_pushinteger(L, i);
		// Read with lua_geti, so an __index metamethod can supply elements here, unlike in
		// table.find. The call then gets f(i, t[i], ...) with top arguments, as in CountCalls.
		lua_geti(L, 1, i);
		for (int a = 3; a <= top; ++a)
			lua_pushvalue(L, a);
		lua_call(L, top, 1);
		const bool found = lua_toboolean(L, -1);
		lua_pop(L, 1);
		if (found) {
			lua_pushinteger(L, i);
			return 1;
		}
	}
	return 0;
}

int l_table_find(lua_State* L)
{
	if (NoSubject(L))
		return 0;
	if (lua_type(L, 1) != LUA_TTABLE) {
		ReportArg(L, "VEX::l_table_find", "lua_type(L, 1) == LUA_TTABLE");
		return 0;
	}
	if (lua_gettop(L) < 2) {
		ReportArg(L, "VEX::l_table_find", "lua_gettop(L) >= 2");
		return 0;
	}
	const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
	// find(t, 7) looks for the value 7, and find(t, "id", 7) for the first element whose id is 7.
	// A nil third argument falls back to the search by value.
	const bool byField = lua_gettop(L) >= 3 && !lua_isnil(L, 3);
	for (lua_Integer i = 1; i <= n; ++i) {
		const int type = lua_rawgeti(L, 1, i);
		bool match;
		if (!byField) {
			match = lua_compare(L, -1, 2, LUA_OPEQ);
		} else if (type == LUA_TBOOLEAN) {
			match = false;
		} else if (type != LUA_TTABLE) {
			ReportPlain(L, "table.find: Table must only contain other tables (or bools which are ignored)");
			return 0;
		} else {
			lua_pushvalue(L, 2);
			lua_gettable(L, -2);
			match = lua_compare(L, -1, 3, LUA_OPEQ);
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
		if (match) {
			lua_pushinteger(L, i);
			return 1;
		}
	}
	return 0;
}

// Compares arguments 2, 3 and so on with slots 1, 2 and so on of each element: ifind(t, "a", 3)
// finds the first element that starts with "a", 3. With no values given, the first table in the
// array matches.
int l_table_ifind(lua_State* L)
{
	if (NoSubject(L))
		return 0;
	if (lua_type(L, 1) != LUA_TTABLE) {
		ReportArg(L, "VEX::l_table_ifind", "lua_type(L, 1) == LUA_TTABLE");
		return 0;
	}
	const int top = lua_gettop(L);
	const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
	for (lua_Integer i = 1; i <= n; ++i) {
		const int type = lua_geti(L, 1, i);
		if (type == LUA_TBOOLEAN) {
			lua_pop(L, 1);
			continue;
		}
		if (type != LUA_TTABLE) {
			ReportPlain(L, "table.ifind: Table must only contain other tables (or bools which are ignored)");
			return 0;
		}
		bool match = true;
		for (int a = 2; a <= top && match; ++a) {
			lua_rawgeti(L, -1, a - 1);
			match = lua_compare(L, -1, a, LUA_OPEQ);
			lua_pop(L, 1);
		}
		if (match) {
			// The element is still on the stack below the index, so the results are the element
			// first and then its index, whereas table.find returns the index alone.
			lua_pushinteger(L, i);
			return 2;
		}
		lua_pop(L, 1);
	}
	return 0;
}

// The type is tested before lua_tostring because that function turns a number into a string in
// place, which would change the argument.
bool IsCallOpen(lua_State* L, int index) { return lua_type(L, index) == LUA_TSTRING && strcmp(lua_tostring(L, index), "(") == 0; }
bool IsCallEmpty(lua_State* L, int index) { return lua_type(L, index) == LUA_TSTRING && strcmp(lua_tostring(L, index), "()") == 0; }
// A string that merely begins with ")" also closes the call, so such a string can't be passed as
// an argument inside the brackets.
bool IsCallClose(lua_State* L, int index) { return lua_type(L, index) == LUA_TSTRING && lua_tostring(L, index)[0] == ')'; }

// Follows keys from argument 1 and can call methods on the way: fget(obj, "GetPos", "(", 2, ")",
// "x") gives obj:GetPos(2).x. A link that isn't a table, or a call that fails, ends it with no
// result.
int l_table_fget(lua_State* L)
{
	const int top = lua_gettop(L);
	if (top == 0 || lua_isnil(L, 1))
		return 0;
	lua_pushvalue(L, 1); // the current value, always at top + 1
	for (int k = 2; k <= top;) {
		// A nil key ends the walk before the current value is looked at, and the last argument
		// becomes the result: fget(t, "a", nil, 5) gives 5.
		if (lua_isnil(L, k)) {
			lua_pushvalue(L, top);
			return 1;
		}
		if (!lua_istable(L, -1))
			return 0;
		lua_pushvalue(L, k);
		lua_gettable(L, -2); // parent, value
		++k;
		if (k <= top && (IsCallEmpty(L, k) || IsCallOpen(L, k))) {
			// The arguments are positions first to last, and last = first - 1 means none, which is
			// how "()" starts out. In the example above "(" is at 3, so first and last become 4
			// and k moves on to 6. Without a closing bracket everything up to top is passed.
			int first = k + 1, last = k; // the call's arguments
			if (IsCallOpen(L, k)) {
				last = first;
				while (last <= top && !IsCallClose(L, last))
					++last;
				k = last + 1;
				--last;
			} else {
				++k;
			}
			// The function goes below its parent, which thereby becomes the first argument, as in
			// a colon call.
			lua_insert(L, -2); // value, parent
			for (int a = first; a <= last; ++a)
				lua_pushvalue(L, a);
			LuaPushErrorHandler(L);
			// Below the handler lie the function, the parent and last - first + 1 arguments, last
			// - first + 3 values in all. Subtracting them gives the function's slot, top + 1, and
			// the handler is inserted there, below the whole call.
			const int handler = lua_gettop(L) - (last - first + 3);
			lua_insert(L, handler);
			if (lua_pcall(L, last - first + 2, 1, handler) != LUA_OK)
				return 0;
			lua_remove(L, handler); // the result is the current value
			continue;
		}
		// Puts the value in the parent's slot and pops it, which keeps the current value at top +
		// 1 for the next key.
		lua_replace(L, top + 1);
	}
	return 1;
}

// --- Maintenance -------------------------------------------------------------------

// table.clear(t, keep): without a true keep, frees the table's parts in
// place; with it, assigns nil to every key and keeps the allocated parts.
int l_table_clear(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TTABLE)
		return 0;
	if (!lua_toboolean(L, 2)) {
		LuaClearTable(L, 1);
		return 0;
	}
	// Assigning nil to the current key keeps the traversal valid.
	lua_pushnil(L);
	while (lua_next(L, 1)) {
		lua_pop(L, 1);
		// lua_settable consumes this copy, leaving the original key for the next lua_next.
		lua_pushvalue(L, -1);
		lua_pushnil(L);
		lua_settable(L, 1);
	}
	return 0;
}

int l_table_iclear(lua_State* L)
{
	if (NoSubject(L))
		return 0;
	if (lua_type(L, 1) != LUA_TTABLE) {
		ReportArg(L, "VEX::l_table_iclear", "lua_type(L, 1) == LUA_TTABLE");
		return 0;
	}
	lua_Integer from = 1;
	if (lua_type(L, 2) == LUA_TNUMBER) {
		from = int32_t(uint32_t(uint64_t(lua_tointeger(L, 2))));
		if (from < 1)
			from = 1;
	}
	// Runs from the end so that the array has no hole at any moment. On five elements iclear(t, 3)
	// removes 5, 4 and 3 and leaves two.
	for (lua_Integer i = lua_Integer(lua_rawlen(L, 1)); i >= from; --i) {
		lua_pushnil(L);
		lua_rawseti(L, 1, i);
	}
	return 0;
}

// Answers true or nothing at all, never false. The same table is equal to itself at once.
// Otherwise the raw lengths must agree and the elements are compared in order, with __eq honoured.
int l_table_iequal(lua_State* L)
{
	if (!lua_istable(L, 1) || !lua_istable(L, 2))
		return 0;
	if (!lua_rawequal(L, 1, 2)) {
		const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
		if (lua_Integer(lua_rawlen(L, 2)) != n)
			return 0;
		for (lua_Integer i = 1; i <= n; ++i) {
			lua_rawgeti(L, 1, i);
			lua_rawgeti(L, 2, i);
			const bool equal = lua_compare(L, -2, -1, LUA_OPEQ);
			lua_pop(L, 2);
			if (!equal)
				return 0;
		}
	}
	lua_pushboolean(L, true);
	return 1;
}

// Nesting deeper than this (tables that contain themselves, compared
// without a depth limit) ends the comparison with a report.
constexpr int kMaxEqualDepth = 200;

// The tables at absolute indexes a and b; depth < 0 never runs out. Sets
// tooDeep, answering false, past kMaxEqualDepth levels.
bool EqualValues(lua_State* L, int a, int b, int64_t depth, bool commonOnly, int level, bool& tooDeep)
{
	if (lua_rawequal(L, a, b))
		return true;
	// Differing array lengths settle it early, and this holds with commonOnly too.
	if (lua_rawlen(L, a) != lua_rawlen(L, b))
		return false;
	if (level > kMaxEqualDepth || !lua_checkstack(L, 4)) {
		tooDeep = true;
		return false;
	}
	lua_pushnil(L);
	while (lua_next(L, a)) {
		// During the recursion below, the key and both values stay on the stack. Every return
		// leaves the stack as it found it, and the fixed indexes va and va + 1 and the pops after
		// the call depend on that.
		const int va = lua_gettop(L);
		lua_pushvalue(L, -2);
		const int typeB = lua_rawget(L, b);
		bool match;
		if (typeB == LUA_TNIL)
			match = commonOnly;
		else if (lua_compare(L, va, va + 1, LUA_OPEQ))
			match = true;
		else
			match = depth != 0 && lua_istable(L, va) && typeB == LUA_TTABLE &&
					EqualValues(L, va, va + 1, depth - 1, commonOnly, level + 1, tooDeep);
		lua_pop(L, 2);
		if (!match) {
			lua_pop(L, 1);
			return false;
		}
	}
	if (commonOnly)
		return true;
	// The first pass compared the values of all keys in a, so this one only has to look for keys
	// of b that a lacks.
	lua_pushnil(L);
	while (lua_next(L, b)) {
		lua_pop(L, 1);
		lua_pushvalue(L, -1);
		if (lua_rawget(L, a) == LUA_TNIL) {
			lua_pop(L, 2);
			return false;
		}
		lua_pop(L, 1);
	}
	return true;
}

int l_table_equal_values(lua_State* L)
{
	// Two arguments that are nil or false count as equal. If just one of them is a table, there is
	// no result.
	if (!lua_toboolean(L, 1) && !lua_toboolean(L, 2)) {
		lua_pushboolean(L, true);
		return 1;
	}
	if (!lua_istable(L, 1) || !lua_istable(L, 2))
		return 0;
	// Without a number the depth is 0, and nested tables match only if they are the same table or
	// __eq says so. With depth 1, {a={b=1}} equals another {a={b=1}}, but two separate {a={b={}}}
	// differ because the innermost tables are out of reach.
	const int64_t depth = lua_type(L, 3) == LUA_TNUMBER ? lua_tointeger(L, 3) : 0;
	const bool commonOnly = lua_toboolean(L, 4);
	bool tooDeep = false;
	const bool equal = EqualValues(L, 1, 2, depth, commonOnly, 0, tooDeep);
	if (tooDeep) {
		ReportPlain(L, "table.equal_values: tables nested too deeply");
		return 0;
	}
	lua_pushboolean(L, equal);
	return 1;
}

bool IsLiveObject(lua_State* L, int index)
{
	if (!lua_istable(L, index))
		return false;
	GameObject* object = LuaToLiveGameObject(LuaToCObject(L, index));
	return object && object->IsAlive();
}

// Compacts the array in place, keeping live objects in their order, and returns the same table. An
// argument that isn't a table comes back unchanged.
int l_table_validate(lua_State* L)
{
	lua_settop(L, 1);
	if (!lua_istable(L, 1))
		return 1;
	const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
	lua_Integer m = 0;
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, 1, i);
		if (IsLiveObject(L, -1))
			lua_rawseti(L, 1, ++m);
		else
			lua_pop(L, 1);
	}
	for (lua_Integer i = n; i > m; --i) {
		lua_pushnil(L);
		lua_rawseti(L, 1, i);
	}
	return 1;
}

// Merges by key and doesn't add to the end: appending {9} to {1, 2} without overwrite changes
// nothing, as key 1 is taken. Argument 1 is returned either way.
int Append(lua_State* L, bool overwrite)
{
	if (!lua_istable(L, 1) || !lua_istable(L, 2)) {
		lua_settop(L, 1);
		return 1;
	}
	lua_settop(L, 2);
	lua_pushnil(L);
	while (lua_next(L, 2)) {
		bool assign = overwrite;
		if (!assign) {
			lua_pushvalue(L, -2);
			// The lookup honours __index, so a value inherited through a metatable counts as
			// present and isn't assigned.
			assign = lua_gettable(L, 1) == LUA_TNIL;
			lua_pop(L, 1);
		}
		if (assign) {
			lua_pushvalue(L, -2);
			lua_insert(L, -2);
			lua_settable(L, 1);
		} else {
			lua_pop(L, 1);
		}
	}
	lua_settop(L, 1);
	return 1;
}

int l_table_append(lua_State* L) { return Append(L, lua_toboolean(L, 3)); }
int l_table_overwrite(lua_State* L) { return Append(L, true); }

// Pushes a new table holding elements 1 to n of the one at t. Fields outside the array and
// metatables are not copied, at nested levels either. t must be absolute, since the new table
// moves the top.
void ICopy(lua_State* L, int t, bool deep)
{
	const lua_Integer n = lua_Integer(lua_rawlen(L, t));
	luaL_checkstack(L, 3, "table.icopy");
	// The size is just a hint for the allocation, so it can be clamped to the int that
	// lua_createtable takes.
	lua_createtable(L, n > INT32_MAX ? INT32_MAX : int(n), 0);
	for (lua_Integer i = 1; i <= n; ++i) {
		if (lua_rawgeti(L, t, i) == LUA_TTABLE && deep) {
			// The nested copy lands above its original, which is then removed so that the copy is
			// what gets stored.
			ICopy(L, lua_gettop(L), true);
			lua_remove(L, -2);
		}
		lua_rawseti(L, -2, i);
	}
}

int l_table_icopy(lua_State* L)
{
	if (!lua_istable(L, 1))
		return 0;
	ICopy(L, 1, lua_toboolean(L, 2));
	return 1;
}

int l_table_invert(lua_State* L)
{
	lua_newtable(L);
	const int r = lua_gettop(L);
	if (lua_istable(L, 1)) {
		lua_pushnil(L);
		while (lua_next(L, 1)) {
			// Pushing the key again leaves value and key on the top, which lua_settable takes as
			// key and value. If several keys hold the same value, the one visited last stays, and
			// lua_next promises no order.
			lua_pushvalue(L, -2);
			lua_settable(L, r);
		}
	}
	return 1;
}

int l_table_keys(lua_State* L)
{
	if (!lua_istable(L, 1)) {
		lua_newtable(L);
		return 1;
	}
	// The keys are counted in a first pass so that the result can be allocated at its full size.
	int count = 0;
	lua_pushnil(L);
	while (lua_next(L, 1)) {
		lua_pop(L, 1);
		++count;
	}
	lua_createtable(L, count, 0);
	const int r = lua_gettop(L);
	lua_Integer m = 0;
	lua_pushnil(L);
	while (lua_next(L, 1)) {
		lua_pop(L, 1);
		lua_pushvalue(L, -1);
		lua_rawseti(L, r, ++m);
	}
	if (lua_toboolean(L, 2)) {
		ValueLess less;
		TableQuickSort(L, r, 1, m, less);
	}
	return 1;
}

int SetValues(lua_State* L, bool raw)
{
	if (lua_type(L, 1) != LUA_TTABLE || lua_type(L, 2) != LUA_TTABLE) {
		ReportArg(L, "VEX::l_table_set_values", "lua_type(L, 1) == LUA_TTABLE && lua_type(L, 2) == LUA_TTABLE");
		return 0;
	}
	for (int k = 3, top = lua_gettop(L); k <= top; ++k) {
		// One copy of the key is replaced by the value read from table 2, and the other is the key
		// for the write. A key missing from table 2 assigns nil and so removes the field from
		// table 1.
		lua_pushvalue(L, k);
		lua_pushvalue(L, k);
		if (raw) {
			lua_rawget(L, 2);
			lua_rawset(L, 1);
		} else {
			lua_gettable(L, 2);
			lua_settable(L, 1);
		}
	}
	return 0;
}

int l_table_set_values(lua_State* L) { return SetValues(L, false); }
int l_table_rawset_values(lua_State* L) { return SetValues(L, true); }

// --- Weighted choice -------------------------------------------------------------

constexpr lua_Integer kMaxWeighted = 4096;

// The weight of the element on the top (popped); bad weights are reported
// and count 0.
int64_t ReadWeight(lua_State* L, int mode)
{
	int64_t w = 0;
	if (mode == 0) { // a weight function at 2
		LuaPushErrorHandler(L);
		lua_pushvalue(L, 2);
		// The element lies below the handler and the function, hence -3. In the lua_pcall that
		// follows, -3 is the handler, as the function and its one argument are above it.
		lua_pushvalue(L, -3);
		if (lua_pcall(L, 1, 1, -3) != LUA_OK) {
			char message[1024];
			// Error values can be of any type. Only strings and numbers are sure to convert, so
			// for the others the type's name is printed and %s never gets a null pointer.
			const char* text = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER
								   ? lua_tostring(L, -1)
								   : luaL_typename(L, -1);
			snprintf(message, sizeof message, "Error calling weight function: %s", text);
			ReportPlain(L, message);
		} else if (lua_type(L, -1) != LUA_TNUMBER) {
			ReportPlain(L, "Weight function must return a number!");
		} else {
			w = lua_tointeger(L, -1);
		}
		lua_pop(L, 3);
		return w;
	}
	if (mode == 1) { // the elements themselves
		if (lua_type(L, -1) != LUA_TNUMBER)
			ReportPlain(L, "Table elements should be numbers!");
		w = lua_tointeger(L, -1);
		lua_pop(L, 1);
		return w;
	}
	if (!lua_istable(L, -1)) {
		ReportPlain(L, "Table elements should be tables!");
	} else {
		lua_pushvalue(L, 2);
		if (lua_gettable(L, -2) != LUA_TNUMBER)
			ReportPlain(L, "Weight member should be a number!");
		else
			w = lua_tointeger(L, -1);
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
	return w;
}

int l_table_weighted_rand(lua_State* L)
{
	const int top = lua_gettop(L);
	if (lua_type(L, 1) != LUA_TTABLE) {
		ReportArg(L, "VEX::l_table_weighted_rand", "lua_type(L, 1) == LUA_TTABLE");
		return 0;
	}
	if (top >= 3 && lua_type(L, 3) != LUA_TNUMBER) {
		ReportArg(L, "VEX::l_table_weighted_rand", "nTop < 3 || lua_type(L, 3) == LUA_TNUMBER");
		return 0;
	}
	const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
	// The weights live in a fixed stack array.
	if (n > kMaxWeighted) {
		ReportArg(L, "VEX::l_table_weighted_rand", "#t <= 4096");
		lua_pushnil(L);
		return 1;
	}
	// A function at 2 computes the weights. With the table as the sole argument the elements are
	// the weights, and otherwise argument 2 is the key of the weight within each element.
	const int mode = lua_type(L, 2) == LUA_TFUNCTION ? 0 : top == 1 ? 1 : 2;
	int64_t weights[kMaxWeighted];
	int64_t sum = 0;
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, 1, i);
		int64_t w = ReadWeight(L, mode);
		if (w < 0) {
			ReportPlain(L, "Weight must be a positive number!");
			// A rejected weight becomes 0, which excludes the element from the draw while the
			// others go on. The overflow test subtracts from INT64_MAX because adding first could
			// itself overflow.
			w = 0;
		} else if (w > INT64_MAX - sum) {
			ReportPlain(L, "Weight sum integer overflow!");
			w = 0;
		}
		weights[i - 1] = w;
		sum += w;
	}
	// Fills the stack up to three slots, so that slot 3 is the given seed or nil in the returns
	// below.
	lua_settop(L, 3);
	// Also covers the empty array. Here and with a single element no random number is drawn, and
	// the seed is returned as it came.
	if (sum == 0) {
		lua_pushnil(L);
		lua_pushnil(L);
		lua_pushvalue(L, 3);
		return 3;
	}
	if (n == 1) {
		lua_rawgeti(L, 1, 1);
		lua_pushinteger(L, 1);
		lua_pushvalue(L, 3);
		return 3;
	}
	int64_t z;
	if (lua_type(L, 3) == LUA_TNUMBER)
		z = MOR::AsyncRandStep(lua_tointeger(L, 3));
	else
		z = MOR::AsyncRand();
	// Folds the upper half of z into the lower and keeps 31 bits, so r lies between 0 and 2^31 -
	// 1.
	const uint64_t r = uint64_t((z >> 32) ^ z) & 0x7FFFFFFF;
	// This is sum * r / 2^31 rounded down, with sum split into 32-bit halves so that no product
	// exceeds 64 bits. As r is below 2^31, target is always below sum. For sum 10 and r = 2^30 it
	// is 5.
	const uint64_t target = ((uint64_t(sum) & 0xFFFFFFFF) * r >> 31) + (uint64_t(sum) >> 32) * r * 2;
	// The last element needs no test: if no earlier running total exceeds target, its share was
	// hit. With weights 3, 0, 7 and target 5, the total 3 is too small, the 0 is skipped, and
	// element 3 is chosen.
	lua_Integer chosen = n;
	uint64_t total = 0;
	for (lua_Integer i = 1; i < n; ++i) {
		if (weights[i - 1] == 0)
			continue;
		total += uint64_t(weights[i - 1]);
		if (total > target) {
			chosen = i;
			break;
		}
	}
	lua_rawgeti(L, 1, chosen);
	lua_pushinteger(L, chosen);
	// Returns the drawn number, which a caller can pass as the seed of its next draw.
	lua_pushinteger(L, z);
	return 3;
}

// closest, closest2D, farthest, farthest2D share l_table_dist.
void SetDistFunction(lua_State* L, const char* name, bool farthest, bool in3D)
{
	// The order of the two upvalues must match their reading in l_table_dist: farthest first, then
	// 3D. The target table has to be on the top of the stack, and it is there again afterwards.
	lua_pushboolean(L, farthest);
	lua_pushboolean(L, in3D);
	lua_pushcclosure(L, l_table_dist, 2);
	lua_setfield(L, -2, name);
}

} // namespace

void RegisterTableExtensions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"sortby_field", l_table_sortby},
		{"sortby_field_descending", l_table_sortby_descending},
		{"sortby_dist", l_table_sortby_dist},
		{"sortby_dist2D", l_table_sortby_dist2D},
		{"sortby_dist_err", l_table_sortby_dist_err},
		{"count", l_table_count},
		{"icount", l_table_icount},
		{"weighted_rand", l_table_weighted_rand},
		{"findfirst", l_table_findfirst},
		{"find", l_table_find},
		{"ifind", l_table_ifind},
		{"fget", l_table_fget},
		{"clear", l_table_clear},
		{"iclear", l_table_iclear},
		{"iequal", l_table_iequal},
		{"equal_values", l_table_equal_values},
		{"validate", l_table_validate},
		{"append", l_table_append},
		{"overwrite", l_table_overwrite},
		{"icopy", l_table_icopy},
		{"invert", l_table_invert},
		{"keys", l_table_keys},
		{"set_values", l_table_set_values},
		{"rawset_values", l_table_rawset_values},
		{nullptr, nullptr},
	};
	LuaGetGlobalTable(L, "table");
	luaL_setfuncs(L, functions, 0);
	// These four need upvalues of their own, so they can't be part of the plain list above.
	SetDistFunction(L, "closest", false, true);
	SetDistFunction(L, "closest2D", false, false);
	SetDistFunction(L, "farthest", true, true);
	SetDistFunction(L, "farthest2D", true, false);
	lua_pop(L, 1);
}

} // namespace VEX
