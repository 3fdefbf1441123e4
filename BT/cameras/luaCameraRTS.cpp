// The "cameraRTS" script table (Activate and IsActive come with the other
// controller tables): the RTS camera's properties, placement, state and
// geometry. Angles are degrees and times milliseconds here; points are world
// units. A view number is 1 or 2; anything else means the current view.
#include <algorithm>
#include <cmath>

#include "BT/cameras/btCameraRTS.h"
#include "BT/cameras/luaCamera.h"
#include "MOR/core/appRegistry.h"
#include "MOR/math/crEasing.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geViews.h"
#include "lua.hpp"

namespace BT {

// Script arguments come in as degrees, milliseconds and world units, and the camera works in
// radians, seconds and metres, so the functions here convert on the way in and back on the way
// out. LuaRtsAccess holds g_CameraLock and finds the view's RtsCam for as long as a call uses it.
// Most calls take that camera whether or not it drives the view; placing it and reading its
// position back go through Active(). The simple getters share LuaRtsGet, the eased setters
// LuaRtsSetEased, and the properties are driven by tables of keys and member pointers.
const char* const ErrLuaRtsNoCamera = "pCamera";
const char* const ErrLuaRtsNoCam = "pCam";
const char* const ErrLuaRtsNoViewSet = "VEX::g_pGame";
const char* const ErrLuaRtsNotTable = "params.IsValid()";
const char* const ErrLuaRtsExpectedBoolOrNil = "Expected boolean or nil";

namespace {

constexpr double kLuaRtsRadiansPerDegree = 0.017453292519943295;


// The inverse of LuaRtsMetresOf, except that a z comes out in every case; LuaRtsReturnPoint
// removes it again where the script gave none.
MOR::Point LuaRtsPointOf(const MOR::Pointf& p) { return {MetresToUnits(p.x), MetresToUnits(p.y), MetresToUnits(p.z)}; }

// World units to metres; a missing z reads as 0.
MOR::Pointf LuaRtsMetresOf(const MOR::Point& p)
{
	return {float(p.x) * 0.001f, float(p.y) * 0.001f, p.IsValidZ() ? float(p.z) * 0.001f : 0.0f};
}

// Back to world units, without z when the script's point had none.
MOR::Point LuaRtsReturnPoint(const MOR::Pointf& p, const MOR::Point& given)
{
	MOR::Point out = LuaRtsPointOf(p);
	// The missing z went into the calculation as 0, so the z that comes out has no meaning for the
	// script and is replaced by the marker it passed in.
	if (!given.IsValidZ())
		out.z = MOR::nInvalidZ;
	return out;
}

// 1 and 2 name a view; anything else is the current view.
int32_t LuaRtsView(lua_State* L, int index)
{
	// Accepts numeric strings too, as lua_isnumber does. A missing argument isn't an error and
	// means the current view.
	if (!lua_isnumber(L, index))
		return -1;
	const lua_Number n = lua_tonumber(L, index);
	// The range is tested before the cast, so huge values and NaN give -1 instead of an undefined
	// conversion. Fractions are cut: 2.7 names view 2, index 1, and 0.5 names none.
	return n >= 1 && n < 3 ? int32_t(n) - 1 : -1;
}

// lua_tonumber gives 0 for a missing or non-numeric argument, so an omitted time reads as 0.
float LuaRtsNumber(lua_State* L, int index) { return float(lua_tonumber(L, index)); }

// The RTS camera of a view under the camera lock.
struct LuaRtsAccess {
	// Declared first, so the lock is taken before the constructor looks at the view set, and it is
	// kept until the object goes out of scope. The lock is recursive, so the same thread may take
	// it again.
	std::lock_guard<std::recursive_mutex> guard{VEX::g_CameraLock};
	RtsCam* cam = nullptr;
	VEX::TView* view = nullptr;

	// Without a view set both pointers stay null, and callers test cam before they use it.
	explicit LuaRtsAccess(int32_t index)
	{
		if (VEX::ViewSet* set = VEX::g_ViewSet) {
			view = &set->View(index);
			cam = &view->m_rts;
		}
	}
	// The camera only while it is its view's active controller.
	RtsCam* Active() const { return cam && view->m_controller == cam ? cam : nullptr; }
};

// The error of a function that needs the view set: reported, then false.
int LuaRtsFail(lua_State* L, const char* name, const char* reason)
{
	// The result count 1 stands for the pushed false, so a caller can return this call directly.
	VEX::LuaReportArgError(L, name, reason, 1);
	lua_pushboolean(L, false);
	return 1;
}

// --- Properties -------------------------------------------------------------------------

struct LuaRtsFloatProperty {
	// A script key paired with the float it stands for. The same entry drives reading and writing,
	// so a new plain property needs a single line in one of the lists.
	const char* key;
	float RtsCam::*field;
};
// These values are stored just as the script gives them. The pitch limits therefore stay in
// degrees, while m_pitch.value is in radians; convert before comparing the two.
constexpr LuaRtsFloatProperty kLuaRtsFloatsBeforeEasing[] = {
	{"MinPitch", &RtsCam::m_minPitch},
	{"MaxPitch", &RtsCam::m_maxPitch},
	{"LookatHeightZoomIn", &RtsCam::m_lookatHeightZoomIn},
	{"LookatHeightZoomOut", &RtsCam::m_lookatHeightZoomOut},
	{"MinHeightAboveTerrain", &RtsCam::m_minHeightAboveTerrain},
	{"ZoomStep", &RtsCam::m_zoomStep},
	{"ZoomTime", &RtsCam::m_zoomTime},
};
constexpr LuaRtsFloatProperty kLuaRtsFloatsAfterEasing[] = {
	{"ZoomSpeedMod", &RtsCam::m_zoomSpeedMod},
	{"MoveSpeedNormal", &RtsCam::m_moveSpeedNormal},
	{"MoveSpeedFast", &RtsCam::m_moveSpeedFast},
	{"MoveSpeedHeight", &RtsCam::m_moveSpeedHeight},
	{"MoveSpeedZoom", &RtsCam::m_moveSpeedZoom},
};
// These are percentages in the script and factors in the camera: 150 is stored as 1.5. They are
// kept apart from the plain floats because of this scaling.
constexpr LuaRtsFloatProperty kLuaRtsSensitivities[] = {
	{"SensitivityHorizontal", &RtsCam::m_sensitivityHorizontal},
	{"SensitivityVertical", &RtsCam::m_sensitivityVertical},
};
constexpr LuaRtsFloatProperty kLuaRtsFloatsAfterSensitivity[] = {
	{"RotateSpeed", &RtsCam::m_rotateSpeed},
	{"LookatDistZoomIn", &RtsCam::m_lookatDistZoomIn},
	{"LookatDistZoomOut", &RtsCam::m_lookatDistZoomOut},
};

// Expects the properties table at stack index 2. A key that is absent or not a number leaves its
// field as it was, so a script can pass just what it wants to change.
void LuaRtsReadFloats(lua_State* L, RtsCam& cam, const auto& properties)
{
	for (const LuaRtsFloatProperty& p : properties) {
		lua_getfield(L, 2, p.key);
		if (lua_isnumber(L, -1))
			cam.*p.field = float(lua_tonumber(L, -1));
		// The value is popped in each round, whether it was used or not, or the stack would grow
		// with every key.
		lua_pop(L, 1);
	}
}

void LuaRtsWriteFloats(lua_State* L, const RtsCam& cam, const auto& properties)
{
	// Expects the result table on top of the stack; after the push it lies at -2, and lua_setfield
	// takes the value off again.
	for (const LuaRtsFloatProperty& p : properties) {
		lua_pushnumber(L, cam.*p.field);
		lua_setfield(L, -2, p.key);
	}
}

// Not all keys behave alike when left out. Plain floats, ZoomEasing and ScrollBorder keep their
// old value, but the sensitivities go back to 1, CameraYawRestore to false and BBox to a zero box.
// A script that changes one property must pass those again to keep them.
int l_RtsSetProperties(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraSetProperties";
	LuaRtsAccess access(LuaRtsView(L, 1));
	if (!access.cam)
		return LuaRtsFail(L, kName, ErrLuaRtsNoCamera);
	if (!lua_istable(L, 2))
		return LuaRtsFail(L, kName, ErrLuaRtsNotTable);
	RtsCam& cam = *access.cam;
	LuaRtsReadFloats(L, cam, kLuaRtsFloatsBeforeEasing);
	lua_getfield(L, 2, "ZoomEasing");
	// The strict type test comes first because lua_tostring would also accept a number and convert
	// it in place.
	if (lua_type(L, -1) == LUA_TSTRING)
		cam.m_zoom.easing = MOR::GetEasingIndex(lua_tostring(L, -1));
	lua_pop(L, 1);
	LuaRtsReadFloats(L, cam, kLuaRtsFloatsAfterEasing);
	for (const LuaRtsFloatProperty& p : kLuaRtsSensitivities) {
		lua_getfield(L, 2, p.key);
		cam.*p.field = lua_isnumber(L, -1) ? float(lua_tonumber(L, -1)) / 100 : 1.0f;
		lua_pop(L, 1);
	}
	LuaRtsReadFloats(L, cam, kLuaRtsFloatsAfterSensitivity);
	lua_getfield(L, 2, "CameraYawRestore");
	// A boolean is taken as it is and nil clears the flag; a value of another type leaves it
	// unchanged.
	if (lua_isboolean(L, -1))
		cam.m_yawRestore = lua_toboolean(L, -1);
	else if (lua_isnil(L, -1))
		cam.m_yawRestore = false;
	lua_pop(L, 1);
	lua_getfield(L, 2, "ScrollBorder");
	if (lua_isnumber(L, -1))
		cam.m_scrollBorder = float(lua_tonumber(L, -1));
	lua_pop(L, 1);
	lua_getfield(L, 2, "BBox");
	MOR::Box box{{0, 0, 0}, {0, 0, 0}};
	// A missing or malformed box isn't reported. The box is set to zero again, so that nothing a
	// failed read may have written reaches the camera.
	if (VEX::LuaReadArg(L, -1, box) != nullptr)
		box = {{0, 0, 0}, {0, 0, 0}};
	lua_pop(L, 1);
	// Without z the marker value must not be scaled as if it were a height, so both corners get 0.
	const bool hasZ = box.HasZ();
	cam.m_bboxMin = {float(box.min.x) * 0.001f, float(box.min.y) * 0.001f, hasZ ? float(box.min.z) * 0.001f : 0};
	cam.m_bboxMax = {float(box.max.x) * 0.001f, float(box.max.y) * 0.001f, hasZ ? float(box.max.z) * 0.001f : 0};
	return 0;
}

int l_RtsGetProperties(lua_State* L)
{
	LuaRtsAccess access(LuaRtsView(L, 1));
	if (!access.cam)
		return LuaRtsFail(L, "BT::LuaCameraGetProperties", ErrLuaRtsNoCamera);
	const RtsCam& cam = *access.cam;
	lua_newtable(L);
	LuaRtsWriteFloats(L, cam, kLuaRtsFloatsBeforeEasing);
	// The stored index is checked against the curve table before it is used, and one outside the
	// range is reported under the name of the first curve.
	lua_pushstring(L, MOR::EasingCurves[cam.m_zoom.easing >= 0 && cam.m_zoom.easing < MOR::kEasingCount ? cam.m_zoom.easing : 0].name);
	lua_setfield(L, -2, "ZoomEasing");
	LuaRtsWriteFloats(L, cam, kLuaRtsFloatsAfterEasing);
	for (const LuaRtsFloatProperty& p : kLuaRtsSensitivities) {
		// Undoes the division in l_RtsSetProperties. Adding 0.5 before the cut rounds it: 29 is
		// stored as 0.29f, which times 100 is just under 29 and would otherwise read back as 28.
		lua_pushinteger(L, lua_Integer(std::trunc(double(cam.*p.field) * 100 + 0.5)));
		lua_setfield(L, -2, p.key);
	}
	LuaRtsWriteFloats(L, cam, kLuaRtsFloatsAfterSensitivity);
	lua_pushboolean(L, cam.m_yawRestore);
	lua_setfield(L, -2, "CameraYawRestore");
	lua_pushnumber(L, cam.m_scrollBorder);
	lua_setfield(L, -2, "ScrollBorder");
	VEX::LuaPushBox(L, {LuaRtsPointOf(cam.m_bboxMin), LuaRtsPointOf(cam.m_bboxMax)});
	lua_setfield(L, -2, "BBox");
	return 1;
}

// --- State --------------------------------------------------------------------------------

int l_RtsPrepareUnlocking(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraPrepareUnlocking";
	VEX::LuaArgsStatus status;
	// The script must pass one integer, but its value plays no part.
	int32_t unused = 0;
	VEX::LuaCheckArgs(status, L, unused);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kName, status);
		lua_pushnil(L);
		return 1;
	}
	LuaRtsAccess access(-1);
	if (!access.cam)
		return LuaRtsFail(L, kName, ErrLuaRtsNoCamera);
	RtsCam& cam = *access.cam;
	// Without a placed view there is no position to take over, so the call ends without a result
	// or an error.
	if (!cam.m_view || !cam.m_view->IsPlaced())
		return 0;
	// The takeover must come first, since the two lines after it aim the eye and the look-at at
	// the values they then hold, with time 0, so no earlier move goes on pulling them.
	cam.TakeOverView();
	cam.m_eye.SetTarget(cam.m_eye.value, 0);
	cam.m_lookAt.SetTarget(cam.m_lookAt.value, 0);
	return 0;
}

int l_RtsSetYawRestore(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraSetYawRestore";
	// The count must be exactly 1, so an explicit nil is valid and means false, while a call
	// without arguments is an error.
	if (lua_gettop(L) != 1 || !(lua_isboolean(L, 1) || lua_isnil(L, 1))) {
		VEX::LuaReportArgError(L, kName, lua_gettop(L) != 1 ? VEX::ErrInvalidArgCount : ErrLuaRtsExpectedBoolOrNil, 1);
		lua_pushnil(L);
		return 1;
	}
	LuaRtsAccess access(-1);
	if (!access.cam)
		return LuaRtsFail(L, kName, ErrLuaRtsNoCamera);
	RtsCam& cam = *access.cam;
	cam.m_yawRestore = lua_toboolean(L, 1);
	// Turning the flag on also turns the view to yaw 0 at once: the eye gets the look-at's x and
	// moves back along y by the horizontal part of the distance. At 60 degrees pitch and 10 metres
	// that is 5 metres. The eye's z stays as it is.
	if (cam.m_yawRestore) {
		cam.m_eye.value.x = cam.m_lookAt.value.x;
		cam.m_eye.value.y = cam.m_lookAt.value.y - std::cos(cam.m_pitch.value) * cam.LookatDist(cam.m_zoom.value);
	}
	return 0;
}

// The getters of one view's camera: false and "pCamera" without a view set;
// push(cam) pushes the results and returns their count.
template <class Push>
int LuaRtsGet(lua_State* L, const char* name, Push&& push)
{
	LuaRtsAccess access(LuaRtsView(L, 1));
	if (!access.cam)
		return LuaRtsFail(L, name, ErrLuaRtsNoCamera);
	// The access object outlives this call, so the callback reads the camera and pushes its
	// results under the lock. The callback must return exactly the number of values it pushed.
	return push(*access.cam);
}

int l_RtsGetYawRestore(lua_State* L)
{
	return LuaRtsGet(L, "BT::LuaCameraGetYawRestore", [L](RtsCam& cam) {
		lua_pushboolean(L, cam.m_yawRestore);
		return 1;
	});
}

int l_RtsGetLockedZ(lua_State* L)
{
	return LuaRtsGet(L, "BT::LuaCameraGetLockedZ", [L](RtsCam& cam) {
		lua_pushinteger(L, cam.m_lockedZ);
		return 1;
	});
}

int l_RtsIsMoving(lua_State* L)
{
	return LuaRtsGet(L, "BT::LuaCameraIsMoving", [L](RtsCam& cam) {
		lua_pushboolean(L, cam.IsMoving());
		return 1;
	});
}

int l_RtsIsOrbiting(lua_State* L)
{
	return LuaRtsGet(L, "BT::LuaCameraIsOrbiting", [L](RtsCam& cam) {
		lua_pushboolean(L, cam.m_orbiting.load());
		return 1;
	});
}

int l_RtsGetLookAt(lua_State* L)
{
	return LuaRtsGet(L, "BT::LuaCameraGetLookAt", [L](RtsCam& cam) {
		VEX::LuaPushPoint(L, LuaRtsPointOf(cam.m_lookAt.value));
		return 1;
	});
}

int l_RtsGetPitchInterval(lua_State* L)
{
	return LuaRtsGet(L, "BT::LuaCameraGetPitchInterval", [L](RtsCam& cam) {
		// No conversion is needed, as both limits are kept in degrees.
		lua_pushnumber(L, cam.m_minPitch);
		lua_pushnumber(L, cam.m_maxPitch);
		return 2;
	});
}

int l_RtsGetPitch(lua_State* L)
{
	return LuaRtsGet(L, "BT::LuaRTSCameraGetPitch", [L](RtsCam& cam) {
		// The quotient is narrowed to float to drop the rounding noise of the conversion: a pitch
		// set to 45 comes out as about 45.00000125 in double and as 45 after the cast.
		lua_pushnumber(L, lua_Number(float(cam.m_pitch.value / kLuaRtsRadiansPerDegree)));
		return 1;
	});
}

int l_RtsGetHeight(lua_State* L)
{
	return LuaRtsGet(L, "BT::LuaCameraGetHeight", [L](RtsCam& cam) {
		// The distance isn't multiplied by 1000 as in l_RtsGetLookatDist, so the result is in
		// metres, cut to a whole number.
		lua_pushinteger(L, lua_Integer(std::trunc(std::tan(cam.m_pitch.value) * cam.LookatDist(cam.m_zoom.value))));
		return 1;
	});
}

int l_RtsGetYaw(lua_State* L)
{
	return LuaRtsGet(L, "BT::LuaRTSCameraGetYaw", [L](RtsCam& cam) {
		const MOR::Point e = LuaRtsPointOf(cam.m_eye.value), l = LuaRtsPointOf(cam.m_lookAt.value);
		// With x as the first argument of atan2 the angle is counted from +y towards +x: a look-at
		// straight along +y gives 0 and along +x gives 90. The differences are taken in double, so
		// far apart coordinates can't overflow. The factor lies slightly above 180/pi, so a
		// quarter turn comes to 90.00007 and is cut to 90, not 89.
		lua_pushinteger(L, lua_Integer(std::trunc(std::atan2(double(l.x) - e.x, double(l.y) - e.y) * 57.295826)));
		return 1;
	});
}

int l_RtsGetZoom(lua_State* L)
{
	return LuaRtsGet(L, "BT::LuaRTSCameraGetZoom", [L](RtsCam& cam) {
		lua_pushnumber(L, cam.m_zoom.value);
		return 1;
	});
}

int l_RtsGetBorder(lua_State* L)
{
	return LuaRtsGet(L, "BT::LuaRTSCameraGetBorder", [L](RtsCam& cam) {
		lua_pushnumber(L, cam.GetBorder(cam.m_zoom.value));
		return 1;
	});
}

// On failure this returns 0 and not false, so a script that calculates with the result still gets
// a number. On success the metres are scaled to world units, so 12.5 gives 12500.
int l_RtsGetLookatDist(lua_State* L)
{
	LuaRtsAccess access(LuaRtsView(L, 1));
	if (!access.cam) {
		VEX::LuaReportArgError(L, "BT::LuaCameraGetLookatDist", ErrLuaRtsNoCamera, 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	lua_pushinteger(L, lua_Integer(std::trunc(double(access.cam->LookatDist(access.cam->m_zoom.value)) * 1000)));
	return 1;
}

int l_RtsSetLockedZ(lua_State* L)
{
	LuaRtsAccess access(LuaRtsView(L, 1));
	if (!access.cam)
		return LuaRtsFail(L, "BT::LuaCameraSetLockedZ", ErrLuaRtsNoCamera);
	// A missing second argument reads as 0 and sets the locked z to 0.
	const lua_Number z = lua_tonumber(L, 2);
	// The value is clamped before the cast because converting a double outside the int32 range is
	// undefined.
	access.cam->m_lockedZ = int32_t(std::clamp<lua_Number>(std::trunc(z), -2147483648.0, 2147483647.0));
	return 0;
}

// SetPitch, SetYaw and SetZoom: value, time (ms) and view (argument 3).
template <void (RtsCam::*Set)(float, float), bool Degrees>
int LuaRtsSetEased(lua_State* L, const char* name)
{
	// The view comes third here, after value and time, and not first as in the getters.
	LuaRtsAccess access(LuaRtsView(L, 3));
	if (!access.cam)
		return LuaRtsFail(L, name, ErrLuaRtsNoCamera);
	const double value = lua_tonumber(L, 1);
	// NaN is refused because it would stay in the eased value and spread into each position
	// calculated from it. A missing value isn't caught here: it reads as 0.
	if (std::isnan(value))
		return LuaRtsFail(L, name, VEX::ErrExpectedNumber);
	(access.cam->*Set)(float(Degrees ? value * kLuaRtsRadiansPerDegree : value), LuaRtsNumber(L, 2) / 1000);
	return 0;
}

int l_RtsSetPitch(lua_State* L) { return LuaRtsSetEased<&RtsCam::SetPitchTarget, true>(L, "BT::LuaRTSCameraSetPitch"); }
int l_RtsSetYaw(lua_State* L) { return LuaRtsSetEased<&RtsCam::SetYawTarget, true>(L, "BT::LuaRTSCameraSetYaw"); }
// Zoom isn't an angle, so it goes through without the degree conversion; pitch and yaw above are
// converted to radians.
int l_RtsSetZoom(lua_State* L) { return LuaRtsSetEased<&RtsCam::SetZoomTarget, false>(L, "BT::LuaRTSCameraSetZoom"); }

// --- Placement ------------------------------------------------------------------------------

// eye, look-at [, time [, easing]]; trailing nils dropped.
template <bool Precise>
int l_RtsSetCamera(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraSetPosLookAt";
	int count = 0;
	MOR::Point eye, lookAt;
	VEX::Easing easing;
	const char* error = LuaReadCameraMove(L, 2, count, eye, lookAt, easing);
	if (error) {
		VEX::LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	if (!VEX::g_ViewSet) {
		VEX::LuaReportArgError(L, kName, ErrLuaRtsNoViewSet, 1);
		return 0;
	}
	// LuaReadCameraMove checks that the time is a number but doesn't return it, so it is read
	// here. The reader trims trailing nils down to two arguments, so a count of 3 or more means
	// that a time was given. 500 becomes 0.5 seconds.
	const float time = count >= 3 ? float(lua_tonumber(L, 3)) / 1000 : 0;
	LuaRtsAccess access(-1);
	// While another controller drives the view the request is dropped without an error, after its
	// arguments were checked.
	if (RtsCam* cam = access.Active())
		cam->SetEyeLookAt(eye, lookAt, time, Precise, easing.value);
	return 0;
}

int l_RtsGetEasingSpeed(lua_State* L)
{
	LuaRtsAccess access(-1);
	RtsCam* cam = access.Active();
	if (!cam) {
		VEX::LuaReportArgError(L, "BT::LuaCameraGetEasingSpeed", ErrLuaRtsNoCam, 1);
		lua_pushnil(L);
		return 1;
	}
	// The vector is scaled like a position, so the script gets it in world units.
	const std::array<float, 3> v = cam->GetVector();
	VEX::LuaPushPoint(L, LuaRtsPointOf({v[0], v[1], v[2]}));
	return 1;
}

// The optional view of GetPosLookAt and GetRightUp: exactly one argument
// must be a number; false after a report.
bool LuaRtsReadOptionalView(lua_State* L, const char* name, int32_t& view)
{
	view = -1;
	// A call with no argument or with several isn't refused; the current view is used and the
	// arguments are ignored.
	if (lua_gettop(L) != 1)
		return true;
	if (!lua_isnumber(L, 1)) {
		VEX::LuaReportArgError(L, name, VEX::ErrExpectedNumber, 1);
		return false;
	}
	view = LuaRtsView(L, 1);
	return true;
}

int l_RtsGetPosLookAt(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraGetPosLookAt";
	int32_t view = -1;
	if (!LuaRtsReadOptionalView(L, kName, view))
		return 0;
	if (!VEX::g_ViewSet) {
		VEX::LuaReportArgError(L, kName, ErrLuaRtsNoViewSet, 1);
		return 0;
	}
	LuaRtsAccess access(view);
	const RtsCam* cam = access.Active();
	// The points come from the camera's own eased values and not from the view's transform. An
	// inactive camera gives two zero points, so the script still receives two results.
	VEX::LuaPushPoint(L, cam ? LuaRtsPointOf(cam->m_eye.value) : MOR::Point{0, 0, 0});
	VEX::LuaPushPoint(L, cam ? LuaRtsPointOf(cam->m_lookAt.value) : MOR::Point{0, 0, 0});
	return 2;
}

int l_RtsGetRightUp(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraGetRightAndUp";
	int32_t view = -1;
	if (!LuaRtsReadOptionalView(L, kName, view))
		return 0;
	if (!VEX::g_ViewSet) {
		VEX::LuaReportArgError(L, kName, ErrLuaRtsNoViewSet, 1);
		return 0;
	}
	LuaRtsAccess access(view);
	const RtsCam* cam = access.Active();
	if (!cam || !cam->m_view) {
		// The points without a valid z let a script tell this case from a real direction.
		VEX::LuaPushPoint(L, {0, 0, MOR::nInvalidZ});
		VEX::LuaPushPoint(L, {0, 0, MOR::nInvalidZ});
		return 2;
	}
	const auto& rows = cam->m_view->m_transform.m_rotation;
	// The rows have unit length, so scaling them like positions gives vectors 1000 units long: (1,
	// 0, 0) comes out as (1000, 0, 0).
	for (int row : {0, 2})
		VEX::LuaPushPoint(L, LuaRtsPointOf({rows[row][0], rows[row][1], rows[row][2]}));
	return 2;
}

int l_RtsGetFramePosLookAt(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraGetFramePosLookAt";
	LuaRtsAccess access(LuaRtsView(L, 1));
	if (!access.cam)
		return LuaRtsFail(L, kName, ErrLuaRtsNoCamera);
	MOR::Pointf eye = access.cam->m_eye.value;
	// access.cam was found, so g_ViewSet can't be null here. The eye is taken from the placed view
	// of the current view's controller, whichever camera that is; without one the RTS camera's own
	// eye stands.
	if (FrameController* active = VEX::g_ViewSet->View(-1).m_controller; active && active->m_view)
		eye = active->m_view->m_transform.m_translation;
	VEX::LuaPushPoint(L, LuaRtsPointOf(eye));
	VEX::LuaPushPoint(L, LuaRtsPointOf(access.cam->m_lookAt.value));
	return 2;
}

// --- Geometry ---------------------------------------------------------------------------------

int l_RtsNormalize(lua_State* L)
{
	constexpr const char* kName = "BT::LuaRTSCameraNormalize";
	VEX::LuaArgsStatus status;
	MOR::Point eye, lookAt;
	VEX::LuaCheckArgs(status, L, eye, lookAt);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kName, status);
		lua_pushnil(L);
		return 1;
	}
	LuaRtsAccess access(-1);
	if (!access.cam) {
		VEX::LuaReportArgError(L, kName, ErrLuaRtsNoCamera, 1);
		lua_pushnil(L);
		return 1;
	}
	// The work is done on copies, so the script gets the adjusted pair back while the camera
	// itself stays where it is.
	MOR::Pointf e = LuaRtsMetresOf(eye), l = LuaRtsMetresOf(lookAt);
	access.cam->NormalizeEyeLookAt(e, l);
	VEX::LuaPushPoint(L, LuaRtsReturnPoint(e, eye));
	VEX::LuaPushPoint(L, LuaRtsReturnPoint(l, lookAt));
	return 2;
}

// The look-at clamped to the map and the eye moved by the same x, y shift.
void LuaRtsClampPair(const RtsCam& cam, MOR::Pointf& eye, MOR::Pointf& lookAt)
{
	// The old look-at is kept to measure the shift. If the clamp moves its x from 120 to 100, an
	// eye at 130 goes to 110, so the horizontal angle and distance stay the same.
	const MOR::Pointf before = lookAt;
	cam.ClampLookAtToMap(lookAt);
	eye.x += lookAt.x - before.x;
	eye.y += lookAt.y - before.y;
}

int l_RtsClampLookat(lua_State* L)
{
	constexpr const char* kName = "BT::LuaRTSCameraClampLookat";
	VEX::LuaArgsStatus status;
	MOR::Point p;
	VEX::LuaCheckArgs(status, L, p);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kName, status);
		return 0;
	}
	LuaRtsAccess access(-1);
	if (!access.cam) {
		VEX::LuaReportArgError(L, kName, ErrLuaRtsNoCamera, 1);
		return 0;
	}
	MOR::Pointf metres = LuaRtsMetresOf(p);
	access.cam->ClampLookAtToMap(metres);
	VEX::LuaPushPoint(L, LuaRtsReturnPoint(metres, p));
	return 1;
}

int l_RtsClampCameraInMapBoundaries(lua_State* L)
{
	constexpr const char* kName = "BT::LuaRTSCameraClampInMapBoundaries";
	VEX::LuaArgsStatus status;
	MOR::Point eye, lookAt;
	// The count picks the form: without arguments the camera's own position is clamped and nothing
	// is returned; with two points the clamped points are returned and the camera isn't changed.
	const int count = lua_gettop(L);
	if (count != 0) {
		VEX::LuaCheckArgs(status, L, eye, lookAt);
		if (!status.ok) {
			VEX::LuaReportArgs(L, kName, status);
			return 0;
		}
	}
	LuaRtsAccess access(-1);
	if (!access.cam) {
		VEX::LuaReportArgError(L, kName, ErrLuaRtsNoCamera, 1);
		return 0;
	}
	RtsCam& cam = *access.cam;
	if (count == 0) {
		// The current values are changed in place; the targets of a running move aren't touched
		// here.
		LuaRtsClampPair(cam, cam.m_eye.value, cam.m_lookAt.value);
		return 0;
	}
	MOR::Pointf e = LuaRtsMetresOf(eye), l = LuaRtsMetresOf(lookAt);
	LuaRtsClampPair(cam, e, l);
	VEX::LuaPushPoint(L, LuaRtsReturnPoint(e, eye));
	VEX::LuaPushPoint(L, LuaRtsReturnPoint(l, lookAt));
	return 2;
}

int l_RtsSetBoundingBox(lua_State* L)
{
	constexpr const char* kName = "BT::LuaRTSCameraSetBoundingBox";
	VEX::LuaArgsStatus status;
	MOR::Box box;
	VEX::LuaCheckArgs(status, L, box);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kName, status);
		lua_pushnil(L);
		return 1;
	}
	LuaRtsAccess access(-1);
	if (!access.cam) {
		VEX::LuaReportArgError(L, kName, ErrLuaRtsNoCamera, 1);
		lua_pushnil(L);
		return 1;
	}
	// A flat box gets z 0 at both corners, matching what l_RtsSetProperties does with BBox.
	// GetBoundingBox therefore returns it with z 0 and not without a z.
	if (!box.HasZ())
		box.min.z = box.max.z = 0;
	access.cam->m_bboxMin = LuaRtsMetresOf(box.min);
	access.cam->m_bboxMax = LuaRtsMetresOf(box.max);
	return 0;
}

int l_RtsGetBoundingBox(lua_State* L)
{
	LuaRtsAccess access(-1);
	if (!access.cam)
		return LuaRtsFail(L, "BT::LuaRTSCameraGetBoundingBox", ErrLuaRtsNoCamera);
	VEX::LuaPushBox(L, {LuaRtsPointOf(access.cam->m_bboxMin), LuaRtsPointOf(access.cam->m_bboxMax)});
	return 1;
}

constexpr luaL_Reg kLuaRtsFunctions[] = {
	{"SetProperties", l_RtsSetProperties},
	{"GetProperties", l_RtsGetProperties},
	{"PrepareUnlocking", l_RtsPrepareUnlocking},
	{"SetYawRestore", l_RtsSetYawRestore},
	{"GetYawRestore", l_RtsGetYawRestore},
	{"SetLockedZ", l_RtsSetLockedZ},
	{"GetLockedZ", l_RtsGetLockedZ},
	{"IsMoving", l_RtsIsMoving},
	{"IsOrbiting", l_RtsIsOrbiting},
	{"SetCamera", l_RtsSetCamera<false>},
	{"SetCameraPrecise", l_RtsSetCamera<true>},
	{"GetEasingSpeed", l_RtsGetEasingSpeed},
	{"GetPosLookAt", l_RtsGetPosLookAt},
	{"GetRightUp", l_RtsGetRightUp},
	{"GetFramePosLookAt", l_RtsGetFramePosLookAt},
	{"GetLookAt", l_RtsGetLookAt},
	{"GetPitchInterval", l_RtsGetPitchInterval},
	{"GetPitch", l_RtsGetPitch},
	{"SetPitch", l_RtsSetPitch},
	{"GetHeight", l_RtsGetHeight},
	{"GetLookatDist", l_RtsGetLookatDist},
	{"GetYaw", l_RtsGetYaw},
	{"SetYaw", l_RtsSetYaw},
	{"GetZoom", l_RtsGetZoom},
	{"SetZoom", l_RtsSetZoom},
	{"Normalize", l_RtsNormalize},
	{"ClampLookat", l_RtsClampLookat},
	{"ClampCameraInMapBoundaries", l_RtsClampCameraInMapBoundaries},
	{"GetBorder", l_RtsGetBorder},
	{"SetBoundingBox", l_RtsSetBoundingBox},
	{"GetBoundingBox", l_RtsGetBoundingBox},
};

// Runs after "luaCamera" (modules register in name order), whose table
// "camera" lends GetPos and GetEye.
void RegisterLuaCameraRTS(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, "cameraRTS");
	for (const luaL_Reg& function : kLuaRtsFunctions) {
		lua_pushcfunction(L, function.func);
		lua_setfield(L, -2, function.name);
	}
	// The shared functions are copied once, at registration. If "camera" weren't filled yet,
	// lua_getfield would give nil and these two fields would stay unset.
	VEX::LuaGetGlobalTable(L, "camera");
	for (const char* shared : {"GetPos", "GetEye"}) {
		lua_getfield(L, -1, shared);
		// With the function on top, "camera" is at -2 and "cameraRTS" at -3. The final pop removes
		// both tables.
		lua_setfield(L, -3, shared);
	}
	lua_pop(L, 2);
}

// The name matters for the order: "luaCamera" is a prefix of it and so sorts first. Renaming
// either module could break the copy of GetPos and GetEye.
VEX::LuaModuleRegistration s_luaCameraRTSRegistration("luaCameraRTS", RegisterLuaCameraRTS);

} // namespace

} // namespace BT
