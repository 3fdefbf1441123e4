// The scripts' table "UIL" and the UI constants of "const".
#pragma once
#include <string>

#include "BT/ui/btUIL.h"

struct lua_State;

namespace VEX {

// A UI renderer that calls one global script function (on the script state
// in use, under the game lock) each time the stream is rebuilt.
class CUilLuaRenderer : public BT::IUILRenderer {
public:
	explicit CUilLuaRenderer(std::string function) : m_function(std::move(function)) {}
	void Render() override;

	const std::string& Function() const { return m_function; }

private:
	std::string m_function;
};

// The start-up splash: the scripts' "DrawSplashScreen" drawn into one
// rebuild by a temporary renderer at order -999, whose build stays
// published until the scripts' own UI replaces it.
void DrawStartupSplash();

int l_uilInvalidate(lua_State* L);
int l_uilSetColor(lua_State* L);
int l_uilGetColor(lua_State* L);
int l_uilSetDesaturation(lua_State* L);
int l_uilGetDesaturation(lua_State* L);
int l_uilGetScreenSize(lua_State* L);
int l_uilGetOSScreenSize(lua_State* L);
int l_uilGetSafeArea(lua_State* L);
int l_uilPushClipRect(lua_State* L);
int l_uilPopClipRect(lua_State* L);
int l_uilSetBlendMode(lua_State* L);
int l_uilGetBlendMode(lua_State* L);
int l_uilGetBuildMark(lua_State* L);
int l_uilGetRenderMark(lua_State* L);
int l_uilGetDrawStreamOffset(lua_State* L);
int l_uilCopyDrawStream(lua_State* L);
int l_uilDbgForceRebuild(lua_State* L);
int l_uilSetParam(lua_State* L);
int l_uilGetParam(lua_State* L);
int l_uilRGB2HSV(lua_State* L);
int l_uilHSV2RGB(lua_State* L);
// The "PushModifier" closure: upvalue 1 is the key "modifier_type".
int l_uilPushModifier(lua_State* L);
int l_uilModifiersGetTop(lua_State* L);
int l_uilModifiersSetTop(lua_State* L);
int l_uilGetDynamicPosZoomScale(lua_State* L);
int l_uilMeasureImage(lua_State* L);
int l_uilRequestImage(lua_State* L);
int l_uilUnloadImage(lua_State* L);
int l_uilReloadImage(lua_State* L);
int l_uilIsImageReady(lua_State* L);
int l_uilIsImageUnloaded(lua_State* L);
int l_uilGetImageCacheUsage(lua_State* L);
int l_uilDrawMinimapGameObjects(lua_State* L);
int l_uilDrawMinimapArrows(lua_State* L);
int l_uilPlaceUIParticles(lua_State* L);
int l_uilDeleteUIParticles(lua_State* L);
int l_uilStopEmitters(lua_State* L);
int l_uilHasParticles(lua_State* L);
int l_uilShouldWaitForUIParticles(lua_State* L);
int l_uilUIParticleSetCustomDataString(lua_State* L);
int l_uilSetSunDir(lua_State* L);
int l_uilDrawParticles(lua_State* L);
int l_dbgLoad(lua_State* L);
int l_dbgSlotDesc(lua_State* L);
int l_dbgSlotCount(lua_State* L);

} // namespace VEX
