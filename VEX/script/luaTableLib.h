// The in-place quicksort behind the engine's table sorts and sorted key
// lists: the median-of-three scheme of the classic script table.sort, over
// t[lo..hi] read and swapped raw, recursing only into the smaller part.
#pragma once
#include "lua.hpp"

namespace VEX {

// Sorts t[lo..hi] of the table at the absolute index t with less(L, a, b),
// a comparison of the values at two stack indexes. An inconsistent order
// raises "invalid order function for sorting"; errors raised by less
// unwind through the sort. The sort is not stable.
template <class Less>
void TableQuickSort(lua_State* L, int t, lua_Integer lo, lua_Integer hi, const Less& less)
{
	luaL_checkstack(L, 4, "table sort");
	// Stores the top value at t[i] and the one below it at t[j].
	const auto set2 = [L, t](lua_Integer i, lua_Integer j) {
		lua_rawseti(L, t, i);
		lua_rawseti(L, t, j);
	};
	const auto test = [L, &less](int a, int b) { return less(L, lua_absindex(L, a), lua_absindex(L, b)); };
	while (lo < hi) {
		lua_rawgeti(L, t, lo);
		lua_rawgeti(L, t, hi);
		if (test(-1, -2))
			set2(lo, hi);
		else
			lua_pop(L, 2);
		if (hi - lo == 1)
			break;
		lua_Integer i = lo + (hi - lo) / 2;
		lua_rawgeti(L, t, i);
		lua_rawgeti(L, t, lo);
		if (test(-2, -1)) {
			set2(i, lo);
		} else {
			lua_pop(L, 1);
			lua_rawgeti(L, t, hi);
			if (test(-1, -2))
				set2(i, hi);
			else
				lua_pop(L, 2);
		}
		if (hi - lo == 2)
			break;
		lua_rawgeti(L, t, i); // the pivot P
		lua_pushvalue(L, -1);
		lua_rawgeti(L, t, hi - 1);
		set2(i, hi - 1);
		i = lo;
		lua_Integer j = hi - 1;
		for (;;) {
			while (lua_rawgeti(L, t, ++i), test(-1, -2)) {
				if (i > hi)
					luaL_error(L, "invalid order function for sorting");
				lua_pop(L, 1);
			}
			while (lua_rawgeti(L, t, --j), test(-3, -1)) {
				if (j < lo)
					luaL_error(L, "invalid order function for sorting");
				lua_pop(L, 1);
			}
			if (j < i) {
				lua_pop(L, 3);
				break;
			}
			set2(i, j);
		}
		lua_rawgeti(L, t, hi - 1);
		lua_rawgeti(L, t, i);
		set2(hi - 1, i);
		if (i - lo < hi - i) {
			TableQuickSort(L, t, lo, i - 1, less);
			lo = i + 1;
		} else {
			TableQuickSort(L, t, i + 1, hi, less);
			hi = i - 1;
		}
	}
}

} // namespace VEX
