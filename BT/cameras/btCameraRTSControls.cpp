// How the RTS camera follows the player: the per-frame Update and the key and
// mouse handlers. Keys, screen edges and a stick pan; keys, the orbit key,
// the middle button and a stick rotate; the wheel, keys, the mouse side
// buttons and a stick zoom in compounding steps.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "BT/cameras/btCameraInput.h"
#include "BT/cameras/btCameraRTS.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/crSystem.h"
#include "VEX/input/crInputController.h"
#include "VEX/world/geViews.h"

namespace BT {

// The handlers add to this while Update drains it with exchange(0), so both sides work without the
// camera lock, and input for any RTS camera goes to the one whose Update runs next.
std::atomic<int32_t> g_rtsZoomSteps{0};

namespace {

VEX::LuaFloat CameraRTSXInputMove("bt.CameraRTSXInputMove", 2.0f);
VEX::LuaFloat CameraRTSXInputRotate("bt.CameraRTSXInputRotate", 5.0f);
VEX::LuaFloat CameraRTSXInputZoom("bt.CameraRTSXInputZoom", 20.0f);
VEX::LuaFloat CameraRTSXInputFastMoveTime("bt.CameraRTSXInputFastMoveTime", 1.0f);
VEX::LuaInt CameraRTSRelativeZoomingMode("bt.CameraRTSRelativeZoomingMode", 0);
VEX::LuaInt CameraRTSDisableMouseScroll("bt.CameraRTSDisableMouseScroll", 0);
VEX::LuaInt XBoxLeftThumbLocked("bt.XBoxLeftThumbLocked", 1);
VEX::LuaInt XBoxRightThumbLocked("bt.XBoxRightThumbLocked", 1);
VEX::LuaStr XBoxMovementThumb("bt.XBoxMovementThumb", "right");
VEX::LuaStr XBoxOrbitThumb("bt.XBoxOrbitThumb", "left");
VEX::LuaStr XBoxZoomThumb("bt.XBoxZoomThumb", "left");
VEX::LuaStr XBoxMovementTrigger("bt.XBoxMovementTrigger", "none");
VEX::LuaStr XBoxTiltTrigger("bt.XBoxTiltTrigger", "left");
VEX::LuaStr XBoxZoomTrigger("bt.XBoxZoomTrigger", "right");
VEX::LuaStr XBoxRotateTrigger("bt.XBoxRotateTrigger", "none");
VEX::LuaInt CameraRTSRotationEnabled("bt.CameraRTSRotationEnabled", 1);
VEX::LuaInt CameraRTSRotationIndependent("bt.CameraRTSRotationIndependent", 0);
VEX::LuaInt CameraRTSScrollBorder("bt.CameraRTSScrollBorder", 5);

// A key binding: the main variable and its "Alt" twin; -1 binds no key.
struct RtsKeyBinding {
	VEX::LuaInt main, alt;
	// The -1 test matters because an unbound Alt holds -1 and RtsMouseButtonKey returns -1 for
	// other mouse events; without it, each such event would match every binding that has a free
	// slot.
	bool Is(int32_t vkey) const { return vkey != -1 && (main.m_value == vkey || alt.m_value == vkey); }
	bool IsDown(ICameraInput& input) const
	{
		return (main.m_value != -1 && input.IsKeyDown(int32_t(main.m_value))) ||
			   (alt.m_value != -1 && input.IsKeyDown(int32_t(alt.m_value)));
	}
};

// Pastes the name into both script variables, so PanUp reads "bt.CameraRTSKeyPanUp" and
// "bt.CameraRTSKeyPanUpAlt"; the Alt slot starts unbound.
#define RTS_KEY(name, key) RtsKeyBinding RtsKey##name{{"bt.CameraRTSKey" #name, key}, {"bt.CameraRTSKey" #name "Alt", -1}}
RTS_KEY(PanUp, 38);
RTS_KEY(PanDown, 40);
RTS_KEY(PanLeft, 37);
RTS_KEY(PanRight, 39);
RTS_KEY(RotateLeft, 81);
RTS_KEY(RotateRight, 69);
RTS_KEY(RotateUp, 70);
RTS_KEY(RotateDown, 71);
RTS_KEY(ZoomIn, 34);
RTS_KEY(ZoomOut, 33);
RTS_KEY(OrbitCamera, 18);
#undef RTS_KEY

constexpr int32_t kRtsKeyPageUp = 33, kRtsKeyPageDown = 34;

// The mouse's side buttons as the virtual keys 5 and 6, so that the zoom
// bindings can name them; -1 for other kinds.
int32_t RtsMouseButtonKey(int32_t kind)
{
	switch (kind) {
	case MOR::Terminal::X1ButtonDown:
	case MOR::Terminal::X1ButtonDoubleClick: return 5;
	case MOR::Terminal::X2ButtonDown:
	case MOR::Terminal::X2ButtonDoubleClick: return 6;
	default: return -1;
	}
}

// The sticks and triggers of the frame, strongest over the connected pads.
struct RtsPads {
	bool present = false;
	MOR::Point left{0, 0, 0}, right{0, 0, 0};
	int32_t lt = 0, rt = 0;

	// "none" yields a stick at rest, and any name other than "left" selects the right stick.
	MOR::Point Stick(const VEX::LuaStr& name) const
	{
		if (name.m_value == "none")
			return {0, 0, 0};
		return name.m_value == "left" ? left : right;
	}
	// "none" means no condition and holds at once, while an unknown name does not hold and so
	// switches off the control that depends on it.
	bool Holds(const VEX::LuaStr& condition) const
	{
		const std::string& c = condition.m_value;
		if (c == "none")
			return true;
		if (c == "left")
			return lt > 0;
		if (c == "not-left")
			return lt == 0;
		if (c == "right")
			return rt > 0;
		if (c == "not-right")
			return rt == 0;
		return false;
	}
};

// Widened to 64 bits because a stick pushed to -32768 on both axes gives 2^31, one more than int32
// can hold.
int64_t RtsStickLength2(const MOR::Point& p) { return int64_t(p.x) * p.x + int64_t(p.y) * p.y; }

RtsPads RtsReadPads(ICameraInput& input)
{
	RtsPads pads;
	const MOR::RCPtr<MOR::CInputController> reader = input.GetPads();
	if (!reader)
		return pads;
	pads.present = true;
	// A trigger at or below the threshold counts as 0, which is what the "not-left" and
	// "not-right" conditions test for. Sticks are picked whole by length, so x and y come from the
	// same pad, whereas each trigger takes its own maximum over the pads.
	const int32_t threshold = reader->GetTriggerThreshold();
	for (uint32_t pad = 0, n = reader->GetMaxControllers(); pad < n; ++pad) {
		if (!reader->IsConnected(pad))
			continue;
		for (auto [stick, strongest] : {std::pair{reader->GetLeftThumb(pad), &pads.left},
										std::pair{reader->GetRightThumb(pad), &pads.right}})
			if (RtsStickLength2(stick) > RtsStickLength2(*strongest))
				*strongest = {stick.x, stick.y, 0};
		const int32_t lt = reader->GetLeftTrigger(pad), rt = reader->GetRightTrigger(pad);
		pads.lt = std::max(pads.lt, lt > threshold ? lt : 0);
		pads.rt = std::max(pads.rt, rt > threshold ? rt : 0);
	}
	return pads;
}

// Squaring makes small deflections finer while keeping the sign: 16384 gives 0.5 * 0.5 = 0.25, and
// -16384 gives -0.25.
float RtsSignedSquare(int32_t c)
{
	const float s = float(c) / 32768.0f;
	return s * std::fabs(s);
}

// The x, y direction of an axis at length 1, z scaled alike; zero stays zero.
MOR::Pointf RtsFlatAxis(const float (&row)[3])
{
	const float length = std::sqrt(row[0] * row[0] + row[1] * row[1]);
	if (length == 0)
		return {0, 0, 0};
	return {row[0] / length, row[1] / length, row[2] / length};
}

} // namespace

// A control bound to "none" counts as locked, so callers need this one test to skip it.
bool RtsCam::IsThumbLocked(const VEX::LuaStr& thumb)
{
	if (thumb.m_value == "none")
		return true;
	return thumb.m_value == "left" ? XBoxLeftThumbLocked.m_value != 0 : XBoxRightThumbLocked.m_value != 0;
}

// Switches the mouse delta mode only on a change, so repeated key-downs and the per-frame calls
// from Update cost nothing.
void RtsCam::SetOrbiting(bool on)
{
	if (bool(m_orbiting.load()) == on)
		return;
	m_orbiting = on;
	CameraInput().SetMouseDeltaMode(on);
}

// Returns 0 for an event it has used and 1 for one it leaves alone. It runs without the camera
// lock, so it only sets the atomics, and Update turns them into movement.
int RtsCam::OnKeyboard(const MOR::Terminal::TKeyboardEvent& event)
{
	if (m_locked)
		return 1;
	const int32_t v = event.vkey;
	// Tested ahead of the bindings, so a camera action bound to one of these keys gets no event
	// while the editor is active.
	if (VEX::EditorActive.m_value && (v == kCameraKeyAlt || v == kRtsKeyPageUp || v == kRtsKeyPageDown))
		return 1;
	if (RtsKeyOrbitCamera.Is(v)) {
		if (event.kind == MOR::Terminal::KeyDown)
			SetOrbiting(true);
		else if (event.kind == MOR::Terminal::KeyUp)
			SetOrbiting(false);
		else
			return 1;
		return 0;
	}
	// Key-ups of the pan and rotate keys are not handled here: Update polls the keys and clears
	// the flags. Shift blocks new presses but not the orbit key handled above.
	if (event.kind != MOR::Terminal::KeyDown || CameraInput().IsKeyDown(kCameraKeyShift))
		return 1;
	const struct {
		const RtsKeyBinding& key;
		std::atomic<uint8_t>& held;
		bool rotates;
	} holds[] = {
		{RtsKeyPanUp, m_panUp, false},
		{RtsKeyPanDown, m_panDown, false},
		{RtsKeyPanLeft, m_panLeft, false},
		{RtsKeyPanRight, m_panRight, false},
		{RtsKeyRotateLeft, m_rotateLeft, true},
		{RtsKeyRotateRight, m_rotateRight, true},
		{RtsKeyRotateUp, m_rotateUp, true},
		{RtsKeyRotateDown, m_rotateDown, true},
	};
	for (const auto& hold : holds)
		if (hold.key.Is(v)) {
			// Rotate keys also start orbiting, because Update calls RotateStep for them only while
			// m_orbiting is set.
			hold.held = 1;
			if (hold.rotates)
				SetOrbiting(true);
			return 0;
		}
	if (RtsKeyZoomIn.Is(v)) {
		g_rtsZoomSteps += -100;
		return 0;
	}
	if (RtsKeyZoomOut.Is(v)) {
		g_rtsZoomSteps += 100;
		return 0;
	}
	return 1;
}

int RtsCam::OnMouse(const MOR::Terminal::TMouseEvent& event)
{
	if (m_locked)
		return 1;
	if (event.kind == MOR::Terminal::Wheel) {
		// Multiplying before dividing keeps partial notches: with InvertMouseWheel at 1 a full
		// notch of 120 adds 100 and a fine step of 30 adds 25. The 64-bit product cannot overflow
		// on the way.
		g_rtsZoomSteps += int32_t(int64_t(event.wheel) * InvertMouseWheel.m_value * 100 / 120);
		return 0;
	}
	if (event.kind == MOR::Terminal::Move)
		return 1;
	const int32_t v = RtsMouseButtonKey(event.kind);
	if (RtsKeyZoomOut.Is(v)) {
		g_rtsZoomSteps += 100;
		return 0;
	}
	if (RtsKeyZoomIn.Is(v)) {
		g_rtsZoomSteps += -100;
		return 0;
	}
	return 1;
}

// dx and dy are shares of half the client size and are not scaled by dt; the held keys are. The
// stick path in Update passes dt = 0, so keys held in the same frame are not counted twice.
void RtsCam::RotateStep(float dt, float dx, float dy)
{
	float p = m_rotateSpeed * m_sensitivityVertical * -dy;
	if (m_rotateUp)
		p += m_rotateSpeed * dt * 3;
	if (m_rotateDown)
		p -= m_rotateSpeed * dt * 3;
	// The flip comes after the keys are added, so it turns them round together with the mouse.
	if (!CameraControlInvertLook.m_value)
		p = -p;
	SetPitchTarget(m_pitch.Target() + p, 0);
	if (!CameraRTSRotationEnabled.m_value)
		return;
	float y = m_rotateSpeed * m_sensitivityHorizontal * -dx;
	if (m_rotateLeft)
		y += m_rotateSpeed * dt * 3;
	if (m_rotateRight)
		y -= m_rotateSpeed * dt * 3;
	if (CameraControlInvertRotation.m_value)
		y = -y;
	SetYawTarget(m_yaw.value + y, 0);
}

// Panning speeds up with the eye's height so that the ground passes at a similar pace on screen.
// With the defaults, zoom 0.5 and a pitch of 30 degrees, the height is 0.5 * 35.9 + 6.8 * 0.5 =
// 21.35 and the normal speed becomes 40 * (1 + 0.15 * 21.35) = 168.1 metres per second.
float RtsCam::MoveSpeedFactor(float speed) const
{
	const float z = m_zoom.Target();
	const float height = std::sin(m_pitch.value) * LookatDist(z) + (m_lookatHeightZoomOut - m_lookatHeightZoomIn) * z;
	return (1 + m_moveSpeedHeight * std::max(0.0f, height)) * speed * (1 + z * m_moveSpeedZoom * 0.01f);
}

// Eye and look-at move by the same x and y, so the zoom distance, pitch and yaw between them stay
// as they are.
void RtsCam::PanStep(float dt, float ex, float ey, const MOR::Point& stick, bool fast, bool stickLocked)
{
	if (!m_view)
		return;
	const float step = MoveSpeedFactor(fast ? m_moveSpeedFast : m_moveSpeedNormal) * dt;
	// Flattened to length 1 on the ground, the axes give the same speed at any pitch; unflattened,
	// a view tilted 60 degrees down would move forward at half speed.
	const MOR::Pointf right = RtsFlatAxis(m_view->m_transform.m_rotation[0]);
	const MOR::Pointf forward = RtsFlatAxis(m_view->m_transform.m_rotation[2]);
	MOR::Pointf move{0, 0, 0};
	if (CameraRTSDisableMouseScroll.m_value) {
		if (m_panLeft)
			move = right * -step;
		else if (m_panRight)
			move = right * step;
		if (m_panUp)
			move = move + forward * step;
		else if (m_panDown)
			move = move - forward * step;
	} else {
		// With a border of 0.035 the cursor pans left below ex = -0.965 and right above 0.965.
		// Values past -1 or 1 count only when CameraScrollOutsideWindow is set. Left wins over
		// right and up over down.
		const float b = m_scrollBorder;
		const bool allowed = CameraScrollOutsideWindow.m_value != 0;
		if (((allowed || ex >= -1) && ex < -(1 - b)) || m_panLeft)
			move = right * -step;
		else if (((allowed || ex <= 1) && ex > 1 - b) || m_panRight)
			move = right * step;
		if (((allowed || ey >= -1) && ey < -(1 - b)) || m_panUp)
			move = move + forward * step;
		else if (((allowed || ey <= 1) && ey > 1 - b) || m_panDown)
			move = move - forward * step;
	}
	// Lengths up to 2048 of 32768 are the dead zone. Past half deflection the fast time builds up
	// and blends the speed: with a ramp of 1 second, after 0.25 seconds it is 40 + 120 * 0.25 = 70
	// before the height factor. Easing off to half or less starts the ramp anew.
	const int64_t length2 = RtsStickLength2(stick);
	if (stickLocked || length2 <= 2048 * 2048) {
		m_padFastTime = 0;
	} else {
		m_padFastTime = length2 > int64_t(16384) * 16384 ? m_padFastTime + dt : 0;
		const float f = std::min(1.0f, m_padFastTime / CameraRTSXInputFastMoveTime.m_value);
		const float s = MoveSpeedFactor(m_moveSpeedNormal + (m_moveSpeedFast - m_moveSpeedNormal) * f) * dt;
		const MOR::Pointf v =
			(right * float(stick.x) + forward * float(stick.y)) * (s / 32768 * CameraRTSXInputMove.m_value);
		if (MOR::Len2(v) > 0.001f)
			move = move + MOR::Pointf{v.x, v.y, 0};
	}
	m_eye.value.x += move.x, m_eye.value.y += move.y;
	m_lookAt.value.x += move.x, m_lookAt.value.y += move.y;
}

// Turns the yaw back by at most 4 * m_rotateSpeed * dt, and by no more than the remaining angle,
// so it does not swing past: at speed 3 and dt 0.01 the limit is 0.12, and an angle of 0.05 is
// finished in one frame.
void RtsCam::RestoreYaw(float dt)
{
	const MOR::Pointf eye = m_eye.value, lookAt = m_lookAt.value;
	if (eye.x == lookAt.x)
		return;
	// a is 0 with the eye due -y of the look-at and grows as the yaw turns
	// away from there the other way.
	const float a = std::atan2(eye.x - lookAt.x, lookAt.y - eye.y);
	const float turn = std::min(std::fabs(a), 4 * m_rotateSpeed * dt);
	m_yaw.Cancel();
	m_yaw.value += a > 0 ? turn : -turn;
}

// Hands over local copies, so the stored eye and look-at stay as they are whatever the call does
// with its arguments.
void RtsCam::Apply()
{
	MOR::Pointf eye = m_eye.value, lookAt = m_lookAt.value;
	LookAtWithOffsetsF(eye, lookAt, 0);
}

void RtsCam::Update(float dt)
{
	if (!m_view)
		return;
	// An unplaced view gets the stored pose up front, since PanStep takes its directions from the
	// view's transform. Two zero points mean there is no pose to apply yet.
	if (!m_view->IsPlaced() && !(m_eye.value == MOR::Pointf{0, 0, 0} && m_lookAt.value == MOR::Pointf{0, 0, 0}))
		Apply();
	m_eye.Advance(dt);
	m_lookAt.Advance(dt);
	ICameraInput& input = CameraInput();
	// A locked camera still follows eases of the eye and look-at, but zoom, pitch and yaw stand
	// still and pending zoom steps stay queued until it is unlocked.
	if (m_locked) {
		SetOrbiting(false);
		Apply();
		return;
	}
	if (!input.IsWindowActive()) {
		Apply();
		return;
	}
	// Releases are found by polling, which also catches a key let go while the window was
	// inactive.
	for (auto [key, held] : {std::pair{&RtsKeyRotateLeft, &m_rotateLeft}, std::pair{&RtsKeyRotateRight, &m_rotateRight},
							 std::pair{&RtsKeyRotateUp, &m_rotateUp}, std::pair{&RtsKeyRotateDown, &m_rotateDown},
							 std::pair{&RtsKeyPanUp, &m_panUp}, std::pair{&RtsKeyPanDown, &m_panDown},
							 std::pair{&RtsKeyPanLeft, &m_panLeft}, std::pair{&RtsKeyPanRight, &m_panRight}})
		if (*held && !key->IsDown(input))
			*held = 0;
	const bool orbitKey = RtsKeyOrbitCamera.IsDown(input);
	const bool ctrl = input.IsKeyDown(kCameraKeyControl);
	// Taken before the pan flags are merged into the rotate flags, so a pan key alone does not
	// count as rotating; it only steers an orbit that something else holds. The merged flags last
	// one frame: the polling loop above clears them next time unless the rotate key itself is
	// down.
	bool rotating = m_rotateUp || m_rotateDown || m_rotateRight || m_rotateLeft || orbitKey;
	if (!CameraRTSRotationIndependent.m_value) {
		m_rotateDown |= m_panDown.load();
		m_rotateLeft |= m_panLeft.load();
		m_rotateRight |= m_panRight.load();
		m_rotateUp |= m_panUp.load();
	}
	const RtsPads pads = RtsReadPads(input);
	if (input.GetMouseButtons() & kCameraMouseMiddle) {
		SetOrbiting(true);
		rotating = true;
	}
	if (VEX::EditorActive.m_value)
		rotating = rotating && ctrl;
	// Ends the orbit once no key or button holds it, even if the key-up was not seen.
	if (m_orbiting && !rotating)
		SetOrbiting(false);

	if (pads.present && CameraRTSRotationEnabled.m_value && !IsThumbLocked(XBoxOrbitThumb)) {
		const MOR::Point stick = pads.Stick(XBoxOrbitThumb);
		const float gain = CameraRTSXInputRotate.m_value;
		const float yawIn = pads.Holds(XBoxRotateTrigger) ? dt * m_rotateSpeed * RtsSignedSquare(stick.x) * gain : 0;
		const float tiltIn = pads.Holds(XBoxTiltTrigger) ? -m_rotateSpeed * dt * RtsSignedSquare(stick.y) * gain : 0;
		if (std::fabs(yawIn) > 0.001f || std::fabs(tiltIn) > 0.001f)
			RotateStep(0, yawIn, tiltIn);
	}
	if (m_orbiting) {
		const MOR::Point size = input.GetClientSize();
		const MOR::Point delta = input.TakeMouseDelta();
		// The mouse is measured against half the client size, so 100 pixels in a window 2000 wide
		// give 0.1. A half that comes out as 0 yields no movement instead of a division by zero.
		const int32_t halfW = size.x / 2, halfH = size.y / 2;
		float dx = halfW ? float(delta.x) / float(halfW) : 0, dy = halfH ? float(delta.y) / float(halfH) : 0;
		if (m_rotateLeft || m_rotateRight)
			dx = dy = 0;
		RotateStep(dt, dx, dy);
	}
	// Unless rotation is independent, orbiting suspends panning, because the pan keys and the
	// mouse are then steering the rotation.
	if (CameraRTSRotationIndependent.m_value || !m_orbiting) {
		float ex = 0, ey = 0;
		input.GetCursorScrollDir(int32_t(CameraRTSScrollBorder.m_value), ex, ey);
		PanStep(dt, ex, ey, pads.Stick(XBoxMovementThumb), ctrl, IsThumbLocked(XBoxMovementThumb));
	}
	if (pads.present && XBoxZoomThumb.m_value != "none" && !IsThumbLocked(XBoxZoomThumb) && pads.Holds(XBoxZoomTrigger)) {
		float z = RtsSignedSquare(pads.Stick(XBoxZoomThumb).y) * dt * CameraRTSXInputZoom.m_value;
		if (std::fabs(z) > 0.001f) {
			if (!CameraControlInvertLook.m_value)
				z = -z;
			const float t = m_zoom.Target();
			SetZoomTarget(t + (m_lookatDistZoomIn / m_lookatDistZoomOut + t) * z * m_zoomStep, m_zoomTime);
		}
	}
	// Taking and clearing in one atomic step means that a notch arriving meanwhile is kept for the
	// next frame.
	if (int32_t n = g_rtsZoomSteps.exchange(0); n != 0) {
		float accel = 1;
		if (m_zoomSpeedMod > 0) {
			const int32_t now = int32_t(MOR::GetPreciseTicks(1000));
			const double i = double(now) - m_lastZoomInputTime;
			m_lastZoomInputTime = now;
			// Quick input zooms further. For n = 100 and a modifier of 20, a gap of 2 ms gives
			// 2000 / 401 + 1, about 6, while 100 ms gives almost 1. The + 1 in the divisor covers
			// two inputs in the same millisecond.
			accel = float(std::abs(double(n)) * m_zoomSpeedMod / (100 * i * i + 1) + 1);
		}
		float t = m_zoom.Target();
		// Split into pieces of at most 10 so that the step compounds: from t = 0.5 with the
		// defaults, n = 100 multiplies t + 0.0257 by 1.01 ten times and ends near 0.555. The added
		// distance ratio keeps steps from shrinking to nothing at zoom 0.
		while (n != 0) {
			const int32_t s = std::clamp(n, -10, 10);
			t = t + (t + m_lookatDistZoomIn / m_lookatDistZoomOut) * accel * float(s) * m_zoomStep / 100;
			n -= s;
		}
		SetZoomTarget(t, m_zoomTime);
	}
	const float before = m_zoom.value;
	m_zoom.Advance(dt);
	// Moves the look-at by the change in its floating height, so a zoom change of 0.1 raises it by
	// 6.8 * 0.1 = 0.68 metres with the defaults.
	m_lookAt.value.z += (m_lookatHeightZoomOut - m_lookatHeightZoomIn) * (m_zoom.value - before);
	m_pitch.Advance(dt);
	m_yaw.Advance(dt);
	if (m_yawRestore)
		RestoreYaw(dt);
	// Must follow the look-at, zoom, pitch and yaw changes, as the eye is derived from them. A
	// running eye ease is cancelled because this result replaces it.
	m_eye.value = ComposeEye(m_lookAt.value, m_zoom.value, m_pitch.value, m_yaw.value);
	m_eye.Cancel();

	// Shifts eye and look-at so that the point under the cursor, on the plane at the look-at's
	// height, stays put while zooming. The view's transform still holds the last applied pose,
	// which is why this comes before Apply. Rotation would change the ray itself, hence the
	// !rotating test.
	if (CameraRTSRelativeZoomingMode.m_value && m_zoom.IsRunning() && !rotating && m_view->IsPlaced()) {
		float cx = 0, cy = 0;
		input.GetCursorScrollDir(int32_t(CameraRTSScrollBorder.m_value), cx, cy);
		cx = std::clamp(cx, -1.0f, 1.0f), cy = std::clamp(cy, -1.0f, 1.0f);
		const TCamera& camera = VEX::g_ViewSet ? VEX::g_ViewSet->View(-1).m_camera : m_view->m_camera;
		const float tx = std::tan(camera.m_fovX / 2), ty = std::tan(camera.m_fovY / 2);
		const MOR::Transform& placement = m_view->m_transform;
		const auto axis = [&](int i) {
			return MOR::Pointf{placement.m_rotation[i][0], placement.m_rotation[i][1], placement.m_rotation[i][2]};
		};
		const MOR::Pointf p = placement.m_translation;
		// The up axis is subtracted because cy grows downwards on the screen.
		const MOR::Pointf r = MOR::Normalize3f(axis(2) + axis(0) * (tx * cx) - axis(1) * (ty * cy));
		// Keeps the ray heading down, so a cursor at or above the horizon gives a finite distance
		// ahead.
		const float rz = std::min(r.z, -0.1f);
		const MOR::Pointf& lookAt = m_lookAt.value;
		MOR::Pointf& eye = m_eye.value;
		// With the look-at plane at 0 and r = (0.5, 0, -0.5), an old eye at height 20 gives k1 =
		// 40 and a new one at 10 gives k2 = 20; with both at the same x, deltaX is 20 - 10 = 10.
		const float k1 = (lookAt.z - p.z) / rz, k2 = (lookAt.z - eye.z) / rz;
		const float deltaX = (p.x + k1 * r.x) - (eye.x + k2 * r.x), deltaY = (p.y + k1 * r.y) - (eye.y + k2 * r.y);
		m_lookAt.value.x += deltaX, m_lookAt.value.y += deltaY;
		eye.x += deltaX, eye.y += deltaY;
	}
	Apply();
}

} // namespace BT
