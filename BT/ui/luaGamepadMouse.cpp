#include "BT/ui/luaGamepadMouse.h"

#include "BT/frame/btRenderEngine.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaArgs.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

#include <algorithm>

namespace VEX {

GamepadMouseState GamepadMouse;

namespace {

// The swap chain's first back buffer, in pixels; (0, 0) before the render
// engine starts.
void GamepadSwapChainSize(int32_t* width, int32_t* height)
{
	const BT::RenderEngine* engine = BT::g_RenderEngine.load();
	*width = engine ? engine->m_swapChain.m_width.load() : 0;
	*height = engine ? engine->m_swapChain.m_height.load() : 0;
}

// The value assigned, over the divisor, in single precision.
float GamepadVarScaled(LuaVar* var, float divisor) { return float(static_cast<LuaInt*>(var)->m_value) / divisor; }

// Scale y corrects the sensitivity for the swap chain's aspect; without a
// swap chain it keeps its value.
void OnSensitivity(LuaVar* var)
{
	const float sensitivity = GamepadVarScaled(var, 100.0f);
	GamepadMouse.scaleX = sensitivity;
	int32_t width, height;
	GamepadSwapChainSize(&width, &height);
	if (height != 0)
		GamepadMouse.scaleY = float(width) * sensitivity / float(height);
}

} // namespace

LuaInt GamepadMouseSensitivity("bt.GamepadMouseSensitivity", 100, OnSensitivity);
LuaInt GamepadMouseAccelerationMax("bt.GamepadMouseAccelerationMax", 100,
								   [](LuaVar* v) { GamepadMouse.accelerationMax = GamepadVarScaled(v, 100.0f); });
LuaInt GamepadMouseAcceleration("bt.GamepadMouseAcceleration", 100,
								[](LuaVar* v) { GamepadMouse.acceleration = GamepadVarScaled(v, 100.0f); });
LuaInt GamepadMouseAccelerationExponent("bt.GamepadMouseAccelerationExponent", 100,
										[](LuaVar* v) { GamepadMouse.accelerationExponent = GamepadVarScaled(v, 100.0f); });
LuaInt GamepadMouseSpeedUp("bt.GamepadMouseSpeedUp", 100, [](LuaVar* v) { GamepadMouse.speedUpMax = GamepadVarScaled(v, 100.0f); });
LuaInt GamepadMouseSpeedUpTime("bt.GamepadMouseSpeedUpTime", 1000,
							   [](LuaVar* v) { GamepadMouse.speedUpTime = GamepadVarScaled(v, 1000.0f); });
LuaInt GamepadMouseSpeedDownTime("bt.GamepadMouseSpeedDownTime", 1000,
								 [](LuaVar* v) { GamepadMouse.speedDownTime = GamepadVarScaled(v, 1000.0f); });
LuaInt GamepadMouseSpeedUpThreshold("bt.GamepadMouseSpeedUpThreshold", 95,
									[](LuaVar* v) { GamepadMouse.speedUpThreshold = GamepadVarScaled(v, 100.0f); });

// GamepadMouseGetPos(): the pointer in pixels of the swap chain, a point
// without z.
int l_GamepadMouseGetPos(lua_State* L)
{
	int32_t width, height;
	GamepadSwapChainSize(&width, &height);
	float x, y;
	{
		std::lock_guard lock(GamepadMouse.lock);
		x = GamepadMouse.x;
		y = GamepadMouse.y;
	}
	LuaPushPoint(L, {int32_t(float(width) * x), int32_t(float(height) * y), MOR::nInvalidZ});
	return 1;
}

// GamepadMouseSetPos(pos): places the pointer at the pixel, kept on the
// swap chain; the anchor of a touch stays. Without a swap chain there is
// nothing to place it on.
int l_GamepadMouseSetPos(lua_State* L)
{
	LuaArgsStatus status;
	MOR::Point pos;
	LuaCheckArgs(status, L, pos);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_GamepadMouseSetPos", status);
		lua_pushnil(L);
		return 1;
	}
	int32_t width, height;
	GamepadSwapChainSize(&width, &height);
	if (width == 0 || height == 0)
		return 0;
	std::lock_guard lock(GamepadMouse.lock);
	GamepadMouse.x = std::clamp(float(pos.x) / float(width), 0.0f, 1.0f);
	GamepadMouse.y = std::clamp(float(pos.y) / float(height), 0.0f, 1.0f);
	return 0;
}

namespace {

void RegisterLuaGamepadMouse(lua_State* L)
{
	lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
	lua_pushcfunction(L, l_GamepadMouseGetPos);
	lua_setfield(L, -2, "GamepadMouseGetPos");
	lua_pushcfunction(L, l_GamepadMouseSetPos);
	lua_setfield(L, -2, "GamepadMouseSetPos");
	lua_pop(L, 1);
}

LuaModuleRegistration s_luaGamepadMouseRegistration("luaGamepadMouse", RegisterLuaGamepadMouse);

} // namespace

} // namespace VEX
