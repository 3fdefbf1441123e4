/*
 * Solves low-degree polynomials and uses them, with vector algebra, for distances and
 * intersections of segments, triangles and parabolas. SolveCubic finds one root by Newton's method
 * and leaves the rest to SolveQuadratic. The parabola functions reduce their question to such a
 * polynomial in t, then drop roots outside the arc. Tests are often written so that a NaN fails
 * them, which lets bad roots fall out without a separate check.
 */
#include "MOR/math/crGeometry.h"

#include "MOR/math/crTrig.h"

#include <algorithm>
#include <cmath>

namespace MOR {
namespace {

// Newton's method on the monic cubic t³ + e·t² + c·t + g from t. After 8
// steps the squared residual must keep falling: a repeat accepts, a rise
// fails. A failed search still accepts a residual that is all but zero.
struct MonicCubic {
	float e, c, g;

	float P(float t) const { return ((t + e) * t + c) * t + g; }
	float DP(float t) const { return (3 * t + 2 * e) * t + c; }

	// On failure t is left at the last iterate, not at the starting value, and SolveCubic goes on
	// from there.
	bool Newton(float& t) const
	{
		// NaN or infinite coefficients never settle: the cap ends the search.
		constexpr int kMaxSteps = 64;
		float previous = 0, r = 0;
		for (int step = 0; step <= kMaxSteps; ++step) {
			const float p = P(t);
			if (p == 0)
				return true;
			r = p * p;
			if (step > 8) {
				if (r == previous)
					return true;
				if (r > previous)
					break;
			}
			const float dp = DP(t);
			// A flat tangent has no crossing to step to; the residual test after the loop still
			// decides.
			if (dp == 0)
				break;
			const float next = t - p / dp;
			if (next == t)
				return true;
			previous = r;
			t = next;
		}
		// Accepts a value of P up to about 8e-6 in size.
		return double(r) <= 6.4e-11;
	}
};

} // namespace

int SolveQuadratic(const float* c, float* roots)
{
	// Zero is a root, so t is factored out. When c[1] is 0 as well, the double root 0 is returned
	// twice.
	if (c[0] == 0) {
		roots[0] = 0;
		if (c[2] == 0)
			return 1;
		roots[1] = -c[1] / c[2];
		return 2;
	}
	if (c[2] == 0) {
		if (c[1] == 0)
			return 0;
		roots[0] = -c[0] / c[1];
		return 1;
	}
	const float d = c[1] * c[1] - 4 * c[2] * c[0];
	if (d < 0)
		return 0;
	if (d == 0) {
		roots[0] = -c[1] / (2 * c[2]);
		return 1;
	}
	const float s = std::sqrt(d);
	// The smaller root comes first only when c[2] is positive. A NaN discriminant also gets here
	// and yields NaN roots, which callers must filter.
	roots[0] = (-c[1] - s) / (2 * c[2]);
	roots[1] = (s - c[1]) / (2 * c[2]);
	return 2;
}

int SolveCubic(const float* c, float* roots)
{
	// Zero is a root here too; the remaining factor is the quadratic of the upper three
	// coefficients.
	if (c[0] == 0) {
		roots[0] = 0;
		const float q[3] = {c[1], c[2], c[3]};
		return 1 + SolveQuadratic(q, roots + 1);
	}
	if (c[3] == 0)
		return SolveQuadratic(c, roots);
	const MonicCubic p{c[2] / c[3], c[1] / c[3], c[0] / c[3]};
	float t = -2 * p.e / 6; // the inflection point
	bool found = p.Newton(t);
	if (!found) {
		// From the critical points: one that is itself a root, else a start
		// beyond each of them.
		float critical[2] = {t, t};
		const float dq[3] = {p.c, 2 * p.e, 3};
		// With no critical points n is 0, and both entries keep the t where the first search
		// stopped.
		const int n = SolveQuadratic(dq, critical);
		for (int i = 0; i < n; ++i) {
			const float x = critical[i];
			const float v = ((c[3] * x + c[2]) * x + c[1]) * x + c[0];
			// A double root lies on a critical point, where the slope Newton divides by vanishes,
			// so it is recognised by its value.
			if (v * v < 1.2789769e-13f) {
				t = x;
				found = true;
			}
		}
		if (!found) {
			const float t1 = critical[0], t2 = n == 2 ? critical[1] : t1;
			// The gap is negative when the roots come in descending order. For e = 3, c = 0 they
			// are 0 and -2, so the searches start at 2 and then -4, still outside the pair.
			float gap = t2 - t1;
			// For t³ - 1 the first search stops at 0, where the slope is 0, and both critical
			// points are 0; the gap of 1 starts the next search at -1.
			if (gap == 0)
				gap = 1;
			t = t1 - gap;
			found = p.Newton(t);
			if (!found) {
				t = t2 + gap;
				found = p.Newton(t);
			}
			if (!found)
				return 0;
		}
	}
	roots[0] = t;
	// Dividing by the found root leaves a quadratic. For t³ - 6t² + 11t - 6 the search starts on
	// the root 2, and the rest, t² - 4t + 3, adds 1 and 3, so the roots come unsorted: 2, 1, 3.
	const float deflated[3] = {(p.e + t) * t + p.c, p.e + t, 1};
	return 1 + SolveQuadratic(deflated, roots + 1);
}

bool IsInsideTriangle(const Pointf& p, const Pointf& a, const Pointf& b, const Pointf& c)
{
	// Seen from p, each pair of corners spans a small triangle; p is inside when the three normals
	// point the same way. On an edge one normal is zero, which >= accepts.
	const Pointf u = a - p, v = b - p, w = c - p;
	const Pointf q1 = Cross(u, v), q2 = Cross(v, w), q3 = Cross(w, u);
	return Dot(q1, q2) >= 0 && Dot(q3, q2) >= 0;
}

bool IntersectLineTriangle(const Pointf& o, const Pointf& e, const Pointf& a, const Pointf& b, const Pointf& c,
	Pointf& out)
{
	// The normal alone in double precision: long thin triangles lose it in
	// single precision.
	const double ux = double(a.x) - b.x, uy = double(a.y) - b.y, uz = double(a.z) - b.z;
	const double vx = double(a.x) - c.x, vy = double(a.y) - c.y, vz = double(a.z) - c.z;
	double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
	// A triangle without area makes this infinite and the normal NaN, so the NaN test below
	// rejects it as well.
	const double inv = 1 / std::sqrt(nx * nx + ny * ny + nz * nz);
	const Pointf n{float(nx * inv), float(ny * inv), float(nz * inv)};
	const Pointf d = e - o;
	// Not limited to 0 .. 1, since the whole line counts; a negative t lies behind o.
	const float t = (Dot(n, a) - Dot(n, o)) / Dot(n, d);
	const Pointf x = o + d * t;
	if (std::isnan(x.x)) // the line runs parallel to the plane
		return false;
	if (!IsInsideTriangle(x, a, b, c))
		return false;
	out = x;
	return true;
}

float SegmentPointDist2(const Pointf& x, const Pointf& a, const Pointf& b, Pointf* closest)
{
	const Pointf d = b - a;
	const float h = Dot(x - a, d);
	Pointf c = a;
	if (h > 0) {
		const float m = Len2(d);
		// Dividing is left until h lies strictly between 0 and m, so a segment of zero length
		// returns a. With a = (0, 0, 0), b = (4, 0, 0) and x = (1, 3, 0), h / m is 4 / 16 and the
		// result 9.
		c = h >= m ? b : a + d * (h / m);
	}
	if (closest)
		*closest = c;
	return Len2(x - c);
}

float SegmentSegmentDist2(const Pointf& p0, const Pointf& p1, const Pointf& q0, const Pointf& q1)
{
	const Pointf d1 = p1 - p0, d2 = q1 - q0;
	// Single points are handled first, because a zero direction would make the divisors below 0.
	if (d2 == Pointf{})
		return q0.DistToSegment2(p0, p1);
	if (d1 == Pointf{})
		return p0.DistToSegment2(q0, q1);
	const Pointf w0 = p0 - q0;
	const float m = Len2(d2), o = Dot(d1, d2), den = Len2(d1) * m - o * o, t0 = Dot(w0, d2);
	if (den == 0) // parallel
		return std::min({p1.DistToSegment2(q0, q1), p0.DistToSegment2(q0, q1), q0.DistToSegment2(p0, p1),
			q1.DistToSegment2(p0, p1)});
	// The closest points of the infinite lines, each clamped on its own.
	const float s = (o * t0 - Dot(w0, d1) * m) / den;
	// Uses s before clamping: the point of the second line nearest to the first line's point at s.
	const float t = (s * o + t0) / m;
	const float sc = std::clamp(s, 0.0f, 1.0f), tc = std::clamp(t, 0.0f, 1.0f);
	return Len2((p0 + d1 * sc) - (q0 + d2 * tc));
}

float TrianglePointDist2(const Pointf& x, const Pointf& v0, const Pointf& v1, const Pointf& v2, float a00, float a01,
	float a11, Pointf* closest)
{
	const float det = std::fabs(a00 * a11 - a01 * a01);
	// An absolute limit on the squared doubled area, so it depends on the unit of length.
	if (det <= 1.1920929e-7f) {
		// Degenerate: measured as the segment V0 V1 unless V1 is V0.
		if (!(v1 == v0))
			return SegmentPointDist2(x, v0, v1, closest);
		if (!(v2 == v0))
			return SegmentPointDist2(x, v0, v2, closest);
		if (closest)
			*closest = v0;
		return Len2(x - v0);
	}
	// Minimise |V0 + s·E0 + t·E1 - X|² over the triangle by the region of the
	// unconstrained minimum.
	const Pointf e0 = v1 - v0, e1 = v2 - v0, dv = v0 - x;
	const float a = a00, b = a01, c = a11, d = Dot(e0, dv), e = Dot(e1, dv), f = Len2(dv);
	// Both are still scaled by det, which leaves their signs intact and puts the far edge at s + t
	// = det. Every branch below must set s, t and dist, since closest is built from s and t.
	float s = b * e - c * d, t = b * d - a * e, dist = 0;
	auto quadratic = [&] { return s * (a * s + b * t + 2 * d) + t * (b * s + c * t + 2 * e) + f; };
	// The minimum on the edge s = 0 (t free in 0 .. 1).
	auto edgeS0 = [&] {
		s = 0;
		if (e >= 0)
			t = 0, dist = f;
		else if (-e >= c)
			t = 1, dist = c + 2 * e + f;
		else
			t = -e / c, dist = e * t + f;
	};
	// The minimum on the edge t = 0.
	auto edgeT0 = [&] {
		t = 0;
		if (d >= 0)
			s = 0, dist = f;
		else if (-d >= a)
			s = 1, dist = a + 2 * d + f;
		else
			s = -d / a, dist = d * s + f;
	};
	if (s + t <= det) {
		if (s < 0) {
			// Both negative: the minimum is on one of the edges at V0, and d < 0 means that the
			// distance falls from V0 towards V1.
			if (t < 0 && d < 0)
				edgeT0();
			else
				edgeS0();
		} else if (t < 0) {
			edgeT0();
		} else {
			const float inv = 1 / det;
			s *= inv, t *= inv;
			dist = quadratic();
		}
	} else {
		// Beyond the far edge s + t = 1 (or the s = 0 / t = 0 edges next to it).
		const float denom = a - 2 * b + c;
		if (s < 0) {
			const float tmp0 = b + d, tmp1 = c + e;
			// Near V2: if the distance falls along the far edge from V2, the minimum is on that
			// edge, else on s = 0. The t < 0 case mirrors this around V1.
			if (tmp1 > tmp0) {
				const float numer = tmp1 - tmp0;
				if (numer >= denom)
					s = 1, t = 0, dist = a + 2 * d + f;
				else
					s = numer / denom, t = 1 - s, dist = quadratic();
			} else {
				s = 0;
				if (tmp1 <= 0)
					t = 1, dist = c + 2 * e + f;
				else if (e >= 0)
					t = 0, dist = f;
				else
					t = -e / c, dist = e * t + f;
			}
		} else if (t < 0) {
			const float tmp0 = b + e, tmp1 = a + d;
			if (tmp1 > tmp0) {
				const float numer = tmp1 - tmp0;
				if (numer >= denom)
					t = 1, s = 0, dist = c + 2 * e + f;
				else
					t = numer / denom, s = 1 - t, dist = quadratic();
			} else {
				t = 0;
				if (tmp1 <= 0)
					s = 1, dist = a + 2 * d + f;
				else if (d >= 0)
					s = 0, dist = f;
				else
					s = -d / a, dist = d * s + f;
			}
		} else {
			// For corners (0, 0), (4, 0), (0, 4) and x = (4, 4), numer is 16 and denom 32, so s =
			// t = 0.5: the point (2, 2) at squared distance 8.
			const float numer = c + e - b - d;
			if (numer <= 0)
				s = 0, t = 1, dist = c + 2 * e + f;
			else if (numer >= denom)
				s = 1, t = 0, dist = a + 2 * d + f;
			else
				s = numer / denom, t = 1 - s, dist = quadratic();
		}
	}
	if (closest)
		*closest = v0 + e0 * s + e1 * t;
	// Rounding can push the expanded quadratic slightly below 0.
	return dist < 0 ? 0 : dist;
}

bool ParabolaFromPointsAndAngle(const Pointf& start, const Pointf& end, int32_t angle, Parabola& out)
{
	float s, c;
	SinCosF(angle, s, c);
	const Pointf d = end - start;
	out.origin = start;
	if (c == 0) {
		out.v = d;
		out.a = {};
		return false;
	}
	// The height reached without the quadratic term, horizontal distance times the tangent. For a
	// level target 100 away at 45 degrees it is 100, a.z is -100, and the arc peaks at 25 at t =
	// 0.5.
	const float rise = std::sqrt(d.x * d.x + d.y * d.y) * s / c;
	out.v = {d.x, d.y, rise};
	out.a = {0, 0, d.z - rise};
	return true;
}

float DistParabolaToPt2(const Pointf& x, const Parabola& arc, Pointf* closest, float threshold)
{
	const Pointf& a = arc.a;
	const Pointf& v = arc.v;
	const Pointf d = arc.origin - x;
	auto done = [&](float dist, const Pointf& at) {
		if (closest)
			*closest = at;
		return dist;
	};
	const float d0 = Len2(d);
	// Strict, so a threshold of 0 never returns early and gives the full minimum.
	if (threshold > d0)
		return done(d0, arc.origin);
	const float d1 = Len2(d + v + a);
	float best = d0;
	Pointf at = arc.origin;
	if (d1 < d0) {
		at = arc.origin + v + a;
		if (threshold > d1)
			return done(d1, at);
		best = d1;
	}
	// Stationary points of |P(t) - x|²: (P - x)·P' = 0.
	const float c[4] = {Dot(d, v), Len2(v) + 2 * Dot(d, a), 3 * Dot(a, v), 2 * Len2(a)};
	float roots[3];
	const int n = SolveCubic(c, roots);
	for (int i = 0; i < n; ++i) {
		const float t = roots[i];
		// The ends are already measured, so only roots strictly between them count; NaN fails too.
		if (!(t > 0 && t < 1))
			continue;
		const Pointf dt = (a * t + v) * t + d;
		const float dist = Len2(dt);
		if (dist < best) {
			best = dist;
			at = x + dt;
			if (threshold > dist)
				return done(dist, at);
		}
	}
	return done(best, at);
}

int IntersectParabolaTriangle(const Parabola& arc, const PointPlane& plane, Pointf (&out)[2])
{
	const Pointf& n = plane.normal;
	// The arc's signed height over the plane as a polynomial in t. An arc lying in the plane has
	// all three terms 0 and yields just its origin.
	const float c[3] = {Dot(arc.origin - plane.point, n), Dot(n, arc.v), Dot(n, arc.a)};
	float roots[2];
	const int count = SolveQuadratic(c, roots);
	int written = 0;
	for (int i = 0; i < count; ++i) {
		const float t = roots[i];
		if (!(t >= 0 && t <= 1))
			continue;
		const Pointf p = (arc.a * t + arc.v) * t + arc.origin;
		// Projects away the rounding error along the normal, which must have unit length; a point
		// that moves by a whole unit or more is dropped.
		const Pointf onPlane = p - n * Dot(p - plane.point, n);
		if (Len2(p - onPlane) < 1)
			out[written++] = onPlane;
	}
	return written;
}

} // namespace MOR
