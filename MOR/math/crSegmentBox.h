// Exact or conservatively rounded integer tests between segments, triangles
// and axis-aligned boxes: clipping a segment to a box in integer steps or in
// floats, triangle-box overlap, and the point-segment distance without
// 64-bit overflow.
#pragma once
#include "MOR/math/crPoint.h"

namespace MOR {

// The step count of a segment vector: max(1000, |x|, |y|, |z| when valid).
int32_t SegmentClipSteps(const Point& v);

// Entry and exit step parameters (0 .. n) of the segment p0-p1 in the box
// (max exclusive), rounded outward. On a miss they are reset to 0 and the
// segment's own step count.
bool ClipSegmentToBoxSteps(const Point& p0, const Point& p1, const Box& box, int32_t& tIn, int32_t& tOut, int32_t n);
bool ClipSegmentToBoxSteps2D(const Point& p0, const Point& p1, const Box& box, int32_t& tIn, int32_t& tOut, int32_t n);

// Each coordinate of p times a / b, rounded away from zero; b must not be 0.
void ScalePointRoundOut(Point& out, const Point& p, int32_t a, int32_t b);

// Liang-Barsky in floats against the box's min and max planes; on a hit p0
// and p1 become the clipped segment, on a miss they are left alone.
bool ClipSegmentToBox(Point& p0, Point& p1, const Box& box);

// Separating-axis overlap of a triangle and the box centre +- half; touching
// counts.
bool IntersectTriangleBox(const Point& center, const Point& half, const Point& v0, const Point& v1, const Point& v2);

// Squared distance from x to the three-dimensional segment a-b.
int64_t SegmentPointDist2I(const Point& x, const Point& a, const Point& b);

} // namespace MOR
