// Calling script functions from native code: by name, always through a
// protected call with the engine's error handler below the function, so a
// script error is reported with its call stack and becomes a status.
//
// Order of a call by name: remember the top; LuaGetFunction; push the
// arguments; LuaCallFunction; read the results when it returned 0; restore
// the top.
#pragma once
#include "lua.hpp"

#include <cstdint>

namespace VEX {

// Pushes the error handler and the global function (table name null: 2
// values), or the global table, the handler and its field (3 values; the
// field is nil when the table is).
void LuaGetFunction(lua_State* L, const char* tableName, const char* functionName);

// Protected call of the function below the n arguments, with the handler at
// handlerIndex (0: just below the function). On failure prints
// "Error calling Lua function \"name\" from C: msg" to the console and the
// "Console" channel and leaves the error value on the stack.
int LuaCallFunction(lua_State* L, const char* name, int nargs, int nresults, int handlerIndex);

// Calls a global without arguments; true when it ran. The top is restored.
bool LuaCallGlobal(lua_State* L, const char* name);
// Sends the scripts a message: calls the global Msg with the message's name
// ("Autorun", "Autodone"); true when it ran. The top is restored.
bool LuaMsg(lua_State* L, const char* message);
// Calls a global without arguments; when it succeeds with nil or a boolean,
// out becomes that truth value (another result leaves it unchanged).
bool LuaCallGlobalBool(lua_State* L, const char* name, bool* out);
// Calls a global with one integer argument.
bool LuaCallGlobal(lua_State* L, const char* name, int64_t argument);
// Calls a global with the one argument "assert" (Pause and Resume).
bool LuaCallGlobalWithReason(lua_State* L, const char* name);

} // namespace VEX
