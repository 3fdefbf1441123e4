// The engine's os library for scripts: the standard names with the engine's
// behaviour and the engine's additions (sleep, exec, enumprocesses, copy).
// File paths are paths of the mount table; only execute and exec take
// operating-system command lines. Argument misuse raises script errors, as
// the standard library does; file-system and process failures are returned.
#include "MOR/core/appStartup.h"
#include "MOR/core/crSystem.h"
#include "MOR/fs/fsFileOps.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaLibs.h"
#include "platform/process.h"

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace VEX {

// The clock origin of os.clock: the process's start, taken by a static
// initialiser.
static const uint64_t s_startTicks = MOR::GetPreciseTicks(1000);

// Whole seconds since the start, in milliseconds.
static int os_clock(lua_State* L)
{
	const uint64_t elapsed = MOR::GetPreciseTicks(1000) - s_startTicks;
	lua_pushinteger(L, lua_Integer(elapsed / 1000 * 1000));
	return 1;
}

static void SetField(lua_State* L, const char* key, int value)
{
	lua_pushinteger(L, value);
	lua_setfield(L, -2, key);
}

static int os_date(lua_State* L)
{
	const char* format = luaL_optstring(L, 1, "%c");
	time_t t = time(nullptr);
	if (!lua_isnoneornil(L, 2)) {
		const lua_Integer given = luaL_checkinteger(L, 2);
		if (given != -1)
			t = time_t(given);
	}
	struct tm parts;
	const struct tm* converted;
	if (*format == '!') {
		converted = gmtime_r(&t, &parts);
		++format;
	} else {
		converted = localtime_r(&t, &parts);
	}
	if (!converted) {
		lua_pushnil(L);
		return 1;
	}
	if (strcmp(format, "*t") == 0) {
		lua_createtable(L, 0, 9);
		SetField(L, "sec", parts.tm_sec);
		SetField(L, "min", parts.tm_min);
		SetField(L, "hour", parts.tm_hour);
		SetField(L, "day", parts.tm_mday);
		SetField(L, "month", parts.tm_mon + 1);
		SetField(L, "year", parts.tm_year + 1900);
		SetField(L, "wday", parts.tm_wday + 1);
		SetField(L, "yday", parts.tm_yday + 1);
		lua_pushboolean(L, parts.tm_isdst > 0);
		lua_setfield(L, -2, "isdst");
		return 1;
	}
	char text[256];
	const size_t n = strftime(text, sizeof text, format, &parts);
	if (n == 0)
		return luaL_error(L, "`date' format too long");
	lua_pushlstring(L, text, n);
	return 1;
}

// A date field: a number or numeric string (floored); the default when it is
// something else and a default exists, else the error naming it.
static int DateField(lua_State* L, const char* key, int fallback, bool required)
{
	lua_getfield(L, -1, key);
	int isNumber = 0;
	lua_Integer value = 0;
	if (required || lua_type(L, -1) == LUA_TNUMBER)
		value = lua_tointegerx(L, -1, &isNumber);
	lua_pop(L, 1);
	if (isNumber)
		return int(value);
	if (required)
		return luaL_error(L, "field `%s' missing in date table", key);
	return fallback;
}

static int os_time(lua_State* L)
{
	time_t t;
	if (lua_isnoneornil(L, 1)) {
		t = time(nullptr);
	} else {
		luaL_checktype(L, 1, LUA_TTABLE);
		lua_settop(L, 1);
		struct tm parts = {};
		parts.tm_sec = DateField(L, "sec", 0, false);
		parts.tm_min = DateField(L, "min", 0, false);
		parts.tm_hour = DateField(L, "hour", 12, false);
		parts.tm_mday = DateField(L, "day", 0, true);
		parts.tm_mon = DateField(L, "month", 0, true) - 1;
		parts.tm_year = DateField(L, "year", 0, true) - 1900;
		lua_getfield(L, 1, "isdst");
		parts.tm_isdst = lua_toboolean(L, -1) && lua_isboolean(L, -1) ? 1 : 0;
		lua_pop(L, 1);
		t = mktime(&parts);
	}
	if (t == time_t(-1))
		lua_pushnil(L);
	else
		lua_pushinteger(L, lua_Integer(t));
	return 1;
}

static int os_difftime(lua_State* L)
{
	const lua_Integer t2 = luaL_checkinteger(L, 1);
	const lua_Integer t1 = luaL_optinteger(L, 2, 0);
	lua_pushinteger(L, lua_Integer(uint64_t(t2) - uint64_t(t1)));
	return 1;
}

// The command runs through the system's command interpreter: running a
// script-given shell command is this function's job.
static int os_execute(lua_State* L)
{
	lua_pushinteger(L, platform::RunShellCommand(luaL_checkstring(L, 1)));
	return 1;
}

static int os_sleep(lua_State* L)
{
	const lua_Integer ms = luaL_checkinteger(L, 1);
	if (ms > 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(ms));
	return 0;
}

// Pushes an optional text field of exec's options, else raises the error.
static void PushExecText(lua_State* L, const char* key, const char* error)
{
	lua_getfield(L, 1, key);
	const int type = lua_type(L, -1);
	if (type != LUA_TNIL && type != LUA_TSTRING && type != LUA_TNUMBER)
		luaL_error(L, "%s", error);
}

static bool ExecFlag(lua_State* L, const char* key, const char* error)
{
	lua_getfield(L, 1, key);
	const int type = lua_type(L, -1);
	if (type != LUA_TNIL && type != LUA_TBOOLEAN)
		luaL_error(L, "%s", error);
	const bool on = lua_toboolean(L, -1);
	lua_pop(L, 1);
	return on;
}

// exec(command or options): starts a program from its command line without
// a shell. The options' title, hidden and minimized are checked and have no
// effect: programs get no console window of their own here.
static int os_exec(lua_State* L)
{
	const char* command = nullptr;
	std::string input;
	bool hasInput = false, wait = false;
	const int type = lua_type(L, 1);
	if (type == LUA_TTABLE) {
		lua_settop(L, 1);
		lua_getfield(L, 1, "command"); // 2, kept on the stack while it is used
		if (lua_type(L, 2) != LUA_TSTRING && lua_type(L, 2) != LUA_TNUMBER)
			return luaL_error(L, "'command' string expected");
		PushExecText(L, "stdin", "'stdin' should be a string"); // 3
		PushExecText(L, "title", "'title' should be a string");
		wait = ExecFlag(L, "wait", "'wait' should be a boolean");
		ExecFlag(L, "hidden", "'hidden' should be a boolean");
		ExecFlag(L, "minimized", "'minimized' should be a boolean");
		command = lua_tostring(L, 2);
		if (!lua_isnil(L, 3)) {
			size_t length;
			const char* text = lua_tolstring(L, 3, &length);
			input.assign(text, length);
			hasInput = true;
		}
	} else if (type == LUA_TSTRING || type == LUA_TNUMBER) {
		command = lua_tostring(L, 1);
	} else {
		return luaL_error(L, "table or string expected.");
	}

	platform::ExecRequest request;
	request.m_commandLine = command;
	request.m_stdin = hasInput ? &input : nullptr;
	request.m_wait = wait;
	platform::ExecResult result;
	if (!platform::ExecProgram(request, &result)) {
		lua_pushinteger(L, result.m_error ? result.m_error : 1);
		lua_pushliteral(L, "");
		if (result.m_message.empty())
			lua_pushnil(L);
		else
			lua_pushstring(L, result.m_message.c_str());
		return 3;
	}
	lua_pushinteger(L, result.m_exitCode);
	lua_pushlstring(L, result.m_out.data(), result.m_out.size());
	lua_pushlstring(L, result.m_err.data(), result.m_err.size());
	lua_pushinteger(L, result.m_pid);
	return 4;
}

static int os_enumprocesses(lua_State* L)
{
	std::vector<std::string> names;
	if (!platform::ListProcessNames(&names)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	lua_createtable(L, int(names.size()), 0);
	for (size_t i = 0; i < names.size(); ++i) {
		lua_pushstring(L, names[i].c_str());
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

static int os_exit(lua_State* L)
{
	lua_Integer code = 0;
	if (lua_type(L, 1) == LUA_TNUMBER)
		LuaToIntegerIfNumber(L, 1, code);
	ExitApp(int32_t(code));
}

static int os_getenv(lua_State* L)
{
	lua_pushstring(L, getenv(luaL_checkstring(L, 1)));
	return 1;
}

// true, or nil and the failure text.
static int PushResult(lua_State* L, const char* error)
{
	if (!error) {
		lua_pushboolean(L, 1);
		return 1;
	}
	lua_pushnil(L);
	lua_pushstring(L, error);
	return 2;
}

static int os_remove(lua_State* L) { return PushResult(L, FS::DeleteFile(luaL_checkstring(L, 1))); }

static int os_rename(lua_State* L)
{
	const char* from = luaL_checkstring(L, 1);
	const char* to = luaL_checkstring(L, 2);
	return PushResult(L, FS::RenameFile(from, to));
}

static int os_copy(lua_State* L)
{
	LuaArgsStatus status;
	const int count = status.Begin(L, 3, 2);
	std::string source, target;
	bool raw = false;
	if (count < 2 || !LuaReadArgsAt<1>(status, count, L, source, target, raw))
		return PushResult(L, FS::kInvalidParameter); // nothing to copy: no report
	return PushResult(L, FS::CopyFile(source.c_str(), target.c_str(), raw, 0, 0));
}

static int os_setlocale(lua_State* L)
{
	static const int categories[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
	static const char* const names[] = {"all", "collate", "ctype", "monetary", "numeric", "time", nullptr};
	const char* locale = luaL_optstring(L, 1, nullptr);
	const int category = luaL_checkoption(L, 2, "all", names);
	lua_pushstring(L, setlocale(categories[category], locale));
	return 1;
}

static int os_tmpname(lua_State* L) { return luaL_error(L, "`tmpname' not supported"); }

void RegisterEngineOs(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"clock", os_clock},       {"date", os_date},       {"difftime", os_difftime},
		{"execute", os_execute},   {"sleep", os_sleep},     {"exec", os_exec},
		{"enumprocesses", os_enumprocesses}, {"exit", os_exit}, {"getenv", os_getenv},
		{"remove", os_remove},     {"rename", os_rename},   {"copy", os_copy},
		{"setlocale", os_setlocale}, {"time", os_time},     {"tmpname", os_tmpname},
		{nullptr, nullptr},
	};
	luaL_newlib(L, functions);
	lua_setglobal(L, "os");
}

} // namespace VEX
