// Relations of integer boxes with circles and capsules, and bounding boxes of
// rotated boxes (the MOR::Box members live here too).
#pragma once
#include "MOR/crPoint.h"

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

int IntersectCircleBox2D(const Circle& circle, const Box& box);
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
