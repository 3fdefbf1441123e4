// The RTS camera's model: eased values, the eye from look-at, zoom, pitch and
// yaw (and back), the ground under the camera, the map clamp, activation,
// unlocking and the saved record. The per-frame controls are in
// btCameraRTSControls.cpp.
#include "BT/cameras/btCameraRTS.h"
#include "BT/frame/btRenderWorld.h"

#include <algorithm>
#include <cmath>

#include "MOR/core/appConfig.h"
#include "MOR/math/crEasing.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"
#include "VEX/world/geWalkable.h"

namespace BT {

VEX::LuaInt CameraRTSBorderInEditor("bt.CameraRTSBorderInEditor", 10);
VEX::LuaInt CameraRTSBorderAtMinZoom("bt.CameraRTSBorderAtMinZoom", 75);
VEX::LuaInt CameraRTSBorderAtMaxZoom("bt.CameraRTSBorderAtMaxZoom", 115);
VEX::LuaInt CameraRTSFollowWalkable("bt.CameraRTSFollowWalkable", 0);

namespace {

constexpr double kRtsRadiansPerDegree = 0.017453292519943295;
constexpr float kRtsTurn = 6.2831855f;
// Record fields added by later stream versions.
constexpr uint16_t kRtsVersionMoveSpeedZoom = 18;
constexpr uint16_t kRtsVersionZoomSpeedMod = 27;

// An easing index outside the table falls back to the first curve, so a bad value from a script or
// a record cannot read past the end.
const MOR::EasingCurve& RtsCurve(int32_t easing)
{
	return MOR::EasingCurves[easing >= 0 && easing < MOR::kEasingCount ? easing : 0];
}

float RtsDegreesToRadians(float degrees) { return float(double(degrees) * kRtsRadiansPerDegree); }


// The two overloads let the Eased template scale points and plain numbers with the same call.
MOR::Pointf RtsScale(const MOR::Pointf& p, float k) { return p * k; }
float RtsScale(float v, float k) { return v * k; }

} // namespace

template <class T>
void RtsCam::Eased<T>::Advance(float dt)
{
	if (!IsRunning())
		return;
	// The cap stops the curve from being read beyond 1. Halfway through a 2 s change from 10 by 4,
	// a curve value of 0.5 gives 12.
	elapsed = std::min(duration, elapsed + dt);
	value = Sum(start, RtsScale(delta, RtsCurve(easing).value(elapsed / duration)));
}

template <class T>
void RtsCam::Eased<T>::SetTarget(const T& target, float time)
{
	// A target equal to the present value takes no time. Otherwise the change starts from the
	// value as it stands, so a new target in mid-change causes no jump.
	if (target == value)
		time = 0;
	elapsed = 0;
	start = value;
	duration = time;
	delta = target - value;
	if (time <= 0)
		value = target;
}

// The member templates are defined in this source file, so another eased type needs its own
// instantiation here.
template struct RtsCam::Eased<float>;
template struct RtsCam::Eased<MOR::Pointf>;

float RtsCam::GetBorder(float zoom) const
{
	if (VEX::EditorActive.m_value)
		return float(CameraRTSBorderInEditor.m_value);
	// The border widens linearly with zoom: with the defaults, zoom 0.5 gives 75 + 40 * 0.5 = 95
	// m.
	const float atMin = float(CameraRTSBorderAtMinZoom.m_value);
	return atMin + (float(CameraRTSBorderAtMaxZoom.m_value) - atMin) * zoom;
}

bool RtsCam::IsMoving() const
{
	return m_eye.IsRunning() || m_lookAt.IsRunning() || m_zoom.IsRunning() || m_yaw.IsRunning() || m_pitch.IsRunning();
}

bool RtsCam::SampleGroundHeight(const MOR::Point& p, int32_t& height) const
{
	// A locked height answers for every point, even without terrain.
	if (m_lockedZ != kNoLockedZ) {
		height = m_lockedZ;
		return true;
	}
	const VEX::Terrain* terrain = FrameTerrain();
	if (!terrain)
		return false;
	const bool walkable = CameraRTSFollowWalkable.m_value != 0;
	const auto sample = [&](const MOR::Point& at) {
		return walkable ? VEX::GetWalkableSurfaceZ(at) : terrain->GetHeight(at);
	};
	// The highest of the point and four neighbours 4 m away is used, then raised to the water
	// level at the point itself. Ground of 2000 with a neighbour at 2500 and water at 3000 gives
	// 3000.
	height = sample(p);
	for (const auto& [dx, dy] : {std::pair{-4000, 0}, std::pair{4000, 0}, std::pair{0, 4000}, std::pair{0, -4000}})
		height = std::max(height, sample({p.x + dx, p.y + dy, MOR::nInvalidZ}));
	height = std::max(height, terrain->GetWaterHeight(p));
	return true;
}

bool RtsCam::SampleGroundHeightF(const MOR::Pointf& p, float& height) const
{
	int32_t units = 0;
	if (!SampleGroundHeight({MetresToUnits(p.x), MetresToUnits(p.y), MetresToUnits(p.z)}, units))
		return false;
	height = float(units) * 0.001f;
	return true;
}

void RtsCam::ClampLookAtToMap(MOR::Pointf& p) const
{
	const VEX::Terrain* terrain = FrameTerrain();
	const float w = terrain ? float(terrain->m_worldWidth) * 0.001f : 0;
	const float h = terrain ? float(terrain->m_worldHeight) * 0.001f : 0;
	float lo[2] = {0, 0}, hi[2] = {w, h};
	// The bounding box can only narrow the map's range, and the editor ignores it.
	if (!VEX::EditorActive.m_value && HasBoundingBox()) {
		lo[0] = std::max(m_bboxMin.x, 0.0f), hi[0] = std::min(w, m_bboxMax.x);
		lo[1] = std::max(m_bboxMin.y, 0.0f), hi[1] = std::min(h, m_bboxMax.y);
	}
	const float g = GetBorder(m_zoom.value);
	float* axes[2] = {&p.x, &p.y};
	for (int i = 0; i < 2; ++i) {
		float& c = *axes[i];
		// With a border of 75, an axis from 0 to 1000 keeps the look-at within 75 to 925. An axis
		// of 140 has no room for two borders, so the look-at is set to its middle, 70.
		if (hi[i] > 2 * g + lo[i])
			c = c < lo[i] + g ? lo[i] + g : std::min(hi[i] - g, c);
		else
			c = (lo[i] + hi[i]) / 2;
	}
}

MOR::Pointf RtsCam::ComposeEye(MOR::Pointf& lookAt, float zoom, float pitch, float yaw) const
{
	// The look-at is changed in place, and the clamp comes first because the ground is sampled
	// where the point ends up.
	ClampLookAtToMap(lookAt);
	const float h = LookatHeight(zoom);
	float ground = 0;
	// Without a ground answer this makes the height correction below come to zero.
	if (!SampleGroundHeightF(lookAt, ground))
		ground = lookAt.z - h;
	// Each call closes a fifth of the gap to the wanted height, which smooths travel over rough
	// ground. At z = 10 with ground 12 and h = 3 the goal is 15 and the result 11, so repeated
	// calls keep moving the point.
	lookAt.z += 0.2f * (ground + h - lookAt.z);
	const float d = LookatDist(zoom);
	// Yaw 0 puts the eye on the +y side of the look-at. A distance of 50 at a pitch of 60 degrees
	// puts it 25 m out and about 43.3 m up.
	const float r = std::cos(pitch) * d;
	MOR::Pointf eye{lookAt.x + std::sin(yaw) * r, lookAt.y + std::cos(yaw) * r, 0};
	// Ground at the mid-point, the three-quarter point and the eye, queried
	// at the look-at's height; a sample without an answer is left out.
	const MOR::Pointf a{(lookAt.x + eye.x) / 2, (lookAt.y + eye.y) / 2, lookAt.z};
	const MOR::Pointf b{(a.x + eye.x) / 2, (a.y + eye.y) / 2, lookAt.z};
	const MOR::Pointf c{eye.x, eye.y, lookAt.z};
	eye.z = lookAt.z + std::sin(pitch) * d;
	// Samples can only raise the eye, so over high ground it may look down more steeply than the
	// pitch asked for.
	for (const MOR::Pointf& at : {a, b, c})
		if (float sample = 0; SampleGroundHeightF(at, sample))
			eye.z = std::max(eye.z, sample + m_minHeightAboveTerrain);
	return eye;
}

void RtsCam::DeriveAngles(const MOR::Pointf& v, float& zoom, float& pitch, float& yaw) const
{
	// Takes the vector from look-at to eye; the floor keeps the division below away from zero.
	// Limiting the upper pitch bound to at least the lower one matters because std::clamp requires
	// ordered bounds.
	const float dist = std::max(std::sqrt(MOR::Len2(v)), 0.01f);
	pitch = std::clamp(std::asin(std::clamp(v.z / dist, -1.0f, 1.0f)), RtsDegreesToRadians(m_minPitch),
					   std::max(RtsDegreesToRadians(m_minPitch), RtsDegreesToRadians(m_maxPitch)));
	// The argument order x, y matches ComposeEye, which puts sine on x and cosine on y.
	yaw = std::atan2(v.x, v.y);
	const float clamped = std::min(std::max(dist, m_lookatDistZoomIn), m_lookatDistZoomOut);
	// With limits of 40 and 80 a distance of 60 gives zoom 0.5. Equal limits divide by 0.01 and
	// not by zero.
	zoom = std::clamp((clamped - m_lookatDistZoomIn) / std::max(0.01f, m_lookatDistZoomOut - m_lookatDistZoomIn), 0.0f,
					  1.0f);
}

void RtsCam::NormalizeEyeLookAt(MOR::Pointf& eye, MOR::Pointf& lookAt) const
{
	MOR::Pointf v = eye - lookAt;
	// An eye straight above its look-at has no yaw of its own; the small shift along y supplies a
	// direction.
	if (std::fabs(v.x) < 0.003f && std::fabs(v.y) < 0.003f)
		v.y += 0.003f;
	float zoom = 0, pitch = 0, yaw = 0;
	DeriveAngles(v, zoom, pitch, yaw);
	const float h = LookatHeight(zoom);
	// Setting the full height here leaves ComposeEye's gradual correction little to do unless its
	// clamp moves the point.
	if (float ground = 0; SampleGroundHeightF({lookAt.x, lookAt.y, lookAt.z - h}, ground))
		lookAt.z = ground + h;
	eye = ComposeEye(lookAt, zoom, pitch, yaw);
}

void RtsCam::TakeOverView()
{
	if (!m_view || !m_view->IsPlaced())
		return;
	const MOR::Transform& placement = m_view->m_transform;
	MOR::Pointf eye = placement.m_translation;
	// The look-at starts 1 m ahead of the eye and is dropped to the ground found below the eye.
	// NormalizeEyeLookAt then brings the pair within the zoom, pitch and map limits.
	MOR::Pointf lookAt = eye + MOR::Pointf{placement.m_rotation[2][0], placement.m_rotation[2][1], placement.m_rotation[2][2]};
	if (float ground = 0; SampleGroundHeightF(eye, ground))
		lookAt.z = ground;
	NormalizeEyeLookAt(eye, lookAt);
	m_eye.value = eye;
	m_lookAt.value = lookAt;
}

// std::clamp passes NaN through: a NaN target is no target.
void RtsCam::SetZoomTarget(float zoom, float time)
{
	if (!std::isnan(zoom))
		m_zoom.SetTarget(std::clamp(zoom, 0.0f, 1.0f), time);
}

void RtsCam::SetPitchTarget(float angle, float time)
{
	if (std::isnan(angle))
		return;
	const float lo = RtsDegreesToRadians(m_minPitch);
	// If the maximum lies below the minimum, the minimum wins.
	m_pitch.SetTarget(std::clamp(angle, lo, std::max(lo, RtsDegreesToRadians(m_maxPitch))), time);
}

void RtsCam::SetYawTarget(float angle, float time)
{
	if (!std::isfinite(angle))
		return;
	const float c = m_yaw.value;
	// Within one turn of the current yaw; far-off values are brought near in
	// one step first, so the walk below stays short.
	if (std::isfinite(c) && std::fabs(c - angle) > 64 * kRtsTurn)
		angle = float(c + std::fmod(double(angle) - c, double(kRtsTurn)));
	// Whole turns are added or removed so that the camera does not spin through them: from yaw 7 a
	// target of 0.5 becomes about 6.78. This is not the shortest way round, as 6 seen from 0 stays
	// 6. The loop limit ends the walk even when the current yaw is infinite.
	if (c > angle) {
		for (int i = 0; i < 128 && c > angle + kRtsTurn; ++i)
			angle += kRtsTurn;
	} else {
		for (int i = 0; i < 128 && c < angle - kRtsTurn; ++i)
			angle -= kRtsTurn;
	}
	m_yaw.SetTarget(angle, time);
}

void RtsCam::SetEyeLookAt(const MOR::Point& eye, const MOR::Point& lookAt, float time, bool precise, int32_t easing)
{
	const double scale = precise ? 0.000001 : 0.001;
	const auto metres = [scale](const MOR::Point& p) {
		return MOR::Pointf{float(p.x * scale), float(p.y * scale), p.IsValidZ() ? float(p.z * scale) : 0.0f};
	};
	MOR::Pointf e = metres(eye), l = metres(lookAt);
	// A locked camera takes the points as given, without ground, zoom or map limits.
	if (!m_locked)
		NormalizeEyeLookAt(e, l);
	m_eye.easing = m_lookAt.easing = easing;
	m_eye.SetTarget(e, time);
	m_lookAt.SetTarget(l, time);
	// During a timed change the values still hold the starting position, so the angles describe
	// where the camera is now and not its target.
	DeriveAngles(m_eye.value - m_lookAt.value, m_zoom.value, m_pitch.value, m_yaw.value);
}

std::array<float, 3> RtsCam::GetVector() const
{
	if (!m_eye.IsRunning())
		return {0, 0, 0};
	// The eye's velocity in metres per second, by the chain rule: 10 m over 2 s where the curve's
	// slope is 1 gives 5.
	const float k = RtsCurve(m_eye.easing).derivative(m_eye.elapsed / m_eye.duration) / m_eye.duration;
	return {m_eye.delta.x * k, m_eye.delta.y * k, m_eye.delta.z * k};
}

void RtsCam::CancelAll()
{
	m_eye.Cancel();
	m_lookAt.Cancel();
	m_zoom.Cancel();
	m_pitch.Cancel();
	m_yaw.Cancel();
}

void RtsCam::Attach()
{
	{
		std::lock_guard<std::recursive_mutex> guard(MOR::Terminal::TargetListLock);
		MOR::Terminal::RegisterTarget(this);
	}
	m_orbiting = 0;
	if (m_view && m_view->IsPlaced()) {
		// The order matters: the values are taken from the view, running changes are then stopped,
		// and the angles are derived from the new pair. A view not yet placed leaves the stored
		// values alone.
		TakeOverView();
		CancelAll();
		DeriveAngles(m_eye.value - m_lookAt.value, m_zoom.value, m_pitch.value, m_yaw.value);
	}
}

void RtsCam::Detach() { MOR::Terminal::UnregisterTarget(this); }

void RtsCam::Unlock()
{
	CancelAll();
	if (m_view && m_view->IsPlaced()) {
		DeriveAngles(m_eye.value - m_lookAt.value, m_zoom.value, m_pitch.value, m_yaw.value);
		// While locked, the eye may have been set outside the limits; composing it again from the
		// derived angles brings it back under the map and ground rules before player control
		// resumes.
		m_eye.value = ComposeEye(m_lookAt.value, m_zoom.value, m_pitch.value, m_yaw.value);
		m_eye.Cancel();
	}
	m_locked = false;
}

// --- The saved record ---------------------------------------------------------------

namespace {

// One pass over the record's fields in their order, for the writer and the
// reader alike: Field(value) moves one fixed-width field.
template <class Cam, class Field>
const char* RtsRecordFields(Cam& cam, Field&& field)
{
	const char* error = nullptr;
	// The fold keeps the first error and skips the fields after it. The argument order is the
	// record's layout, so moving an entry breaks saved records.
	const auto each = [&](auto&... values) { ((error = error ? error : field(values)), ...); };
	each(cam.m_eye.value, cam.m_eye.easing, cam.m_lookAt.value, cam.m_lookAt.easing, cam.m_lookatDistZoomIn,
		 cam.m_lookatDistZoomOut, cam.m_pitch.value, cam.m_pitch.easing, cam.m_maxPitch, cam.m_minPitch,
		 cam.m_lookatHeightZoomIn, cam.m_lookatHeightZoomOut, cam.m_moveSpeedNormal, cam.m_moveSpeedFast,
		 cam.m_rotateSpeed, cam.m_moveSpeedHeight);
	return error;
}

template <class Cam, class Field>
const char* RtsRecordTail(Cam& cam, uint16_t version, Field&& field)
{
	const char* error = nullptr;
	const auto each = [&](auto&... values) { ((error = error ? error : field(values)), ...); };
	each(cam.m_yaw.value, cam.m_yaw.easing, cam.m_zoom.value, cam.m_zoom.easing, cam.m_zoomStep, cam.m_zoomTime,
		 cam.m_bboxMin, cam.m_bboxMax, cam.m_lockedZ, cam.m_scrollBorder, cam.m_sensitivityHorizontal,
		 cam.m_sensitivityVertical);
	// A version 17 record has neither field, 18 to 26 only the first, 27 and later both. When
	// reading, an absent field keeps its present value.
	if (!error && version >= kRtsVersionMoveSpeedZoom)
		error = field(cam.m_moveSpeedZoom);
	if (!error && version >= kRtsVersionZoomSpeedMod)
		error = field(cam.m_zoomSpeedMod);
	return error;
}

} // namespace

const char* RtsCam::PersistRecord(MOR::PersistWriteStream& stream) const
{
	const auto write = [&stream](const auto& value) { return stream.Write(value); };
	if (const char* error = FrameController::PersistRecord(stream))
		return error;
	if (const char* error = RtsRecordFields(*this, write))
		return error;
	// The flags sit between the two field groups and are copied to plain bytes first, as an atomic
	// cannot be copied into the list.
	for (uint8_t flag : {uint8_t(m_yawRestore), m_orbiting.load()})
		if (const char* error = stream.Write(flag))
			return error;
	return RtsRecordTail(*this, stream.m_version, write);
}

const char* RtsCam::UnpersistRecord(MOR::PersistReadStream& stream)
{
	// Running changes are stopped first so that they do not carry on over the loaded values. A
	// failed read returns at once, with the fields read before it already replaced.
	CancelAll();
	const auto read = [&stream](auto& value) { return stream.Read(value); };
	if (const char* error = FrameController::UnpersistRecord(stream))
		return error;
	if (const char* error = RtsRecordFields(*this, read))
		return error;
	uint8_t yawRestore = 0, orbiting = 0;
	if (const char* error = stream.Read(yawRestore))
		return error;
	// Nonzero bytes count as set.
	m_yawRestore = yawRestore != 0;
	if (const char* error = stream.Read(orbiting))
		return error;
	m_orbiting = orbiting != 0;
	return RtsRecordTail(*this, stream.m_version, read);
}

} // namespace BT
