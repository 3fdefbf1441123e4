// Argument readers of native script functions.
//
// A native function checks its argument count and reads its arguments in one
// step; on a failure it reports "%s: %s" with its qualified name and the
// status text (LuaReportArgs) at level 1 and returns without raising a script
// error. Readers never raise errors and leave the stack as they found it; a
// failed read leaves the later outs unwritten.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "MOR/math/crSpline.h"
#include "lua.hpp"
#include "lua/luaCore.h"

namespace MOR {
class Grid;
}

namespace VEX {

class GameObject;
using LuaGrid = MOR::Grid;
struct LuaPStr;

extern const char* const ErrInvalidArgCount; // "Invalid Number of Arguments"
extern const char* const ErrExpectedNumber;  // "Expected number"

struct LuaArgsStatus {
	bool ok = false;
	const char* message = "";  // failure of the first argument that did not read
	const char* typeName = ""; // the script type of that argument
	int32_t index = -1;        // its position
	int32_t expected = 0;      // arguments the function declares
	int32_t minimum = -1;      // -1: exactly `expected` are required
	int32_t actual = 0;        // arguments on the stack

	// Sets up the status of a function with optional arguments and returns
	// the count the positional readers use: trailing nils above the minimum
	// do not count.
	int Begin(lua_State* L, int32_t expectedCount, int32_t minimumCount);

	// The text a caller reports for a failed status.
	const char* Text() const
	{
		if (actual < minimum || (minimum < 0 && actual != expected))
			return ErrInvalidArgCount;
		return message;
	}
};

// The report step: "%s: %s" with the function's qualified name and the
// status text, reported at level 1.
void LuaReportArgs(lua_State* L, const char* qualifiedName, const LuaArgsStatus& status);

// A text argument that also accepts a number (converted to text in place).
struct LuaCStr {
	const char* text = nullptr;
};

// A text argument of the engine libraries' bindings: a string, a number
// (converted to its text in place) or a pstr's bytes. Unlike the `const
// char*` and std::string kinds, it takes numbers. The text stays valid while
// the value stays on the stack; a pstr's bytes are not zero-terminated.
struct LuaText {
	const char* text = nullptr;
	size_t length = 0;
};

// The integer argument of LuaCheckArgs with a caller's minimum count.
struct LuaOptInt {
	int32_t value = 0;
};

// A table argument: the state and its absolute index.
struct LuaTable {
	lua_State* L = nullptr;
	int32_t index = 0;

	// Reads the field as a boolean or nil (nil and false read false); false,
	// with out unchanged, when the field holds another type.
	bool GetField(const char* name, bool& out) const;
	// Stores a new point value raw under the integer key; false, doing
	// nothing, without a state or with a negative index.
	bool SetPointAt(lua_Integer key, const MOR::Point& p) const;
};

// Any argument as a truth value; matched when it is a string equal to name.
struct LuaBoolOrName {
	bool value = false;
	bool matched = false;
	const char* name = nullptr; // set by the caller before reading
};

// A function argument and the extra arguments after it, kept for calls from
// native code (luaFunction.cpp).
struct LuaFunction {
	lua_State* L = nullptr;
	int32_t index = 0; // absolute index of the function
	int32_t last = 0;  // the top when it was read: index + 1 .. last are the extras

	// Pushes the handler, the function, the object's table and the extras;
	// returns the argument count (0, pushing nothing, without a function).
	int PushWithObject(GameObject* object) const;
	// Calls what is pushed with n arguments and reads the one result.
	bool CallAndReadResults(int n, LuaBoolOrName& out) const;
	// Calls with the object's table, the flag and the extras; true when it
	// ran and returned a true value.
	bool CallWithObjectAndFlag(GameObject* object, bool flag) const;
	// Calls with (x, y, z) and the extras; true when it ran and returned true.
	bool TestXYZ(int32_t x, int32_t y, int32_t z) const;
	bool CallXYZ(LuaBoolOrName& out, int32_t x, int32_t y, int32_t z) const;
	bool CallXY(LuaBoolOrName& out, int32_t x, int32_t y) const;
};

// Single-value readers: null on success, else the message; out is written
// only on success.
const char* LuaReadValue(lua_State* L, int index, bool& out);
const char* LuaReadValue(lua_State* L, int index, uint8_t& out);
const char* LuaReadValue(lua_State* L, int index, int16_t& out);
const char* LuaReadValue(lua_State* L, int index, float& out);
const char* LuaReadValue(lua_State* L, int index, LuaFunction& out);
const char* LuaReadValue(lua_State* L, int index, LuaTable& out);
const char* LuaReadValue(lua_State* L, int index, LuaBoolOrName& out); // never fails

// The argument kinds of the reader families, same contract. The integer
// kinds are inlined into every binding. A 32-bit integer keeps the low 32
// bits of the 64-bit value.
inline const char* LuaReadArg(lua_State* L, int index, int32_t& out)
{
	lua_Integer number;
	if (!LuaToIntegerIfNumber(L, index, number))
		return ErrExpectedNumber;
	out = int32_t(uint32_t(uint64_t(number)));
	return nullptr;
}
inline const char* LuaReadArg(lua_State* L, int index, int64_t& out)
{
	lua_Integer number;
	if (!LuaToIntegerIfNumber(L, index, number))
		return ErrExpectedNumber;
	out = number;
	return nullptr;
}
inline const char* LuaReadArg(lua_State* L, int index, uint32_t& out) // the bits of the integer
{
	lua_Integer number;
	if (!LuaToIntegerIfNumber(L, index, number))
		return ErrExpectedNumber;
	out = uint32_t(uint64_t(number));
	return nullptr;
}
const char* LuaReadArg(lua_State* L, int index, bool& out);
const char* LuaReadArg(lua_State* L, int index, LuaText& out);
const char* LuaReadArg(lua_State* L, int index, MOR::StrID& out); // a LuaText, interned
const char* LuaReadArg(lua_State* L, int index, const char*& out); // valid while the value stays on the stack
const char* LuaReadArg(lua_State* L, int index, std::string& out);
const char* LuaReadArg(lua_State* L, int index, std::vector<std::string>& out);
const char* LuaReadArg(lua_State* L, int index, LuaCStr& out);
const char* LuaReadArg(lua_State* L, int index, MOR::Point& out);        // a point value, copied
const char* LuaReadArg(lua_State* L, int index, const MOR::Point*& out); // a point value's payload
const char* LuaReadArg(lua_State* L, int index, MOR::Box& out);          // a box value, copied
const char* LuaReadArg(lua_State* L, int index, const MOR::Box*& out);   // a box value's payload
const char* LuaReadArg(lua_State* L, int index, LuaPStr*& out);
const char* LuaReadArg(lua_State* L, int index, GameObject*& out);
const char* LuaReadArg(lua_State* L, int index, LuaGrid*& out);
inline const char* LuaReadArg(lua_State* L, int index, uint8_t& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, LuaFunction& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, LuaTable& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, LuaBoolOrName& out) { return LuaReadValue(L, index, out); }

// A table of texts (strings or pstr values); false, with the output cleared
// or partly filled, when it is not one.
bool LuaReadStringArray(lua_State* L, int index, std::vector<std::string>& out);

// The walk of the element-table readers: out is cleared, then sized to the
// table's raw length, then read(element) fills the elements in order with
// t[i] on the stack top, until one fails. False for no table or a failed
// element (the rest stay at their default). The stack is left as it was.
template <class Container, class Read>
bool LuaReadElements(lua_State* L, int index, Container& out, Read read)
{
	out.clear();
	if (lua_type(L, index) != LUA_TTABLE)
		return false;
	const size_t n = lua_rawlen(L, index);
	out.resize(n);
	for (size_t i = 1; i <= n; ++i) {
		lua_rawgeti(L, index, lua_Integer(i));
		const bool ok = read(out[i - 1]);
		lua_pop(L, 1);
		if (!ok)
			return false;
	}
	return true;
}

// The payload of a userdata whose metatable is the registry entry under
// metaRef (a light userdata's pointer), or null.
void* LuaTestUserData(lua_State* L, int index, int metaRef);
// The same test for the engine's script file handles ("VEX.File").
void* LuaTestFile(lua_State* L, int index);
// A new userdata of size bytes with that metatable, left on the stack.
void* LuaNewUserData(lua_State* L, size_t size, int metaRef);

namespace detail {
// Reads argument index into out, recording a failure in the status.
template <class T>
bool ReadArgInto(LuaArgsStatus& status, lua_State* L, int index, T& out)
{
	if (const char* message = LuaReadArg(L, index, out)) {
		status.message = message;
		status.typeName = lua_typename(L, lua_type(L, index));
		status.index = index;
		return false;
	}
	return true;
}
} // namespace detail

// Exact-count reader: arguments 1..n, stopping at the first failure.
template <class... T>
void LuaCheckArgs(LuaArgsStatus& status, lua_State* L, T&... outs)
{
	status = LuaArgsStatus{};
	status.expected = int32_t(sizeof...(T));
	status.actual = lua_gettop(L);
	if (status.actual != status.expected)
		return;
	int index = 0;
	status.ok = (detail::ReadArgInto(status, L, ++index, outs) && ...);
}

// The exact-count check of one optional integer: at least minimum
// arguments; trailing nils are dropped down to the minimum, and position 1
// is read when an argument is left. Later arguments are never read.
void LuaCheckArgs(LuaArgsStatus& status, int32_t minimum, lua_State* L, LuaOptInt& out);

// Optional positional reader: arguments Start.. while they are within count
// (set up by LuaArgsStatus::Begin); an absent one keeps the caller's default.
template <int Start, class... T>
bool LuaReadArgsAt(LuaArgsStatus& status, int count, lua_State* L, T&... outs)
{
	int index = Start;
	const bool ok = ([&] {
		const int at = index++;
		return count < at || detail::ReadArgInto(status, L, at, outs);
	}() && ...);
	// Within one call the stop at an absent argument ends the reads: every
	// later one is absent too.
	return ok;
}

// A form of minimum to expected arguments (trailing nils above the minimum
// dropped) read from Start on; a count outside the range fails with
// "Invalid Number of Arguments". Returns status.ok.
template <int Start, class... T>
bool LuaReadArgRange(lua_State* L, LuaArgsStatus& status, int32_t expected, int32_t minimum, T&... outs)
{
	const int count = status.Begin(L, expected, minimum);
	if (count < minimum || count > expected) {
		status.message = ErrInvalidArgCount;
		return status.ok = false;
	}
	return status.ok = LuaReadArgsAt<Start>(status, count, L, outs...);
}

// Run-time-index reader: arguments index.. with the kinds in order. Null on
// success, else the message for the caller to report with its name.
template <class T, class... Rest>
const char* LuaGetArgs(int minimum, int count, lua_State* L, int index, T& out, Rest&... rest)
{
	if (count < index)
		return minimum < 0 || minimum >= index ? ErrInvalidArgCount : nullptr;
	if (const char* message = LuaReadArg(L, index, out))
		return message;
	if constexpr (sizeof...(Rest) > 0) {
		return LuaGetArgs(minimum, count, L, index + 1, rest...);
	} else {
		if (index < count && (minimum < 0 || minimum > index))
			return ErrInvalidArgCount;
		return nullptr;
	}
}

// The last member of the run-time-index readers: one integer.
inline const char* LuaCheckIntArg(int minimum, int count, lua_State* L, int index, int32_t& out)
{
	return LuaGetArgs(minimum, count, L, index, out);
}

// Exact getter: one argument per kind, no fewer and no more. Null on success,
// else the message ("Invalid Number of Arguments" for a wrong count).
template <class... T>
const char* LuaGetExactArgs(lua_State* L, T&... outs)
{
	const int count = lua_gettop(L);
	if (count == 0)
		return ErrInvalidArgCount;
	int index = 0;
	const char* error = nullptr;
	(void)((error = ++index > count ? ErrInvalidArgCount : LuaReadArg(L, index, outs), error == nullptr) && ...);
	if (!error && count > int(sizeof...(T)))
		return ErrInvalidArgCount;
	return error;
}

// A box from the arguments at index (negative: from the top): a box value,
// two points (minimum and maximum corner), six numbers (x, y, z twice) or
// four (x, y twice, without z). Returns the positions used: 1, 2, 6 or 4;
// 0 when no form matched.
int LuaReadBox(lua_State* L, int index, MOR::Box& out);
// A table of exactly four point values, the spline's control points, which
// start as (0, 0, no z) and are filled in order.
const char* LuaReadValue(lua_State* L, int index, MOR::BS3Spline& out);

// Reads consecutive arguments from index with the single-value readers;
// returns how many read.
template <class... T>
int LuaReadValues(lua_State* L, int index, T&... outs)
{
	int count = 0;
	((LuaReadValue(L, index++, outs) == nullptr && ++count), ...);
	return count;
}
// The two-integer form.
int LuaReadValues(lua_State* L, int index, int32_t& a, int32_t& b);

} // namespace VEX
