#include "VEX/collision/geCollisionMath.h"

#include "tests/VEX/collision/geCollisionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using glm::vec3;
using test::ExpectNear;
using VEX::AABB;
using VEX::Capsule;
using VEX::Interval;
using VEX::kInf;
using VEX::Obb;
using VEX::Plane;
using VEX::Ray;
using VEX::Sphere;
using VEX::Triangle;

const AABB kUnit{vec3(0.0f), vec3(1.0f)};

TEST(SolveQuadratic, RootsCountsAndDegenerateCoefficients)
{
	struct Case {
		float a, b, c;
		int count;
		Interval roots;
	} cases[] = {
		{0, 0, 0, 2, {-kInf, kInf}}, // every t
		{0, 0, 1, 0, {kInf, -kInf}},
		{0, 2, -4, 1, {2, 2}},
		{1, 0, -1, 2, {-1, 1}},
		{1, -2, 1, 1, {1, 1}},
		{-1, 0, 1, 2, {-1, 1}}, // ordered for a negative a
		{1, 0, 1, 0, {kInf, -kInf}},
		{0.00005f, 2, -4, 1, {2, 2}}, // a near zero: linear
	};
	for (const Case& c : cases) {
		Interval roots;
		EXPECT_EQ(VEX::SolveQuadratic(c.a, c.b, c.c, roots), c.count) << c.a << " " << c.b << " " << c.c;
		EXPECT_EQ(roots, c.roots) << c.a << " " << c.b << " " << c.c;
	}
}

TEST(RayIntersectBox, SlabsParallelAxesAndGrazing)
{
	struct Case {
		Ray ray;
		bool hit;
		Interval t; // when hit
	} cases[] = {
		{{{-1, 0.5f, 0.5f}, {4, 0, 0}}, true, {0.25f, 0.5f}},
		{{{2, 0.5f, 0.5f}, {-2, 0, 0}}, true, {0.5f, 1}},           // a negative direction swaps the slab
		{{{-1, 1, 0.5f}, {2, 0.00005f, 0}}, true, {0.5f, 1}},       // 5e-5 is parallel; y = 1 is in the slab
		{{{-1, 1.00001f, 0.5f}, {2, 0.00005f, 0}}, false, {}},      // just outside it
		{{{0.5f, -1, 0}, {0, 1, 1}}, true, {1, 1}},                 // grazes the edge y = 0, z = 1: lo = hi
		{{{-1, 0.5f, 3}, {1, 0, 0}}, false, {}},
		{{{0.5f, 0.5f, 0.5f}, {0, 0, 0}}, true, {-kInf, kInf}},     // a point inside
	};
	for (const Case& c : cases) {
		Interval t;
		ASSERT_EQ(c.ray.IntersectBox(kUnit, t), c.hit) << c.ray.origin << c.ray.direction;
		if (c.hit) {
			EXPECT_EQ(t, c.t) << c.ray.origin << c.ray.direction;
		}
		else
			EXPECT_GT(t.lo, t.hi);
	}
}

TEST(AABB, OverlapContainmentAndHitNormals)
{
	EXPECT_TRUE(kUnit.Intersects({{1, 0, 0}, {2, 1, 1}})); // a shared face
	EXPECT_FALSE(kUnit.Intersects({{1.0001f, 0, 0}, {2, 1, 1}}));
	EXPECT_FALSE(kUnit.Intersects(AABB{}));
	EXPECT_FALSE(AABB{}.Intersects(AABB{}));
	EXPECT_TRUE(kUnit.ContainsPoint({1, 1, 0}, 0));
	EXPECT_FALSE(kUnit.ContainsPoint({1.1f, 1, 0}, 0));
	EXPECT_TRUE(kUnit.ContainsPoint({1.1f, 1, 0}, 0.1f));
	AABB swept = kUnit;
	swept.ExtendByVector({2, -3, 0});
	EXPECT_EQ(swept.min, vec3(0, -3, 0));
	EXPECT_EQ(swept.max, vec3(3, 1, 1));

	struct Case {
		vec3 p, normal;
	} cases[] = {
		{{0.5f, 0.5f, 0.5f}, {-1, 0, 0}}, // all faces equally near: the lower axis, the min face
		{{0.5f, 0.95f, 0.5f}, {0, 1, 0}},
		{{0.5f, 0.5f, 0.01f}, {0, 0, -1}},
		{{0.99f, 0.5f, 0.5f}, {1, 0, 0}},
		{{2, 0.5f, 0.5f}, {1, 0, 0}},      // outside: the face it lies beyond,
		{{1.5f, 0.6f, 0.5f}, {1, 0, 0}},   // not the nearest face plane (+y here)
		{{-0.2f, 1.5f, 0.9f}, {0, 1, 0}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(kUnit.GetHitNormal(c.p), c.normal) << c.p;
	EXPECT_TRUE((VEX::Rect{{0, 0}, {1, 1}}.Intersects({{1, 1}, {2, 2}}))); // a shared corner
	EXPECT_FALSE((VEX::Rect{{0, 0}, {1, 1}}.Intersects({{1, 1.01f}, {2, 2}})));
}

TEST(Quaternions, RotationNormalisationAndAxis)
{
	EXPECT_EQ(VEX::QuatNormalize({0, 0, 0, 0}), (MOR::Quat{0, 0, 0, 1}));
	EXPECT_EQ(VEX::QuatAxis({0, 0, 0, 1}), vec3(0, 0, 1));
	const float s = std::sqrt(0.5f);
	const MOR::Quat z90{0, 0, s, s};
	ExpectNear(VEX::QuatRotate(z90, {1, 0, 0}), {0, 1, 0});
	ExpectNear(VEX::QuatAxis(z90), {0, 0, 1});
	// The product applies b first, and agrees with the rotation matrix.
	const MOR::Quat x90{s, 0, 0, s};
	const vec3 v{0.3f, -1, 2};
	ExpectNear(VEX::QuatRotate(VEX::QuatMul(z90, x90), v), VEX::QuatRotate(z90, VEX::QuatRotate(x90, v)));
	const MOR::Matrix4 m = VEX::MakeTransformMatrix({2, 3, 4}, z90, {10, 20, 30});
	const MOR::Vec4f p = VEX::MulMatrix4Vector4(m, {1, 1, 1, 1});
	ExpectNear({p.x, p.y, p.z}, vec3(10, 20, 30) + VEX::QuatRotate(z90, {2, 3, 4}));
	EXPECT_EQ(p.w, 1);
	EXPECT_EQ(VEX::MinAxis({3, -1, -1}), 1);
	const vec3 n{0.2f, -3, 1};
	EXPECT_NEAR(glm::dot(VEX::PerpendicularVector(n), n), 0, 1e-6f);
}

TEST(ColliderTransform, InverseAndTransformedShapes)
{
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> u(-3, 3);
	for (int i = 0; i < 50; ++i) {
		const VEX::ColliderTransform t{test::RandomRotation(rng), {u(rng), u(rng), u(rng)}, 0.5f + std::fabs(u(rng))};
		const vec3 p{u(rng), u(rng), u(rng)};
		ExpectNear(t.Inverse().TransformPoint(t.TransformPoint(p)), p, 1e-4f);
		// A point of a plane stays on the transformed plane.
		const Plane plane{{u(rng), u(rng), 1 + std::fabs(u(rng))}, u(rng)};
		const vec3 onPlane{p.x, p.y, -(plane.offset + plane.normal.x * p.x + plane.normal.y * p.y) / plane.normal.z};
		EXPECT_NEAR(t.TransformPlane(plane).Distance(t.TransformPoint(onPlane)), 0, 1e-3f);
		// A box's corners land on the corners of the oriented box it becomes.
		const Obb obb = t.TransformBox(kUnit);
		ExpectNear(obb.GetCorner(5), t.TransformPoint(kUnit.GetCorner(5)), 1e-4f);
	}
}

TEST(Obb, BoundsCornersAndOverlap)
{
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> u(-2, 2);
	for (int i = 0; i < 200; ++i) {
		const Obb obb{test::RandomRotation(rng), {u(rng), u(rng), u(rng)}, {0.2f + std::fabs(u(rng)), 0.5f, 0.1f}};
		const AABB bounds = obb.GetBBox();
		for (int c = 0; c < 8; ++c)
			EXPECT_TRUE(bounds.ContainsPoint(obb.GetCorner(c), 1e-5f));
		EXPECT_TRUE(obb.IntersectsBox(bounds)); // the box holds the oriented box
		const vec3 lo{u(rng), u(rng), u(rng)};
		const AABB box{lo, lo + glm::abs(vec3(u(rng), u(rng), u(rng))) + 0.1f};
		// Never misses an overlap; may see one only in the bounds of the box
		// in the oriented box's frame.
		const bool overlap = test::ObbBoxOverlap(obb, box);
		const AABB local = obb.GetInverseTransform().TransformBox(box).GetBBox();
		if (overlap || !local.Intersects(obb.LocalBox())) {
			EXPECT_EQ(obb.IntersectsBox(box), overlap) << i;
		}
	}
	const Obb small{{}, vec3(0.5f), vec3(0.1f)};
	EXPECT_TRUE(small.IntersectsBox(kUnit));              // inside the box: no edge crosses a face
	EXPECT_TRUE((Obb{{}, vec3(0.5f), vec3(3)}.IntersectsBox(kUnit))); // holds the box
	EXPECT_FALSE(small.IntersectsBox(AABB{}));
}

TEST(Capsule, ClosestPointBoundsAndBoxOverlap)
{
	const Capsule c{{0, 0, 0}, {0, 0, 1}, 0.5f};
	ExpectNear(c.ClosestPoint({3, 0, 0.5f}), {0, 0, 0.5f});
	ExpectNear(c.ClosestPoint({0, 0, 9}), {0, 0, 1});
	ExpectNear(Capsule{{1, 2, 3}, vec3(0.0f), 1}.ClosestPoint({5, 5, 5}), {1, 2, 3});
	const AABB b = Capsule{{0, 0, 0}, {1, -2, 0}, 0.5f}.GetBBox();
	ExpectNear(b.min, {-1.5f, -2.5f, -0.5f});
	ExpectNear(b.max, {1.5f, 2.5f, 0.5f});
	// Overlap with a box against the segment-box distance.
	std::mt19937 rng(11);
	std::uniform_real_distribution<float> u(-2, 2);
	for (int i = 0; i < 500; ++i) {
		const Capsule cap{{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, std::fabs(u(rng)) / 2};
		const float d2 = test::SegmentBoxDist2(cap.centre - cap.half, cap.centre + cap.half, kUnit);
		const float r2 = cap.radius * cap.radius;
		if (std::fabs(d2 - r2) > 1e-3f) {
			EXPECT_EQ(cap.IntersectsBox(kUnit), d2 <= r2) << i;
		}
	}
}

TEST(Plane, DistanceRangesScaleWithTheNormal)
{
	const Sphere s{{0, 0, 3}, 1};
	EXPECT_EQ((Plane{{0, 0, 1}, -1}.GetSphereDistanceRange(s)), (Interval{1, 3}));
	EXPECT_EQ((Plane{{0, 0, 2}, -2}.GetSphereDistanceRange(s)), (Interval{2, 6}));
	EXPECT_EQ((Plane{{1, -1, 0}, 0}.GetBoxDistanceRange(kUnit)), (Interval{-1, 1}));
	const float h = std::sqrt(0.5f);
	const Obb diamond{{0, 0, h, h}, {0, 0, 0}, {1, 1, 1}}; // a quarter turn: the same box
	const Interval r = Plane{{1, 0, 0}, 0}.GetObbDistanceRange(diamond);
	EXPECT_NEAR(r.lo, -1, 1e-6f);
	EXPECT_NEAR(r.hi, 1, 1e-6f);
}

// Every reported crossing of a capsule lies on its surface, and a line that
// comes within the radius of the segment is never reported as a miss.
TEST(RayIntersectCapsule, CrossingsLieOnTheSurface)
{
	std::mt19937 rng(13);
	std::uniform_real_distribution<float> u(-2, 2);
	auto distance = [](const Capsule& c, const vec3& p) { return glm::length(p - c.ClosestPoint(p)); };
	int hits = 0;
	for (int i = 0; i < 2000; ++i) {
		// Every fourth capsule is a centimetre long; there the 1e-4 tolerances
		// of the cap tests are a good part of the capsule.
		const bool shortAxis = i % 4 == 0;
		const Capsule cap{{u(rng), u(rng), u(rng)}, vec3(u(rng), u(rng), u(rng)) * (shortAxis ? 0.004f : 0.5f),
			0.1f + std::fabs(u(rng)) / 2};
		const vec3 origin{u(rng) * 3, u(rng) * 3, u(rng) * 3};
		Ray ray{origin, (cap.centre + vec3(u(rng), u(rng), u(rng)) * 0.4f - origin) * 0.3f};
		if (i % 7 == 0) // along the axis
			ray.direction = cap.half * (shortAxis ? 50.0f : 1.0f) * (u(rng) + 2.5f);
		const float tolerance = shortAxis ? 1e-2f : 2e-3f;
		Interval t;
		if (ray.IntersectCapsule(cap, t)) {
			++hits;
			ASSERT_LE(t.lo, t.hi) << i;
			if (std::isfinite(t.lo)) {
				EXPECT_NEAR(distance(cap, ray.PointAt(t.lo)), cap.radius, tolerance) << i;
			}
			if (std::isfinite(t.hi)) {
				EXPECT_NEAR(distance(cap, ray.PointAt(t.hi)), cap.radius, tolerance) << i;
			}
		} else {
			const float d2 = test::ConvexMin([&](float s) {
				const vec3 p = ray.PointAt(-50 + 100 * s);
				return glm::dot(p - cap.ClosestPoint(p), p - cap.ClosestPoint(p));
			});
			EXPECT_GT(std::sqrt(d2), cap.radius - tolerance) << i;
		}
	}
	EXPECT_GT(hits, 1000);
	// Along the axis inside the radius: the two cap crossings, whichever way
	// the ray runs.
	Interval t;
	for (const float dir : {1.0f, -1.0f}) {
		ASSERT_TRUE((Ray{{0, 0.2f, -5 * dir}, {0, 0, dir}}.IntersectCapsule({{0, 0, 0}, {0, 0, 1}, 0.5f}, t)));
		const float cap = std::sqrt(0.25f - 0.04f);
		EXPECT_NEAR(t.lo, 4 - cap, 1e-5f) << dir;
		EXPECT_NEAR(t.hi, 6 + cap, 1e-5f) << dir;
	}
	// A capsule without an axis is its sphere; one a centimetre long is not
	// mistaken for its infinite cylinder.
	ASSERT_TRUE((Ray{{-5, 0, 0}, {1, 0, 0}}.IntersectCapsule({{0, 0, 0}, vec3(0.0f), 0.5f}, t)));
	EXPECT_NEAR(t.lo, 4.5f, 1e-5f);
	EXPECT_FALSE((Ray{{3, 0, -5}, {0, 0, 1}}.IntersectCapsule({{0, 0, 0}, {0.005f, 0, 0}, 0.1f}, t)));
}

TEST(RayClosestParams, SegmentsParallelLinesAndPoints)
{
	float s, t;
	// Skew segments whose line points lie inside both ranges.
	EXPECT_TRUE((Ray{{-1, 0, 0}, {2, 0, 0}}.ClosestParams({{0, -1, 1}, {0, 2, 0}}, {0, 1}, {0, 1}, s, t)));
	EXPECT_FLOAT_EQ(s, 0.5f);
	EXPECT_FLOAT_EQ(t, 0.5f);
	// Nearly parallel: the lines meet far outside B, and clamping each
	// parameter alone would keep a point of A that is not the nearest.
	const Ray a{{0, 0, 0}, {10, 0, 0}}, b{{12, 1, 0}, {10, 2, 0}};
	EXPECT_TRUE(a.ClosestParams(b, {0, 1}, {0, 1}, s, t));
	EXPECT_FLOAT_EQ(s, 1);
	EXPECT_FLOAT_EQ(t, 0);
	// Parallel overlapping segments: the start of the overlap.
	EXPECT_TRUE((Ray{{0, 0, 0}, {1, 0, 0}}.ClosestParams({{0.5f, 1, 0}, {1, 0, 0}}, {0, 1}, {0, 1}, s, t)));
	EXPECT_FLOAT_EQ(s, 0.5f);
	EXPECT_FLOAT_EQ(t, 0);
	// A point against a segment.
	EXPECT_FALSE((Ray{{0.25f, 3, 0}, {0, 0, 0}}.ClosestParams({{0, 0, 0}, {1, 0, 0}}, {0, 1}, {0, 1}, s, t)));
	EXPECT_FLOAT_EQ(t, 0.25f);
	// Random segments against the brute-force distance.
	std::mt19937 rng(17);
	std::uniform_real_distribution<float> u(-2, 2);
	for (int i = 0; i < 500; ++i) {
		const Ray p{{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}}, q{{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}};
		p.ClosestParams(q, {0, 1}, {0, 1}, s, t);
		const float d = glm::length(p.PointAt(s) - q.PointAt(t));
		const float ref = std::sqrt(test::SegmentSegmentDist2(p.origin, p.PointAt(1), q.origin, q.PointAt(1)));
		EXPECT_NEAR(d, ref, 1e-3f) << i;
	}
}

TEST(Triangle, PlaneCrossingsAndWeights)
{
	const Triangle t1{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, t2{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
	EXPECT_EQ(t1.GetPlane().normal, glm::cross(t1.a - t1.b, t1.c - t1.a));
	EXPECT_EQ(t1.GetPlane().normal, vec3(0, 0, -1));
	float t;
	vec3 w;
	// Through the shared edge: both triangles.
	const Ray down{{0.5f, 0.5f, 1}, {0, 0, -2}};
	EXPECT_TRUE(down.IntersectTriangle(t1, t, w));
	EXPECT_FLOAT_EQ(t, 0.5f);
	ExpectNear(w, {0, 0.5f, 0.5f});
	EXPECT_TRUE(down.IntersectTriangle(t2, t, w));
	// In the plane: never.
	EXPECT_FALSE((Ray{{-1, 0.2f, 0}, {3, 0, 0}}.IntersectTriangle(t1, t, w)));
	// Pointing away: the line's crossing with a negative t.
	EXPECT_TRUE((Ray{{0.2f, 0.2f, 1}, {0, 0, 1}}.IntersectTriangle(t1, t, w)));
	EXPECT_FLOAT_EQ(t, -1);
	EXPECT_FALSE((Ray{{0.8f, 0.8f, 1}, {0, 0, -1}}.IntersectTriangle(t1, t, w)));
}

TEST(Triangle, StaticOverlaps)
{
	const Triangle tri{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
	struct Case {
		AABB box;
		bool overlaps;
	} boxes[] = {
		{{{0.2f, 0.2f, -0.1f}, {0.4f, 0.4f, 0.1f}}, true},
		{{{0.2f, 0.2f, 0.01f}, {0.4f, 0.4f, 0.1f}}, false}, // above the plane
		{{{1.2f, 1.2f, -1}, {2, 2, 1}}, false},             // beyond the hypotenuse, inside the bounds
		{{{0.9f, 0.9f, -1}, {2, 2, 1}}, true},
		{{{-1, -1, 0}, {0, 0, 1}}, true}, // touches the corner A
	};
	for (const auto& c : boxes) {
		EXPECT_EQ(tri.OverlapsBox(c.box), c.overlaps) << c.box.min;
		const Obb obb{{}, c.box.Centre(), (c.box.max - c.box.min) * 0.5f};
		EXPECT_EQ(tri.OverlapsObb(obb), c.overlaps) << c.box.min;
	}
	EXPECT_TRUE(tri.OverlapsSphere({{1, 0, 0.3f}, 0.5f}));  // centre above an edge
	EXPECT_TRUE(tri.OverlapsSphere({{1, -0.4f, 0}, 0.5f})); // beside an edge, in the plane
	EXPECT_FALSE(tri.OverlapsSphere({{1, -0.6f, 0}, 0.5f}));
	EXPECT_FALSE(tri.OverlapsSphere({{0.5f, 0.5f, 0.6f}, 0.5f}));
	EXPECT_TRUE(tri.OverlapsCapsule({{0.5f, 0.5f, 1}, {0, 0, 1}, 0.1f}));   // the segment pierces it
	EXPECT_FALSE(tri.OverlapsCapsule({{0.5f, 0.5f, 1.5f}, {0, 0, 1}, 0.4f})); // lowest point at 0.1
	EXPECT_TRUE(tri.OverlapsCapsule({{2, 0.5f, 0}, {1, 0, 0}, 0.1f}));     // lies in the plane, one end inside
	EXPECT_FALSE(tri.OverlapsCapsule({{5, 0.5f, 0}, {1, 0, 0}, 0.1f}));
	// Capsules of length 0 and of a few millimetres beside an edge and a corner.
	for (const vec3 half : {vec3(0.0f), vec3(0, 0.003f, 0.003f)}) {
		EXPECT_TRUE(tri.OverlapsCapsule({{-0.3f, 0.5f, 0}, half, 0.5f})) << half;
		EXPECT_TRUE(tri.OverlapsCapsule({{-0.3f, -0.3f, 0}, half, 0.5f})) << half;
		EXPECT_TRUE(tri.OverlapsCapsule({{0.5f, 0.5f, 0.3f}, half, 0.5f})) << half;
		EXPECT_FALSE(tri.OverlapsCapsule({{-0.6f, 0.5f, 0}, half, 0.5f})) << half;
	}
}

} // namespace
