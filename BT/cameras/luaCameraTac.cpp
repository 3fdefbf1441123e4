// The "cameraTac" table beyond Activate and IsActive (luaCamera.cpp): the
// tactical camera of the current view, whether or not it is the view's
// active controller. Points cross in world units, zoom in thousandths,
// angles in minutes of arc; each row's time unit is its own (ms or cs).
#include <algorithm>
#include <cmath>
#include <mutex>

#include "BT/cameras/btTacticalCam.h"
#include "MOR/core/appRegistry.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

const char* const ErrTacCamNoViewSet = "VEX::g_pGame";

// Holds the camera lock for one script call and names the current view's
// tactical camera; reports the missing view set under name.
struct LuaTacCam {
	// Declared before cam, so the lock is taken before the constructor body reads the view set. It
	// is held until the LuaTacCam leaves scope, so a handler that reads fields or pushes results
	// afterwards still does so under the lock.
	std::unique_lock<std::recursive_mutex> lock{VEX::g_CameraLock};
	TacticalCam* cam = nullptr;

	// Leaves cam null when there is no view set, so each handler tests cam before using it. A null
	// name suppresses the report and leaves the answer to the caller.
	LuaTacCam(lua_State* L, const char* name)
	{
		if (VEX::ViewSet* set = VEX::g_ViewSet)
			cam = &set->View(-1).m_tactical;
		else if (name)
			VEX::LuaReportArgError(L, name, ErrTacCamNoViewSet, 1);
	}
};

// Camera fields are in metres and scripts see whole world units, so points going out to a script
// pass through here.
MOR::Point LuaTacToUnits(const MOR::Pointf& p)
{
	return {MetresToUnits(p.x), MetresToUnits(p.y), MetresToUnits(p.z)};
}

MOR::Pointf LuaTacToMetres(const MOR::Point& p)
{
	// A world unit is a thousandth of a metre: x = 1500 becomes 1.5. Float holds whole units
	// exactly only up to 16777216; beyond that the low digits are rounded.
	return {float(p.x) * 0.001f, float(p.y) * 0.001f, float(p.z) * 0.001f};
}

// Pushes the eye first, then the look-at point. The returned 2 is the Lua result count, so
// handlers can return this call directly.
int LuaTacPushPair(lua_State* L, const MOR::Pointf& eye, const MOR::Pointf& lookAt)
{
	VEX::LuaPushPoint(L, LuaTacToUnits(eye));
	VEX::LuaPushPoint(L, LuaTacToUnits(lookAt));
	return 2;
}

// Reads minimum..expected arguments (trailing nils dropped) from 1 on;
// false after a report under name.
template <class... T>
bool LuaTacRead(lua_State* L, const char* name, int32_t minimum, T&... outs)
{
	VEX::LuaArgsStatus status;
	// The number of outs sets the upper limit on arguments. Callers give optional outs a default
	// before the call, because a short call has no value for them.
	if (!VEX::LuaReadArgRange<1>(L, status, int32_t(sizeof...(T)), minimum, outs...)) {
		VEX::LuaReportArgs(L, name, status);
		return false;
	}
	return true;
}

// An optional easing at index (present when count reaches it).
bool LuaTacReadEasing(lua_State* L, const char* name, int count, int index, int32_t& easing)
{
	// Set before the count test, so an omitted easing reads as 0. For SetCamera, where index is 4,
	// a call with three arguments returns here without touching the stack.
	easing = 0;
	if (count < index)
		return true;
	VEX::Easing value;
	if (const char* message = VEX::LuaReadValue(L, index, value)) {
		VEX::LuaReportArgError(L, name, message, 1);
		return false;
	}
	easing = value.value;
	return true;
}

int l_TacCamSetLookAtAngle(lua_State* L)
{
	constexpr const char* kName = "BT::l_TacCamSetLookAtAngle";
	int32_t angle = 0;
	if (!LuaTacRead(L, kName, 1, angle))
		return 0;
	LuaTacCam tac(L, kName);
	// The angle is passed on as whole minutes of arc, unlike Rotate, which converts to radians
	// first.
	if (tac.cam)
		tac.cam->SetLookAtAngle(angle, 0);
	return 0;
}

int l_TacCamRotate(lua_State* L)
{
	constexpr const char* kName = "BT::l_TacCamRotate";
	int32_t angle = 0, time = 0;
	if (!LuaTacRead(L, kName, 1, angle, time))
		return 0;
	LuaTacCam tac(L, kName);
	// A full turn is 360 * 60 = 21600 minutes, so 5400 gives about 1.5708 radians, a quarter turn.
	// The time is in hundredths of a second: 50 becomes 0.5.
	if (tac.cam)
		tac.cam->Rotate(float(double(angle) * 6.283185307179586 / 21600), float(time) / 100);
	return 0;
}

int l_TacCamNormalize(lua_State* L)
{
	// Takes no arguments: the camera's own current position and look-at point are the input.
	LuaTacCam tac(L, "BT::l_TacCamNormalize");
	if (tac.cam)
		tac.cam->Normalize(tac.cam->m_pos, tac.cam->m_lookAt);
	return 0;
}

int l_TacCamSetFloor(lua_State* L)
{
	constexpr const char* kName = "BT::l_TacCamSetFloor";
	int32_t floor = 0, time = 0, verticalTime = 0;
	// A minimum of 0 makes all three arguments optional. Both times are in milliseconds, so 250
	// becomes 0.25 s.
	if (!LuaTacRead(L, kName, 0, floor, time, verticalTime))
		return 0;
	LuaTacCam tac(L, kName);
	if (tac.cam)
		tac.cam->SetFloor(floor, float(time) / 1000, float(verticalTime) / 1000);
	return 0;
}

int l_TacCamGetFloor(lua_State* L)
{
	LuaTacCam tac(L, "BT::l_TacCamGetFloor");
	if (!tac.cam)
		return 0;
	lua_pushinteger(L, tac.cam->m_floor);
	return 1;
}

int l_TacCamSetZoom(lua_State* L)
{
	constexpr const char* kName = "BT::l_TacCamSetZoom";
	int32_t zoom = 0, time = 0;
	if (!LuaTacRead(L, kName, 1, zoom, time))
		return 0;
	LuaTacCam tac(L, kName);
	// Zoom is in thousandths but time in hundredths: SetZoom(1500, 20) asks for zoom 1.5 over 0.2
	// s. SetFloor divides its times by 1000 instead, so the divisors are not interchangeable.
	if (tac.cam)
		tac.cam->SetZoom(float(zoom) / 1000, float(time) / 100);
	return 0;
}

int l_TacCamGetZoom(lua_State* L)
{
	LuaTacCam tac(L, "BT::l_TacCamGetZoom");
	if (!tac.cam)
		return 0;
	// The fraction is cut toward zero, not rounded: a zoom of 1.2506 is reported as 1250.
	lua_pushinteger(L, lua_Integer(std::trunc(double(tac.cam->m_zoom) * 1000)));
	return 1;
}

int l_TacCamGetPosClamp(lua_State* L)
{
	constexpr const char* kName = "BT::l_TacCamGetPosClamp";
	MOR::Point eye, lookAt;
	if (!LuaTacRead(L, kName, 2, eye, lookAt))
		return 0;
	LuaTacCam tac(L, kName);
	if (!tac.cam)
		return 0;
	// The floor height is applied to local metre copies of the script's points, and only the
	// resulting look-at height goes back, in world units. The camera's stored position is not an
	// input here.
	MOR::Pointf e = LuaTacToMetres(eye), l = LuaTacToMetres(lookAt);
	tac.cam->ApplyFloorHeight(e, l);
	lua_pushinteger(L, LuaTacToUnits(l).z);
	return 1;
}

int l_TacCamSetFollowTarget(lua_State* L)
{
	constexpr const char* kName = "BT::l_TacCamSetFollowTarget";
	VEX::LuaArgsStatus status;
	const int count = status.Begin(L, 2, 1);
	VEX::GameObject* object = nullptr;
	int32_t spot = -1;
	// From here on message holds the first failure and each later step runs only while it is null,
	// so a bad call gets one report and leaves the follow target as it was.
	const char* message = count < 1 || count > 2 ? VEX::ErrInvalidArgCount : nullptr;
	// A false or nil first argument skips the object read and leaves object null, which clears the
	// target further down.
	if (!message && lua_toboolean(L, 1))
		message = VEX::LuaReadArg(L, 1, object);
	if (!message && count >= 2)
		message = VEX::LuaReadArg(L, 2, spot);
	if (message) {
		VEX::LuaReportArgError(L, kName, message, 1);
		return 0;
	}
	LuaTacCam tac(L, kName);
	if (tac.cam) {
		tac.cam->m_followTarget = object;
		// A spot means nothing without an object, so clearing the target resets it too:
		// SetFollowTarget(false, 3) stores null and -1.
		tac.cam->m_followSpot = object ? spot : -1;
	}
	return 0;
}

int l_TacCamGetFollowTarget(lua_State* L)
{
	LuaTacCam tac(L, "BT::l_TacCamGetFollowTarget");
	if (!tac.cam)
		return 0;
	VEX::PushCObject(L, tac.cam->m_followTarget);
	return 1;
}

// The flag setters and getters of the camera's plain fields.
template <bool TacticalCam::*Field>
int l_TacCamSetFlag(lua_State* L, const char* name)
{
	// Lua truth rules apply and no argument is reported as wrong: a missing argument or nil clears
	// the flag, while the number 0 sets it.
	const bool value = lua_toboolean(L, 1);
	LuaTacCam tac(L, name);
	if (tac.cam)
		tac.cam->*Field = value;
	return 0;
}

// The name also chooses what happens without a view set. With a name the error is reported and the
// script gets no result; with a null name it quietly gets false.
template <bool TacticalCam::*Field>
int l_TacCamGetFlag(lua_State* L, const char* name)
{
	LuaTacCam tac(L, name);
	if (!tac.cam) {
		if (name)
			return 0;
		lua_pushboolean(L, false);
		return 1;
	}
	lua_pushboolean(L, tac.cam->*Field);
	return 1;
}

int l_TacCamSetFixedLookat(lua_State* L)
{
	return l_TacCamSetFlag<&TacticalCam::m_fixedLookat>(L, "BT::l_TacCamSetFixedLookat");
}
int l_TacCamGetFixedLookat(lua_State* L)
{
	return l_TacCamGetFlag<&TacticalCam::m_fixedLookat>(L, "BT::l_TacCamGetFixedLookat");
}
int l_TacCamSetLockedMovement(lua_State* L)
{
	return l_TacCamSetFlag<&TacticalCam::m_lockedMovement>(L, "BT::l_TacCamSetLockedMovement");
}
// The null name here and in the next row means the script receives a boolean even when no view set
// exists.
int l_TacCamGetLockedMovement(lua_State* L) { return l_TacCamGetFlag<&TacticalCam::m_lockedMovement>(L, nullptr); }
int l_TacCamIsInputMovingCamera(lua_State* L) { return l_TacCamGetFlag<&TacticalCam::m_inputMovingCamera>(L, nullptr); }
int l_TacCamGetForceOverview(lua_State* L)
{
	return l_TacCamGetFlag<&TacticalCam::m_forceOverview>(L, "BT::l_TacCamGetForceOverview");
}
int l_TacCamIsInOverview(lua_State* L)
{
	return l_TacCamGetFlag<&TacticalCam::m_inOverview>(L, "BT::l_TacCamIsInOverview");
}
int l_TacCamGetForceMaxZoom(lua_State* L)
{
	return l_TacCamGetFlag<&TacticalCam::m_forceMaxZoom>(L, "BT::l_TacCamGetForceMaxZoom");
}

// SetCamera and SetCameraPrecise: eye, look-at [, time ms [, easing]];
// only while the tactical camera drives the current view.
template <bool Precise>
int l_TacCamSetPosLookAt(lua_State* L)
{
	// Both instantiations report under this one name, so an error message does not tell SetCamera
	// from SetCameraPrecise.
	constexpr const char* kName = "BT::LuaCameraSetPosLookAt";
	VEX::LuaArgsStatus status;
	MOR::Point eye, lookAt;
	int32_t time = 0, easing = 0;
	const int count = status.Begin(L, 4, 2);
	if (count < 2 || count > 4) {
		VEX::LuaReportArgError(L, kName, VEX::ErrInvalidArgCount, 1);
		return 0;
	}
	if (!VEX::LuaReadArgsAt<1>(status, count, L, eye, lookAt, time)) {
		VEX::LuaReportArgError(L, kName, status.message, 1);
		return 0;
	}
	if (!LuaTacReadEasing(L, kName, count, 4, easing))
		return 0;
	LuaTacCam tac(L, kName);
	// When another controller drives the view the call does nothing and reports nothing. The
	// points go in as world units here, whereas SetPosLookAtAndFloor takes metres; a time of 1500
	// becomes 1.5 s.
	if (tac.cam && tac.cam->m_view && tac.cam->m_view->m_controller == tac.cam)
		tac.cam->SetPosLookAt(eye, lookAt, float(time) / 1000, Precise, easing);
	return 0;
}

int l_TacCamSetPosLookAtAndFloor(lua_State* L)
{
	constexpr const char* kName = "BT::l_TacCamSetPosLookAtAndFloor";
	VEX::LuaArgsStatus status;
	MOR::Point eye, lookAt;
	int32_t floor = 0, time = 0, easing = 0;
	// The floor is required here, which moves the optional time to the fourth argument and the
	// easing to the fifth.
	const int count = status.Begin(L, 5, 3);
	if (count < 3 || count > 5) {
		VEX::LuaReportArgError(L, kName, VEX::ErrInvalidArgCount, 1);
		return 0;
	}
	if (!VEX::LuaReadArgsAt<1>(status, count, L, eye, lookAt, floor, time)) {
		VEX::LuaReportArgError(L, kName, status.message, 1);
		return 0;
	}
	if (!LuaTacReadEasing(L, kName, count, 5, easing))
		return 0;
	LuaTacCam tac(L, kName);
	// There is no test of the view's controller, so this also moves a tactical camera that is not
	// active.
	if (tac.cam)
		tac.cam->SetPosLookAtAndFloor(LuaTacToMetres(eye), LuaTacToMetres(lookAt), floor, float(time) / 1000, easing);
	return 0;
}

// [view number]: exactly one argument selects a view (0 the first, a
// negative one or one beyond the views the current one).
int l_TacCamGetPosLookAt(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraGetPosLookAt";
	int32_t index = -1;
	if (lua_gettop(L) == 1) {
		int32_t number = 0;
		if (const char* message = VEX::LuaReadArg(L, 1, number)) {
			VEX::LuaReportArgError(L, kName, message, 1);
			return 0;
		}
		// Script view numbers start at 1: 2 becomes index 1, and -3 becomes -1, the current view.
		// With two views, 3 becomes index 2, which the check against m_viewCount turns into -1.
		index = number >= 1 ? number - 1 : number == 0 ? 0 : -1;
	}
	VEX::ViewSet* set = VEX::g_ViewSet;
	if (!set) {
		VEX::LuaReportArgError(L, kName, ErrTacCamNoViewSet, 1);
		return 0;
	}
	if (index >= set->m_viewCount)
		index = -1;
	// Locks directly instead of through LuaTacCam, which can reach only the current view.
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	VEX::TView& view = set->View(index);
	// A view driven by another controller still yields two points, both zero, so a script can tell
	// this from the missing view set, which yields no results.
	if (view.m_controller != &view.m_tactical)
		return LuaTacPushPair(L, {0, 0, 0}, {0, 0, 0});
	return LuaTacPushPair(L, view.m_tactical.m_pos, view.m_tactical.m_lookAt);
}

int l_TacCamGetPosLookAtEnd(lua_State* L)
{
	LuaTacCam tac(L, "BT::l_GetPosLookAtEnd");
	if (!tac.cam)
		return 0;
	MOR::Pointf eye, lookAt;
	tac.cam->GetPosLookAtEnd(eye, lookAt);
	return LuaTacPushPair(L, eye, lookAt);
}

int l_TacCamGetZoomedPosLookAt(lua_State* L)
{
	LuaTacCam tac(L, "BT::LuaGetZoomedPositionAndLookat");
	if (!tac.cam)
		return 0;
	return LuaTacPushPair(L, tac.cam->GetZoomedPos(), tac.cam->m_lookAt);
}

int l_TacCamGetZoomedPosLookAtEnd(lua_State* L)
{
	LuaTacCam tac(L, "BT::l_GetZoomedPosLookAtEnd");
	if (!tac.cam)
		return 0;
	MOR::Pointf eye, lookAt;
	tac.cam->GetPosLookAtEnd(eye, lookAt);
	// Zoom scales the eye's offset from the look-at point: an eye 20 m away at zoom 0.5 ends up 10
	// m away. The 0.01 minimum keeps the two points from coinciding at zoom 0, where the distance
	// becomes 0.2 m.
	const float zoom = std::max(tac.cam->GetZoomOrEnd(), 0.01f);
	return LuaTacPushPair(L, lookAt + (eye - lookAt) * zoom, lookAt);
}

int l_TacCamForceOverview(lua_State* L)
{
	const bool force = lua_toboolean(L, 1);
	LuaTacCam tac(L, "BT::l_TacCamForceOverview");
	if (tac.cam)
		tac.cam->SetForceOverview(force);
	return 0;
}

int l_TacCamSetOverview(lua_State* L)
{
	constexpr const char* kName = "BT::l_TacCamSetOverview";
	bool enter = false, unused = false;
	if (!LuaTacRead(L, kName, 1, enter, unused))
		return 0;
	LuaTacCam tac(L, kName);
	if (!tac.cam)
		return 0;
	if (enter)
		tac.cam->EnterOverview();
	else
		tac.cam->LeaveOverview();
	return 0;
}

int l_TacCamSetForceMaxZoom(lua_State* L)
{
	constexpr const char* kName = "BT::l_TacCamSetForceMaxZoom";
	VEX::LuaArgsStatus status;
	bool force = false, reapply = false;
	int32_t time = 0;
	// Begin is called here just for the argument count, which LuaTacRead keeps to itself. The
	// count is needed to tell an omitted time from a time of 0.
	const int count = status.Begin(L, 3, 1);
	if (!LuaTacRead(L, kName, 1, force, time, reapply))
		return 0;
	// A time given as nil before a reapply flag is no time.
	const bool timed = count >= 2 && !lua_isnil(L, 2);
	LuaTacCam tac(L, kName);
	// -1 stands for no time given, so an explicit 0 stays distinct: 50 is passed as 0.5, 0 as 0
	// and nil as -1.
	if (tac.cam)
		tac.cam->SetForceMaxZoom(force, timed ? float(time) / 100 : -1.0f, reapply);
	return 0;
}

// Each row pairs the name scripts use with its handler, and the two often differ. There is no null
// end row because registration walks the array by its size; luaL_setfuncs would need one.
constexpr luaL_Reg kLuaCameraTacFunctions[] = {
	{"SetLookAtAngle", l_TacCamSetLookAtAngle},
	{"Rotate", l_TacCamRotate},
	{"Normalize", l_TacCamNormalize},
	{"SetFloor", l_TacCamSetFloor},
	{"GetFloor", l_TacCamGetFloor},
	{"SetZoom", l_TacCamSetZoom},
	{"GetZoom", l_TacCamGetZoom},
	{"GetCameraPosClamp", l_TacCamGetPosClamp},
	{"SetFollowTarget", l_TacCamSetFollowTarget},
	{"GetFollowTarget", l_TacCamGetFollowTarget},
	{"SetFixedLookat", l_TacCamSetFixedLookat},
	{"GetFixedLookat", l_TacCamGetFixedLookat},
	{"SetCamera", l_TacCamSetPosLookAt<false>},
	{"SetPosLookAtAndFloor", l_TacCamSetPosLookAtAndFloor},
	{"SetCameraPrecise", l_TacCamSetPosLookAt<true>},
	{"GetPosLookAt", l_TacCamGetPosLookAt},
	{"GetPosLookAtEnd", l_TacCamGetPosLookAtEnd},
	{"GetZoomedPosLookAt", l_TacCamGetZoomedPosLookAt},
	{"GetZoomedPosLookAtEnd", l_TacCamGetZoomedPosLookAtEnd},
	{"SetForceOverview", l_TacCamForceOverview},
	{"GetForceOverview", l_TacCamGetForceOverview},
	{"GetIsInOverview", l_TacCamIsInOverview},
	{"SetOverview", l_TacCamSetOverview},
	{"SetForceMaxZoom", l_TacCamSetForceMaxZoom},
	{"GetForceMaxZoom", l_TacCamGetForceMaxZoom},
	{"SetLockedMovement", l_TacCamSetLockedMovement},
	{"GetLockedMovement", l_TacCamGetLockedMovement},
	{"IsInputMovingCamera", l_TacCamIsInputMovingCamera},
};

// Registered after "luaCamera" (name order), which made the table with its
// Activate and IsActive.
void RegisterLuaCameraTac(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, "cameraTac");
	for (const luaL_Reg& function : kLuaCameraTacFunctions) {
		lua_pushcfunction(L, function.func);
		// lua_setfield pops the function, so the table is back on top for the next row and the
		// single pop after the loop leaves the stack balanced.
		lua_setfield(L, -2, function.name);
	}
	lua_pop(L, 1);
}

// Constructed during static initialisation. The string takes part in the registration order, so a
// new name must still sort after "luaCamera".
VEX::LuaModuleRegistration s_luaCameraTacRegistration("luaCameraTac", RegisterLuaCameraTac);

} // namespace

} // namespace BT
