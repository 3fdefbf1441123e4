#include "MOR/math/crCone.h"

#include "MOR/math/crGeometry.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crPointf.h"
#include "MOR/math/crTrig.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace MOR {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A point in cylinder coordinates: x, y across the axis, z along it.
struct FramePoint {
	int64_t x, y, z;
};

// The 64-bit dot product of a difference with an axis; a missing z on either
// leaves the z term out.
int64_t DotFrame(int32_t dx, int32_t dy, int32_t dz, const Point& axis)
{
	int64_t d = int64_t(dx) * axis.x + int64_t(dy) * axis.y;
	if (dz != nInvalidZ && axis.z != nInvalidZ)
		d += int64_t(dz) * axis.z;
	return d;
}

// Squared distance from the origin to the segment p-q (x and y).
int64_t OriginSegmentDist2(const FramePoint& p, const FramePoint& q)
{
	const int64_t ex = q.x - p.x, ey = q.y - p.y;
	const int64_t g = -(p.x * ex + p.y * ey);
	if (g <= 0)
		return p.x * p.x + p.y * p.y;
	const int64_t h = ex * ex + ey * ey;
	if (h < g)
		return q.x * q.x + q.y * q.y;
	const int64_t cx = p.x + ex * g / h, cy = p.y + ey * g / h;
	return cx * cx + cy * cy;
}

// One Sutherland-Hodgman pass against the plane z = c, keeping the side
// sign·(z - c) >= 0. A vertex on the plane stays and adds no crossing.
int ClipSlab(const FramePoint* in, int n, int64_t c, int sign, FramePoint* out)
{
	int m = 0;
	for (int i = 0; i < n; ++i) {
		const FramePoint& p = in[i == 0 ? n - 1 : i - 1];
		const FramePoint& q = in[i];
		const int64_t dp = sign * (p.z - c), dq = sign * (q.z - c);
		if ((dp < 0 && dq > 0) || (dp > 0 && dq < 0)) {
			const int64_t num = c - p.z, den = q.z - p.z;
			out[m++] = {p.x + (q.x - p.x) * num / den, p.y + (q.y - p.y) * num / den, c};
		}
		if (dq >= 0)
			out[m++] = q;
	}
	return m;
}

} // namespace

int32_t MakeAxisFrame(const Point& start, const Point& end, Point& side, Point& up, Point& forward)
{
	const int32_t dx = WrapSub(end.x, start.x), dy = WrapSub(end.y, start.y);
	const bool hasZ = start.IsValidZ() && end.IsValidZ();
	const int32_t dz = hasZ ? WrapSub(end.z, start.z) : nInvalidZ;
	if (dx == 0 && dy == 0) {
		side = {kFrameOne, 0, 0};
		up = {0, kFrameOne, 0};
		forward = {0, 0, kFrameOne};
		return dz;
	}
	uint64_t len2 = uint64_t(int64_t(dx) * dx) + uint64_t(int64_t(dy) * dy);
	if (hasZ)
		len2 += uint64_t(int64_t(dz) * dz);
	const int64_t len = int64_t(ISqrt64(len2));
	forward = {int32_t(int64_t(dx) * kFrameOne / len), int32_t(int64_t(dy) * kFrameOne / len),
		hasZ ? int32_t(int64_t(dz) * kFrameOne / len) : nInvalidZ};
	side = {-forward.y, forward.x, 0};
	side.SetLen(kFrameOne);
	const int64_t upZ = (int64_t(forward.x) * side.y - int64_t(forward.y) * side.x) / kFrameOne;
	if (hasZ)
		up = {int32_t(-int64_t(forward.z) * side.y / kFrameOne), int32_t(int64_t(forward.z) * side.x / kFrameOne),
			int32_t(upZ)};
	else
		up = {0, 0, int32_t(upZ)};
	return int32_t(len);
}

bool IntersectTriangleAxisVolume(const Point& v0, const Point& v1, const Point& v2, const Point& origin,
	int32_t length, const Point& side, const Point& up, const Point& forward, int32_t radius)
{
	if (length < 0 || radius < 0)
		return false;
	FramePoint tri[3];
	const Point* v[3] = {&v0, &v1, &v2};
	for (int i = 0; i < 3; ++i) {
		const int32_t dx = WrapSub(v[i]->x, origin.x), dy = WrapSub(v[i]->y, origin.y);
		const int32_t dz = v[i]->IsValidZ() && origin.IsValidZ() ? WrapSub(v[i]->z, origin.z) : nInvalidZ;
		tri[i] = {DotFrame(dx, dy, dz, side) / kFrameOne, DotFrame(dx, dy, dz, up) / kFrameOne,
			DotFrame(dx, dy, dz, forward) / kFrameOne};
	}
	const auto [lo, hi] = std::minmax({tri[0].z, tri[1].z, tri[2].z});
	if (hi < 0 || lo > length)
		return false;

	// The part of the triangle between the caps, seen along the axis: a
	// convex polygon of 1 to 5 vertices around the projected axis (0, 0).
	FramePoint slab[4], poly[5];
	const int ns = ClipSlab(tri, 3, 0, 1, slab);
	const int n = ClipSlab(slab, ns, length, -1, poly);
	const int64_t r2 = int64_t(radius) * radius;
	if (n == 0)
		return false;
	if (n == 1)
		return poly[0].x * poly[0].x + poly[0].y * poly[0].y <= r2;
	if (n == 2)
		return OriginSegmentDist2(poly[0], poly[1]) <= r2;
	// The origin is inside when it lies on the same side of every edge.
	int left = 0;
	for (int i = 0; i < n; ++i) {
		const FramePoint& p = poly[i == 0 ? n - 1 : i - 1];
		const FramePoint& q = poly[i];
		left += p.x * q.y >= p.y * q.x;
	}
	if (left == 0 || left == n)
		return true;
	for (int i = 0; i < n; ++i)
		if (OriginSegmentDist2(poly[i == 0 ? n - 1 : i - 1], poly[i]) <= r2)
			return true;
	return false;
}

bool IntersectTriangleCone(const Point& v0, const Point& v1, const Point& v2, const Pointf& apexf, const Pointf& u,
	float k)
{
	const Point apex{int32_t(apexf.x), int32_t(apexf.y), int32_t(apexf.z)};
	auto diff = [](const Point& a, const Point& b) {
		return Pointf{float(WrapSub(a.x, b.x)), float(WrapSub(a.y, b.y)), float(WrapSub(a.z, b.z))};
	};
	const Point* v[3] = {&v0, &v1, &v2};
	Pointf w[3];
	float along[3];
	bool behind[3];
	for (int i = 0; i < 3; ++i) {
		w[i] = diff(*v[i], apex);
		along[i] = Dot(w[i], u);
		if (along[i] >= 0 && along[i] * along[i] >= k * Len2(w[i]))
			return true;
		behind[i] = along[i] < 0;
	}
	if (behind[0] && behind[1] && behind[2])
		return false;

	// Edges whose direction lies outside the cone's angle can cross its
	// surface between their ends.
	for (int i = 0; i < 3; ++i) {
		const int j = i == 2 ? 0 : i + 1;
		if (behind[i] && behind[j])
			continue;
		const Pointf e = diff(*v[j], *v[i]);
		const float g = Dot(e, u), h = g * g - k * Len2(e);
		if (!(h < 0))
			continue;
		const float jw = along[i];
		const float f = jw * g - k * Dot(w[i], e);
		const float d = f * f - (jw * jw - k * Len2(w[i])) * h;
		if (d < 0)
			continue;
		float lo = 0, hi = 1;
		if (behind[i])
			lo = -jw / g;
		else if (behind[j])
			hi = -jw / g;
		const float root = std::sqrt(d);
		for (const float s : {(-f + root) / h, (-f - root) / h})
			if (s >= lo && s <= hi)
				return true;
	}

	// A triangle larger than the cone's section: the axis pierces it.
	const Pointf n = Cross(w[1] - w[0], w[2] - w[0]);
	const float r = Dot(n, u), s = Dot(n, w[0]);
	if (s != 0 && ((r >= 0 && s < 0) || (r < 0 && s > 0)))
		return false;
	return IsInsideTriangle(u * (s / r), w[0], w[1], w[2]);
}

int IntersectLineCone(const Point& p0, const Point& p1, const Point& apex, const Point& axis, int32_t halfAngle,
	int32_t height, float (&interval)[2], Pointf& origin, Pointf& dir)
{
	float sine, cosine;
	SinCosF(halfAngle, sine, cosine);
	const float k = cosine * cosine;
	const Pointf u = Normalize3f(ToPointf(axis));
	origin = ToPointf(p0);
	dir = ToPointf(p1) - origin;
	dir = Normalize3f(dir);

	// Points O + s·d meet the double cone where m·s² + 2p·s + q0 = 0 and lie
	// on its forward nappe where s·l + n >= 0.
	const Pointf w = origin - ToPointf(apex);
	const float l = Dot(dir, u), m = l * l - k, n = Dot(w, u), q0 = n * n - k * Len2(w);
	const float p = n * l - k * Dot(dir, w);
	auto forward = [&](float s) { return s * l + n >= 0; };
	// From a single crossing the line stays inside towards +infinity when it
	// runs along the axis, else towards -infinity.
	auto ray = [&](float s) {
		interval[0] = l > 0 ? s : -kInfinity;
		interval[1] = l > 0 ? kInfinity : s;
	};
	if (m != 0) {
		const float d = p * p - q0 * m;
		if (d < 0)
			return 0;
		if (d == 0) {
			const float s = -p / m;
			if (!forward(s))
				return 0;
			interval[0] = interval[1] = s;
		} else {
			const float root = std::sqrt(d);
			const float r0 = (-p - root) / m, r1 = (root - p) / m;
			const bool k0 = forward(r0), k1 = forward(r1);
			if (k0 && k1) {
				interval[0] = std::min(r0, r1);
				interval[1] = std::max(r0, r1);
			} else if (k0 || k1) {
				ray(k0 ? r0 : r1);
			} else {
				return 0;
			}
		}
	} else if (p != 0) { // the line runs at exactly the half-angle
		const float s = -q0 / (2 * p);
		if (!forward(s))
			return 0;
		ray(s);
	} else {
		if (q0 != 0)
			return 0;
		interval[0] = -kInfinity;
		interval[1] = kInfinity;
	}

	if (height != -1) {
		if (l != 0) {
			// The parameters of the apex plane and of the cap plane.
			float a = -n / l, b = (float(height) - n) / l;
			if (l < 0)
				std::swap(a, b);
			if (interval[1] < a || b < interval[0])
				return 0;
			if (interval[1] == a)
				interval[0] = interval[1];
			if (b > interval[0]) {
				interval[0] = std::max(interval[0], a);
				interval[1] = std::min(interval[1], b);
			}
			if (b == interval[0])
				interval[1] = interval[0];
		} else if (float(height) < n) {
			return 0;
		}
	}
	return interval[0] == interval[1] ? 1 : 2;
}

int IntersectSegmentCone(const Point& p0, const Point& p1, const Point& apex, const Point& axis, int32_t halfAngle,
	int32_t height, Point& entry, Point& exit)
{
	float s[2];
	Pointf origin, dir;
	const int result = IntersectLineCone(p0, p1, apex, axis, halfAngle, height, s, origin, dir);
	if (result == 0)
		return 0;
	const float m = std::sqrt(Len2(ToPointf(p1) - origin));
	if (s[1] < 0 || m < s[0])
		return 0;
	if (s[1] > 0) {
		if (m > s[0]) {
			s[1] = std::min(s[1], m);
			s[0] = std::max(s[0], 0.0f);
		} else {
			s[1] = s[0];
		}
	} else {
		s[0] = 0;
	}
	auto truncated = [&](float t) {
		const Pointf q = origin + dir * t;
		return Point{int32_t(q.x), int32_t(q.y), int32_t(q.z)};
	};
	if (s[0] != -kInfinity)
		entry = truncated(s[0]);
	if (s[1] != kInfinity)
		exit = truncated(s[1]);
	return result;
}

} // namespace MOR
