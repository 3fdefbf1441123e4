// The "cameraFly" table's own function (Activate and IsActive come with the
// other controller tables): SetCamera places the view of the active fly
// camera.
#include <cmath>

#include "BT/cameras/btCameraFly.h"
#include "BT/cameras/luaCamera.h"
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geViews.h"
#include "lua.hpp"

namespace BT {

namespace {

const char* const ErrLuaFlyNoViewSet = "VEX::g_pGame";

// eye, look-at [, time [, easing]]: time and easing are checked, not used.
int l_FlySetCamera(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraSetPosLookAt";
	int count = 0;
	MOR::Point eye, lookAt;
	VEX::Easing easing;
	const char* error = LuaReadCameraMove(L, 0, count, eye, lookAt, easing);
	if (!error && !VEX::g_ViewSet)
		error = ErrLuaFlyNoViewSet;
	if (error) {
		VEX::LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	VEX::TView& view = VEX::g_ViewSet->View(-1);
	if (view.m_controller != &view.m_flying || !view.m_flying.m_view)
		return 0;
	const auto metres = [](const MOR::Point& p) {
		return MOR::Pointf{float(p.x) * 0.001f, float(p.y) * 0.001f, p.IsValidZ() ? float(p.z) * 0.001f : 0.0f};
	};
	view.m_transform.SetFromMatrix(MOR::LookAtMatrix(metres(eye), metres(lookAt), {0, 0, 1}));
	view.m_flying.TakeAnglesFromView();
	return 0;
}

void RegisterLuaCameraFly(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, "cameraFly");
	lua_pushcfunction(L, l_FlySetCamera);
	lua_setfield(L, -2, "SetCamera");
	lua_pop(L, 1);
}

VEX::LuaModuleRegistration s_luaCameraFlyRegistration("luaCameraFly", RegisterLuaCameraFly);

} // namespace

} // namespace BT
