// Shared fixtures of the unit tests.
#pragma once
#include <cstdio>
#include <regex>
#include <string>
#include <unistd.h>

#include "MOR/core/crDebug.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

namespace test {

// Sends the log to a temporary file for the lifetime of the object; Take()
// flushes and returns what was logged since the last Take().
class LogCapture {
public:
	LogCapture()
	{
		MOR::FlushLogBuffer();
		m_previous = MOR::GetLogFile();
		m_file = tmpfile();
		MOR::SetLogFile(m_file);
	}
	~LogCapture()
	{
		MOR::FlushLogBuffer();
		MOR::SetLogFile(m_previous);
		fclose(m_file);
	}
	std::string Take()
	{
		MOR::FlushLogBuffer();
		fflush(m_file);
		std::string out;
		rewind(m_file);
		char buffer[4096];
		size_t n;
		while ((n = fread(buffer, 1, sizeof buffer, m_file)) > 0)
			out.append(buffer, n);
		rewind(m_file);
		(void)!ftruncate(fileno(m_file), 0);
		return out;
	}
	// What was logged, without the time-stamp lines.
	std::string TakeLines() { return StripStamps(Take()); }

	static std::string StripStamps(const std::string& log)
	{
		static const std::regex stamp("\t+[^\t\n]* time \\d+:\\d\\d:\\d\\d:\\d\\d\\d\n");
		return std::regex_replace(log, stamp, "");
	}

private:
	FILE* m_file;
	FILE* m_previous;
};

// FNV-1a over bytes as they are added: a digest of many results, pinned by
// the tests that must keep them unchanged.
struct Fnv1aDigest {
	uint64_t h = 1469598103934665603ull;
	void Add(const void* data, size_t size)
	{
		for (size_t i = 0; i < size; ++i)
			h = (h ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
	}
	template <class T>
	void Add(T v)
	{
		Add(&v, sizeof v);
	}
};

// The value types' registry references, put back as they were when it ends:
// they are process globals, and a test that registers the types in a state of
// its own must not leave them naming that state's registry.
struct SavedValueTypeRefs {
	int refs[5] = {VEX::g_LuaPointMetaRef, VEX::g_LuaBoxMetaRef, VEX::g_LuaQuaternionMetaRef, VEX::g_LuaGridMetaRef,
				   VEX::g_LuaGridRefMetaRef};
	~SavedValueTypeRefs()
	{
		VEX::g_LuaPointMetaRef = refs[0];
		VEX::g_LuaBoxMetaRef = refs[1];
		VEX::g_LuaQuaternionMetaRef = refs[2];
		VEX::g_LuaGridMetaRef = refs[3];
		VEX::g_LuaGridRefMetaRef = refs[4];
	}
};

// A plain script state with the standard libraries, closed at the end; the
// value types' references it may have taken are put back after it closes.
struct LuaState {
	SavedValueTypeRefs savedRefs;
	lua_State* L;
	LuaState() : L(luaL_newstate()) { luaL_openlibs(L); }
	~LuaState() { lua_close(L); }
	LuaState(const LuaState&) = delete;
	LuaState& operator=(const LuaState&) = delete;
	operator lua_State*() const { return L; }

	// Runs a chunk; returns the error message, or "" when it ran.
	std::string Run(const char* code)
	{
		if (luaL_loadstring(L, code) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
			std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
			lua_pop(L, 1);
			return message;
		}
		return "";
	}
};

// check(v, message): raises message (or "check failed") when v is false or
// nil. The engine's own assert only reports, so test scripts check with this.
inline int LuaCheck(lua_State* L)
{
	if (lua_toboolean(L, 1))
		return lua_gettop(L);
	return luaL_error(L, "%s", lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "check failed");
}

// raise(message, level): the standard library's error, which the engine's
// own error replaces with a report that does not unwind.
inline int LuaRaise(lua_State* L)
{
	const int level = int(luaL_optinteger(L, 2, 1));
	lua_settop(L, 1);
	if (lua_type(L, 1) == LUA_TSTRING && level > 0) {
		luaL_where(L, level);
		lua_pushvalue(L, 1);
		lua_concat(L, 2);
	}
	return lua_error(L);
}

// The engine's main script state, created once per test process, with the
// globals check and raise. Tests restore the stack top and remove the globals they add.
inline lua_State* MainLuaState()
{
	static lua_State* L = [] {
		lua_State* state = VEX::CreateLuaState();
		lua_register(state, "check", LuaCheck);
		lua_register(state, "raise", LuaRaise);
		return state;
	}();
	return L;
}

// Runs a chunk in a state; returns the error message, or "" when it ran.
inline std::string RunIn(lua_State* L, const char* code)
{
	const int top = lua_gettop(L);
	std::string message;
	if (luaL_loadstring(L, code) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
		message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
	lua_settop(L, top);
	return message;
}

} // namespace test
