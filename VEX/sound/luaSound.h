// The sound script module "luaSound": the sound type, bank and metadata
// loaders, the constants MaxVolume and VolumeScale, and the volume, pause and
// ducking functions (luaSoundVolume.cpp).
#pragma once
#include "lua.hpp"

namespace VEX {

void RegisterLuaSound(lua_State* L);
void RegisterLuaSoundVolume(lua_State* L);
// Playing, stopping and querying sounds, voice chat, the listener position
// and the reverb sets (luaSoundPlay.cpp).
void RegisterLuaSoundPlay(lua_State* L);

} // namespace VEX
