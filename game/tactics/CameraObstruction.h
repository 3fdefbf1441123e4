// Camera-obstruction hiding targets: the tree tops, canopies and building
// collections that may stand between the tactical camera and the units.
//
// A reload collects the targets of the map: objects of the HideTop classes
// (whose "Top" object is what gets hidden) and the members of collections the
// scripts mark for hiding, grouped by top collection. Once per frame the
// scripts call the frame function with the camera's focus object; it tests
// each target against the camera of the current view and hands the verdict
// to the fade sets (FadeSets.h), which fade the objects out and back in.
// Collection members carry the camera collision bit, so that a sweep from
// the eye to the look-at point can find the collections in the way.
//
// Script thread only. Between reloads objects that join the map are not
// picked up; the loss of a Top object clears every target, and the next
// frame reloads.
#pragma once
#include <cstdint>

#include "MOR/core/appConfig.h"
#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"

struct lua_State;

namespace VEX {

class GameObject;

extern LuaInt CMT_HideCanopiesCameraZDiff;             // "const.CMT_HideCanopiesCameraZDiff"
extern LuaInt CMT_HideCanopyTopsCameraLookAt2DRadius;  // "const.CMT_HideCanopyTopsCameraLookAt2DRadius"
extern LuaInt CMT_HideTreesCameraZDiff;                // "const.CMT_HideTreesCameraZDiff"
extern LuaInt CMT_HideTreeTopsCameraLookAt2DRadius;    // "const.CMT_HideTreeTopsCameraLookAt2DRadius"
extern LuaInt CMT_TreeTopVisibilityMode;               // "const.CMT_TreeTopVisibilityMode"
extern LuaInt CMT_CanopyTopVisibilityMode;             // "const.CMT_CanopyTopVisibilityMode"
extern LuaInt CMT_CollectionVisibilityMode;            // "const.CMT_CollectionVisibilityMode"
extern LuaInt CMT_CanopyCamFocusObjDist;               // "const.CMT_CanopyCamFocusObjDist"
extern LuaInt CMT_NonTopHidingDistanceFromCamSegment;  // "const.CMT_NonTopHidingDistanceFromCamSegment"
extern LuaInt CMTPlaneFlags;                           // "const.CMTPlaneFlags"

extern const MOR::StrID g_ClassHideTop;       // "HideTop"
extern const MOR::StrID g_ClassHideTopTree;   // "HideTopTree"
extern const MOR::StrID g_ClassHideTopCanopy; // "HideTopCanopy"
extern const MOR::StrID g_ClassCMTPlane;      // "CMTPlane"

// The collision bit of the camera sweep.
inline constexpr int32_t kCMTCameraMask = 0x40;

// One hideable target.
struct CMTTarget {
	GameObject* object = nullptr;
	GameObject* top = nullptr; // what a HideTop target hides; null otherwise
	int32_t kind = 0;          // 0 collection member, 1 HideTop, 2 HideTopTree, 3 HideTopCanopy
	uint8_t floor = 0;         // read for contour objects only
	bool contour = false;
};

// The camera of the current view in world units.
struct CMTCamera {
	MOR::Point eye, lookAt, middle;
	int32_t floor = 0;
};
// False without a view set.
bool GetCMTCamera(CMTCamera& out);

// Drops every target (the collection members lose the camera bit); the sweep
// mode stays.
void ResetCMT();
// Collects the targets anew; without a mode the sweep mode stays.
void ReloadCMT(lua_State* L, const int32_t* mode);
// The frame: hides what stands in the camera's way and shows the rest.
void RunCMTFrame(lua_State* L, GameObject* focus);
// Whether the target must be hidden from the camera.
bool ShouldHideCMTTarget(const CMTTarget& target, const CMTCamera& camera, GameObject* focus);

// What the reload collected, for the module's own checks.
size_t CMTTargetCount();
int32_t CMTSweepModeValue();
bool IsCMTReloadPending();

// The rows of the GameSpecific script table.
int l_ReloadCMTTargets(lua_State* L);
int l_C_CMT_Thread_Func(lua_State* L);
int l_C_CMT_Reset(lua_State* L);

} // namespace VEX
