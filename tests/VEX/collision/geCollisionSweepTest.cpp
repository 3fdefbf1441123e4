/*
 * Checks the swept tests, which return the interval of t in which two shapes touch while one moves
 * by t times a motion vector. In SweepBox the box given as argument moves and the other shape
 * stands; in SweepTriangle and SweepPlane the sphere, capsule or oriented box moves. Some cases
 * pin intervals worked out by hand, others compare random shapes with brute-force sampling through
 * ExpectSampled. The intervals are not cut to [0, 1], so contact at negative t counts too. The
 * last two tests cover merging contact intervals and splitting a box into triangles.
 */
#include "VEX/collision/geCollisionMath.h"

#include "MOR/math/crGeometry.h"
#include "tests/VEX/collision/geCollisionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

using glm::vec3;
using test::Moved;
using VEX::AABB;
using VEX::Capsule;
using VEX::Interval;
using VEX::kEmptyInterval;
using VEX::kInf;
using VEX::kWholeInterval;
using VEX::Obb;
using VEX::Sphere;
using VEX::Triangle;

const AABB kUnit{vec3(0.0f), vec3(1.0f)};

// The interval a swept test gives, seen within [lo, hi], against the first and
// last sampled parameters at which the shapes touch.
void ExpectSampled(const Interval& got, const std::function<bool(float)>& touches, int id, float lo = -3, float hi = 4)
{
	const Interval ref = test::SampledContact(touches, lo, hi);
	// A sweep can answer with an unbounded interval, while sampling sees only [lo, hi], so the
	// answer is cut to that window first. An empty answer stays empty, and one wholly outside
	// becomes empty: [5, 6] cut to [-3, 4] has lo 5 above hi 4.
	const Interval seen{std::max(got.lo, lo), std::min(got.hi, hi)};
	const float tol = 2e-3f;
	if (ref.IsEmpty()) { // or touches for less than a sampling step
		EXPECT_TRUE(seen.IsEmpty() || seen.hi - seen.lo < 0.02f) << "case " << id << ": " << got << ", never touches";
		return;
	}
	EXPECT_NEAR(seen.lo, ref.lo, tol) << "case " << id << ": " << got << " sampled " << ref;
	EXPECT_NEAR(seen.hi, ref.hi, tol) << "case " << id << ": " << got << " sampled " << ref;
}

// Squared distance from p to the triangle. The library call takes the dot products of the two
// edges from a ready-made, in the order ab with ab, ab with ac, ac with ac.
float TriangleDist2(const Triangle& t, const vec3& p)
{
	const MOR::Pointf a{t.a.x, t.a.y, t.a.z}, b{t.b.x, t.b.y, t.b.z}, c{t.c.x, t.c.y, t.c.z};
	const MOR::Pointf ab = b - a, ac = c - a;
	return MOR::TrianglePointDist2({p.x, p.y, p.z}, a, b, c, MOR::Len2(ab), MOR::Dot(ab, ac), MOR::Len2(ac));
}

// One seeded generator feeds a whole test, so adding or moving a draw changes the cases that
// follow it. Towards doubles the vector to its target, which puts the moving shape on the target
// at t = 0.5.
struct Random {
	std::mt19937 rng;
	std::uniform_real_distribution<float> u{-1, 1};
	explicit Random(unsigned seed) : rng(seed) {}
	float operator()(float scale = 1) { return u(rng) * scale; }
	vec3 Vec(float scale = 1) { return {u(rng) * scale, u(rng) * scale, u(rng) * scale}; }
	// The sides are 0.2 to 1 long, so no random box is flat or empty.
	AABB Box() { const vec3 lo = Vec(1.5f); return {lo, lo + vec3(0.2f) + glm::abs(Vec(0.8f))}; }
	// A motion that passes near the origin from the given start.
	vec3 Towards(const vec3& from) { return (Vec(0.7f) - from) * 2.0f; }
};

TEST(AABBSweepBox, AxisIntervalsAndStandingBoxes)
{
	EXPECT_EQ(kUnit.SweepBox({{0.5f, 0.5f, 0.5f}, {2, 2, 2}}, vec3(0.0f)), kWholeInterval);
	EXPECT_TRUE(kUnit.SweepBox({{2, 2, 2}, {3, 3, 3}}, vec3(0.0f)).IsEmpty());
	// The near face at 2 meets x = 1 at t = (2 - 1) / 4 = 0.25 and the far face at 3 leaves x = 0
	// at 3 / 4 = 0.75. The y and z ranges overlap throughout and do not narrow this.
	EXPECT_EQ(kUnit.SweepBox({{2, 0, 0}, {3, 1, 1}}, {-4, 0, 0}), (Interval{0.25f, 0.75f}));
	EXPECT_EQ(kUnit.SweepBox({{2, 2, 0}, {3, 3, 1}}, {-4, -4, 0}), (Interval{0.25f, 0.75f}));
	// On x alone contact lasts over [0.25, 0.75], on y alone over [2, 4]. The two share no time,
	// so the result is empty.
	EXPECT_TRUE(kUnit.SweepBox({{2, 3, 0}, {3, 4, 1}}, {-4, -1, 0}).IsEmpty()); // passes beside it
	EXPECT_TRUE(kUnit.SweepBox(AABB{}, {1, 0, 0}).IsEmpty());
}

TEST(SphereSweepBox, FaceEdgeAndCornerContacts)
{
	const Sphere s{{0, 0, 0}, 1};
	// Face-on: the slab interval of the grown box.
	EXPECT_EQ(s.SweepBox({{2, -0.5f, -0.5f}, {3, 0.5f, 0.5f}}, {-4, 0, 0}), (Interval{0.25f, 1}));
	// Diagonally past a corner: later than the grown box's slab entry.
	const AABB corner{{1, 1, 1}, {2, 2, 2}};
	const Interval t = s.SweepBox(corner, {-2, -2, -2});
	EXPECT_GT(t.lo, 0); // the grown box [0, 3] holds the sphere's centre at once
	// The corner stands at 1 - 2t on each axis, which is √3 (1 - 2t) from the centre; that equals
	// the radius 1 at t = 0.2113.
	EXPECT_NEAR(t.lo, (1 - 1 / std::sqrt(3.0f)) / 2, 1e-5f); // the corner reaches the sphere
	EXPECT_TRUE(s.SweepBox({{3, 3, 3}, {4, 4, 4}}, {0, -5, 0}).IsEmpty());
	// A miss comes back as the kEmptyInterval value itself, not just as some interval with lo
	// above hi.
	EXPECT_EQ(s.SweepBox({{3, 3, 3}, {4, 4, 4}}, {0, -5, 0}), kEmptyInterval);
	Random r(21);
	for (int i = 0; i < 400; ++i) {
		const Sphere sphere{r.Vec(0.3f), 0.1f + std::fabs(r(0.6f))};
		const AABB box = Moved(r.Box(), r.Vec(2.5f));
		const vec3 v = r.Towards(box.Centre());
		ExpectSampled(sphere.SweepBox(box, v), [&](float t) {
			const AABB b = Moved(box, v * t);
			const vec3 q = b.Clamp(sphere.centre);
			return glm::dot(q - sphere.centre, q - sphere.centre) <= sphere.radius * sphere.radius;
		}, i);
	}
}

TEST(SphereSweepPlane, ParallelAndCrossingMotion)
{
	const VEX::Plane floor{{0, 0, 2}, 0}; // not unit: distances in its units
	// In the plane's doubled units a centre at z = 0.5 is 1 away and the radius counts as 2, so
	// the sphere touches for good. At z = 1.5 the distance is 3 and it never does.
	EXPECT_EQ((Sphere{{0, 0, 0.5f}, 1}.SweepPlane(floor, {1, 0, 0})), kWholeInterval);
	EXPECT_TRUE((Sphere{{0, 0, 1.5f}, 1}.SweepPlane(floor, {1, 0, 0})).IsEmpty());
	EXPECT_EQ((Sphere{{0, 0, 3}, 1}.SweepPlane(floor, {0, 0, -4})), (Interval{0.5f, 1}));
}

TEST(SphereSweepTriangle, FaceEdgesAndVertices)
{
	const Triangle tri{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
	const vec3 points[3] = {tri.a, tri.b, tri.c};
	// Across the middle: the plane interval unchanged.
	EXPECT_EQ((Sphere{{1, 1, 2}, 0.5f}.SweepTriangle({0, 0, -4}, points)), (Interval{0.375f, 0.625f}));
	// Past a vertex: the edge capsules there, later than the plane's 0.375.
	const Interval t = Sphere{{-0.2f, -0.2f, 2}, 0.5f}.SweepTriangle({0, 0, -4}, points);
	// The centre passes √0.08 = 0.283 to the side of the vertex, so a radius of 0.5 first touches
	// at height √0.17 = 0.412, which is t = 0.397.
	const float reach = std::sqrt(0.25f - 0.08f); // height at which the vertex is touched
	EXPECT_NEAR(t.lo, (2 - reach) / 4, 1e-5f);
	EXPECT_NEAR(t.hi, (2 + reach) / 4, 1e-5f);
	// A radius of 0.2 still crosses the triangle's plane, but is less than the 0.283 to the
	// vertex, so the plane interval alone would be a false contact.
	EXPECT_TRUE((Sphere{{-0.2f, -0.2f, 2}, 0.2f}.SweepTriangle({0, 0, -4}, points)).IsEmpty());
	Random r(23);
	for (int i = 0; i < 300; ++i) {
		const Triangle tr{r.Vec(), r.Vec(), r.Vec()};
		const vec3 pts[3] = {tr.a, tr.b, tr.c};
		const Sphere s{r.Vec(2.5f), 0.1f + std::fabs(r(0.4f))};
		// Turning the motion round puts the close pass at t = -0.5, so these cases exercise
		// contact at negative parameters.
		const vec3 v = r.Towards(s.centre) * -1.0f;
		ExpectSampled(s.SweepTriangle(v, pts), [&](float t) {
			return TriangleDist2(tr, s.centre + v * t) <= s.radius * s.radius;
		}, i);
	}
}

TEST(CapsuleSweepBox, AxisAlignedSlantedAndPointCapsules)
{
	Random r(29);
	for (int i = 0; i < 400; ++i) {
		vec3 half = r.Vec(0.8f);
		if (i % 5 == 0)
			half = {0, 0, 2}; // along a coordinate axis: the grown-box path
		if (i % 5 == 1)
			half = {0.7f, 0, -0.4f}; // one component zero
		// Tested last so that it wins where both counters match: i = 0 gives a zero half vector,
		// not the axis-aligned one.
		if (i % 7 == 0)
			half = vec3(0.0f); // no axis: the quad path
		const Capsule cap{r.Vec(0.3f), half, 0.1f + std::fabs(r(0.4f))};
		const AABB box = Moved(r.Box(), r.Vec(2.5f));
		const vec3 v = r.Towards(box.Centre());
		ExpectSampled(cap.SweepBox(box, v), [&](float t) {
			return test::SegmentBoxDist2(cap.centre - cap.half, cap.centre + cap.half, Moved(box, v * t)) <=
				cap.radius * cap.radius;
		}, i);
	}
}

TEST(CapsuleSweepTriangle, PrismOfTheSegment)
{
	Random r(31);
	for (int i = 0; i < 300; ++i) {
		const Triangle tri{r.Vec(), r.Vec(), r.Vec()};
		const Capsule cap{r.Vec(2.5f), r.Vec(0.6f), 0.1f + std::fabs(r(0.3f))};
		const vec3 v = r.Towards(cap.centre) * -1.0f;
		ExpectSampled(cap.SweepTriangle(tri, v), [&](float t) {
			const vec3 a = cap.centre - cap.half + v * t, b = cap.centre + cap.half + v * t;
			// The squared distance to a convex shape is convex along a straight line, so searching
			// along the capsule's axis cannot settle on a false minimum.
			return test::ConvexMin([&](float s) { return TriangleDist2(tri, a + (b - a) * s); }) <= cap.radius * cap.radius;
		}, i);
	}
}

TEST(ObbSweeps, SeparatingAxesAgainstBoxesAndTriangles)
{
	Random r(37);
	for (int i = 0; i < 300; ++i) {
		const Obb obb{test::RandomRotation(r.rng), r.Vec(0.3f), vec3(0.1f) + glm::abs(r.Vec(0.6f))};
		const AABB box = Moved(r.Box(), r.Vec(2.5f));
		const vec3 v = r.Towards(box.Centre());
		ExpectSampled(obb.SweepBox(box, v), [&](float t) { return test::ObbBoxOverlap(obb, Moved(box, v * t)); }, i);
		const Triangle tri{r.Vec(), r.Vec(), r.Vec()};
		// Same turn and size as the box above, but started up to 2.5 out on each axis so that it
		// has a way to travel to the triangle near the origin.
		const Obb start{obb.rotation, r.Vec(2.5f), obb.half};
		const vec3 w = r.Towards(start.centre) * -1.0f;
		ExpectSampled(start.SweepTriangle(tri, w), [&](float t) {
			// The reference here is the library's own standing overlap test, so this checks that
			// the sweep and that test agree.
			return tri.OverlapsObb({start.rotation, start.centre + w * t, start.half});
		}, 1000 + i);
	}
}

TEST(TriangleSweepBox, StandingOverlapAndParallelMotion)
{
	const Triangle tri{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
	EXPECT_EQ(tri.SweepBox({{0.2f, 0.2f, -0.1f}, {0.5f, 0.5f, 0.1f}}, vec3(0.0f)), kWholeInterval);
	// The motion runs parallel to the triangle, and the box keeps its height of 0.5 or more above
	// it, so no t brings them together.
	EXPECT_TRUE(tri.SweepBox({{0.2f, 0.2f, 0.5f}, {0.5f, 0.5f, 1}}, {3, 1, 0}).IsEmpty());
	const Interval t = tri.SweepBox({{0.2f, 0.2f, 2}, {0.5f, 0.5f, 3}}, {0, 0, -4});
	EXPECT_EQ(t, (Interval{0.5f, 0.75f}));
}

TEST(MergeContactIntervals, OverlapsMergeAndGapsAsked)
{
	// The intervals are given out of order. [0.1, 0.2], [0.15, 0.3] and [0.3, 0.4] join without a
	// question, the last because equal ends count as touching; only the gaps after 0.4 and after
	// 0.7 are put to the callback.
	VEX::ContactIntervals list;
	for (const Interval& t : {Interval{0.6f, 0.7f}, Interval{0.1f, 0.2f}, Interval{0.15f, 0.3f}, Interval{0.3f, 0.4f},
			 Interval{0.9f, 1}})
		list.push_back(t);
	std::vector<float> asked;
	VEX::MergeContactIntervals(list, [&](float mid) {
		asked.push_back(mid);
		return mid > 0.7f; // stays in contact across the last gap only
	});
	ASSERT_EQ(asked.size(), 2u);
	EXPECT_FLOAT_EQ(asked[0], 0.5f);  // (0.4 + 0.6) / 2
	EXPECT_FLOAT_EQ(asked[1], 0.8f);  // (0.7 + 0.9) / 2
	ASSERT_EQ(list.size(), 2u);
	EXPECT_EQ(list[0], (Interval{0.1f, 0.4f}));
	EXPECT_EQ(list[1], (Interval{0.6f, 1}));
}

TEST(EmitBoxTriangles, OrderStopAndMiss)
{
	std::vector<std::array<vec3, 3>> calls;
	auto record = [&](const vec3& a, const vec3& b, const vec3& c) {
		calls.push_back({a, b, c});
		return 1;
	};
	// The query box reaches only the upper half of the unit box, yet all twelve triangles come
	// out: the box is accepted or rejected as a whole, not triangle by triangle.
	EXPECT_EQ(VEX::EmitBoxTriangles(kUnit, record, {vec3(0.5f), vec3(3)}), 1);
	ASSERT_EQ(calls.size(), 12u);
	const int order[12][3] = {{0, 1, 2}, {2, 1, 3}, {4, 6, 5}, {5, 6, 7}, {1, 0, 4}, {1, 4, 5}, {2, 3, 6}, {6, 3, 7},
		{0, 2, 4}, {4, 2, 6}, {3, 1, 5}, {3, 5, 7}};
	for (int i = 0; i < 12; ++i)
		for (int k = 0; k < 3; ++k)
			EXPECT_EQ(calls[i][k], kUnit.GetCorner(order[i][k])) << i;
	// Each face's two triangles face outward: the plane normal points away
	// from the box's centre.
	for (const auto& c : calls) {
		const VEX::Plane p = Triangle{c[0], c[1], c[2]}.GetPlane();
		EXPECT_LT(p.Distance(kUnit.Centre()), 0);
	}
	int n = 0;
	// The callback's fifth answer is 0, which ends the walk at once and becomes the return value.
	EXPECT_EQ(VEX::EmitBoxTriangles(kUnit, [&](const vec3&, const vec3&, const vec3&) { return ++n == 5 ? 0 : 1; }, kUnit), 0);
	EXPECT_EQ(n, 5);
	calls.clear();
	// A miss also returns 1, so that answer means only that nothing asked to stop, not that a
	// triangle was emitted.
	EXPECT_EQ(VEX::EmitBoxTriangles(kUnit, record, {vec3(2), vec3(3)}), 1);
	EXPECT_TRUE(calls.empty());
	// The oriented box gives the same corners as the box it equals.
	EXPECT_EQ(VEX::EmitObbTriangles({{}, vec3(0.5f), vec3(0.5f)}, record, kUnit), 1);
	ASSERT_EQ(calls.size(), 12u);
	// Row 3 of the order table is {5, 6, 7}, so its last corner is number 7.
	EXPECT_EQ(calls[3][2], kUnit.GetCorner(7));
}

} // namespace
