// The third-person camera's state: timed values, publishing, the geometry of
// eye distance and eye offset, the saved record and the replace handler.
#include "BT/cameras/btThirdPersonCam.h"

#include <algorithm>
#include <cmath>

#include "BT/frame/btRenderEngine.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crKinematics.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "MOR/streams/crPersist.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geViews.h"

namespace BT {

// Recursive because locked methods call each other: PublishLookAt holds it while GetLockedLookAt
// takes it again, and Update holds it through its steps.
std::recursive_mutex g_thirdPersonCamLock;

VEX::LuaInt CameraDebugCollision("const.CameraDebugCollision", 0);
VEX::LuaInt CameraVerticalOffset("const.CameraVerticalOffset", 1800);
VEX::LuaInt CameraHorizontalOffset("const.CameraHorizontalOffset", 3500);
VEX::LuaInt CameraStartUpPitch("const.CameraStartUpPitch", 720);
// Percent of CameraHorizontalOffset used as eye distance at the two ends of the pitch range;
// DistanceAtPitch blends from 100 percent at the default pitch.
VEX::LuaInt CameraDistModAtMaxPitch("const.CameraDistModAtMaxPitch", 100);
VEX::LuaInt CameraDistModAtMinPitch("const.CameraDistModAtMinPitch", 40);
VEX::LuaInt CameraMaxPitch("const.CameraMaxPitch", 3600);
VEX::LuaInt CameraMinPitch("const.CameraMinPitch", -900);
VEX::LuaInt CameraCharSpeedTreshold("const.CameraCharSpeedTreshold", 1000);
VEX::LuaInt CameraMinLookAtDist("const.CameraMinLookAtDist", 100);
VEX::LuaInt CameraMinObstacleDist("const.CameraMinObstacleDist", 0);
VEX::LuaInt CameraMinTerrainDist("const.CameraMinTerrainDist", 300);
VEX::LuaInt CameraResetPitchSpeed("const.CameraResetPitchSpeed", 6);
VEX::LuaInt CameraResetTriggerTime("const.CameraResetTriggerTime", 1000);
VEX::LuaInt CameraControlRotationSpeed("const.CameraControlRotationSpeed", 240);
VEX::LuaInt CameraControlMouseSensitivityX("const.CameraControlMouseSensitivityX", 1300);
VEX::LuaInt CameraControlMouseSensitivityY("const.CameraControlMouseSensitivityY", 1300);
VEX::LuaInt CameraControlPitchTreshold("const.CameraControlPitchTreshold", 25000);
VEX::LuaInt Camera3pLerp("const.Camera3pLerp", 0);
VEX::LuaInt Camera3pFriction("const.Camera3pFriction", 300);
VEX::LuaInt Camera3pAcceleration("const.Camera3pAcceleration", 7000);
// Caps the distance in millimetres that the spring pulls on, before Camera3pAcceleration is
// applied, so a far target gives a bounded push.
VEX::LuaInt Camera3pMaxAcceleration("const.Camera3pMaxAcceleration", 20000);
VEX::LuaInt Camera3pFps("const.Camera3pFps", 500);
VEX::LuaBool Camera3pRealTime("const.Camera3pRealTime", false);
VEX::LuaInt Camera3pTerrainCollisionHeight("const.Camera3pTerrainCollisionHeight", 1000);

namespace {

constexpr float kTpRadiansPerArcMinute = 0.00029088822f;

int32_t TpClampToInt(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

void TpOnObjectReleased(VEX::GameObject* object) { ThirdPersonCam::OnObjectReplaced(object, nullptr); }

// A released object must leave the lists too: they hold bare pointers.
struct TpReplaceRegistration {
	TpReplaceRegistration()
	{
		VEX::RegisterObjectReplaceHandler("ThirdPersonCam", ThirdPersonCam::OnObjectReplaced);
		VEX::ObjectReleasedCallbacks.Add("ThirdPersonCam", TpOnObjectReleased);
	}
} s_tpReplaceRegistration;

} // namespace

// --- Timed and published values ----------------------------------------------------------------

MOR::Point TimedPoint::At(int32_t now) const { return MOR::InterpolatePoint(from, to, start, end, now); }

void TimedPoint::Set(const MOR::Point& value, int32_t duration, int32_t now, const MOR::Point& current)
{
	// With a duration the move starts at the caller's current value, so redirecting a running move
	// causes no jump; without one both ends are the new value.
	from = duration != 0 ? current : value;
	to = value;
	start = end = now;
	// start equal to end means there is nothing to run. A 2000 ms move set at 5000 gets start 5000
	// and end 7000.
	if (duration != 0 && !(value == from))
		end = MOR::WrapAdd(now, duration);
}

int32_t TimedInt::At(int32_t now) const { return MOR::InterpolateInt(from, to, start, end, now); }

void TimedInt::Set(int32_t value, int32_t duration, int32_t now)
{
	// At must be read before the fields change, since it interpolates the old move: a zoom halfway
	// from 10000 to 20000 goes on from 15000.
	from = duration != 0 ? At(now) : value;
	to = value;
	start = end = now;
	if (duration != 0 && value != from)
		end = MOR::WrapAdd(now, duration);
}

void PublishedPoint::Publish(const MOR::Point& p)
{
	// One writer at a time (the camera lock).
	const uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
	// An odd count tells readers that a write is under way. With the release fence, a reader that
	// picks up a new coordinate also finds the count changed.
	m_sequence.store(sequence + 1, std::memory_order_relaxed);
	std::atomic_thread_fence(std::memory_order_release);
	m_coords[0].store(p.x, std::memory_order_relaxed);
	m_coords[1].store(p.y, std::memory_order_relaxed);
	m_coords[2].store(p.z, std::memory_order_relaxed);
	// Even again and two higher than before, so a reader that spanned the write sees a different
	// count and reads again.
	m_sequence.store(sequence + 2, std::memory_order_release);
}

MOR::Point PublishedPoint::Read() const
{
	for (;;) {
		const uint32_t before = m_sequence.load(std::memory_order_acquire);
		const MOR::Point p{m_coords[0].load(std::memory_order_relaxed), m_coords[1].load(std::memory_order_relaxed),
						   m_coords[2].load(std::memory_order_relaxed)};
		// Keeps the second load of the count after the coordinate loads; without it a point mixed
		// from two writes could pass the check.
		std::atomic_thread_fence(std::memory_order_acquire);
		if (!(before & 1) && m_sequence.load(std::memory_order_relaxed) == before)
			return p;
	}
}

// --- State -------------------------------------------------------------------------------------

ThirdPersonCam::ThirdPersonCam() { SetDefaults(); }

int32_t ThirdPersonCam::Now() { return Camera3pRealTime.m_value ? VEX::RealTime() : VEX::GameTime(); }

int32_t ThirdPersonCam::FrameGameTime()
{
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	return engine ? engine->m_presentedGameTime.load(std::memory_order_relaxed) : VEX::GameTime();
}

void ThirdPersonCam::SetDefaults()
{
	std::lock_guard<std::recursive_mutex> guard(g_thirdPersonCamLock);
	m_followEnabled = 1;
	m_collisionAdjust = 1;
	m_pitch = int32_t(CameraStartUpPitch.m_value);
	m_controllerMask = 0;
	m_mouseControl = 0;
	m_lockedLookAtActive = 0;
	m_defaultPitchOverride = kNoPitchOverride;
	m_autoRotateSpeed = 0;
	m_extrapolation = 1;
	m_pan = {};
	m_zoom = {10000, 10000, 0, 0};
	m_roll = {};
	m_lookAt = {};
	m_eye = {};
	m_lockedLookAt = {};
	m_smoothPos = {0, 0, 0};
	// An invalid smoothing target makes the next SmoothFollow start afresh from its own target,
	// with no elapsed time to catch up.
	m_smoothTarget = MOR::InvalidPoint;
	std::fill_n(m_smoothVelocity, 3, 0.0f);
	m_smoothTime = 0;
	m_publishedEye.Reset();
	m_publishedLookAt.Reset();
	m_publishedFollowPos.Reset();
	m_bindToObjRotation = kBindOff;
	m_attachedObjects.clear();
}

void ThirdPersonCam::Reset()
{
	std::lock_guard<std::recursive_mutex> guard(g_thirdPersonCamLock);
	m_attachedObjects.clear();
}

bool ThirdPersonCam::IsAttached(const VEX::GameObject* object) const
{
	return std::find(m_attachedObjects.begin(), m_attachedObjects.end(), object) != m_attachedObjects.end();
}

void ThirdPersonCam::OnObjectReplaced(VEX::GameObject* old, VEX::GameObject* replacement)
{
	VEX::ViewSet* set = VEX::g_ViewSet;
	if (!set || !old)
		return;
	std::lock_guard<std::recursive_mutex> guard(g_thirdPersonCamLock);
	// Replacing keeps an entry's place, and removing keeps the order of the rest. That matters
	// because the first entry steers the rotation binding and the align watch.
	for (VEX::TView& view : set->m_views) {
		std::vector<VEX::GameObject*>& list = view.m_thirdPerson.m_attachedObjects;
		if (replacement)
			std::replace(list.begin(), list.end(), old, replacement);
		else
			list.erase(std::remove(list.begin(), list.end(), old), list.end());
	}
}

// --- Geometry ----------------------------------------------------------------------------------

int32_t ThirdPersonCam::EffectiveDefaultPitch() const
{
	return m_defaultPitchOverride == kNoPitchOverride ? int32_t(CameraStartUpPitch.m_value) : m_defaultPitchOverride;
}

// The distance runs linearly from the full offset at the default pitch to a percentage of it at
// either limit. With the initial values, pitch -90 lies 810 below 720: -810 * 60 / 1620 + 100 is
// 70 percent, and 3500 becomes 2450. At -900 it is 40 percent, 1400.
int32_t ThirdPersonCam::DistanceAtPitch(int32_t pitch) const
{
	const int64_t d = EffectiveDefaultPitch(), h = CameraHorizontalOffset.m_value;
	if (pitch == d)
		return TpClampToInt(h);
	int64_t k, span;
	if (pitch > d) {
		k = CameraDistModAtMaxPitch.m_value - 100;
		span = CameraMaxPitch.m_value - d;
	} else {
		// pitch - d is negative on this side, so k is turned round to make the percentage approach
		// CameraDistModAtMinPitch.
		k = 100 - CameraDistModAtMinPitch.m_value;
		span = d - CameraMinPitch.m_value;
	}
	if (span == 0)
		return TpClampToInt(h);
	// Variables set by scripts may be anything: 64 bits keep the steps defined.
	return TpClampToInt(h * TpClampToInt((pitch - d) * k / span + 100) / 100);
}

// Uses only the heading of dir: DistanceAtPitch replaces its length and its z is dropped. The
// vector is then tilted about the horizontal axis at right angles to it, which keeps its length:
// at pitch 720 and distance 3500 the horizontal part is about 3423, the height difference about
// 728.
MOR::Point ThirdPersonCam::MakeEyeOffset(const MOR::Point& dir, int32_t pitch) const
{
	MOR::Point v = dir;
	v.SetLen2D(std::clamp(DistanceAtPitch(pitch), -kTpMaxLength, kTpMaxLength));
	v.z = 0;
	const float a = float(pitch) * kTpRadiansPerArcMinute;
	return MOR::RotateAxisSinCos(v, {MOR::WrapSub(0, v.y), v.x, 0}, std::sin(a), std::cos(a));
}

// Pairs the current eye with the last published look-at, so PublishLookAt must have run after a
// change of m_lookAt, or the heading is taken to the old point.
int32_t ThirdPersonCam::GetYaw() const
{
	const MOR::Point eye = m_eye.At(Now()), lookAt = m_publishedLookAt.Read();
	return MOR::Atan2(int64_t(lookAt.y) - eye.y, int64_t(lookAt.x) - eye.x);
}

int32_t ThirdPersonCam::GetPitch() const
{
	const MOR::Point eye = m_eye.At(Now()), lookAt = m_publishedLookAt.Read();
	const uint64_t horizontal2 = MOR::Point{eye.x, eye.y, MOR::nInvalidZ}.Dist2({lookAt.x, lookAt.y, MOR::nInvalidZ});
	return MOR::Atan2(int64_t(eye.z) - lookAt.z, int64_t(MOR::ISqrt64(horizontal2)));
}

// Aims toward the locked point but keeps the camera's reach: the heading comes from
// m_lockedLookAt, the tilt from m_pitch, and the length from the distance between the eye and the
// ordinary look-at. The result is generally not the locked point itself.
MOR::Point ThirdPersonCam::GetLockedLookAt() const
{
	std::lock_guard<std::recursive_mutex> guard(g_thirdPersonCamLock);
	const int32_t now = Now();
	const MOR::Point eye = TpPointAdd(m_eye.At(now), GetEyeOffset());
	const int32_t dist = TpClampToInt(int64_t(TpPointSub(eye, m_lookAt.At(now)).Len()));
	const MOR::Point dir = TpPointSub(TpPointAdd(m_lockedLookAt.At(now), GetLookAtOffset()), eye);
	MOR::Point off = MakeEyeOffset(dir, m_pitch);
	// A zero vector has no direction to stretch; the result is then the eye itself.
	if (!(off == MOR::Point{0, 0, 0}))
		off.SetLen(dist);
	return TpPointAdd(eye, off);
}

// --- Publishing --------------------------------------------------------------------------------

void ThirdPersonCam::SetEye(const MOR::Point& eye, int32_t durationMs)
{
	// Takes no lock itself: a caller must hold g_thirdPersonCamLock, since Publish allows one
	// writer at a time.
	const int32_t now = Now();
	m_eye.Set(eye, durationMs, now, m_eye.At(now));
	// For a timed move this still publishes the starting position; PublishEye, called early in
	// Update, carries it along.
	m_publishedEye.Publish(m_eye.At(now));
}

MOR::Point ThirdPersonCam::PublishEye()
{
	std::lock_guard<std::recursive_mutex> guard(g_thirdPersonCamLock);
	const MOR::Point eye = m_eye.At(Now());
	m_publishedEye.Publish(eye);
	return eye;
}

MOR::Point ThirdPersonCam::PublishLookAt()
{
	std::lock_guard<std::recursive_mutex> guard(g_thirdPersonCamLock);
	const MOR::Point lookAt = m_lockedLookAtActive ? GetLockedLookAt() : m_lookAt.At(Now());
	m_publishedLookAt.Publish(lookAt);
	return lookAt;
}

MOR::Point ThirdPersonCam::PublishFollowPos()
{
	std::lock_guard<std::recursive_mutex> guard(g_thirdPersonCamLock);
	const int32_t time = FrameGameTime();
	// 64-bit sums, as a few far-out 32-bit positions could overflow. Objects without a valid
	// position count neither in the sum nor in the divisor: x of 1000 and 2000 beside an invalid
	// third gives 1500.
	int64_t sum[3] = {0, 0, 0};
	int64_t count = 0;
	for (VEX::GameObject* object : m_attachedObjects) {
		if (!object)
			continue;
		const MOR::Point p = object->GetVisualPos(time, true);
		if (!p.IsValid())
			continue;
		sum[0] += p.x, sum[1] += p.y, sum[2] += p.z;
		++count;
	}
	const MOR::Point follow = count ? MOR::Point{int32_t(sum[0] / count), int32_t(sum[1] / count), int32_t(sum[2] / count)}
									: VEX::ptInvalidPos;
	m_publishedFollowPos.Publish(follow);
	return follow;
}

// --- The saved record --------------------------------------------------------------------------

namespace {

// The fields between the attached list and the version-dependent tail, in
// record order, for the writer and the reader alike.
template <class Cam, class Field>
const char* TpRecordFields(Cam& cam, Field&& field)
{
	const char* error = nullptr;
	// Runs field on the values from left to right and skips the rest after the first error.
	// Adding, dropping or moving a field here changes the record layout for both directions, so
	// existing records would be read wrongly.
	const auto each = [&](auto&... values) { ((error = error ? error : field(values)), ...); };
	each(cam.m_followEnabled, cam.m_lockedLookAtActive, cam.m_collisionAdjust, cam.m_alignWatch, cam.m_alignWatchStick,
		 cam.m_resetPitch, cam.m_pitch, cam.m_alignWatchStart, cam.m_controllerMask, cam.m_mouseControl,
		 cam.m_defaultPitchOverride, cam.m_zoom.from, cam.m_zoom.to, cam.m_zoom.start, cam.m_zoom.end, cam.m_roll.from,
		 cam.m_roll.to, cam.m_roll.start, cam.m_roll.end);
	for (auto* timed : {&cam.m_lookAt, &cam.m_eye, &cam.m_pan})
		each(timed->from, timed->to, timed->start, timed->end);
	// The times come before the points here, the reverse of the three values above; the record
	// depends on it.
	each(cam.m_lockedLookAt.start, cam.m_lockedLookAt.end, cam.m_lockedLookAt.from, cam.m_lockedLookAt.to);
	return error;
}

} // namespace

// Smoothing state, auto-rotation speed and the published points are not written, so
// UnpersistRecord leaves them as they were in the camera it loads into.
const char* ThirdPersonCam::PersistRecord(MOR::PersistWriteStream& stream) const
{
	std::lock_guard<std::recursive_mutex> guard(g_thirdPersonCamLock);
	if (const char* error = FrameController::PersistRecord(stream))
		return error;
	if (const char* error = stream.Write(int32_t(m_attachedObjects.size())))
		return error;
	for (VEX::GameObject* object : m_attachedObjects)
		if (const char* error = VEX::WriteObjectRef(stream, object))
			return error;
	const auto write = [&stream](const auto& value) { return stream.Write(value); };
	if (const char* error = TpRecordFields(*this, write))
		return error;
	if (stream.m_version >= k3pVersionBindToObjRotation)
		if (const char* error = stream.Write(m_bindToObjRotation))
			return error;
	if (stream.m_version >= k3pVersionExtrapolation)
		if (const char* error = stream.Write(m_extrapolation))
			return error;
	return nullptr;
}

const char* ThirdPersonCam::UnpersistRecord(MOR::PersistReadStream& stream)
{
	std::lock_guard<std::recursive_mutex> guard(g_thirdPersonCamLock);
	if (const char* error = FrameController::UnpersistRecord(stream))
		return error;
	int32_t count = 0;
	if (const char* error = stream.Read(count))
		return error;
	if (count < 0)
		return stream.FailFormat();
	// Grown reference by reference: a damaged count ends with the stream.
	m_attachedObjects.clear();
	for (int32_t i = 0; i < count; ++i) {
		VEX::GameObject* object = nullptr;
		if (const char* error = VEX::ReadObjectRef(stream, object))
			return error;
		// Entries keep their saved order. A null one is allowed: PublishFollowPos skips it and
		// Update removes it.
		m_attachedObjects.push_back(object);
	}
	const auto read = [&stream](auto& value) { return stream.Read(value); };
	if (const char* error = TpRecordFields(*this, read))
		return error;
	// For an older record the field keeps its present value instead of being reset.
	if (stream.m_version >= k3pVersionBindToObjRotation)
		if (const char* error = stream.Read(m_bindToObjRotation))
			return error;
	if (stream.m_version >= k3pVersionExtrapolation)
		if (const char* error = stream.Read(m_extrapolation))
			return error;
	return nullptr;
}

} // namespace BT
