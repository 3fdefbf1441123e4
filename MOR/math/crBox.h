// Relations of integer boxes with circles and capsules, and bounding boxes of
// rotated boxes (the MOR::Box members live here too).
#pragma once
#include <algorithm>
#include <cstdlib>

#include "MOR/math/crPoint.h"

namespace MOR {

// Relation codes of the box tests: for circles and capsules irInside means
// the box lies wholly inside the shape.
enum : int { irOutside = 0, irInside = 1, irIntersect = 2 };

struct Circle {
	Point center; // z ignored
	int32_t radius = 0;
};
static_assert(sizeof(Circle) == 16);

struct Capsule {
	Point p0, p1;
	int32_t radius = 0;
};
static_assert(sizeof(Capsule) == 28);

// Inline: map walks classify every cell of a circle's box.
inline int IntersectCircleBox2D(const Circle& circle, const Box& box)
{
	const int64_t cx = circle.center.x, cy = circle.center.y, r = circle.radius;
	const Point &lo = box.min, &hi = box.max;
	if (cx + r < lo.x || cy + r < lo.y || cx - r >= hi.x || cy - r >= hi.y)
		return irOutside;
	// The stored max values are the far edges here, not max - 1.
	const int64_t ax = std::abs(cx - hi.x), bx = std::abs(cx - lo.x);
	const int64_t ay = std::abs(cy - hi.y), by = std::abs(cy - lo.y);
	auto square = [](int64_t v) { return uint64_t(v) * uint64_t(v); };
	const uint64_t r2 = square(r);
	if (r2 >= square(std::max(ax, bx)) + square(std::max(ay, by)))
		return irInside;
	if (r2 >= square(std::min(ax, bx)) + square(std::min(ay, by)))
		return irIntersect;
	if (lo.x - r <= cx && cx < hi.x + r && lo.y <= cy && cy < hi.y)
		return irIntersect;
	if (cx < lo.x || cy < lo.y - r || cx >= hi.x || cy >= hi.y + r)
		return irOutside;
	return irIntersect;
}

int IntersectCapsuleBox2D(const Capsule& capsule, const Box& box);

// The per-axis minimum and maximum of count >= 1 points, max inclusive (no
// +1). The min z is nInvalidZ as soon as one point lacks z; the max z is the
// plain maximum.
Box BoxOfPoints(const Point* points, int count);

// Bounding box of the box rotated about the z axis through its centre, sine
// and cosine x 4096; z bounds copied.
Box RotateBox2D(const Box& box, int32_t sine, int32_t cosine);
// Bounding box of the box rotated about an axis through the origin.
Box TransformBox(const Box& box, const Point& axis, float sine, float cosine);
// Bounding box after rotation 1, a translation by offset (valid z) and
// rotation 2.
Box RotateTranslateRotateBox(const Box& box, const Point& axis1, float sine1, float cosine1, const Point& offset,
	const Point& axis2, float sine2, float cosine2);

} // namespace MOR
