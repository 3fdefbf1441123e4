// The sound script module "luaSound": the sound type, bank and metadata
// loaders and the constants MaxVolume and VolumeScale.
#pragma once
#include "lua.hpp"

namespace VEX {

void RegisterLuaSound(lua_State* L);

} // namespace VEX
