/*
 * Turns script failures into log text: the message, the call stack, and the locals and upvalues of
 * the frame where reporting starts. LuaProcallErrorHandler and LuaReportArgError both end in
 * LuaReportError, which passes one level to the stack formatter and the locals dump so that they
 * start at the same frame. All of it reads the live Lua stack, so it must run before the failed
 * call unwinds.
 */
#include "VEX/luaError.h"

#include "MOR/crDebug.h"
#include "MOR/fsPath.h"
#include "app/appAssert.h"

#include <cstdio>
#include <cstring>

#include "ldo.h" // luaD_throw: the handler's own failure ends the call as the core's handler errors do

namespace VEX {

LuaBool LuaDebugger("config.LuaDebugger", false);
LuaBool InDebugger("config.InDebugger", false);

void LuaReportError(lua_State* L, const char* message, int level)
{
	if (MOR::IsErrorIgnored(message))
		return;
	const std::string stack = LuaFormatCallStack(L, level, true, "");
	if (!InDebugger.m_value) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("[LUA ERROR] %s\n%s\nLocals:", message, stack.c_str());
		LuaPrintLocals(L, level);
	} else if (MOR::LogDebug.m_enabled) {
		MOR::LogDebug.Print("[LUA ERROR] %s\n%s", message, stack.c_str());
	}
}

void LuaReportArgError(lua_State* L, const char* qualifiedName, const char* message, int level)
{
	char text[1024];
	snprintf(text, sizeof text, "%s: %s", qualifiedName, message);
	LuaReportError(L, text, level);
}

// Lists at most 99 frames; when a 100th exists, the text ends with the "too long" note instead of
// "end of stack".
std::string LuaFormatCallStack(lua_State* L, int level, bool resolvePaths, const char* prefix)
{
	std::string text;
	char line[512];
	char previous[512] = "";
	int frames = 0;
	int repeats = 0;
	lua_Debug ar;
	while (lua_getstack(L, level, &ar)) {
		if (frames == 99) {
			text += prefix;
			text += "        --- call stack too long\n";
			return text;
		}
		lua_getinfo(L, "Sln", &ar);
		std::string source = ar.short_src;
		if (resolvePaths)
			source = MOR::ResolveNativePath(source.c_str());
		snprintf(line, sizeof line, "%s%s(%d): %s %s\n", prefix, source.c_str(), ar.currentline,
				 ar.namewhat ? ar.namewhat : "", ar.name ? ar.name : "<>");
		// Recursion is shortened here. Of six equal lines in a row, the first three are printed,
		// the fourth becomes the "repeated" note and the last two add nothing, yet all six count
		// towards the 99 frames.
		if (strcmp(line, previous) == 0) {
			++repeats;
			if (repeats == 3) {
				text += prefix;
				text += "        --- repeated call lines...\n";
			} else if (repeats < 3) {
				text += line;
			}
		} else {
			memcpy(previous, line, sizeof line);
			repeats = 0;
			text += line;
		}
		++frames;
		++level;
	}
	text += prefix;
	text += "        --- end of stack";
	return text;
}

// Addresses print as the system's "%p" does: 16 upper-case hexadecimal digits.
static unsigned long long Address(lua_State* L, int index) { return (unsigned long long)(uintptr_t)lua_topointer(L, index); }

// The array reference makes sizeof out 128, so longer text is cut to fit. The stack is left as it
// was found.
void LuaFormatValue(lua_State* L, int index, char (&out)[128])
{
	const int type = lua_type(L, index);
	const char* typeName = lua_typename(L, type);
	switch (type) {
	case LUA_TBOOLEAN:
		snprintf(out, sizeof out, "%8s %s", typeName, lua_toboolean(L, index) ? "true" : "false");
		return;
	case LUA_TNUMBER:
		snprintf(out, sizeof out, "%8s %lld", typeName, (long long)lua_tointegerx(L, index, nullptr));
		return;
	case LUA_TSTRING:
		snprintf(out, sizeof out, "%8s %s", typeName, lua_tostring(L, index));
		return;
	case LUA_TTABLE: {
		// Each lua_getfield pushes a value, so a relative index such as the -1 from LuaPrintLocals
		// would stop pointing at the table.
		const int absIndex = lua_absindex(L, index);
		lua_getfield(L, absIndex, "class");
		const char* cls = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
		if (cls && *cls) {
			lua_getfield(L, absIndex, "id");
			const char* id = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
			if (id && *id)
				snprintf(out, sizeof out, "%8s %s '%s'", "object", cls, id);
			else
				snprintf(out, sizeof out, "%8s %s", "object", cls);
			// The class and id strings are popped only after formatting, because the stack keeps
			// their text alive.
			lua_pop(L, 2);
			return;
		}
		lua_pop(L, 1);
		snprintf(out, sizeof out, "%8s 0x%016llX #%u", typeName, Address(L, absIndex), unsigned(lua_rawlen(L, absIndex)));
		return;
	}
	case LUA_TLIGHTUSERDATA:
	case LUA_TFUNCTION:
		snprintf(out, sizeof out, "%8s 0x%016llX", typeName, Address(L, index));
		return;
	case LUA_TUSERDATA:
	case LUA_TTHREAD:
		snprintf(out, sizeof out, "%8s 0x%016llX #%u", typeName, Address(L, index),
				 type == LUA_TTHREAD ? 0u : unsigned(lua_rawlen(L, index)));
		return;
	default:
		snprintf(out, sizeof out, "%8s", typeName);
		return;
	}
}

static bool ListedLocal(const char* name) { return strcmp(name, "(*temporary)") != 0 && strcmp(name, "_ENV") != 0; }

void LuaPrintLocals(lua_State* L, int level)
{
	lua_Debug ar;
	if (level < 0 || !lua_getstack(L, level, &ar))
		return;
	char value[128];
	for (int n = 1;; ++n) {
		const char* name = lua_getlocal(L, &ar, n);
		if (!name)
			break;
		if (ListedLocal(name)) {
			LuaFormatValue(L, -1, value);
			if (MOR::LogDebug.m_enabled)
				MOR::LogDebug.Print("\t%20s | %s", name, value);
		}
		// lua_getlocal pushes a value whenever it returns a name, so names that are not listed
		// need this pop too.
		lua_pop(L, 1);
	}
	// Pushes the frame's function, which sits at -1 at the start of each pass below and is popped
	// after the loop.
	lua_getinfo(L, "f", &ar);
	for (int n = 1;; ++n) {
		const char* name = lua_getupvalue(L, -1, n);
		if (!name)
			break;
		if (ListedLocal(name)) {
			LuaFormatValue(L, -1, value);
			if (MOR::LogDebug.m_enabled)
				MOR::LogDebug.Print("\t%20s | %s", name, value);
		}
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
}

int LuaProcallErrorHandler(lua_State* L)
{
	const char* message = "unknown lua procall error";
	const int type = lua_type(L, 1);
	// lua_tostring converts a number in place, so an error value of 42 is returned below as the
	// text "42".
	if (type == LUA_TSTRING || type == LUA_TNUMBER)
		message = lua_tostring(L, 1);
	else if (type != LUA_TNIL && type != LUA_TNONE)
		luaD_throw(L, LUA_ERRERR); // neither a text nor nothing: "error in error handling"
	// Level 0 is this handler and level 1 the function that was running when the error was raised,
	// so the report starts at that function's caller.
	LuaReportError(L, message, 2);
	lua_pushvalue(L, 1);
	return 1;
}

} // namespace VEX
