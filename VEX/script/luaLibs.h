// The engine's script libraries, registered by CreateLuaState in this order
// after the standard base, table, package, string and coroutine libraries.
// Each is defined by the module that owns it.
#pragma once

struct lua_State;

namespace VEX {

void RegisterFileChangeFunctions(lua_State* L); // globals CNSProcess, CNSMonitor
void RegisterEngineOsIo(lua_State* L);          // "os", "io" and the "VEX.File" metatable
void RegisterEngineOs(lua_State* L);            // "os", by RegisterEngineOsIo
void RegisterTableExtensions(lua_State* L);     // into "table"
void RegisterStringExtensions(lua_State* L);    // into "string"
// Opened after "debug", "lpeg" and "lfs".
void RegisterBaseExtensions(lua_State* L);      // into the globals: assert, error, loadfile, ...
void RegisterUtf8Extensions(lua_State* L);      // into "utf8"
// Registered once the error-handler reference exists.
void RegisterThreadFunctions(lua_State* L);     // the script-thread globals
void RegisterLuaPStr(lua_State* L);             // the "pstr" byte-buffer type

} // namespace VEX
