// Integer vector operations on MOR::Point: unit axes of length 4096, the
// cross product and the angle between two vectors (Point::SetLen and
// Point::SetLen2D live here too).
#pragma once
#include "MOR/math/crPoint.h"

namespace MOR {

// Scales to length 4096; a zero vector becomes (4096, 0, 0) and gives false.
// All three components count; a squared length within 4095^2 .. 4097^2 is
// already unit and is left alone.
bool NormalizeAxis(int32_t& x, int32_t& y, int32_t& z);
inline bool NormalizeAxis(Point& p) { return NormalizeAxis(p.x, p.y, p.z); }
// The same on x and y; zero becomes (4096, 0).
bool NormalizeAxis2D(int32_t& x, int32_t& y);

// a x b with wrapping int32 components; when either z is invalid only the
// z component is formed and x = y = 0.
Point Cross(const Point& a, const Point& b);

// Angle 0 .. 10800 between the vectors, 0 when either is zero. Lengths count
// a valid z; the dot product counts z when both are valid and flat2D is
// false.
int32_t AngleBetween(const Point& a, const Point& b, bool flat2D = false);
// The same with the roots taken separately after range scaling.
int32_t AngleBetweenPrecise(const Point& a, const Point& b);

} // namespace MOR
