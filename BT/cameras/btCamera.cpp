/*
 * Derives a camera's field of view and matrices and converts between world points and back-buffer
 * pixels; the later half blends timed offsets into the placement that a controller writes. Update
 * has to settle the angles before UpdateMatrices runs, because the projection is built from them,
 * and the pixel functions then read the stored matrices. The offsets are guarded by one recursive
 * lock, g_CameraOffsetLock. Both LookAtWithOffsets variants end in ApplyLookAt, which writes the
 * attached view's transform. The main target's size is kept in an atomic of its own, apart from
 * the engine's back-buffer size.
 */
#include "BT/cameras/btCamera.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btSceneVars.h"
#include "MOR/core/appConfig.h"
#include "MOR/math/crEasing.h"
#include "MOR/math/crKinematics.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

std::atomic<int64_t> s_mainTargetSize{0};

constexpr float kCameraMetresPerUnit = 0.001f;
// Pi / 10800, as 60 minutes make a degree.
constexpr double kCameraRadiansPerArcMinute = 0.0002908882086657216;

MOR::Pointf CameraToMetres(const MOR::Point& p)
{
	return {float(p.x) * kCameraMetresPerUnit, float(p.y) * kCameraMetresPerUnit, float(p.z) * kCameraMetresPerUnit};
}

// Multiplies with w = 1 and hands back the undivided result; callers divide by its w themselves.
MOR::Vec4f CameraApply(const MOR::Matrix4& m, const MOR::Pointf& p)
{
	float r[4];
	for (int i = 0; i < 4; ++i)
		r[i] = m.m[i][0] * p.x + m.m[i][1] * p.y + m.m[i][2] * p.z + m.m[i][3];
	return {r[0], r[1], r[2], r[3]};
}

// Truncates towards zero; far off-screen pixels of points near the camera
// plane saturate instead of overflowing the integer.
int32_t TruncCameraPixel(float v)
{
	// Only NaN differs from itself. It is caught here because clamp would let it through to the
	// integer cast, which is undefined for it.
	if (!(v == v))
		return 0;
	// 2147483520 is the largest float below 2^31, so the cast stays in range at both ends.
	return int32_t(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

// The pixel of normalised device coordinates on a w x h back buffer. The
// scale is w + 1 and h + 1 so that ScreenToWorldRay inverts it exactly.
MOR::Point CameraNdcToPixel(float x, float y, RenderTargetSize size)
{
	// y is flipped, since pixels count downwards. On a buffer 1919 wide, x = 0 gives 1 * 1920 *
	// 0.5 = 960, and ScreenToWorldRay turns 960 back into 0.
	return {TruncCameraPixel((x + 1) * float(size.width + 1) * 0.5f),
			TruncCameraPixel((1 - y) * float(size.height + 1) * 0.5f), 0};
}

} // namespace

// --- Field of view ----------------------------------------------------------------

void TCameraFov::Update()
{
	// f is the horizontal angle aimed at. With limits of 1.0 rad at aspect 1 and 1.4 rad at aspect
	// 2, an aspect of 1.5 gives 1.0 + 0.5 * 0.4 / 1 = 1.2 rad.
	float f;
	if (m_autoMinAspect == 0)
		f = m_targetFovX;
	else if (m_autoMinAspect >= m_aspect)
		f = m_autoFovXAtMin;
	else if (m_autoMaxAspect >= m_aspect)
		f = m_autoFovXAtMin +
			(m_aspect - m_autoMinAspect) * (m_autoFovXAtMax - m_autoFovXAtMin) / (m_autoMaxAspect - m_autoMinAspect);
	else // wider than the upper limit: keep its vertical field of view
		f = 2 * std::atan(m_aspect * std::tan(m_autoFovXAtMax / 2) / m_autoMaxAspect);

	// Each update covers the eased fraction of what is left, so the curve
	// holds over the whole easing time whatever the steps.
	if (m_easeElapsed >= m_easeRemaining) {
		// Also the path without easing, where both times are 0: the angle then takes its goal at
		// once.
		m_easeRemaining = 0;
	} else {
		const float e = MOR::EasingCurves[GetCameraFovEasingIndex() % MOR::kEasingCount].value(m_easeElapsed /
																								   m_easeRemaining);
		// With a linear curve, 1 s remaining and steps of 0.25 s, the first step covers 1/4 of the
		// way. The second covers 0.25 / 0.75 = 1/3 of the remaining 3/4, which is again a quarter
		// of the whole.
		f = m_fovX + (f - m_fovX) * e;
		m_easeRemaining -= m_easeElapsed;
	}

	m_easeElapsed = 0;
	m_fovX = m_fovXUnclamped = f;
	// The aspect divides the tangent of the half angle, not the angle: 90 degrees across at aspect
	// 2 gives 2 * atan(0.5), about 53 degrees, not 45.
	m_fovY = m_fovYUnclamped = float(2 * std::atan(std::tan(double(f) / 2) / double(m_aspect)));

	// The limit acts on the vertical angle, and the horizontal one is derived again from it so
	// that the pair still fits the aspect. The unclamped pair keeps the values from before.
	if (FovAngleAutoLimits.m_value != 0) {
		const float v = std::min(std::max(m_fovY, g_FovAngleAutoMinYRad), g_FovAngleAutoMaxYRad);
		if (v != m_fovY) {
			m_fovY = v;
			m_fovX = float(2 * std::atan(std::tan(double(v) / 2) * double(m_aspect)));
		}
	}
}

// --- The camera -------------------------------------------------------------------

TCamera::TCamera()
{
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j)
			m_transform.m_rotation[i][j] = i == j ? 1.0f : 0.0f;
	// A NaN x is the mark for "not placed" that IsPlaced tests; the first real translation clears
	// it.
	m_transform.m_translation = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
	m_transform.m_scale = 1.0f;
	UpdateMatrices();
}

void TCamera::UpdateMatrices()
{
	// The three rotation rows are the camera's axes, so they serve directly as the rotation part
	// of world to view.
	m_view = m_transform.ToInverseMatrix(false);
	m_viewRotation = MOR::Matrix4::Identity();
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c)
			m_viewRotation.m[r][c] = m_transform.m_rotation[r][c];
	m_projection = BuildProjection(true);
	m_projectionNoJitter = BuildProjection(false);
}

MOR::Matrix4 TCamera::BuildProjection(bool withJitter) const
{
	MOR::Matrix4 p{};
	if (m_flags & kCameraPerspective) {
		// Reversed depth: 1 at near, 0 at far, for precision far away; w is the view z.
		const float ty = std::tan(m_fovY / 2);
		// Depth is q * (m_far - z) / z after the division by w. With near 1 and far 2047 it is 1
		// at 1 m, about 0.5 at 2 m and 0 at 2047 m. m_far must differ from m_near.
		const float q = m_near / (m_far - m_near);
		p.m[0][0] = 1 / (ty * m_aspect);
		p.m[1][1] = 1 / ty;
		p.m[2][2] = -q;
		p.m[2][3] = m_far * q;
		p.m[3][2] = 1;
	} else {
		// Here the two fields are lengths in metres, so no tangent is taken. Depth falls linearly
		// from 1 at near to 0 at far, and w stays 1.
		p.m[0][0] = 2 / m_fovX;
		p.m[1][1] = 2 / m_fovY;
		p.m[2][2] = -1 / (m_far - m_near);
		p.m[2][3] = m_far / (m_far - m_near);
		p.m[3][3] = 1;
	}
	if (withJitter) {
		// A translation by the jitter after the projection.
		for (int c = 0; c < 4; ++c) {
			// Adding jitter * w before the division shifts every point by the same amount after
			// it, whatever its distance.
			p.m[0][c] += m_jitter[0] * p.m[3][c];
			p.m[1][c] += m_jitter[1] * p.m[3][c];
		}
	}
	return p;
}

bool TCamera::GameToScreen(const MOR::Point& world, MOR::Point& pixel, bool withoutJitter) const
{
	if (!IsPlaced()) {
		pixel = {0, 0, 0};
		return false;
	}
	MOR::Pointf p = CameraToMetres(world);
	const MOR::Pointf forward = GetAxis(2);
	const float ahead = MOR::Dot(forward, p - GetEye());
	const bool inFront = ahead >= 0.0001f;
	// ahead is negative here, so a point 5 m behind moves 10 m forward and ends 5 m in front.
	// Without this the negative w would flip the pixel to the opposite side.
	if (!inFront)
		p = p - forward * (2 * ahead);
	MOR::Matrix4 m;
	MOR::Matrix4x4Product(m, withoutJitter ? m_projectionNoJitter : m_projection, m_view);
	const MOR::Vec4f c = CameraApply(m, p);
	// A point between the eye and the near plane gets its pixel as well; only the return value
	// tells it apart.
	pixel = CameraNdcToPixel(c.x / c.w, c.y / c.w, BackBufferSize());
	// Reversed depth: in front of the near plane means below 1.
	return inFront && c.z / c.w < 1;
}

bool TCamera::ScreenToWorldRay(int32_t x, int32_t y, MOR::Pointf& eye, MOR::Pointf& point) const
{
	const RenderTargetSize size = BackBufferSize();
	// Inverts CameraNdcToPixel. The added 1 also keeps the divisor from being 0 when there is no
	// engine and the size is 0 x 0.
	const float nx = 2.0f * float(x) / float(size.width + 1) - 1;
	const float ny = 1 - 2.0f * float(y) / float(size.height + 1);
	// The depth of the eye plane under the reversed orthographic mapping; for
	// perspective it is a point just short of the near plane.
	const float nz = (m_far - 0) / (m_far - m_near);
	// The jittered projection is used, so this matches GameToScreen called with withoutJitter
	// false. With near 1 and far 2047, the perspective point lies 2047/2048 m ahead of the eye.
	MOR::Matrix4 m;
	MOR::Matrix4x4Product(m, m_projection, m_view);
	const MOR::Matrix4 inverse = MOR::InvertMatrix4x4NoCheck(m);
	const MOR::Vec4f c = CameraApply(inverse, {nx, ny, nz});
	point = {c.x / c.w, c.y / c.w, c.z / c.w};
	eye = GetEye();
	return true;
}

bool TCamera::GameToScreenFrom(const MOR::Point& world, const MOR::Point& from, MOR::Point& pixel) const
{
	const MOR::Pointf p = CameraToMetres(world), origin = CameraToMetres(from);
	const MOR::Pointf forward = MOR::Normalize3f(GetAxis(2));
	// Tested before projecting, so that w is positive for a perspective camera and the division
	// below cannot meet 0.
	if (MOR::Dot(p - origin, forward) < 0.0001f) {
		pixel = {0, 0, 0};
		return false;
	}
	// The basis is built from forward alone with a level right axis, so a roll of this camera has
	// no effect on the pixel.
	const MOR::Pointf right = MOR::Normalize3f({-forward.y, forward.x, 0});
	const MOR::Pointf up = MOR::Cross(forward, right);
	MOR::Matrix4 view = MOR::Matrix4::Identity();
	const MOR::Pointf rows[3] = {right, up, forward};
	for (int r = 0; r < 3; ++r) {
		view.m[r][0] = rows[r].x, view.m[r][1] = rows[r].y, view.m[r][2] = rows[r].z;
		view.m[r][3] = -MOR::Dot(rows[r], origin);
	}
	MOR::Matrix4 m;
	MOR::Matrix4x4Product(m, m_projection, view);
	// Divided by w, as GameToScreen does; for orthographic cameras w is 1.
	const MOR::Vec4f c = CameraApply(m, p);
	pixel = CameraNdcToPixel(c.x / c.w, c.y / c.w, BackBufferSize());
	// With far beyond near this is true exactly when the depth is below 1, the same near-plane
	// test as in GameToScreen.
	return (1 - c.z / c.w) * (m_far - m_near) + m_near > m_near;
}

void TCamera::GetFrustumBounds(float (&box)[6]) const
{
	const float inf = std::numeric_limits<float>::infinity();
	// Starting from an inverted box lets the first corner set all six bounds.
	box[0] = box[1] = box[2] = inf;
	box[3] = box[4] = box[5] = -inf;
	const float tx = std::tan(m_fovX / 2), ty = std::tan(m_fovY / 2);
	const MOR::Pointf eye = GetEye(), right = GetAxis(0), up = GetAxis(1), forward = GetAxis(2);
	for (float d : {m_near, m_far})
		for (float sx : {-tx, tx})
			for (float sy : {-ty, ty}) {
				// sx and sy are tangents, the sideways metres for each metre ahead, so one scaling
				// by d reaches the corner on either plane.
				const MOR::Pointf corner = eye + (forward + right * sx + up * sy) * d;
				const float xyz[3] = {corner.x, corner.y, corner.z};
				for (int i = 0; i < 3; ++i) {
					box[i] = std::min(box[i], xyz[i]);
					box[3 + i] = std::max(box[3 + i], xyz[i]);
				}
			}
}

// Since plane · (m p) equals (plane · m) · p, no inverse of m is needed. out must not be the same
// array as plane, which is read in full for each element written.
void TransformPlane(const float (&plane)[4], const MOR::Matrix4& m, float (&out)[4])
{
	for (int j = 0; j < 4; ++j)
		out[j] = plane[0] * m.m[0][j] + plane[1] * m.m[1][j] + plane[2] * m.m[2][j] + plane[3] * m.m[3][j];
}

void InitMainViewFov(TCamera& camera)
{
	camera.m_targetFovX = float(double(FovAngle.m_value) * kCameraRadiansPerArcMinute);
	// Zero times make Update jump to the target, and a lower aspect of 0 makes it use
	// m_targetFovX. The matrices come last because they read the result.
	camera.m_easeRemaining = camera.m_easeElapsed = 0;
	camera.m_autoMinAspect = camera.m_autoFovXAtMin = camera.m_autoMaxAspect = camera.m_autoFovXAtMax = 0;
	camera.Update();
	camera.UpdateMatrices();
}

// --- Sizes ------------------------------------------------------------------------

RenderTargetSize BackBufferSize()
{
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	if (!engine)
		return {};
	return {engine->m_swapChain.m_width.load(std::memory_order_relaxed),
			engine->m_swapChain.m_height.load(std::memory_order_relaxed)};
}

RenderTargetSize MainRenderTargetSize()
{
	const int64_t packed = s_mainTargetSize.load(std::memory_order_relaxed);
	return {int32_t(uint32_t(uint64_t(packed))), int32_t(uint32_t(uint64_t(packed) >> 32))};
}

void SetMainRenderTargetSize(int32_t width, int32_t height)
{
	// Width goes into the low half and height into the high half of one word, so a reader never
	// pairs the width of one call with the height of another. The casts through uint32_t stop a
	// negative width from spreading its sign into the height.
	s_mainTargetSize.store(int64_t(uint64_t(uint32_t(width)) | uint64_t(uint32_t(height)) << 32),
						   std::memory_order_relaxed);
}

VEX::LuaInt CameraScrollOutsideWindow("bt.CameraScrollOutsideWindow", 0);
VEX::LuaInt InvertMouseWheel("bt.InvertMouseWheel", -1);
VEX::LuaBool CameraControlInvertRotation("const.CameraControlInvertRotation", false);
VEX::LuaBool CameraControlInvertLook("const.CameraControlInvertLook", false);

std::recursive_mutex g_CameraOffsetLock;

const char* FrameController::PersistRecord(MOR::PersistWriteStream& stream) const
{
	return stream.Write(uint8_t(m_locked));
}

const char* FrameController::UnpersistRecord(MOR::PersistReadStream& stream)
{
	uint8_t locked = 0;
	const char* error = stream.Read(locked);
	// A failed read leaves the controller unlocked. In either case it has no view until one is set
	// again.
	m_locked = !error && locked;
	m_view = nullptr;
	return error;
}

MOR::Point CameraControllerBase::CurrentOf(const PointOffset& offset, int32_t now)
{
	return MOR::InterpolatePoint(offset.from, offset.to, offset.start, offset.end, now);
}

void CameraControllerBase::SetPointOffset(PointOffset& offset, const MOR::Point& value, int32_t duration)
{
	std::lock_guard<std::recursive_mutex> guard(g_CameraOffsetLock);
	const int32_t now = VEX::RealTime();
	// A change during a move starts from the present value, so nothing jumps: going from 0 to 1000
	// over 1000 ms and redirected to 0 after 500 ms, the offset moves back from 500. With duration
	// 0 both ends are the new value.
	const MOR::Point current = duration == 0 ? value : CurrentOf(offset, now);
	offset.from = current;
	offset.to = value;
	offset.start = offset.end = now;
	if (duration != 0 && !(current == value))
		offset.end = now + duration;
}

void CameraControllerBase::SetLookAtOffset(const MOR::Point& offset, int32_t duration)
{
	SetPointOffset(m_lookAtOffset, offset, duration);
}

void CameraControllerBase::SetEyeOffset(const MOR::Point& offset, int32_t duration)
{
	SetPointOffset(m_eyeOffset, offset, duration);
}

void CameraControllerBase::SetRollOffset(int32_t offset, int32_t duration)
{
	std::lock_guard<std::recursive_mutex> guard(g_CameraOffsetLock);
	const int32_t now = VEX::RealTime();
	// GetRollOffset takes the lock a second time, which only a recursive mutex allows.
	const int32_t current = duration == 0 ? offset : GetRollOffset();
	m_rollOffsetFrom = current;
	m_rollOffsetTo = offset;
	m_rollOffsetStart = m_rollOffsetEnd = now;
	if (duration != 0 && current != offset)
		m_rollOffsetEnd = now + duration;
}

MOR::Point CameraControllerBase::GetLookAtOffset() const
{
	std::lock_guard<std::recursive_mutex> guard(g_CameraOffsetLock);
	return CurrentOf(m_lookAtOffset, VEX::RealTime());
}

MOR::Point CameraControllerBase::GetEyeOffset() const
{
	std::lock_guard<std::recursive_mutex> guard(g_CameraOffsetLock);
	return CurrentOf(m_eyeOffset, VEX::RealTime());
}

int32_t CameraControllerBase::GetRollOffset() const
{
	std::lock_guard<std::recursive_mutex> guard(g_CameraOffsetLock);
	return MOR::InterpolateInt(m_rollOffsetFrom, m_rollOffsetTo, m_rollOffsetStart, m_rollOffsetEnd, VEX::RealTime());
}

namespace {

// millimetres + offset, in metres; no-Z when either z is.
MOR::Pointf CameraOffsetPointToMetres(const MOR::Point& p, const MOR::Point& offset)
{
	// The sums are made in 64 bits, so large coordinates cannot overflow. The no-Z mark is passed
	// on unscaled, as scaling would turn it into an ordinary height.
	const float z = p.IsValidZ() && offset.IsValidZ() ? float(int64_t(p.z) + offset.z) * kCameraMetresPerUnit
													   : float(MOR::nInvalidZ);
	return {float(int64_t(p.x) + offset.x) * kCameraMetresPerUnit, float(int64_t(p.y) + offset.y) * kCameraMetresPerUnit, z};
}

void AddCameraOffsetMetres(MOR::Pointf& p, const MOR::Point& offset)
{
	p.x += float(offset.x) * kCameraMetresPerUnit;
	p.y += float(offset.y) * kCameraMetresPerUnit;
	p.z += float(offset.z) * kCameraMetresPerUnit;
}

} // namespace

void CameraControllerBase::LookAtWithOffsets(const MOR::Point& eye, const MOR::Point& lookAt, int32_t roll)
{
	int32_t rollOffset = 0;
	MOR::Pointf lookAtMetres, eyeMetres;
	{
		// One lock spans the three reads, so the offsets belong together even if another thread
		// sets one meanwhile. It is released before the view is written.
		std::lock_guard<std::recursive_mutex> guard(g_CameraOffsetLock);
		rollOffset = GetRollOffset();
		lookAtMetres = CameraOffsetPointToMetres(lookAt, GetLookAtOffset());
		eyeMetres = CameraOffsetPointToMetres(eye, GetEyeOffset());
	}
	ApplyLookAt(eyeMetres, lookAtMetres, float(double(int64_t(rollOffset) + roll) * kCameraRadiansPerArcMinute));
}

void CameraControllerBase::LookAtWithOffsetsF(MOR::Pointf& eye, MOR::Pointf& lookAt, float roll)
{
	int32_t rollOffset = 0;
	{
		std::lock_guard<std::recursive_mutex> guard(g_CameraOffsetLock);
		AddCameraOffsetMetres(eye, GetEyeOffset());
		AddCameraOffsetMetres(lookAt, GetLookAtOffset());
		rollOffset = GetRollOffset();
	}
	// The offset is in minutes of arc but roll is already in radians, so only the offset is
	// converted.
	ApplyLookAt(eye, lookAt, float(double(rollOffset) * kCameraRadiansPerArcMinute) + roll);
}

void CameraControllerBase::ApplyLookAt(const MOR::Pointf& eye, const MOR::Pointf& lookAt, float roll)
{
	MOR::Matrix4 m = MOR::LookAtMatrix(eye, lookAt, {0, 0, 1});
	// A roll of one minute of arc or less is skipped. Otherwise the first two columns turn about
	// the third, which is the rotation axis and so stays as it is, like the eye position.
	if (std::fabs(roll) > float(kCameraRadiansPerArcMinute)) {
		const MOR::Matrix3 r = MOR::Matrix3FromAxisAngle(roll, {m.m[0][2], m.m[1][2], m.m[2][2]});
		for (int col = 0; col < 2; ++col) {
			// The column is copied first because each new row needs all three old values.
			const float v[3] = {m.m[0][col], m.m[1][col], m.m[2][col]};
			for (int row = 0; row < 3; ++row)
				m.m[row][col] = r.m[row][0] * v[0] + r.m[row][1] * v[1] + r.m[row][2] * v[2];
		}
	}
	// Without a view nothing is placed, though LookAtWithOffsetsF has still changed its caller's
	// points.
	if (m_view)
		m_view->m_transform.SetFromMatrix(m);
}

} // namespace BT
