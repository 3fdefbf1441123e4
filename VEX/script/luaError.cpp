/*
 * Turns script failures into text for the log and, for stack overflows and syntax errors, can pass
 * them on to the script debugger. Ordinary errors arrive through the message handler or an
 * argument check; they are filtered against the ignored errors, given a call stack and followed by
 * the locals and upvalues of one frame. The two hand-off reports log first, then ask in a dialog,
 * and call debugger globals by name through protected calls. InDebugger is shared by all of this:
 * while it is set, locals are not dumped and a further syntax error opens no second dialog.
 * Helpers that push onto the Lua stack while describing it must leave it balanced, since the
 * report runs on the state that failed.
 */
#include "VEX/script/luaError.h"

#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crErrorDialog.h"
#include "MOR/fs/fsPath.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/appConsole.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"

#include <cstdio>
#include <cstring>

#include "ldo.h" // luaD_throw: the handler's own failure ends the call as the core's handler errors do

namespace VEX {

LuaBool LuaDebugger("config.LuaDebugger", false);
LuaBool InDebugger("config.InDebugger", false);

void LuaReportError(lua_State* L, const char* message, int level)
{
	// Tested before the stack is walked, so an ignored message costs no formatting and leaves no
	// trace in the log.
	if (MOR::IsErrorIgnored(message))
		return;
	const std::string stack = LuaFormatCallStack(L, level, true, "");
	if (!InDebugger.m_value) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("[LUA ERROR] %s\n%s\nLocals:", message, stack.c_str());
		// Has to follow the Print above, whose text ends in "Locals:"; the dump then adds one log
		// line per variable under that heading.
		LuaPrintLocals(L, level);
	} else if (MOR::LogDebug.m_enabled) {
		MOR::LogDebug.Print("[LUA ERROR] %s\n%s", message, stack.c_str());
	}
}

void LuaReportArgError(lua_State* L, const char* qualifiedName, const char* message, int level)
{
	// snprintf cuts the joined text at 1023 characters. The joined text, not the bare message, is
	// what LuaReportError compares with the ignored errors.
	char text[1024];
	snprintf(text, sizeof text, "%s: %s", qualifiedName, message);
	LuaReportError(L, text, level);
}

// Walks outwards from level, one line per frame, until lua_getstack finds no frame. Identical
// neighbouring lines are folded: a function calling itself ten times from one line gives three
// equal lines, one "repeated call lines" marker, then nothing until a different line comes. The
// closing marker has no newline, so callers add their own.
std::string LuaFormatCallStack(lua_State* L, int level, bool resolvePaths, const char* prefix)
{
	std::string text;
	char line[512];
	char previous[512] = "";
	int frames = 0;
	int repeats = 0;
	lua_Debug ar;
	while (lua_getstack(L, level, &ar)) {
		// Frames are counted whether or not their line was printed, so folded recursion also uses
		// up the limit. With exactly 99 frames the loop ends normally; a hundredth frame triggers
		// the "too long" marker and the early return.
		if (frames == 99) {
			text += prefix;
			text += "        --- call stack too long\n";
			return text;
		}
		// "S" fills short_src, "l" currentline and "n" name and namewhat. The name may be null, as
		// for a function Lua can't name, and prints as "<>"; a C function has no current line and
		// shows -1.
		lua_getinfo(L, "Sln", &ar);
		std::string source = ar.short_src;
		if (resolvePaths)
			source = MOR::ResolveNativePath(source.c_str());
		snprintf(line, sizeof line, "%s%s(%d): %s %s\n", prefix, source.c_str(), ar.currentline,
				 ar.namewhat ? ar.namewhat : "", ar.name ? ar.name : "<>");
		if (strcmp(line, previous) == 0) {
			++repeats;
			if (repeats == 3) {
				text += prefix;
				text += "        --- repeated call lines...\n";
			} else if (repeats < 3) {
				text += line;
			}
		} else {
			// Both buffers have the same size, so the whole array is copied, terminator included.
			// Resetting repeats here lets a later run of equal lines print its own three lines and
			// marker.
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

// The rows of the value types that modules register: point, box and pstr.
static bool FormatTypedUserData(lua_State* L, int index, char (&out)[128])
{
	if (const auto* p = static_cast<const MOR::Point*>(LuaTestUserData(L, index, g_LuaPointMetaRef))) {
		if (p->IsValidZ())
			snprintf(out, sizeof out, "%8s (%d, %d, %d)", "point", p->x, p->y, p->z);
		else
			snprintf(out, sizeof out, "%8s (%d, %d)", "point", p->x, p->y);
		return true;
	}
	if (const auto* b = static_cast<const MOR::Box*>(LuaTestUserData(L, index, g_LuaBoxMetaRef))) {
		if (b->HasZ())
			snprintf(out, sizeof out, "%8s (%d, %d, %d) - (%d, %d, %d)", "box", b->min.x, b->min.y, b->min.z, b->max.x,
					 b->max.y, b->max.z);
		else
			snprintf(out, sizeof out, "%8s (%d, %d) - (%d, %d)", "box", b->min.x, b->min.y, b->max.x, b->max.y);
		return true;
	}
	// The label and its space take 9 of the 127 characters that fit, so at most 118 bytes of data
	// appear. The precision stops the read at the stored length, and a null data pointer prints as
	// an empty text.
	if (const LuaPStr* pstr = lua_topstr(L, index)) {
		// The buffer holds bytes, not a terminated text.
		snprintf(out, sizeof out, "%8s %.*s", "pstr", pstr->m_nLength > 127 ? 127 : pstr->m_nLength,
				 pstr->m_pData ? pstr->m_pData : "");
		return true;
	}
	return false;
}

static int GetFieldUnprotected(lua_State* L)
{
	// Runs in its own C frame with the table at 1 and the key at 2; lua_gettable swaps the key for
	// the value, which is the one result.
	lua_gettable(L, 1);
	return 1;
}

// Pushes table[key], following __index as scripts see it (an object's class
// is inherited), or nil when the lookup raises: a report must never fail on
// the value it describes, such as a table whose __index chain loops.
static void GetFieldForReport(lua_State* L, int absIndex, const char* key)
{
	lua_pushcfunction(L, GetFieldUnprotected);
	lua_pushvalue(L, absIndex);
	lua_pushstring(L, key);
	// The call takes the function and both arguments and leaves one value, either the field or the
	// error. Replacing the error by nil means the caller has exactly one value to pop in both
	// cases.
	if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
		lua_pop(L, 1);
		lua_pushnil(L);
	}
}

// Writes a type label right-aligned to eight columns, then the value: a true boolean gives "
// boolean true", a point "   point (10, 20)". Longer texts are cut to fit the buffer, and whatever
// is pushed on the way is popped before returning.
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
		// A relative index such as -1 would point at another value once the field lookups below
		// push theirs.
		const int absIndex = lua_absindex(L, index);
		GameObjectSummary object;
		// Tables are tried from most to least specific: a live game object with its position, then
		// a table with a "class" text, and last a plain table by address and length.
		if (SummarizeGameObject(LuaToCObject(L, absIndex), object)) {
			// INT32_MIN in one coordinate is enough to mark the position as invalid. It is tested
			// before noHeight so that the marker value is not printed as a coordinate.
			if (object.x == INT32_MIN || object.y == INT32_MIN || object.z == INT32_MIN)
				snprintf(out, sizeof out, "%8s %s at invalid pos", "object", object.className);
			else if (object.noHeight)
				snprintf(out, sizeof out, "%8s %s at (%d, %d)", "object", object.className, object.x, object.y);
			else
				snprintf(out, sizeof out, "%8s %s at (%d, %d, %d)", "object", object.className, object.x, object.y,
						 object.z);
			return;
		}
		GetFieldForReport(L, absIndex, "class");
		// The type test keeps lua_tostring away from numbers, which it would convert in place. The
		// text belongs to Lua, so the value stays on the stack until the row has been written.
		const char* cls = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
		if (cls && *cls) {
			GetFieldForReport(L, absIndex, "id");
			const char* id = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
			if (id && *id)
				snprintf(out, sizeof out, "%8s %s '%s'", "object", cls, id);
			else
				snprintf(out, sizeof out, "%8s %s", "object", cls);
			lua_pop(L, 2);
			return;
		}
		// Removes the unusable class value; the branch above pops two because it also pushed the
		// id.
		lua_pop(L, 1);
		snprintf(out, sizeof out, "%8s 0x%016llX #%u", typeName, Address(L, absIndex), unsigned(lua_rawlen(L, absIndex)));
		return;
	}
	case LUA_TLIGHTUSERDATA:
	case LUA_TFUNCTION:
		snprintf(out, sizeof out, "%8s 0x%016llX", typeName, Address(L, index));
		return;
	case LUA_TUSERDATA:
		if (FormatTypedUserData(L, index, out))
			return;
		[[fallthrough]];
	case LUA_TTHREAD:
		snprintf(out, sizeof out, "%8s 0x%016llX #%u", typeName, Address(L, index),
				 type == LUA_TTHREAD ? 0u : unsigned(lua_rawlen(L, index)));
		return;
	default:
		snprintf(out, sizeof out, "%8s", typeName);
		return;
	}
}

// One line of the locals dump for the value on top, which it pops; the
// core's temporaries and the environment are left out.
static void PrintLocal(lua_State* L, const char* name)
{
	if (strcmp(name, "(*temporary)") != 0 && strcmp(name, "_ENV") != 0) {
		char value[128];
		LuaFormatValue(L, -1, value);
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("\t%20s | %s", name, value);
	}
	// Pops for skipped names as well; both loops in LuaPrintLocals count on it to keep the stack
	// level from one variable to the next.
	lua_pop(L, 1);
}

void LuaPrintLocals(lua_State* L, int level)
{
	// A null state means the running script thread's.
	if (!L)
		L = GetCurrentScriptState();
	lua_Debug ar;
	if (!L)
		return;
	if (level < 0 || !lua_getstack(L, level, &ar))
		return;
	// Lua numbers locals from 1. Past the last one lua_getlocal returns null and pushes nothing,
	// so there is nothing to pop on leaving the loop.
	for (int n = 1;; ++n) {
		const char* name = lua_getlocal(L, &ar, n);
		if (!name)
			break;
		PrintLocal(L, name);
	}
	// "f" pushes the function running at that level. It is back on top after each PrintLocal,
	// which is why index -1 below keeps naming it, and the final pop removes it.
	lua_getinfo(L, "f", &ar);
	for (int n = 1;; ++n) {
		const char* name = lua_getupvalue(L, -1, n);
		if (!name)
			break;
		PrintLocal(L, name);
	}
	lua_pop(L, 1);
}

// Reports the error, then returns the original value so the protected call hands it to its caller.
// A number is turned into a string in place by lua_tostring, so it is returned as text; a nil is
// reported with the default message but returned as nil.
int LuaProcallErrorHandler(lua_State* L)
{
	const char* message = "unknown lua procall error";
	const int type = lua_type(L, 1);
	if (type == LUA_TSTRING || type == LUA_TNUMBER)
		message = lua_tostring(L, 1);
	else if (type != LUA_TNIL && type != LUA_TNONE)
		luaD_throw(L, LUA_ERRERR); // neither a text nor nothing: "error in error handling"
	// Level 0 is this handler and level 1 the function that was running when the error was raised.
	// For a script that calls error(), level 1 is error itself and level 2 the script function
	// that called it.
	LuaReportError(L, message, 2);
	lua_pushvalue(L, 1);
	return 1;
}

static const char* const ErrCallStackOverflow = "Call stack too big, possible overflow";

// The debugger hand-off runs with "config.InDebugger" set (through the
// variable, so its change callback runs).
static void ClearInDebugger()
{
	if (InDebugger.m_value)
		InDebugger.Set(false);
}

void LuaReportCallStackOverflow(lua_State* L)
{
	if (MOR::IsErrorIgnored(ErrCallStackOverflow))
		return;
	// The log gets resolved native paths, while the dialog and the console below get the sources
	// as Lua names them.
	const std::string stack = LuaFormatCallStack(L, 0, true, "");
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("%s\n%s", ErrCallStackOverflow, stack.c_str());
	if (!LuaDebugger.m_value)
		return;
	const std::string plainStack = LuaFormatCallStack(L, 0, false, "");
	// Set before the dialog opens, so that errors reported during the hand-off already see it;
	// ClearInDebugger at the end also covers a declined dialog.
	if (!InDebugger.m_value)
		InDebugger.Set(true);
	if (MOR::ShowErrorDialog(ErrCallStackOverflow, plainStack.c_str())) {
		ConsoleAddOrQueueLine(ErrCallStackOverflow);
		ConsoleAddOrQueueLine(plainStack.c_str());
		ConsoleDeliverLines(L);
		// The main state can call the debugger global itself; for another thread the call is made
		// on the main state with that thread as the argument.
		if (L == GetMainLuaState())
			LuaCallGlobal(L, "startdebugger");
		else
			LuaStartDebuggerForThread(L);
	}
	ClearInDebugger();
}

// Set while a syntax-error hand-off re-runs the file: a syntax error met
// then goes to the debugger without asking.
static bool s_reopening;

static bool MountsHaveFile(const char* file)
{
	bool exists = false;
	return FS::FileExists(file, &exists) == nullptr && exists;
}

void LuaReportSyntaxError(lua_State* L, const char* message, const char* file, int line, const char* detail)
{
	char text[2048];
	snprintf(text, sizeof text, "Syntax error: %s", detail ? detail : message);
	if (MOR::IsErrorIgnored(text))
		return;
	if (MOR::LogDebug.m_enabled) {
		// The position is logged just for a file that is found. For a chunk without one, such as a
		// text compiled in memory, the full message is logged instead.
		if (file && *file && MountsHaveFile(file))
			MOR::LogDebug.Print("%s(%d): %s", MOR::ResolveNativePath(file).c_str(), line, detail ? detail : "");
		else
			MOR::LogDebug.Print("%s", message);
	}
	std::lock_guard lock(GameLock);
	// Must be tested before the other branch: during the re-run InDebugger is still set, so that
	// branch would be refused and the new error would merely be logged. The flag is read and
	// changed while GameLock is held.
	if (s_reopening) {
		LuaOpenInDebugger(L, file, line, detail);
		LuaDoFile(L, file);
	} else if (!InDebugger.m_value && file && LuaDebugger.m_value) {
		InDebugger.Set(true);
		char position[2048];
		snprintf(position, sizeof position, "%s(%d)", file, line);
		if (MOR::ShowErrorDialog(text, position)) {
			ConsoleAddOrQueueLine(message);
			LuaOpenInDebugger(L, file, line, detail);
			// Raised after the debugger has been asked to open the file and lowered right after
			// the run, so it covers just errors met by this LuaDoFile.
			s_reopening = true;
			LuaDoFile(L, file);
			s_reopening = false;
		}
		ClearInDebugger();
	}
}

static void PushTextOrNil(lua_State* L, const char* text)
{
	if (text)
		lua_pushstring(L, text);
	else
		lua_pushnil(L);
}

bool LuaStartDebuggerForThread(lua_State* thread)
{
	lua_State* L = GetMainLuaState();
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, "startdebugger");
	lua_pushthread(thread);
	// lua_pushthread put the thread on its own stack; the move takes it off again and makes it the
	// argument on the main state. Both states must belong to the same Lua universe.
	lua_xmove(thread, L, 1);
	const bool ok = LuaCallFunction(L, "startdebugger", 1, 1, 0) == LUA_OK;
	// Restoring the saved top drops whatever the call left, a result or an error, so success and
	// failure end with the same stack.
	lua_settop(L, top);
	return ok;
}

bool LuaDoFile(lua_State* L, const char* file)
{
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, "dofile");
	PushTextOrNil(L, file);
	const bool ok = LuaCallFunction(L, "dofile", 1, 1, 0) == LUA_OK;
	lua_settop(L, top);
	return ok;
}

bool LuaOpenInDebugger(lua_State* L, const char* file, int line, const char* detail)
{
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, "openindebugger");
	PushTextOrNil(L, file);
	lua_pushinteger(L, line);
	PushTextOrNil(L, detail);
	// The count of 3 must match the values pushed above; a null file or detail is pushed as nil so
	// that the later arguments keep their places.
	const bool ok = LuaCallFunction(L, "openindebugger", 3, 1, 0) == LUA_OK;
	lua_settop(L, top);
	return ok;
}

} // namespace VEX
