// The "camera3p" table's own functions (Activate and IsActive come with the
// other controller tables): timed moves of look-at, eye, pan, zoom and roll,
// the locked look-at, the followed objects, the behaviour switches and the
// default pitch of each view's third-person camera. A view number counts
// from 1; none, 0, a negative one or one above the view count means the
// default view. Setters hold the third-person camera lock; the getters of
// published values read without it.
#include <algorithm>
#include <cstring>

#include "BT/cameras/btCameraInput.h"
#include "BT/cameras/btThirdPersonCam.h"
#include "BT/cameras/luaCamera.h"
#include "MOR/core/appRegistry.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geViews.h"
#include "lua.hpp"

namespace BT {

// Each script call checks its arguments, turns the view number into an index and finds that view's
// camera through Lua3pCam, then reads or changes it. Timed values such as look-at, pan, zoom and
// roll are tracks: a setter hands a track its target, duration and start time, and the getters ask
// where it stands now. The getters share the template l_Get, which picks the locked or the
// lock-free path. Without a view set a setter changes no camera and a getter returns no result.
// RegisterLuaCamera3p fills the script table from the list near the end.
const char* const ErrLua3pViewNumber = "view == -1 || view > 0";

namespace {

// The view's camera (an index from the readers); null without a view set.
ThirdPersonCam* Lua3pCam(int32_t index)
{
	// The global is read once into a local, so the null test and the use below see the same
	// pointer. Callers must handle a null result.
	VEX::ViewSet* set = VEX::g_ViewSet;
	if (!set)
		return nullptr;
	// An index outside the set becomes -1 instead of reaching View: with two views, script number
	// 5 arrives as index 4 and selects the default view, as number 0 (index -1) does.
	return &set->View(index >= 0 && index < set->m_viewCount ? index : -1).m_thirdPerson;
}

using Lua3pGuard = std::lock_guard<std::recursive_mutex>;

// The argument count without trailing nils.
int Lua3pArgCount(lua_State* L)
{
	// The scan stops at the first non-nil from the top, so an inner nil still counts: (true, nil,
	// nil) gives 1 and (nil, true, nil) gives 2.
	int count = lua_gettop(L);
	while (count > 0 && lua_isnil(L, count))
		--count;
	return count;
}

// [view] of a function with an error name: at most one integer.
bool Lua3pReadOptionalView(lua_State* L, const char* name, int32_t& view)
{
	view = -1;
	// lua_gettop counts an explicit nil, so a call with nil goes on to the argument check, and a
	// call without arguments takes the default view.
	if (lua_gettop(L) == 0)
		return true;
	VEX::LuaArgsStatus status;
	int32_t number = 0;
	VEX::LuaCheckArgs(status, L, number);
	if (!status.ok) {
		VEX::LuaReportArgs(L, name, status);
		return false;
	}
	// Number 1 becomes index 0. Zero and negative numbers become negative indexes, which Lua3pCam
	// turns into the default view.
	view = number - 1;
	return true;
}

// Returns the number of pushed results, so that a getter can return this call directly to Lua.
int Lua3pPushPoint(lua_State* L, const MOR::Point& p)
{
	VEX::LuaPushPoint(L, p);
	return 1;
}

int Lua3pPushInt(lua_State* L, lua_Integer v)
{
	lua_pushinteger(L, v);
	return 1;
}

// A getter of [view]: what Push leaves for the view's camera, read under the
// camera lock unless the value is a published one.
template <int (*Push)(lua_State*, ThirdPersonCam&), bool Locked = true>
int l_Get(lua_State* L)
{
	// Push is a template argument, so each getter becomes its own plain lua_CFunction without a
	// lookup at run time.
	int32_t view = -1;
	if (!LuaReadView(L, view))
		return 0;
	ThirdPersonCam* cam = Lua3pCam(view);
	if (!cam)
		return 0;
	// This path is for values with their own Read(), the published look-at and follow position, so
	// these getters don't wait for the camera lock.
	if (!Locked)
		return Push(L, *cam);
	// The guard lives until Push has returned, so a getter that reads several fields, such as
	// Lua3pZoomTarget, sees them all from the same state.
	Lua3pGuard guard(g_thirdPersonCamLock);
	return Push(L, *cam);
}

int Lua3pLookAt(lua_State* L, ThirdPersonCam& cam) { return Lua3pPushPoint(L, cam.m_publishedLookAt.Read()); }
int Lua3pLockedLookAt(lua_State* L, ThirdPersonCam& cam) { return Lua3pPushPoint(L, cam.GetLockedLookAt()); }
int Lua3pEye(lua_State* L, ThirdPersonCam& cam) { return Lua3pPushPoint(L, cam.m_eye.At(ThirdPersonCam::Now())); }
int Lua3pPan(lua_State* L, ThirdPersonCam& cam) { return Lua3pPushPoint(L, cam.m_pan.At(ThirdPersonCam::Now())); }
// SetZoom stores the script's number times 100, so the division restores the script's scale: 150
// is held as 15000 and read back as 150.
int Lua3pZoom(lua_State* L, ThirdPersonCam& cam) { return Lua3pPushInt(L, cam.m_zoom.At(ThirdPersonCam::Now()) / 100); }
// Leaves two results, the target zoom and the full duration of the move, not the time left: a move
// from 1000 to 1500 gives 500 whenever it is asked. The subtraction is done in 64 bits so it can't
// overflow, and an end before the start gives 0.
int Lua3pZoomTarget(lua_State* L, ThirdPersonCam& cam)
{
	Lua3pPushInt(L, cam.m_zoom.to / 100);
	return 1 + Lua3pPushInt(L, std::max<int64_t>(0, int64_t(cam.m_zoom.end) - cam.m_zoom.start));
}
int Lua3pRoll(lua_State* L, ThirdPersonCam& cam) { return Lua3pPushInt(L, cam.m_roll.At(ThirdPersonCam::Now())); }
int Lua3pYaw(lua_State* L, ThirdPersonCam& cam) { return Lua3pPushInt(L, cam.GetYaw()); }
int Lua3pPitch(lua_State* L, ThirdPersonCam& cam) { return Lua3pPushInt(L, cam.GetPitch()); }
// No result while no attached object has a position.
int Lua3pFollowPos(lua_State* L, ThirdPersonCam& cam)
{
	const MOR::Point follow = cam.m_publishedFollowPos.Read();
	// ptInvalidPos marks the lack of a position. Returning 0 results makes the script's variable
	// nil instead of handing it the marker as a real point.
	return follow == VEX::ptInvalidPos ? 0 : Lua3pPushPoint(L, follow);
}

// --- Activation and the view ------------------------------------------------------------------

int l_Reset(lua_State* L)
{
	int32_t view = -1;
	if (!Lua3pReadOptionalView(L, "BT::l_Reset", view))
		return 0;
	if (ThirdPersonCam* cam = Lua3pCam(view))
		cam->SetDefaults();
	return 0;
}

// The number is stored as an index clamped to the existing views: with two views, 5 gives min(4,
// 1) = 1, and anything below 1 gives 0. The inner max keeps the index at 0 when the set has no
// views.
int l_SetDefaultView(lua_State* L)
{
	VEX::LuaArgsStatus status;
	int32_t number = 0;
	VEX::LuaCheckArgs(status, L, number);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_SetDefaultView", status);
		// A bad argument yields an explicit nil result, while success returns nothing.
		lua_pushnil(L);
		return 1;
	}
	if (VEX::ViewSet* set = VEX::g_ViewSet)
		set->m_defaultView = number < 1 ? 0 : std::min(number - 1, std::max(set->m_viewCount - 1, 0));
	return 0;
}

// The view number is required here. A bad one returns false, and a good call returns no value, so
// a script can't test for success with a plain truth check.
int l_AlignBehindCharacter(lua_State* L)
{
	VEX::LuaArgsStatus status;
	int32_t number = 0;
	VEX::LuaCheckArgs(status, L, number);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_AlignBehindCharacter", status);
		lua_pushboolean(L, false);
		return 1;
	}
	// Numbers of 0 and below are mapped before the subtraction, so the smallest integer can't
	// overflow in number - 1.
	if (ThirdPersonCam* cam = Lua3pCam(number <= 0 ? -1 : number - 1))
		cam->AlignBehindCharacter();
	return 0;
}

// --- Look-at, eye and pan ------------------------------------------------------------------------

template <bool Locked>
int l_SetLookAt(lua_State* L)
{
	MOR::Point point;
	int32_t time = 0, view = -1;
	if (!LuaReadPointView(L, point, time, view))
		return 0;
	ThirdPersonCam* cam = Lua3pCam(view);
	if (!cam)
		return 0;
	// The lock is taken before the published look-at is read, so that the start point and the new
	// move are set in one step against other holders of the lock.
	Lua3pGuard guard(g_thirdPersonCamLock);
	// A move starts from what the view shows now, locked or smoothed.
	const MOR::Point current = cam->m_publishedLookAt.Read();
	// The locked look-at has its own track and flag. The ordinary track is left alone, so
	// ClearLockedLookAt needs to drop no more than the flag.
	if (Locked) {
		cam->m_lockedLookAt.Set(point, time, ThirdPersonCam::Now(), current);
		cam->m_lockedLookAtActive = 1;
	} else {
		cam->m_lookAt.Set(point, time, ThirdPersonCam::Now(), current);
		// GetLookAt reads the published copy and not m_lookAt, so the change has to be published
		// before the lock is released.
		cam->PublishLookAt();
	}
	return 0;
}

int l_ClearLockedLookAt(lua_State* L)
{
	int32_t view = -1;
	if (!LuaReadView(L, view))
		return 0;
	if (ThirdPersonCam* cam = Lua3pCam(view)) {
		Lua3pGuard guard(g_thirdPersonCamLock);
		cam->m_lockedLookAtActive = 0;
	}
	return 0;
}

int l_SetEye(lua_State* L)
{
	MOR::Point point;
	int32_t time = 0, view = -1;
	if (!LuaReadPointView(L, point, time, view))
		return 0;
	if (ThirdPersonCam* cam = Lua3pCam(view)) {
		Lua3pGuard guard(g_thirdPersonCamLock);
		cam->SetEye(point, time);
	}
	return 0;
}

int l_SetPan(lua_State* L)
{
	MOR::Point point;
	int32_t time = 0, view = -1;
	if (!LuaReadPointView(L, point, time, view))
		return 0;
	// A script point may come without z. The pan track then gets 0, because blending the missing-z
	// marker as a number would send the pan far off.
	if (!point.IsValidZ())
		point.z = 0;
	if (ThirdPersonCam* cam = Lua3pCam(view)) {
		Lua3pGuard guard(g_thirdPersonCamLock);
		// One clock reading serves as both the start time and the moment the old move is sampled,
		// so the new move begins exactly where the running one stands, without a jump.
		const int32_t now = ThirdPersonCam::Now();
		cam->m_pan.Set(point, time, now, cam->m_pan.At(now));
	}
	return 0;
}

// --- Zoom, roll and the angles -----------------------------------------------------------------

int l_SetZoom(lua_State* L)
{
	// The product is formed in 64 bits and then clamped: 30,000,000 times 100 is above INT32_MAX
	// and is stored as INT32_MAX instead of wrapping to a negative zoom.
	int32_t zoom = 0, time = 0, view = -1;
	if (!LuaReadIntIntView(L, zoom, time, view))
		return 0;
	if (ThirdPersonCam* cam = Lua3pCam(view)) {
		Lua3pGuard guard(g_thirdPersonCamLock);
		// A share of the eye distance below none would put the eye past the target.
		cam->m_zoom.Set(int32_t(std::clamp<int64_t>(int64_t(zoom) * 100, 0, INT32_MAX)), time,
			ThirdPersonCam::Now());
	}
	return 0;
}

// Unlike zoom, roll is neither scaled nor clamped, so GetRoll reads back in the unit the script
// passed.
int l_SetRoll(lua_State* L)
{
	int32_t roll = 0, time = 0, view = -1;
	if (!LuaReadIntIntView(L, roll, time, view))
		return 0;
	if (ThirdPersonCam* cam = Lua3pCam(view)) {
		Lua3pGuard guard(g_thirdPersonCamLock);
		cam->m_roll.Set(roll, time, ThirdPersonCam::Now());
	}
	return 0;
}

int l_DistanceAtPitch(lua_State* L)
{
	int32_t pitch = 0, view = -1;
	if (!LuaReadIntView(L, pitch, view))
		return 0;
	ThirdPersonCam* cam = Lua3pCam(view);
	if (!cam)
		return 0;
	Lua3pGuard guard(g_thirdPersonCamLock);
	lua_pushinteger(L, cam->DistanceAtPitch(pitch));
	return 1;
}

// --- Followed objects ----------------------------------------------------------------------------

int l_AttachObject(lua_State* L)
{
	VEX::GameObject* object = nullptr;
	int32_t view = -1;
	if (!LuaReadObjectView(L, object, view))
		return 0;
	if (ThirdPersonCam* cam = Lua3pCam(view)) {
		Lua3pGuard guard(g_thirdPersonCamLock);
		// An object is listed once at most. DetachObject erases a single entry, so a duplicate
		// would stay followed after a detach. A null object is ignored.
		if (object && !cam->IsAttached(object))
			cam->m_attachedObjects.push_back(object);
	}
	return 0;
}

int l_IsAttachedToObject(lua_State* L)
{
	VEX::GameObject* object = nullptr;
	int32_t view = -1;
	if (!LuaReadObjectView(L, object, view))
		return 0;
	ThirdPersonCam* cam = Lua3pCam(view);
	// Without a view set the answer is false, so after valid arguments the script gets a boolean
	// in every case.
	bool attached = false;
	if (cam) {
		Lua3pGuard guard(g_thirdPersonCamLock);
		attached = object && cam->IsAttached(object);
	}
	lua_pushboolean(L, attached);
	return 1;
}

int l_DetachObject(lua_State* L)
{
	VEX::GameObject* object = nullptr;
	int32_t view = -1;
	if (!LuaReadObjectView(L, object, view))
		return 0;
	if (ThirdPersonCam* cam = Lua3pCam(view)) {
		Lua3pGuard guard(g_thirdPersonCamLock);
		std::vector<VEX::GameObject*>& list = cam->m_attachedObjects;
		// An object that isn't in the list, or a null one, finds no entry and the call changes
		// nothing. Erasing keeps the order of the others.
		const auto found = std::find(list.begin(), list.end(), object);
		if (found != list.end())
			list.erase(found);
	}
	return 0;
}

int l_DetachObjects(lua_State* L)
{
	// Whatever the argument, a bad one means the default view.
	const int32_t view = lua_isinteger(L, 1) ? int32_t(lua_tointeger(L, 1)) - 1 : -1;
	if (ThirdPersonCam* cam = Lua3pCam(view)) {
		Lua3pGuard guard(g_thirdPersonCamLock);
		cam->m_attachedObjects.clear();
	}
	return 0;
}

// --- Switches ----------------------------------------------------------------------------------

// EnableFollow, EnableCollisionAdjust and EnableExtrapolation.
template <uint8_t ThirdPersonCam::*Field>
int l_SetFlag(lua_State* L)
{
	// The member pointer is a template argument, so one body serves the three switches, and a
	// further uint8_t switch needs just a line in the function list.
	bool flag = false;
	int32_t view = -1;
	if (!LuaReadBoolView(L, flag, view))
		return 0;
	if (ThirdPersonCam* cam = Lua3pCam(view)) {
		Lua3pGuard guard(g_thirdPersonCamLock);
		cam->*Field = flag ? 1 : 0;
	}
	return 0;
}

int l_EnableMouseControl(lua_State* L)
{
	bool flag = false;
	int32_t view = -1;
	if (!LuaReadBoolView(L, flag, view))
		return 0;
	if (ThirdPersonCam* cam = Lua3pCam(view)) {
		Lua3pGuard guard(g_thirdPersonCamLock);
		cam->m_mouseControl = flag ? 1 : 0;
	}
	// The mouse mode takes no view, so this runs even when no camera was found, and a call for one
	// view sets the mode for all of them; the last call wins.
	CameraInput().SetMouseDeltaMode(flag);
	return 0;
}

int l_SetAutoRotate(lua_State* L)
{
	const int count = lua_gettop(L);
	if (count < 1 || count > 2) {
		VEX::LuaReportError(L, VEX::ErrInvalidArgCount, 1);
		return 0;
	}
	// With one argument number stays 0, and number - 1 below gives -1, the default view.
	int32_t number = 0;
	if (!lua_isnumber(L, 1) || (count == 2 && VEX::LuaReadArg(L, 2, number))) {
		VEX::LuaReportError(L, VEX::ErrExpectedNumber, 1);
		return 0;
	}
	if (ThirdPersonCam* cam = Lua3pCam(number - 1)) {
		Lua3pGuard guard(g_thirdPersonCamLock);
		cam->m_autoRotateSpeed = float(lua_tonumber(L, 1));
	}
	return 0;
}

// EnableController and DisableController.
template <bool Enable>
int l_SetController(lua_State* L)
{
	int32_t pad = 0, view = -1;
	if (!LuaReadIntView(L, pad, view))
		return 0;
	if (ThirdPersonCam* cam = Lua3pCam(view)) {
		// Wraps any pad number into 0..31, since a shift by a negative amount or by 32 and more is
		// undefined. C++ keeps the sign in %, hence the added 32: -1 gives 31 and 33 gives 1.
		const uint32_t bit = 1u << (((pad % 32) + 32) % 32);
		Lua3pGuard guard(g_thirdPersonCamLock);
		cam->m_controllerMask = Enable ? cam->m_controllerMask | bit : cam->m_controllerMask & ~bit;
	}
	return 0;
}

// Takes two forms: a mode name with an optional view, or enable, inverse and view. A call without
// arguments fits neither branch and turns the binding off for the default view.
int l_BindToObjRotation(lua_State* L)
{
	constexpr const char* kName = "BT::l_BindToObjRotation";
	const int count = Lua3pArgCount(L);
	// Trailing nils are really removed from the stack, so that LuaCheckArgs meets the same
	// argument count as the switch below.
	lua_settop(L, count);
	uint8_t mode = kBindOff;
	int32_t view = -1;
	bool hasView = false;
	// lua_type is strict where lua_isstring would also accept numbers. A name other than "bind" or
	// "inverse" turns the binding off.
	if (count >= 1 && count <= 2 && lua_type(L, 1) == LUA_TSTRING && (count < 2 || lua_type(L, 2) == LUA_TNUMBER)) {
		const char* name = lua_tostring(L, 1);
		mode = !strcmp(name, "bind") ? kBindFollow : !strcmp(name, "inverse") ? kBindInverse : kBindOff;
		if (count == 2) {
			hasView = true;
			view = int32_t(lua_tointeger(L, 2));
		}
	} else if (count > 0) {
		VEX::LuaArgsStatus status;
		bool enable = false, inverse = false;
		switch (count) {
		case 1: VEX::LuaCheckArgs(status, L, enable); break;
		case 2: VEX::LuaCheckArgs(status, L, enable, inverse); break;
		default: VEX::LuaCheckArgs(status, L, enable, inverse, view); break;
		}
		if (!status.ok) {
			VEX::LuaReportArgs(L, kName, status);
			return 0;
		}
		hasView = count == 3;
		// A false enable wins over inverse: (false, true) is off, (true, true) is inverse and
		// (true, false) follows.
		mode = !enable ? kBindOff : inverse ? kBindInverse : kBindFollow;
	}
	// Stricter than the other functions here: 0 or -2 is reported instead of falling back to the
	// default view.
	if (hasView && !(view == -1 || view > 0)) {
		VEX::LuaReportArgError(L, kName, ErrLua3pViewNumber, 1);
		return 0;
	}
	if (ThirdPersonCam* cam = Lua3pCam(view > 0 ? view - 1 : -1)) {
		Lua3pGuard guard(g_thirdPersonCamLock);
		cam->m_bindToObjRotation = mode;
	}
	return 0;
}

int l_OverrideDefaultPitch(lua_State* L)
{
	// The first argument's type picks the form. A number sets the override; with a false or nil
	// flag pitch keeps kNoPitchOverride, which removes it.
	int32_t pitch = kNoPitchOverride, view = -1;
	bool immediate = false, enable = false;
	const bool numeric = lua_type(L, 1) == LUA_TNUMBER;
	if (numeric ? !LuaReadIntBoolView(L, pitch, immediate, view) : !LuaReadBoolBoolView(L, enable, immediate, view))
		return 0;
	// A true flag keeps the override as it is.
	if (!numeric && enable)
		return 0;
	ThirdPersonCam* cam = Lua3pCam(view);
	if (!cam)
		return 0;
	Lua3pGuard guard(g_thirdPersonCamLock);
	// The effective pitch is taken before and after the change, so the reset is asked for when the
	// result differs: an override equal to the pitch already in effect leaves m_resetPitch false.
	// An immediate change writes m_pitch and leaves that flag as it was.
	const int32_t old = cam->EffectiveDefaultPitch();
	cam->m_defaultPitchOverride = pitch;
	const int32_t now = cam->EffectiveDefaultPitch();
	if (immediate)
		cam->m_pitch = now;
	else
		cam->m_resetPitch = old != now;
	return 0;
}

// The list has no null entry at its end, so it suits the range loop in RegisterLuaCamera3p but not
// luaL_setfuncs, which looks for one.
constexpr luaL_Reg kLua3pFunctions[] = {
	{"Reset", l_Reset},
	{"SetLookAt", l_SetLookAt<false>},
	{"GetLookAt", l_Get<Lua3pLookAt, false>},
	{"SetLockedLookAt", l_SetLookAt<true>},
	{"GetLockedLookAt", l_Get<Lua3pLockedLookAt>},
	{"ClearLockedLookAt", l_ClearLockedLookAt},
	{"SetEye", l_SetEye},
	{"GetEye", l_Get<Lua3pEye>},
	{"SetPan", l_SetPan},
	{"GetPan", l_Get<Lua3pPan>},
	{"SetZoom", l_SetZoom},
	{"GetZoom", l_Get<Lua3pZoom>},
	{"GetZoomTarget", l_Get<Lua3pZoomTarget>},
	{"SetRoll", l_SetRoll},
	{"GetRoll", l_Get<Lua3pRoll>},
	{"GetYaw", l_Get<Lua3pYaw>},
	{"GetPitch", l_Get<Lua3pPitch>},
	{"SetDefaultView", l_SetDefaultView},
	{"GetFollowPos", l_Get<Lua3pFollowPos, false>},
	{"AttachObject", l_AttachObject},
	{"IsAttachedToObject", l_IsAttachedToObject},
	{"DetachObject", l_DetachObject},
	{"DetachObjects", l_DetachObjects},
	{"EnableFollow", l_SetFlag<&ThirdPersonCam::m_followEnabled>},
	{"SetAutoRotate", l_SetAutoRotate},
	{"EnableCollisionAdjust", l_SetFlag<&ThirdPersonCam::m_collisionAdjust>},
	{"EnableExtrapolation", l_SetFlag<&ThirdPersonCam::m_extrapolation>},
	{"BindToObjRotation", l_BindToObjRotation},
	{"EnableController", l_SetController<true>},
	{"DisableController", l_SetController<false>},
	{"EnableMouseControl", l_EnableMouseControl},
	{"DistanceAtPitch", l_DistanceAtPitch},
	{"OverrideDefaultPitch", l_OverrideDefaultPitch},
	{"AlignBehindCharacter", l_AlignBehindCharacter},
};

void RegisterLuaCamera3p(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, "camera3p");
	for (const luaL_Reg& function : kLua3pFunctions) {
		// The pushed function sits on top with the table below it at -2. lua_setfield pops the
		// function, so each round ends with the table on top again.
		lua_pushcfunction(L, function.func);
		lua_setfield(L, -2, function.name);
	}
	lua_pop(L, 1);
}

VEX::LuaModuleRegistration s_luaCamera3pRegistration("luaCamera3p", RegisterLuaCamera3p);

} // namespace

} // namespace BT
