// The "cameraMax" table's own functions (Activate and IsActive come with the
// other controller tables): placing the max camera at once or with an eased
// move, reading its placement, riding an animated object and looking at a
// point. Points are millimetres unless a function says micrometres; times
// are milliseconds. Unless said otherwise a function acts on the current
// view, only while its max camera is the active controller.
#include <cmath>

#include "BT/cameras/btCameraMax.h"
#include "MOR/core/appRegistry.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geViews.h"
#include "lua.hpp"

namespace BT {

// Each call reads its arguments first, then builds a LuaMaxAccess, which locks g_CameraLock and
// finds the view's MaxCam, and then moves that camera or reads its view. Calls that need the
// active camera test access.cam and do nothing, or return zero points, when another controller
// runs. Those that pass activeOnly as false use cam without a test, so their earlier check of
// g_ViewSet must stay in front.
const char* const ErrLuaMaxNoViewSet = "VEX::g_pGame";
const char* const ErrLuaMaxNoCamera = "pCamera";

namespace {

constexpr double kLuaMaxRadiansPerArcMinute = 0.0002908882086657216;


// The scale picks the input unit: 0.001 for millimetres, 0.000001 for micrometres. The product is
// formed in double and narrowed to float afterwards, and a missing z gives 0.
MOR::Pointf LuaMaxMetres(const MOR::Point& p, double scale)
{
	return {float(p.x * scale), float(p.y * scale), p.IsValidZ() ? float(p.z * scale) : 0.0f};
}

// The max camera of a view while it is the view's active controller, under
// the camera lock.
struct LuaMaxAccess {
	// Members are initialised in order, so the lock is held before the constructor body reads the
	// view set. It is released when the object goes, so cam must not be used after that.
	std::lock_guard<std::recursive_mutex> guard{VEX::g_CameraLock};
	MaxCam* cam = nullptr;

	explicit LuaMaxAccess(int32_t index, bool activeOnly = true)
	{
		if (!VEX::g_ViewSet)
			return;
		VEX::TView& view = VEX::g_ViewSet->View(index);
		if (!activeOnly || view.m_controller == &view.m_max)
			cam = &view.m_max;
	}
};

// The arguments first..first + 1 as eye and look-at, then an optional time
// (ms) and easing; count is the argument count without trailing nils.
constexpr char kLuaMaxEyeIsLookAt[] = "eye != lookAt";

// Returns an error message, or null on success. With first 1 and easing the count may be 2 to 4;
// with first 2 and no easing it may be 3 or 4. The outputs are usable on success alone, since a
// failure can come after some were written.
const char* LuaMaxReadMove(lua_State* L, int first, int count, MOR::Point& eye, MOR::Point& lookAt, float& seconds,
						   int32_t& easing, bool withEasing)
{
	seconds = 0;
	easing = 0;
	if (count < first + 1 || count > first + (withEasing ? 3 : 2))
		return VEX::ErrInvalidArgCount;
	if (const char* error = VEX::LuaReadArg(L, first, eye))
		return error;
	if (const char* error = VEX::LuaReadArg(L, first + 1, lookAt))
		return error;
	// The eye looks along lookAt - eye: a look at itself has no direction.
	if (eye == lookAt)
		return kLuaMaxEyeIsLookAt;
	// A nil before a given easing still counts as an argument and fails here as not a number.
	// Milliseconds become seconds: 1500 gives 1.5.
	if (count >= first + 2) {
		if (!lua_isnumber(L, first + 2))
			return VEX::ErrExpectedNumber;
		seconds = float(lua_tonumber(L, first + 2) * 0.001);
	}
	if (count >= first + 3) {
		VEX::Easing value;
		if (const char* error = VEX::LuaReadValue(L, first + 3, value))
			return error;
		easing = value.value;
	}
	return nullptr;
}

int LuaMaxArgCount(lua_State* L)
{
	int count = lua_gettop(L);
	while (count > 0 && lua_isnil(L, count))
		--count;
	return count;
}

// One body for SetCamera and SetCameraPrecise; Precise is just passed on to MoveTo. While another
// controller is active the call is dropped without an error.
template <bool Precise>
int l_MaxSetCamera(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraSetPosLookAt";
	MOR::Point eye, lookAt;
	float seconds = 0;
	int32_t easing = 0;
	const char* error = LuaMaxReadMove(L, 1, LuaMaxArgCount(L), eye, lookAt, seconds, easing, true);
	if (!error && !VEX::g_ViewSet)
		error = ErrLuaMaxNoViewSet;
	if (error) {
		VEX::LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	LuaMaxAccess access(-1);
	if (access.cam)
		access.cam->MoveTo(eye, lookAt, seconds, Precise, easing);
	return 0;
}

int l_MaxSetCameraEx(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraSetPosLookAtEx";
	const int count = LuaMaxArgCount(L);
	MOR::Point eye, lookAt;
	float seconds = 0;
	int32_t easing = 0, view = 0;
	const char* error = count < 1 ? VEX::ErrInvalidArgCount : VEX::LuaReadArg(L, 1, view);
	if (!error)
		error = LuaMaxReadMove(L, 2, count, eye, lookAt, seconds, easing, false);
	if (!error && !VEX::g_ViewSet)
		error = ErrLuaMaxNoViewSet;
	if (error) {
		VEX::LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	// A view above the count is ignored instead of being redirected, while 0 and negative numbers
	// mean the current view. g_ViewSet was checked above, so it can be read here.
	if (view > VEX::g_ViewSet->m_viewCount)
		return 0;
	LuaMaxAccess access(view <= 0 ? -1 : view - 1);
	if (access.cam)
		access.cam->MoveTo(eye, lookAt, seconds, false, 0);
	return 0;
}

int l_MaxGetPosLookAt(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraGetPosLookAt";
	int32_t view = -1;
	if (lua_gettop(L) == 1) {
		if (!lua_isnumber(L, 1)) {
			VEX::LuaReportArgError(L, kName, VEX::ErrExpectedNumber, 1);
			return 0;
		}
		const lua_Integer n = lua_tointeger(L, 1);
		// The clamp is done before narrowing, so a huge number can't wrap: 5 gives index 1, and 0
		// or less gives index 0. Without an argument, or with several, view stays -1, the current
		// view.
		view = n > 0 ? int32_t(std::min<lua_Integer>(n, 2)) - 1 : 0;
	}
	if (!VEX::g_ViewSet) {
		VEX::LuaReportArgError(L, kName, ErrLuaMaxNoViewSet, 1);
		return 0;
	}
	LuaMaxAccess access(view);
	if (!access.cam || !access.cam->m_view) {
		// The script still gets two points when there is nothing to read, so unpacking both
		// results works.
		VEX::LuaPushPoint(L, {0, 0, 0});
		VEX::LuaPushPoint(L, {0, 0, 0});
		return 2;
	}
	const MOR::Transform& placement = access.cam->m_view->m_transform;
	const MOR::Pointf eye = placement.m_translation;
	// Row 2 of the rotation is the viewing direction. The look-at is made up 5 metres ahead of the
	// eye and isn't the point once given to SetCamera: an eye at (0, 0, 2) facing +x returns
	// (5000, 0, 2000).
	const MOR::Pointf lookAt = eye + MOR::Pointf{placement.m_rotation[2][0], placement.m_rotation[2][1],
												 placement.m_rotation[2][2]} * 5;
	VEX::LuaPushPoint(L, {MetresToUnits(eye.x), MetresToUnits(eye.y), MetresToUnits(eye.z)});
	VEX::LuaPushPoint(L, {MetresToUnits(lookAt.x), MetresToUnits(lookAt.y), MetresToUnits(lookAt.z)});
	return 2;
}

int l_MaxSetPositionLookatAndRoll(lua_State* L)
{
	constexpr const char* kName = "BT::LuaSetPositionLookatAndRoll";
	VEX::LuaArgsStatus status;
	MOR::Point eye, lookAt;
	int32_t roll = 0;
	VEX::LuaCheckArgs(status, L, eye, lookAt, roll);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kName, status);
		return 0;
	}
	if (!VEX::g_ViewSet) {
		VEX::LuaReportArgError(L, kName, ErrLuaMaxNoViewSet, 1);
		return 0;
	}
	// This works on the max camera even while another controller drives the view.
	LuaMaxAccess access(-1, false);
	MOR::Pointf e = LuaMaxMetres(eye, 0.000001), l = LuaMaxMetres(lookAt, 0.000001);
	// The roll comes in arc minutes: 5400 is 90 degrees, about 1.5708 radians.
	access.cam->LookAtWithOffsetsF(e, l, float(roll * kLuaMaxRadiansPerArcMinute));
	return 0;
}

int l_MaxSetAnimObj(lua_State* L)
{
	constexpr const char* kName = "BT::LuaMaxCameraSetAnimObj";
	VEX::GameObjectOrNil object;
	// One argument is required, but it may be nil, which stands for no object; leaving it out is
	// an error.
	const char* error = lua_gettop(L) != 1 ? VEX::ErrInvalidArgCount : VEX::LuaReadValue(L, 1, object);
	if (!error && !VEX::g_ViewSet)
		error = ErrLuaMaxNoCamera;
	if (error) {
		VEX::LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	VEX::GameObject* target = object.object;
	if (target) {
		// ChangeComponentFlags returns the object to go on with, so the game flags and the handle
		// below must use its result and not the pointer read from the script.
		target = VEX::ChangeComponentFlags(target, 32, L, 1);
		target->SetGameFlags(8);
	}
	// The handle is acquired before the camera lock is taken, so the registry isn't entered while
	// that lock is held.
	VEX::ObjectHandle handle = VEX::HandleRegistry::Instance().Acquire(target);
	LuaMaxAccess access(-1, false);
	access.cam->m_animObject = std::move(handle);
	return 0;
}

int l_MaxSetCameraViewAt(lua_State* L)
{
	constexpr const char* kName = "BT::LuaMaxCameraViewAt";
	VEX::LuaArgsStatus status;
	MOR::Point point;
	int32_t distance = 0;
	VEX::LuaCheckArgs(status, L, point, distance);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kName, status);
		return 0;
	}
	if (!VEX::g_ViewSet) {
		VEX::LuaReportArgError(L, kName, ErrLuaMaxNoViewSet, 1);
		return 0;
	}
	LuaMaxAccess access(-1, false);
	MaxCam& cam = *access.cam;
	if (!cam.m_view)
		return 0;
	const float* f = cam.m_view->m_transform.m_rotation[2];
	// Steps back from the point along the current viewing direction, leaving the rotation alone:
	// for point (10000, 0, 0), facing +x and distance 4000, the eye becomes (6, 0, 0) metres. The
	// result waits in m_pendingEye; the view's transform isn't touched here.
	cam.m_pendingEye = LuaMaxMetres(point, 0.001) - MOR::Pointf{f[0], f[1], f[2]} * (float(distance) * 0.001f);
	return 0;
}

constexpr luaL_Reg kLuaMaxFunctions[] = {
	{"SetCamera", l_MaxSetCamera<false>},
	{"SetCameraEx", l_MaxSetCameraEx},
	{"SetCameraPrecise", l_MaxSetCamera<true>},
	{"GetPosLookAt", l_MaxGetPosLookAt},
	{"SetPositionLookatAndRoll", l_MaxSetPositionLookatAndRoll},
	{"SetAnimObj", l_MaxSetAnimObj},
	{"SetCameraViewAt", l_MaxSetCameraViewAt},
};

void RegisterLuaCameraMax(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, "cameraMax");
	// The table stays on the stack through the loop and is popped once after it.
	for (const luaL_Reg& function : kLuaMaxFunctions) {
		lua_pushcfunction(L, function.func);
		lua_setfield(L, -2, function.name);
	}
	lua_pop(L, 1);
}

VEX::LuaModuleRegistration s_luaCameraMaxRegistration("luaCameraMax", RegisterLuaCameraMax);

} // namespace

} // namespace BT
