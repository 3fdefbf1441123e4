// The engine's base library: its replacements of assert, error, loadfile
// and dofile (assert and error report and return instead of raising), the
// protected calls procall and sprocall, and the other global helpers.
#pragma once
#include "lua.hpp"

namespace VEX {

// The total order of script values behind the global lessthan and sorted
// key lists: by type first (a missing value first), then within the type:
// false before true, numbers by their integer value (floats floored),
// strings by bytes, points in Z-order of x and y then by z, anything else
// by address (stable within one run only). Indexes must be absolute.
bool LuaValueLess(lua_State* L, int a, int b);

// Loads the chunk (text or precompiled) of a file read through the mounts,
// decompressing a codec-stored file and skipping a leading UTF-8 byte-order
// mark; its chunk name is "@" and the path. Leaves the function, or the
// message ("cannot read %s: %s" with LUA_ERRFILE), on the stack.
int LuaLoadFile(lua_State* L, const char* path);

// Formats the text (at most 8,191 bytes) and calls the script global of that
// name with it, on the running script thread's state or the main state. A
// missing or failing function is logged and otherwise ignored.
void PrintToLog(const char* logFunction, const char* format, ...) __attribute__((format(printf, 2, 3)));

// sprocall's continuation after a yield, and the script function that stands
// for it in a saved game: the global "__finish_sprocall", which the scripts'
// permanents can name. A coroutine suspended inside sprocall is written with
// the one and goes on through the other after a load.
lua_KFunction SprocallContinuation();
lua_CFunction SprocallContinuationStandIn();

} // namespace VEX
