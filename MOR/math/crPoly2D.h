// Two-dimensional geometry of polygons (lists of MOR::Point, x and y used,
// edges closing from the last point to the first), segments, lines and
// circles. The inside tests assume convex polygons.
#pragma once
#include "MOR/math/crPoint.h"

#include <vector>

namespace MOR {

// Inside a counter-clockwise polygon with its boundary, or strictly inside
// a clockwise one; false for fewer than 3 points.
bool PointInPoly2D(const Point& p, const Point* poly, int count);
bool IntersectPolyPoly2D(const Point* a, int countA, const Point* b, int countB);

// Gift-wrapped hull, clockwise (x right, y up) from the point with the
// largest y (then the smallest x), without collinear middle points.
void ConvexHull2D(const Point* points, int count, std::vector<Point>& hull);
// The part of the polygon strictly right of the line a->b.
void ClipPolyByLine2D(const Point& a, const Point& b, const Point* poly, int count, std::vector<Point>& out);

Box Poly2DBoundingBox(const Point* points, int count);
Point Poly2DCenter(const Point* points, int count);
// x' = tx + trunc(m00 x + m01 y), y' = ty + trunc(m10 x + m11 y); z kept.
void Poly2DTransform(Point* points, int count, float m00, float m01, float m10, float m11, int32_t tx, int32_t ty);

// Squared 2D distance from p to the segment a-b; the closest point (an end
// point keeps its z, an inner point has none) goes to *closest when given.
int64_t SegmentPointDist2D2(const Point& a, const Point& b, const Point& p, Point* closest = nullptr);
int32_t SegmentSegmentDist2D(const Point& a0, const Point& a1, const Point& b0, const Point& b1);

// The crossing of the lines p1-p2 and p3-p4, in float, rounded; writes x and
// y only. False for parallel lines, with out untouched.
bool IntersectLineWithLine2D(const Point& p1, const Point& p2, const Point& p3, const Point& p4, Point& out);
// The same, accepted only within both segments' x and y ranges.
bool IntersectSegmentWithSegment2D(const Point& p1, const Point& p2, const Point& p3, const Point& p4, Point& out);
// Lines through a along da and through b along db; writes x and y only.
bool IntersectLinesPointDir2D(const Point& a, const Point& da, const Point& b, const Point& db, Point& out);
// Both crossings of the line p0-p1 with the circle; a tangent line misses.
bool IntersectSegmentCircle2D(const Point& p0, const Point& p1, const Point& center, int32_t radius, Point& out0,
	Point& out1);
bool IntersectPolyWithCircle2D(const Point* poly, int count, const Point& center, int32_t radius);

// Closest points of the lines a-b and c-d in double; false when parallel.
bool ClosestPointsOfLines3D(const Point& a, const Point& b, const Point& c, const Point& d, Point& onAB, Point& onCD,
	double& s, double& t);

} // namespace MOR
