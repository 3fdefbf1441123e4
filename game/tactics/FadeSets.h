// Fade sets: objects hidden from the camera are faded out and back in a few
// percent of opacity per call of a script-driven step, never switched off at
// once. Three sets hold the objects in fade: being faded out (or held at
// opacity 1 in opacity-one mode), faded out completely, being faded back in.
// An object in fade carries gofSolidShadow, and gofContourInner when it is a
// contour object.
//
// Wall visibility: the rule that says which objects may be hidden with the
// walls in front of them, and the box walk that hides or shows them through
// script callbacks, a collection at a time.
//
// Script thread only; the sets have no lock. Entries follow replaced objects
// and destroyed ones are dropped.
#pragma once
#include <cstdint>

#include "MOR/core/crStrID.h"

struct lua_State;

namespace VEX {

class GameObject;

// The fade states the scripts see as const.cmt*.
enum ECCMTState : int32_t {
	cmtVisible = 0,
	cmtFadingIn = 1,
	cmtHidden = 2,
	cmtFadingOut = 3,
};

// The game flag of the opacity-one mode: such an object fades down to 1.
inline constexpr uint64_t gofCMTOpacityOne = uint64_t(1) << 30;

// Whether the object is being faded out or is faded out.
bool IsCCMTHidden(const GameObject* object);
ECCMTState GetCCMTState(const GameObject* object);
// Starts fading the object out (nothing when it is hidden already), with
// gofContourInner as well when contourInner.
void HideCCMT(GameObject* object, bool contourInner);
// Starts fading a hidden object back in (nothing when it is not hidden or
// fades in already).
void ShowCCMT(GameObject* object);
// One fade step of step percent over the fading sets.
void StepCCMT(int32_t step);
// Empties the three sets.
void ClearCCMT();

// Whether walls may hide the object. A unit is hidden only when its script
// field "done" is truthy.
bool ShouldHideBehindWall(lua_State* L, GameObject* object);

// The names other modules know these by.
inline int32_t GetCameraHidingState(const GameObject* object) { return GetCCMTState(object); }
inline bool ShouldHideObj(lua_State* L, GameObject* object) { return ShouldHideBehindWall(L, object); }

// The fade and wall rows of the GameSpecific script table.
int l_C_CCMT_Thread_Func(lua_State* L);
int l_C_CCMT_Hide(lua_State* L);
int l_C_CCMT_Reset(lua_State* L);
int l_C_CCMT_ShowAllAndReset(lua_State* L);
int l_C_CCMT_GetObjCMTState(lua_State* L);
int l_C_CCMT_SetObjOpacityOneMode(lua_State* L);
int l_WallVisibility_ShouldHideObj(lua_State* L);
int l_WallVisibility_HideShowObjects(lua_State* L);

} // namespace VEX
