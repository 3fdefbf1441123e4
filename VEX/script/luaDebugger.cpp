// The engine side of the external script debugger: a debug hook with
// breakpoints (optionally conditional), stepping into, over and out of calls,
// break requests, and a guard against runaway recursion. Whenever execution
// must stop, the hook calls the script global hookBreakLuaDebugger with
// "pause", "step" or "breakpoint"; the debugger's scripts then move around
// the stack with the functions registered here. Everything runs on the
// thread that runs the scripts.
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crHash.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

#include "lobject.h"
#include "lstate.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>

namespace VEX {


namespace {

constexpr int kStepNone = 0, kStepInto = 1, kStepOver = 2, kStepOut = 3;
constexpr int kRecursionLimit = 256;
constexpr int kHookCount = 150000;

struct Breakpoint {
	// The names are collected at the first hit with a condition, because they can only be read
	// from a live frame.
	bool namesBuilt = false;
	// An index into the registry table "__dbgcond", which holds the condition functions; -1 means
	// the breakpoint has no condition.
	int32_t condition = -1;
	std::unordered_map<std::string, int32_t> names; // locals positive, upvalues negative
};

struct DebuggerState {
	bool hookEnabled = true;
	bool active = false;
	bool breakRequest = false;
	int stepMode = kStepNone;
	// Compared with the running state but not dereferenced, so a step begun in one coroutine does
	// not stop in another.
	lua_State* stepThread = nullptr;
	// Calls minus returns on stepThread since the step began: 0 is the frame where it began, 1 a
	// function called from it, -1 its caller.
	int depth = 0;
	// Keyed by line, then by the hash of the source name. Most executed lines have no breakpoint
	// and drop out at the first lookup, before a name is hashed.
	std::unordered_map<int32_t, std::unordered_map<uint64_t, Breakpoint>> breakpoints;
	int32_t nextCondition = 0;
	// Points into the maps above, whose elements keep their addresses when they grow; clearing the
	// maps must reset it.
	Breakpoint* current = nullptr;
	// Limits the report to one per deep recursion; it is set again when a check finds the stack
	// back under the limit.
	bool recursionArmed = true;
};
DebuggerState s_debugger;

uint64_t SourceKey(const char* source, size_t length) { return source ? MOR::HashXXH64::Of(source, length) : 0; }

void CallBreakHook(lua_State* L, const char* reason)
{
	const int top = lua_gettop(L);
	if (lua_getglobal(L, "hookBreakLuaDebugger") == LUA_TFUNCTION) {
		lua_pushstring(L, reason);
		// Lua turns hooks off on this state while a hook runs, so the debugger's scripts called
		// here do not trigger the hook again.
		lua_pcall(L, 1, 0, 0); // its result and errors do not change what the hook does
	}
	lua_settop(L, top);
}

void CheckRecursion(lua_State* L)
{
	if (!CheckInfiniteRecursion.m_value)
		return;
	lua_Debug ar;
	// Level 0 is the running function, so level 257 exists once 258 calls are active. Asking for
	// that one level tells whether the limit is passed without counting the stack.
	if (!lua_getstack(L, kRecursionLimit + 1, &ar)) {
		s_debugger.recursionArmed = true;
		return;
	}
	if (s_debugger.recursionArmed) {
		s_debugger.recursionArmed = false;
		LuaReportCallStackOverflow(L);
	}
}

// The debugger's own two script files.
bool Blacklisted(const char* source)
{
	// The lengths cover the whole literals, so this is a prefix test on the chunk name including
	// its "@".
	return strncmp(source, "@CommonLua/Core/luadebugger.lua", 31) == 0 ||
		   strncmp(source, "@CommonLua/Core/luasocket.lua", 29) == 0;
}

void BuildNames(lua_State* L, lua_Debug* ar, Breakpoint& bp)
{
	for (int i = 1;; ++i) {
		const char* name = lua_getlocal(L, ar, i);
		if (!name)
			break;
		lua_pop(L, 1);
		// Of two locals with the same name the later index wins, which is the inner declaration:
		// with x at 1 and again at 3, x maps to 3. The value that lua_getlocal pushed is dropped,
		// since only the position is kept.
		bp.names[name] = i;
	}
	if (lua_getinfo(L, "f", ar)) {
		for (int i = 1;; ++i) {
			const char* name = lua_getupvalue(L, -1, i);
			if (!name)
				break;
			lua_pop(L, 1);
			bp.names[name] = -i;
		}
		lua_pop(L, 1);
	}
	bp.namesBuilt = true;
}

// True when a breakpoint at this line and source holds (its condition true,
// or failing).
bool BreakpointHolds(lua_State* L, lua_Debug* ar)
{
	if (s_debugger.breakpoints.empty())
		return false;
	const auto line = s_debugger.breakpoints.find(ar->currentline);
	if (line == s_debugger.breakpoints.end())
		return false;
	if (!ar->source)
		lua_getinfo(L, "S", ar);
	const char* source = ar->source;
	const size_t length = strlen(source);
	// The first character, the "@" of a file chunk, is left out of the hash. A breakpoint added
	// for "Lua/a.lua" therefore matches code whose source is "@Lua/a.lua".
	const auto found = line->second.find(length > 0 ? SourceKey(source + 1, length - 1) : 0);
	if (found == line->second.end())
		return false;
	Breakpoint& bp = found->second;
	if (bp.condition < 0)
		return true;
	if (!bp.namesBuilt)
		BuildNames(L, ar, bp);
	// DebuggerIndex reads the names through this pointer while the condition runs, so it must be
	// set before the call.
	s_debugger.current = &bp;
	const int top = lua_gettop(L);
	lua_getfield(L, LUA_REGISTRYINDEX, "__dbgcond");
	lua_rawgeti(L, -1, bp.condition);
	// Starts as true so that a condition that raises an error stops execution instead of silently
	// disabling its breakpoint.
	bool holds = true;
	if (lua_pcall(L, 0, 1, 0) == LUA_OK)
		holds = lua_toboolean(L, -1);
	lua_settop(L, top);
	return holds;
}

void Hook(lua_State* L, lua_Debug* ar)
{
	DebuggerState& d = s_debugger;
	if (!d.hookEnabled)
		return;
	switch (ar->event) {
	case LUA_HOOKCALL:
		if (L == d.stepThread)
			++d.depth;
		CheckRecursion(L);
		return;
	// A tail call replaces its caller's frame and the pair produces a single return event, so
	// counting it would leave the depth one too high.
	case LUA_HOOKTAILCALL:
		CheckRecursion(L);
		return;
	case LUA_HOOKRET:
		if (L == d.stepThread)
			--d.depth;
		return;
	case LUA_HOOKLINE:
		break;
	default:
		return;
	}
	// Calls and returns are handled before this test, so the recursion guard works without an
	// active debugger session.
	if (!d.active)
		return;
	lua_getinfo(L, "Sl", ar);
	const bool blacklisted = Blacklisted(ar->source);
	// A break request goes ahead of steps and breakpoints and is cleared before the scripts run. A
	// pending step is left in place.
	if (d.breakRequest) {
		d.breakRequest = false;
		CallBreakHook(L, "pause");
		return;
	}
	bool byStep = false;
	// Stepping over a line of f that calls g: depth goes to 1 in g, whose lines are passed by, and
	// back to 0 on return, so the next line of f stops. Stepping out waits for -1, a line in f's
	// caller.
	if (L == d.stepThread &&
		(d.stepMode == kStepInto || (d.stepMode == kStepOver && d.depth <= 0) || (d.stepMode == kStepOut && d.depth < 0))) {
		// The step stays armed, so it stops at the first suitable line outside the debugger's own
		// files.
		if (blacklisted && !DebugBlacklistedSource.m_value)
			return;
		byStep = true;
	} else if (!BreakpointHolds(L, ar)) {
		return;
	}
	// A breakpoint was hit inside the debugger's own files; switching the option on lets the steps
	// that follow stop there too.
	if (blacklisted && !DebugBlacklistedSource.m_value)
		DebugBlacklistedSource.Set(true);
	// The old step must be cleared before the hook is called, because the scripts choose the next
	// step from inside it through DebuggerStep. Clearing afterwards would erase that choice.
	d.stepMode = kStepNone;
	d.stepThread = nullptr;
	CallBreakHook(L, byStep ? "step" : "breakpoint");
}

int l_DebuggerSetHook(lua_State* L)
{
	lua_State* target = GetMainLuaState();
	if (lua_gettop(L) >= 1) {
		target = lua_type(L, 1) == LUA_TTHREAD ? lua_tothread(L, 1) : nullptr;
	}
	if (!target) {
		LuaReportError(L, "Invalid parameter (thread expected)", 1);
		return 0;
	}
	// Lua keeps hooks per thread, and a new coroutine inherits the hook of the one that creates
	// it. Coroutines that existed before need a call of their own.
	lua_sethook(target, Hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, kHookCount);
	return 0;
}

int l_DebuggerStep(lua_State* L)
{
	LuaArgsStatus status;
	std::string mode;
	LuaCheckArgs(status, L, mode);
	if (!status.ok) {
		LuaReportArgError(L, "VEX::lua_DebuggerStep", status.Text(), 1);
		lua_pushboolean(L, false);
		return 1;
	}
	int chosen = kStepNone;
	if (strcasecmp(mode.c_str(), "step into") == 0)
		chosen = kStepInto;
	else if (strcasecmp(mode.c_str(), "step over") == 0)
		chosen = kStepOver;
	else if (strcasecmp(mode.c_str(), "step out") == 0)
		chosen = kStepOut;
	// An unknown mode returns without touching a step that is already pending.
	if (chosen == kStepNone)
		return 0;
	s_debugger.stepMode = chosen;
	s_debugger.stepThread = L;
	// Stepping into stops at the next line whatever the depth, so its count needs no reset.
	if (chosen != kStepInto)
		s_debugger.depth = 0;
	return 0;
}

int StackDepth(lua_State* L)
{
	lua_Debug ar;
	int depth = 0;
	// Levels run from 0, the native function that asks, upward until lua_getstack fails, so the
	// first failing level equals the depth.
	while (lua_getstack(L, depth, &ar))
		++depth;
	return depth;
}

// Absolute levels count from the bottom of the stack (the outermost call is
// 1); relative ones from the calling function's own frame (0).
int l_DebuggerToAbsoluteStackLevel(lua_State* L)
{
	const lua_Integer relative = luaL_checkinteger(L, 1);
	const int depth = StackDepth(L);
	// With a depth of 5, relative 0 gives 5 and relative 4 gives 1; anything outside the stack
	// gives 0, which is not a valid absolute level.
	lua_pushinteger(L, relative >= 0 && relative < depth ? depth - relative : 0);
	return 1;
}

int l_DebuggerToRelativeStackLevel(lua_State* L)
{
	const lua_Integer absolute = luaL_checkinteger(L, 1);
	const int depth = StackDepth(L);
	// The inverse: with a depth of 5, absolute 1 gives 4 and 5 gives 0. An absolute level outside
	// the stack also gives 0.
	lua_pushinteger(L, absolute >= 1 && absolute <= depth ? depth - absolute : 0);
	return 1;
}

int l_DebuggerGoto(lua_State* L)
{
	const lua_Integer absolute = luaL_checkinteger(L, 1);
	const lua_Integer line = luaL_checkinteger(L, 2);
	const int depth = StackDepth(L);
	if (absolute < 1 || absolute > depth)
		return 0;
	lua_Debug ar;
	if (!lua_getstack(L, int(depth - absolute), &ar))
		return 0;
	CallInfo* ci = ar.i_ci;
	// A native function has no bytecode position that could be moved.
	if (!ci || !isLua(ci))
		return 0;
	const Proto* p = clLvalue(ci->func)->p;
	// A chunk stripped of debug information has no line table to search.
	if (!p->lineinfo)
		return 0;
	// The first instruction of the line in code order is chosen. The frame's registers are left
	// alone, so locals keep their present values after the jump. Without an instruction for that
	// line nothing changes.
	for (int pc = 0; pc < p->sizecode && pc < p->sizelineinfo; ++pc)
		if (p->lineinfo[pc] == line) {
			ci->u.l.savedpc = p->code + pc; // resumes at that instruction
			return 0;
		}
	return 0;
}

int l_DebuggerAddBreakpoint(lua_State* L)
{
	int n = lua_gettop(L);
	// A nil passed as the condition is dropped, so the breakpoint is then unconditional.
	while (n > 2 && lua_isnil(L, n))
		--n;
	if (n < 2 || n > 3 || lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TNUMBER) {
		const char* message = n < 2 || n > 3 ? ErrInvalidArgCount
						  : lua_type(L, 1) != LUA_TSTRING ? "Expected string"
														   : ErrExpectedNumber;
		LuaReportArgError(L, "VEX::lua_AddBreakpoint", message, 1);
		return 0;
	}
	size_t length = 0;
	const char* source = lua_tolstring(L, 1, &length);
	const int32_t line = int32_t(lua_tointeger(L, 2));
	auto& sources = s_debugger.breakpoints[line];
	const uint64_t key = SourceKey(source, length);
	if (sources.count(key))
		return 0; // the first breakpoint stays as it was
	Breakpoint bp;
	if (n == 3 && lua_type(L, 3) == LUA_TFUNCTION) {
		bp.condition = s_debugger.nextCondition++;
		lua_getfield(L, LUA_REGISTRYINDEX, "__dbgcond");
		if (lua_istable(L, -1)) {
			lua_pushvalue(L, 3);
			lua_rawseti(L, -2, bp.condition);
		}
		lua_pop(L, 1);
	}
	sources.emplace(key, std::move(bp));
	return 0;
}

int l_DebuggerClearBreakpoints(lua_State* L)
{
	s_debugger.breakpoints.clear();
	// The pointer would otherwise refer to a breakpoint that was just destroyed.
	s_debugger.current = nullptr;
	s_debugger.nextCondition = 0;
	// The fresh table releases the old condition functions and suits the index restarting at 0.
	// Adding conditional breakpoints relies on this table, so this function has to run before the
	// first of them.
	lua_createtable(L, 0, 32);
	lua_setfield(L, LUA_REGISTRYINDEX, "__dbgcond");
	return 0;
}

int l_DebuggerBreakExecution(lua_State*)
{
	// Just a flag: the stop comes at the next line event the hook handles.
	s_debugger.breakRequest = true;
	return 0;
}

int l_DebuggerEnableHook(lua_State* L)
{
	if (lua_gettop(L) != 1) {
		LuaReportArgError(L, "VEX::lua_EnableHook", ErrInvalidArgCount, 1);
		lua_pushboolean(L, false);
		return 1;
	}
	s_debugger.hookEnabled = lua_toboolean(L, 1);
	return 0;
}

// The __index of the environment a condition runs in: the paused function's
// locals and upvalues by name, else the globals.
int l_DebuggerIndex(lua_State* L)
{
	Breakpoint* bp = s_debugger.current;
	if (bp && (lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER)) {
		// lua_tostring converts a number in place, so it works on a copy; otherwise the global
		// lookup below would search for "1" instead of 1.
		lua_pushvalue(L, 2);
		const char* key = lua_tostring(L, -1);
		const auto found = bp->names.find(key);
		lua_pop(L, 1);
		lua_Debug ar;
		// Level 0 is this function, 1 the condition that reads the name, and 2 the paused
		// function. This holds for names the condition reads directly.
		if (found != bp->names.end() && lua_getstack(L, 2, &ar)) {
			if (found->second > 0) {
				if (lua_getlocal(L, &ar, found->second))
					return 1;
			} else if (lua_getinfo(L, "f", &ar)) {
				if (lua_getupvalue(L, -1, -found->second))
					return 1;
				// Removes the function that lua_getinfo pushed before falling back to the globals.
				lua_pop(L, 1);
			}
		}
	}
	lua_pushglobaltable(L);
	lua_pushvalue(L, 2);
	// An ordinary lookup that honours metamethods. If it raises an error, the condition fails and
	// therefore counts as true.
	lua_gettable(L, -2);
	return 1;
}

int l_DebuggerInit(lua_State*)
{
	s_debugger.active = true;
	return 0;
}

int l_DebuggerDone(lua_State*)
{
	if (lua_State* main = GetMainLuaState())
		lua_sethook(main, nullptr, 0, 0);
	s_debugger.active = false;
	return 0;
}

void RegisterDebuggerFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"DebuggerSetHook", l_DebuggerSetHook},
		{"DebuggerStep", l_DebuggerStep},
		{"DebuggerGoto", l_DebuggerGoto},
		{"DebuggerToAbsoluteStackLevel", l_DebuggerToAbsoluteStackLevel},
		{"DebuggerToRelativeStackLevel", l_DebuggerToRelativeStackLevel},
		{"DebuggerAddBreakpoint", l_DebuggerAddBreakpoint},
		{"DebuggerClearBreakpoints", l_DebuggerClearBreakpoints},
		{"DebuggerBreakExecution", l_DebuggerBreakExecution},
		{"DebuggerEnableHook", l_DebuggerEnableHook},
		{"DebuggerIndex", l_DebuggerIndex},
		{"DebuggerInit", l_DebuggerInit},
		{"DebuggerDone", l_DebuggerDone},
		{nullptr, nullptr},
	};
	lua_pushglobaltable(L);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

LuaModuleRegistration s_luaDebuggerRegistration("luaSharedLib", RegisterDebuggerFunctions);

} // namespace

} // namespace VEX
