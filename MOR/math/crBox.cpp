/*
 * Implements the overlap, distance and growth operations of integer boxes, a capsule test, and
 * bounds of rotated boxes. Box maxima are in general exclusive, so the code takes max - 1 as the
 * last cell and adds one again when it builds a box from cells. A z of nInvalidZ marks a box or
 * point as two-dimensional, and most operations branch on it. Distances build on Gap and on the
 * overlap tests; the rotations turn the corner cells and take their extremes.
 */
#include "MOR/math/crBox.h"

#include "MOR/math/crIntMath.h"
#include "MOR/math/crPoly2D.h"
#include "MOR/math/crRotate.h"

#include <algorithm>
#include <cmath>

namespace MOR {
namespace {

// Gap from p to the cells min .. max - 1 of one axis; never negative.
int32_t Gap(int32_t p, int32_t min, int32_t max)
{
	// Computed in 64 bits so that max - 1 cannot overflow. For min 2 and max 6 the last cell is 5:
	// p = 0 gives 2, p = 4 gives 0 and p = 8 gives 3.
	const int64_t last = int64_t(max) - 1;
	if (p < min)
		return int32_t(int64_t(min) - p);
	if (p > last)
		return int32_t(p - last);
	return 0;
}

// The unsigned product is defined even when it wraps, and a negative v still gives its square: -3
// gives 9.
uint64_t Square(int64_t v) { return uint64_t(v) * uint64_t(v); }

bool Inside(int32_t c, int32_t min, int32_t max) { return min <= c && c < max; }

// Smallest squared gap from the first box to three corners of the second,
// in both directions; the largest 64-bit value when no corner qualifies.
uint64_t CornerDist2(const Box& a, const Box& b, bool withZ)
{
	uint64_t best = UINT64_MAX;
	// The second pass swaps the roles, because the nearest corner may belong to either box.
	for (int pass = 0; pass < 2; ++pass) {
		const Box& first = pass ? b : a;
		const Box& second = pass ? a : b;
		const Point corners[3] = {
			{second.min.x, second.max.y, nInvalidZ},
			{second.max.x, second.max.y, withZ ? second.max.z : nInvalidZ},
			{second.max.x, second.min.y, nInvalidZ},
		};
		for (const Point& corner : corners) {
			if (corner == InvalidPoint)
				continue;
			const Point g = withZ ? first.DistVector(corner) : first.DistVector2D(corner);
			if (g.x < 0 || g.y < 0)
				continue;
			uint64_t d = Square(g.x) + Square(g.y);
			// The z gap is missing when the corner or the box has no z; the distance is then that
			// of x and y alone.
			if (g.z != nInvalidZ)
				d += Square(g.z);
			best = std::min(best, d);
		}
	}
	return best;
}

// One rotation of RotateTranslateRotateBox: in the plane for a vertical
// axis, else about the axis normalised in float.
struct FloatRotation {
	bool plane;
	float s, c;
	Pointf axis;

	FloatRotation(const Point& k, float sine, float cosine) : plane(k.x == 0 && k.y == 0), s(sine), c(cosine)
	{
		// A turn about the negative z axis is the opposite turn about the positive one, so
		// flipping the sine is enough. A zero axis also lands here and keeps its sine.
		if (plane) {
			if (k.z < 0)
				s = -s;
		} else {
			const float x = float(k.x), y = float(k.y), z = float(k.z);
			// x or y is non-zero in this branch, so the length is not zero.
			const float inv = 1 / std::sqrt(x * x + y * y + z * z);
			axis = {x * inv, y * inv, z * inv};
		}
	}
	Pointf Apply(const Pointf& p) const
	{
		// With sine 1 and cosine 0, (1,0) goes to (0,1); z passes through.
		if (plane)
			return {p.x * c - p.y * s, p.y * c + p.x * s, p.z};
		return RotateAxisSinCosF(p, axis, s, c);
	}
};

} // namespace

Point Box::DistVector2D(const Point& p) const { return {Gap(p.x, min.x, max.x), Gap(p.y, min.y, max.y), nInvalidZ}; }

Point Box::DistVector(const Point& p) const
{
	// z takes part only when both the point and the box have one.
	return {Gap(p.x, min.x, max.x), Gap(p.y, min.y, max.y), p.IsValidZ() && HasZ() ? Gap(p.z, min.z, max.z) : nInvalidZ};
}

uint64_t Box::Dist2D2(const Point& p) const
{
	const Point g = DistVector2D(p);
	return Square(g.x) + Square(g.y);
}

// irOutside is 0, so either overlap code gives distance 0.
uint64_t Box::DistToBox2(const Box& other) const { return Intersect(other) ? 0 : CornerDist2(*this, other, true); }

uint64_t Box::DistToBox2D2(const Box& other) const { return Intersect2D(other) ? 0 : CornerDist2(*this, other, false); }

// irInside means that b lies wholly within this box, not the reverse. Boxes that only share an
// edge are outside each other, as the maxima are exclusive.
int Box::Intersect(const Box& b) const
{
	if (IsEmpty() || b.IsEmpty())
		return irOutside;
	// Compared as plain numbers: a box whose z bounds are invalid never
	// overlaps here (two-dimensional boxes go through Intersect2D).
	if (min.x >= b.max.x || min.y >= b.max.y || min.z >= b.max.z || max.x <= b.min.x || max.y <= b.min.y ||
		max.z <= b.min.z)
		return irOutside;
	auto inside = [&](int32_t x, int32_t y, int32_t z) {
		return Inside(x, min.x, max.x) && Inside(y, min.y, max.y) && (z == nInvalidZ || !HasZ() || Inside(z, min.z, max.z));
	};
	// The first and last cells of b are enough, since the sides are parallel to the axes. For
	// 0..10 against 2..10 the last cell is 9, which is inside.
	const bool whole = inside(b.min.x, b.min.y, b.min.z) && inside(b.max.x - 1, b.max.y - 1, WrapSub(b.max.z, 1));
	return whole ? irInside : irIntersect;
}

int Box::Intersect2D(const Box& b) const
{
	if (IsEmpty() || b.IsEmpty())
		return irOutside;
	if (min.x >= b.max.x || min.y >= b.max.y || max.x <= b.min.x || max.y <= b.min.y)
		return irOutside;
	const bool whole = Inside(b.min.x, min.x, max.x) && Inside(b.min.y, min.y, max.y) && Inside(b.max.x - 1, min.x, max.x) &&
		Inside(b.max.y - 1, min.y, max.y);
	return whole ? irInside : irIntersect;
}

void Box::Extend(const Box& b)
{
	if (b.IsEmpty())
		return;
	// An empty box contributes no bounds: its stored corners would otherwise stretch the result.
	if (IsEmpty()) {
		*this = b;
		return;
	}
	min.x = std::min(min.x, b.min.x), min.y = std::min(min.y, b.min.y);
	max.x = std::max(max.x, b.max.x), max.y = std::max(max.y, b.max.y);
	if (!b.HasZ())
		return;
	// Taken over whole, because a minimum or maximum with the nInvalidZ marker would not be a real
	// bound.
	if (!HasZ()) {
		min.z = b.min.z, max.z = b.max.z;
		return;
	}
	min.z = std::min(min.z, b.min.z), max.z = std::max(max.z, b.max.z);
}

void Box::IntersectWith(const Box& b)
{
	// Overlap is not checked: 0..4 with 6..9 leaves min 6 and max 4, so callers must test the
	// result for emptiness.
	min.x = std::max(min.x, b.min.x), min.y = std::max(min.y, b.min.y);
	max.x = std::min(max.x, b.max.x), max.y = std::min(max.y, b.max.y);
	if (HasZ() && b.HasZ()) {
		min.z = std::max(min.z, b.min.z), max.z = std::min(max.z, b.max.z);
	} else {
		// The result has z only if both boxes do.
		min.z = max.z = nInvalidZ;
	}
}

Box Box::FromPoints(const Point* first, const Point* end)
{
	// Reads first unconditionally, so at least one point is required. The maxima are inclusive
	// here, with no + 1.
	Box box{*first, *first};
	bool hasZ = first->IsValidZ();
	for (const Point* p = first + 1; p < end; ++p) {
		box.min.x = std::min(box.min.x, p->x), box.max.x = std::max(box.max.x, p->x);
		box.min.y = std::min(box.min.y, p->y), box.max.y = std::max(box.max.y, p->y);
		// Once a point lacks z this stays false, and the z bounds are dropped after the loop.
		hasZ = hasZ && p->IsValidZ();
		if (hasZ)
			box.min.z = std::min(box.min.z, p->z), box.max.z = std::max(box.max.z, p->z);
	}
	if (!hasZ)
		box.min.z = box.max.z = nInvalidZ;
	return box;
}

void Box::AddPoint(int32_t x, int32_t y, int32_t z)
{
	const int32_t zEnd = z == nInvalidZ ? nInvalidZ : WrapAdd(z, 1);
	// Equal corners mean that nothing has been added yet, so the old position is discarded. Adding
	// (3,4) without z then gives (3,4)-(4,5).
	if (min == max) {
		min = {x, y, z};
		max = {WrapAdd(x, 1), WrapAdd(y, 1), zEnd};
		return;
	}
	min.x = std::min(min.x, x), max.x = std::max(max.x, WrapAdd(x, 1));
	min.y = std::min(min.y, y), max.y = std::max(max.y, WrapAdd(y, 1));
	if (z == nInvalidZ)
		return;
	// The first point with a z starts the z range; earlier points without one do not matter.
	if (!HasZ()) {
		min.z = z, max.z = zEnd;
		return;
	}
	min.z = std::min(min.z, z), max.z = std::max(max.z, zEnd);
}

Box Box::AroundPoint(const Point& p, int32_t r)
{
	if (!p.IsValid())
		return {{0, 0, nInvalidZ}, {0, 0, nInvalidZ}};
	const int32_t r1 = WrapAdd(r, 1);
	// Spans 2r + 1 cells: x = 10 with r = 2 gives 8..13, the cells 8 to 12.
	Box b{{WrapSub(p.x, r), WrapSub(p.y, r), nInvalidZ}, {WrapAdd(p.x, r1), WrapAdd(p.y, r1), nInvalidZ}};
	if (p.IsValidZ())
		b.min.z = WrapSub(p.z, r), b.max.z = WrapAdd(p.z, r1);
	return b;
}

Box BoxOfPoints(const Point* points, int count)
{
	Box box{points[0], points[0]};
	for (int i = 1; i < count; ++i) {
		const Point& p = points[i];
		box.min.x = std::min(box.min.x, p.x), box.max.x = std::max(box.max.x, p.x);
		box.min.y = std::min(box.min.y, p.y), box.max.y = std::max(box.max.y, p.y);
		box.min.z = std::min(box.min.z, p.z), box.max.z = std::max(box.max.z, p.z);
	}
	// A separate pass after the minima, so that a later point cannot replace the marker.
	for (int i = 0; i < count; ++i)
		if (!points[i].IsValidZ())
			box.min.z = nInvalidZ;
	return box;
}

int IntersectCapsuleBox2D(const Capsule& capsule, const Box& box)
{
	const Point &p0 = capsule.p0, &p1 = capsule.p1;
	const int64_t r = capsule.radius;
	// r is 64-bit, which widens these sums, so a large radius cannot overflow them. The grown box
	// keeps square corners: with box 0..10 and radius 5, an end at (-4,-4) counts as in it
	// although the box's corner is about 5.7 away.
	const int64_t x0 = box.min.x - r, x1 = box.max.x + r, y0 = box.min.y - r, y1 = box.max.y + r;
	auto inGrown = [&](const Point& p) { return x0 <= p.x && p.x < x1 && y0 <= p.y && p.y < y1; };
	if (!inGrown(p0) && !inGrown(p1)) {
		// Both ends beyond the same side settles it without any products.
		if ((p0.x < x0 && p1.x < x0) || (p0.x >= x1 && p1.x >= x1) || (p0.y < y0 && p1.y < y0) || (p0.y >= y1 && p1.y >= y1))
			return irOutside;
		// The segment's line misses the grown box when all its corners lie
		// on one side.
		const int64_t dx = int64_t(p1.x) - p0.x, dy = int64_t(p1.y) - p0.y;
		auto side = [&](int64_t cx, int64_t cy) { return WrapMul64(cy - p0.y, dx) - WrapMul64(cx - p0.x, dy); };
		const int64_t s[4] = {side(x0, y0), side(x0, y1), side(x1, y1), side(x1, y0)};
		// Zero fits both tests, so a line that only touches a corner counts as a miss. A capsule
		// whose ends coincide gives four zeros and is outside too, rightly, as its point is not in
		// the grown box.
		if (std::all_of(s, s + 4, [](int64_t v) { return v >= 0; }) || std::all_of(s, s + 4, [](int64_t v) { return v <= 0; }))
			return irOutside;
	}
	const uint64_t r2 = Square(r);
	const int64_t w = std::max<int64_t>(0, int64_t(box.max.x) - box.min.x), h = std::max<int64_t>(0, int64_t(box.max.y) - box.min.y);
	// irInside is considered only from half the box's diagonal upwards. For a 6 by 8 box the limit
	// is (36 + 64) / 4 = 25: radius 4 returns here, radius 5 goes on to the corners.
	if (r2 < (Square(w) + Square(h)) / 4)
		return irIntersect;
	const Point corners[4] = {
		{box.min.x, box.min.y, nInvalidZ},
		{box.max.x, box.max.y, nInvalidZ},
		{box.max.x, box.min.y, nInvalidZ},
		{box.min.x, box.max.y, nInvalidZ},
	};
	// A capsule is convex, so it holds the whole box once it holds all four corners.
	for (const Point& c : corners)
		if (uint64_t(SegmentPointDist2D2(p0, p1, c)) > r2)
			return irIntersect;
	return irInside;
}

Box RotateBox2D(const Box& box, int32_t s, int32_t c)
{
	// The spans run from first to last cell, hence the - 1.
	const int64_t w = int64_t(box.max.x) - box.min.x - 1, h = int64_t(box.max.y) - box.min.y - 1;
	const int64_t gx = DivRound(w * c - h * s, 4096), mx = DivRound(w * c + h * s, 4096);
	const int64_t gy = DivRound(h * c + w * s, 4096), my = DivRound(w * s - h * c, 4096);
	// {g, -g, m, -m} spans -e .. e with e the larger magnitude.
	const int64_t ex = std::max(std::abs(gx), std::abs(mx)), ey = std::max(std::abs(gy), std::abs(my));
	// Twice the centre, so that halving happens once, after the extent is applied. A box 0..11 by
	// 0..1 turned a quarter has ex 0, ey 10, sx 10 and sy 0, which gives x 5..6 and y -5..6: 11 by
	// 1 becomes 1 by 11.
	const int64_t sx = int64_t(box.min.x) + box.max.x - 1, sy = int64_t(box.min.y) + box.max.y - 1;
	Box r = box;
	r.min.x = int32_t((sx - ex) / 2), r.max.x = int32_t((sx + ex) / 2 + 1);
	r.min.y = int32_t((sy - ey) / 2), r.max.y = int32_t((sy + ey) / 2 + 1);
	return r;
}

Box TransformBox(const Box& box, const Point& axis, float s, float c)
{
	const int32_t x0 = box.min.x, x1 = box.max.x - 1, y0 = box.min.y, y1 = box.max.y - 1;
	Point corners[8] = {{x0, y0, 0}, {x0, y1, 0}, {x1, y0, 0}, {x1, y1, 0}};
	int count = 4;
	Box r = box;
	// About the z axis four corners are enough, and r keeps the z bounds copied from box.
	if (axis.x == 0 && axis.y == 0) {
		const float sp = axis.z < 0 ? -s : s;
		for (Point& p : corners) {
			const float x = float(p.x), y = float(p.y);
			p = {RoundToInt(x * c - y * sp), RoundToInt(y * c + x * sp), 0};
		}
	} else if (!box.HasZ()) {
		RotateAxisSinCosArray(corners, 4, axis, s, c);
		// A tilted box without z is turned as a flat sheet at z 0, and the heights that result are
		// discarded.
		r.min.z = r.max.z = nInvalidZ;
	} else {
		const int32_t z1 = box.max.z - 1;
		// The bits of i pick the sides: i = 5 is x1, y0, z1.
		for (int i = 0; i < 8; ++i)
			corners[i] = {i & 1 ? x1 : x0, i & 2 ? y1 : y0, i & 4 ? z1 : box.min.z};
		count = 8;
		RotateAxisSinCosArray(corners, 8, axis, s, c);
	}
	// Restarts the bounds from a turned corner; the copied ones would otherwise keep the unrotated
	// box in the result.
	r.min.x = r.max.x = corners[0].x, r.min.y = r.max.y = corners[0].y;
	if (count == 8)
		r.min.z = r.max.z = corners[0].z;
	for (int i = 1; i < count; ++i) {
		r.min.x = std::min(r.min.x, corners[i].x), r.max.x = std::max(r.max.x, corners[i].x);
		r.min.y = std::min(r.min.y, corners[i].y), r.max.y = std::max(r.max.y, corners[i].y);
		if (count == 8)
			r.min.z = std::min(r.min.z, corners[i].z), r.max.z = std::max(r.max.z, corners[i].z);
	}
	// The corners were cells, so the maxima become exclusive again.
	++r.max.x, ++r.max.y;
	if (count == 8)
		++r.max.z;
	return r;
}

Box RotateTranslateRotateBox(const Box& box, const Point& axis1, float sine1, float cosine1, const Point& offset,
	const Point& axis2, float sine2, float cosine2)
{
	const FloatRotation r1(axis1, sine1, cosine1), r2(axis2, sine2, cosine2);
	// If neither rotation tilts the box, z only shifts and four corners do.
	const bool flat = r1.plane && r2.plane;
	const float x[2] = {float(box.min.x), float(box.max.x - 1)}, y[2] = {float(box.min.y), float(box.max.y - 1)};
	const float z[2] = {float(box.min.z), float(WrapSub(box.max.z, 1))};
	const Pointf move{float(offset.x), float(offset.y), float(offset.z)};
	Pointf lo, hi;
	const int count = flat ? 4 : 8;
	for (int i = 0; i < count; ++i) {
		Pointf p = r1.Apply({x[i & 1], y[(i >> 1) & 1], z[(i >> 2) & 1]});
		// The offset is applied between the rotations, so the second one turns it as well.
		p = r2.Apply({p.x + move.x, p.y + move.y, p.z + move.z});
		if (i == 0) {
			lo = hi = p;
			continue;
		}
		lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
		hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
	}
	// Bounds round outward by just under one unit.
	auto low = [](float v) { return int32_t(v < 0 ? v - 0.999f : v); };
	// The extra 1 makes the bound exclusive: 2.5 becomes 4.499 and is cut to 4, which covers cell
	// 3.
	auto high = [](float v) { return int32_t((v > 0 ? v + 0.999f : v) + 1); };
	Box r{{low(lo.x), low(lo.y), low(lo.z)}, {high(hi.x), high(hi.y), high(hi.z)}};
	if (flat) {
		// Redone in integers from the box itself, which avoids the float rounding above.
		r.min.z = WrapAdd(box.min.z, offset.z);
		r.max.z = WrapAdd(box.max.z, offset.z);
	}
	return r;
}

} // namespace MOR
