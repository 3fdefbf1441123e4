// Static collision geometry: vectors and quaternions, transforms, boxes,
// oriented boxes, planes, capsules, ray tests and the static triangle tests.
// The swept tests are in geCollisionSweep.cpp.
#include "VEX/collision/geCollisionMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace VEX {

using glm::vec3;

namespace {

vec3 Axis(int i) { return {i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f}; }

// Does one of the twelve edges between the corners meet the box?
bool EdgesMeetBox(const vec3 (&corners)[8], const AABB& box)
{
	for (const auto& e : BoxEdges()) {
		const Ray edge{corners[e[0]], corners[e[1]] - corners[e[0]]};
		Interval t;
		if (edge.IntersectBox(box, t) && std::max(t.lo, 0.0f) <= std::min(t.hi, 1.0f))
			return true;
	}
	return false;
}

float ClampTo(float x, float lo, float hi) { return x < lo ? lo : x > hi ? hi : x; }

// The first finite of a, b and 0.
float FirstFinite(float a, float b) { return IsFinite(a) ? a : IsFinite(b) ? b : 0.0f; }

} // namespace

float NormalizeVector(MOR::Pointf& v)
{
	const float s = v.x * v.x + v.y * v.y + v.z * v.z;
	const float k = s == 0 ? 1 : 1 / std::sqrt(s);
	v = {v.x * k, v.y * k, v.z * k};
	return k;
}

// --- Vectors and quaternions -------------------------------------------------

bool IsZeroVector(const vec3& v, float tol) { return std::fabs(v.x) <= tol && std::fabs(v.y) <= tol && std::fabs(v.z) <= tol; }

bool IsParallel(const vec3& a, const vec3& b, float tol) { return IsZeroVector(glm::cross(a, b), tol); }

int MinAxis(const vec3& v)
{
	int i = 0;
	if (v.y < v[i])
		i = 1;
	if (v.z < v[i])
		i = 2;
	return i;
}

vec3 PerpendicularVector(const vec3& v)
{
	const vec3 a = glm::abs(v);
	int i = 0;
	if (a.y < a[i])
		i = 1;
	if (a.z < a[i])
		i = 2;
	const vec3 e = Axis(i);
	return e - v * (glm::dot(v, e) / glm::dot(v, v));
}

vec3 NormalizeOrZero(const vec3& v)
{
	const float l2 = glm::dot(v, v);
	return l2 > 0 ? v / std::sqrt(l2) : vec3(0.0f);
}

vec3 QuatRotate(const MOR::Quat& q, const vec3& v)
{
	const vec3 u{q.x, q.y, q.z};
	const vec3 uv = glm::cross(u, v);
	return v + uv * (2 * q.w) + glm::cross(u, uv) * 2.0f;
}

MOR::Quat QuatMul(const MOR::Quat& a, const MOR::Quat& b)
{
	return {
		a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
		a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
		a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
		a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
	};
}

MOR::Quat QuatNormalize(const MOR::Quat& q)
{
	const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
	if (len <= 0)
		return {0, 0, 0, 1};
	return {q.x / len, q.y / len, q.z / len, q.w / len};
}

vec3 QuatAxis(const MOR::Quat& q)
{
	const float s = 1 - q.w * q.w;
	if (s <= 0)
		return {0, 0, 1};
	return vec3(q.x, q.y, q.z) / std::sqrt(s);
}

MOR::Matrix4 MakeTransformMatrix(const vec3& scale, const MOR::Quat& rotation, const vec3& translation)
{
	const MOR::Matrix3 r = QuatToMatrix3(rotation);
	MOR::Matrix4 m;
	for (int i = 0; i < 3; ++i) {
		for (int j = 0; j < 3; ++j)
			m.m[i][j] = r.m[i][j] * scale[j];
		m.m[i][3] = translation[i];
	}
	m.m[3][0] = m.m[3][1] = m.m[3][2] = 0;
	m.m[3][3] = 1;
	return m;
}

MOR::Vec4f MulMatrix4Vector4(const MOR::Matrix4& m, const MOR::Vec4f& v)
{
	auto row = [&](int i) { return m.m[i][0] * v.x + m.m[i][1] * v.y + m.m[i][2] * v.z + m.m[i][3] * v.w; };
	return {row(0), row(1), row(2), row(3)};
}

// --- Transforms ------------------------------------------------------------------

Triangle ColliderTransform::TransformTriangle(const Triangle& t) const
{
	return {TransformPoint(t.a), TransformPoint(t.b), TransformPoint(t.c)};
}

Ray ColliderTransform::TransformRay(const Ray& r) const { return {TransformPoint(r.origin), TransformVector(r.direction)}; }

Capsule ColliderTransform::TransformCapsule(const Capsule& c) const
{
	return {TransformPoint(c.centre), TransformVector(c.half), c.radius * scale};
}

Plane ColliderTransform::TransformPlane(const Plane& p) const
{
	const vec3 point = TransformPoint(p.normal * (-p.offset / glm::dot(p.normal, p.normal)));
	const vec3 normal = TransformVector(p.normal);
	return {normal, -glm::dot(normal, point)};
}

Obb ColliderTransform::TransformBox(const AABB& box) const
{
	return {rotation, TransformPoint((box.min + box.max) * 0.5f), (box.max - box.min) * (scale * 0.5f)};
}

ColliderTransform ColliderTransform::Inverse() const
{
	const MOR::Quat& q = rotation;
	const float n2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
	const MOR::Quat r{-q.x / n2, -q.y / n2, -q.z / n2, q.w / n2};
	const float s = 1 / scale;
	return {QuatNormalize(r), -QuatRotate(r, position * s), s};
}

// --- Boxes -------------------------------------------------------------------------

bool AABB::Intersects(const AABB& o) const
{
	for (int i = 0; i < 3; ++i)
		if (std::max(min[i], o.min[i]) > std::min(max[i], o.max[i]))
			return false;
	return true;
}

bool AABB::ContainsPoint(const vec3& p, float margin) const
{
	for (int i = 0; i < 3; ++i)
		if (!(min[i] - margin <= p[i] && p[i] <= max[i] + margin))
			return false;
	return true;
}

void AABB::ExtendByVector(const vec3& v)
{
	for (int i = 0; i < 3; ++i)
		(v[i] >= 0 ? max[i] : min[i]) += v[i];
}

vec3 AABB::GetHitNormal(const vec3& p) const
{
	// A point beyond a face (the centre of a sphere or box that met the box
	// from outside) takes the face it lies furthest beyond: the distances to
	// the face planes below would pick a side face as often as not.
	const vec3 beyond = glm::max(min - p, p - max);
	int k = 0;
	for (int i = 1; i < 3; ++i)
		if (beyond[i] > beyond[k])
			k = i;
	if (beyond[k] > 0)
		return p[k] < min[k] ? -Axis(k) : Axis(k);
	const vec3 toMin = glm::abs(p - min), toMax = glm::abs(p - max);
	int a = 0, b = 0;
	for (int i = 1; i < 3; ++i) {
		if (toMin[i] < toMin[a])
			a = i;
		if (toMax[i] < toMax[b])
			b = i;
	}
	return toMin[a] <= toMax[b] ? -Axis(a) : Axis(b);
}

vec3 AABB::Clamp(const vec3& p) const
{
	// max first, then min: an empty box sends p to infinity, never to a
	// point that seems to touch.
	vec3 r;
	for (int i = 0; i < 3; ++i)
		r[i] = std::min(std::max(p[i], min[i]), max[i]);
	return r;
}

bool Rect::Intersects(const Rect& o) const
{
	return !(std::min(max.x, o.max.x) < std::max(min.x, o.min.x) || std::min(max.y, o.max.y) < std::max(min.y, o.min.y));
}

const BoxEdgeList& BoxEdges()
{
	static constexpr BoxEdgeList edges = [] {
		BoxEdgeList e{};
		int n = 0;
		for (uint8_t j = 0; j < 8; ++j)
			for (uint8_t bit = 1; bit < 8; bit <<= 1)
				if (!(j & bit))
					e[n++] = {j, uint8_t(j + bit)};
		return e;
	}();
	return edges;
}

// --- Oriented boxes -----------------------------------------------------------------

vec3 Obb::GetCorner(int i) const
{
	const vec3 signs{i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f};
	return centre + QuatRotate(rotation, half * signs);
}

void Obb::GetTurnedHalves(vec3 (&out)[4]) const
{
	out[0] = QuatRotate(rotation, {half.x, half.y, -half.z});
	out[1] = QuatRotate(rotation, {-half.x, half.y, -half.z});
	out[2] = QuatRotate(rotation, {half.x, -half.y, -half.z});
	out[3] = QuatRotate(rotation, {-half.x, -half.y, -half.z});
}

AABB Obb::GetBBox() const
{
	vec3 halves[4];
	GetTurnedHalves(halves);
	vec3 extent{0.0f};
	for (const vec3& h : halves)
		extent = glm::max(extent, glm::abs(h));
	return {centre - extent, centre + extent};
}

bool Obb::EdgesIntersectBox(const AABB& box) const
{
	vec3 corners[8];
	for (int i = 0; i < 8; ++i)
		corners[i] = GetCorner(i);
	return EdgesMeetBox(corners, box);
}

bool Obb::IntersectsBox(const AABB& box) const
{
	// An empty box would give infinite and NaN corners below. Bounds apart
	// and a centre inside settle most boxes before the edge tests.
	if (box.IsEmpty() || !GetBBox().Intersects(box))
		return false;
	if (box.ContainsPoint(centre, 0) || EdgesIntersectBox(box))
		return true;
	const AABB bounds = GetInverseTransform().TransformBox(box).GetBBox();
	vec3 corners[8];
	for (int i = 0; i < 8; ++i)
		corners[i] = bounds.GetCorner(i);
	return EdgesMeetBox(corners, LocalBox());
}

// --- Planes ---------------------------------------------------------------------------

Interval Plane::GetBoxDistanceRange(const AABB& box) const
{
	vec3 lo, hi;
	for (int i = 0; i < 3; ++i) {
		const bool negative = normal[i] < 0;
		lo[i] = negative ? box.max[i] : box.min[i];
		hi[i] = negative ? box.min[i] : box.max[i];
	}
	return {Distance(lo), Distance(hi)};
}

Interval Plane::GetSphereDistanceRange(const Sphere& s) const
{
	const float c = Distance(s.centre), r = glm::length(normal) * s.radius;
	return {c - r, c + r};
}

Interval Plane::GetObbDistanceRange(const Obb& obb) const
{
	vec3 halves[4];
	obb.GetTurnedHalves(halves);
	float r = 0;
	for (const vec3& h : halves)
		r = std::max(r, std::fabs(glm::dot(normal, h)));
	const float c = Distance(obb.centre);
	return {c - r, c + r};
}

// --- Capsules ---------------------------------------------------------------------------

AABB Capsule::GetBBox() const
{
	const vec3 e = glm::abs(half) + radius;
	return {centre - e, centre + e};
}

vec3 Capsule::ClosestPoint(const vec3& p) const
{
	const float hh = glm::dot(half, half);
	if (IsNearZero(hh))
		return centre;
	return centre + half * ClampTo(glm::dot(p - centre, half) / hh, -1, 1);
}

bool Capsule::NearBoxEdges(const AABB& box, float radius2) const
{
	const Ray axis{centre, half};
	for (const auto& e : BoxEdges()) {
		const vec3 p = box.GetCorner(e[0]);
		const Ray edge{p, box.GetCorner(e[1]) - p};
		float s, t;
		axis.ClosestParams(edge, {-1, 1}, {0, 1}, s, t);
		const vec3 d = axis.PointAt(s) - edge.PointAt(t);
		if (radius2 >= glm::dot(d, d))
			return true;
	}
	return false;
}

bool Capsule::IntersectsBox(const AABB& box) const
{
	Interval t;
	if (Ray{centre, half}.IntersectBox(box, t) && std::max(t.lo, -1.0f) <= std::min(t.hi, 1.0f))
		return true;
	const float r2 = radius * radius;
	for (const vec3& end : {centre - half, centre + half}) {
		const vec3 d = end - box.Clamp(end);
		if (glm::dot(d, d) <= r2)
			return true;
	}
	return NearBoxEdges(box, r2);
}

// --- Quadratic roots and rays ----------------------------------------------------------

int SolveQuadratic(float a, float b, float c, Interval& out)
{
	if (IsNearZero(a)) {
		if (IsNearZero(b)) {
			out = IsNearZero(c) ? kWholeInterval : kEmptyInterval;
			return IsNearZero(c) ? 2 : 0;
		}
		out.lo = out.hi = -c / b;
		return 1;
	}
	const float disc = b * b - 4 * a * c;
	if (disc < 0) {
		out = kEmptyInterval;
		return 0;
	}
	const float root = std::sqrt(disc);
	float r1 = (-b - root) / (2 * a), r2 = (root - b) / (2 * a);
	if (r1 > r2)
		std::swap(r1, r2);
	out = {r1, r2};
	return IsNearZero(r2 - r1) ? 1 : 2;
}

float Ray::ProjectPoint(const vec3& p) const
{
	const float dd = glm::dot(direction, direction);
	return IsNearZero(dd) ? 0.0f : glm::dot(p - origin, direction) / dd;
}

bool Ray::IntersectSphere(const Sphere& s, Interval& out) const
{
	const vec3 oc = origin - s.centre;
	return SolveQuadratic(glm::dot(direction, direction), 2 * glm::dot(direction, oc),
			   glm::dot(oc, oc) - s.radius * s.radius, out) > 0;
}

bool Ray::IntersectCylinder(const vec3& c, const vec3& axis, float r, Interval& out) const
{
	if (IsZeroVector(axis, kCollisionEpsilon)) {
		out = kEmptyInterval;
		return false;
	}
	const vec3 n = glm::normalize(axis);
	if (IsZeroVector(glm::cross(direction, n), kCollisionEpsilon)) {
		// Along the axis: inside for every t or never.
		const bool inside = !(glm::length(PointAt(ProjectPoint(c)) - c) > r);
		out = inside ? kWholeInterval : kEmptyInterval;
		return inside;
	}
	const vec3 delta = origin - c;
	const float u = glm::dot(direction, n), v = glm::dot(delta, n);
	return SolveQuadratic(glm::dot(direction, direction) - u * u, 2 * (glm::dot(direction, delta) - u * v),
			   glm::dot(delta, delta) - r * r - v * v, out) > 0;
}

int Ray::IntersectCap(const Sphere& s, const vec3& axis, Interval& out) const
{
	if (!IntersectSphere(s, out))
		return 0;
	const bool entry = glm::dot(PointAt(out.lo) - s.centre, axis) >= -kCollisionEpsilon;
	if (!entry)
		out.lo = out.hi;
	const bool exit = glm::dot(PointAt(out.hi) - s.centre, axis) >= -kCollisionEpsilon;
	if (exit)
		return entry ? 2 : 1;
	if (entry) {
		out.hi = out.lo;
		return 1;
	}
	out = kEmptyInterval;
	return 0;
}

bool Ray::IntersectCapsule(const Capsule& cap, Interval& out) const
{
	const vec3& c = cap.centre;
	const vec3& a = cap.half;
	// Without an axis the capsule is its sphere (the cylinder test below
	// would find nothing at all).
	if (IsZeroVector(a, kCollisionEpsilon))
		return IntersectSphere({c, cap.radius}, out);
	if (!IntersectCylinder(c, a, cap.radius, out))
		return false;
	// Axis parameters of the tube crossings, -1 and +1 at the ends. Divided
	// by a·a however short the axis: with a short one taken as 0 they would
	// put a ray metres away on the tube of a centimetre-long capsule.
	const float aa = glm::dot(a, a);
	// A ray inside the tube all along enters beyond the end it comes from:
	// the lower one when it runs along the axis, else the upper one.
	float l = -kInf, h = kInf;
	if (glm::dot(direction, a) < 0)
		std::swap(l, h);
	if (IsFinite(out.lo) && IsFinite(out.hi)) {
		l = glm::dot(PointAt(out.lo) - c, a) / aa;
		h = glm::dot(PointAt(out.hi) - c, a) / aa;
	}
	if (std::fabs(l) <= 1 && std::fabs(h) <= 1)
		return true;
	const float reach = (std::sqrt(aa) + cap.radius) / std::sqrt(aa);
	if ((l < -reach && h < -reach) || (l > reach && h > reach)) {
		out = kEmptyInterval;
		return false;
	}
	// The crossing of the plane through an end, normal n pointing out.
	auto basePlane = [&](const vec3& end, const vec3& n) {
		const float along = glm::dot(n, direction), off = glm::dot(n, origin - end);
		if (IsNearZero(along))
			return IsNearZero(off) ? kInf : -kInf;
		return -off / along;
	};
	if (l < -1 || h < -1) {
		Interval cap0;
		const int n = IntersectCap({c - a, cap.radius}, -a, cap0);
		if (n == 2) {
			out = cap0;
			return true;
		}
		if (n == 1) {
			if (l >= -1) {
				out.hi = cap0.lo;
				out.lo = std::min(out.lo, cap0.lo);
			} else {
				out.lo = cap0.lo;
				out.hi = std::max(out.hi, cap0.lo);
			}
		} else {
			if (l < -1 && h < -1) {
				out = kEmptyInterval;
				return false;
			}
			(l >= -1 ? out.hi : out.lo) = basePlane(c - a, -a);
		}
	}
	if (!(l > 1 || h > 1))
		return true;
	Interval cap1;
	const int n = IntersectCap({c + a, cap.radius}, a, cap1);
	if (n == 2) {
		out = cap1;
		return true;
	}
	if (n == 1) {
		if (l > 1) {
			out.lo = cap1.lo;
			out.hi = std::max(out.hi, cap1.lo);
		} else {
			out.hi = cap1.lo;
			out.lo = std::min(out.lo, cap1.lo);
		}
	} else {
		if (l > 1 && h > 1) {
			out = kEmptyInterval;
			return false;
		}
		(l > 1 ? out.lo : out.hi) = basePlane(c + a, a);
	}
	return true;
}

bool Ray::ClosestParams(const Ray& other, const Interval& ra, const Interval& rb, float& s, float& t) const
{
	const vec3 &pa = origin, &da = direction, &pb = other.origin, &db = other.direction;
	const float w = glm::dot(da, da), v = glm::dot(db, db), k = glm::dot(da, db);
	const float g = glm::dot(pb - pa, db), h = glm::dot(pb - pa, da);
	const float den = k * k - v * w;
	s = (k * g - v * h) / den;
	t = (w * g - k * h) / den;
	if (IsFinite(s) && IsFinite(t)) {
		// Clamping both parameters on their own can keep a point that is no
		// longer the nearest to the other: the point of B nearest to A's
		// clamped point is taken, and then the point of A nearest to that.
		s = ClampTo(s, ra.lo, ra.hi);
		t = ClampTo((glm::dot(PointAt(s) - pb, db)) / v, rb.lo, rb.hi);
		s = ClampTo(glm::dot(other.PointAt(t) - pa, da) / w, ra.lo, ra.hi);
		return true;
	}
	// Parallel lines, or a segment without length.
	const float la = std::sqrt(w), lb = std::sqrt(v);
	const bool shortA = la <= kCollisionEpsilon, shortB = lb <= kCollisionEpsilon;
	if (shortA || shortB) {
		if (shortA && shortB) {
			s = FirstFinite(ra.lo, ra.hi);
			t = FirstFinite(rb.lo, rb.hi);
		} else if (shortA) {
			t = ClampTo(other.ProjectPoint(pa), rb.lo, rb.hi);
			s = FirstFinite(ra.lo, ra.hi);
		} else {
			s = ClampTo(ProjectPoint(pb), ra.lo, ra.hi);
			t = FirstFinite(rb.lo, rb.hi);
		}
		return false;
	}
	// B's range laid onto A, both directions taken in the same sense.
	const float f = ProjectPoint(pb), e = lb / la;
	const float b0 = rb.lo * e + f, b1 = rb.hi * e + f;
	if (b0 > ra.hi) {
		s = ra.hi;
		t = rb.lo;
		return true;
	}
	if (b1 < ra.lo) {
		s = ra.lo;
		t = rb.hi;
		return true;
	}
	const float lo = std::max(ra.lo, b0), hi = std::min(ra.hi, b1);
	s = IsFinite(lo) ? lo : IsFinite(hi) ? hi : 0.0f;
	t = (s - f) / e;
	return !IsNearZero(hi - lo);
}

// --- Triangles ----------------------------------------------------------------------------

bool Ray::IntersectTriangle(const Triangle& tri, float& t, vec3& weights) const
{
	const Plane plane = tri.GetPlane();
	const float along = glm::dot(plane.normal, direction), g = plane.Distance(origin);
	if (!(std::fabs(along) > kCollisionEpsilon)) {
		// Parallel: in the plane the line has no single crossing point.
		t = IsNearZero(g) ? kInf : -kInf;
		weights = vec3(0.0f);
		return false;
	}
	t = -g / along;
	weights = tri.GetBarycentric(plane, PointAt(t), kCollisionEpsilon);
	return weights[0] >= 0 && weights[1] >= 0 && weights[2] >= 0;
}

bool Triangle::OverlapsBox(const AABB& box) const
{
	const AABB bounds{glm::min(glm::min(a, b), c), glm::max(glm::max(a, b), c)};
	if (!bounds.Intersects(box))
		return false;
	const Plane plane = GetPlane();
	const Interval range = plane.GetBoxDistanceRange(box);
	if (!(range.lo <= 0 && range.hi >= 0))
		return false;
	const vec3 edges[3] = {b - a, c - b, a - c};
	for (int i = 0; i < 3; ++i) {
		for (const vec3& edge : edges) {
			const vec3 n = glm::cross(Axis(i), edge);
			if (IsZeroVector(n, kCollisionEpsilon))
				continue;
			const Plane axis{n, -glm::dot(n, a)};
			const Interval boxRange = axis.GetBoxDistanceRange(box);
			const float da = axis.Distance(a), db = axis.Distance(b), dc = axis.Distance(c);
			const float lo = std::min({da, db, dc}), hi = std::max({da, db, dc});
			if (std::max(boxRange.lo, lo) > std::min(boxRange.hi, hi))
				return false;
		}
	}
	return true;
}

bool Triangle::OverlapsObb(const Obb& obb) const
{
	return obb.GetInverseTransform().TransformTriangle(*this).OverlapsBox(obb.LocalBox());
}

bool Triangle::OverlapsSphere(const Sphere& s) const
{
	const Plane plane = GetPlane();
	const float f = plane.Distance(s.centre), reach = glm::length(plane.normal) * s.radius;
	if (!(f - reach <= 0 && 0 <= f + reach))
		return false;
	const vec3 corners[3] = {a, b, c};
	for (int i = 0; i < 3; ++i) {
		const vec3& from = corners[i];
		const Ray edge{from, corners[(i + 1) % 3] - from};
		const vec3 axis = edge.PointAt(edge.ProjectPoint(s.centre)) - s.centre;
		if (IsZeroVector(axis, kCollisionEpsilon))
			continue; // the centre is on the edge's line
		const float r = glm::length(axis) * s.radius;
		const float d0 = glm::dot(axis, a - s.centre), d1 = glm::dot(axis, b - s.centre), d2 = glm::dot(axis, c - s.centre);
		if (std::max(-r, std::min({d0, d1, d2})) > std::min(r, std::max({d0, d1, d2})))
			return false;
	}
	return true;
}

bool Triangle::OverlapsCapsule(const Capsule& cap) const
{
	// A sweep shorter than a centimetre has near-zero quadratic terms and
	// finds no edge contacts at all (none for a capsule of length 0): such a
	// capsule is taken as the sphere that holds it.
	const vec3 sweep = cap.half * 2.0f;
	if (IsNearZero(glm::dot(sweep, sweep)))
		return OverlapsSphere({cap.centre, cap.radius + glm::length(cap.half)});
	const glm::vec3 points[3] = {a, b, c};
	const Interval t = Sphere{cap.centre - cap.half, cap.radius}.SweepTriangle(sweep, points);
	return std::max(t.lo, 0.0f) <= std::min(t.hi, 1.0f);
}

} // namespace VEX
