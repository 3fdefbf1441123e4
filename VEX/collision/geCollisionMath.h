// The float geometry of collision, in metres with z up: the value types of
// colliders and query shapes (boxes, oriented boxes, planes, spheres, capsules,
// rays, triangles, rigid transforms), their static overlap, distance-range and
// ray tests, the swept tests that give the interval of a motion during which
// two shapes touch, and the triangle tests of the mesh and terrain walks.
//
// One tolerance serves every parallel, degenerate or coincident decision: a
// value is near zero when it lies in [-1e-4, +1e-4], both ends included.
// Motion parameters t are in units of the motion or ray direction vector and
// come as intervals, empty when lo > hi (written +inf, -inf); (-inf, +inf)
// means every parameter. Nothing here allocates, keeps state or fails.
#pragma once
#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "VEX/objects/geEnumeration.h"

#include "MOR/math/crGeometry.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crPoint.h"
#include "MOR/math/crQuat.h"
#include "MOR/memory/crFatVector.h"
#include "MOR/tasks/crFunctionRef.h"

namespace VEX {

using Interval = MOR::Interval<float>;

constexpr float kCollisionEpsilon = 1e-4f;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr Interval kEmptyInterval{kInf, -kInf};
constexpr Interval kWholeInterval{-kInf, kInf};

inline bool IsNearZero(float x) { return x >= -kCollisionEpsilon && x <= kCollisionEpsilon; }
inline bool IsFinite(float x) { return std::isfinite(x); }
inline Interval Intersect(const Interval& a, const Interval& b)
{
	return {a.lo > b.lo ? a.lo : b.lo, a.hi < b.hi ? a.hi : b.hi};
}

// Normalises v in place and returns 1 / its former length; a zero vector
// stays zero and gives 1.
float NormalizeVector(MOR::Pointf& v);

// Vectors and quaternions -----------------------------------------------------

// Every |component| <= tol.
bool IsZeroVector(const glm::vec3& v, float tol);
bool IsParallel(const glm::vec3& a, const glm::vec3& b, float tol);
// Index of the smallest component; a later axis wins only when strictly smaller.
int MinAxis(const glm::vec3& v);
// A vector perpendicular to v (not normalised), from the axis of v's smallest
// absolute component.
glm::vec3 PerpendicularVector(const glm::vec3& v);
// Unit-length or zero copy: a zero vector stays zero.
glm::vec3 NormalizeOrZero(const glm::vec3& v);

glm::vec3 QuatRotate(const MOR::Quat& q, const glm::vec3& v);
// The Hamilton product a·b (b applied first).
MOR::Quat QuatMul(const MOR::Quat& a, const MOR::Quat& b);
// q over its length; a length <= 0 gives the identity.
MOR::Quat QuatNormalize(const MOR::Quat& q);
// The rotation axis; (0, 0, 1) when the rotation is none.
glm::vec3 QuatAxis(const MOR::Quat& q);
using MOR::QuatToMatrix3;
// Row-major: the rotation's column j times scale j, translation in the last
// column, (0, 0, 0, 1) at the bottom.
MOR::Matrix4 MakeTransformMatrix(const glm::vec3& scale, const MOR::Quat& rotation, const glm::vec3& translation);
MOR::Vec4f MulMatrix4Vector4(const MOR::Matrix4& m, const MOR::Vec4f& v);

// Value types -------------------------------------------------------------------

struct Capsule;
struct Obb;
struct Plane;
struct Ray;
struct Sphere;
struct Triangle;

// Axis-aligned box; empty when some min > max. A default box is empty.
struct AABB {
	glm::vec3 min{kInf}, max{-kInf};

	bool IsEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
	glm::vec3 Centre() const { return min + (max - min) * 0.5f; }
	// Touching faces count as overlap.
	bool Intersects(const AABB& other) const;
	bool ContainsPoint(const glm::vec3& p, float margin) const;
	// The box swept along v.
	void ExtendByVector(const glm::vec3& v);
	// Unit outward normal of the face nearest p, a point inside or on the
	// box (ties go to the lower axis and to the min face); for a point
	// outside, of the face it lies furthest beyond.
	glm::vec3 GetHitNormal(const glm::vec3& p) const;
	// The box grown by g on each side of each axis.
	AABB Grown(const glm::vec3& g) const { return {min - g, max + g}; }
	// Corner i: bit 0 takes max x, bit 1 max y, bit 2 max z.
	glm::vec3 GetCorner(int i) const { return {i & 1 ? max.x : min.x, i & 2 ? max.y : min.y, i & 4 ? max.z : min.z}; }
	// p clamped into the box (an empty box gives an infinite point).
	glm::vec3 Clamp(const glm::vec3& p) const;

	// When other moves by v and this box stands.
	Interval SweepBox(const AABB& other, const glm::vec3& v) const;
};

// Rigid transform with uniform scale: p goes to position + rotate(scale·p).
struct ColliderTransform {
	MOR::Quat rotation;
	glm::vec3 position{0.0f};
	float scale = 1;

	glm::vec3 TransformPoint(const glm::vec3& p) const { return position + QuatRotate(rotation, p * scale); }
	glm::vec3 TransformVector(const glm::vec3& v) const { return QuatRotate(rotation, v * scale); }
	Triangle TransformTriangle(const Triangle& t) const;
	Ray TransformRay(const Ray& r) const;
	Capsule TransformCapsule(const Capsule& c) const;
	Plane TransformPlane(const Plane& p) const;
	Obb TransformBox(const AABB& box) const;
	ColliderTransform Inverse() const;
};

// Oriented box: corner = centre + rotate(half ⊙ signs).
struct Obb {
	MOR::Quat rotation;
	glm::vec3 centre{0.0f}, half{0.0f};

	glm::vec3 GetCorner(int i) const;
	// The turned half-extent vectors with the signs (+-x, +-y, -z): with
	// their negations they reach all eight corners from the centre.
	void GetTurnedHalves(glm::vec3 (&out)[4]) const;
	AABB GetBBox() const;
	// From the box's frame to the world (normalised rotation, scale 1) and back.
	ColliderTransform GetTransform() const { return {QuatNormalize(rotation), centre, 1}; }
	ColliderTransform GetInverseTransform() const { return ColliderTransform{rotation, centre, 1}.Inverse(); }
	glm::vec3 WorldToLocal(const glm::vec3& p) const { return GetInverseTransform().TransformPoint(p); }
	AABB LocalBox() const { return {-half, half}; }
	bool EdgesIntersectBox(const AABB& box) const;
	// May report an overlap of the box's bounds in this box's frame that is
	// no overlap of the box itself.
	bool IntersectsBox(const AABB& box) const;

	// When box moves by v and this box stands.
	Interval SweepBox(const AABB& box, const glm::vec3& v) const;
	// When this box moves by v against the standing triangle.
	Interval SweepTriangle(const Triangle& t, const glm::vec3& v) const;
};

// Signed distance of p is normal·p + offset, in units of |normal|.
struct Plane {
	glm::vec3 normal{0.0f};
	float offset = 0;

	float Distance(const glm::vec3& p) const { return glm::dot(normal, p) + offset; }
	Interval GetBoxDistanceRange(const AABB& box) const;
	Interval GetSphereDistanceRange(const Sphere& s) const;
	Interval GetObbDistanceRange(const Obb& obb) const;
	// When box, moving by v, overlaps the triangle on this separating axis.
	Interval GetSweptBoxInterval(const Triangle& t, const AABB& box, const glm::vec3& v) const;
};

struct Sphere {
	glm::vec3 centre{0.0f};
	float radius = 0;

	// When this sphere, moving by v, touches the plane.
	Interval SweepPlane(const Plane& plane, const glm::vec3& v) const;
	// When box moves by v and this sphere stands.
	Interval SweepBox(const AABB& box, const glm::vec3& v) const;
	// Steps of SweepBox, on its ray from the centre along -v and the box
	// before growing: the grown box's crossing at t moved to where the
	// sphere really touches (an entry or an exit), and the crossing of the
	// box feature picked by signs per axis (-1 min, +1 max, 0 the whole
	// range) grown by the radius.
	float RefineBoxContact(const Ray& ray, const AABB& box, float t, bool entry) const;
	Interval IntersectBoxFeature(const Ray& ray, const int (&signs)[3], const AABB& box) const;
	// When this sphere, moving by v, touches the planar convex polygon.
	Interval SweepQuad(const glm::vec3& v, const glm::vec3 (&points)[4]) const;
	Interval SweepTriangle(const glm::vec3& v, const glm::vec3 (&points)[3]) const;
};

// The segment from centre - half (parameter -1) to centre + half (+1),
// thickened by radius.
struct Capsule {
	glm::vec3 centre{0.0f}, half{0.0f};
	float radius = 0;

	AABB GetBBox() const;
	glm::vec3 ClosestPoint(const glm::vec3& p) const;
	bool IntersectsBox(const AABB& box) const;
	// Some box edge comes within sqrt(radius2) of the segment.
	bool NearBoxEdges(const AABB& box, float radius2) const;

	// When box moves by v and this capsule stands.
	Interval SweepBox(const AABB& box, const glm::vec3& v) const;
	// When this capsule moves by v against the standing triangle.
	Interval SweepTriangle(const Triangle& t, const glm::vec3& v) const;
};

// point(t) = origin + t·direction; the direction is not normalised, and a user
// that wants a segment limits t to [0, 1] itself.
struct Ray {
	glm::vec3 origin{0.0f}, direction{0.0f};

	glm::vec3 PointAt(float t) const { return origin + direction * t; }
	// The slab test: false, with an empty interval, when the line misses.
	bool IntersectBox(const AABB& box, Interval& out) const;
	// Parameter of the line's point closest to p; 0 for a near-zero direction.
	float ProjectPoint(const glm::vec3& p) const;
	bool IntersectSphere(const Sphere& s, Interval& out) const;
	// The infinite cylinder about the line through axisOrigin along axis.
	bool IntersectCylinder(const glm::vec3& axisOrigin, const glm::vec3& axis, float radius, Interval& out) const;
	// The hemisphere of a capsule end, axis pointing out of the capsule: the
	// number of valid crossings, 0 to 2.
	int IntersectCap(const Sphere& s, const glm::vec3& axis, Interval& out) const;
	bool IntersectCapsule(const Capsule& c, Interval& out) const;
	// Closest points s on this ray (limited to rangeA) and t on other (limited
	// to rangeB); false when the lines are parallel and the points are not
	// unique.
	bool ClosestParams(const Ray& other, const Interval& rangeA, const Interval& rangeB, float& s, float& t) const;
	// Where the line crosses the triangle: t (not limited) and the weights of
	// A, B and C; false when it misses or lies in the triangle's plane.
	bool IntersectTriangle(const Triangle& tri, float& t, glm::vec3& weights) const;
};

// Inline: tree and world walks test a box per node with it.
inline bool Ray::IntersectBox(const AABB& box, Interval& out) const
{
	float lo = -kInf, hi = kInf;
	for (int i = 0; i < 3; ++i) {
		const float o = origin[i], d = direction[i];
		if (IsNearZero(d)) {
			if (o < box.min[i] || o > box.max[i]) {
				out = kEmptyInterval;
				return false;
			}
			continue;
		}
		float t1 = (box.min[i] - o) / d, t2 = (box.max[i] - o) / d;
		if (d < 0)
			std::swap(t1, t2);
		lo = std::max(lo, t1);
		hi = std::min(hi, t2);
		if (hi < lo) {
			out = {lo, hi};
			return false;
		}
	}
	out = {lo, hi};
	return true;
}

// 2D box of the height-field walks.
struct Rect {
	glm::vec2 min{0.0f}, max{0.0f};

	bool IsEmpty() const { return min.x > max.x || min.y > max.y; }
	// Touching edges count as overlap.
	bool Intersects(const Rect& other) const;
};

// Corners in the winding order of their mesh; the front side is the one the
// plane normal (A - B) × (C - A) points to.
struct Triangle {
	glm::vec3 a{0.0f}, b{0.0f}, c{0.0f};

	const glm::vec3& operator[](int i) const { return i == 0 ? a : i == 1 ? b : c; }
	// Inline, as is GetBarycentric: the triangle loops of the tree walks
	// call both for every candidate.
	Plane GetPlane() const
	{
		const glm::vec3 n = glm::cross(a - b, c - a);
		return {n, -glm::dot(n, a)};
	}
	// Weights (w0, w1, w2) of A, B, C of a point on the plane; weights within
	// tolerance of 0 become 0.
	glm::vec3 GetBarycentric(const Plane&, const glm::vec3& p, float tolerance) const
	{
		const glm::vec3 e1 = b - a, e2 = c - a;
		const float d11 = glm::dot(e1, e1), d22 = glm::dot(e2, e2), d12 = glm::dot(e1, e2);
		return Weights(e1, e2, p - a, d11, d22, d12, 1 / (d22 * d11 - d12 * d12), tolerance);
	}
	// The weights of q = p - A from the edges e1 = B - A, e2 = C - A, their
	// products d11, d22, d12 and inv = 1 / (d22 d11 - d12²).
	static glm::vec3 Weights(const glm::vec3& e1, const glm::vec3& e2, const glm::vec3& q, float d11, float d22,
		float d12, float inv, float tolerance)
	{
		const float p1 = glm::dot(e1, q), p2 = glm::dot(e2, q);
		glm::vec3 w;
		w[1] = inv * (d22 * p1 - d12 * p2);
		w[2] = inv * (d11 * p2 - d12 * p1);
		w[0] = 1 - w[1] - w[2];
		for (int i = 0; i < 3; ++i)
			if (std::fabs(w[i]) <= tolerance)
				w[i] = 0;
		return w;
	}
	// When box moves by v against this triangle (not limited to [0, 1]).
	Interval SweepBox(const AABB& box, const glm::vec3& v) const;
	bool OverlapsBox(const AABB& box) const;
	bool OverlapsObb(const Obb& obb) const;
	// Tests the plane and the three edge axes only: a sphere near a corner but
	// outside every edge region can be reported as overlapping.
	bool OverlapsSphere(const Sphere& s) const;
	// A capsule shorter than a centimetre counts as the sphere that holds it.
	bool OverlapsCapsule(const Capsule& c) const;
};

// One triangle of a mesh as three vertex indices, in the mesh's winding order.
struct TriangleIndices {
	uint16_t v[3];
};
static_assert(sizeof(TriangleIndices) == 6);


// Roots of a·t² + b·t + c = 0 in out, ordered, and their count: 0 (out
// empty), 1 (lo = hi) or 2. With a and b near zero, every t solves it when c
// is near zero too: count 2 and (-inf, +inf).
int SolveQuadratic(float a, float b, float c, Interval& out);

// The twelve box edges as corner pairs: (0,1), (0,2), (0,4), (1,3), (1,5),
// (2,3), (2,6), (3,7), (4,5), (4,6), (5,7), (6,7).
using BoxEdgeList = std::array<std::array<uint8_t, 2>, 12>;
const BoxEdgeList& BoxEdges();

// Sweeps -------------------------------------------------------------------------

// One separating axis of an oriented box and a box moving by v; axis is a
// plane through the oriented box's centre.
Interval SweepAxisInterval(const Plane& axis, const Obb& obb, const AABB& box, const glm::vec3& v);

// Contact intervals gathered by a sweep walk: room for 64 before it allocates.
using ContactIntervals = MOR::fat_vector<Interval, 64>;
// Sorts by start and merges overlapping intervals; then asks inGap, with the
// middle of the gap between each pair of neighbours, whether the shape stays
// in contact across it, and merges the pair when it answers true.
void MergeContactIntervals(ContactIntervals& list, MOR::FunctionRef<bool(float)> inGap);

// The twelve triangles of a box's faces, two per face, for a callback that
// answers 0 to stop. 1 when done or when the shape misses queryBox, 0 when
// the callback stopped.
using TriangleCallback = MOR::FunctionRef<int(const glm::vec3&, const glm::vec3&, const glm::vec3&)>;
int EmitBoxTriangles(const AABB& box, TriangleCallback callback, const AABB& queryBox);
int EmitObbTriangles(const Obb& obb, TriangleCallback callback, const AABB& queryBox);

} // namespace VEX
