// Swept collision tests: for a shape moving by a motion vector against a
// standing one, the interval of motion parameters during which they touch.
// A standing shape against a box moving by v is the shape moving by -v against
// the standing box; the tests use that freely.
#include "VEX/collision/geCollisionMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace VEX {

using glm::vec3;

namespace {

vec3 Axis(int i) { return {i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f}; }

// The motion interval of one axis, from the standing range [lo, hi], the
// moving range [mlo, mhi] and the speed s along the axis.
Interval AxisInterval(float lo, float hi, float mlo, float mhi, float s)
{
	if (lo > hi || mlo > mhi)
		return kEmptyInterval;
	if (IsNearZero(s))
		return std::max(lo, mlo) <= std::min(hi, mhi) ? kWholeInterval : kEmptyInterval;
	float t0 = (lo - mhi) / s, t1 = (hi - mlo) / s;
	if (s < 0)
		std::swap(t0, t1);
	return {t0, t1};
}

void Widen(Interval& acc, const Interval& t)
{
	acc.lo = std::min(acc.lo, t.lo);
	acc.hi = std::max(acc.hi, t.hi);
}

// The sphere moving by v against a planar convex polygon of m corners: the
// plane's interval, with an end replaced by the edge capsules' where the
// sphere's centre there lies outside an edge.
Interval SweepPolygon(const Sphere& sphere, const vec3& v, const vec3* p, int m)
{
	const vec3 cross = glm::cross(p[2] - p[0], p[1] - p[0]);
	const float len = glm::length(cross);
	// Without area the polygon is its edges: every edge decides both ends.
	const bool flat = !(len > 0);
	vec3 n{0.0f};
	Interval plane = kWholeInterval;
	if (!flat) {
		n = cross / len;
		plane = sphere.SweepPlane({n, -glm::dot(n, p[0])}, v);
		if (plane.lo > plane.hi)
			return kEmptyInterval;
	}
	const bool unbounded = flat || !IsFinite(plane.hi - plane.lo);
	const vec3 c0 = sphere.centre + v * plane.lo, c1 = sphere.centre + v * plane.hi;
	const Ray path{sphere.centre, v};
	bool entryOut = false, exitOut = false;
	Interval edges = kEmptyInterval;
	for (int i = 0, prev = m - 1; i < m; prev = i++) {
		const vec3 edge = p[i] - p[prev];
		bool out0 = unbounded, out1 = unbounded;
		if (!unbounded) {
			const vec3 inward = glm::cross(edge / glm::length(edge), n);
			out0 = glm::dot(inward, c0 - p[prev]) < 0;
			out1 = glm::dot(inward, c1 - p[prev]) < 0;
			if (!out0 && !out1)
				continue;
		}
		entryOut |= out0;
		exitOut |= out1;
		Interval t;
		if (path.IntersectCapsule({(p[prev] + p[i]) * 0.5f, edge * 0.5f, sphere.radius}, t) && !t.IsEmpty())
			Widen(edges, t);
	}
	return {entryOut ? edges.lo : plane.lo, exitOut ? edges.hi : plane.hi};
}

// The three bits of corner index i rotated left by j.
int RotateBits(int i, int j) { return ((i << j) | (i >> (3 - j))) & 7; }

} // namespace

Interval AABB::SweepBox(const AABB& other, const vec3& v) const
{
	Interval t = kWholeInterval;
	for (int i = 0; i < 3 && !t.IsEmpty(); ++i)
		t = Intersect(t, AxisInterval(min[i], max[i], other.min[i], other.max[i], v[i]));
	return t;
}

Interval SweepAxisInterval(const Plane& axis, const Obb& obb, const AABB& box, const vec3& v)
{
	const Interval a = axis.GetObbDistanceRange(obb), b = axis.GetBoxDistanceRange(box);
	return AxisInterval(a.lo, a.hi, b.lo, b.hi, glm::dot(axis.normal, v));
}

Interval Obb::SweepBox(const AABB& box, const vec3& v) const
{
	// SweepAxisInterval on each axis, with this box's turned half extents
	// formed once for all fifteen.
	vec3 halves[4];
	GetTurnedHalves(halves);
	Interval t = kWholeInterval;
	auto test = [&](const vec3& n) {
		float r = 0;
		for (const vec3& h : halves)
			r = std::max(r, std::fabs(glm::dot(n, h)));
		// The axis plane passes through the centre, at distance 0.
		const Interval b = Plane{n, -glm::dot(n, centre)}.GetBoxDistanceRange(box);
		t = Intersect(t, AxisInterval(-r, r, b.lo, b.hi, glm::dot(n, v)));
		return !t.IsEmpty();
	};
	for (int i = 0; i < 3; ++i) {
		const vec3 w = QuatRotate(rotation, Axis(i));
		if (!test(Axis(i)) || !test(w))
			return t;
		for (int j = 0; j < 3; ++j) {
			const vec3 n = glm::cross(Axis(j), w);
			if (!IsZeroVector(n, kCollisionEpsilon) && !test(n))
				return t;
		}
	}
	return t;
}

Interval Obb::SweepTriangle(const Triangle& tri, const vec3& v) const
{
	const ColliderTransform inv = GetInverseTransform();
	return inv.TransformTriangle(tri).SweepBox(LocalBox(), QuatRotate(inv.rotation, v));
}

Interval Sphere::SweepPlane(const Plane& plane, const vec3& v) const
{
	const float k = glm::dot(plane.normal, v), n = glm::length(plane.normal);
	const float d = plane.Distance(centre);
	if (IsNearZero(k))
		return radius >= std::fabs(d) / n ? kWholeInterval : kEmptyInterval;
	float t0 = (-radius * n - d) / k, t1 = (radius * n - d) / k;
	if (t0 > t1)
		std::swap(t0, t1);
	return {t0, t1};
}

// A corner gives a sphere, an edge or a face a capsule along the feature's
// diagonal.
Interval Sphere::IntersectBoxFeature(const Ray& ray, const int (&signs)[3], const AABB& box) const
{
	const float r = radius;
	vec3 e0, e1;
	for (int i = 0; i < 3; ++i) {
		e0[i] = signs[i] > 0 ? box.max[i] : box.min[i];
		e1[i] = signs[i] < 0 ? box.min[i] : box.max[i];
	}
	Interval t;
	bool hit;
	if (IsZeroVector(e1 - e0, kCollisionEpsilon)) {
		hit = ray.IntersectSphere({e0, r}, t);
	} else {
		const vec3 mid = (e0 + e1) * 0.5f;
		hit = ray.IntersectCapsule({mid, e1 - mid, r}, t);
	}
	return hit ? t : kEmptyInterval;
}

// Off a face the grown box's crossing already touches; off an edge or a
// corner the edge's capsule or the corner's sphere decides.
float Sphere::RefineBoxContact(const Ray& ray, const AABB& box, float t, bool entry) const
{
	const vec3 p = ray.PointAt(t), q = box.Clamp(p);
	int signs[3], zeros = 0;
	for (int i = 0; i < 3; ++i) {
		const float d = p[i] - q[i];
		signs[i] = d > 0 ? 1 : d < 0 ? -1 : 0;
		zeros += signs[i] == 0;
	}
	if (zeros == 2)
		return t;
	if (zeros == 1) {
		const Interval f = IntersectBoxFeature(ray, signs, box);
		if (f.IsEmpty())
			return entry ? kInf : -kInf;
		return entry ? f.lo : f.hi;
	}
	float best = entry ? kInf : -kInf;
	for (int k = 0; k < 3; ++k) {
		int edge[3] = {signs[0], signs[1], signs[2]};
		edge[k] = 0;
		const Interval f = IntersectBoxFeature(ray, edge, box);
		if (f.IsEmpty())
			continue;
		best = entry ? std::min(best, f.lo) : std::max(best, f.hi);
	}
	return best;
}

Interval Sphere::SweepBox(const AABB& box, const vec3& v) const
{
	const Ray ray{centre, -v};
	Interval t;
	if (!ray.IntersectBox(box.Grown(vec3(radius)), t))
		return kEmptyInterval;
	return {RefineBoxContact(ray, box, t.lo, true), RefineBoxContact(ray, box, t.hi, false)};
}

Interval Sphere::SweepQuad(const vec3& v, const vec3 (&points)[4]) const { return SweepPolygon(*this, v, points, 4); }

Interval Sphere::SweepTriangle(const vec3& v, const vec3 (&points)[3]) const { return SweepPolygon(*this, v, points, 3); }

Interval Capsule::SweepBox(const AABB& box, const vec3& v) const
{
	const Sphere sphere{centre, radius};
	const int flat = IsNearZero(half.x) + IsNearZero(half.y) + IsNearZero(half.z);
	if (flat == 2) // along a coordinate axis: the box grown by the segment
		return sphere.SweepBox(box.Grown(glm::abs(half)), v);
	// The sphere moving by -v against the faces of the box swept along the
	// segment: the box's faces moved out by the half axis...
	Interval t = kEmptyInterval;
	static constexpr int kFace[4] = {0, 2, 6, 4};
	for (int j = 0; j < 3; ++j) {
		const vec3 h = half[j] < 0 ? -half : half;
		vec3 low[4], high[4];
		for (int k = 0; k < 4; ++k) {
			low[k] = box.GetCorner(RotateBits(kFace[k], j)) - h;
			high[k] = box.GetCorner(RotateBits(kFace[3 - k], j) ^ 7) + h;
		}
		Widen(t, sphere.SweepQuad(-v, low));
		Widen(t, sphere.SweepQuad(-v, high));
	}
	// ...and the parallelograms that box edges sweep where the edge is on the
	// outline seen along the segment: its two faces' outward normals n1, n2
	// see the half axis with opposite signs. A product of 0 counts too: with
	// the half axis in a face's plane, that face of the swept box is the face
	// swept along the half axis, and the parallelograms of its edges are part
	// of it (left out, a capsule lying in a coordinate plane misses contacts).
	for (const auto& e : BoxEdges()) {
		const int along = e[0] ^ e[1];
		float side = 1;
		for (int i = 0; i < 3; ++i)
			if (!(along & (1 << i)))
				side *= (e[0] & (1 << i) ? 1.0f : -1.0f) * half[i];
		if (side > 0)
			continue;
		const vec3 p = box.GetCorner(e[0]), q = box.GetCorner(e[1]);
		if (IsZeroVector(glm::cross(q - p, half), kCollisionEpsilon))
			continue;
		const vec3 quad[4] = {p - half, q - half, q + half, p + half};
		Widen(t, sphere.SweepQuad(-v, quad));
	}
	return t;
}

Interval Capsule::SweepTriangle(const Triangle& tri, const vec3& v) const
{
	const Sphere sphere{centre, radius};
	const vec3 low[3] = {tri.a - half, tri.b - half, tri.c - half};
	const vec3 high[3] = {tri.a + half, tri.b + half, tri.c + half};
	Interval t = sphere.SweepTriangle(v, low);
	Widen(t, sphere.SweepTriangle(v, high));
	for (int i = 0; i < 3; ++i) {
		const int p = (i + 2) % 3;
		const vec3 side[4] = {tri[p] - half, tri[i] - half, tri[i] + half, tri[p] + half};
		Widen(t, sphere.SweepQuad(v, side));
	}
	return t;
}

Interval Plane::GetSweptBoxInterval(const Triangle& tri, const AABB& box, const vec3& v) const
{
	const float da = Distance(tri.a), db = Distance(tri.b), dc = Distance(tri.c);
	const Interval b = GetBoxDistanceRange(box);
	return AxisInterval(std::min({da, db, dc}), std::max({da, db, dc}), b.lo, b.hi, glm::dot(normal, v));
}

Interval Triangle::SweepBox(const AABB& box, const vec3& v) const
{
	Interval t = GetPlane().GetSweptBoxInterval(*this, box, v);
	const vec3 edges[3] = {b - a, c - b, a - c};
	for (int i = 0; i < 3 && !t.IsEmpty(); ++i) {
		const vec3 e = Axis(i);
		t = Intersect(t, Plane{e, -glm::dot(e, a)}.GetSweptBoxInterval(*this, box, v));
		for (int k = 0; k < 3 && !t.IsEmpty(); ++k) {
			const vec3 n = glm::cross(edges[k], e);
			if (!IsZeroVector(n, kCollisionEpsilon))
				t = Intersect(t, Plane{n, -glm::dot(n, a)}.GetSweptBoxInterval(*this, box, v));
		}
	}
	return t;
}

void MergeContactIntervals(ContactIntervals& list, MOR::FunctionRef<bool(float)> inGap)
{
	if (list.empty())
		return;
	std::sort(list.begin(), list.end(), [](const Interval& x, const Interval& y) { return x.lo < y.lo; });
	size_t n = 0;
	for (size_t i = 1; i < list.size(); ++i) {
		if (list[i].lo <= list[n].hi)
			list[n].hi = std::max(list[n].hi, list[i].hi);
		else
			list[++n] = list[i];
	}
	size_t m = 0;
	for (size_t i = 1; i <= n; ++i) {
		if (inGap((list[m].hi + list[i].lo) / 2))
			list[m].hi = std::max(list[m].hi, list[i].hi);
		else
			list[++m] = list[i];
	}
	list.resize(m + 1);
}

namespace {

int EmitTriangles(const vec3 (&c)[8], TriangleCallback callback)
{
	static constexpr uint8_t kOrder[12][3] = {
		{0, 1, 2}, {2, 1, 3}, {4, 6, 5}, {5, 6, 7}, {1, 0, 4}, {1, 4, 5},
		{2, 3, 6}, {6, 3, 7}, {0, 2, 4}, {4, 2, 6}, {3, 1, 5}, {3, 5, 7},
	};
	for (const auto& t : kOrder)
		if (callback(c[t[0]], c[t[1]], c[t[2]]) == 0)
			return 0;
	return 1;
}

} // namespace

int EmitBoxTriangles(const AABB& box, TriangleCallback callback, const AABB& queryBox)
{
	if (!box.Intersects(queryBox))
		return 1;
	vec3 corners[8];
	for (int i = 0; i < 8; ++i)
		corners[i] = box.GetCorner(i);
	return EmitTriangles(corners, callback);
}

int EmitObbTriangles(const Obb& obb, TriangleCallback callback, const AABB& queryBox)
{
	if (!obb.IntersectsBox(queryBox))
		return 1;
	vec3 corners[8];
	for (int i = 0; i < 8; ++i)
		corners[i] = obb.GetCorner(i);
	return EmitTriangles(corners, callback);
}

} // namespace VEX
