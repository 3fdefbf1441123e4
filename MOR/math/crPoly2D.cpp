/*
 * Answers planar questions about polygons, segments, lines and circles given as integer points,
 * plus the closest points of two lines in space. Nearly all side decisions come from the sign of a
 * cross product: Side wraps in 64 bits, HullSide is exact in 128. The segment tests first solve
 * for the unbounded lines and then check the result against coordinate ranges with Within.
 * Crossings are computed in floating point and brought back to integers, so they can be off the
 * true position by rounding.
 */
#include "MOR/math/crPoly2D.h"

#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"

#include <algorithm>
#include <cmath>

namespace MOR {
namespace {

// (v - u) x (p - u): positive when p lies left of u->v. Formed in 64 bits,
// wrapping rather than overflowing at extreme coordinates.
int64_t Side(const Point& u, const Point& v, const Point& p)
{
	// For u (0, 0), v (10, 0) and p (0, 5) this is 10 * 5 - 0 = 50, so p is on the left.
	return int64_t(uint64_t(WrapMul64(int64_t(v.x) - u.x, int64_t(p.y) - u.y)) -
		uint64_t(WrapMul64(int64_t(v.y) - u.y, int64_t(p.x) - u.x)));
}

// The sign of Side, exact for any coordinates: the hull's walk must never
// take a wrapped product for a turn.
int HullSide(const Point& u, const Point& v, const Point& p)
{
	// Coordinate differences can need 33 signed bits and their products twice that, more than
	// int64 holds.
	const __int128 side = (__int128)(int64_t(v.x) - u.x) * (int64_t(p.y) - u.y) -
		(__int128)(int64_t(v.y) - u.y) * (int64_t(p.x) - u.x);
	return (side > 0) - (side < 0);
}

unsigned __int128 HullDist2D2(const Point& a, const Point& b)
{
	const __int128 dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	return (unsigned __int128)(dx * dx + dy * dy);
}

int64_t Dist2D2(const Point& a, const Point& b)
{
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	return int64_t(uint64_t(dx) * uint64_t(dx) + uint64_t(dy) * uint64_t(dy));
}

// The ends may come in either order and both belong to the range.
bool Within(int32_t v, int32_t a, int32_t b) { return std::min(a, b) <= v && v <= std::max(a, b); }

// The points not strictly inside the quadrilateral of the leftmost, lowest,
// rightmost and highest points, in their order. False, with out untouched,
// when a coordinate lies beyond 2^30 (where the hull's 64-bit products may
// wrap, so that only the full scan gives its result) or nothing is dropped.
bool DropInterior(const Point* points, int count, std::vector<Point>& out)
{
	// Within this limit differences stay below 2^31 and products below 2^62, so Side cannot wrap.
	constexpr int32_t kLimit = 1 << 30;
	int l = 0, b = 0, r = 0, t = 0;
	for (int i = 0; i < count; ++i) {
		const Point& p = points[i];
		if (p.x <= -kLimit || p.x >= kLimit || p.y <= -kLimit || p.y >= kLimit)
			return false;
		l = p.x < points[l].x ? i : l, r = p.x > points[r].x ? i : r;
		b = p.y < points[b].y ? i : b, t = p.y > points[t].y ? i : t;
	}
	const Point quad[4] = {points[l], points[b], points[r], points[t]}; // counter-clockwise
	auto inside = [&quad](const Point& p) {
		// A point on an edge is not inside and is kept. If one point is extreme in two
		// neighbouring directions, that edge has zero length, Side is 0 for everything, and
		// nothing gets dropped.
		for (int i = 0, j = 3; i < 4; j = i++)
			if (Side(quad[j], quad[i], p) <= 0)
				return false;
		return true;
	};
	out.reserve(size_t(count));
	for (int i = 0; i < count; ++i)
		if (!inside(points[i]))
			out.push_back(points[i]);
	// The caller then goes on with its own array, and out is handed back empty.
	if (out.size() == size_t(count)) {
		out.clear();
		return false;
	}
	return true;
}

} // namespace

bool PointInPoly2D(const Point& p, const Point* poly, int count)
{
	if (!poly || count < 3)
		return false;
	// Requires one common sign over all edges, so either winding works, but only for convex
	// polygons. Side 0 counts as nonnegative: a point on an edge is inside a counter-clockwise
	// polygon and outside a clockwise one.
	bool negative = false, nonNegative = false;
	for (int i = 0, j = count - 1; i < count; j = i++) {
		if (Side(poly[j], poly[i], p) < 0)
			negative = true;
		else
			nonNegative = true;
		if (negative && nonNegative)
			return false;
	}
	return true;
}

bool IntersectPolyPoly2D(const Point* a, int countA, const Point* b, int countB)
{
	if (!a || !b || countA < 3 || countB < 3)
		return false;
	// Line value of X against the edge u->v; the products of two of them are
	// taken in 128 bits so that large polygons cannot overflow them.
	auto line = [](const Point& u, const Point& v, const Point& x) {
		return WrapMul64(int64_t(x.x) - v.x, int64_t(u.y) - v.y) + WrapMul64(int64_t(x.y) - v.y, int64_t(v.x) - u.x);
	};
	for (int i = 0, j = countA - 1; i < countA; j = i++) {
		const Point &u = a[j], &v = a[i];
		for (int k = 0, l = countB - 1; k < countB; l = k++) {
			const Point &s = b[l], &t = b[k];
			// The ends of b's edge must lie strictly on opposite sides of a's edge. The reverse
			// test is looser: a product of 0, where an end of a's edge touches the other line,
			// still counts, and so does 1.
			if ((__int128)line(u, v, s) * line(u, v, t) < 0 && (__int128)line(s, t, u) * line(s, t, v) < 2)
				return true;
		}
	}
	// With no edges crossing, the polygons are apart or one contains the other. A vertex of a
	// checks the first nesting, the mean vertex of b the second; that mean lies within b when b is
	// convex.
	if (PointInPoly2D(a[0], b, countB))
		return true;
	int64_t sx = 0, sy = 0;
	for (int i = 0; i < countB; ++i)
		sx += b[i].x, sy += b[i].y;
	return PointInPoly2D({int32_t(sx / countB), int32_t(sy / countB), nInvalidZ}, a, countA);
}

void ConvexHull2D(const Point* points, int count, std::vector<Point>& hull)
{
	hull.clear();
	if (!points || count <= 0)
		return;
	auto same2D = [](const Point& p, const Point& q) { return p.x == q.x && p.y == q.y; };
	if (count < 3) {
		hull.push_back(points[0]);
		if (count == 2 && !same2D(points[0], points[1]))
			hull.push_back(points[1]);
		return;
	}
	// The highest point, leftmost among equals, is certain to be a hull vertex. The walk closes by
	// returning to it, so an interior start would not do.
	int start = 0;
	for (int i = 1; i < count; ++i)
		if (points[i].y > points[start].y || (points[i].y == points[start].y && points[i].x < points[start].x))
			start = i;
	hull.push_back(points[start]);
	Point current = points[start];
	// Points strictly inside the quadrilateral of the extreme points never
	// become vertices; each wrapping pass then scans only the rest.
	std::vector<Point> outer;
	// points and count switch to the reduced copy, which must outlive the walk. current was copied
	// beforehand, so start is not used as an index into the new array.
	if (count >= 32 && DropInterior(points, count, outer)) {
		points = outer.data();
		count = int(outer.size());
	}
	// A hull has at most count points; the bound also ends the walk on
	// input that no exact arithmetic would produce.
	for (int n = 1; n < count; ++n) {
		const Point* k = nullptr;
		for (int i = 0; i < count; ++i) {
			const Point& q = points[i];
			if (same2D(q, current))
				continue;
			if (!k) {
				k = &q;
				continue;
			}
			// Any point left of the candidate edge replaces the candidate, so in the end the rest
			// lies to the right and the hull runs clockwise. Among collinear points the farthest
			// wins, which leaves out points in the middle of an edge. The square (0, 0), (4, 0),
			// (4, 4), (0, 4) comes out as (0, 4), (4, 4), (4, 0), (0, 0).
			const int turn = HullSide(current, *k, q);
			if (turn > 0 || (turn == 0 && HullDist2D2(q, current) > HullDist2D2(*k, current)))
				k = &q;
		}
		// No candidate means that all points coincide with the current one.
		if (!k || same2D(*k, hull[0]))
			break;
		hull.push_back(*k);
		current = *k;
	}
}

void ClipPolyByLine2D(const Point& a, const Point& b, const Point* poly, int count, std::vector<Point>& out)
{
	out.clear();
	if (!poly || count <= 0)
		return;
	// Keeps what lies strictly right of a->b; a vertex on the line itself counts as cut off.
	auto kept = [&](const Point& p) { return Side(a, b, p) < 0; };
	auto crossing = [&](const Point& u, const Point& v) {
		Point x{0, 0, nInvalidZ};
		if (IntersectLineWithLine2D(a, b, u, v, x))
			out.push_back(x);
	};
	bool keep = kept(poly[0]);
	// The closing edge is handled first because its crossing comes before poly[0] in the output
	// and the loop stops short of that edge. Two points form an open segment without a closing
	// edge.
	if (count > 2 && keep != kept(poly[count - 1]))
		crossing(poly[count - 1], poly[0]);
	for (int i = 0; i < count; ++i) {
		if (keep)
			out.push_back(poly[i]);
		if (i + 1 == count)
			break;
		// A crossing is emitted between the two vertices it separates, which keeps the outline in
		// order. Cutting the square (0, 0), (4, 0), (4, 4), (0, 4) by (2, 0)->(2, 4) gives (2, 0),
		// (4, 0), (4, 4), (2, 4).
		const bool next = kept(poly[i + 1]);
		if (next != keep)
			crossing(poly[i], poly[i + 1]);
		keep = next;
	}
}

Box Poly2DBoundingBox(const Point* points, int count)
{
	Box box{{0, 0, nInvalidZ}, {0, 0, nInvalidZ}};
	for (int i = 0; i < count; ++i) {
		const Point& p = points[i];
		// The box maximum is exclusive, so x values from 3 to 7 give 3 and 8. Without points the
		// box stays 0 to 0, which is empty.
		const int32_t x1 = WrapAdd(p.x, 1), y1 = WrapAdd(p.y, 1);
		if (i == 0) {
			box.min.x = p.x, box.min.y = p.y, box.max.x = x1, box.max.y = y1;
			continue;
		}
		box.min.x = std::min(box.min.x, p.x), box.max.x = std::max(box.max.x, x1);
		box.min.y = std::min(box.min.y, p.y), box.max.y = std::max(box.max.y, y1);
	}
	return box;
}

Point Poly2DCenter(const Point* points, int count)
{
	if (count <= 0)
		return {0, 0, nInvalidZ};
	int64_t sx = 0, sy = 0;
	for (int i = 0; i < count; ++i)
		sx += points[i].x, sy += points[i].y;
	// The mean of the vertices, not the centre of area, truncated toward zero.
	return {int32_t(sx / count), int32_t(sy / count), nInvalidZ};
}

void Poly2DTransform(Point* points, int count, float m00, float m01, float m10, float m11, int32_t tx, int32_t ty)
{
	for (int i = 0; i < count; ++i) {
		// Both coordinates are read before either is written, since the new y still needs the old
		// x. The products are truncated toward zero before the translation is added.
		const float x = float(points[i].x), y = float(points[i].y);
		points[i].x = WrapAdd(tx, int32_t(m00 * x + m01 * y));
		points[i].y = WrapAdd(ty, int32_t(m10 * x + m11 * y));
	}
}

int64_t SegmentPointDist2D2(const Point& a, const Point& b, const Point& p, Point* closest)
{
	const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
	// The projection of p on the segment, scaled by its squared length. Values up to 0 choose a,
	// which also covers a segment of zero length, and values from len2 on choose b.
	int64_t e = WrapMul64(int64_t(p.x) - a.x, dx) + WrapMul64(int64_t(p.y) - a.y, dy);
	Point c;
	if (e <= 0) {
		c = a;
	} else {
		int64_t len2 = int64_t(uint64_t(dx) * uint64_t(dx) + uint64_t(dy) * uint64_t(dy));
		if (e >= len2) {
			c = b;
		} else {
			int64_t unused;
			// Halving both sides of the fraction keeps the ratio nearly the same until the
			// products below fit in 64 bits.
			while (e != 0 && (__builtin_mul_overflow(dx, e, &unused) || __builtin_mul_overflow(dy, e, &unused)))
				e /= 2, len2 /= 2;
			// For a (0, 0), b (10, 0) and p (4, 3), e is 40 and len2 is 100, giving the point (4,
			// 0) and the squared distance 9.
			c = len2 ? Point{int32_t(a.x + dx * e / len2), int32_t(a.y + dy * e / len2), nInvalidZ} : a;
		}
	}
	if (closest)
		*closest = c;
	return Dist2D2(p, c);
}

int32_t SegmentSegmentDist2D(const Point& a0, const Point& a1, const Point& b0, const Point& b1)
{
	Point meet;
	if (IntersectSegmentWithSegment2D(a0, a1, b0, b1, meet))
		return 0;
	// When two segments do not cross, their shortest connection starts at an end of one of them,
	// so four end-to-segment distances suffice. A crossing would be missed here and is tested
	// first.
	const int64_t d2 = std::min({SegmentPointDist2D2(b0, b1, a0), SegmentPointDist2D2(b0, b1, a1),
		SegmentPointDist2D2(a0, a1, b0), SegmentPointDist2D2(a0, a1, b1)});
	return int32_t(ISqrt64(uint64_t(d2)));
}

bool IntersectLineWithLine2D(const Point& p1, const Point& p2, const Point& p3, const Point& p4, Point& out)
{
	const float x1 = float(p1.x), y1 = float(p1.y), x2 = float(p2.x), y2 = float(p2.y);
	const float x3 = float(p3.x), y3 = float(p3.y), x4 = float(p4.x), y4 = float(p4.y);
	const float d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
	// Parallel lines have no single crossing; coinciding ones are refused too.
	if (d == 0)
		return false;
	const float a = x1 * y2 - y1 * x2, b = x3 * y4 - y3 * x4;
	// Nearly parallel lines can cross beyond the 32-bit range: saturate there.
	auto round = [](float v) { return SaturateTrunc(double(v >= 0 ? v + 0.5f : v - 0.5f)); };
	// Only x and y are written, so z stays as the caller set it. The lines (0, 0)-(4, 4) and (0,
	// 4)-(4, 0) give d = -32 and -64 / -32 = 2 for both coordinates.
	out.x = round((a * (x3 - x4) - (x1 - x2) * b) / d);
	out.y = round((a * (y3 - y4) - (y1 - y2) * b) / d);
	return true;
}

bool IntersectSegmentWithSegment2D(const Point& p1, const Point& p2, const Point& p3, const Point& p4, Point& out)
{
	// Works on a copy, which leaves out untouched on failure and carries its z through on success.
	Point x = out;
	if (!IntersectLineWithLine2D(p1, p2, p3, p4, x))
		return false;
	if (!Within(x.x, p1.x, p2.x) || !Within(x.y, p1.y, p2.y) || !Within(x.x, p3.x, p4.x) || !Within(x.y, p3.y, p4.y))
		return false;
	out = x;
	return true;
}

bool IntersectLinesPointDir2D(const Point& a, const Point& da, const Point& b, const Point& db, Point& out)
{
	// Tested exactly in integers. The directions need not be unit vectors, since t counts in
	// multiples of da.
	if (int64_t(da.y) * db.x == int64_t(da.x) * db.y)
		return false;
	const float den = float(da.x) * float(db.y) - float(da.y) * float(db.x);
	const float t = (float(int64_t(b.x) - a.x) * float(db.y) - float(int64_t(b.y) - a.y) * float(db.x)) / den;
	out.x = RoundToInt(float(a.x) + float(da.x) * t);
	out.y = RoundToInt(float(a.y) + float(da.y) * t);
	return true;
}

bool IntersectSegmentCircle2D(const Point& p0, const Point& p1, const Point& c, int32_t r, Point& out0, Point& out1)
{
	const int64_t r2 = int64_t(r) * r;
	// A zero-length segment would make h 0 and is settled here: it meets the circle only if its
	// distance is exactly r.
	if (p0.x == p1.x && p0.y == p1.y) {
		if (Dist2D2(p0, c) != r2)
			return false;
		out0 = out1 = {p0.x, p0.y, nInvalidZ};
		return true;
	}
	const double dx = double(p1.x) - p0.x, dy = double(p1.y) - p0.y;
	const double h = dx * dx + dy * dy;
	// k is the cross product of both ends seen from the centre, so k * k / h is the squared
	// distance of the line from it. disc is therefore positive only if the line passes closer than
	// r; a tangent gives 0 and is refused.
	const double k = (double(p0.x) - c.x) * (double(p1.y) - c.y) - (double(p0.y) - c.y) * (double(p1.x) - c.x);
	const double disc = double(r2) * h - k * k;
	if (disc <= 0)
		return false;
	double q = float(std::sqrt(disc));
	// Makes q * dy nonnegative, so out0 never has the smaller y, whichever way the segment runs.
	if (dy <= 0)
		q = -q;
	// These are crossings of the whole line and may lie beyond p0 or p1. For (-10, 3)-(10, 3)
	// around the origin with r = 5, k is -60, disc 6400 and q -80, giving (-4, 3) and (4, 3).
	out0 = {int32_t(c.x + (k * dy + q * dx) / h), int32_t(c.y + (q * dy - k * dx) / h), nInvalidZ};
	out1 = {int32_t(c.x + (k * dy - q * dx) / h), int32_t(c.y + (-k * dx - q * dy) / h), nInvalidZ};
	return true;
}

bool IntersectPolyWithCircle2D(const Point* poly, int count, const Point& center, int32_t radius)
{
	if (!poly || count <= 0 || radius < 0)
		return false;
	// A crossing of an edge's line counts when it lies within the edge's x
	// and y ranges: x alone would accept any crossing of a vertical edge's
	// line, however far beyond the edge.
	for (int i = 0, j = count - 1; i < count; j = i++) {
		const Point &u = poly[j], &v = poly[i];
		Point c[2];
		if (!IntersectSegmentCircle2D(u, v, center, radius, c[0], c[1]))
			continue;
		for (const Point& x : c)
			if (Within(x.x, u.x, v.x) && Within(x.y, u.y, v.y))
				return true;
	}
	// Without an edge crossing, a first vertex within the radius means that the circle reaches the
	// polygon. What remains is a circle inside the polygon, found through its centre.
	if (int64_t(radius) * radius >= Dist2D2(center, poly[0]))
		return true;
	return count >= 3 && PointInPoly2D(center, poly, count);
}

bool ClosestPointsOfLines3D(const Point& a, const Point& b, const Point& c, const Point& d, Point& onAB, Point& onCD,
	double& s, double& t)
{
	const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
	const double vx = double(d.x) - c.x, vy = double(d.y) - c.y, vz = double(d.z) - c.z;
	const double wx = double(a.x) - c.x, wy = double(a.y) - c.y, wz = double(a.z) - c.z;
	const double uu = ux * ux + uy * uy + uz * uz, vv = vx * vx + vy * vy + vz * vz, uv = ux * vx + uy * vy + uz * vz;
	const double uw = ux * wx + uy * wy + uz * wz, vw = vx * wx + vy * wy + vz * wz;
	const double den = uu * vv - uv * uv;
	// den is also 0 when either line has zero length, so the division by vv below has a nonzero
	// divisor.
	if (den == 0)
		return false;
	// s runs from 0 at a to 1 at b, and t likewise from c to d. Neither is clamped, so the points
	// may lie beyond the given ends.
	s = (uv * vw - uw * vv) / den;
	t = (s * uv + vw) / vv;
	onAB = {a.x + int32_t(s * ux), a.y + int32_t(s * uy), a.z + int32_t(s * uz)};
	onCD = {c.x + int32_t(t * vx), c.y + int32_t(t * vy), c.z + int32_t(t * vz)};
	return true;
}

} // namespace MOR
