/*
 * Rotates integer and float points about an axis, and chains or interpolates such rotations. An
 * axis whose x and y are zero takes a planar path; other axes are made unit length and expanded
 * into a 3x3 matrix, in float or in 4096 fixed point. The one-off, reusable and array forms share
 * that split and its arithmetic. Composition first settles whole turns and parallel axes, then
 * multiplies half-angle quaternions.
 */
#include "MOR/math/crRotate.h"

#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"

#include <algorithm>
#include <cmath>

namespace MOR {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Takes arc minutes straight to half the angle in radians, as a quaternion needs: 10800, half a
// turn, becomes about 1.5708.
constexpr float kHalfAngleToRadians = 0.00014544411f; // pi / 21600

// The zero vector passes too and turns like an upward axis, which keeps it away from the division
// by length in ForAxis.
bool IsVertical(const Point& axis) { return axis.x == 0 && axis.y == 0; }

struct Matrix3f {
	float m[3][3];

	// Rotation about the unit axis k.
	Matrix3f(float kx, float ky, float kz, float s, float c)
	{
		const float u = 1 - c;
		m[0][0] = kx * kx * u + c, m[0][1] = kx * ky * u - kz * s, m[0][2] = kx * kz * u + ky * s;
		m[1][0] = kx * ky * u + kz * s, m[1][1] = ky * ky * u + c, m[1][2] = ky * kz * u - kx * s;
		m[2][0] = kx * kz * u - ky * s, m[2][1] = ky * kz * u + kx * s, m[2][2] = kz * kz * u + c;
	}
	// Rotation about an integer axis, normalised in float.
	static Matrix3f ForAxis(const Point& axis, float s, float c)
	{
		const float x = float(axis.x), y = float(axis.y), z = float(axis.z);
		const float inv = 1 / std::sqrt(x * x + y * y + z * z);
		return Matrix3f(x * inv, y * inv, z * inv, s, c);
	}
	float Row(int r, float x, float y, float z) const { return m[r][0] * x + m[r][1] * y + m[r][2] * z; }
	Point Apply(const Point& p) const
	{
		const float x = float(p.x), y = float(p.y), z = float(p.z);
		return {int32_t(Row(0, x, y, z)), int32_t(Row(1, x, y, z)), int32_t(Row(2, x, y, z))};
	}
};

// z is copied as an integer and so escapes float rounding. With s = 1 and c = 0, (100, 0, 7) goes
// to (0, 100, 7), or to (0, -100, 7) when the axis points down.
Point RotatePlane(const Point& p, bool axisDown, float s, float c)
{
	if (axisDown)
		s = -s;
	const float x = float(p.x), y = float(p.y);
	return {int32_t(x * c - y * s), int32_t(y * c + x * s), p.z};
}

// Entry of the fixed-point matrix: floor(ki kj (4096 - c) / 2^24).
int64_t FixedTerm(int32_t ki, int32_t kj, int32_t c) { return (int64_t(ki) * kj * (4096 - c)) >> 24; }

// The remainder keeps the sign of the angle, and the 64-bit argument lets callers add two int32
// angles without overflow.
int32_t WrapTurn(int64_t angle) { return int32_t(angle % nFullTurn); }

} // namespace

Point RotateAxisSinCos(const Point& p, const Point& axis, float sine, float cosine)
{
	if (IsVertical(axis))
		return RotatePlane(p, axis.z < 0, sine, cosine);
	return Matrix3f::ForAxis(axis, sine, cosine).Apply(p);
}

Point RotateAxis(const Point& p, const Point& axis, int32_t angle)
{
	float s, c;
	SinCosF(angle, s, c);
	return RotateAxisSinCos(p, axis, s, c);
}

AxisRotation::AxisRotation(const Point& axis, float sine, float cosine) : m_plane(IsVertical(axis))
{
	if (m_plane) {
		// The plane case fills just these two entries, so code reading At must check InPlane
		// before using any other.
		m_m[0][0] = cosine, m_m[0][1] = axis.z < 0 ? -sine : sine;
		return;
	}
	const Matrix3f m = Matrix3f::ForAxis(axis, sine, cosine);
	std::copy(&m.m[0][0], &m.m[0][0] + 9, &m_m[0][0]);
}

void RotateAxisSinCosArray(Point* points, int count, const Point& axis, float sine, float cosine)
{
	const AxisRotation rotation(axis, sine, cosine);
	for (int i = 0; i < count; ++i)
		points[i] = rotation.Apply(points[i]);
}

void RotateAxisSinCosArrayF(Pointf* points, int count, const Point& axis, float sine, float cosine)
{
	if (IsVertical(axis)) {
		const float s = axis.z < 0 ? -sine : sine;
		for (int i = 0; i < count; ++i) {
			Pointf& p = points[i];
			// Both coordinates are computed from the old p before the assignment takes place.
			p = {p.x * cosine - p.y * s, p.x * s + p.y * cosine, p.z};
		}
		return;
	}
	const Matrix3f m = Matrix3f::ForAxis(axis, sine, cosine);
	for (int i = 0; i < count; ++i) {
		Pointf& p = points[i];
		p = {m.Row(0, p.x, p.y, p.z), m.Row(1, p.x, p.y, p.z), m.Row(2, p.x, p.y, p.z)};
	}
}

Pointf RotateAxisSinCosF(const Pointf& p, const Pointf& axis, float sine, float cosine)
{
	const Matrix3f m(axis.x, axis.y, axis.z, sine, cosine);
	return {m.Row(0, p.x, p.y, p.z), m.Row(1, p.x, p.y, p.z), m.Row(2, p.x, p.y, p.z)};
}

Point RotateAxisFixed(const Point& p, const Point& axis, int32_t s, int32_t c)
{
	if (IsVertical(axis)) {
		const int64_t sp = axis.z < 0 ? -int64_t(s) : s;
		return {int32_t((int64_t(p.x) * c - int64_t(p.y) * sp) / 4096), int32_t((int64_t(p.y) * c + int64_t(p.x) * sp) / 4096), p.z};
	}
	Point k = axis;
	NormalizeAxis(k);
	const int64_t sx = int64_t(s) * k.x / 4096, sy = int64_t(s) * k.y / 4096, sz = int64_t(s) * k.z / 4096;
	const int64_t xy = FixedTerm(k.x, k.y, c), xz = FixedTerm(k.x, k.z, c), yz = FixedTerm(k.y, k.z, c);
	// With s = 0 and c = 4096 the products vanish and the diagonal is 4096, so row returns p
	// unchanged.
	const int64_t m[3][3] = {
		{FixedTerm(k.x, k.x, c) + c, xy - sz, xz + sy},
		{xy + sz, FixedTerm(k.y, k.y, c) + c, yz - sx},
		{xz - sy, yz + sx, FixedTerm(k.z, k.z, c) + c},
	};
	auto row = [&](int r) { return int32_t((m[r][0] * p.x + m[r][1] * p.y + m[r][2] * p.z) / 4096); };
	return {row(0), row(1), row(2)};
}

Point ForwardVectorFromAxisAngle(const Point& axis, int32_t s, int32_t c)
{
	if (IsVertical(axis))
		return {c, axis.z < 0 ? -s : s, 0};
	Point k = axis;
	NormalizeAxis(k);
	// This is the first column of the matrix in RotateAxisFixed, since (4096, 0, 0) picks out that
	// column; change both together.
	return {int32_t(FixedTerm(k.x, k.x, c) + c), int32_t(FixedTerm(k.x, k.y, c) + int64_t(s) * k.z / 4096),
		int32_t(FixedTerm(k.x, k.z, c) - int64_t(s) * k.y / 4096)};
}

Quaternion ComposeRotations(int32_t a1, const Point& k1, int32_t a2, const Point& k2)
{
	if (a1 % nFullTurn == 0)
		return {k2, a2};
	if (a2 % nFullTurn == 0)
		return {k1, a1};

	// Parallel axes add or subtract their angles.
	const int64_t cx = int64_t(k1.y) * k2.z - int64_t(k1.z) * k2.y;
	const int64_t cy = int64_t(k1.z) * k2.x - int64_t(k1.x) * k2.z;
	const int64_t cz = int64_t(k1.x) * k2.y - int64_t(k1.y) * k2.x;
	// A zero axis also gives a zero cross product, so unit below is not handed one to divide by.
	if (cx == 0 && cy == 0 && cz == 0) {
		const int64_t dot = int64_t(k1.x) * k2.x + int64_t(k1.y) * k2.y + int64_t(k1.z) * k2.z;
		return {k1, WrapTurn(dot < 0 ? int64_t(a1) - a2 : int64_t(a1) + a2)};
	}

	auto unit = [](const Point& k) {
		const float x = float(k.x), y = float(k.y), z = float(k.z);
		const float inv = 1 / std::sqrt(x * x + y * y + z * z);
		return Pointf{x * inv, y * inv, z * inv};
	};
	const Pointf n1 = unit(k1), n2 = unit(k2);
	const float d = n1.x * n2.x + n1.y * n2.y + n1.z * n2.z;
	if (d <= -0.9999f || d >= 0.9999f)
		return {k2, WrapTurn(d > 0 ? int64_t(a1) + a2 : int64_t(a1) - a2)};

	const float h1 = float(a1) * kHalfAngleToRadians, h2 = float(a2) * kHalfAngleToRadians;
	const float s1 = std::sin(h1), c1 = std::cos(h1), s2 = std::sin(h2), c2 = std::cos(h2);
	const float w = c1 * c2 - s1 * s2 * d;
	// At these limits the combined turn is nothing, and sinHalf would be zero in the divisions
	// below.
	if (w <= -1 || w >= 1)
		return {k1, 0};

	// Quaternion product: vector part of q2 * q1.
	const float f2 = s2 * c1, f1 = c2 * s1, f3 = s1 * s2;
	const Pointf v{f2 * n2.x + f1 * n1.x + f3 * (n2.y * n1.z - n2.z * n1.y),
		f2 * n2.y + f1 * n1.y + f3 * (n2.z * n1.x - n2.x * n1.z),
		f2 * n2.z + f1 * n1.z + f3 * (n2.x * n1.y - n2.y * n1.x)};
	// Negating the half angle flips sinHalf and with it the axis, which describes the same
	// rotation with z up. A quarter turn about X and then one about Y gives w = 0.5 and v.z =
	// -0.5, hence about -7200 around the direction (-1, -1, 1).
	float half = std::acos(w);
	if (v.z < 0)
		half = -half;
	const float sinHalf = std::sin(half);
	Quaternion r{{int32_t(v.x * 4096 / sinHalf), int32_t(v.y * 4096 / sinHalf), int32_t(v.z * 4096 / sinHalf)},
		int32_t(double(half * 21600.0f) / kPi)};
	NormalizeAxis(r.axis);
	return r;
}

AxisAngle16 ComposeRotations16(const AxisAngle16& r1, const AxisAngle16& r2)
{
	// The result fits 16 bits: it is one of the inputs, a wrapped angle, or a normalised axis with
	// an angle within one turn.
	const Quaternion q = ComposeRotations(r1.angle, {r1.x, r1.y, r1.z}, r2.angle, {r2.x, r2.y, r2.z});
	return {int16_t(q.axis.x), int16_t(q.axis.y), int16_t(q.axis.z), int16_t(q.angle)};
}

Point SlerpAxis(const Point& a, const Point& b, int32_t t)
{
	if (a == b)
		return a;
	Point na = a, nb = b;
	NormalizeAxis(na);
	NormalizeAxis(nb);
	const int64_t q = (int64_t(na.x) * nb.x + int64_t(na.y) * nb.y + int64_t(na.z) * nb.z) / 4096;
	// Nearly equal or opposite axes give no usable arc, so b is returned whatever t is.
	if (q < -4095 || q > 4095)
		return nb;
	const int32_t theta = ACos(int32_t(q));
	const int32_t part = int32_t(int64_t(t) * theta / 4096);
	// The usual division by sin(theta) is left out because the sum is normalised afterwards. At t
	// = 2048 both weights are about equal and r points midway.
	const int32_t s0 = Sin(theta - part), s1 = Sin(part);
	Point r{s0 * na.x + s1 * nb.x, s0 * na.y + s1 * nb.y, s0 * na.z + s1 * nb.z};
	NormalizeAxis(r);
	return r;
}

} // namespace MOR
