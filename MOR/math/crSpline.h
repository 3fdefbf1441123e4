// Cubic Bézier splines of unit movement: four control points in world
// millimetres forming one segment. Integer operations take the parameter in
// 4096 fixed point (0 = P0, 4096 = P3); the closest-approach searches work in
// single-precision metres with the parameter in 0 .. 1. A spline is 2D when
// P0 has no z. The 2D integer tests that square control-point differences do
// so in 32 bits: control points must lie within about 46 m of each other.
// Pure functions.
#pragma once
#include "MOR/math/crPoint.h"

namespace MOR {

inline constexpr int32_t kSplineRange = 4096;

struct BS3Spline {
	Point p[4]; // P0 start, P1 and P2 control points, P3 end
};
static_assert(sizeof(BS3Spline) == 48);

// B(t) = a·t³ + b·t² + c·t + p0.
struct BS3SplineCoefs {
	Point p0, c, b, a;
};
static_assert(sizeof(BS3SplineCoefs) == 48);

// Wrapping int32 per axis; a z coefficient that needs a missing z is
// nInvalidZ, and a 2D spline keeps p0's missing z with a, b, c z of 0. out may
// overlay the spline.
void BS3_CalcSplineCoefs(const BS3Spline& spline, BS3SplineCoefs& out);
// The point at parameter T (0 .. 4096) on all three axes; nothing when out is
// null.
void BS3SplinePos(const BS3SplineCoefs& coefs, int32_t T, Point* out);

// Float evaluation at t (0 .. 1) by Horner's rule in single precision on the
// float coefficients: position, first and second derivative (per whole
// parameter range), each optional. The 2D form leaves z at 0.
void BS3_EvalSpline2D(const BS3Spline& spline, float t, Pointf* pos, Pointf* dir, Pointf* curve);
void BS3_EvalSplineCoefs3D(const BS3SplineCoefs& coefs, float t, Pointf* pos, Pointf* dir, Pointf* curve);
// Integer evaluation of x and y at T (0 .. 4096): 64-bit products divided by
// 4096 toward zero, wrapping int32 sums. Only x and y of the outputs are
// written.
void BS3_EvalSplineCoefsInt2D(const BS3SplineCoefs& coefs, int32_t T, Point* pos, Point* dir);
void BS3_EvalSplineInt2D(const BS3Spline& spline, int32_t T, Point* pos, Point* dir);

// Length by n chords, 3D where both ends of a chord have z.
uint32_t BS3SplineLength(const BS3Spline& spline, int n);
uint32_t BS3SplineLength(const BS3SplineCoefs& coefs, int n);
// 0 when n < 1.
uint32_t BS3SplineLength2D(const BS3Spline& spline, int n);
// True, with length replaced by the spline's, when the spline is no longer
// than length.
bool BS3IsSplineShorter3D(const BS3Spline& spline, int32_t& length, int n);
bool BS3IsSplineShorter2D(const BS3Spline& spline, int32_t& length, int n);
// The parameter at arc length d from the start (or from the end), by 39
// chords; 4096 (or 0) beyond the spline.
int32_t BS3SplineCoefForLength2D(const BS3Spline& spline, int32_t d, bool fromStart);

// The largest turning angle (arc-minutes) between chords one step (mm) long,
// as (angle, angle, 0); (0, 0, 0) for a straight spline.
Point BS3SplineCurvature2D(const BS3Spline& spline, int32_t step);
// Whether the radius of curvature at one of n samples (n >= 2) is below the
// minimum radius (mm).
bool BS3IsTooSharp2D(const BS3Spline& spline, int32_t minRadius, int n);
// The turning centre and the curve point (mm, 2D) at t in 0 .. 1; false where
// the curve is straight.
bool BS3TurnCenterPrecise2D(const BS3SplineCoefs& coefs, float t, Point& center, Point& point);
// Whether both end tangents lie along the chord within the tolerance angle.
bool BS3IsSplineLinear2D(const BS3Spline& spline, int32_t toleranceAngle);

// Closest approach, in the x-y plane. Each returns the squared distance in
// square metres over the parameter range t0 .. t1 (either order) and fills
// the optional outputs: closest points in mm without z, spline parameters in
// 0 .. 1. precision is in mm (below 1: 0.5 mm).
float BS3SplineToPointDist2D(const BS3SplineCoefs& coefs, const Point& point, int32_t precision, float t0, float t1,
	Point* closest = nullptr, float* param = nullptr);
// The segment from start along dir (its end minus its start).
float BS3SplineToSegmentDist2D(const BS3SplineCoefs& coefs, const Point& start, const Point& dir, int32_t precision,
	float t0, float t1, Point* onSpline = nullptr, Point* onSegment = nullptr, float* param = nullptr);
float BS3SplineToSplineDist2D(const BS3SplineCoefs& first, const BS3SplineCoefs& second, int32_t precision,
	float t0, float t1, float u0, float u1, Point* onFirst = nullptr, Point* onSecond = nullptr,
	float* firstParam = nullptr, float* secondParam = nullptr);
float BS3SplineToCircleDist2D(const BS3SplineCoefs& coefs, const Point& center, int32_t radius, int32_t precision,
	float t0, float t1, Point* onSpline = nullptr, Point* onCircle = nullptr, float* param = nullptr);

// Splines between two points leaving and arriving along given directions.
BS3Spline BS3MinCurveSpline2D(const Point& a, const Point& dirA, const Point& b, const Point& dirB);
BS3Spline BS3CreateSmoothSpline2D(const Point& a, const Point& dirA, const Point& b, const Point& dirB);
BS3Spline BS3CreateSmoothSpline3D(const Point& a, const Point& dirA, const Point& b, const Point& dirB);
// The straight spline with its control points at the thirds.
BS3Spline BS3SplineFromSegment(const Point& a, const Point& b);

// Whether the spline comes within width (mm) of the polygon.
bool IntersectPolyWithSpline2D(const Point* points, int count, const BS3Spline& spline, int32_t width,
	int32_t precision);

} // namespace MOR
