// Tests of obstacle triangles and lines against a finite cylinder and a cone
// that start at a unit and point at a target: area attacks, cone-shaped
// fields and line-of-fire checks. Pure functions; none allocates or fails.
#pragma once
#include "MOR/math/crPoint.h"

namespace MOR {

// Q15 fixed point: 1.0 of the axis frames.
inline constexpr int32_t kFrameOne = 32768;

// The orthonormal Q15 frame from start to end: forward along the move, side
// level and to its left, up = forward × side. A 2D move has a forward z of
// nInvalidZ and an up of (0, 0, z). A vertical move gets the fixed frame
// side X, up Y, forward Z and returns its signed height (or nInvalidZ);
// otherwise returns the length.
int32_t MakeAxisFrame(const Point& start, const Point& end, Point& side, Point& up, Point& forward);

// The triangle against the solid cylinder 0 <= forward coordinate <= length
// within radius of the forward axis through origin. Integer arithmetic with
// 64-bit products; 2D points leave the z terms out.
bool IntersectTriangleAxisVolume(const Point& v0, const Point& v1, const Point& v2, const Point& origin,
	int32_t length, const Point& side, const Point& up, const Point& forward, int32_t radius);

// The triangle against the forward nappe of the cone at apex (truncated to
// integers) along the unit axis, k the squared cosine of its half-angle.
bool IntersectTriangleCone(const Point& v0, const Point& v1, const Point& v2, const Pointf& apex, const Pointf& axis,
	float k);

// The line through p0 and p1 against the cone at apex along axis (any length)
// with the half-angle in minutes of arc, cut at the axial height (-1 for no
// cap). interval receives entry and exit along the normalised direction from
// p0 (either may be infinite); origin and dir the line's float form.
// 0: no contact, 1: a touching point (entry = exit), 2: an interval.
int IntersectLineCone(const Point& p0, const Point& p1, const Point& apex, const Point& axis, int32_t halfAngle,
	int32_t height, float (&interval)[2], Pointf& origin, Pointf& dir);
// The same restricted to the segment p0 p1, with the entry and exit points.
int IntersectSegmentCone(const Point& p0, const Point& p1, const Point& apex, const Point& axis, int32_t halfAngle,
	int32_t height, Point& entry, Point& exit);

} // namespace MOR
