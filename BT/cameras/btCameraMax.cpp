/*
 * Moves a view's eye from mouse, wheel and keys, plays timed moves and rides an animated object.
 * The input handlers mostly record wheel movement, zoom-key flags, an orbit pivot and a pending
 * eye, which Update later turns into placements. Update works in a fixed order: a ridden object
 * replaces everything else, then a timed move advances, then, if the camera is unlocked and its
 * window active, wheel, zoom keys and drag act on the result. Wheel, key and drag moves are tested
 * against the box that BoundsExcess measures before they are applied.
 */
#include "BT/cameras/btCameraMax.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BT/cameras/btCameraInput.h"
#include "BT/frame/btRenderObj.h"
#include "BT/frame/btRenderWorld.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/crStrID.h"
#include "MOR/math/crEasing.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaCallback.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"

namespace BT {

std::atomic<int32_t> g_maxCamEasing{MOR::GetEasingIndex("Cubic out")};
std::atomic<int32_t> g_maxCamWheel{0};

namespace {

VEX::LuaFloat CameraMaxZoomSpeed("bt.CameraMaxZoomSpeed", 1.0f);
VEX::LuaFloat CameraMaxZoomSpeedFast("bt.CameraMaxZoomSpeedFast", 5.0f);
VEX::LuaFloat CameraMaxZoomSpeedSlow("bt.CameraMaxZoomSpeedSlow", 0.05f);
VEX::LuaFloat CameraMaxZoomSelectionSpeed("bt.CameraMaxZoomSelectionSpeed", 500.0f);
VEX::LuaFloat CameraMaxPanSpeed("bt.CameraMaxPanSpeed", 20.0f);
VEX::LuaFloat CameraMaxPanSpeedFast("bt.CameraMaxPanSpeedFast", 80.0f);
// Both limits are in millimetres: by default the eye may reach 1100 m up or down and 700 m past
// each map edge.
VEX::LuaInt CameraMaxClampZ("bt.CameraMaxClampZ", 1100000);
VEX::LuaInt CameraMaxClampXY("bt.CameraMaxClampXY", 700000);
VEX::LuaFloat CameraMAXCenterDist("CameraMAXCenterDist", 30.0f);
VEX::LuaFloat MaxCameraSpeed("bt.MaxCameraSpeed", 100.0f);
VEX::LuaFloat MaxCameraScrollSpeed("bt.MaxCameraScrollSpeed", 8.0f);
VEX::LuaBool MaxCameraUpdateInactive("bt.MaxCameraUpdateInactive", false);

constexpr int32_t kMaxKeyZ = 90, kMaxKeyPadPlus = 107, kMaxKeyPadMinus = 109;
const char* const kMaxCenteredMessage = "MaxCamCenteredOnSelection";


float MaxComponent(const MOR::Pointf& p, int i) { return i == 0 ? p.x : i == 1 ? p.y : p.z; }
float& MaxComponent(MOR::Pointf& p, int i) { return i == 0 ? p.x : i == 1 ? p.y : p.z; }

// The whole move when it leaves the camera no further outside the box.
MOR::Pointf MaxAcceptWhole(const MOR::Pointf& from, const MOR::Pointf& to)
{
	// Inside the box both sides are 0 and the move passes. A step from inside to 5 m outside
	// compares 25 with 0 and is refused, while an eye that is already outside may still come
	// nearer.
	return MOR::Len2(MaxCam::BoundsExcess(to)) <= MOR::Len2(MaxCam::BoundsExcess(from)) ? to : from;
}

// Each axis of the move that leaves the camera no further outside.
MOR::Pointf MaxAcceptPerAxis(const MOR::Pointf& from, const MOR::Pointf& to)
{
	// Judging the axes apart lets the eye slide along a side of the box: a step that leaves
	// through x but not y keeps the old x and takes the new y. The excess is signed, hence the
	// absolute values.
	const MOR::Pointf a = MaxCam::BoundsExcess(from), b = MaxCam::BoundsExcess(to);
	MOR::Pointf out = from;
	for (int i = 0; i < 3; ++i)
		if (std::fabs(MaxComponent(b, i)) <= std::fabs(MaxComponent(a, i)))
			MaxComponent(out, i) = MaxComponent(to, i);
	return out;
}

MOR::Pointf MaxApply(const MOR::Matrix3& r, const MOR::Pointf& v)
{
	return {r.m[0][0] * v.x + r.m[0][1] * v.y + r.m[0][2] * v.z, r.m[1][0] * v.x + r.m[1][1] * v.y + r.m[1][2] * v.z,
			r.m[2][0] * v.x + r.m[2][1] * v.y + r.m[2][2] * v.z};
}

const float* MaxSelectionSphere() { return VEX::g_ViewSet ? VEX::g_ViewSet->m_selectionSphere : nullptr; }

bool MaxHasSelection(const float* sphere)
{
	return sphere && (sphere[0] != 0 || sphere[1] != 0 || sphere[2] != 0 || sphere[3] != 0);
}

} // namespace

MOR::Pointf MaxCam::BoundsExcess(const MOR::Pointf& p)
{
	// The result is the signed distance past the nearer limit, 0 within. With the default margin
	// on a 1000 m wide map x may run from -700 to 1700, so 1710 gives 10 and -705 gives -5.
	// Without terrain the map counts as 0 x 0.
	const float z = float(CameraMaxClampZ.m_value) / 1000, m = float(CameraMaxClampXY.m_value) / 1000;
	const VEX::Terrain* terrain = FrameTerrain();
	const float w = terrain ? float(terrain->m_worldWidth) / 1000 : 0;
	const float h = terrain ? float(terrain->m_worldHeight) / 1000 : 0;
	const auto excess = [](float v, float lo, float hi) { return v > hi ? v - hi : v < lo ? v - lo : 0.0f; };
	return {excess(p.x, -m, w + m), excess(p.y, -m, h + m), excess(p.z, -z, z)};
}

MOR::Pointf MaxCam::Eye() const { return m_view->m_transform.m_translation; }

MOR::Pointf MaxCam::Axis(int i) const
{
	const float* row = m_view->m_transform.m_rotation[i];
	return {row[0], row[1], row[2]};
}

void MaxCam::ClearMove()
{
	m_moveRemaining = m_moveElapsed = 0;
	m_moveEyeFrom = m_moveEyeTo = m_moveLookAtFrom = m_moveLookAtTo = {0, 0, 0};
}

void MaxCam::Attach()
{
	ClearMove();
	std::lock_guard<std::recursive_mutex> guard(MOR::Terminal::TargetListLock);
	MOR::Terminal::RegisterTarget(this);
}

void MaxCam::Detach()
{
	// Dropping the handle and the pivot keeps a later attach from resuming the ride or an old
	// orbit.
	ClearMove();
	MOR::Terminal::UnregisterTarget(this);
	m_animObject = VEX::ObjectHandle();
	m_orbitPivot.reset();
}

void MaxCam::SetEyePos(const MOR::Pointf& eye)
{
	if (!m_view)
		return;
	const MOR::Point offset = GetEyeOffset();
	m_view->m_transform.m_translation = eye + MOR::Pointf{float(offset.x) * 0.001f, float(offset.y) * 0.001f,
														  float(offset.z) * 0.001f};
}

void MaxCam::MoveTo(const MOR::Point& eye, const MOR::Point& lookAt, float seconds, bool precise, int32_t easing)
{
	// A coordinate of 1500 means 1.5 m, as does 1500000 when precise. A point without a valid z is
	// put at height 0.
	const double scale = precise ? 0.000001 : 0.001;
	const auto metres = [scale](const MOR::Point& p) {
		return MOR::Pointf{float(p.x * scale), float(p.y * scale), p.IsValidZ() ? float(p.z * scale) : 0.0f};
	};
	MOR::Pointf e = metres(eye), l = metres(lookAt);
	if (!m_view)
		return;
	if (seconds == 0) {
		LookAtWithOffsetsF(e, l, 0);
		return;
	}
	m_moveEyeFrom = Eye();
	// The placement holds axes but no look-at point, so the move starts from a point 5 m ahead of
	// the eye.
	m_moveLookAtFrom = Eye() + Axis(2) * 5;
	m_moveEyeTo = e;
	m_moveLookAtTo = l;
	g_maxCamEasing = easing;
	m_moveRemaining = seconds;
	m_moveElapsed = 0;
}

void MaxCam::AdvanceMove(float dt)
{
	if (!(m_moveRemaining > 0))
		return;
	// Elapsed plus remaining stays equal to the full duration, and the cap makes the last step end
	// exactly on it. With 1.5 s elapsed, 0.5 s remaining and dt = 1, s is 0.5 and the curve is
	// read at 2 / (0 + 2) = 1.
	const float s = std::min(dt, m_moveRemaining);
	m_moveRemaining -= s;
	m_moveElapsed += s;
	const int32_t easing = g_maxCamEasing;
	const MOR::EasingCurve& curve = MOR::EasingCurves[easing >= 0 && easing < MOR::kEasingCount ? easing : 0];
	const float k = curve.value(m_moveElapsed / (m_moveRemaining + m_moveElapsed));
	MOR::Pointf eye = m_moveEyeFrom + (m_moveEyeTo - m_moveEyeFrom) * k;
	MOR::Pointf lookAt = m_moveLookAtFrom + (m_moveLookAtTo - m_moveLookAtFrom) * k;
	if (!m_view)
		return;
	eye = MaxAcceptPerAxis(Eye(), eye);
	LookAtWithOffsetsF(eye, lookAt, 0);
}

void MaxCam::FollowAnimObject()
{
	VEX::GameObject* object = m_animObject.Get();
	if (!object || !object->IsAlive())
		return;
	RenderObj* render = VEX::ObjectArena::FromOffset<RenderObj>(object->m_renderObject);
	if (!render)
		return;
	const int32_t time = object->GetObjectTime();
	render->Update(time, 2);
	const VEX::Entity* entity = object->GetEntity();
	MOR::Point spots[2] = {MOR::InvalidPoint, MOR::InvalidPoint};
	const char* names[2] = {"Camera", "Target"};
	for (int i = 0; i < 2; ++i) {
		// Without an entity, or with an empty spot range, -1 is passed on in place of a spot
		// index.
		int32_t first = -1, end = -1;
		if (entity)
			entity->FindSpotRange(int32_t(object->GetState()), VEX::SpotTypeFromName(MOR::StrID(names[i])), first, end);
		object->GetSpotPos(spots[i], first < end ? first : -1);
	}
	MoveTo(spots[0], spots[1], 0, false, 0);
}

void MaxCam::Update(float dt)
{
	if (dt == 0 || !m_view)
		return;
	// While the handle names an object, riding it replaces everything else.
	if (m_animObject.Get()) {
		FollowAnimObject();
		return;
	}
	// Runs ahead of the lock and focus tests, so a timed move keeps playing on a locked camera or
	// in an inactive window.
	AdvanceMove(dt);
	ICameraInput& input = CameraInput();
	if (m_locked || (!input.IsWindowActive() && !MaxCameraUpdateInactive.m_value))
		return;
	const bool leftCtrl = input.IsKeyDown(kCameraKeyLeftControl), rightCtrl = input.IsKeyDown(kCameraKeyRightControl);
	const bool leftAlt = input.IsKeyDown(kCameraKeyLeftAlt), alt = input.IsKeyDown(kCameraKeyAlt);

	const MOR::Pointf e = Eye();
	float d = 1;
	{
		const VEX::Terrain* terrain = FrameTerrain();
		// The factor d grows with the height above ground and is held between 1 and 10. Without
		// terrain an eye at 100 m gets 10 * 100000 / 131071, about 7.6; near the ground the lower
		// limit of 1 applies.
		const MOR::Point at{MetresToUnits(e.x), MetresToUnits(e.y), MetresToUnits(e.z)};
		const double g = terrain ? terrain->GetHeight(at) : 0;
		const double h = terrain ? std::min<double>(at.z, terrain->m_worldWidth) : at.z;
		const double span = 131071 - g;
		d = span > 0 ? float(std::clamp(10 * std::fabs(h - g) / span, 1.0, 10.0)) : 1.0f;
	}
	MOR::Pointf pivot = e;
	const float* sphere = MaxSelectionSphere();
	// The pivot is the stored ground point while left Ctrl and left Alt are held, else the
	// selection's centre, else the eye itself, which makes an orbit turn on the spot. A selection
	// also replaces d by the flat distance over its radius: 3 m away with a radius of 10 m gives
	// 0.3. Zero distance over zero radius is NaN and counts as 1.
	if (m_orbitPivot && leftCtrl && leftAlt) {
		pivot = *m_orbitPivot;
	} else if (MaxHasSelection(sphere)) {
		pivot = {sphere[0], sphere[1], sphere[2]};
		const float flat = std::hypot(e.x - pivot.x, e.y - pivot.y) / sphere[3];
		d = std::isnan(flat) ? 1.0f : std::clamp(flat, 0.2f, 1.0f);
	}
	const float zoomSpeed = leftCtrl ? CameraMaxZoomSpeedFast.m_value
						  : rightCtrl || leftAlt ? CameraMaxZoomSpeedSlow.m_value
												 : CameraMaxZoomSpeed.m_value;
	// The exchange takes and clears the total in one step, so movement the handler adds meanwhile
	// waits for the next update. A total of 240 at speed 5 and d = 1 moves the eye 10 m.
	if (const int32_t wheel = g_maxCamWheel.exchange(0); wheel != 0)
		SetEyePos(MaxAcceptWhole(e, e + Axis(2) * (float(wheel) / 120 * zoomSpeed * d)));

	const MOR::Point size = input.GetClientSize();
	// Taken before the button test, so movement made without the middle button is discarded and
	// cannot jump the camera when a drag starts. The shares are relative to half the window: 96
	// pixels in a width of 1920 give 0.1.
	const MOR::Point mouse = input.TakeMouseDelta();
	const int32_t halfW = size.x / 2, halfH = size.y / 2;
	const float jx = halfW ? float(mouse.x) / float(halfW) : 0, jy = halfH ? float(mouse.y) / float(halfH) : 0;

	if (VEX::EditorActive.m_value) {
		const bool in = m_zoomInKey && input.IsKeyDown(kMaxKeyPadPlus);
		const bool out = m_zoomOutKey && input.IsKeyDown(kMaxKeyPadMinus);
		if (in || out) {
			// This comes to 20 m per second at zoom speed 1 and d = 1. If both keys are down,
			// minus wins.
			float s = zoomSpeed / 5 * dt * 100;
			if (input.IsKeyDown(kMaxKeyPadMinus))
				s = -s;
			// The eye is read again because the wheel may have moved it above.
			const MOR::Pointf now = Eye();
			SetEyePos(MaxAcceptWhole(now, now + Axis(2) * (s * d)));
		}
	}
	// An eye set by the Z key waits for a frame without mouse movement, and is then replaced by
	// the marker so that it is applied once.
	if (jx == 0 && jy == 0) {
		if (m_pendingEye.x > -100.0f) {
			SetEyePos(m_pendingEye);
			m_pendingEye.x = kNoPendingEye;
		}
		return;
	}
	if (!(input.GetMouseButtons() & kCameraMouseMiddle))
		return;
	const MOR::Pointf current = Eye();
	if (alt) {
		MOR::Pointf f = Axis(2), eye = current;
		if (jx != 0) {
			// A jx of 0.1 turns by 0.2 radians about the vertical. Direction and offset from the
			// pivot turn together, so the pivot keeps its place in the view.
			const float a = 2 * jx, c = std::cos(a), s = std::sin(a);
			const auto turn = [c, s](const MOR::Pointf& v) { return MOR::Pointf{v.x * c - v.y * s, v.y * c + v.x * s, v.z}; };
			f = turn(f);
			eye = pivot + turn(eye - pivot);
		}
		if (jy != 0) {
			const MOR::Matrix3 r = MOR::Matrix3FromAxisAngle(1.5f * jy, Axis(0));
			const MOR::Pointf g = MaxApply(r, f);
			const double gx = g.x, gy = g.y, gz = g.z;
			// The tilt is dropped unless x and y of the direction keep their signs and it stays
			// about 8 degrees or more from the vertical. For (0.1, 0.05, -0.99) the flat part
			// 0.0125 is below 0.0196, so it is refused and any turn made above still stands.
			if (gx * f.x > 0 && gy * f.y > 0 && gx * gx + gy * gy > 0.02 * gz * gz) {
				f = g;
				eye = pivot - MaxApply(r, pivot - eye);
			}
		}
		eye = MaxAcceptPerAxis(current, eye);
		MOR::Pointf lookAt = eye + f * 10;
		LookAtWithOffsetsF(eye, lookAt, 0);
		return;
	}
	const float s = (leftCtrl ? CameraMaxPanSpeedFast.m_value : CameraMaxPanSpeed.m_value) * d;
	// At the normal speed of 20 with d = 1, a jx of 0.1 shifts the eye by 2 m.
	SetEyePos(MaxAcceptPerAxis(current, current - Axis(0) * (s * jx) + Axis(1) * (s * jy)));
}

int MaxCam::OnMouse(const MOR::Terminal::TMouseEvent& event)
{
	if (m_locked)
		return 1;
	ICameraInput& input = CameraInput();
	switch (event.kind) {
	case MOR::Terminal::Wheel:
		g_maxCamWheel -= int32_t(int64_t(event.wheel) * InvertMouseWheel.m_value);
		return 0;
	case MOR::Terminal::MButtonDown:
		// The first press fixes the pivot until the button is released, so it does not wander with
		// the cursor during the drag. Without ground under the cursor the drag still starts, only
		// without a stored pivot.
		if (MOR::Point ground; !m_orbitPivot && input.GetGroundUnderCursor(ground)) {
			std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
			m_orbitPivot = std::make_unique<MOR::Pointf>(MOR::Pointf{
				float(ground.x) * 0.001f, float(ground.y) * 0.001f, ground.IsValidZ() ? float(ground.z) * 0.001f : 0});
		}
		input.SetMouseDeltaMode(true);
		return 0;
	case MOR::Terminal::MButtonUp: {
		std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
		m_orbitPivot.reset();
		if (input.IsMouseDeltaMode())
			input.SetMouseDeltaMode(false);
		return 0;
	}
	default: return 1;
	}
}

int MaxCam::OnKeyboard(const MOR::Terminal::TKeyboardEvent& event)
{
	if (m_locked)
		return 1;
	ICameraInput& input = CameraInput();
	if (event.kind == MOR::Terminal::KeyDown && event.vkey == kMaxKeyZ && !input.IsKeyDown(kCameraKeyControl)) {
		const float* sphere = MaxSelectionSphere();
		if (!MaxHasSelection(sphere))
			return 1;
		// A selection with almost no radius is treated as 1 m, so the eye does not land on its
		// centre. A radius of 3 m puts the eye 6 m back along the present view direction.
		const float r = sphere[3] < 0.001f ? 1.0f : sphere[3];
		{
			std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
			if (m_view)
				m_pendingEye = MOR::Pointf{sphere[0], sphere[1], sphere[2]} - Axis(2) * (2 * r);
		}
		// Sent after the block above has released its hold on the camera lock.
		VEX::LuaCallWriter("Msg").String(kMaxCenteredMessage, strlen(kMaxCenteredMessage));
		return 0;
	}
	// These keys only set flags here and the event still returns 1; Update does the moving while
	// the key is held.
	if (event.vkey == kMaxKeyPadPlus || event.vkey == kMaxKeyPadMinus) {
		std::atomic<uint8_t>& flag = event.vkey == kMaxKeyPadPlus ? m_zoomInKey : m_zoomOutKey;
		if (event.kind == MOR::Terminal::KeyDown)
			flag = 1;
		else if (event.kind == MOR::Terminal::KeyUp)
			flag = 0;
	}
	return 1;
}

} // namespace BT
