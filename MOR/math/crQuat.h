// Float quaternions and the integer axis-angle orientations of objects, spots
// and cameras (unit axis of length 4096, angle in minutes of arc): conversion
// both ways, roll, pitch and yaw, and orientations built from directions.
// Pure functions.
#pragma once
#include "MOR/math/crMatrix.h"
#include "MOR/math/crPoint.h"

namespace MOR {

// Vector part first, scalar last. Squared norms within 0.99998 .. 1.00002
// count as unit.
struct Quat {
	float x = 0, y = 0, z = 0, w = 1;

	friend bool operator==(const Quat&, const Quat&) = default;

	Quat Normalize() const;
	// Axis of length 4096 pointing up or level (z >= 0, axis and angle
	// negated together); (0, 0, 4096) and 0 for a rotation of almost nothing.
	Quaternion GetAxisAngle() const;
	// Arc-minutes: roll about X, pitch about Y (-5400 .. 5400), yaw about Z.
	void GetRollPitchYaw(int32_t& roll, int32_t& pitch, int32_t& yaw) const;
	// The Hamilton product a b: b's rotation first, then a's.
	static Quat Multiply(const Quat& a, const Quat& b);
	// q p q* in floats from the three coordinates (a missing z rotates as its
	// marker value), each result rounded half away from zero; results beyond
	// the 32-bit range saturate.
	Point RotatePoint(const Point& p) const;
};
static_assert(sizeof(Quat) == 16);

// The row-major rotation matrix of a unit quaternion.
Matrix3 QuatToMatrix3(const Quat& q);
// The quaternion of a rotation matrix, from its largest diagonal combination
// (ties favour w, then x, then y).
Quat QuatFromMatrix3x3(const Matrix3& m);

// The rotation by angle about a non-zero integer axis of any length.
Quat QuatFromAxisAngle(const Point& axis, int32_t angle);

// Turns by the heading about the vertical, then tilts the vertical onto up by
// the shortest rotation. False, with out untouched, for an up of (0, 0, 0).
bool AxisAngleFromOrientation(int32_t heading, const Point& up, Quaternion& out);

// The rotation whose frame has the given axes (null for a missing one; the
// primary, index 0 .. 2, and one other must be present). The primary keeps
// its direction; the others are made orthogonal to it. The axis is not turned
// upward.
Quaternion OrientationToAxisAngle(const Point* x, const Point* y, const Point* z, int primary);

// The rotation that turns the local axis (1 X, 2 Y, 3 Z; negative for the
// opposite direction) onto v, keeping the frame upright where it can.
Quaternion OrientAxisToVector(int axisCode, const Point& v);

// The angle in radians between two float vectors; 0 when the product of
// their lengths is at most 1e-4.
float AngleBetweenRad(const Pointf& a, const Pointf& b);
// a turned towards b, about their common normal, by the fraction f of the
// angle between them; a itself when they are parallel (or either is about
// zero) or the turn is within 1e-4 radians of none.
Pointf RotateTowards(const Pointf& a, const Pointf& b, float f);

} // namespace MOR
