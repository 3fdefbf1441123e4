// How the tactical camera follows the player's input: key and mouse events
// on the game thread set held flags or zoom, turn floors and toggle the
// overview; each frame's input phase reads the held keys, the pads, the
// screen edges and the mouse travel, then pans, turns and zooms.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "BT/cameras/btTacticalCam.h"
#include "MOR/core/appConfig.h"
#include "MOR/math/crTrig.h"
#include "VEX/input/appWindow.h"
#include "VEX/input/crInputController.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

// The Windows virtual key of Shift. While it is held, key presses are passed on and the wheel
// changes floors instead of zoom.
constexpr int32_t kTacShiftKey = 16;

// A negative key is an unbound one and never counts as held; the range test also keeps it from
// reaching the key state lookup.
bool TacKeyHeld(int64_t key) { return key >= 0 && (VEX::GetKeyStateAnyThread(int32_t(key)) & 1); }

bool TacBindingHeld(const VEX::LuaInt& key, const VEX::LuaInt& alt) { return TacKeyHeld(key.m_value) || TacKeyHeld(alt.m_value); }

bool TacIsKey(int32_t vkey, const VEX::LuaInt& key) { return key.m_value >= 0 && vkey == key.m_value; }

bool TacIsBinding(int32_t vkey, const VEX::LuaInt& key, const VEX::LuaInt& alt)
{
	return TacIsKey(vkey, key) || TacIsKey(vkey, alt);
}

// The virtual key of a mouse button pressed (or released) by the event
// kind; 0 for other kinds.
int32_t TacMouseKey(int32_t kind, bool pressed)
{
	using namespace MOR::Terminal;
	// These are the Windows codes of the middle and the two extra buttons. The left and right
	// buttons yield 0, so binding them to a drag has no effect here. Callers test for 0 before
	// they compare, because 0 means no button.
	switch (kind) {
	case MButtonDown: return pressed ? 4 : 0;
	case X1ButtonDown: return pressed ? 5 : 0;
	case X2ButtonDown: return pressed ? 6 : 0;
	case MButtonUp: return pressed ? 0 : 4;
	case X1ButtonUp: return pressed ? 0 : 5;
	case X2ButtonUp: return pressed ? 0 : 6;
	default: return 0;
	}
}

void TacSetDeltaMode(bool on)
{
	if (VEX::AppWindow* window = VEX::g_MainWindow.load())
		window->SetMouseDeltaMode(on);
}

// Reduces a wheel event of whatever size to one step.
float TacSign(int64_t v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

} // namespace

void TacticalCam::ZoomStep(float sign)
{
	// Counts from the end of a running zoom, not from the zoom on screen, so quick steps add up:
	// with a step of 20, a second press while 1.0 eases to 1.2 aims at 1.4. Step and time are both
	// stored in hundredths.
	SetZoom(GetZoomOrEnd() + sign * float(CameraTacZoomStep.m_value) / 100, float(CameraTacZoomTime.m_value) / 100);
}

void TacticalCam::MouseButton(int32_t key, bool pressed, bool& flag, const bool& otherFlag)
{
	(void)key;
	flag = pressed;
	// Turning and zooming by mouse share the window's delta mode. Releasing one button must leave
	// it on while the other drag still runs, hence the look at the other flag.
	if (pressed)
		TacSetDeltaMode(true);
	else if (!otherFlag)
		TacSetDeltaMode(false);
}

int TacticalCam::OnKeyboard(const MOR::Terminal::TKeyboardEvent& event)
{
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	if (m_locked)
		return 1;
	const int32_t vkey = event.vkey;
	// In the editor Alt, Page Up and Page Down are passed on, both pressed and released, whatever
	// they are bound to.
	if (VEX::EditorActive.m_value && (vkey == 18 || vkey == 33 || vkey == 34))
		return 1;
	if (event.kind == MOR::Terminal::KeyDown) {
		if (TacKeyHeld(kTacShiftKey))
			return 1;
		struct Held {
			const VEX::LuaInt &key, &alt;
			bool& flag;
		};
		// A press only raises the flag. No release case exists for these keys below, because
		// ProcessInput drops the flag once neither binding is held.
		for (const Held& h : {Held{CameraTacKeyPanUp, CameraTacKeyPanUpAlt, m_panUp},
							  Held{CameraTacKeyPanDown, CameraTacKeyPanDownAlt, m_panDown},
							  Held{CameraTacKeyPanLeft, CameraTacKeyPanLeftAlt, m_panLeft},
							  Held{CameraTacKeyPanRight, CameraTacKeyPanRightAlt, m_panRight},
							  Held{CameraTacKeyRotateLeft, CameraTacKeyRotateLeftAlt, m_rotateLeft},
							  Held{CameraTacKeyRotateRight, CameraTacKeyRotateRightAlt, m_rotateRight}})
			if (TacIsBinding(vkey, h.key, h.alt)) {
				h.flag = true;
				return 0;
			}
		const bool zoomIn = TacIsBinding(vkey, CameraTacKeyZoomIn, CameraTacKeyZoomInAlt);
		// With one step per press the latch stops repeated key-down events from zooming on;
		// releasing a zoom key opens it again. One latch serves both directions.
		if (!m_zoomKeyLatch && (zoomIn || TacIsBinding(vkey, CameraTacKeyZoomOut, CameraTacKeyZoomOutAlt))) {
			m_zoomKeyLatch = CameraTacZoomOneStepPerBtnPress.m_value;
			ZoomStep(zoomIn ? -1.0f : 1.0f);
			return 0;
		}
		const bool floorUp = TacIsKey(vkey, CameraTacFloorUp);
		if (floorUp || TacIsKey(vkey, CameraTacFloorDown)) {
			// While an object is followed the key is still consumed, but the floor stays.
			if (!m_followTarget)
				SetFloor(m_floor + (floorUp ? 1 : -1), m_moveTime, m_verticalMoveTime);
			return 0;
		}
		if (TacIsKey(vkey, CameraTacKeyRotateWithMouse)) {
			MouseButton(vkey, true, m_rotateWithMouse, m_zoomWithMouse);
			return 0;
		}
		if (TacIsKey(vkey, CameraTacKeyZoomWithMouse)) {
			MouseButton(vkey, true, m_zoomWithMouse, m_rotateWithMouse);
			return 0;
		}
		return 1;
	}
	if (event.kind == MOR::Terminal::KeyUp) {
		if (m_zoomKeyLatch && (TacIsBinding(vkey, CameraTacKeyZoomIn, CameraTacKeyZoomInAlt) ||
							   TacIsBinding(vkey, CameraTacKeyZoomOut, CameraTacKeyZoomOutAlt))) {
			m_zoomKeyLatch = false;
			return 0;
		}
		// The overview toggles on release, so holding the key cannot flip it back and forth.
		if (TacIsBinding(vkey, CameraTacKeyOverview, CameraTacKeyOverviewAlt)) {
			if (!m_forceOverview && !m_lockedMovement) {
				if (m_inOverview)
					LeaveOverview();
				else
					EnterOverview();
			}
			return 0;
		}
		if (TacIsKey(vkey, CameraTacKeyRotateWithMouse)) {
			MouseButton(vkey, false, m_rotateWithMouse, m_zoomWithMouse);
			return 0;
		}
		if (TacIsKey(vkey, CameraTacKeyZoomWithMouse)) {
			MouseButton(vkey, false, m_zoomWithMouse, m_rotateWithMouse);
			return 0;
		}
	}
	return 1;
}

int TacticalCam::OnMouse(const MOR::Terminal::TMouseEvent& event)
{
	std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
	if (m_locked)
		return 1;
	const int32_t pressed = TacMouseKey(event.kind, true), released = TacMouseKey(event.kind, false);
	if (pressed && TacIsKey(pressed, CameraTacKeyRotateWithMouse)) {
		MouseButton(pressed, true, m_rotateWithMouse, m_zoomWithMouse);
	} else if (released && TacIsKey(released, CameraTacKeyRotateWithMouse)) {
		MouseButton(released, false, m_rotateWithMouse, m_zoomWithMouse);
	} else if (event.kind == MOR::Terminal::Wheel) {
		// The setting is a factor: a negative value reverses the wheel, and 0 makes it do nothing.
		const int64_t w = int64_t(event.wheel) * InvertMouseWheel.m_value;
		if (TacKeyHeld(kTacShiftKey)) {
			if (w != 0 && !m_followTarget)
				SetFloor(m_floor + int32_t(TacSign(w)), m_moveTime, m_verticalMoveTime);
		} else if (!m_lockedMovement && w != 0) {
			ZoomStep(TacSign(w));
		}
	}
	// Tested apart from the chain above, so one button bound to both drags starts and ends both.
	// On release the first call leaves delta mode on, since the zoom flag is still set, and this
	// one turns it off.
	if (pressed && TacIsKey(pressed, CameraTacKeyZoomWithMouse))
		MouseButton(pressed, true, m_zoomWithMouse, m_rotateWithMouse);
	else if (released && TacIsKey(released, CameraTacKeyZoomWithMouse))
		MouseButton(released, false, m_zoomWithMouse, m_rotateWithMouse);
	return 1;
}

void TacticalCam::ReadGamepad(MOR::Point& stick, int32_t& zoomAxis, bool& rotateLeft, bool& rotateRight)
{
	stick = {0, 0, MOR::nInvalidZ};
	zoomAxis = 0;
	rotateLeft = rotateRight = false;
	MOR::RCPtr<MOR::CInputController> pads = MOR::GetGamepads();
	if (!pads)
		return;
	MOR::Point right{0, 0, MOR::nInvalidZ};
	const uint8_t threshold = pads->GetTriggerThreshold();
	for (uint32_t pad = 0, count = pads->GetMaxControllers(); pad < count; ++pad) {
		if (!pads->IsConnected(pad))
			continue;
		const MOR::Point left = pads->GetLeftThumb(pad);
		stick.x += left.x, stick.y += left.y;
		// Pulling either trigger past the threshold takes that pad's right stick away from the
		// camera; its left stick still pans.
		if (pads->GetLeftTrigger(pad) <= threshold && pads->GetRightTrigger(pad) <= threshold) {
			const MOR::Point r = pads->GetRightThumb(pad);
			right.x += r.x, right.y += r.y;
		}
	}
	zoomAxis = right.y;
	// Also keeps the division by length below from dividing by zero.
	if (right.x == 0 && right.y == 0)
		return;
	// Against the four directions right, left, down and up: the smallest dot
	// product names the side the stick points away from.
	const double length = std::sqrt(double(right.x) * right.x + double(right.y) * right.y);
	const int32_t nx = int32_t(right.x * 4096 / length), ny = int32_t(right.y * 4096 / length);
	// The minimum is minus the larger of |nx| and |ny|. A stick at (-30000, 10000) gives nx =
	// -3885 and ny = 1295, so m equals nx and the camera turns right. On an exact diagonal turning
	// wins over zooming.
	const int32_t m = std::min(std::min(nx, -nx), std::min(-ny, ny));
	if (m == nx)
		rotateRight = true;
	else if (m == -nx)
		rotateLeft = true;
	if (rotateLeft || rotateRight)
		zoomAxis = 0;
}

void TacticalCam::ProcessInput(float dt)
{
	VEX::AppWindow* window = VEX::g_MainWindow.load();
	// Must run before the pads and screen edges are read: they raise the same flags, and this
	// check clears them next frame unless a bound key is held. Turning and panning from those
	// sources therefore has to be renewed every frame.
	m_rotateLeft = m_rotateLeft && TacBindingHeld(CameraTacKeyRotateLeft, CameraTacKeyRotateLeftAlt);
	m_rotateRight = m_rotateRight && TacBindingHeld(CameraTacKeyRotateRight, CameraTacKeyRotateRightAlt);
	m_panUp = m_panUp && TacBindingHeld(CameraTacKeyPanUp, CameraTacKeyPanUpAlt);
	m_panDown = m_panDown && TacBindingHeld(CameraTacKeyPanDown, CameraTacKeyPanDownAlt);
	m_panLeft = m_panLeft && TacBindingHeld(CameraTacKeyPanLeft, CameraTacKeyPanLeftAlt);
	m_panRight = m_panRight && TacBindingHeld(CameraTacKeyPanRight, CameraTacKeyPanRightAlt);

	MOR::Point stick;
	int32_t zoomAxis = 0;
	bool padLeft = false, padRight = false;
	ReadGamepad(stick, zoomAxis, padLeft, padRight);
	m_rotateLeft = m_rotateLeft || padLeft;
	m_rotateRight = m_rotateRight || padRight;

	if (m_inOverview && !m_forceOverview && m_lockedMovement)
		LeaveOverview();

	if (window && CameraTacMouseEdgeScrolling.m_value) {
		float x = 0, y = 0;
		window->GetCursorFactors(int32_t(CameraTacScrollBorder.m_value), &x, &y);
		const float b = m_scrollBorder;
		const bool outside = CameraScrollOutsideWindow.m_value != 0;
		const auto inside = [outside](float v) { return outside || (v >= -1 && v <= 1); };
		// With a border of 0.1, panning left starts below -0.9. Beyond -1 or 1 it continues only
		// if scrolling outside the window is allowed.
		if (!m_panLeft && inside(x) && x < -(1 - b))
			m_panLeft = true;
		else if (!m_panRight && inside(x) && x > 1 - b)
			m_panRight = true;
		if (!m_panUp && inside(y) && y < -(1 - b))
			m_panUp = true;
		else if (!m_panDown && inside(y) && y > 1 - b)
			m_panDown = true;
	}

	float mx = 0, my = 0;
	if (window) {
		const MOR::Point delta = window->m_mouseDelta;
		// The travel is taken even when no drag is active, so movement from before a button press
		// does not pile up and jump.
		window->m_mouseDelta.x = window->m_mouseDelta.y = 0;
		const MOR::Point size = VEX::ReportedClientSize(window);
		const int32_t hw = size.x / 2, hh = size.y / 2;
		mx = hw ? float(delta.x) / float(hw) : 0.0f;
		my = hh ? float(delta.y) / float(hh) : 0.0f;
		// Only the dominant axis survives, and this is decided before the drag flags are applied:
		// a mostly sideways movement does not zoom even if only the zoom button is down.
		if (std::fabs(mx) > std::fabs(my))
			my = 0;
		else if (std::fabs(my) > std::fabs(mx))
			mx = 0;
		if (!m_rotateWithMouse)
			mx = 0;
		if (!m_zoomWithMouse)
			my = 0;
	}
	if (std::fabs(my) >= 0.001f)
		SetZoom((my * dt * float(CameraTacZoomStep.m_value) + 1) * GetZoomOrEnd(), dt);

	m_inputMovingCamera = false;
	if (!m_lockedMovement) {
		// Widened to 64 bits because the squares of summed stick values can exceed 32.
		const int64_t sx = stick.x, sy = stick.y;
		const bool stickMoved = MOR::ISqrt64(uint64_t(sx * sx + sy * sy)) > 1024;
		if (m_panUp || m_panDown || m_panLeft || m_panRight || stickMoved) {
			Pan(dt, stick);
			m_inputMovingCamera = true;
		}
	}

	const bool mouseTurns = std::fabs(mx) >= 0.001f;
	if (m_rotateLeft || m_rotateRight || mouseTurns) {
		const float s = CameraControlInvertRotation.m_value ? -1.0f : 1.0f;
		// Positive angles turn left; left and right held together cancel out. Keys and pads turn
		// at a rate scaled by dt, the mouse by its travel.
		float a = 0;
		if (m_rotateLeft)
			a += dt * m_rotationSpeed * s;
		if (m_rotateRight)
			a -= dt * m_rotationSpeed * s;
		if (mouseTurns)
			a += mx * m_rotationSpeedWithMouse * s;
		// A running turn carries on from what it has left to do.
		float leftover = m_yawRemaining > m_moveTime - 5 * dt ? m_yawEnd - m_yawApplied : 0.0f;
		// Reversing direction drops the remainder, so the camera answers at once.
		if (leftover * a < 0)
			leftover = 0;
		const float duration = mouseTurns ? dt : (m_interpolationMode == 0 ? 0.0f : m_moveTime);
		Rotate(leftover + a, duration);
	}

	if (!m_lockedMovement && std::abs(zoomAxis) > 1024)
		SetZoom((-(float(zoomAxis) / 32768) * dt * float(CameraTacZoomStepGamepad.m_value) / 100 + 1) * GetZoomOrEnd(),
				dt);
}

} // namespace BT
