/*
 * Flies a view freely with keyboard, mouse and gamepads. Attach registers for wheel events, loads
 * the speeds and remembers the field-of-view setting, which Detach puts back. In between, Update
 * gathers the input of a frame into an FlyInput, turns it into yaw and pitch, rebuilds the
 * rotation from these and then moves the eye along the new axes. Wheel events only add to m_wheel,
 * which the next active Update takes. The pad buttons change shared settings, so their effect
 * outlasts the frame and reaches beyond one camera.
 */
#include "BT/cameras/btCameraFly.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "BT/cameras/btCameraInput.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderWorld.h"
#include "MOR/core/appConfig.h"
#include "VEX/input/crInputController.h"
#include "VEX/script/luaCallback.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

// Metres per second at the full input amount, before the height and pad factors of Update.
VEX::LuaFloat CameraFlySpeed("bt.CameraFlySpeed", 150.0f);
VEX::LuaFloat CameraFlyScrollSpeed("bt.CameraFlyScrollSpeed", 20.0f);
VEX::LuaFloat CameraFlyAccelerationTime("bt.CameraFlyAccelerationTime", 1.0f);
VEX::LuaFloat CameraFlyRotationSpeed("bt.CameraFlyRotationSpeed", 2.0f);
VEX::LuaInt CameraFlyFOVStep("bt.CameraFlyFOVStep", 20);
VEX::LuaInt CameraControlControllerPanSpeed("const.CameraControlControllerPanSpeed", 1000);
VEX::LuaBool CameraFlyLeftStickMovesFlat("bt.CameraFlyLeftStickMovesFlat", true);
VEX::LuaBool CameraFlyRightStickYMovesUpDown("bt.CameraFlyRightStickYMovesUpDown", true);

struct FlyKeyBinding {
	VEX::LuaInt main, alt;
	bool IsDown(ICameraInput& input) const
	{
		// -1 means that no key is bound, so it must not reach IsKeyDown.
		return (main.m_value != -1 && input.IsKeyDown(int32_t(main.m_value))) ||
			   (alt.m_value != -1 && input.IsKeyDown(int32_t(alt.m_value)));
	}
};

// FLY_KEY(MoveUp, 81, -1) defines FlyKeyMoveUp with the settings "bt.CameraFlyKeyMoveUp" and
// "bt.CameraFlyKeyMoveUpAlt".
#define FLY_KEY(name, key, altKey) FlyKeyBinding FlyKey##name{{"bt.CameraFlyKey" #name, key}, {"bt.CameraFlyKey" #name "Alt", altKey}}
FLY_KEY(MoveForward, 87, 38);
FLY_KEY(MoveBackward, 83, 40);
FLY_KEY(MoveLeft, 65, 37);
FLY_KEY(MoveRight, 68, 39);
FLY_KEY(MoveUp, 81, -1);
FLY_KEY(MoveDown, 69, -1);
#undef FLY_KEY

constexpr float kFlyPi = 3.14159265f;
constexpr double kFlyRadiansPerArcMinute = 0.0002908882086657216;
// The wheel narrows or widens the field of view within these (arc-minutes).
constexpr int64_t kFlyWheelFovMax = 7200, kFlyWheelFovMin = 300;

// The pad buttons of the previous read and the repeat pacing of the speed
// buttons, shared by both views' fly cameras.
bool s_flyPadAWasDown = false, s_flyPadBWasDown = false;
int32_t s_flyRepeatMs = 0;

// The current view's camera takes "bt.FovAngle" at once.
void FlyRefreshFov(VEX::TView& fallback)
{
	TCamera& camera = VEX::g_ViewSet ? VEX::g_ViewSet->View(-1).m_camera : fallback.m_camera;
	camera.m_targetFovX = float(double(FovAngle.m_value) * kFlyRadiansPerArcMinute);
	// Clearing both times drops an easing under way, so Update lands on the new angle in this
	// call.
	camera.m_easeRemaining = camera.m_easeElapsed = 0;
	camera.Update();
	camera.UpdateMatrices();
}

// Changes the setting alone; the pad code follows it with FlyRefreshFov to make the camera take
// it.
void FlyAddFov(int64_t delta)
{
	FovAngle.Set(FovAngle.m_value + delta);
}

int64_t FlyIntSqrt(int64_t v) { return int64_t(std::sqrt(double(v))); }

// The amounts of one frame's input, 0 .. 32768 each.
struct FlyInput {
	int32_t left = 0, right = 0, forward = 0, backward = 0, up = 0, down = 0;
	int32_t turnLeft = 0, turnRight = 0, lookUp = 0, lookDown = 0;
	int32_t upTrigger = 0, downTrigger = 0;
	bool padMoving = false, orbit = false;
};

// One pad's buttons: field of view, the two toggles and the repeated speed
// settings.
void FlyPadButtons(MOR::CInputController& pads, uint32_t pad, float dt, VEX::TView& view)
{
	const auto down = [&](uint16_t mask) { return pads.IsButtonDown(pad, mask); };
	// Acts on every read while the stick is held down, not once per press.
	if (down(platform::kXInputLeftThumb)) {
		FlyAddFov(CameraFlyFOVStep.m_value);
		FlyRefreshFov(view);
	} else if (down(platform::kXInputRightThumb)) {
		FlyAddFov(-CameraFlyFOVStep.m_value);
		FlyRefreshFov(view);
	}
	const bool a = down(platform::kXInputA), b = down(platform::kXInputB);
	// The toggles act on release: the previous read found the button down and this one finds it
	// up.
	if (s_flyPadAWasDown && !a)
		CameraFlyLeftStickMovesFlat.Set(!CameraFlyLeftStickMovesFlat.m_value);
	if (s_flyPadBWasDown && !b)
		CameraFlyRightStickYMovesUpDown.Set(!CameraFlyRightStickYMovesUpDown.m_value);
	s_flyPadAWasDown = a, s_flyPadBWasDown = b;

	const bool up = down(platform::kXInputDPadUp), dn = down(platform::kXInputDPadDown);
	const bool lf = down(platform::kXInputDPadLeft), rt = down(platform::kXInputDPadRight);
	const bool x = down(platform::kXInputX), y = down(platform::kXInputY);
	const bool any = up || dn || lf || rt || x || y;
	// A count of 0 lets the step through, so a fresh press acts at once. Held at 16 ms a frame,
	// the count reaches 208 on the 13th frame and is cleared, and the 14th steps again. Letting go
	// clears it too.
	if (any && s_flyRepeatMs == 0) {
		if (up || dn)
			CameraControlControllerPanSpeed.Set(std::clamp<int64_t>(CameraControlControllerPanSpeed.m_value + (up ? 50 : -50), 50, 2000));
		if (lf || rt)
			CameraFlyRotationSpeed.Set(std::clamp(CameraFlyRotationSpeed.m_value + (lf ? -0.05f : 0.05f), 0.1f, 4.0f));
		if (x || y)
			CameraFlyFOVStep.Set(std::clamp<int64_t>(CameraFlyFOVStep.m_value + (x ? -2 : 2), 2, 100));
		// Called after the settings are stored, so the script finds the new values.
		VEX::LuaCallWriter("SyncCameraControllerSpeedOptions");
	}
	if (any)
		s_flyRepeatMs += int32_t(dt * 1000);
	if (s_flyRepeatMs > 200 || (s_flyRepeatMs != 0 && !any))
		s_flyRepeatMs = 0;
}

// Merges all connected pads into what the keys have already set. Each direction keeps its largest
// amount, so devices do not add up.
void FlyReadPads(ICameraInput& input, float dt, VEX::TView& view, FlyInput& in)
{
	const MOR::RCPtr<MOR::CInputController> pads = input.GetPads();
	if (!pads)
		return;
	const int32_t threshold = pads->GetTriggerThreshold();
	for (uint32_t pad = 0, n = pads->GetMaxControllers(); pad < n; ++pad) {
		if (!pads->IsConnected(pad))
			continue;
		const MOR::Point l = pads->GetLeftThumb(pad), r = pads->GetRightThumb(pad);
		// The dead zone is tested for the stick as a whole: once one axis leaves it, the other
		// counts too, however small.
		if (std::abs(l.x) > 2048 || std::abs(l.y) > 2048) {
			in.padMoving = true;
			// A stick at x = -20000 offers 20000 to left and -20000 to right; max drops the
			// negative one.
			in.left = std::max(in.left, -l.x), in.right = std::max(in.right, l.x);
			in.backward = std::max(in.backward, -l.y), in.forward = std::max(in.forward, l.y);
		}
		if (std::abs(r.x) > 2048 || std::abs(r.y) > 2048) {
			in.turnRight = std::max(in.turnRight, r.x), in.turnLeft = std::max(in.turnLeft, -r.x);
			if (CameraFlyRightStickYMovesUpDown.m_value) {
				// Keeps a sideways push from also climbing. (20000, 3000) only turns, (20000,
				// 6000) turns and climbs, and (1000, 3000) climbs.
				if (std::abs(r.x) < 2048 || std::abs(r.y) > 5000) {
					in.padMoving = true;
					in.down = std::max(in.down, -r.y), in.up = std::max(in.up, r.y);
				}
			} else {
				in.lookUp = std::max(in.lookUp, r.y), in.lookDown = std::max(in.lookDown, -r.y);
			}
		}
		const int32_t lt = pads->GetLeftTrigger(pad), rt = pads->GetRightTrigger(pad);
		const auto fovStep = [&](int32_t trigger) {
			// The scaled trigger reaches its cap at 253. With a step of 20, a trigger of 127 gives
			// 8255 / 16384 * 20, cut to 10, and 255 gives the full 20.
			return int64_t(float(std::min(trigger * 65, 16384)) / 16384 * float(CameraFlyFOVStep.m_value));
		};
		// The left trigger wins when both are pulled.
		if (lt > threshold) {
			if (CameraFlyRightStickYMovesUpDown.m_value) {
				FlyAddFov(fovStep(lt));
				FlyRefreshFov(view);
			} else {
				in.upTrigger = std::min(lt * 65, 16384);
			}
		} else if (rt > threshold) {
			if (CameraFlyRightStickYMovesUpDown.m_value) {
				FlyAddFov(-fovStep(rt));
				FlyRefreshFov(view);
			} else {
				in.downTrigger = std::min(rt * 65, 16384);
			}
		}
		in.orbit = pads->IsButtonDown(pad, platform::kXInputRightShoulder);
		FlyPadButtons(*pads, pad, dt, view);
	}
}

// A move axis: its 2D-normalised form when flat (a row that is already
// level is used as it is).
MOR::Pointf FlyFlatRow(const float (&row)[3])
{
	if (std::fabs(row[2]) <= 0.000001f)
		return {row[0], row[1], row[2]};
	// Scaling back to length 1 keeps the speed when looking down: (0, -0.6, -0.8) becomes (0, -1,
	// 0). A vertical row has no level direction and gives no movement.
	const float length = std::sqrt(row[0] * row[0] + row[1] * row[1]);
	return length > 0 ? MOR::Pointf{row[0] / length, row[1] / length, 0} : MOR::Pointf{0, 0, 0};
}

MOR::Pointf FlyRow(const float (&row)[3]) { return {row[0], row[1], row[2]}; }

} // namespace

// Inverts the forward row that Update builds, (sin yaw * cos pitch, -cos yaw * cos pitch, -sin
// pitch). Any roll of the view is lost. m_view must be set.
void FlyingCam::TakeAnglesFromView()
{
	const float* f = m_view->m_transform.m_rotation[2];
	m_yaw = std::atan2(f[0], -f[1]);
	m_pitch = -std::atan2(f[2], std::sqrt(f[0] * f[0] + f[1] * f[1]));
}

void FlyingCam::Attach()
{
	{
		// Registration changes the terminal's shared target list, hence its lock.
		std::lock_guard<std::recursive_mutex> guard(MOR::Terminal::TargetListLock);
		MOR::Terminal::RegisterTarget(this);
	}
	const float speed = CameraFlySpeed.m_value;
	// A negative setting falls back to 1, while 0 is kept.
	m_speed = speed < 0 ? 1.0f : speed;
	m_slowSpeed = std::max<float>(0.0f, CameraFlyScrollSpeed.m_value);
	if (m_view && m_view->IsPlaced())
		TakeAnglesFromView();
	// Saved before this camera changes the setting, since Detach restores from it.
	m_savedFovAngle = int32_t(FovAngle.m_value);
	// Drops wheel movement left over from an earlier attachment.
	m_wheel = 0;
}

void FlyingCam::Detach()
{
	MOR::Terminal::UnregisterTarget(this);
	if (FovAngle.m_value != m_savedFovAngle)
		FovAngle.Set(m_savedFovAngle);
	// The refresh follows the restored setting, so the camera leaves with the old field of view.
	if (m_view)
		FlyRefreshFov(*m_view);
}

int FlyingCam::OnMouse(const MOR::Terminal::TMouseEvent& event)
{
	if (event.kind != MOR::Terminal::Wheel)
		return 1;
	// Subtracting makes a positive wheel value narrow the field of view in Update.
	m_wheel -= event.wheel;
	return 0;
}

void FlyingCam::Update(float dt)
{
	if (!m_view)
		return;
	MOR::Transform& placement = m_view->m_transform;
	// Done before the early returns, so even a paused or locked camera loses its NaN position,
	// which would spoil all later sums.
	if (!m_view->IsPlaced())
		placement.m_translation = {0, 0, 0};
	if (dt == 0)
		return;
	ICameraInput& input = CameraInput();
	// Delta mode should be the opposite of locked, so equal values mean it has to be switched.
	// This comes before the return for a locked camera, which would otherwise keep the mode on.
	if (input.IsMouseDeltaMode() == bool(m_locked))
		input.SetMouseDeltaMode(!m_locked);
	if (m_locked || !input.IsWindowActive())
		return;

	// exchange reads and clears the total in one step, so no event gets lost between the two. Only
	// the sign counts: a frame changes the angle by 5 minutes of arc however far the wheel went.
	if (const int32_t wheel = m_wheel.exchange(0); wheel > 0 && FovAngle.m_value < kFlyWheelFovMax)
		FlyAddFov(5);
	else if (wheel < 0 && FovAngle.m_value > kFlyWheelFovMin)
		FlyAddFov(-5);

	FlyInput in;
	// Shift switches the movement keys off but not the pads. Control doubles the amount, which the
	// speed curve below turns into much more than double the speed.
	if (!input.IsKeyDown(kCameraKeyShift)) {
		const int32_t k = input.IsKeyDown(kCameraKeyControl) ? 32768 : 16384;
		for (auto [key, amount] : {std::pair{&FlyKeyMoveLeft, &in.left}, std::pair{&FlyKeyMoveRight, &in.right},
								   std::pair{&FlyKeyMoveForward, &in.forward}, std::pair{&FlyKeyMoveBackward, &in.backward},
								   std::pair{&FlyKeyMoveUp, &in.up}, std::pair{&FlyKeyMoveDown, &in.down}})
			*amount = key->IsDown(input) ? k : 0;
	}
	FlyReadPads(input, dt, *m_view, in);

	const MOR::Point size = input.GetClientSize();
	const MOR::Point mouse = input.TakeMouseDelta();
	const int32_t halfW = size.x / 2, halfH = size.y / 2;
	// Moving the mouse by half the client width turns by 1 radian, independent of dt. An empty
	// client area gives no turn instead of a division by 0.
	float yawDelta = halfW ? float(mouse.x) / float(halfW) : 0;
	float pitchDelta = halfH ? float(mouse.y) / float(halfH) : 0;
	const float turn = float(in.turnRight - in.turnLeft) / 32767;
	// Squaring with the sign kept gives fine control near the centre: half deflection turns at a
	// quarter of the speed. Results up to 0.001 rad are ignored.
	if (const float q = CameraFlyRotationSpeed.m_value * dt * turn * std::fabs(turn); std::fabs(q) > 0.001f)
		yawDelta += CameraControlInvertRotation.m_value ? -q : q;
	const float look = float(in.lookUp - in.lookDown) / 32767;
	if (const float q = CameraFlyRotationSpeed.m_value * dt * look * std::fabs(look); std::fabs(q) > 0.001f)
		pitchDelta += CameraControlInvertLook.m_value ? -q : q;

	MOR::Point pivotUnits;
	// Orbiting needs an actual turn and a view that looks clearly downwards. The ground query
	// stands last so that it runs only when the rest holds.
	const bool pivot = in.orbit && (yawDelta != 0 || pitchDelta != 0) && placement.m_rotation[2][2] < -0.1f &&
					   input.GetGroundUnderScreenCentre(pivotUnits);
	if (pivot)
		yawDelta = -yawDelta;
	// Stops at straight up and straight down, so the view cannot tip over.
	m_pitch = std::clamp(m_pitch + pitchDelta, -kFlyPi / 2, kFlyPi / 2);
	m_yaw += yawDelta;
	// Wraps the yaw into -pi .. pi: 3.2 becomes about -3.083.
	if (m_yaw > kFlyPi)
		m_yaw -= 2 * kFlyPi;
	else if (m_yaw < -kFlyPi)
		m_yaw += 2 * kFlyPi;
	const float sy = std::sin(m_yaw), cy = std::cos(m_yaw), sp = std::sin(m_pitch), cp = std::cos(m_pitch);
	// Right, up and forward; right has no z, so the camera never rolls. Yaw and pitch 0 give (1,
	// 0, 0), (0, 0, 1) and (0, -1, 0).
	const float rows[3][3] = {{cy, sy, 0}, {sy * sp, -cy * sp, cp}, {sy * cp, -cy * cp, -sp}};
	std::copy(&rows[0][0], &rows[0][0] + 9, &placement.m_rotation[0][0]);
	if (pivot) {
		const MOR::Pointf p{float(pivotUnits.x) * 0.001f, float(pivotUnits.y) * 0.001f,
							pivotUnits.IsValidZ() ? float(pivotUnits.z) * 0.001f : 0.0f};
		// The distance is taken from the old position, then the eye is set back by it along the
		// new forward row. The pivot thus stays in the centre of the screen.
		const float d = std::sqrt(MOR::Len2(placement.m_translation - p));
		placement.m_translation = p - FlyRow(placement.m_rotation[2]) * d;
	}

	// The stronger of two opposite directions counts in full; they are not subtracted.
	int64_t x = in.left > in.right ? -in.left : in.right;
	int64_t y = in.down > in.up ? -in.down : in.up;
	int64_t z = (in.backward > in.forward ? -in.backward : in.forward) +
				(in.upTrigger > 0 ? in.upTrigger : -in.downTrigger);
	int64_t n = FlyIntSqrt(x * x + y * y + z * z);
	if (n == 0)
		return;
	// Keeps diagonals from being faster. Forward and right at 32768 each give n = 46340, and both
	// shrink to 23170.
	if (n > 32768) {
		x = x * 32768 / n, y = y * 32768 / n, z = z * 32768 / n;
		n = 32768;
	}
	const float a = float(n - 16384) / 16384;
	// With speeds of 150 and 20, a plain key has n = 16384 and a = 0, giving 20 * 16384 / 32768 =
	// 10 m/s. With Control a is 1 and the result is 150 m/s.
	const float s = ((m_speed - m_slowSpeed) * a * a + m_slowSpeed) * dt / 32768;
	float h = 1;
	if (const VEX::Terrain* terrain = FrameTerrain()) {
		const MOR::Pointf& t = placement.m_translation;
		const MOR::Point at{MetresToUnits(t.x), MetresToUnits(t.y), MetresToUnits(t.z)};
		const float k = float(int64_t(at.z) - terrain->GetHeight(at)) / 60000;
		// Movement slows near the ground: the factor is 1 from 60 m up, 0.5 at 30 m and never
		// below 0.14. Below the terrain the size of the depth counts, so the camera can still get
		// out.
		h = std::max(0.14f, std::fabs(std::min(1.0f, k)));
	}
	const float g = in.padMoving ? float(CameraControlControllerPanSpeed.m_value) / 1000 : 1;
	const bool flat = in.padMoving && CameraFlyLeftStickMovesFlat.m_value;
	const float l = h * s * g;
	// Sorts amounts into 0, 1 .. 16384 and above. Opposite inputs of the same class cancel, so
	// holding left and right together does not move.
	const auto differs = [](int32_t p, int32_t q) { return (p + 16383) / 16384 != (q + 16383) / 16384; };
	if (differs(in.left, in.right))
		placement.m_translation = placement.m_translation +
								  (flat ? FlyFlatRow(placement.m_rotation[0]) : FlyRow(placement.m_rotation[0])) * (float(x) * l);
	if (differs(in.down, in.up))
		placement.m_translation = placement.m_translation +
								  (flat ? MOR::Pointf{0, 0, 1} : FlyRow(placement.m_rotation[1])) * (float(y) * l);
	if (differs(in.backward, in.forward))
		placement.m_translation = placement.m_translation +
								  (flat ? FlyFlatRow(placement.m_rotation[2]) : FlyRow(placement.m_rotation[2])) * (float(z) * l);
	// The triggers move straight along world z by s alone, without the height and pan factors.
	// Their share in z above is what gets a lone trigger past the n == 0 return.
	if (in.upTrigger > 0)
		placement.m_translation.z += float(in.upTrigger) * s;
	else if (in.downTrigger > 0)
		placement.m_translation.z -= float(in.downTrigger) * s;
}

const char* FlyingCam::PersistRecord(MOR::PersistWriteStream& stream) const
{
	// The base record comes first, then the two speeds; UnpersistRecord has to read in the same
	// order.
	if (const char* error = FrameController::PersistRecord(stream))
		return error;
	if (const char* error = stream.Write(m_speed))
		return error;
	return stream.Write(m_slowSpeed);
}

const char* FlyingCam::UnpersistRecord(MOR::PersistReadStream& stream)
{
	// The base call also clears m_view. Attach sets both speeds from the settings, so attaching
	// afterwards replaces the values read here.
	if (const char* error = FrameController::UnpersistRecord(stream))
		return error;
	if (const char* error = stream.Read(m_speed))
		return error;
	return stream.Read(m_slowSpeed);
}

} // namespace BT
