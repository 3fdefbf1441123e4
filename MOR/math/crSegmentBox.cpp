/*
 * Clips segments to boxes, tests triangles against boxes and measures point-segment distance,
 * mostly in integers. The step-based clippers share one routine that places the entry and exit on
 * a scale of at least 1000 steps per segment. The float clipper narrows an interval of 0 to 1
 * instead and rewrites the end points. Coordinate differences are widened to 64 bits before they
 * are multiplied, and to 128 bits where products of products arise.
 */
#include "MOR/math/crSegmentBox.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace MOR {
namespace {

int32_t StepsOf(int64_t dx, int64_t dy, int64_t dz)
{
	// The floor of 1000 gives short segments a fine enough scale. The cap below keeps e * (plane -
	// start) in ClipSteps inside 64 bits: less than 2^31 times at most 2^32.
	const int64_t m = std::max({int64_t(1000), std::abs(dx), std::abs(dy), std::abs(dz)});
	return int32_t(std::min<int64_t>(m, INT32_MAX));
}

// q / d with the exact quotient rounded away from zero.
int64_t DivRoundOut(int64_t q, int64_t d)
{
	// Adding |d| - 1 in the direction of q makes truncation round outward: 7 / 2 gives 4, -7 / 2
	// gives -4, and 6 / 2 stays 3.
	const int64_t bias = std::abs(d) - 1;
	return (q + (q > 0 ? bias : q < 0 ? -bias : 0)) / d;
}

// Works in e steps for the whole segment, while n limits how far along it to look. For x from 0 to
// 100 and a box from 30 to 60, e is 1000 and the result is 300 to 590.
bool ClipSteps(const Point& p0, const Point& p1, const Box& box, int axes, int32_t& tIn, int32_t& tOut, int32_t n)
{
	const int32_t g[3] = {p0.x, p0.y, p0.z}, end[3] = {p1.x, p1.y, p1.z};
	const int32_t lo[3] = {box.min.x, box.min.y, box.min.z}, top[3] = {box.max.x, box.max.y, box.max.z};
	// In the 2D form the z difference is zero, so height affects neither the test nor the step
	// count.
	const int64_t d[3] = {int64_t(end[0]) - g[0], int64_t(end[1]) - g[1], axes == 3 ? int64_t(end[2]) - g[2] : 0};
	const int64_t e = StepsOf(d[0], d[1], d[2]);
	int64_t in = 0, out = n;
	for (int i = 0; i < axes && in <= out; ++i) {
		const int64_t hi = int64_t(top[i]) - 1;
		// A segment parallel to these faces has no crossing to compute: it is either between them
		// or misses the box, which empties the interval and ends the loop.
		if (d[i] == 0) {
			if (g[i] > hi || g[i] < lo[i])
				in = 1, out = 0;
			continue;
		}
		const int64_t bIn = d[i] > 0 ? lo[i] : hi, bOut = d[i] > 0 ? hi : lo[i];
		in = std::max(in, DivRoundOut(e * (bIn - g[i]), d[i]));
		out = std::min(out, DivRoundOut(e * (bOut - g[i]), d[i]));
	}
	if (in <= out) {
		tIn = int32_t(in), tOut = int32_t(out);
		return true;
	}
	tIn = 0, tOut = int32_t(e);
	return false;
}

struct V3 {
	int64_t x, y, z;
};

V3 Sub(const Point& a, const Point& b) { return {int64_t(a.x) - b.x, int64_t(a.y) - b.y, int64_t(a.z) - b.z}; }

} // namespace

// Uses the same scale as the clippers, so passing this count as n covers the whole segment p0-p1
// when v is p1 - p0.
int32_t SegmentClipSteps(const Point& v) { return StepsOf(v.x, v.y, v.IsValidZ() ? v.z : 0); }

bool ClipSegmentToBoxSteps(const Point& p0, const Point& p1, const Box& box, int32_t& tIn, int32_t& tOut, int32_t n)
{
	return ClipSteps(p0, p1, box, 3, tIn, tOut, n);
}

bool ClipSegmentToBoxSteps2D(const Point& p0, const Point& p1, const Box& box, int32_t& tIn, int32_t& tOut, int32_t n)
{
	return ClipSteps(p0, p1, box, 2, tIn, tOut, n);
}

void ScalePointRoundOut(Point& out, const Point& p, int32_t a, int32_t b)
{
	// The sign of b moves into s, leaving a positive divisor: 5 * 1 / -2 becomes -5 / 2 and rounds
	// to -3.
	const int64_t s = b > 0 ? a : -int64_t(a), m = std::abs(b);
	auto scale = [&](int32_t c) {
		const int64_t v = c * s;
		return int32_t(v >= 0 ? (v + (m - 1)) / m : (v - (m - 1)) / m);
	};
	out = {scale(p.x), scale(p.y), p.IsValidZ() ? scale(p.z) : nInvalidZ};
}

bool ClipSegmentToBox(Point& p0, Point& p1, const Box& box)
{
	const int32_t start[3] = {p0.x, p0.y, p0.z};
	const int64_t d[3] = {int64_t(p1.x) - p0.x, int64_t(p1.y) - p0.y, int64_t(p1.z) - p0.z};
	const int32_t lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
	float t0 = 0, t1 = 1;
	// A zero direction gives an infinite ratio, or NaN for a segment lying in
	// the plane, which changes nothing.
	auto clip = [&](int64_t p, int64_t q) {
		const float r = float(q) / float(p);
		// Zero counts as leaving. A parallel segment outside the plane yields minus infinity,
		// which drops t1 below t0 and reports a miss.
		if (p >= 0) {
			if (r < t1)
				t1 = r;
		} else if (r > t0) {
			t0 = r;
		}
	};
	for (int i = 0; i < 3; ++i) {
		clip(-d[i], int64_t(start[i]) - lo[i]);
		clip(d[i], int64_t(hi[i]) - start[i]);
	}
	if (t1 < t0)
		return false;
	// Both ends are measured from the saved start, because p0 itself is overwritten. For x from 0
	// to 100 and a box from 25 to 75, t0 = 0.25 and t1 = 0.75 give 25 and 75.
	auto at = [&](int i, float t) { return int32_t(int64_t(start[i]) + int32_t(float(d[i]) * t)); };
	p1 = {at(0, t1), at(1, t1), at(2, t1)};
	p0 = {at(0, t0), at(1, t0), at(2, t0)};
	return true;
}

bool IntersectTriangleBox(const Point& center, const Point& half, const Point& v0, const Point& v1, const Point& v2)
{
	const V3 a = Sub(v0, center), b = Sub(v1, center), c = Sub(v2, center);
	const V3 e0{b.x - a.x, b.y - a.y, b.z - a.z}, e1{c.x - b.x, c.y - b.y, c.z - b.z}, e2{a.x - c.x, a.y - c.y, a.z - c.z};
	const int64_t hx = half.x, hy = half.y, hz = half.z;

	// Axis e x (unit axis): two of the three vertices project alike, so p and
	// q are the two that differ.
	auto separates = [&](int64_t ax, int64_t ay, int64_t az, const V3& p, const V3& q) {
		const int64_t pp = ax * p.x + ay * p.y + az * p.z, pq = ax * q.x + ay * q.y + az * q.z;
		// The box's half extent projected onto the axis; the strict comparisons let touching
		// shapes count as overlapping.
		const int64_t rad = hx * std::abs(ax) + hy * std::abs(ay) + hz * std::abs(az);
		return std::min(pp, pq) > rad || std::max(pp, pq) < -rad;
	};
	if (separates(0, e0.z, -e0.y, a, c) || separates(-e0.z, 0, e0.x, a, c) || separates(e0.y, -e0.x, 0, a, c) ||
		separates(0, e1.z, -e1.y, a, b) || separates(-e1.z, 0, e1.x, a, b) || separates(e1.y, -e1.x, 0, a, b) ||
		separates(0, e2.z, -e2.y, a, b) || separates(-e2.z, 0, e2.x, a, b) || separates(e2.y, -e2.x, 0, a, b))
		return false;

	auto outside = [](int64_t p, int64_t q, int64_t r, int64_t h) {
		return std::min({p, q, r}) > h || std::max({p, q, r}) < -h;
	};
	if (outside(a.x, b.x, c.x, hx) || outside(a.y, b.y, c.y, hy) || outside(a.z, b.z, c.z, hz))
		return false;

	// The triangle's plane, in 128 bits: the normal grows with the square of
	// the edges.
	const __int128 n[3] = {(__int128)e0.y * e1.z - (__int128)e0.z * e1.y, (__int128)e0.z * e1.x - (__int128)e0.x * e1.z,
		(__int128)e0.x * e1.y - (__int128)e0.y * e1.x};
	const int64_t h[3] = {hx, hy, hz}, v[3] = {a.x, a.y, a.z};
	__int128 nMin = 0, nMax = 0;
	for (int i = 0; i < 3; ++i) {
		// Picks the box corners lying furthest against and along the normal, relative to vertex a.
		// The plane meets the box when their values straddle zero. A degenerate triangle has a
		// zero normal and passes here, leaving the decision to the earlier axes.
		const int64_t lo = -h[i] - v[i], hi = h[i] - v[i];
		nMin += n[i] * (n[i] > 0 ? lo : hi);
		nMax += n[i] * (n[i] > 0 ? hi : lo);
	}
	return nMin <= 0 && nMax >= 0;
}

int64_t SegmentPointDist2I(const Point& x, const Point& a, const Point& b)
{
	const V3 d = Sub(b, a), w = Sub(x, a);
	auto square = [](int64_t v) { return uint64_t(v) * uint64_t(v); };
	const uint64_t len2 = square(d.x) + square(d.y) + square(d.z);
	const __int128 t = (__int128)d.x * w.x + (__int128)d.y * w.y + (__int128)d.z * w.z;
	Point c = a;
	// Also catches a segment of zero length, where t and len2 are both 0, before anything is
	// divided by len2.
	if (t >= (__int128)len2) {
		c = b;
	} else if (t > 0) {
		// Drop low bits of t and len2 together until d * t fits in 64 bits.
		const uint64_t t64 = uint64_t(t);
		const uint64_t m = uint64_t(std::abs(d.x) | std::abs(d.y) | std::abs(d.z));
		// The OR has as many bits as the largest component, so after the shift d * t stays below
		// 2^63. With components near 1000 and t near 1000000 the shift is 0 and no precision is
		// lost.
		const int s = std::max(0, int(std::bit_width(m)) - 1 + int(std::bit_width(t64)) - 1 - 61);
		const int64_t num = int64_t(t64 >> s), den = int64_t(len2 >> s);
		c = {int32_t(a.x + d.x * num / den), int32_t(a.y + d.y * num / den), int32_t(a.z + d.z * num / den)};
	}
	const V3 r = Sub(x, c);
	return int64_t(square(r.x) + square(r.y) + square(r.z));
}

} // namespace MOR
