// The scripts' gamepad table "XInput" (module "luaXInput").
#pragma once

struct lua_State;

namespace VEX {

int l_MaxControllers(lua_State* L);
int l_IsControllerConnected(lua_State* L);
int l_ControllerEnable(lua_State* L);
int l_SetRumble(lua_State* L);
int l_IsEnabled(lua_State* L);
int l_GetControllerType(lua_State* L);
int l___GetState(lua_State* L); // needs the key upvalues RegisterXInputFunctions binds
void RegisterXInputFunctions(lua_State* L);

} // namespace VEX
