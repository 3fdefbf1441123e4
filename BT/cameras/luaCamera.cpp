// The cameras' script tables: "camera" for what every controller shares (the
// views, their viewports, field of view, lock and offsets) and one table per
// controller with Activate and IsActive. A view number counts from 1; 0 or
// less means the current view.
#include <algorithm>
#include <cmath>

#include "BT/cameras/luaCamera.h"

#include "BT/cameras/btCamera.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "MOR/core/appRegistry.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"

namespace BT {

// Passed as the message by those functions that report a missing view set. The others return
// without a report, with a default value or with no result.
const char* const ErrLuaCameraNoViewSet = "VEX::g_pGame";
// 10800 arc-minutes, the exclusive upper bound in LuaCameraReadFovRequest. kLuaCameraFovRange
// spells the same bounds as text for the script error, so the two have to change together.
constexpr int32_t kLuaCameraHalfTurnArcMinutes = 180 * 60;
constexpr char kLuaCameraFovRange[] = "fov > 0 && fov < 180*60";

namespace {

// Reports a failed status with the reader's message alone.
bool LuaCameraReaderDone(lua_State* L, const VEX::LuaArgsStatus& status)
{
	if (!status.ok)
		VEX::LuaReportError(L, status.Text(), 1);
	return status.ok;
}

} // namespace

// Reads an optional view number and turns it into an index: no argument gives -1, 3 gives 2, and 0
// gives -1, the current view. view is written even when the read fails, so a caller has to test
// the result before using it.
bool LuaReadView(lua_State* L, int32_t& view)
{
	view = -1;
	if (lua_gettop(L) == 0)
		return true;
	VEX::LuaArgsStatus status;
	int32_t number = 0;
	VEX::LuaCheckArgs(status, L, number);
	view = number - 1;
	return LuaCameraReaderDone(L, status);
}

// The argument count decides how many values are asked for. Absent ones keep their defaults: time
// 0, and view -1 because number stays 0. Any count other than 2 or 3 takes the default branch,
// which asks for the point alone, so a call without arguments fails there instead of passing as it
// does in LuaReadView.
bool LuaReadPointView(lua_State* L, MOR::Point& point, int32_t& time, int32_t& view)
{
	time = 0;
	int32_t number = 0;
	VEX::LuaArgsStatus status;
	switch (lua_gettop(L)) {
	case 2: VEX::LuaCheckArgs(status, L, point, time); break;
	case 3: VEX::LuaCheckArgs(status, L, point, time, number); break;
	default: VEX::LuaCheckArgs(status, L, point); break;
	}
	view = number - 1;
	return LuaCameraReaderDone(L, status);
}

// Same scheme as LuaReadPointView. Only flag and view get defaults here; value has none, so the
// caller initialises it.
bool LuaReadIntBoolView(lua_State* L, int32_t& value, bool& flag, int32_t& view)
{
	flag = false;
	int32_t number = 0;
	VEX::LuaArgsStatus status;
	switch (lua_gettop(L)) {
	case 2: VEX::LuaCheckArgs(status, L, value, flag); break;
	case 3: VEX::LuaCheckArgs(status, L, value, flag, number); break;
	default: VEX::LuaCheckArgs(status, L, value); break;
	}
	view = number - 1;
	return LuaCameraReaderDone(L, status);
}

// object is cleared first, so it has a defined value even when the read fails.
bool LuaReadObjectView(lua_State* L, VEX::GameObject*& object, int32_t& view)
{
	object = nullptr;
	int32_t number = 0;
	VEX::LuaArgsStatus status;
	if (lua_gettop(L) == 2)
		VEX::LuaCheckArgs(status, L, object, number);
	else
		VEX::LuaCheckArgs(status, L, object);
	view = number - 1;
	return LuaCameraReaderDone(L, status);
}

bool LuaReadIntIntView(lua_State* L, int32_t& value, int32_t& time, int32_t& view)
{
	time = 0;
	int32_t number = 0;
	VEX::LuaArgsStatus status;
	switch (lua_gettop(L)) {
	case 2: VEX::LuaCheckArgs(status, L, value, time); break;
	case 3: VEX::LuaCheckArgs(status, L, value, time, number); break;
	default: VEX::LuaCheckArgs(status, L, value); break;
	}
	view = number - 1;
	return LuaCameraReaderDone(L, status);
}

// Returns null on success or the error text, and leaves the reporting to the caller, unlike the
// readers above. The first failure wins, since every later step is skipped once error is set.
const char* LuaReadCameraMove(lua_State* L, int keep, int& count, MOR::Point& eye, MOR::Point& lookAt,
							  VEX::Easing& easing)
{
	count = lua_gettop(L);
	// Trailing nils count as absent, but the count is never trimmed below keep. With keep 2, the
	// call (eye, lookAt, nil, nil) goes from 4 to 2.
	while (count > keep && lua_isnil(L, count))
		--count;
	const char* error = count < 2 ? VEX::ErrInvalidArgCount : nullptr;
	if (!error)
		error = VEX::LuaReadArg(L, 1, eye);
	if (!error)
		error = VEX::LuaReadArg(L, 2, lookAt);
	// The third argument is only checked, not read; the caller fetches it from the stack. Numeric
	// strings pass lua_isnumber too, while a nil followed by a fourth argument fails.
	if (!error && count >= 3 && !lua_isnumber(L, 3))
		error = VEX::ErrExpectedNumber;
	// Without a fourth argument easing is left untouched, so the caller's initial value serves as
	// the default.
	if (!error && count >= 4)
		error = VEX::LuaReadValue(L, 4, easing);
	return error;
}

bool LuaReadIntView(lua_State* L, int32_t& value, int32_t& view)
{
	int32_t number = 0;
	VEX::LuaArgsStatus status;
	if (lua_gettop(L) == 2)
		VEX::LuaCheckArgs(status, L, value, number);
	else
		VEX::LuaCheckArgs(status, L, value);
	view = number - 1;
	return LuaCameraReaderDone(L, status);
}

// Both flags start as false, so a call with a single argument leaves second false and view at -1.
bool LuaReadBoolBoolView(lua_State* L, bool& first, bool& second, int32_t& view)
{
	first = second = false;
	int32_t number = 0;
	VEX::LuaArgsStatus status;
	switch (lua_gettop(L)) {
	case 2: VEX::LuaCheckArgs(status, L, first, second); break;
	case 3: VEX::LuaCheckArgs(status, L, first, second, number); break;
	default: VEX::LuaCheckArgs(status, L, first); break;
	}
	view = number - 1;
	return LuaCameraReaderDone(L, status);
}

bool LuaReadBoolView(lua_State* L, bool& flag, int32_t& view)
{
	flag = false;
	int32_t number = 0;
	VEX::LuaArgsStatus status;
	if (lua_gettop(L) == 2)
		VEX::LuaCheckArgs(status, L, flag, number);
	else
		VEX::LuaCheckArgs(status, L, flag);
	view = number - 1;
	return LuaCameraReaderDone(L, status);
}

namespace {

// May be null, so callers test the result before they use it.
VEX::ViewSet* LuaCameraViewSet() { return VEX::g_ViewSet; }

// Float metres to script millimetres.

// The axis (a row of the placement's rotation) scaled to length 1024.
MOR::Point LuaCameraAxis1024(const float (&axis)[3])
{
	const double length = std::sqrt(double(axis[0]) * axis[0] + double(axis[1]) * axis[1] + double(axis[2]) * axis[2]);
	// A zero row has no direction; returning early avoids a division by zero below.
	if (length == 0)
		return {0, 0, 0};
	// Truncates towards zero, so the result can be slightly shorter than 1024: the axis (0.6, 0,
	// 0.8) gives (614, 0, 819).
	return {int32_t(std::trunc(axis[0] * 1024 / length)), int32_t(std::trunc(axis[1] * 1024 / length)),
		int32_t(std::trunc(axis[2] * 1024 / length))};
}

// Activate of the controller table of kind (kind 0: "camera".Deactivate).
int LuaCameraActivateKind(lua_State* L, VEX::ECameraKind kind)
{
	// lua_tointeger gives 0 for a missing or non-numeric argument. Here 0 or less selects the kind
	// in all views in use, not just in the current one.
	const int32_t n = int32_t(lua_tointeger(L, 1));
	VEX::ViewSet* set = LuaCameraViewSet();
	if (!set)
		return 0;
	if (n > 0) {
		set->SelectController(kind, n - 1);
		// What follows concerns view 0 alone, so a call for a later view ends here. It is reached
		// for n of 1 and for n of 0 or less.
		if (n > 1)
			return 0;
	} else {
		for (int32_t i = 0; i < set->m_viewCount; ++i)
			set->SelectController(kind, i);
	}
	// The scripts' own IsCameraLocked decides whether the first view is locked again after the
	// switch. locked starts as false, so the view stays as it is unless the call sets it.
	bool locked = false;
	VEX::LuaCallGlobalBool(L, "IsCameraLocked", &locked);
	if (locked)
		set->LockView(0);
	return 0;
}

// Looks at the current view only and compares its active controller with the one the view holds
// for kind. The null test comes first because two null pointers would otherwise compare equal and
// report an inactive kind as active.
int LuaCameraIsActiveKind(lua_State* L, VEX::ECameraKind kind)
{
	VEX::ViewSet* set = LuaCameraViewSet();
	bool active = false;
	if (set) {
		std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
		VEX::TView& view = set->View(-1);
		active = view.m_controller && view.m_controller == view.ControllerOf(kind);
	}
	lua_pushboolean(L, active);
	return 1;
}

// A lua_CFunction takes nothing but the state, so the kind is bound as a template argument and
// each kind gets its own function to register.
template <VEX::ECameraKind Kind>
int l_CameraActivate(lua_State* L)
{
	return LuaCameraActivateKind(L, Kind);
}
template <VEX::ECameraKind Kind>
int l_CameraIsActive(lua_State* L)
{
	return LuaCameraIsActiveKind(L, Kind);
}

// Pushes ptInvalidPos when the argument is bad, when there is no view set or when the view is not
// placed, so the script gets a point in every case.
int l_CameraGetPos(lua_State* L)
{
	int32_t index = -1;
	VEX::ViewSet* set = LuaCameraViewSet();
	if (!LuaReadView(L, index) || !set) {
		VEX::LuaPushPoint(L, VEX::ptInvalidPos);
		return 1;
	}
	// The frame's controller update writes the placement under this lock.
	MOR::Point eye = VEX::ptInvalidPos;
	{
		std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
		if (const VEX::TView& view = set->View(index); view.IsPlaced()) {
			const MOR::Pointf& at = view.m_transform.m_translation;
			eye = {MetresToUnits(at.x), MetresToUnits(at.y), MetresToUnits(at.z)};
		}
	}
	// The position was copied inside the block above, so the lock is already released when the
	// value goes to Lua.
	VEX::LuaPushPoint(L, eye);
	return 1;
}

// The number is read without a type check: a missing or non-numeric argument becomes 0 and then
// -1, the current view. Unlock and IsLocked read theirs the same way.
int l_CameraLock(lua_State* L)
{
	if (VEX::ViewSet* set = LuaCameraViewSet())
		set->LockView(int32_t(lua_tointeger(L, 1)) - 1);
	return 0;
}

int l_CameraUnlock(lua_State* L)
{
	if (VEX::ViewSet* set = LuaCameraViewSet()) {
		std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
		if (FrameController* controller = set->GetFrameController(int32_t(lua_tointeger(L, 1)) - 1))
			controller->Unlock();
	}
	return 0;
}

// Answers false when there is no view set or the view has no frame controller.
int l_CameraIsLocked(lua_State* L)
{
	bool locked = false;
	if (VEX::ViewSet* set = LuaCameraViewSet()) {
		std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
		if (FrameController* controller = set->GetFrameController(int32_t(lua_tointeger(L, 1)) - 1))
			locked = controller->IsLocked();
	}
	lua_pushboolean(L, locked);
	return 1;
}

// Yaw of the view's direction axis (row 2) in arc-minutes, or 0 if the argument is bad or there is
// no view set.
int l_CameraGetYaw(lua_State* L)
{
	int32_t index = -1;
	VEX::ViewSet* set = LuaCameraViewSet();
	int32_t yaw = 0;
	if (LuaReadView(L, index) && set) {
		const float* f = set->View(index).m_transform.m_rotation[2];
		// The integer Atan2 would lose the fractions of a unit axis, so both parts are scaled
		// first: 0.5 becomes 2048.
		yaw = MOR::Atan2(int32_t(std::trunc(f[1] * 4096)), int32_t(std::trunc(f[0] * 4096)));
		// Brings the angle into the range above -10800 up to and including 10800: 16200 becomes
		// -5400, and -10800 becomes 10800.
		while (yaw > 10800)
			yaw -= 21600;
		while (yaw <= -10800)
			yaw += 21600;
	}
	lua_pushinteger(L, yaw);
	return 1;
}

// Pitch of the direction axis in whole degrees, whereas GetYaw answers in arc-minutes.
int l_CameraGetPitch(lua_State* L)
{
	int32_t index = -1;
	VEX::ViewSet* set = LuaCameraViewSet();
	int32_t pitch = 0;
	if (LuaReadView(L, index) && set) {
		const float* f = set->View(index).m_transform.m_rotation[2];
		const float horizontal = std::sqrt(f[0] * f[0] + f[1] * f[1]);
		// The vertical part is negated, so an axis that points down gives a positive pitch.
		const int32_t p = MOR::Atan2(int32_t(std::trunc(-f[2] * 4096)), int32_t(std::trunc(horizontal * 4096)));
		// Integer division drops the part of a degree towards zero, and negative degrees are then
		// moved up by a full turn: p of -1830 gives -30 and so 330, while p of -59 gives 0.
		pitch = (p / 60) % 360;
		if (p / 60 < 0)
			pitch += 360;
	}
	lua_pushinteger(L, pitch);
	return 1;
}

// GetRight (row 0), GetUp (row 1) and GetDirection (row 2).
template <int Row>
int l_CameraGetAxis(lua_State* L)
{
	int32_t index = -1;
	VEX::ViewSet* set = LuaCameraViewSet();
	// Pushed as it stands when the argument is bad or there is no view set, so the script still
	// gets an axis of length 1024.
	MOR::Point axis{1024, 0, 0};
	if (LuaReadView(L, index) && set)
		axis = LuaCameraAxis1024(set->View(index).m_transform.m_rotation[Row]);
	VEX::LuaPushPoint(L, axis);
	return 1;
}

// Pi / 10800: 5400 arc-minutes, a quarter turn, make about 1.5708 radians.
constexpr double kLuaCameraRadiansPerArcMinute = 0.0002908882086657216;

// The field is a template argument, so GetFovX and GetFovY share this body; the function table
// binds them to the unclamped values.
template <float TCameraFov::*Field>
int l_CameraGetFov(lua_State* L)
{
	int32_t index = -1;
	VEX::ViewSet* set = LuaCameraViewSet();
	int32_t fov = 0;
	if (LuaReadView(L, index) && set) {
		std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
		// Rounded, not truncated, because a float in radians can fall just short of a whole
		// arc-minute: 3599.9998 has to read as 3600.
		fov = int32_t(std::round(double(set->View(index).m_camera.*Field) / kLuaCameraRadiansPerArcMinute));
	}
	lua_pushinteger(L, fov);
	return 1;
}

// Eases the camera's horizontal field of view to target (radians) over ms;
// switches the automatic field of view off. Under the camera lock, under
// which the frame eases the field of view.
void LuaCameraRequestFov(TCamera& camera, float target, int32_t ms)
{
	// The mutex is recursive, which l_CameraSetFovY relies on: it already holds the lock when it
	// calls this function.
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	camera.m_easeElapsed = 0;
	camera.m_autoMinAspect = 0;
	camera.m_autoMaxAspect = 0;
	// Milliseconds to seconds: 250 becomes 0.25.
	camera.m_easeRemaining = float(ms) * 0.001f;
	camera.m_targetFovX = target;
	// With ms of 0 or less there is nothing to ease, so the camera is updated at once, the
	// matrices after the values. Otherwise only the request is stored here.
	if (camera.m_easeRemaining <= 0) {
		camera.Update();
		camera.UpdateMatrices();
	}
}

// fov [, ms [, view]]: the camera and the request's values; false after a
// report under name.
bool LuaCameraReadFovRequest(lua_State* L, const char* name, int32_t& fov, int32_t& ms, TCamera*& camera)
{
	VEX::LuaArgsStatus status;
	int32_t view = 0;
	// Read whole: a value past 32 bits would wrap into the range below.
	int64_t wide = 0;
	ms = 0;
	int count = lua_gettop(L);
	// Trailing nils count as absent, but the first argument is kept so that a nil field of view
	// still fails the check. Anything past the third argument is cut off: (fov, nil, nil) is read
	// as fov alone, while (fov, nil, 2) keeps its nil in the place of ms.
	while (count > 1 && lua_isnil(L, count))
		--count;
	lua_settop(L, std::min(count, 3));
	switch (lua_gettop(L)) {
	case 2: VEX::LuaCheckArgs(status, L, wide, ms); break;
	case 3: VEX::LuaCheckArgs(status, L, wide, ms, view); break;
	default: VEX::LuaCheckArgs(status, L, wide); break;
	}
	VEX::ViewSet* set = LuaCameraViewSet();
	// The status is tested before wide is looked at, since a failed read leaves no meaningful
	// value in it.
	if (!status.ok) {
		VEX::LuaReportArgs(L, name, status);
		return false;
	}
	if (!set) {
		VEX::LuaReportArgError(L, name, ErrLuaCameraNoViewSet, 1);
		return false;
	}
	// A field of view lies strictly between none and a half turn.
	if (wide <= 0 || wide >= kLuaCameraHalfTurnArcMinutes) {
		VEX::LuaReportArgError(L, name, kLuaCameraFovRange, 1);
		return false;
	}
	// The range check leaves 1 to 10799, so the narrowing loses nothing.
	fov = int32_t(wide);
	camera = &set->View(view - 1).m_camera;
	return true;
}

// A refused request gives the script one nil, a successful one gives no result. SetFovY returns
// nothing in both cases.
int l_CameraSetFovX(lua_State* L)
{
	int32_t fov = 0, ms = 0;
	TCamera* camera = nullptr;
	if (!LuaCameraReadFovRequest(L, "BT::LuaCameraSetFovX", fov, ms, camera)) {
		lua_pushnil(L);
		return 1;
	}
	LuaCameraRequestFov(*camera, float(double(fov) * kLuaCameraRadiansPerArcMinute), ms);
	return 0;
}

int l_CameraSetFovY(lua_State* L)
{
	int32_t fov = 0, ms = 0;
	TCamera* camera = nullptr;
	if (!LuaCameraReadFovRequest(L, "BT::LuaCameraSetFovY", fov, ms, camera))
		return 0;
	// Taken before the aspect is read and held until the request is stored, so both happen under
	// one lock.
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	// Only the horizontal angle is eased, so the vertical one is converted through tan(x/2) =
	// tan(y/2) * aspect. For 3600 arc-minutes (60 degrees) and an aspect of 16/9 that is 0.577 *
	// 1.778 = 1.026, or about 91.5 degrees across.
	const double half = std::tan(double(fov) * kLuaCameraRadiansPerArcMinute / 2) * camera->m_aspect;
	LuaCameraRequestFov(*camera, float(2 * std::atan(half)), ms);
	return 0;
}

// Returns the aspect as an integer multiplied by the script's scale: 1000 at 16/9 gives 1778. A
// bad argument or a missing view set gives no result.
int l_CameraGetAspect(lua_State* L)
{
	int32_t scale = 0, index = -1;
	bool fromFov = false;
	if (!LuaReadIntBoolView(L, scale, fromFov, index))
		return 0;
	VEX::ViewSet* set = LuaCameraViewSet();
	if (!set)
		return 0;
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	const TCamera& camera = set->View(index).m_camera;
	// With the flag set, the ratio is derived from the two current angles by the relation SetFovY
	// uses, instead of being taken from the stored aspect.
	const double aspect = fromFov ? std::tan(camera.m_fovX / 2.0) / std::tan(camera.m_fovY / 2.0) : camera.m_aspect;
	lua_pushinteger(L, lua_Integer(std::round(scale * aspect)));
	return 1;
}

// v, ms, fov, w, h (one limit for both ends) or v, ms, fov1, w1, h1, fov2,
// w2, h2.
int l_CameraSetAutoFovX(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraSetAutoFovX";
	VEX::LuaArgsStatus status;
	int32_t view = 0, ms = 0, fov1 = 0, w1 = 0, h1 = 0, fov2 = 0, w2 = 0, h2 = 0;
	// Exactly five arguments describe one limit, which is copied to the second so that both ends
	// get the same angle and aspect. Any other count is treated as the eight-argument form.
	if (lua_gettop(L) == 5) {
		VEX::LuaCheckArgs(status, L, view, ms, fov1, w1, h1);
		fov2 = fov1, w2 = w1, h2 = h1;
	} else {
		lua_settop(L, 8); // missing ones read as nil and fail, later ones are ignored
		VEX::LuaCheckArgs(status, L, view, ms, fov1, w1, h1, fov2, w2, h2);
	}
	if (!status.ok) {
		VEX::LuaReportArgs(L, kName, status);
		return 0;
	}
	VEX::ViewSet* set = LuaCameraViewSet();
	if (!set) {
		VEX::LuaReportArgError(L, kName, ErrLuaCameraNoViewSet, 1);
		return 0;
	}
	// A width or height of 0 or less gives aspect 0, which avoids dividing by zero; 0 is also what
	// LuaCameraRequestFov stores to switch the automatic mode off.
	const auto aspectOf = [](int32_t w, int32_t h) { return w > 0 && h > 0 ? float(w) / float(h) : 0.0f; };
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	TCamera& camera = set->View(view - 1).m_camera;
	camera.m_autoMinAspect = aspectOf(w1, h1);
	camera.m_autoMaxAspect = aspectOf(w2, h2);
	camera.m_easeElapsed = 0;
	camera.m_easeRemaining = float(ms) * 0.001f;
	// The angle for the first limit doubles as the target of the easing.
	camera.m_targetFovX = camera.m_autoFovXAtMin = float(double(fov1) * kLuaCameraRadiansPerArcMinute);
	camera.m_autoFovXAtMax = float(double(fov2) * kLuaCameraRadiansPerArcMinute);
	if (camera.m_easeRemaining <= 0) {
		camera.Update();
		camera.UpdateMatrices();
	}
	return 0;
}

// The viewport is held as fractions in the order left, top, right, bottom, and scripts see it as a
// box in millionths: {0.5, 0, 1, 1} gives (500000, 0) to (1000000, 1000000). A bad argument or a
// missing view set gives an all-zero box.
int l_CameraGetViewport(lua_State* L)
{
	int32_t index = -1;
	VEX::ViewSet* set = LuaCameraViewSet();
	MOR::Box box{{0, 0, 0}, {0, 0, 0}};
	if (LuaReadView(L, index) && set) {
		const float* v = set->View(index).m_viewport;
		const auto millionths = [](float f) { return int32_t(std::trunc(double(f) * 1e6)); };
		// The box is flat, so both corners carry the invalid z.
		box.min = {millionths(v[0]), millionths(v[1]), MOR::nInvalidZ};
		box.max = {box.min.x + millionths(v[2] - v[0]), box.min.y + millionths(v[3] - v[1]), MOR::nInvalidZ};
	}
	VEX::LuaPushBox(L, box);
	return 1;
}

// The inverse of GetViewport: millionths from the script become fractions. A bad argument is
// reported, while a missing view set is passed over.
int l_CameraSetViewport(lua_State* L)
{
	VEX::LuaArgsStatus status;
	MOR::Box box;
	int32_t view = 0;
	if (lua_gettop(L) == 2)
		VEX::LuaCheckArgs(status, L, box, view);
	else
		VEX::LuaCheckArgs(status, L, box);
	if (!status.ok) {
		VEX::LuaReportError(L, status.Text(), 1);
		return 0;
	}
	VEX::ViewSet* set = LuaCameraViewSet();
	if (!set)
		return 0;
	float* v = set->View(view - 1).m_viewport;
	v[0] = float(box.min.x / 1e6);
	v[1] = float(box.min.y / 1e6);
	// A right edge left of the left one collapses to zero width: 600000 to 400000 is stored as 0.6
	// to 0.6. The difference is taken in 64 bits because two extreme 32-bit edges could overflow.
	v[2] = float((box.min.x + std::max<int64_t>(int64_t(box.max.x) - box.min.x, 0)) / 1e6);
	v[3] = float((box.min.y + std::max<int64_t>(int64_t(box.max.y) - box.min.y, 0)) / 1e6);
	return 0;
}

const char* const ErrLuaCameraNoTerrain = "VEX::GetGameTerrain()";

// [view,] margin, point: whether the point's pixel lies inside the view's
// viewport by at least margin pixels.
int l_CameraIsPointInView(lua_State* L)
{
	constexpr const char* kName = "BT::LuaIsPointInView";
	VEX::LuaArgsStatus status;
	int32_t view = 0, margin = 0;
	MOR::Point point;
	if (lua_gettop(L) == 2) {
		VEX::LuaCheckArgs(status, L, margin, point);
		// Without a view number this tests the first view, not the current one. An explicit 0
		// still becomes -1, the current view.
		view = 1;
	} else {
		VEX::LuaCheckArgs(status, L, view, margin, point);
	}
	if (!status.ok) {
		VEX::LuaReportArgs(L, kName, status);
		lua_pushboolean(L, false);
		return 1;
	}
	const VEX::Terrain* terrain = VEX::GetTerrain();
	if (!terrain) {
		VEX::LuaReportArgError(L, kName, ErrLuaCameraNoTerrain, 1);
		lua_pushboolean(L, false);
		return 1;
	}
	VEX::ViewSet* set = LuaCameraViewSet();
	if (!set) {
		lua_pushboolean(L, false);
		return 1;
	}
	// A point given without a height is placed on the terrain, since the projection needs all
	// three coordinates.
	if (!point.IsValidZ())
		point.z = terrain->GetHeight(point);
	const VEX::TView& target = set->View(view - 1);
	MOR::Point pixel;
	target.m_camera.GameToScreen(point, pixel, false); // a point behind is tested at its mirror
	const RenderTargetSize size = BackBufferSize();
	// Viewport fractions become pixel edges of the back buffer, each rounded on its own, so views
	// that share a fraction share the edge.
	const auto edge = [](int32_t extent, float fraction) { return int32_t(std::round(float(extent) * fraction)); };
	const float* v = target.m_viewport;
	const int32_t x0 = edge(size.width, v[0]), y0 = edge(size.height, v[1]);
	// One less, because the last pixel is inclusive: a width of 1920 with fractions 0 to 0.5
	// covers pixels 0 to 959, and a margin of 10 accepts 10 to 949.
	const int32_t x1 = edge(size.width, v[2]) - 1, y1 = edge(size.height, v[3]) - 1;
	lua_pushboolean(L, x0 + margin <= pixel.x && pixel.x <= x1 - margin && y0 + margin <= pixel.y && pixel.y <= y1 - margin);
	return 1;
}

const char* const ErrLuaCameraViewAreaMath = "math error";

// The ground the frame's main scene shows at the terrain height under view
// 0's eye: four corners, or false and "math error".
int l_CameraGetViewArea(lua_State* L)
{
	const VEX::Terrain* terrain = VEX::GetTerrain();
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	VEX::ViewSet* set = LuaCameraViewSet();
	// Evaluated left to right, so each pointer is tested before it is followed. If something is
	// not there the script gets no result, which differs from the false and message it gets when
	// the corners cannot be computed.
	if (!terrain || !engine || !engine->m_mainView || !engine->m_mainView->scene || !set || !set->m_views[0].IsPlaced())
		return 0;
	const MOR::Pointf& eye = set->m_views[0].m_transform.m_translation;
	// The height under the eye is looked up in script units and turned back into metres for the
	// frustum.
	const float z = float(terrain->GetHeight({MetresToUnits(eye.x), MetresToUnits(eye.y), 0})) * 0.001f;
	MOR::Point corners[4];
	// All four corners are needed before anything is pushed, so the script gets either four points
	// or the failure pair.
	if (!engine->m_mainView->scene->frustum.GroundCorners(z, corners)) {
		lua_pushboolean(L, false);
		lua_pushstring(L, ErrLuaCameraViewAreaMath);
		return 2;
	}
	for (const MOR::Point& corner : corners)
		VEX::LuaPushPoint(L, corner);
	return 4;
}

int l_CameraGetViewCount(lua_State* L)
{
	VEX::ViewSet* set = LuaCameraViewSet();
	lua_pushinteger(L, set ? set->m_viewCount : 0);
	return 1;
}

int l_CameraSetViewCount(lua_State* L)
{
	constexpr const char* kName = "BT::LuaCameraSetViewCount";
	VEX::LuaArgsStatus status;
	int32_t n = 0;
	VEX::LuaCheckArgs(status, L, n);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kName, status);
		return 0;
	}
	VEX::ViewSet* set = LuaCameraViewSet();
	if (!set) {
		VEX::LuaReportArgError(L, kName, ErrLuaCameraNoViewSet, 1);
		return 0;
	}
	set->SetCount(n);
	return 0;
}

// Goes the same way as Activate: without a view number it acts on all views in use, and it also
// asks IsCameraLocked afterwards.
int l_CameraDeactivate(lua_State* L) { return LuaCameraActivateKind(L, VEX::ECameraKind::None); }

// The view's active controller when it has offsets; an index beyond the
// views in use means the current view.
CameraControllerBase* LuaCameraOffsetController(int32_t index)
{
	VEX::ViewSet* set = LuaCameraViewSet();
	if (!set)
		return nullptr;
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	// The cast gives null both for a view without a controller and for a controller of another
	// type, so callers need just one test. With two views, index 5 becomes -1; an index that is
	// already negative passes unchanged.
	return dynamic_cast<CameraControllerBase*>(set->GetFrameController(index < set->m_viewCount ? index : -1));
}

// The setter is a template argument, so the look-at and eye offsets share the argument reading. A
// view without a suitable controller is ignored.
template <void (CameraControllerBase::*Set)(const MOR::Point&, int32_t)>
int l_CameraSetPointOffset(lua_State* L)
{
	MOR::Point offset;
	int32_t time = 0, view = -1;
	if (!LuaReadPointView(L, offset, time, view))
		return 0;
	if (CameraControllerBase* controller = LuaCameraOffsetController(view))
		(controller->*Set)(offset, time);
	return 0;
}

// Without a suitable controller the script gets no result rather than a zero offset, so it can
// tell the two apart. GetRollOffset does the same.
template <MOR::Point (CameraControllerBase::*Get)() const>
int l_CameraGetPointOffset(lua_State* L)
{
	int32_t view = -1;
	if (!LuaReadView(L, view))
		return 0;
	CameraControllerBase* controller = LuaCameraOffsetController(view);
	if (!controller)
		return 0;
	VEX::LuaPushPoint(L, (controller->*Get)());
	return 1;
}

// An omitted time arrives as 0 and an omitted view as -1, from LuaReadIntIntView.
int l_CameraSetRollOffset(lua_State* L)
{
	int32_t roll = 0, time = 0, view = -1;
	if (!LuaReadIntIntView(L, roll, time, view))
		return 0;
	if (CameraControllerBase* controller = LuaCameraOffsetController(view))
		controller->SetRollOffset(roll, time);
	return 0;
}

int l_CameraGetRollOffset(lua_State* L)
{
	int32_t view = -1;
	if (!LuaReadView(L, view))
		return 0;
	CameraControllerBase* controller = LuaCameraOffsetController(view);
	if (!controller)
		return 0;
	lua_pushinteger(L, controller->GetRollOffset());
	return 1;
}

// RegisterLuaCamera walks this table, so an entry here is all a new function of "camera" needs.
// GetPos and GetEye are two names for one function.
constexpr luaL_Reg kLuaCameraFunctions[] = {
	{"GetPos", l_CameraGetPos},
	{"GetEye", l_CameraGetPos},
	{"Lock", l_CameraLock},
	{"Unlock", l_CameraUnlock},
	{"IsLocked", l_CameraIsLocked},
	{"GetYaw", l_CameraGetYaw},
	{"GetPitch", l_CameraGetPitch},
	{"GetRight", l_CameraGetAxis<0>},
	{"GetUp", l_CameraGetAxis<1>},
	{"GetDirection", l_CameraGetAxis<2>},
	{"GetFovX", l_CameraGetFov<&TCameraFov::m_fovXUnclamped>},
	{"GetFovY", l_CameraGetFov<&TCameraFov::m_fovYUnclamped>},
	{"SetFovX", l_CameraSetFovX},
	{"SetFovY", l_CameraSetFovY},
	{"SetAutoFovX", l_CameraSetAutoFovX},
	{"GetAspect", l_CameraGetAspect},
	{"GetViewport", l_CameraGetViewport},
	{"SetViewport", l_CameraSetViewport},
	{"IsPointInView", l_CameraIsPointInView},
	{"GetViewArea", l_CameraGetViewArea},
	{"GetViewCount", l_CameraGetViewCount},
	{"SetViewCount", l_CameraSetViewCount},
	{"Deactivate", l_CameraDeactivate},
	{"SetLookAtOffset", l_CameraSetPointOffset<&CameraControllerBase::SetLookAtOffset>},
	{"GetLookAtOffset", l_CameraGetPointOffset<&CameraControllerBase::GetLookAtOffset>},
	{"SetEyeOffset", l_CameraSetPointOffset<&CameraControllerBase::SetEyeOffset>},
	{"GetEyeOffset", l_CameraGetPointOffset<&CameraControllerBase::GetEyeOffset>},
	{"SetRollOffset", l_CameraSetRollOffset},
	{"GetRollOffset", l_CameraGetRollOffset},
};

// One global script table and the two functions it receives, both instantiated for the same
// controller kind.
struct LuaCameraControllerTable {
	const char* name;
	lua_CFunction activate, isActive;
};

constexpr LuaCameraControllerTable kLuaCameraControllerTables[] = {
	{"cameraRTS", l_CameraActivate<VEX::ECameraKind::Rts>, l_CameraIsActive<VEX::ECameraKind::Rts>},
	{"cameraFly", l_CameraActivate<VEX::ECameraKind::Flying>, l_CameraIsActive<VEX::ECameraKind::Flying>},
	{"camera3p", l_CameraActivate<VEX::ECameraKind::ThirdPerson>, l_CameraIsActive<VEX::ECameraKind::ThirdPerson>},
	{"cameraMax", l_CameraActivate<VEX::ECameraKind::Max>, l_CameraIsActive<VEX::ECameraKind::Max>},
	{"cameraTac", l_CameraActivate<VEX::ECameraKind::Tactical>, l_CameraIsActive<VEX::ECameraKind::Tactical>},
};

// LuaGetGlobalTable leaves the table on top of the stack. Each function is pushed above it, so the
// table sits at -2 when the field is set, and the pop at the end of each table keeps the stack
// level.
void RegisterLuaCamera(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, "camera");
	for (const luaL_Reg& function : kLuaCameraFunctions) {
		lua_pushcfunction(L, function.func);
		lua_setfield(L, -2, function.name);
	}
	lua_pop(L, 1);
	for (const LuaCameraControllerTable& table : kLuaCameraControllerTables) {
		VEX::LuaGetGlobalTable(L, table.name);
		lua_pushcfunction(L, table.activate);
		lua_setfield(L, -2, "Activate");
		lua_pushcfunction(L, table.isActive);
		lua_setfield(L, -2, "IsActive");
		lua_pop(L, 1);
	}
}

// Constructed during static initialisation, which is how RegisterLuaCamera becomes known to the
// script modules; nothing in this namespace calls it directly.
VEX::LuaModuleRegistration s_luaCameraRegistration("luaCamera", RegisterLuaCamera);

} // namespace

} // namespace BT
