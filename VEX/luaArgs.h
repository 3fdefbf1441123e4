// Argument readers of native script functions.
//
// A native function checks its argument count and reads its arguments in one
// step; on a failure it reports "%s: %s" with its qualified name and the
// status text (LuaReportArgError) and returns without raising a script error.
#pragma once
#include <cstdint>

#include "lua.hpp"

namespace VEX {

extern const char* const ErrInvalidArgCount; // "Invalid Number of Arguments"

struct LuaArgsStatus {
	bool ok = false;
	const char* message = "";  // failure of the first argument that did not read
	const char* typeName = ""; // the script type of that argument
	int32_t index = -1;        // its position
	int32_t expected = 0;      // arguments the function declares
	int32_t minimum = -1;      // -1: exactly `expected` are required
	int32_t actual = 0;        // arguments on the stack

	// The text a caller reports for a failed status.
	const char* Text() const
	{
		if (actual < minimum || (minimum == -1 && actual != expected))
			return ErrInvalidArgCount;
		return message;
	}
};

// A text argument that also accepts a number (converted to text in place).
struct LuaCStr {
	const char* text = nullptr;
};

// Single-value readers of the argument kinds: null on success, else the
// message; out is written only on success.
const char* LuaReadArg(lua_State* L, int index, int32_t& out);
const char* LuaReadArg(lua_State* L, int index, int64_t& out);
const char* LuaReadArg(lua_State* L, int index, bool& out);
const char* LuaReadArg(lua_State* L, int index, const char*& out);
const char* LuaReadArg(lua_State* L, int index, LuaCStr& out);

// Exact-count reader: arguments 1..n, stopping at the first failure.
template <class... T>
void LuaCheckArgs(LuaArgsStatus& status, lua_State* L, T&... outs)
{
	status.expected = int32_t(sizeof...(T));
	status.minimum = -1;
	status.actual = lua_gettop(L);
	if (status.actual != status.expected)
		return;
	int index = 0;
	const bool ok = ([&] {
		++index;
		if (const char* message = LuaReadArg(L, index, outs)) {
			status.message = message;
			status.typeName = lua_typename(L, lua_type(L, index));
			status.index = index;
			return false;
		}
		return true;
	}() && ...);
	status.ok = ok;
}

} // namespace VEX

namespace VEX {
// Pushes the global table of that name, creating it when missing.
void LuaGetGlobalTable(lua_State* L, const char* name);
} // namespace VEX
