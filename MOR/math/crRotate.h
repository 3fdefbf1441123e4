// Rotations of integer points about an axis through the origin (right-handed:
// a positive angle turns counter-clockwise looking down the axis), and the
// composition and interpolation of axis-angle rotations. Axes whose x and y
// are both 0 rotate in the plane, keeping z, with the sine negated when the
// axis points down.
#pragma once
#include "MOR/math/crPoint.h"

namespace MOR {

// Compact axis-angle as stored by game objects.
struct AxisAngle16 {
	int16_t x = 0, y = 0, z = 0, angle = 0;
	friend bool operator==(const AxisAngle16&, const AxisAngle16&) = default;
};
static_assert(sizeof(AxisAngle16) == 8);

// Float rotation, the axis normalised in float, each output truncated.
Point RotateAxisSinCos(const Point& p, const Point& axis, float sine, float cosine);
// The same with the sine and cosine of an arc-minute angle from the float table.
Point RotateAxis(const Point& p, const Point& axis, int32_t angle);
// RotateAxisSinCos made once for many points: the axis is normalised and
// the matrix built when it is made.
class AxisRotation {
public:
	AxisRotation(const Point& axis, float sine, float cosine);
	// No turn: AxisRotation({0, 0, 1}, 0, 1).
	constexpr AxisRotation() : m_m{{1, 0, 0}, {}, {}}, m_plane(true) {}
	Point Apply(const Point& p) const
	{
		const float x = float(p.x), y = float(p.y);
		if (m_plane)
			return {int32_t(x * m_m[0][0] - y * m_m[0][1]), int32_t(y * m_m[0][0] + x * m_m[0][1]), p.z};
		const float z = float(p.z);
		return {int32_t(Row(0, x, y, z)), int32_t(Row(1, x, y, z)), int32_t(Row(2, x, y, z))};
	}

	// For callers that apply it lane-wise: the rows, or in the plane the
	// cosine and signed sine in row 0.
	bool InPlane() const { return m_plane; }
	float At(int r, int c) const { return m_m[r][c]; }

private:
	float Row(int r, float x, float y, float z) const { return m_m[r][0] * x + m_m[r][1] * y + m_m[r][2] * z; }
	// In the plane, [0][0] holds the cosine and [0][1] the signed sine.
	float m_m[3][3];
	bool m_plane;
};

// RotateAxisSinCos in place on count points with one matrix.
void RotateAxisSinCosArray(Point* points, int count, const Point& axis, float sine, float cosine);
// RotateAxisSinCosArray on float points, without truncation.
void RotateAxisSinCosArrayF(Pointf* points, int count, const Point& axis, float sine, float cosine);
// Float point about a float axis taken as already unit; no plane case.
Pointf RotateAxisSinCosF(const Pointf& p, const Pointf& axis, float sine, float cosine);
// Fixed-point rotation, sine and cosine x 4096, 64-bit sums, truncating.
Point RotateAxisFixed(const Point& p, const Point& axis, int32_t sine, int32_t cosine);
// The image of the unit X axis (4096, 0, 0) under RotateAxisFixed.
Point ForwardVectorFromAxisAngle(const Point& axis, int32_t sine, int32_t cosine);

// Rotation (a1 about k1) followed by (a2 about k2). A result that goes
// through the float path has its axis pointing up (z >= 0) and an angle in
// -21600 .. 21600.
Quaternion ComposeRotations(int32_t a1, const Point& k1, int32_t a2, const Point& k2);
AxisAngle16 ComposeRotations16(const AxisAngle16& r1, const AxisAngle16& r2);

// Unit axis between a and b, t in 4096 fixed point (0 gives a, normalised).
Point SlerpAxis(const Point& a, const Point& b, int32_t t);

} // namespace MOR
