// The main script state: its creation with the engine's libraries and
// globals in a fixed order, its panic handler, the autorun that runs the
// first script, and the registry reference of the protected-call error
// handler that every native call into scripts uses.
#pragma once
#include "MOR/core/appConfig.h"
#include "lua.hpp"

namespace VEX {

// Creates the script heap and the main state (once, at start-up, after the
// file systems are mounted) and returns it.
lua_State* CreateLuaState();
// The main state; null until CreateLuaState.
lua_State* GetMainLuaState();
// Closes the main state (application teardown); the pointer becomes null.
void CloseLuaState();

// The core's panic handler: reports the error value; the core then aborts.
int LuaPanic(lua_State* L);

// Loads and runs "CommonLua/Core/autorun.lua" through the mounts under the
// game lock; false (with the error logged) when it fails. Its results stay
// on the stack for the caller to drop.
bool RunAutorun();

// The registry reference of the protected-call error handler.
extern int g_LuaErrorHandlerRef;
inline void LuaPushErrorHandler(lua_State* L) { lua_rawgeti(L, LUA_REGISTRYINDEX, g_LuaErrorHandlerRef); }

// Pushes the global of that name when it is not nil (whatever its type);
// creates it as a table first when it is. A null or empty name pushes the
// globals table.
void LuaGetGlobalTable(lua_State* L, const char* name);

// Runs every module's register function (g_LuaModules) in table order with
// the main script state, then sets const.ProjectName.
void RegisterLuaModules(lua_State* L);

// The shared empty script function: takes any arguments, returns no values.
// Bound where a script function exists only for compatibility.
int LuaNoResults(lua_State* L);

// The developer flag, mirrored from "Platform.developer".
bool IsDeveloper();

// Configuration of the script runtime.
extern LuaInt LuaMemNormalGCStepMul;    // "config.LuaMemNormalGCStepMul"
extern LuaInt LuaMemEmergencyGCStepMul; // "config.LuaMemEmergencyGCStepMul"
extern LuaInt LuaMemEmergencyThreshold; // "config.LuaMemEmergencyThreshold", KiB
extern LuaBool LuaDebugInfo;            // "config.LuaDebugInfo"
extern LuaBool CheckInfiniteRecursion;  // "config.CheckInfiniteRecursion"
extern LuaBool DebugBlacklistedSource;  // "config.DebugBlacklistedSource"
extern LuaBool RunUnpacked;             // "config.RunUnpacked"
extern LuaStr LineBreakForbiddenSOL;    // "const.LineBreak_ForbiddenSOL"
extern LuaStr LineBreakForbiddenEOL;    // "const.LineBreak_ForbiddenEOL"

} // namespace VEX
