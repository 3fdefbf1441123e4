// The engine's additions to the Lua core: the load-time switches of the lexer
// and the chunk writer, in-place table clearing and debug-information
// stripping. Engine code includes this; the core's own files of lua/ define it.
#pragma once
#include "lua.hpp"

struct Proto;

namespace VEX {

// Process-wide switches, written by the script function set_loadfile_params.
struct LuaLoadParams {
	int keepAsserts = 1;     // 0: calls "assert(...)" are dropped from source text
	int keepDbg = 1;         // 0: calls "dbg(...)" are dropped from source text
	int bigEndianDumps = 0;  // 1: dumped chunks store numbers byte-reversed
};
extern LuaLoadParams g_LuaLoadParams;

// Mirrors "config.LuaDebugInfo": functions loaded from binary chunks keep
// their debug information.
extern bool g_LuaKeepDebugInfo;

// The value at index as an integer when it is a number (a float floored; 0
// when outside the integer range); false for any other value, texts with
// digits included. One look at the value's type tag: the argument readers'
// hot path.
bool LuaToIntegerIfNumber(lua_State* L, int index, lua_Integer& out);

// The payload of the value at index when it is a userdata whose metatable is
// the registry entry under ref (a light userdata's pointer when the light
// userdata metatable is that entry); null otherwise. Never raises: the type
// test of the script value types, read straight from the value.
void* LuaTestUserDataRef(lua_State* L, int index, int ref);

// lua_newuserdata with the registry entry under ref as its metatable (none
// when that entry is nil), as lua_rawgeti and lua_setmetatable would set it,
// without the interface's steps between.
void* LuaNewUserDataRef(lua_State* L, size_t size, int ref);

// Resizes a block of script memory through the state's allocator, counting
// the change in the collector's debt. A failed growth runs a full collection
// and tries once more when the state is fully built, then raises the
// out-of-memory error on L. A new size of 0 frees the block and gives null.
void* LuaReallocCounted(lua_State* L, void* block, size_t oldSize, size_t newSize);
// The same without the collection and the error: null, with the block
// unchanged, when the allocator cannot grow it.
void* LuaTryReallocCounted(lua_State* L, void* block, size_t oldSize, size_t newSize);
// Raises the out-of-memory error ("not enough memory") on L.
[[noreturn]] void LuaRaiseOutOfMemory(lua_State* L);

// lua_pcall(L, nargs, 0, errfunc), errfunc a stack index counted from the
// bottom (0: none), with the same results and error object; the calls
// between, and the jump buffer a call that cannot yield does not need, are
// left out.
int LuaPCallNoResults(lua_State* L, int nargs, int errfunc);

// Strings of at most this many bytes are interned by their bytes.
inline constexpr size_t kLuaMaxShortString = 40;
// Pushes a new string of length bytes whose bytes the caller writes before
// the string is used: a long read lands in its string without a copy. Null,
// pushing nothing, for a short string's length.
char* LuaPushStringBuffer(lua_State* L, size_t length);

// lua_pushlstring, with the value written to the stack in one 16-byte
// store: a native function's result is read back whole when its call
// returns, and a read that spans two smaller stores waits for them to
// reach the cache instead of taking their bytes on the way. A short
// string is looked for by its bytes in the core's string cache before the
// string table.
void LuaPushLString(lua_State* L, const char* s, size_t length);
// lua_rawgetp on the table in the running native closure's upvalue n
// (1-based): pushes that table's own value under the light userdata key p
// and returns its type; nil when the upvalue holds no table. One walk of
// the key's chain, comparing pointers only.
// With a hint, the node where the last lookup through that hint found its
// key is looked at first (and the hint follows a hit elsewhere).
int LuaRawGetPointerInUpvalue(lua_State* L, int n, const void* p, const void** hint = nullptr);

// When the running native closure's upvalue n (1-based) is a string of
// exactly those bytes: pushes it and returns its text. Null, pushing
// nothing, otherwise.
const char* LuaPushUpvalueStringIf(lua_State* L, int n, const char* bytes, size_t length);

// Where the last lookups of one caller of LuaGetTableHinted found their keys;
// zero-initialised, and checked before every use.
struct LuaGetHints {
	const void* nodes[4] = {};
};
// lua_gettable(L, index): pops the key and pushes the value as the
// interpreter reads it, __index metamethods included, returning its type.
// Along a chain of __index tables, the entries that held the key and the
// __index fields are first looked for where the hints say they were last
// time; any other case takes the core's own steps.
int LuaGetTableHinted(lua_State* L, int index, LuaGetHints& hints);

// Empties the table at index in place: it keeps its identity and metatable.
void LuaClearTable(lua_State* L, int index);
// What lua_touserdata gives for the table at index's own value under the
// boolean key (read raw: no __index): a light userdata's pointer, a full
// userdata's block, else null, also when index holds no table. One walk of
// that key's chain in the table, without pushing anything.
void* LuaRawGetUserDataAt(lua_State* L, int index, bool key);
// The same read of the table that is the table at index's own element i
// (read raw): null when that element is no table. Pushes nothing.
void* LuaRawGetElementUserDataAt(lua_State* L, int index, lua_Integer i, bool key);
// Drops a prototype's source name, line information, local names and upvalue
// names, unless g_LuaKeepDebugInfo is set.
void LuaStripDebugInfo(lua_State* L, Proto* f);

// The array part's slot count and the hash part's node count (1 for an
// empty hash part) of the table at index; false for any other value.
bool LuaGetTableSizes(lua_State* L, int index, size_t* arraySize, size_t* hashSize);
// Moves the debug information of the script function at index to another
// place: its source becomes source and its lines move by line minus its
// first line. A function stripped of its lines only takes the source.
// False, changing nothing, for a native function or any other value.
bool LuaMoveFunctionDebugInfo(lua_State* L, int index, const char* source, size_t sourceLength, lua_Integer line);

// Returns a coroutine to the state of a finished one: its open upvalues
// closed, its call frames freed, its stack empty. Not for a thread that is
// running or resuming another (LuaIsThreadActive, lua/luaThreadState.h).
void ResetScriptThread(lua_State* L);

// A native function that yields with `return lua_yield(L, n)` and holds no
// object with a destructor then: its yield jumps to the resume, as
// coroutine.yield's does, instead of unwinding as an exception (which costs
// microseconds and an allocation). At most 16 are registered.
void LuaAllowYieldJump(lua_CFunction f);

} // namespace VEX
