// Single-precision helpers of the renderer, the debug drawing, particle
// sorting and object ray tests. Matrices are those of crMatrix (row-major,
// column vectors). Pure functions apart from their outputs.
#pragma once
#include <cstdint>

#include "MOR/math/crMatrix.h"

namespace MOR {

// Plane (a, b, c, d): signed distance a·x + b·y + c·z + d.
struct Planef {
	float a = 0, b = 0, c = 0, d = 0;
	float Dist(const Pointf& p) const { return a * p.x + b * p.y + c * p.z + d; }
};

// Render sort record.
struct KeyDist {
	int32_t key;
	float value;
	float tiebreak;
};
static_assert(sizeof(KeyDist) == 12);

// Normalises in place and returns the former length; a vector not longer than
// about 3e-5 becomes zero and gives 0.
float NormalizeLen3f(Pointf& v);
// The unit direction at azimuth a and elevation e (radians): (0, 1, 0) at
// (0, 0), straight down at elevation pi/2.
Pointf DirFromAzimuthElevation(float azimuth, float elevation);
// The unbounded ray O + t·D (t >= 0) against the triangle; hit is optional.
bool IntersectRayTriangle(const Pointf& origin, const Pointf& dir, const Pointf& v0, const Pointf& v1,
	const Pointf& v2, Pointf* hit);
// Inverse of an affine matrix whose upper-left 3x3 columns are orthogonal.
Matrix4 InverseAffineMatrix(const Matrix4& m);
// The part of the polygon on the plane's positive side, with a tolerance of
// 0.01; out must hold 2·count points. Returns the output count.
int ClipPolygonByPlane(const Pointf* points, int count, const Planef& plane, Pointf* out);
// Four corners of a large square (half size 9999) on the plane.
void PlaneQuad(const Planef& plane, Pointf (&corners)[4]);
// Turns a view-projection matrix into one whose projected x/w, y/w are
// texture coordinates.
void ClipToTextureMatrix(Matrix4& m);
// Octahedral normal: u in the low 16 bits, v in the high 16 bits.
Pointf DecodeOctahedralNormal(uint32_t packed);
bool KeyDistLess(const KeyDist& l, const KeyDist& r);

// A curve of four points, each with two values blended by one factor: the
// pair is interpolated linearly between the neighbours of x (the first point
// whose x lies above it and the one before), and lerp(y, z, blend) of that
// pair is the result. Below the first point the first segment is extended
// (point 0's pair when the two share their x); from the last point on the
// last pair.
struct CurvePoint4 {
	float x, y, z;
};
float EvalCurve4(const CurvePoint4 (&points)[4], float x, float blend);

} // namespace MOR
