// Registrations whose libraries are not part of this build yet: each keeps
// its place in the state's fixed order, and the module that brings the
// library takes over its definition.
#include "VEX/luaLibs.h"

namespace VEX {

void RegisterEngineOs(lua_State*) {}
void RegisterStringExtensions(lua_State*) {}
void RegisterUtf8Extensions(lua_State*) {}

} // namespace VEX
