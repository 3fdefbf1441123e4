// Script error reports: a message, the script call stack as text and the
// locals of the failing frame, logged on the "Debug" channel. Reports never
// raise script errors.
#pragma once
#include <string>

#include "MOR/core/appConfig.h"
#include "lua.hpp"

namespace VEX {

extern LuaBool LuaDebugger; // "config.LuaDebugger": errors may hand over to the script debugger
extern LuaBool InDebugger;  // "config.InDebugger": a hand-off is in progress

// Level counts as lua_getstack does: 0 the running function, 1 its caller.
void LuaReportError(lua_State* L, const char* message, int level);
// "%s: %s" with a native function's qualified name and a reader's message.
void LuaReportArgError(lua_State* L, const char* qualifiedName, const char* message, int level);

std::string LuaFormatCallStack(lua_State* L, int level, bool resolvePaths, const char* prefix);
// One value as the locals dump shows it, at most 127 characters.
void LuaFormatValue(lua_State* L, int index, char (&out)[128]);
void LuaPrintLocals(lua_State* L, int level);

// The message handler of every protected call from native code.
int LuaProcallErrorHandler(lua_State* L);

// "Call stack too big, possible overflow" with the call stack; may hand over
// to the script debugger when "config.LuaDebugger" is on.
void LuaReportCallStackOverflow(lua_State* L);
// "Syntax error: %s" (the detail, else the message) and the position in the
// file; may hand over to the script debugger. File and detail may be null.
void LuaReportSyntaxError(lua_State* L, const char* message, const char* file, int line, const char* detail);

// Protected calls of the script debugger's globals; true when they ran.
bool LuaStartDebuggerForThread(lua_State* thread);
bool LuaDoFile(lua_State* L, const char* file);
bool LuaOpenInDebugger(lua_State* L, const char* file, int line, const char* detail);

} // namespace VEX
