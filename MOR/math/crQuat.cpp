/*
 * Converts rotations between unit quaternions, matrices, roll-pitch-yaw and integer axis-angles,
 * and builds axis-angles from directions. AxisAngleFromOrientation composes a quaternion and
 * passes it through Normalize and GetAxisAngle, which rounds and turns the axis upward.
 * OrientAxisToVector instead picks a second direction and hands both to OrientationToAxisAngle,
 * which reads axis and angle from a matrix, truncates, and leaves the axis as found. Nothing is
 * shared between calls. Apart from Normalize, the quaternion methods rely on unit input without
 * testing it.
 */
#include "MOR/math/crQuat.h"

#include "MOR/math/crIntMath.h"
#include "MOR/math/crPointf.h"
#include "MOR/math/crTrig.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace MOR {
namespace {

constexpr float kHalfAngleToRadians = 0.00014544411f; // pi / 21600
constexpr float kRadiansToMinutes = 3437.7468f;       // 10800 / pi
constexpr float kTwiceAcosToMinutes = 6875.4937f;     // 21600 / pi
constexpr int32_t kAxisOne = 4096;

bool IsUnitNorm(float n2) { return n2 >= 0.99998f && n2 <= 1.00002f; }

// A missing z counts as 0 in float geometry.
Pointf ToFloat(const Point& p) { return {float(p.x), float(p.y), p.IsValidZ() ? float(p.z) : 0.0f}; }

} // namespace

// Column k is the image of axis k. The 1 - 2(...) diagonal holds only for a unit quaternion: z = w
// = 0.7071 gives a first column of (0, 1, 0), a quarter turn about Z.
Matrix3 QuatToMatrix3(const Quat& q)
{
	const float x = q.x, y = q.y, z = q.z, w = q.w;
	return {{
		{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
		{2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
		{2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
	}};
}

Quat QuatFromMatrix3x3(const Matrix3& matrix)
{
	const float* m = &matrix.m[0][0];
	// Each entry equals four times the square of one component, minus 1. The squares sum to 1, so
	// the largest is at least 1/4 and v at least 0.5, which keeps the division below well away
	// from zero.
	const float combos[4] = {m[0] + m[4] + m[8], m[0] - m[4] - m[8], m[4] - m[0] - m[8], m[8] - m[0] - m[4]};
	int biggest = 0; // w, x, y, z
	for (int i = 1; i < 4; ++i)
		if (combos[i] > combos[biggest])
			biggest = i;
	const float v = std::sqrt(combos[biggest] + 1) * 0.5f, f = 0.25f / v;
	switch (biggest) {
	case 0: return {(m[7] - m[5]) * f, (m[2] - m[6]) * f, (m[3] - m[1]) * f, v};
	case 1: return {v, (m[3] + m[1]) * f, (m[6] + m[2]) * f, (m[7] - m[5]) * f};
	case 2: return {(m[3] + m[1]) * f, v, (m[7] + m[5]) * f, (m[2] - m[6]) * f};
	default: return {(m[6] + m[2]) * f, (m[7] + m[5]) * f, v, (m[3] - m[1]) * f};
	}
}

Quat QuatFromAxisAngle(const Point& axis, int32_t angle)
{
	// Returning here means the axis is not read for a zero angle; any other angle needs a non-zero
	// axis to divide by.
	if (angle == 0)
		return {0, 0, 0, 1};
	const float h = float(angle) * kHalfAngleToRadians;
	const int64_t len2 = int64_t(axis.x) * axis.x + int64_t(axis.y) * axis.y + int64_t(axis.z) * axis.z;
	const float scale = len2 == int64_t(kAxisOne) * kAxisOne ? 1.0f / kAxisOne : 1 / std::sqrt(float(len2));
	const float s = std::sin(h) * scale;
	return {float(axis.x) * s, float(axis.y) * s, float(axis.z) * s, std::cos(h)};
}

Quat Quat::Normalize() const
{
	const float n2 = x * x + y * y + z * z + w * w;
	// Near-unit values return bit for bit, so repeated normalizing does not make them drift.
	if (IsUnitNorm(n2))
		return *this;
	const float k = 1 / std::sqrt(n2);
	return {x * k, y * k, z * k, w * k};
}

Quaternion Quat::GetAxisAngle() const
{
	// Squaring w also catches -1, a full turn. The cutoff drops rotations below about 69
	// arc-minutes, and it keeps s below at 0.01 or more for the divisions.
	if (w * w >= 0.9999f)
		return {{0, 0, kAxisOne}, 0};
	Quaternion out;
	out.angle = RoundToInt(std::acos(w) * kTwiceAcosToMinutes);
	const float s = std::sqrt(1 - w * w);
	out.axis = {RoundToInt(x * kAxisOne / s), RoundToInt(y * kAxisOne / s), RoundToInt(z * kAxisOne / s)};
	if (out.axis.z < 0) {
		out.axis = {-out.axis.x, -out.axis.y, -out.axis.z};
		out.angle = -out.angle;
	}
	return out;
}

// Reads the angles from entries of the matrix in QuatToMatrix3, for a roll applied first, then
// pitch, then yaw.
void Quat::GetRollPitchYaw(int32_t& roll, int32_t& pitch, int32_t& yaw) const
{
	roll = RoundToInt(std::atan2(2 * (z * y + x * w), 1 - 2 * (x * x + y * y)) * kRadiansToMinutes);
	// Rounding can carry the sine of the pitch just past 1.
	const float p = 2 * (y * w - x * z);
	pitch = p > 1 ? 5400 : p < -1 ? -5400 : RoundToInt(std::asin(p) * kRadiansToMinutes);
	yaw = RoundToInt(std::atan2(2 * (x * y + z * w), 1 - 2 * (y * y + z * z)) * kRadiansToMinutes);
}

Quat Quat::Multiply(const Quat& a, const Quat& b)
{
	return {
		a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
		a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
		a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
		a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
	};
}

Point Quat::RotatePoint(const Point& p) const
{
	const Quat v{float(p.x), float(p.y), float(p.z), 0};
	// The conjugate stands in for the inverse, so a non-unit quaternion would also scale the point
	// by its squared norm.
	const Quat r = Multiply(Multiply(*this, v), {-x, -y, -z, w});
	return {SaturateRound(r.x), SaturateRound(r.y), SaturateRound(r.z)};
}

bool AxisAngleFromOrientation(int32_t heading, const Point& up, Quaternion& out)
{
	float e, d, c;
	if (up.x == 0 && up.y == 0) {
		if (up.z == 0)
			return false;
		if (up.z > 0) {
			// The heading passes through unchanged, neither wrapped nor subject to the small-angle
			// cutoff of GetAxisAngle.
			out = {{0, 0, kAxisOne}, heading};
			return true;
		}
		// The general formula would give a zero quaternion here, as no single shortest tilt
		// exists.
		e = 0, d = 1, c = 0; // upside down: a half turn about a level axis
	} else {
		const Pointf n = Normalize3f(ToFloat(up));
		e = n.x, d = n.y, c = n.z + 1;
	}
	float f = 1, g = 0; // cos(heading / 2), -sin(heading / 2)
	if (heading != 0)
		SinCosF(NormalizeAngle(int32_t((int64_t(heading) + 10800) / 2)), f, g);
	// The tilt times the heading turn, with all signs flipped, which is the same rotation. Its
	// length varies with the tilt, so it must be normalized before GetAxisAngle takes the arc
	// cosine of w.
	const Quat q{f * d + g * e, g * d - f * e, g * c, -c * f};
	out = q.Normalize().GetAxisAngle();
	return true;
}

Quaternion OrientationToAxisAngle(const Point* x, const Point* y, const Point* z, int primary)
{
	const Point* given[3] = {x, y, z};
	const int a = primary, b = (a + 1) % 3, c = (a + 2) % 3;
	// If both other axes are given, only the cyclic successor of the primary is used.
	const int d = given[b] ? b : c; // the secondary axis
	const int t = 3 - a - d;        // the third
	Pointf axes[3];
	axes[a] = Normalize3f(ToFloat(*given[a]));
	axes[d] = Normalize3f(ToFloat(*given[d]));
	// The operand order follows the cycle X, Y, Z, so the frame stays right-handed. The secondary
	// is then rebuilt from the other two, which removes its part along the primary.
	axes[t] = Normalize3f(d == b ? Cross(axes[a], axes[d]) : Cross(axes[d], axes[a]));
	axes[d] = (t + 1) % 3 == a ? Cross(axes[t], axes[a]) : Cross(axes[a], axes[t]);

	// m[r][k]: component r of axis k.
	const float m00 = axes[0].x, m01 = axes[1].x, m02 = axes[2].x;
	const float m10 = axes[0].y, m11 = axes[1].y, m12 = axes[2].y;
	const float m20 = axes[0].z, m21 = axes[1].z, m22 = axes[2].z;
	auto truncAxis = [](float ax, float ay, float az) -> Point {
		return {int32_t(ax * kAxisOne), int32_t(ay * kAxisOne), int32_t(az * kAxisOne)};
	};
	// These differences are 2 sin(angle) times the axis components, so they vanish at both 0 and
	// 180 degrees; the trace tells the two apart.
	if (std::fabs(m10 - m01) < 0.01f && std::fabs(m20 - m02) < 0.01f && std::fabs(m21 - m12) < 0.01f) {
		// Symmetric: no rotation, or a half turn.
		if (std::fabs(m10 + m01) < 0.1f && std::fabs(m20 + m02) < 0.1f && std::fabs(m21 + m12) < 0.1f &&
			std::fabs(m00 + m11 + m22 - 3) < 0.1f)
			return {{kAxisOne, 0, 0}, 0};
		// A half turn's matrix is 2aa' - 1, so these are squares and products of the axis
		// components. Dividing by the root of the largest square recovers the others with matching
		// signs.
		const float xx = (m00 + 1) / 2, yy = (m11 + 1) / 2, zz = (m22 + 1) / 2;
		const float xy = (m01 + m10) / 4, xz = (m02 + m20) / 4, yz = (m12 + m21) / 4;
		float ax, ay, az;
		if (xx > yy && xx > zz) {
			if (xx < 0.01f)
				ax = 0, ay = az = 0.7071f;
			else
				ax = std::sqrt(xx), ay = xy / ax, az = xz / ax;
		} else if (yy > zz) {
			if (yy < 0.01f)
				ay = 0, ax = az = 0.7071f;
			else
				ay = std::sqrt(yy), ax = xy / ay, az = yz / ay;
		} else {
			if (zz < 0.01f)
				az = 0, ax = ay = 0.7071f;
			else
				az = std::sqrt(zz), ax = xz / az, ay = yz / az;
		}
		return {truncAxis(ax, ay, az), 10800};
	}
	float s = std::sqrt((m21 - m12) * (m21 - m12) + (m02 - m20) * (m02 - m20) + (m10 - m01) * (m10 - m01));
	if (std::fabs(s) < 0.001f)
		s = 1;
	// Radians times 60; the division by pi / 180 below completes the conversion to arc-minutes.
	// The arc cosine is never negative, so the axis alone carries the sense of the turn.
	const float degrees60 = std::acos((m00 + m11 + m22 - 1) / 2) * 60;
	return {truncAxis((m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s),
		int32_t(double(degrees60) / 0.017453292519943295)};
}

Quaternion OrientAxisToVector(int axisCode, const Point& vector)
{
	Point v = vector;
	if (v.x == 0 && v.y == 0 && (v.z == 0 || !v.IsValidZ()))
		return {{0, 0, kAxisOne}, 0};
	if (axisCode < 0) {
		// Turning the opposite axis onto v equals turning the axis onto -v. A missing z keeps its
		// marker so that it still counts as 0.
		v = {-v.x, -v.y, v.IsValidZ() ? -v.z : nInvalidZ};
		axisCode = -axisCode;
	}
	const Point unitX{kAxisOne, 0, 0}, unitY{0, kAxisOne, 0}, vertical{0, 0, kAxisOne};
	Quaternion r;
	bool verticalHint = false;
	if (axisCode == 2) {
		verticalHint = v.x != 0 || v.y != 0;
		r = verticalHint ? OrientationToAxisAngle(nullptr, &v, &vertical, 1) : OrientationToAxisAngle(&unitX, &v, nullptr, 1);
	} else if (axisCode == 3) {
		r = v.y != 0 || v.z != 0 ? OrientationToAxisAngle(&unitX, nullptr, &v, 2) : OrientationToAxisAngle(nullptr, &unitY, &v, 2);
	} else {
		// The vertical can serve as second direction only when v is not parallel to it. For v =
		// (0, 5, 0) the frame becomes Y, -X, Z: a quarter turn about Z.
		verticalHint = v.x != 0 || v.y != 0;
		r = verticalHint ? OrientationToAxisAngle(&v, nullptr, &vertical, 0) : OrientationToAxisAngle(&v, &unitY, nullptr, 0);
	}
	// A zero rotation comes back with the X axis; only the reported axis changes here.
	if (verticalHint && r.angle == 0)
		r.axis = vertical;
	return r;
}

float AngleBetweenRad(const Pointf& a, const Pointf& b)
{
	const float lengths = std::sqrt(Len2(a)) * std::sqrt(Len2(b));
	if (lengths <= 1e-4f)
		return 0;
	// Rounding can push the cosine of parallel vectors past 1, where acos gives NaN.
	return std::acos(std::clamp(Dot(a, b) / lengths, -1.0f, 1.0f));
}

// Keeps the length of a; an f above 1 turns past b and a negative one turns away. Opposite vectors
// have no common normal, so a comes back.
Pointf RotateTowards(const Pointf& a, const Pointf& b, float f)
{
	const Pointf c = Cross(a, b);
	const float theta = AngleBetweenRad(a, b) * f;
	const float length = std::sqrt(Len2(c));
	if (length <= 1e-4f || std::fabs(theta) <= 1e-4f)
		return a;
	// The unit quaternion (u, w) applied as a + 2w (u x a) + 2 u x (u x a).
	const Pointf u = c * (std::sin(theta / 2) / length);
	const float w = std::cos(theta / 2);
	// For a = (1, 0, 0), b = (0, 1, 0) and f = 0.5, t is (0, 0.765, 0) and the sum is (0.707,
	// 0.707, 0).
	const Pointf t = Cross(u, a) * 2;
	return a + t * w + Cross(u, t);
}

} // namespace MOR
