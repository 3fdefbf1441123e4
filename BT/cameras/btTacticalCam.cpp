/*
 * Drives a tactical camera held as an eye and a look-at point in metres plus a zoom factor, moved
 * by separate timed tracks for position, height, yaw and zoom. Commands such as panning, floor
 * changes and look-at angles start from the end of the running move, put the pose on the ground
 * with ApplyFloorHeight and hand it to MoveTo, which places the camera or starts the tracks.
 * Update follows a target object, advances the tracks, takes input and sends the zoomed pose to
 * the view. Settings are copied into a camera when it is built; the change callbacks then update
 * the current view's camera under g_CameraLock. The easing rows are shared by all cameras through
 * atomics.
 */
#include "BT/cameras/btTacticalCam.h"

#include "BT/cameras/btCursorPick.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "BT/cameras/btCursorPick.h"
#include "BT/frame/btRenderObj.h"
#include "BT/frame/btRenderWorld.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/math/crEasing.h"
#include "MOR/math/crPointf.h"
#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/input/appWindow.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/script/luaCallback.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"
#include "VEX/world/geWalkable.h"

namespace BT {

namespace {

// Terrain, objects and script points use integer units of a thousandth of a metre, while the
// camera's own pose is in float metres: 4200 units are 4.2 m.
constexpr float kTacMetresPerUnit = 0.001f;
// A move shorter than this, seconds, places the camera at once.
constexpr float kTacShortestMove = 0.001f;
// Pi / 10800. The look-at angle settings are in arc minutes, so 3600 is 60 degrees and 1500 is 25.
constexpr double kTacRadiansPerArcMinute = 0.0002908882086657216;

// Atomic because OnTacEasingChanged writes them without g_CameraLock while AdvanceEasings reads
// them.
std::atomic<int8_t> s_tacZoomEasing{0}, s_tacPosEasing{0}, s_tacVerticalEasing{0}, s_tacYawEasing{0};

// The current view's tactical camera; null without a view set. The caller
// holds g_CameraLock.
TacticalCam* CurrentTacCam()
{
	VEX::ViewSet* set = VEX::g_ViewSet;
	return set ? &set->View(-1).m_tactical : nullptr;
}

// One callback serves the four easing settings and tells them apart by address. A new row also
// applies to a track already running, as the row is looked up again at each step.
void OnTacEasingChanged(VEX::LuaVar* var)
{
	const int8_t index = int8_t(MOR::GetEasingIndex(static_cast<VEX::LuaStr*>(var)->m_value.c_str()));
	if (var == &CameraTacZoomEasing)
		s_tacZoomEasing = index;
	else if (var == &CameraTacPosEasing)
		s_tacPosEasing = index;
	else if (var == &CameraTacVerticalPosEasing)
		s_tacVerticalEasing = index;
	else if (var == &CameraTacYawEasing)
		s_tacYawEasing = index;
}

// Modes 0 and 2 take the look-at angle and height at once, the others ease
// them vertically.
float TacAngleDuration(const TacticalCam& cam)
{
	return cam.m_interpolationMode == 0 || cam.m_interpolationMode == 2 ? 0.0f : cam.m_verticalMoveTime;
}

// The angle in effect now. Because it depends on m_inOverview, that flag must be set before
// anything that computes a pose for the new state.
int32_t TacCurrentAngleSetting(const TacticalCam& cam)
{
	return int32_t(cam.m_inOverview ? CameraTacLookAtAngleInOverview.m_value : CameraTacLookAtAngle.m_value);
}

void OnTacLookAtAngleChanged(VEX::LuaVar*)
{
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	if (TacticalCam* cam = CurrentTacCam())
		cam->SetLookAtAngle(TacCurrentAngleSetting(*cam), TacAngleDuration(*cam));
}

// Switching the clamp on puts the current pose on the ground at once; switching it off leaves the
// heights as they are until the next move.
void OnTacClampToTerrainChanged(VEX::LuaVar*)
{
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	if (TacticalCam* cam = CurrentTacCam()) {
		cam->m_clampToTerrain = CameraTacClampToTerrain.m_value;
		if (cam->m_clampToTerrain)
			cam->ApplyFloorHeight(cam->m_pos, cam->m_lookAt);
	}
}

// New limits do not move the camera. The floor is clamped at the next floor command, while in the
// overview a new maximum shows at the next ApplyFloorHeight, which uses m_maxFloor there.
void OnTacFloorsChanged(VEX::LuaVar*)
{
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	if (TacticalCam* cam = CurrentTacCam()) {
		cam->m_minFloor = int32_t(CameraTacMinFloor.m_value);
		cam->m_maxFloor = int32_t(CameraTacMaxFloor.m_value);
	}
}

void OnTacMovementChanged(VEX::LuaVar*)
{
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	if (TacticalCam* cam = CurrentTacCam()) {
		cam->m_interpolationMode = uint8_t(CameraTacUseInterpolatedMovement.m_value);
		// Times are set in hundredths of a second: 25 gives 0.25 s.
		cam->m_moveTime = float(CameraTacInterpolatedMovementTime.m_value) / 100;
		cam->m_verticalMoveTime = float(CameraTacInterpolatedVerticalMovementTime.m_value) / 100;
	}
}

void OnTacSpeedsChanged(VEX::LuaVar*)
{
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	if (TacticalCam* cam = CurrentTacCam()) {
		// Hundredths again: a move speed of 4000 is 40 metres per second at zoom 1.
		cam->m_moveSpeed = float(CameraTacMoveSpeed.m_value) / 100;
		cam->m_rotationSpeed = float(CameraTacRotationSpeed.m_value) / 100;
		cam->m_rotationSpeedWithMouse = float(CameraTacRotationSpeedWithMouse.m_value) / 100;
	}
}

// The range is in hundredths, so 200 is a zoom of 2. The present zoom is not clamped again here;
// the range takes effect at the next zoom change.
void OnTacZoomRangeChanged(VEX::LuaVar*)
{
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	if (TacticalCam* cam = CurrentTacCam()) {
		cam->m_maxZoom = float(CameraTacMaxZoom.m_value) / 100;
		cam->m_minZoom = float(CameraTacMinZoom.m_value) / 100;
	}
}

void OnTacHeightChanged(VEX::LuaVar*)
{
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	if (TacticalCam* cam = CurrentTacCam()) {
		cam->m_height = float(CameraTacHeight.m_value) / 100;
		// The new height is applied to the pose the camera is heading for, so a move under way
		// keeps its destination. Normalize stretches the eye's offset to the new height before the
		// pose is eased in.
		MOR::Pointf eye, lookAt;
		cam->GetPosLookAtEnd(eye, lookAt);
		cam->Normalize(eye, lookAt);
		const float duration = TacAngleDuration(*cam);
		cam->MoveTo(eye, lookAt, duration, duration);
	}
}

void OnTacScrollBorderChanged(VEX::LuaVar*)
{
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	if (TacticalCam* cam = CurrentTacCam())
		cam->m_scrollBorder = float(CameraTacScrollBorder.m_value) / 1000;
}

// The eased fraction of a track advanced by dt.
float TacAdvanceTrack(float& remaining, float& elapsed, float dt, int32_t easing)
{
	// The step is cut to what remains, so the last one leaves remaining at exactly 0 and t at
	// exactly 1, and the track lands on its end value. The sum elapsed + remaining stays the whole
	// duration: with 0.25 s left, none elapsed and dt 0.1, t is 0.1 / 0.25 = 0.4. Callers check
	// remaining > 0 first, as two zeros would divide 0 by 0.
	const float step = std::min(remaining, dt);
	remaining -= step;
	elapsed += step;
	const float t = elapsed / (elapsed + remaining);
	// Scripts may name any row number; one outside the table eases linearly.
	const MOR::EasingCurve& curve = MOR::EasingCurves[easing >= 0 && easing < MOR::kEasingCount ? easing : 0];
	return curve.value(t);
}

float TacLerp(float a, float b, float e) { return a + (b - a) * e; }


// The visible collider owners' highest point under p: the owner of the
// last hit (the query sorts by sweep fraction) that reports a z.
bool TacColliderHeight(const MOR::Point& p, int32_t& height)
{
	// Without a world, a hit or an owner with a valid z the result is false and height keeps the
	// caller's value.
	std::shared_ptr<VEX::CollisionWorld> world = VEX::GetCollisionWorld();
	if (!world)
		return false;
	VEX::CollisionQuery query;
	query.m_flags = VEX::cqfSorted;
	query.m_maskAny = VEX::cmTerrain | VEX::cmCameraMask;
	VEX::CollisionQuery::Shape shape;
	shape.desc.kind = VEX::ckSphere;
	// A sphere of 2.5 m starts at z 0 and sweeps straight up through the whole range of int32
	// heights, so later hits lie higher. The z of p plays no part.
	shape.desc.centre = {float(p.x) * kTacMetresPerUnit, float(p.y) * kTacMetresPerUnit, 0.0f};
	shape.desc.radius = 2.5f;
	shape.sweep = {0.0f, 0.0f, 2147483.75f};
	query.m_shapes.push_back(shape);
	std::vector<VEX::CollisionWorld::ResolvedHit> hits;
	if (!world->Collide(query, hits))
		return false;
	// Walked from the last hit down, so the topmost usable owner wins. Hits whose owner is gone or
	// has no valid z are passed over, and the height taken is the owner's own position, not the
	// point of contact.
	for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
		VEX::GameObject* owner = it->owner.GetAlive();
		if (owner && owner->GetPos().z != MOR::nInvalidZ) {
			height = owner->GetPos().z;
			return true;
		}
	}
	return false;
}

} // namespace

// Hundredths of a second for a transition over the full zoom range; EnterOverview and
// LeaveOverview take a share of it according to the zoom still to cover.
VEX::LuaInt CameraTacOverviewTime("bt.CameraTacOverviewTime", 60);
VEX::LuaStr CameraTacZoomEasing("bt.CameraTacZoomEasing", "Cubic out", OnTacEasingChanged);
VEX::LuaStr CameraTacPosEasing("bt.CameraTacPosEasing", "Cubic out", OnTacEasingChanged);
VEX::LuaStr CameraTacVerticalPosEasing("bt.CameraTacVerticalPosEasing", "Cubic out", OnTacEasingChanged);
VEX::LuaStr CameraTacYawEasing("bt.CameraTacYawEasing", "Cubic out", OnTacEasingChanged);
// Arc minutes measured from the vertical: 0 looks straight down, and larger values tilt the view
// towards the horizon.
VEX::LuaInt CameraTacLookAtAngle("bt.CameraTacLookAtAngle", 3600, OnTacLookAtAngleChanged);
VEX::LuaInt CameraTacLookAtAngleInOverview("bt.CameraTacLookAtAngleInOverview", 1500, OnTacLookAtAngleChanged);
// World units per floor, read at each ApplyFloorHeight, so it needs no callback: a change shows at
// the next move that is put on the ground.
VEX::LuaInt CameraTacFloorHeight("bt.CameraTacFloorHeight", 2100);
VEX::LuaBool CameraTacClampToTerrain("bt.CameraTacClampToTerrain", true, OnTacClampToTerrainChanged);
VEX::LuaBool CameraClampToTerrainOnSetPos("bt.CameraClampToTerrainOnSetPos", true);
// A centre of 0, 0 stands for the middle of the map while a terrain is loaded.
VEX::LuaInt CameraTacVoxelBorderCenterX("bt.CameraTacVoxelBorderCenterX", 0);
VEX::LuaInt CameraTacVoxelBorderCenterY("bt.CameraTacVoxelBorderCenterY", 0);
VEX::LuaInt CameraTacVoxelBorderWidth("bt.CameraTacVoxelBorderWidth", 100);
VEX::LuaInt CameraTacVoxelBorderHeight("bt.CameraTacVoxelBorderHeight", 100);
VEX::LuaBool CameraTacUseVoxelBorder("bt.CameraTacUseVoxelBorder", false);
VEX::LuaInt CameraTacMinFloor("bt.CameraTacMinFloor", 0, OnTacFloorsChanged);
VEX::LuaInt CameraTacMaxFloor("bt.CameraTacMaxFloor", 4, OnTacFloorsChanged);
// Mode 0 moves at once, 1 eases the height alone, 2 eases the horizontal position alone, and
// higher modes ease both. Rotate and TacAngleDuration branch on the same values.
VEX::LuaInt CameraTacUseInterpolatedMovement("bt.CameraTacUseInterpolatedMovement", 4, OnTacMovementChanged);
VEX::LuaInt CameraTacInterpolatedMovementTime("bt.CameraTacInterpolatedMovementTime", 25, OnTacMovementChanged);
VEX::LuaInt CameraTacInterpolatedVerticalMovementTime("bt.CameraTacInterpolatedVerticalMovementTime", 25,
													  OnTacMovementChanged);
VEX::LuaInt CameraTacMoveSpeed("bt.CameraTacMoveSpeed", 4000, OnTacSpeedsChanged);
VEX::LuaInt CameraTacMaxZoom("bt.CameraTacMaxZoom", 200, OnTacZoomRangeChanged);
VEX::LuaInt CameraTacMinZoom("bt.CameraTacMinZoom", 20, OnTacZoomRangeChanged);
VEX::LuaInt CameraTacMaxZoomOverview("bt.CameraTacMaxZoomOverview", 180);
VEX::LuaInt CameraTacHeight("bt.CameraTacHeight", 2000, OnTacHeightChanged);

VEX::LuaInt CameraTacKeyPanUp("bt.CameraTacKeyPanUp", 87);
VEX::LuaInt CameraTacKeyPanUpAlt("bt.CameraTacKeyPanUpAlt", -1);
VEX::LuaInt CameraTacKeyPanDown("bt.CameraTacKeyPanDown", 83);
VEX::LuaInt CameraTacKeyPanDownAlt("bt.CameraTacKeyPanDownAlt", -1);
VEX::LuaInt CameraTacKeyPanLeft("bt.CameraTacKeyPanLeft", 65);
VEX::LuaInt CameraTacKeyPanLeftAlt("bt.CameraTacKeyPanLeftAlt", -1);
VEX::LuaInt CameraTacKeyPanRight("bt.CameraTacKeyPanRight", 68);
VEX::LuaInt CameraTacKeyPanRightAlt("bt.CameraTacKeyPanRightAlt", -1);
VEX::LuaInt CameraTacKeyRotateLeft("bt.CameraTacKeyRotateLeft", 81);
VEX::LuaInt CameraTacKeyRotateLeftAlt("bt.CameraTacKeyRotateLeftAlt", -1);
VEX::LuaInt CameraTacKeyRotateRight("bt.CameraTacKeyRotateRight", 69);
VEX::LuaInt CameraTacKeyRotateRightAlt("bt.CameraTacKeyRotateRightAlt", -1);
VEX::LuaInt CameraTacKeyZoomIn("bt.CameraTacKeyZoomIn", 84);
VEX::LuaInt CameraTacKeyZoomInAlt("bt.CameraTacKeyZoomInAlt", -1);
VEX::LuaInt CameraTacKeyZoomOut("bt.CameraTacKeyZoomOut", 71);
VEX::LuaInt CameraTacKeyZoomOutAlt("bt.CameraTacKeyZoomOutAlt", -1);
VEX::LuaInt CameraTacKeyOverview("bt.CameraTacKeyOverview", 79);
VEX::LuaInt CameraTacKeyOverviewAlt("bt.CameraTacKeyOverviewAlt", -1);
VEX::LuaInt CameraTacKeyRotateWithMouse("bt.CameraTacKeyRotateWithMouse", 4);
VEX::LuaInt CameraTacKeyZoomWithMouse("bt.CameraTacKeyZoomWithMouse", -1);
VEX::LuaInt CameraTacFloorUp("bt.CameraTacFloorUp", -1);
VEX::LuaInt CameraTacFloorDown("bt.CameraTacFloorDown", -1);
VEX::LuaInt CameraTacZoomStep("bt.CameraTacZoomStep", 25);
VEX::LuaInt CameraTacZoomStepGamepad("bt.CameraTacZoomStepGamepad", 200);
VEX::LuaInt CameraTacZoomTime("bt.CameraTacZoomTime", 50);
VEX::LuaBool CameraTacZoomOneStepPerBtnPress("bt.CameraTacZoomOneStepPerBtnPress", false);
VEX::LuaInt CameraTacRotationSpeed("bt.CameraTacRotationSpeed", 300, OnTacSpeedsChanged);
VEX::LuaInt CameraTacRotationSpeedWithMouse("bt.CameraTacRotationSpeedWithMouse", 100, OnTacSpeedsChanged);
VEX::LuaBool CameraTacMouseEdgeScrolling("bt.CameraTacMouseEdgeScrolling", true);
VEX::LuaInt CameraTacScrollBorder("bt.CameraTacScrollBorder", 5, OnTacScrollBorderChanged);

namespace {

// The easing rows of the defaults, once at start-up.
struct TacEasingStartup {
	// Statics of one source file are constructed in the order they are defined, so this object has
	// to stay below the four easing settings; above them it would read strings not yet
	// constructed.
	TacEasingStartup()
	{
		for (VEX::LuaStr* var : {&CameraTacZoomEasing, &CameraTacPosEasing, &CameraTacVerticalPosEasing, &CameraTacYawEasing})
			OnTacEasingChanged(var);
	}
} s_tacEasingStartup;

// A released object is treated as one replaced by null, which ends the following.
void TacCamOnObjectReleased(VEX::GameObject* object) { TacCamHandleGameObjChange(object, nullptr); }

// Registers for both ways an object pointer can go stale: replacement by another object and
// release. Without either, m_followTarget could dangle.
struct TacReplaceRegistration {
	TacReplaceRegistration()
	{
		VEX::RegisterObjectReplaceHandler("TacCameraHandleGameObjChange", TacCamHandleGameObjChange);
		VEX::ObjectReleasedCallbacks.Add("TacCameraHandleGameObjChange", TacCamOnObjectReleased);
	}
} s_tacReplaceRegistration;

} // namespace

void TacCamHandleGameObjChange(VEX::GameObject* old, VEX::GameObject* replacement)
{
	VEX::ViewSet* set = VEX::g_ViewSet;
	if (!set)
		return;
	// Every replaced and released object passes here, and few are followed:
	// a view that does not follow the object has nothing to change, and a
	// target set at this moment by another thread is ordered after the
	// replacement either way.
	bool followed = false;
	for (VEX::TView& view : set->m_views)
		followed |= std::atomic_ref<VEX::GameObject*>(view.m_tactical.m_followTarget).load(std::memory_order_relaxed) == old;
	if (!followed)
		return;
	// The scan above ran without the lock, so each view is compared again here before its target
	// is changed.
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	for (VEX::TView& view : set->m_views)
		if (view.m_tactical.m_followTarget == old)
			view.m_tactical.m_followTarget = replacement;
}

// Each row is loaded on its own, so a setting changed meanwhile may show in one field and not yet
// in another.
TacCamEasings GetTacCamEasings() { return {s_tacZoomEasing, s_tacPosEasing, s_tacVerticalEasing, s_tacYawEasing}; }

// Every setting is read here because the change callbacks reach the current view's camera alone; a
// camera built for another view starts from the values of this moment. The divisors match those of
// the callbacks. CameraTacMaxZoomOverview and CameraClampToTerrainOnSetPos have no callback, so
// this is where their values are taken.
TacticalCam::TacticalCam()
	: m_clampToTerrain(CameraTacClampToTerrain.m_value),
	  m_interpolationMode(uint8_t(CameraTacUseInterpolatedMovement.m_value)),
	  m_moveTime(float(CameraTacInterpolatedMovementTime.m_value) / 100),
	  m_verticalMoveTime(float(CameraTacInterpolatedVerticalMovementTime.m_value) / 100),
	  m_moveSpeed(float(CameraTacMoveSpeed.m_value) / 100),
	  m_rotationSpeed(float(CameraTacRotationSpeed.m_value) / 100),
	  m_rotationSpeedWithMouse(float(CameraTacRotationSpeedWithMouse.m_value) / 100),
	  m_minFloor(int32_t(CameraTacMinFloor.m_value)),
	  m_maxFloor(int32_t(CameraTacMaxFloor.m_value)),
	  m_minZoom(float(CameraTacMinZoom.m_value) / 100),
	  m_maxZoom(float(CameraTacMaxZoom.m_value) / 100),
	  m_clampToTerrainOnSetPos(CameraClampToTerrainOnSetPos.m_value),
	  m_height(float(CameraTacHeight.m_value) / 100),
	  m_scrollBorder(float(CameraTacScrollBorder.m_value) / 1000),
	  m_maxZoomOverview(float(CameraTacMaxZoomOverview.m_value) / 100)
{
}

// --- Ground, floors and the border ------------------------------------------------------------

bool TacCamGroundHeightAt(const MOR::Point& p, int32_t& height)
{
	// Without a terrain the result is false and height is left untouched; ApplyFloorHeight then
	// takes the ground as 0.
	const VEX::Terrain* terrain = FrameTerrain();
	if (!terrain)
		return false;
	// Stays 0 when no collider is found, which is why the result of the query can be ignored.
	int32_t h0 = 0;
	TacColliderHeight(p, h0);
	// A point picked far off the map, at the int32 limits, keeps its samples
	// in range.
	constexpr int32_t kReach = 2500;
	const int32_t x = std::clamp(p.x, INT32_MIN + kReach, INT32_MAX - kReach);
	const int32_t y = std::clamp(p.y, INT32_MIN + kReach, INT32_MAX - kReach);
	// Averages the ground over a disc of 2.5 m radius, the same as the collider sphere, so that
	// small bumps do not shake the camera as it pans. Water counts as ground where it stands
	// higher.
	uint32_t sum = 0, count = 0;
	for (int32_t oy = -kReach; oy <= kReach; oy += 500)
		for (int32_t ox = -kReach; ox <= kReach; ox += 500) {
			// Cuts the corners off the 11 by 11 grid, leaving 81 samples. The centre passes in
			// every case, so count cannot be 0 at the division.
			if (ox * ox + oy * oy > kReach * kReach)
				continue;
			const MOR::Point q{x + ox, y + oy, 0};
			sum += uint32_t(std::max(terrain->GetHeight(q), terrain->GetWaterHeight(q)));
			++count;
		}
	const uint32_t avg = sum / count;
	height = uint32_t(h0) > avg ? h0 : int32_t(avg);
	return true;
}

// Moves p into the map rectangle, or into the voxel border when that is enabled. The border
// replaces the map's limits and is not intersected with them. With neither terrain nor border all
// limits are 0 and p goes to the origin. Its z is not touched.
void TacCamClampToBorder(MOR::Pointf& p)
{
	const VEX::Terrain* terrain = FrameTerrain();
	int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
	if (terrain) {
		x1 = terrain->m_worldWidth;
		y1 = terrain->m_worldHeight;
	}
	if (CameraTacUseVoxelBorder.m_value) {
		int64_t cx = CameraTacVoxelBorderCenterX.m_value, cy = CameraTacVoxelBorderCenterY.m_value;
		if (cx == 0 && cy == 0 && terrain)
			cx = x1 / 2, cy = y1 / 2;
		// The width is halved as an integer before scaling, so 100 and 101 both reach 50 * 1200 =
		// 60000 units, 60 m, to each side of the centre.
		const int64_t hw = CameraTacVoxelBorderWidth.m_value / 2 * 1200, hh = CameraTacVoxelBorderHeight.m_value / 2 * 1200;
		x0 = cx - hw, x1 = cx + hw, y0 = cy - hh, y1 = cy + hh;
	}
	const auto clamp = [](float v, int64_t lo, int64_t hi) {
		const float min = float(lo) * kTacMetresPerUnit, max = float(hi) * kTacMetresPerUnit;
		// Both comparisons are false for a NaN, which therefore passes through unchanged.
		return v < min ? min : std::min(v, max);
	};
	p.x = clamp(p.x, x0, x1);
	p.y = clamp(p.y, y0, y1);
}

// Moves both points vertically so that the look-at stands on its floor above the ground, keeping
// their height difference and with it the tilt. The ground is sampled halfway between eye and
// look-at. On floor 2 with 2100 units per floor and ground at 10 m, the look-at lands at 4.2 + 10
// = 14.2 m. Repeating the call changes nothing, as x and y stay the same.
void TacticalCam::ApplyFloorHeight(MOR::Pointf& eye, MOR::Pointf& lookAt) const
{
	const MOR::Point middle{MetresToUnits((eye.x + lookAt.x) * 0.5f), MetresToUnits((eye.y + lookAt.y) * 0.5f),
							MetresToUnits((eye.z + lookAt.z) * 0.5f)};
	int32_t ground = 0;
	const float groundMetres = TacCamGroundHeightAt(middle, ground) ? float(ground) * kTacMetresPerUnit : 0.0f;
	// The overview shows the building from its top floor; m_floor is kept for the return.
	const int32_t floor = m_inOverview ? m_maxFloor : m_floor;
	// Multiplied as unsigned, since floor and height come from scripts and a signed overflow would
	// be undefined.
	const int32_t floorUnits = int32_t(uint32_t(floor) * uint32_t(CameraTacFloorHeight.m_value));
	const float z = float(floorUnits) * kTacMetresPerUnit + groundMetres;
	// The eye has to go first: it needs the look-at's old z to keep the difference.
	eye.z = eye.z - lookAt.z + z;
	lookAt.z = z;
}

// --- Positions -----------------------------------------------------------------------------

MOR::Pointf TacticalCam::GetZoomedPos() const { return m_lookAt + (m_pos - m_lookAt) * std::max(m_zoom, 0.01f); }

// The pose the camera will rest at: the end of a running move, otherwise the present pose.
// Commands build on it so that one given halfway through a move adds to the destination instead of
// cutting the move short.
void TacticalCam::GetPosLookAtEnd(MOR::Pointf& eye, MOR::Pointf& lookAt) const
{
	if (m_posRemaining > 0) {
		eye = {m_posEnd.x, m_posEnd.y, m_posEndZ};
		lookAt = {m_lookAtEnd.x, m_lookAtEnd.y, m_lookAtEndZ};
	} else {
		eye = m_pos;
		lookAt = m_lookAt;
	}
}

// The resting pose with the eye turned about the look-at by the angle. A positive angle takes an
// offset of (1, 0) towards (0, -1). The pose is put on the ground even for an angle of 0, as the
// eye's new place may change the ground sample.
void TacticalCam::GetRotatedPosLookAtEnd(float angle, MOR::Pointf& eye, MOR::Pointf& lookAt) const
{
	MOR::Pointf e, l;
	GetPosLookAtEnd(e, l);
	if (angle != 0) {
		const float c = std::cos(angle), s = std::sin(angle);
		const float dx = e.x - l.x, dy = e.y - l.y;
		e.x = l.x + dx * c + dy * s;
		e.y = l.y + dy * c - dx * s;
	}
	ApplyFloorHeight(e, l);
	eye = e;
	lookAt = l;
}

// Rebuilds the eye at m_height above the look-at, on the same side as before. The distance along
// the view is height / cos(angle): 20 m at 60 degrees gives 40 m. The horizontal offset is the
// unit vector's x and y times that distance, so it matches the angle exactly when the incoming
// direction already has that tilt.
void TacticalCam::Normalize(MOR::Pointf& eye, MOR::Pointf& lookAt) const
{
	const MOR::Pointf u = MOR::Normalize3f(eye - lookAt);
	const double angle = double(TacCurrentAngleSetting(*this)) * kTacRadiansPerArcMinute;
	const float s = float(m_height / std::cos(angle));
	eye = {lookAt.x + u.x * s, lookAt.y + u.y * s, lookAt.z + m_height};
	ApplyFloorHeight(eye, lookAt);
}

// Stops every track where it stands: m_pos, m_lookAt and m_zoom keep their present values, and a
// remaining time of 0 makes AdvanceEasings skip the track.
void TacticalCam::ClearTracks()
{
	m_posRemaining = m_posElapsed = 0;
	m_zoomRemaining = m_zoomElapsed = 0;
	m_yawRemaining = m_yawElapsed = 0;
	m_verticalRemaining = m_verticalElapsed = 0;
	m_posStart = m_posEnd = m_lookAtStart = m_lookAtEnd = {};
	m_zoomStart = m_zoomEnd = 0;
	m_yawStart = m_yawEnd = 0;
	m_posStartZ = m_posEndZ = m_lookAtStartZ = m_lookAtEndZ = 0;
}

// The common end of the movement commands. A very short duration places the camera and stops all
// tracks, a zoom or turn included; otherwise the position and height tracks restart from the
// present pose towards the new one, and zoom and yaw run on.
void TacticalCam::MoveTo(MOR::Pointf eye, MOR::Pointf lookAt, float duration, float verticalDuration)
{
	// Written as a negation so that a NaN duration also places the camera at once.
	if (!(duration >= kTacShortestMove)) {
		m_pos = eye;
		m_lookAt = lookAt;
		ClearTracks();
		return;
	}
	// The look-at is held inside the border and the eye shifted by the same amount, so that
	// direction and distance do not change at the edge.
	MOR::Pointf clamped = lookAt;
	TacCamClampToBorder(clamped);
	eye.x += clamped.x - lookAt.x;
	eye.y += clamped.y - lookAt.y;
	lookAt = clamped;
	// The part that a mode does not ease jumps to its end here, before the starts are taken below.
	// Its track then runs from the end to the end and holds it still.
	if (m_interpolationMode == 1) {
		m_pos.x = eye.x, m_pos.y = eye.y;
		m_lookAt.x = lookAt.x, m_lookAt.y = lookAt.y;
	} else if (m_interpolationMode == 2) {
		m_pos.z = eye.z;
		m_lookAt.z = lookAt.z;
	}
	m_posStart = {m_pos.x, m_pos.y};
	m_posEnd = {eye.x, eye.y};
	m_lookAtStart = {m_lookAt.x, m_lookAt.y};
	m_lookAtEnd = {lookAt.x, lookAt.y};
	m_posElapsed = 0;
	m_posRemaining = duration;
	m_posStartZ = m_pos.z;
	m_posEndZ = eye.z;
	m_lookAtStartZ = m_lookAt.z;
	m_lookAtEndZ = lookAt.z;
	m_verticalElapsed = 0;
	m_verticalRemaining = verticalDuration;
	// A vertical track that never runs would lose the new height (a floor
	// change eased horizontally only): it lands at once instead.
	if (!(verticalDuration > 0)) {
		m_verticalRemaining = 0;
		m_pos.z = eye.z;
		m_lookAt.z = lookAt.z;
	}
}

// Takes points in world units, or in millionths of a metre when precise: 1500 and 1500000 both
// mean 1.5 m.
void TacticalCam::SetPosLookAt(const MOR::Point& eye, const MOR::Point& lookAt, float duration, bool precise,
							   int32_t easing)
{
	const double factor = precise ? 0.000001 : 0.001;
	const auto toMetres = [factor](const MOR::Point& p) {
		return MOR::Pointf{float(p.x * factor), float(p.y * factor), float(p.z * factor)};
	};
	MOR::Pointf e = toMetres(eye), l = toMetres(lookAt);
	// -1 means the setting's row. It is also stored when the requested row equals the setting, so
	// a later change of the setting still reaches this move. AdvanceEasings drops the override
	// when the move ends.
	m_posEasingOverride = duration == 0 || easing == s_tacPosEasing ? -1 : easing;
	if (m_clampToTerrain && m_clampToTerrainOnSetPos)
		ApplyFloorHeight(e, l);
	MoveTo(e, l, duration, duration);
}

void TacticalCam::SetPosLookAtAndFloor(MOR::Pointf eye, MOR::Pointf lookAt, int32_t floor, float duration,
									   int32_t easing)
{
	m_posEasingOverride = duration == 0 || easing == s_tacPosEasing ? -1 : easing;
	floor = floor < m_minFloor ? m_minFloor : std::min(floor, m_maxFloor);
	// Set before the pose is put on the ground, because ApplyFloorHeight reads m_floor. Unlike
	// SetFloor, this reports the floor to scripts even when it has not changed.
	m_floor = floor;
	if (m_clampToTerrain && m_clampToTerrainOnSetPos)
		ApplyFloorHeight(eye, lookAt);
	MoveTo(eye, lookAt, duration, duration);
	VEX::QueueTacCamFloorChanged(floor);
}

void TacticalCam::SetFloor(int32_t floor, float duration, float verticalDuration)
{
	floor = floor < m_minFloor ? m_minFloor : std::min(floor, m_maxFloor);
	// The comparison follows the clamping, so asking for a floor beyond the top while already
	// there neither restarts a move nor calls the scripts.
	if (floor == m_floor)
		return;
	m_floor = floor;
	MOR::Pointf eye, lookAt;
	GetPosLookAtEnd(eye, lookAt);
	ApplyFloorHeight(eye, lookAt);
	MoveTo(eye, lookAt, duration, verticalDuration);
	VEX::QueueTacCamFloorChanged(floor);
}

// Keeps the eye's horizontal place and slides the look-at along the present heading until the line
// of sight has the given angle from the vertical. The height difference then becomes m_height.
void TacticalCam::SetLookAtAngle(int32_t arcMinutes, float duration)
{
	MOR::Pointf eye, lookAt;
	GetPosLookAtEnd(eye, lookAt);
	// Limited to 80 degrees, as the tangent grows without bound towards 90.
	const double h = double(std::clamp(arcMinutes, 0, 4800)) * kTacRadiansPerArcMinute;
	const double l = std::fabs(double(lookAt.z) - eye.z);
	// Reduces to l * tan(h), the horizontal distance from eye to look-at. With l = 20 and 60
	// degrees the root gives 40, and times sin(60) that is 34.64 m.
	const double d = std::sqrt(std::pow(std::tan(h) * l, 2) + l * l) * std::sin(h);
	// With the eye straight above the look-at there is no heading; atan2(0, 0) gives 0 and the
	// look-at moves out along x.
	const double t = std::atan2(double(lookAt.y) - eye.y, double(lookAt.x) - eye.x);
	MOR::Pointf target{float(eye.x + std::cos(t) * d), float(eye.y + std::sin(t) * d), eye.z - m_height};
	ApplyFloorHeight(eye, target);
	MoveTo(eye, target, duration, duration);
}

void TacticalCam::Rotate(float radians, float duration)
{
	// An eased turn is only recorded here; AdvanceEasings applies it in steps. A turn already
	// under way is replaced, but the part it has applied stays in the pose.
	if (duration != 0 && m_interpolationMode >= 2) {
		m_yawEnd = radians;
		m_yawStart = 0;
		m_yawApplied = 0;
		m_yawElapsed = 0;
		m_yawRemaining = duration;
		return;
	}
	MOR::Pointf eye, lookAt;
	GetRotatedPosLookAtEnd(radians, eye, lookAt);
	m_yawStart = m_yawEnd = m_yawApplied = m_yawRemaining = m_yawElapsed = 0;
	switch (m_interpolationMode) {
	case 0:
	case 2:
		m_pos = eye;
		m_lookAt = lookAt;
		break;
	case 1:
	case 3:
		// The horizontal turn lands at once, and MoveTo then finds start and end equal in x and y,
		// which leaves the height to be eased.
		m_pos.x = eye.x, m_pos.y = eye.y;
		m_lookAt.x = lookAt.x, m_lookAt.y = lookAt.y;
		MoveTo(eye, lookAt, duration != 0 ? duration : m_moveTime, m_verticalMoveTime);
		break;
	default: break; // kept as the camera always did: nothing turns
	}
}

// Returns false when the camera may not be panned: no view, a followed object or a fixed look-at.
// True means panning was allowed, even if nothing was pressed.
bool TacticalCam::Pan(float dt, const MOR::Point& stick)
{
	if (!m_view || m_followTarget || m_fixedLookat)
		return false;
	// Scaled by zoom so that the ground passes faster when seen from farther away: at 40 m/s and
	// dt 0.016 a frame covers 0.64 m at zoom 1 and 1.28 m at zoom 2.
	const float speed = dt * m_moveSpeed * m_zoom;
	// Flattens a view axis to the ground and brings it back to length 1, so the tilt does not slow
	// the pan. An axis without a horizontal part gives no movement instead of a division by 0.
	const auto axis2D = [](const float (&row)[3]) {
		const float length = std::sqrt(row[0] * row[0] + row[1] * row[1]);
		return length > 0 ? TacPoint2{row[0] / length, row[1] / length} : TacPoint2{};
	};
	const TacPoint2 right = axis2D(m_view->m_transform.m_rotation[0]);
	// Row 1 gives the heading rather than the view direction in row 2, which loses its horizontal
	// part when the camera looks straight down.
	const TacPoint2 forward = axis2D(m_view->m_transform.m_rotation[1]);
	TacPoint2 delta;
	const auto add = [&delta](const TacPoint2& v, float k) { delta.x += v.x * k, delta.y += v.y * k; };
	if (m_panLeft)
		add(right, -speed);
	else if (m_panRight)
		add(right, speed);
	if (m_panUp)
		add(forward, speed);
	else if (m_panDown)
		add(forward, -speed);
	// Widened to 64 bits because two squares of 32768 add up to 2^31, one more than an int32
	// holds.
	const int64_t x = stick.x, y = stick.y;
	if (MOR::ISqrt64(uint64_t(x * x + y * y)) > 1024) {
		// The product with the absolute value squares the deflection but keeps its sign, for fine
		// control near the centre: half deflection, 16384, gives 0.25 of the speed, and -16384
		// gives -0.25.
		const float qx = float(x) / 32768 * std::fabs(float(x) / 32768);
		const float qy = float(y) / 32768 * std::fabs(float(y) / 32768);
		add(right, speed * qx);
		add(forward, speed * qy);
	}
	if (m_interpolationMode == 0) {
		m_pos.x += delta.x, m_pos.y += delta.y;
		m_lookAt.x += delta.x, m_lookAt.y += delta.y;
		if (m_clampToTerrain)
			ApplyFloorHeight(m_pos, m_lookAt);
		return true;
	}
	// The step is added to the destination and the move restarted from the present pose, so the
	// camera trails a held key and glides to rest after its release.
	MOR::Pointf eye, lookAt;
	GetPosLookAtEnd(eye, lookAt);
	eye.x += delta.x, eye.y += delta.y;
	lookAt.x += delta.x, lookAt.y += delta.y;
	if (m_clampToTerrain)
		ApplyFloorHeight(eye, lookAt);
	MoveTo(eye, lookAt, m_moveTime, m_verticalMoveTime);
	return true;
}

// --- Zoom and overview -----------------------------------------------------------------------

void TacticalCam::StartZoom(float target, float duration)
{
	// A zoom without duration also ends a running zoom track, which would otherwise overwrite the
	// new value in the next frame.
	if (duration == 0) {
		m_zoom = target;
		m_zoomRemaining = m_zoomElapsed = m_zoomStart = m_zoomEnd = 0;
		return;
	}
	m_zoomStart = m_zoom;
	m_zoomEnd = target;
	m_zoomRemaining = duration;
	m_zoomElapsed = 0;
}

// Limits the zoom to the range in force. The overview's own maximum already counts while the
// overview is merely forced, even if locked movement has kept it from being entered.
void TacticalCam::SetZoom(float zoom, float duration)
{
	const float cap = m_inOverview || m_forceOverview ? m_maxZoomOverview : m_maxZoom;
	StartZoom(zoom < m_minZoom ? m_minZoom : std::min(cap, zoom), duration);
}

void TacticalCam::EnterOverview()
{
	if (m_inOverview)
		return;
	// Taken as the end of a running zoom, so leaving the overview returns to the zoom that was
	// asked for, not to one caught midway.
	m_zoomBeforeOverview = GetZoomOrEnd();
	// Set before SetLookAtAngle, which through ApplyFloorHeight picks the floor by this flag.
	m_inOverview = true;
	// A share of the full time for the zoom still to cover: from 1.0 with limits 0.2 and 1.8 it is
	// 0.8 / 1.6 = 0.5, and half of 0.6 s is 0.3 s. Zoom and angle take the same duration and so
	// arrive together.
	const float duration = (m_maxZoomOverview - m_zoom) / (m_maxZoomOverview - m_minZoom) *
						   float(CameraTacOverviewTime.m_value) / 100;
	StartZoom(m_minZoom > m_maxZoomOverview ? m_minZoom : m_maxZoomOverview, duration);
	SetLookAtAngle(int32_t(CameraTacLookAtAngleInOverview.m_value), duration);
	VEX::QueueSetOverview(1);
}

void TacticalCam::LeaveOverview()
{
	if (!m_inOverview)
		return;
	// Cleared first so that the return pose is computed for m_floor and not for the top floor.
	m_inOverview = false;
	const float duration =
		std::fabs((m_zoom - 1) / (m_maxZoomOverview - 1)) * float(CameraTacOverviewTime.m_value) / 100;
	const float cap = m_forceOverview ? m_maxZoomOverview : m_maxZoom;
	// The saved zoom is clamped again, since the range may have changed during the overview.
	StartZoom(m_zoomBeforeOverview < m_minZoom ? m_minZoom : std::min(cap, m_zoomBeforeOverview), duration);
	SetLookAtAngle(int32_t(CameraTacLookAtAngle.m_value), duration);
	VEX::QueueSetOverview(0);
}

void TacticalCam::SetForceOverview(bool force)
{
	if (force == m_forceOverview)
		return;
	// Stored before entering or leaving because LeaveOverview chooses its zoom cap by it. With
	// movement locked the flag is still stored, but the overview is neither entered nor left.
	m_forceOverview = force;
	if (m_lockedMovement)
		return;
	if (force)
		EnterOverview();
	else
		LeaveOverview();
}

void TacticalCam::SetForceMaxZoom(bool force, float duration, bool reapply)
{
	if (force == m_forceMaxZoom && !reapply)
		return;
	m_forceMaxZoom = force;
	float target = m_zoomBeforeForcedMax;
	// The present zoom is kept for the release, when it becomes the target. SetZoom still clamps
	// either target, so in the overview the result is held to m_maxZoomOverview.
	if (force) {
		m_zoomBeforeForcedMax = m_zoom;
		target = m_maxZoom;
	}
	// Without a time the change takes its share of a second over the zoom
	// range, in either direction.
	if (duration < 0)
		duration = std::fabs((target - m_zoom) / (target - m_minZoom));
	SetZoom(target, duration);
}

// --- The frame -------------------------------------------------------------------------------

void TacticalCam::AdvanceEasings(float dt)
{
	// The turn goes first because it changes the destination of the position track, which is
	// advanced below in the same frame.
	if (m_yawRemaining > 0) {
		const float before = m_yawRemaining;
		const float e = TacAdvanceTrack(m_yawRemaining, m_yawElapsed, dt, s_tacYawEasing);
		const float applied = TacLerp(m_yawStart, m_yawEnd, e);
		MOR::Pointf eye, lookAt;
		// Turns the destination by just the part gained since the last frame: if the eased angle
		// went from 0.4 to 0.7, this frame turns by 0.3. Moves and pans given during a turn are
		// thus kept.
		GetRotatedPosLookAtEnd(m_yawApplied - applied, eye, lookAt);
		// The time left before this frame's step, as m_yawRemaining may already be 0. With 0.01 s
		// left and dt 0.016, the move gets 0.01 s and is finished by the position step below,
		// together with the turn.
		const float duration = std::max(m_posRemaining, before);
		if (m_interpolationMode == 0) {
			m_pos = eye;
			m_lookAt = lookAt;
		} else if (!(duration >= kTacShortestMove)) {
			// The last sliver of a turn lands at once: a move that short would
			// count as a placement and drop a zoom or a floor change under way.
			m_pos = eye;
			m_lookAt = lookAt;
			m_posRemaining = m_posElapsed = 0;
		} else {
			MoveTo(eye, lookAt, duration, m_verticalMoveTime);
		}
		m_yawApplied = applied;
	}
	if (m_posRemaining > 0) {
		const int32_t easing = m_posEasingOverride != -1 ? m_posEasingOverride : int32_t(s_tacPosEasing);
		const float e = TacAdvanceTrack(m_posRemaining, m_posElapsed, dt, easing);
		m_pos.x = TacLerp(m_posStart.x, m_posEnd.x, e);
		m_pos.y = TacLerp(m_posStart.y, m_posEnd.y, e);
		m_lookAt.x = TacLerp(m_lookAtStart.x, m_lookAtEnd.x, e);
		m_lookAt.y = TacLerp(m_lookAtStart.y, m_lookAtEnd.y, e);
	}
	// The override belongs to one move; left in place, it would also shape the next pan or turn.
	if (!(m_posRemaining > 0))
		m_posEasingOverride = -1;
	// Height has its own clock and curve, so a floor change may take longer or shorter than the
	// horizontal move it came with.
	if (m_verticalRemaining > 0) {
		const float e = TacAdvanceTrack(m_verticalRemaining, m_verticalElapsed, dt, s_tacVerticalEasing);
		m_pos.z = TacLerp(m_posStartZ, m_posEndZ, e);
		m_lookAt.z = TacLerp(m_lookAtStartZ, m_lookAtEndZ, e);
	}
	if (m_zoomRemaining > 0) {
		const float e = TacAdvanceTrack(m_zoomRemaining, m_zoomElapsed, dt, s_tacZoomEasing);
		m_zoom = TacLerp(m_zoomStart, m_zoomEnd, e);
	}
}

void TacticalCam::Update(float dt)
{
	if (!m_view)
		return;
	// A view not yet placed takes the stored pose first, unless that is still all zeros, which
	// counts as unset.
	if (!m_view->IsPlaced() && (MOR::Len2(m_pos) != 0 || MOR::Len2(m_lookAt) != 0)) {
		MOR::Pointf eye = GetZoomedPos(), lookAt = m_lookAt;
		LookAtWithOffsetsF(eye, lookAt, 0);
	}
	if (m_followTarget && m_followTarget->IsAlive()) {
		MOR::Point p;
		bool placed = false;
		// A spot is looked up on the render object first; the game object answers when there is
		// none or it cannot place the spot. A negative spot follows the object's visual position.
		if (m_followSpot >= 0) {
			if (RenderObj* render = VEX::FindRenderObj(m_followTarget))
				placed = render->GetSpotPos(m_followSpot, p);
			if (!placed)
				m_followTarget->GetSpotPos(p, m_followSpot);
		} else {
			p = m_followTarget->GetVisualPos(VEX::GameTime());
		}
		MOR::Pointf target{float(p.x) * kTacMetresPerUnit, float(p.y) * kTacMetresPerUnit, float(p.z) * kTacMetresPerUnit};
		TacCamClampToBorder(target);
		MOR::Pointf endEye, endLookAt;
		GetPosLookAtEnd(endEye, endLookAt);
		// The eye keeps the offset of the resting pose, so following preserves height, angle and
		// any turn already applied.
		const MOR::Pointf eye = target + (endEye - endLookAt);
		const bool hasNaN = std::isnan(target.x) || std::isnan(target.y) || std::isnan(target.z);
		// A move is started just when the destination differs. Restarting it every frame for a
		// target at rest would put the easing back to its start each time.
		if (!(eye.x == endEye.x && eye.y == endEye.y && eye.z == endEye.z) || hasNaN) {
			if (m_interpolationMode == 0) {
				m_pos = eye;
				m_lookAt = target;
			} else {
				MoveTo(eye, target, m_moveTime, m_verticalMoveTime);
			}
		}
	}
	AdvanceEasings(dt);
	const VEX::AppWindow* window = VEX::g_MainWindow.load();
	// Locked or in an inactive window, the camera takes no input but still shows the pose, as the
	// tracks and the following have already advanced above.
	if (m_locked || !window || !window->m_active.load()) {
		MOR::Pointf eye = GetZoomedPos(), lookAt = m_lookAt;
		LookAtWithOffsetsF(eye, lookAt, 0);
		return;
	}
	ProcessInput(dt);
	// The border is applied to a copy and the eye shifted with it, so the view stays inside while
	// the stored pose is left alone.
	MOR::Pointf lookAt = m_lookAt;
	TacCamClampToBorder(lookAt);
	MOR::Pointf eye = GetZoomedPos();
	eye.x += lookAt.x - m_lookAt.x;
	eye.y += lookAt.y - m_lookAt.y;
	LookAtWithOffsetsF(eye, lookAt, 0);
}

// --- Activation ------------------------------------------------------------------------------

namespace {

} // namespace

// Starts receiving input and, if the view already has a placement, takes the pose over from it so
// that the switch to this camera keeps looking at the same ground. m_view must be set. A view
// without a placement keeps the stored pose, which Update then applies.
void TacticalCam::Attach()
{
	{
		std::lock_guard<std::recursive_mutex> guard(MOR::Terminal::TargetListLock);
		MOR::Terminal::RegisterTarget(this);
	}
	if (!m_view->IsPlaced())
		return;
	ClearTracks();
	m_followTarget = nullptr;
	m_followSpot = -1;
	if (VEX::GetTerrain()) {
		// The ground under the back buffer's centre becomes the look-at.
		const RenderTargetSize buffer = BackBufferSize();
		const MOR::Point ground =
			ScreenToTerrainPos(buffer.width / 2, buffer.height / 2, &m_view->m_transform, &m_view->m_camera);
		// With no ground under the centre the earlier pose stays as it is.
		if (ground.z != MOR::nInvalidZ) {
			m_lookAt = {float(ground.x) * kTacMetresPerUnit, float(ground.y) * kTacMetresPerUnit,
						float(ground.z) * kTacMetresPerUnit};
			const float* forward = m_view->m_transform.m_rotation[2];
			// One metre back along the view is enough to give the direction; Normalize then
			// stretches it to the camera's height.
			m_pos = m_lookAt - MOR::Pointf{forward[0], forward[1], forward[2]};
			Normalize(m_pos, m_lookAt);
		}
	}
	// A duration of 0 places the camera at once and brings the tilt taken from the old view to the
	// configured angle.
	SetLookAtAngle(TacCurrentAngleSetting(*this), 0);
}

void TacticalCam::Detach()
{
	MOR::Terminal::UnregisterTarget(this);
	ClearTracks();
	m_followTarget = nullptr;
	m_followSpot = -1;
	if (m_rotateWithMouse) {
		m_rotateWithMouse = false;
		// The zoom drag uses the same mouse mode, so it is left on while that drag is active.
		if (!m_zoomWithMouse)
			if (VEX::AppWindow* window = VEX::g_MainWindow.load())
				window->SetMouseDeltaMode(false);
	}
}

// --- The saved record ------------------------------------------------------------------------

const char* TacticalCam::PersistRecord(MOR::PersistWriteStream& stream) const
{
	if (const char* error = FrameController::PersistRecord(stream))
		return error;
	// The fold stops at the first error and returns its text; null means that everything was
	// written.
	const auto write = [&stream](const auto&... values) {
		const char* error = nullptr;
		((error = stream.Write(values)) || ...);
		return error;
	};
	// Order and types here are the record's format and must match UnpersistRecord value for value.
	// Flags go out as one byte. The track times and ends are included, so a move resumes midway
	// after loading. The vertical move time and rotation speeds are not part of the record and
	// keep the values the camera already has.
	if (const char* error = write(m_pos, m_lookAt, m_height, m_moveSpeed, m_zoom, m_minZoom, m_maxZoom,
								  uint8_t(m_clampToTerrain), m_minFloor, m_maxFloor, m_floor, m_posElapsed,
								  m_posRemaining, m_zoomElapsed, m_zoomRemaining, m_posStart, m_posEnd, m_lookAtStart,
								  m_lookAtEnd, m_zoomStart, m_zoomEnd, uint8_t(m_inOverview), m_interpolationMode,
								  m_moveTime, m_scrollBorder, m_yawApplied, m_yawStart, m_yawEnd, m_yawElapsed,
								  m_yawRemaining))
		return error;
	if (const char* error = VEX::WriteObjectRef(stream, m_followTarget))
		return error;
	return write(m_followSpot, m_verticalElapsed, m_verticalRemaining, m_posStartZ, m_posEndZ, m_lookAtStartZ,
				 m_lookAtEndZ);
}

const char* TacticalCam::UnpersistRecord(MOR::PersistReadStream& stream)
{
	if (const char* error = FrameController::UnpersistRecord(stream))
		return error;
	// Each field takes its value as soon as it is read.
	const auto read = [&stream](auto&... values) {
		const char* error = nullptr;
		((error = stream.Read(values)) || ...);
		return error;
	};
	// Reads the byte into a local first, so any value other than 0 becomes true and a failed read
	// leaves the flag unchanged.
	const auto readFlag = [&stream](bool& flag) {
		uint8_t byte = 0;
		const char* error = stream.Read(byte);
		if (!error)
			flag = byte != 0;
		return error;
	};
	if (const char* error = read(m_pos, m_lookAt, m_height, m_moveSpeed, m_zoom, m_minZoom, m_maxZoom))
		return error;
	if (const char* error = readFlag(m_clampToTerrain))
		return error;
	// An error returns at once, which leaves the fields read so far with their new values and the
	// rest with the old ones.
	if (const char* error = read(m_minFloor, m_maxFloor, m_floor, m_posElapsed, m_posRemaining, m_zoomElapsed,
								 m_zoomRemaining, m_posStart, m_posEnd, m_lookAtStart, m_lookAtEnd, m_zoomStart,
								 m_zoomEnd))
		return error;
	if (const char* error = readFlag(m_inOverview))
		return error;
	if (const char* error = read(m_interpolationMode, m_moveTime, m_scrollBorder, m_yawApplied, m_yawStart, m_yawEnd,
								 m_yawElapsed, m_yawRemaining))
		return error;
	if (const char* error = VEX::ReadObjectRef(stream, m_followTarget))
		return error;
	return read(m_followSpot, m_verticalElapsed, m_verticalRemaining, m_posStartZ, m_posEndZ, m_lookAtStartZ,
				m_lookAtEndZ);
}

} // namespace BT
