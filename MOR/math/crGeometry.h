// Single-precision geometry of the spatial queries: real roots of quadratics
// and cubics, point-in-triangle and line-triangle tests, squared distances
// between points, segments and triangles, and the trajectory parabola of a
// thrown or fired projectile. Pure functions; none allocates or fails.
#pragma once
#include "MOR/math/crPointf.h"

namespace MOR {

// A closed parameter interval from lo (its start) to hi (its end); empty when
// lo > hi, so that comparisons with NaN never make one non-empty by accident.
template <class T>
struct Interval {
	T lo, hi;

	bool IsEmpty() const { return !(lo <= hi); }
	friend bool operator==(const Interval&, const Interval&) = default;
};

// Roots of c[2]·t² + c[1]·t + c[0] (constant term first); returns the count
// written to roots, which has room for 2.
int SolveQuadratic(const float* c, float* roots);
// Roots of c[3]·t³ + ... + c[0]; roots has room for 3.
int SolveCubic(const float* c, float* roots);

// P in or on the triangle, P assumed in its plane.
bool IsInsideTriangle(const Pointf& p, const Pointf& a, const Pointf& b, const Pointf& c);
// Where the whole line through o and e (both directions) meets the triangle.
bool IntersectLineTriangle(const Pointf& o, const Pointf& e, const Pointf& a, const Pointf& b, const Pointf& c,
	Pointf& out);

float SegmentPointDist2(const Pointf& x, const Pointf& a, const Pointf& b, Pointf* closest = nullptr);
float SegmentSegmentDist2(const Pointf& p0, const Pointf& p1, const Pointf& q0, const Pointf& q1);
// a00 = |V1 - V0|², a01 = (V1 - V0)·(V2 - V0), a11 = |V2 - V0|², which callers
// keep per triangle. Never negative.
float TrianglePointDist2(const Pointf& x, const Pointf& v0, const Pointf& v1, const Pointf& v2, float a00, float a01,
	float a11, Pointf* closest = nullptr);

// Trajectory P(t) = origin + v·t + a·t², t in 0 .. 1, from start to end.
struct Parabola {
	Pointf a; // quadratic term
	Pointf v; // linear term
	Pointf origin;
};
// Plane through point with unit normal.
struct PointPlane {
	Pointf point;
	Pointf normal;
};

// The arc that leaves start at the launch angle (minutes of arc) above the
// horizontal and ends at end; false, with the straight line, when the angle
// is vertical.
bool ParabolaFromPointsAndAngle(const Pointf& start, const Pointf& end, int32_t angle, Parabola& out);
// Squared distance from x to the arc. With a threshold, the first distance
// found below it is returned at once (pass r² to ask whether the arc comes
// within r).
float DistParabolaToPt2(const Pointf& x, const Parabola& arc, Pointf* closest, float threshold);
// Where the arc meets the plane, 0 .. 2 points in out; the caller keeps those
// in its triangle.
int IntersectParabolaTriangle(const Parabola& arc, const PointPlane& plane, Pointf (&out)[2]);

} // namespace MOR
