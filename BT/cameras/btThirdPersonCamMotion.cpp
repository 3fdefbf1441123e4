// How the third-person camera moves: its starting placement, the turns of
// mouse, sticks and auto-rotation, the follow step (direct or through the
// spring integrator), lining up behind a character and the frame's Update.
#include <algorithm>
#include <cmath>

#include "BT/cameras/btCameraInput.h"
#include "BT/cameras/btThirdPersonCam.h"
#include "BT/frame/btRenderWorld.h"
#include "MOR/core/appConfig.h"
#include "MOR/math/crQuat.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/input/crInputController.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

constexpr float kTpMotionRadiansPerArcMinute = 0.00029088822f;
// Stick units (signed 16 bits) to arc-minutes per second per rotation speed.
constexpr double kTpStickScale = 0.0018310546875;

int32_t TpMotionClamp(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The angle wrapped into (-10800, 10800].
int32_t TpWrapHalfTurn(int64_t a)
{
	// The remainder takes the sign of a, so one correction is enough. 20400 (340 degrees) becomes
	// -1200, and -10800 becomes 10800, which leaves a single value for the half turn.
	int64_t r = a % MOR::nFullTurn;
	if (r > 10800)
		r -= MOR::nFullTurn;
	else if (r <= -10800)
		r += MOR::nFullTurn;
	return int32_t(r);
}

MOR::Point TpRaised(const MOR::Point& p, int64_t dz)
{
	return {p.x, p.y, p.IsValidZ() ? TpMotionClamp(p.z + dz) : MOR::nInvalidZ};
}

// a + b where b's z counts only when both have one; a keeps its own z
// otherwise.
MOR::Point TpAddKeepZ(const MOR::Point& a, const MOR::Point& b)
{
	MOR::Point r = TpPointAdd(a, b);
	if (!r.IsValidZ())
		r.z = a.z;
	return r;
}

MOR::Point TpRotateZ(const MOR::Point& p, float sine, float cosine)
{
	return MOR::RotateAxisSinCos(p, {0, 0, 1}, sine, cosine);
}

} // namespace

// Chooses a first eye and look-at, then lets the attached objects override them. An unplaced view
// starts over the middle of the terrain, a placed one from its own position and heading. If the
// objects have a valid average position, only that heading survives: the look-at moves to them and
// the eye is set back from it.
void ThirdPersonCam::Attach()
{
	std::lock_guard<std::recursive_mutex> guard(g_thirdPersonCamLock);
	m_alignWatch = 0;
	CameraInput().SetMouseDeltaMode(m_mouseControl != 0);
	const int32_t now = Now();
	MOR::Point eye{0, 0, MOR::nInvalidZ}, lookAt{0, 0, MOR::nInvalidZ};
	if (!m_view || !m_view->IsPlaced()) {
		if (const VEX::Terrain* terrain = VEX::GetTerrain()) {
			const MOR::Point c{terrain->m_worldWidth / 2, terrain->m_worldHeight / 2, 0};
			const int32_t g = terrain->GetHeight(c);
			eye = {c.x - 2000, c.y, g + 3000};
			lookAt = {c.x, c.y, g + 2000};
		}
	} else {
		const MOR::Transform& placement = m_view->m_transform;
		eye = {MetresToUnits(placement.m_translation.x), MetresToUnits(placement.m_translation.y),
			MetresToUnits(placement.m_translation.z)};
		const float* f = placement.m_rotation[2];
		MOR::Point fwd{MetresToUnits(f[0]), MetresToUnits(f[1]), MetresToUnits(f[2])};
		fwd.SetLen2D(DistanceAtPitch(m_pitch));
		lookAt = {MOR::WrapAdd(eye.x, fwd.x), MOR::WrapAdd(eye.y, fwd.y), eye.z};
	}
	const MOR::Point follow = PublishFollowPos();
	if (!follow.IsValid()) {
		SetEye(eye, 0);
		m_lookAt.SetNow(lookAt, now);
	} else {
		const MOR::Point target = TpRaised(follow, CameraVerticalOffset.m_value);
		SetEye(TpPointSub(target, MakeEyeOffset(TpPointSub(lookAt, eye), m_pitch)), 0);
		m_lookAt.SetNow(target, now);
	}
	PublishLookAt();
	m_smoothPos = m_lookAt.to;
	m_smoothTarget = MOR::InvalidPoint;
	std::fill_n(m_smoothVelocity, 3, 0.0f);
}

// Refreshes the published points, lets input and follow move the stored eye and look-at, then
// builds the frame's view from copies. Zoom, pan, probe and terrain clearance change only those
// copies, so they do not add up from frame to frame.
void ThirdPersonCam::Update(float dt)
{
	std::lock_guard<std::recursive_mutex> guard(g_thirdPersonCamLock);
	if (!m_view)
		return;
	// Dead objects go first, as later steps call methods on the entries. The last entry fills the
	// gap and i stays put, so the moved one is tested too; this can change which object is first.
	for (size_t i = 0; i < m_attachedObjects.size();) {
		VEX::GameObject* object = m_attachedObjects[i];
		if (object && object->IsAlive()) {
			++i;
			continue;
		}
		m_attachedObjects[i] = m_attachedObjects.back();
		m_attachedObjects.pop_back();
	}
	// Input and follow read these values, through GetYaw, ChangePitch and UpdateFollow, so they
	// must be fresh before either runs.
	PublishEye();
	PublishLookAt();
	PublishFollowPos();

	const InputMoves moves = HandleInput(dt);
	// Either move starts the align watch, but only a stick move arms the timer in UpdateFollow.
	// The mouse is tested first because the stick flag also counts mouse motion.
	if (moves.mouse) {
		m_alignWatch = 1;
		m_alignWatchStick = 0;
	} else if (moves.stick) {
		m_alignWatch = 1;
		m_alignWatchStick = 1;
		m_alignWatchStart = -1;
	}
	UpdateFollow(dt);

	// The base's offsets are added once, by LookAtWithOffsets below.
	const int32_t now = Now();
	MOR::Point eye = m_eye.At(now);
	const MOR::Point target = m_publishedLookAt.Read();
	if (eye == target)
		return;

	MOR::Point v = TpPointSub(eye, target);
	v.SetLen(TpMotionClamp(int64_t(m_zoom.At(now)) * int64_t(v.Len()) / 10000));
	eye = TpPointAdd(target, v);

	// From here yaw only turns the pan and roll only goes to the view, so binding to an object's
	// rotation does not swing the eye round the target.
	int32_t yaw = GetYaw();
	int32_t roll = m_roll.At(now);
	if (m_bindToObjRotation != kBindOff && !m_attachedObjects.empty()) {
		VEX::GameObject* object = m_attachedObjects.front();
		int32_t r = 0, p = 0, y = 0;
		object->GetRotationQuat(object->GetObjectTime()).GetRollPitchYaw(r, p, y);
		if (m_bindToObjRotation == kBindInverse)
			yaw = y, roll = r;
		else if (m_bindToObjRotation == kBindFollow)
			yaw = -y, roll = -r;
	}

	MOR::Point pan = m_pan.At(now);
	for (int32_t* c : {&pan.x, &pan.y})
		*c = std::clamp(*c, -kTpMaxLength, kTpMaxLength);
	pan = MOR::RotateAxis(pan, {0, 0, 1}, yaw);
	eye = TpAddKeepZ(eye, pan);
	if (m_collisionAdjust) {
		const MOR::Point kept = eye;
		if (AdjustForCollision(eye, target, int32_t(CameraMinLookAtDist.m_value), int32_t(CameraMinObstacleDist.m_value),
				int32_t(CameraMinTerrainDist.m_value))) {
			// The eye already holds the full pan, so the distance the probe moved it horizontally
			// is taken off the look-at's share: a pan of 800 with the eye moved 300 leaves 500,
			// and 0 is the least.
			const int64_t panLen = int64_t(MOR::Point{pan.x, pan.y, MOR::nInvalidZ}.Len());
			const int64_t moved = int64_t(TpPointSub({kept.x, kept.y, MOR::nInvalidZ}, {eye.x, eye.y, MOR::nInvalidZ}).Len());
			pan.SetLen(TpMotionClamp(std::max<int64_t>(0, panLen - moved)));
		}
	}
	const int64_t clearance = Camera3pTerrainCollisionHeight.m_value;
	if (clearance > 0 && eye.IsValidZ())
		if (const VEX::Terrain* terrain = FrameTerrain()) {
			// The higher of water and ground counts: ground 5000, water 5200 and clearance 1000
			// lift a lower eye to 6200. This follows the probe, so the clearance holds wherever
			// the probe put the eye.
			const int64_t ground = std::max(terrain->GetWaterHeight(eye), terrain->GetHeight(eye));
			eye.z = TpMotionClamp(std::max<int64_t>(eye.z, ground + clearance));
		}
	const MOR::Point lookAt = TpAddKeepZ(target, pan);
	LookAtWithOffsets(eye, lookAt, roll);
}

ThirdPersonCam::InputMoves ThirdPersonCam::HandleInput(float dt)
{
	InputMoves moves;
	if (!m_followEnabled || m_attachedObjects.empty())
		return moves;
	ICameraInput& input = CameraInput();
	double yaw = 0, pitch = 0;
	if (m_mouseControl && input.IsWindowActive()) {
		const MOR::Point delta = input.TakeMouseDelta();
		const MOR::Point size = input.GetClientSize();
		const int32_t halfW = size.x / 2, halfH = size.y / 2;
		// A window without a client area turns nothing.
		if (halfW)
			yaw = double(delta.x) / halfW * (3 * CameraControlMouseSensitivityX.m_value);
		if (halfH)
			pitch = double(delta.y) / halfH * CameraControlMouseSensitivityY.m_value;
		moves.mouse = std::fabs(yaw) > 0.001 || std::fabs(pitch) > 0.001;
	}
	if (const MOR::RCPtr<MOR::CInputController> pads = input.GetPads()) {
		int64_t sx = 0, sy = 0;
		for (uint32_t pad = 0, count = std::min<uint32_t>(pads->GetMaxControllers(), 32); pad < count; ++pad)
			if (m_controllerMask & (1u << pad)) {
				const MOR::Point stick = pads->GetLeftThumb(pad);
				sx += stick.x, sy += stick.y;
			}
		// A full stick of 32768 times kTpStickScale is 60, so a speed of 240 gives 14400
		// arc-minutes, 240 degrees, a second. The selected sticks are summed: two pushed together
		// turn twice as fast.
		const double rate = double(dt) * double(CameraControlRotationSpeed.m_value) * kTpStickScale;
		yaw += std::trunc(double(sx) * rate);
		if (std::llabs(sy) > CameraControlPitchTreshold.m_value)
			pitch -= std::trunc(double(sy) * rate);
		moves.stick = std::fabs(yaw) > 0.001 || std::fabs(pitch) > 0.001;
	}
	// Added after both flags are set, so auto-rotation does not count as a player's move and
	// leaves the align watch alone.
	yaw += double(dt) * m_autoRotateSpeed;
	if (CameraControlInvertRotation.m_value)
		yaw = -yaw;
	if (CameraControlInvertLook.m_value)
		pitch = -pitch;
	if (std::fabs(yaw) > 0.001)
		RotateYaw(float(yaw));
	// A running pitch reset shuts out the player's pitch. The range test also serves ChangePitch,
	// whose std::clamp needs a lower bound not above the upper.
	if (!m_resetPitch && CameraMinPitch.m_value < CameraMaxPitch.m_value && std::fabs(pitch) > 0.001)
		ChangePitch(float(pitch));
	return moves;
}

// Swings the eye round the look-at. With the spring on, the smoothed position and its velocity are
// turned about the spring's target as well, so the camera's lag keeps its direction relative to
// the view.
void ThirdPersonCam::RotateYaw(float arcMinutes)
{
	const float a = arcMinutes * kTpMotionRadiansPerArcMinute;
	const float s = std::sin(a), c = std::cos(a);
	const MOR::Point rel = TpRotateZ(TpPointSub(m_lookAt.to, m_eye.to), s, c);
	MOR::Point lookAt = m_lookAt.to;
	if (Camera3pLerp.m_value != 0) {
		if (!m_smoothTarget.IsValid())
			return;
		m_smoothPos = TpPointAdd(m_smoothTarget, TpRotateZ(TpPointSub(m_smoothPos, m_smoothTarget), s, c));
		const MOR::Point v = TpRotateZ({TpMotionClamp(int64_t(m_smoothVelocity[0])), TpMotionClamp(int64_t(m_smoothVelocity[1])),
										   TpMotionClamp(int64_t(m_smoothVelocity[2]))},
			s, c);
		m_smoothVelocity[0] = float(v.x), m_smoothVelocity[1] = float(v.y), m_smoothVelocity[2] = float(v.z);
		lookAt = m_smoothPos;
	}
	SetEye(TpPointSub(lookAt, MakeEyeOffset(rel, m_pitch)), 0);
	m_lookAt.SetNow(lookAt, Now());
	PublishLookAt();
}

void ThirdPersonCam::ChangePitch(float arcMinutes)
{
	// Fractions are cut off, so 0.7 changes nothing; at a limit the early return also leaves the
	// eye alone.
	const int32_t p = int32_t(std::clamp<int64_t>(int64_t(m_pitch) + int64_t(arcMinutes), CameraMinPitch.m_value,
		CameraMaxPitch.m_value));
	if (p == m_pitch)
		return;
	m_pitch = p;
	const MOR::Point eye = m_eye.At(Now()), lookAt = m_publishedLookAt.Read();
	SetEye(TpPointSub(lookAt, MakeEyeOffset(TpPointSub(lookAt, eye), p)), 0);
	m_lookAt.SetNow(lookAt, Now());
	PublishLookAt();
}

void ThirdPersonCam::UpdateFollow(float dt)
{
	if (!m_followEnabled || m_attachedObjects.empty())
		return;
	const MOR::Point follow = m_publishedFollowPos.Read();
	if (!follow.IsValid())
		return;
	const int32_t now = Now();
	// Taken before the eye and look-at change: MakeEyeOffset uses its heading, so following keeps
	// the viewing direction.
	const MOR::Point rel = TpPointSub(m_lookAt.to, m_eye.to);
	const MOR::Point target = TpRaised(follow, CameraVerticalOffset.m_value);

	// Measures how long the view has stayed behind a moving object. A difference of 900 (15
	// degrees) or more, or a target at rest, puts the timer back to -1; after more than
	// CameraResetTriggerTime ms without a break the watch ends.
	if (m_alignWatch && m_alignWatchStick) {
		const int32_t t = FrameGameTime();
		VEX::GameObject* object = m_attachedObjects.front();
		const int32_t d = TpWrapHalfTurn(int64_t(object->GetVisualAngle(t)) - GetYaw());
		if (std::abs(d) >= 900 || target == m_lookAt.to)
			m_alignWatchStart = -1;
		else if (m_alignWatchStart == -1)
			m_alignWatchStart = t;
		else if (int64_t(t) - m_alignWatchStart > CameraResetTriggerTime.m_value)
			m_alignWatch = 0;
	}

	if (m_resetPitch) {
		const int32_t goal = EffectiveDefaultPitch();
		const int32_t d = TpWrapHalfTurn(int64_t(goal) - m_pitch);
		// Eases toward the goal by a share of the remaining angle: 1000 left at dt 0.016 and speed
		// 6 gives about 96. Smaller steps than 10 are raised to 10 so that the goal is reached,
		// but not past it: with 6 left, s is 6.
		int32_t s = int32_t(std::trunc(double(d) * dt * double(CameraResetPitchSpeed.m_value)));
		if (d > 0 && s < 10)
			s = std::min(d, 10);
		if (d < 0 && s > -10)
			s = std::max(d, -10);
		m_pitch += s;
		if (m_pitch == goal)
			m_resetPitch = 0;
	}

	if (Camera3pLerp.m_value != 0) {
		SmoothFollow(target, now);
		const MOR::Point lookAt = m_smoothPos;
		SetEye(TpPointSub(lookAt, MakeEyeOffset(rel, m_pitch)), 0);
		m_lookAt.SetNow(lookAt, now);
		PublishLookAt();
		return;
	}
	SetEye(TpPointSub(target, MakeEyeOffset(rel, m_pitch)), 0);
	m_lookAt.SetNow(target, now);
	PublishLookAt();
	m_smoothPos = target;
	m_smoothTarget = MOR::InvalidPoint;
	std::fill_n(m_smoothVelocity, 3, 0.0f);
}

void ThirdPersonCam::SmoothFollow(const MOR::Point& target, int32_t now)
{
	// Without an earlier target the current one and the current time are taken, which makes span
	// 0, so no step runs in this call.
	if (!target.IsValid() || !m_smoothTarget.IsValid()) {
		m_smoothTarget = target;
		m_smoothTime = now;
		if (!target.IsValid())
			return;
	}
	// 1 .. 1000 steps a second: a step is never 0 ms.
	const int32_t step = 1000 / int32_t(std::clamp<int64_t>(Camera3pFps.m_value, 1, 1000));
	const int64_t span = int64_t(now) - m_smoothTime;
	const MOR::Point prev = m_smoothTarget;
	const bool hasZ = target.IsValidZ() && prev.IsValidZ();
	const float maxPull = float(Camera3pMaxAcceleration.m_value);
	const float accelerationFactor = float(Camera3pAcceleration.m_value) * float(step) / 10000.0f;
	const float frictionFactor = float(Camera3pFriction.m_value) * float(step) / 10000.0f / 1000.0f;
	float* v = m_smoothVelocity;
	// Runs whole steps and leaves the rest for later: 17 ms at step 2 gives 8 steps, and
	// m_smoothTime stays 1 ms behind. m_smoothTarget stops at the same moment, so the next call
	// goes on from matching time and place.
	for (int64_t o = step; o < span; o += step) {
		const auto along = [&](int32_t a, int32_t b) { return TpMotionClamp(a + (int64_t(b) - a) * o / span); };
		const MOR::Point t{along(prev.x, target.x), along(prev.y, target.y), hasZ ? along(prev.z, target.z) : MOR::nInvalidZ};
		m_smoothTarget = t;
		const bool withZ = t.IsValidZ() && m_smoothPos.IsValidZ();
		float d[3] = {float(int64_t(t.x) - m_smoothPos.x), float(int64_t(t.y) - m_smoothPos.y),
			withZ ? float(int64_t(t.z) - m_smoothPos.z) : 0.0f};
		const float dLen = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
		if (dLen > maxPull && dLen > 0)
			for (float& c : d)
				c *= maxPull / dLen;
		const float vLen = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
		// Friction grows with the square of the speed: with the initial values one step takes 60
		// from a speed of 1000.
		float friction[3] = {-v[0] * frictionFactor * vLen, -v[1] * frictionFactor * vLen, -v[2] * frictionFactor * vLen};
		const float fLen = std::sqrt(friction[0] * friction[0] + friction[1] * friction[1] + friction[2] * friction[2]);
		// Friction may cancel the speed but not exceed it, or it would throw the camera backwards.
		if (fLen > vLen && fLen > 0)
			for (float& c : friction)
				c *= vLen / fLen;
		for (int i = 0; i < 3; ++i)
			v[i] += d[i] * accelerationFactor + friction[i];
		const auto moved = [&](int32_t p, float vi) { return TpMotionClamp(p + int64_t(std::trunc(double(step) * vi / 1000))); };
		m_smoothPos.x = moved(m_smoothPos.x, v[0]);
		m_smoothPos.y = moved(m_smoothPos.y, v[1]);
		if (m_smoothPos.IsValidZ())
			m_smoothPos.z = moved(m_smoothPos.z, v[2]);
		m_smoothTime += step;
	}
}

// Jumps behind the first object that has a valid position, at the present pitch, and ignores the
// rest. The 1000 in dir only carries the heading. Clearing the spring drops old lag and speed;
// with no valid object nothing changes.
void ThirdPersonCam::AlignBehindCharacter()
{
	std::lock_guard<std::recursive_mutex> guard(g_thirdPersonCamLock);
	for (VEX::GameObject* object : m_attachedObjects) {
		if (!object)
			continue;
		const MOR::Point p = object->GetVisualPos(object->GetObjectTime(), false);
		if (!p.IsValid())
			continue;
		const MOR::Point dir = MOR::RotatePoint2D({1000, 0, 0}, object->GetAngle());
		const MOR::Point target = TpRaised(p, CameraVerticalOffset.m_value);
		SetEye(TpPointSub(target, MakeEyeOffset(dir, m_pitch)), 0);
		m_lookAt.SetNow(target, Now());
		PublishLookAt();
		m_smoothPos = target;
		m_smoothTarget = MOR::InvalidPoint;
		std::fill_n(m_smoothVelocity, 3, 0.0f);
		return;
	}
}

} // namespace BT
