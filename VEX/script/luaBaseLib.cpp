// The engine's functions in the globals table.
#include "VEX/script/luaBaseLib.h"

#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsMount.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaLibs.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"
#include "VEX/values/luaValueTypes.h"
#include "lua/luaCore.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace VEX {

static const char* const ErrAssertFailed = "Assert failed";
static const char* const ErrUnknownError = "unknown lua error";

// A level argument as lua_getstack takes it: base plus the number at index,
// rounded down and kept within int.
static int Level(lua_State* L, int index, int base)
{
	lua_Integer level = base;
	if (lua_type(L, index) == LUA_TNUMBER) {
		lua_Integer value;
		LuaToIntegerIfNumber(L, index, value);
		level = value > INT_MAX - base ? INT_MAX : value < INT_MIN + 1 ? INT_MIN + 1 : value + base;
	}
	return int(level);
}

// assert(v, message, level): reports a false v and returns v either way.
static int l_assert(lua_State* L)
{
	if (!lua_toboolean(L, 1))
		LuaReportError(L, lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : ErrAssertFailed, Level(L, 3, 1));
	lua_settop(L, 1);
	return 1;
}

// error([thread], [message], [level]): reports and returns; a thread as the
// first argument reports on that thread's call stack.
static int l_error(lua_State* L)
{
	lua_State* target = L;
	int at = 1, base = 1;
	if (lua_type(L, 1) == LUA_TTHREAD) {
		target = lua_tothread(L, 1);
		at = 2;
		base = 0;
	}
	const char* message = ErrUnknownError;
	if (lua_type(L, at) == LUA_TSTRING)
		message = lua_tostring(L, at++);
	LuaReportError(target, message, Level(L, at, base));
	return 0;
}

namespace {
// Hands the parser a file in pieces of at most 32 KiB.
struct LuaFileReader {
	MOR::IBlock* block;
	uint64_t position = 0;
	const char* error = nullptr; // a block read that failed ends the input
	char piece[32768];

	static const char* Read(lua_State*, void* data, size_t* size)
	{
		auto* reader = static_cast<LuaFileReader*>(data);
		const uint64_t total = reader->block->GetSize();
		const uint64_t n = reader->position < total ? std::min<uint64_t>(total - reader->position, sizeof piece) : 0;
		*size = 0;
		if (n == 0 || reader->error)
			return nullptr;
		if ((reader->error = reader->block->Read(reader->position, reader->piece, n)))
			return nullptr;
		const bool first = reader->position == 0;
		reader->position += n;
		const size_t skip = first && n >= 3 && memcmp(reader->piece, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
		*size = size_t(n) - skip;
		return reader->piece + skip;
	}
};
} // namespace

int LuaLoadFile(lua_State* L, const char* path)
{
	MOR::RCPtr<MOR::IBlock> block;
	const char* error = FS::OpenFile(block, path, FS::ofRead);
	if (!error && !block)
		error = FS::kFileNotFound;
	if (error) {
		lua_pushfstring(L, "cannot read %s: %s", path, *error ? error : FS::kFileNotFound);
		return LUA_ERRFILE;
	}
	auto reader = std::make_unique<LuaFileReader>();
	reader->block = block.get();
	lua_pushfstring(L, "@%s", path);
	const int status = lua_load(L, LuaFileReader::Read, reader.get(), lua_tostring(L, -1), nullptr);
	lua_remove(L, -2);
	if (reader->error) {
		lua_pop(L, 1);
		lua_pushfstring(L, "cannot read %s: %s", path, reader->error);
		return LUA_ERRFILE;
	}
	return status;
}

// loadfile(path, mode, env): the chunk, or nil and the message. The mode
// does not restrict what loads; a third argument, even nil, becomes the
// chunk's environment.
static int l_loadfile(lua_State* L)
{
	const char* path = luaL_checkstring(L, 1);
	luaL_optstring(L, 2, nullptr);
	const bool hasEnvironment = lua_gettop(L) >= 3;
	if (LuaLoadFile(L, path) != LUA_OK) {
		lua_pushnil(L);
		lua_insert(L, -2);
		return 2;
	}
	if (hasEnvironment) {
		lua_pushvalue(L, 3);
		if (!lua_setupvalue(L, -2, 1))
			lua_pop(L, 1);
	}
	return 1;
}

static int FinishDoFile(lua_State* L, int, lua_KContext) { return lua_gettop(L) - 1; }

// dofile(path): runs the file's chunk and returns its results; a chunk that
// fails to load raises its message.
static int l_dofile(lua_State* L)
{
	std::string path;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, path);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::LuaDoFile", status);
		lua_pushnil(L);
		return 1;
	}
	if (LuaLoadFile(L, path.c_str()) != LUA_OK)
		return lua_error(L);
	lua_callk(L, 0, LUA_MULTRET, 0, FinishDoFile);
	return FinishDoFile(L, LUA_OK, 0);
}

static int l_remove_prefix(lua_State* L)
{
	size_t length, prefixLength;
	const char* s = luaL_checklstring(L, 1, &length);
	const char* prefix = luaL_checklstring(L, 2, &prefixLength);
	if (prefixLength > length || memcmp(s, prefix, prefixLength) != 0)
		return 0;
	lua_pushlstring(L, s + prefixLength, length - prefixLength);
	return 1;
}

// pack_params(...): the values in a table, without the trailing nils; "n"
// holds the count only when a nil lies among them.
static int l_pack_params(lua_State* L)
{
	int n = lua_gettop(L);
	while (n > 0 && lua_isnil(L, n))
		--n;
	if (n == 0)
		return 0;
	bool hole = false;
	for (int i = 1; i < n && !hole; ++i)
		hole = lua_isnil(L, i);
	lua_createtable(L, n, hole ? 1 : 0);
	for (int i = 1; i <= n; ++i) {
		lua_pushvalue(L, i);
		lua_rawseti(L, -2, i);
	}
	if (hole) {
		lua_pushliteral(L, "n");
		lua_pushinteger(L, n);
		lua_rawset(L, -3);
	}
	return 1;
}

// unpack_params(t, i, j): t[i] .. t[j], j defaulting to t.n or #t.
static int l_unpack_params(lua_State* L)
{
	static const char* const name = "VEX::l_unpack";
	if (lua_type(L, 1) != LUA_TTABLE)
		return 0;
	lua_pushliteral(L, "n");
	lua_rawget(L, 1);
	int isNumber;
	lua_Integer count = lua_tointegerx(L, -1, &isNumber);
	lua_pop(L, 1);
	if (!isNumber)
		count = lua_Integer(lua_rawlen(L, 1));
	if (count == 0)
		return 0;
	int64_t from = 1, to = count;
	LuaArgsStatus status;
	const int given = status.Begin(L, 3, 1);
	if (!LuaReadArgsAt<2>(status, given, L, from, to)) {
		LuaReportArgs(L, name, status);
		lua_pushboolean(L, 0);
		return 1;
	}
	if (to < from)
		return 0;
	const uint64_t n = uint64_t(to) - uint64_t(from) + 1;
	if (n >= uint64_t(INT_MAX) || !lua_checkstack(L, int(n))) {
		LuaReportArgError(L, name, "lua_checkstack(L, lua_gettop(L) + to-from+1)", 1);
		lua_pushboolean(L, 0);
		return 1;
	}
	for (int64_t i = from;; ++i) {
		lua_rawgeti(L, 1, i);
		if (i == to)
			break;
	}
	return int(n);
}

static int l_count_params(lua_State* L)
{
	int n = lua_gettop(L);
	while (n > 0 && lua_isnil(L, n))
		--n;
	lua_pushinteger(L, n);
	return 1;
}

// take(n, ...): the first n values.
static int l_take(lua_State* L)
{
	lua_Integer n;
	if (!LuaToIntegerIfNumber(L, 1, n))
		return 0;
	const lua_Integer available = lua_gettop(L) - 1;
	n = n < 0 ? 0 : n > available ? available : n;
	lua_settop(L, int(n) + 1);
	return int(n);
}

// Z-order over the unsigned bits of x and y, the x bit first at each level.
static uint64_t ZOrder(uint32_t x, uint32_t y)
{
	auto spread = [](uint64_t v) {
		v = (v | v << 16) & 0x0000FFFF0000FFFFull;
		v = (v | v << 8) & 0x00FF00FF00FF00FFull;
		v = (v | v << 4) & 0x0F0F0F0F0F0F0F0Full;
		v = (v | v << 2) & 0x3333333333333333ull;
		return (v | v << 1) & 0x5555555555555555ull;
	};
	return spread(x) << 1 | spread(y);
}

static bool PointLess(const MOR::Point& a, const MOR::Point& b)
{
	const uint64_t za = ZOrder(uint32_t(a.x), uint32_t(a.y)), zb = ZOrder(uint32_t(b.x), uint32_t(b.y));
	return za != zb ? za < zb : a.z < b.z;
}

bool LuaValueLess(lua_State* L, int a, int b)
{
	const int typeA = lua_type(L, a), typeB = lua_type(L, b);
	if (typeA != typeB)
		return typeA < typeB;
	switch (typeA) {
	case LUA_TNONE:
	case LUA_TNIL:
		return false;
	case LUA_TBOOLEAN:
		return !lua_toboolean(L, a) && lua_toboolean(L, b);
	case LUA_TNUMBER: {
		lua_Integer x, y;
		LuaToIntegerIfNumber(L, a, x);
		LuaToIntegerIfNumber(L, b, y);
		return x < y;
	}
	case LUA_TSTRING:
		return lua_compare(L, a, b, LUA_OPLT);
	default: {
		const auto* pa = static_cast<const MOR::Point*>(LuaTestUserData(L, a, g_LuaPointMetaRef));
		const auto* pb = static_cast<const MOR::Point*>(LuaTestUserData(L, b, g_LuaPointMetaRef));
		return pa && pb ? PointLess(*pa, *pb) : lua_topointer(L, a) < lua_topointer(L, b);
	}
	}
}

// lessthan(a, b): the total order of LuaValueLess.
static int l_lessthan(lua_State* L)
{
	lua_pushboolean(L, LuaValueLess(L, 1, 2));
	return 1;
}

static int l_hex_dump(lua_State* L)
{
	if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
		size_t length;
		const char* bytes = lua_tolstring(L, 1, &length);
		lua_pushstring(L, MOR::HexDump(bytes, length));
	} else {
		lua_pushliteral(L, "");
	}
	return 1;
}

// The end of procall and sprocall, also their continuation after a yield:
// the stack holds the handler, true and what the call left.
static int FinishProcall(lua_State* L, int status, lua_KContext)
{
	if (status == LUA_OK || status == LUA_YIELD)
		return lua_gettop(L) - 1;
	lua_pushboolean(L, 0);
	lua_pushvalue(L, -2);
	return 2;
}

// Puts the error handler and true below the function and its arguments;
// returns the argument count.
static int PrepareProcall(lua_State* L)
{
	luaL_checkany(L, 1);
	LuaPushErrorHandler(L);
	lua_insert(L, 1);
	lua_pushboolean(L, 1);
	lua_insert(L, 2);
	return lua_gettop(L) - 3;
}

static int l_procall(lua_State* L)
{
	const int nargs = PrepareProcall(L);
	return FinishProcall(L, lua_pcall(L, nargs, LUA_MULTRET, 1), 0);
}

static int l_sprocall(lua_State* L)
{
	const int nargs = PrepareProcall(L);
	return FinishProcall(L, lua_pcallk(L, nargs, LUA_MULTRET, 1, 0, FinishProcall), 0);
}

static int l_finish_sprocall(lua_State* L) { return FinishProcall(L, LUA_OK, 0); }

lua_KFunction SprocallContinuation() { return FinishProcall; }
lua_CFunction SprocallContinuationStandIn() { return l_finish_sprocall; }

static int l_GetGlobalName(lua_State* L)
{
	if (lua_gettop(L) != 1 || lua_isnil(L, 1)) {
		LuaReportArgError(L, "VEX::l_GetGlobalName", "lua_gettop(L) == 1 && !lua_isnil(L, 1)", 1);
		return 0;
	}
	lua_pushglobaltable(L);
	lua_pushnil(L);
	while (lua_next(L, 2)) {
		if (lua_rawequal(L, -1, 1)) {
			lua_pop(L, 1);
			return 1;
		}
		lua_pop(L, 1);
	}
	return 0;
}

void PrintToLog(const char* logFunction, const char* format, ...)
{
	char text[8192];
	va_list args;
	va_start(args, format);
	vsnprintf(text, sizeof text, format, args);
	va_end(args);
	lua_State* L = GetCurrentScriptState();
	if (!L || !lua_checkstack(L, 3))
		return;
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, logFunction);
	lua_pushstring(L, text);
	LuaCallFunction(L, logFunction, 1, 0, 0);
	lua_settop(L, top);
}

// set_loadfile_params(keep_asserts, keep_dbg, big_endian_dumps): each
// argument is true unless nil, false or missing.
static int l_set_loadfile_params(lua_State* L)
{
	g_LuaLoadParams.keepAsserts = lua_toboolean(L, 1);
	g_LuaLoadParams.keepDbg = lua_toboolean(L, 2);
	g_LuaLoadParams.bigEndianDumps = lua_toboolean(L, 3);
	return 0;
}

// syntax_error(message, file, line, detail)
static int l_syntax_error(lua_State* L)
{
	const char* message = lua_isnoneornil(L, 1) ? "unknown lua syntax error" : lua_tostring(L, 1);
	const char* file = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
	const int line = int(lua_tointegerx(L, 3, nullptr));
	const char* detail = lua_type(L, 4) == LUA_TSTRING ? lua_tostring(L, 4) : nullptr;
	LuaReportSyntaxError(L, message ? message : "unknown lua syntax error", file, line, detail);
	return 0;
}

// SetExitCode(code): the code the process ends with; 0 when not a number.
static int l_SetExitCode(lua_State* L)
{
	ExitCode.store(lua_type(L, 1) == LUA_TNUMBER ? int32_t(lua_tointegerx(L, 1, nullptr)) : 0);
	return 0;
}

static int l_GetExitCode(lua_State* L)
{
	lua_pushinteger(L, ExitCode.load());
	return 1;
}

void RegisterBaseExtensions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"assert", l_assert},
		{"error", l_error},
		{"syntax_error", l_syntax_error},
		{"loadfile", l_loadfile},
		{"dofile", l_dofile},
		{"remove_prefix", l_remove_prefix},
		{"pack_params", l_pack_params},
		{"unpack_params", l_unpack_params},
		{"count_params", l_count_params},
		{"take", l_take},
		{"lessthan", l_lessthan},
		{"set_loadfile_params", l_set_loadfile_params},
		{"hex_dump", l_hex_dump},
		{"procall", l_procall},
		{"sprocall", l_sprocall},
		{"__finish_sprocall", l_finish_sprocall},
		{"__procall_errorhandler", LuaProcallErrorHandler},
		{"GetGlobalName", l_GetGlobalName},
		{nullptr, nullptr},
	};
	LuaGetGlobalTable(L, nullptr);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

// The exit-code functions come with the script modules ("luaBase"), once the
// process state they write exists.
static void RegisterExitCodeFunctions(lua_State* L)
{
	lua_register(L, "SetExitCode", l_SetExitCode);
	lua_register(L, "GetExitCode", l_GetExitCode);
}

static LuaModuleRegistration s_luaBaseLibRegistration("luaBase", RegisterExitCodeFunctions);

} // namespace VEX
