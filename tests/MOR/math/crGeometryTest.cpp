#include "MOR/math/crGeometry.h"

#include "MOR/math/crRotate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using MOR::Pointf;

void ExpectNear(const Pointf& a, const Pointf& b, float tolerance = 1e-4f)
{
	EXPECT_NEAR(a.x, b.x, tolerance);
	EXPECT_NEAR(a.y, b.y, tolerance);
	EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(SolveQuadratic, RootsInTheSolversOrder)
{
	struct Case {
		float c[3];
		std::vector<float> roots;
	} cases[] = {
		{{0, 0, 0}, {0}},   {{1, 0, 0}, {}},     {{4, -4, 1}, {2}},     {{-1, 0, 1}, {-1, 1}},
		{{1, 0, -1}, {1, -1}}, {{-1, 0, -1}, {}}, {{0, 3, 1}, {0, -3}}, {{6, -2, 0}, {3}},
	};
	for (const Case& c : cases) {
		float roots[2];
		const int n = MOR::SolveQuadratic(c.c, roots);
		EXPECT_EQ(std::vector<float>(roots, roots + n), c.roots) << c.c[0] << " " << c.c[1] << " " << c.c[2];
	}
}

TEST(SolveCubic, RootsInTheSolversOrder)
{
	struct Case {
		float c[4];
		std::vector<float> roots;
	} cases[] = {
		{{0, -1, 0, 1}, {0, -1, 1}},
		{{-6, 11, -6, 1}, {2, 1, 3}}, // the search starts at the inflection point 2, a root
		{{1, 0, 0, 1}, {-1}},         // stalls where p' = 0, then starts beyond the critical points
		{{6, -5, 1, 0}, {2, 3}},      // no cubic term
	};
	for (const Case& c : cases) {
		float roots[3];
		const int n = MOR::SolveCubic(c.c, roots);
		EXPECT_EQ(std::vector<float>(roots, roots + n), c.roots) << c.c[0] << " " << c.c[3];
	}
	// Random cubics: whatever is returned is a root, and one with three
	// well-separated real roots finds all three.
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> coef(-5, 5);
	for (int i = 0; i < 200; ++i) {
		const float r[3] = {coef(rng), coef(rng), coef(rng)};
		const float k = coef(rng) + 6;
		const float c[4] = {-k * r[0] * r[1] * r[2], k * (r[0] * r[1] + r[1] * r[2] + r[0] * r[2]),
			-k * (r[0] + r[1] + r[2]), k};
		float roots[3];
		const int n = MOR::SolveCubic(c, roots);
		for (int j = 0; j < n; ++j) {
			const double t = roots[j];
			const double v = ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
			EXPECT_NEAR(v, 0, 0.05 * k * (1 + std::fabs(t * t * t))) << i;
		}
		const float gap = std::min({std::fabs(r[0] - r[1]), std::fabs(r[1] - r[2]), std::fabs(r[0] - r[2])});
		if (gap > 0.5f) {
			EXPECT_EQ(n, 3) << i;
		}
	}
	// Coefficients that are not numbers end the search rather than loop.
	const float bad[4] = {1, NAN, 0, 1};
	float roots[3];
	EXPECT_LE(MOR::SolveCubic(bad, roots), 3);
}

TEST(Triangle, InsideAndLineIntersection)
{
	const Pointf a{0, 0, 0}, b{4, 0, 0}, c{0, 4, 0};
	for (const Pointf& p : {a, b, c, Pointf{2, 0, 0}, Pointf{2, 2, 0}, Pointf{1, 1, 0}, Pointf{6, -2, 0}})
		EXPECT_TRUE(MOR::IsInsideTriangle(p, a, b, c)) << p.x << "," << p.y; // (6, -2) lies on the line BC
	for (const Pointf& p : {Pointf{3, 3, 0}, Pointf{-1, 1, 0}, Pointf{1, -0.5f, 0}})
		EXPECT_FALSE(MOR::IsInsideTriangle(p, a, b, c)) << p.x << "," << p.y;

	Pointf x{9, 9, 9};
	ASSERT_TRUE(MOR::IntersectLineTriangle({1, 1, 5}, {1, 1, 3}, a, b, c, x));
	ExpectNear(x, {1, 1, 0});
	ASSERT_TRUE(MOR::IntersectLineTriangle({1, 1, -2}, {1, 1, -7}, a, b, c, x)); // behind the first point
	ExpectNear(x, {1, 1, 0});
	x = {9, 9, 9};
	EXPECT_FALSE(MOR::IntersectLineTriangle({3, 3, 1}, {3, 3, 2}, a, b, c, x));
	EXPECT_FALSE(MOR::IntersectLineTriangle({1, 1, 1}, {2, 1, 1}, a, b, c, x)); // parallel
	EXPECT_EQ(x, (Pointf{9, 9, 9}));
}

TEST(SegmentDistances, PointAndSegment)
{
	Pointf closest;
	EXPECT_EQ(MOR::SegmentPointDist2({5, 3, 0}, {0, 0, 0}, {10, 0, 0}, &closest), 9);
	EXPECT_EQ(closest, (Pointf{5, 0, 0}));
	EXPECT_EQ(MOR::SegmentPointDist2({-3, 4, 0}, {0, 0, 0}, {10, 0, 0}, &closest), 25);
	EXPECT_EQ(closest, (Pointf{0, 0, 0}));
	EXPECT_EQ(MOR::SegmentPointDist2({13, 4, 0}, {0, 0, 0}, {10, 0, 0}, &closest), 25);
	EXPECT_EQ(closest, (Pointf{10, 0, 0}));
	EXPECT_EQ(MOR::SegmentPointDist2({1, 2, 2}, {1, 0, 0}, {1, 0, 0}, &closest), 8); // a point segment
	EXPECT_EQ(closest, (Pointf{1, 0, 0}));

	struct Case {
		Pointf p0, p1, q0, q1;
		float dist2;
	} cases[] = {
		{{0, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 0, 0}, 0},     // crossing
		{{0, 0, 0}, {4, 0, 0}, {1, -1, 3}, {1, 1, 3}, 9},    // skew, closest inside both
		{{0, 0, 0}, {4, 0, 0}, {6, 0, 1}, {9, 0, 1}, 5},     // parallel: end to end
		{{0, 0, 0}, {4, 0, 0}, {1, 2, 0}, {3, 2, 0}, 4},     // parallel, overlapping
		{{0, 0, 0}, {4, 0, 0}, {2, 1, 0}, {2, 1, 0}, 1},     // a point segment
		{{5, 5, 5}, {5, 5, 5}, {0, 0, 0}, {0, 0, 10}, 50},   // the other way round
		{{0, 0, 0}, {1, 0, 0}, {3, -1, 0}, {3, 1, 2}, 4.5f}, // s clamped, t from the unclamped s
	};
	for (const Case& c : cases)
		EXPECT_NEAR(MOR::SegmentSegmentDist2(c.p0, c.p1, c.q0, c.q1), c.dist2, 1e-5f) << c.dist2;
}

float Aux(const Pointf& v0, const Pointf& v1, const Pointf& v2, float (&a)[3])
{
	a[0] = MOR::Len2(v1 - v0);
	a[1] = MOR::Dot(v1 - v0, v2 - v0);
	a[2] = MOR::Len2(v2 - v0);
	return 0;
}

// The region method against the minimum over a dense grid of the triangle.
TEST(TrianglePointDist2, MatchesASampledMinimum)
{
	std::mt19937 rng(17);
	std::uniform_real_distribution<float> u(-3, 3);
	for (int i = 0; i < 300; ++i) {
		const Pointf v0{u(rng), u(rng), u(rng)}, v1{u(rng), u(rng), u(rng)}, v2{u(rng), u(rng), u(rng)};
		const Pointf x{2 * u(rng), 2 * u(rng), 2 * u(rng)};
		float a[3];
		Aux(v0, v1, v2, a);
		Pointf closest;
		const float d2 = MOR::TrianglePointDist2(x, v0, v1, v2, a[0], a[1], a[2], &closest);
		EXPECT_NEAR(d2, MOR::Len2(x - closest), 1e-3f) << i;
		float sampled = INFINITY;
		constexpr int kSteps = 60;
		for (int s = 0; s <= kSteps; ++s)
			for (int t = 0; s + t <= kSteps; ++t) {
				const Pointf p = v0 + (v1 - v0) * (float(s) / kSteps) + (v2 - v0) * (float(t) / kSteps);
				sampled = std::min(sampled, MOR::Len2(x - p));
			}
		EXPECT_LE(d2, sampled + 1e-3f) << i;
		// No point of the triangle lies farther than this from the grid.
		const float spacing = (std::sqrt(a[0]) + std::sqrt(a[2])) / kSteps;
		EXPECT_GE(std::sqrt(d2), std::sqrt(sampled) - spacing - 1e-3f) << i;
	}
}

TEST(TrianglePointDist2, HeightAndDegenerateTriangles)
{
	const Pointf v0{0, 0, 0}, v1{4, 0, 0}, v2{0, 4, 0};
	float a[3];
	Aux(v0, v1, v2, a);
	Pointf closest;
	EXPECT_NEAR(MOR::TrianglePointDist2({1, 1, 3}, v0, v1, v2, a[0], a[1], a[2], &closest), 9, 1e-5f);
	ExpectNear(closest, {1, 1, 0});
	// Collinear with V1 != V0: the segment V0 V1 alone, even with V2 beyond it.
	const Pointf far{8, 0, 0};
	Aux(v0, v1, far, a);
	EXPECT_NEAR(MOR::TrianglePointDist2({7, 0, 0}, v0, v1, far, a[0], a[1], a[2], &closest), 9, 1e-5f);
	ExpectNear(closest, v1);
	Aux(v0, v0, far, a);
	EXPECT_NEAR(MOR::TrianglePointDist2({7, 1, 0}, v0, v0, far, a[0], a[1], a[2], &closest), 1, 1e-5f);
	Aux(v0, v0, v0, a);
	EXPECT_EQ(MOR::TrianglePointDist2({0, 3, 4}, v0, v0, v0, a[0], a[1], a[2], &closest), 25);
}

TEST(Parabola, FromPointsAndAngle)
{
	MOR::Parabola arc;
	const Pointf s{0, 0, 0}, e{30, 40, 10};
	ASSERT_TRUE(MOR::ParabolaFromPointsAndAngle(s, e, 0, arc));
	EXPECT_EQ(arc.a, (Pointf{0, 0, 10}));
	EXPECT_EQ(arc.v, (Pointf{30, 40, 0}));
	ASSERT_TRUE(MOR::ParabolaFromPointsAndAngle(s, e, 2700, arc)); // 45 degrees
	ExpectNear(arc.v, {30, 40, 50});
	ExpectNear(arc.a, {0, 0, -40});
	ExpectNear(arc.a + arc.v + arc.origin, e); // ends exactly at the end
	EXPECT_FALSE(MOR::ParabolaFromPointsAndAngle(s, e, 5400, arc));
	EXPECT_EQ(arc.v, e);
	EXPECT_EQ(arc.a, (Pointf{}));
}

TEST(Parabola, DistanceToPoint)
{
	const MOR::Parabola arc{{0, 0, -4}, {10, 0, 4}, {0, 0, 0}}; // apex (5, 0, 1)
	Pointf closest;
	EXPECT_NEAR(MOR::DistParabolaToPt2({5, 0, 3}, arc, &closest, 0), 4, 1e-4f);
	ExpectNear(closest, {5, 0, 1});
	// A threshold above the start's distance returns it without solving.
	EXPECT_EQ(MOR::DistParabolaToPt2({5, 0, 3}, arc, &closest, 1000), 34);
	EXPECT_EQ(closest, (Pointf{0, 0, 0}));
	// The end closer than the start (the cubic's roots lie outside the arc).
	EXPECT_EQ(MOR::DistParabolaToPt2({12, 0, 0}, arc, &closest, 0), 4);
	EXPECT_EQ(closest, (Pointf{10, 0, 0}));
}

TEST(Parabola, MeetsAPlane)
{
	const MOR::Parabola arc{{0, 0, -4}, {10, 0, 4}, {0, 0, 0}};
	Pointf out[2];
	// The ground plane: both ends, the start first.
	ASSERT_EQ(MOR::IntersectParabolaTriangle(arc, {{0, 0, 0}, {0, 0, 1}}, out), 2);
	ExpectNear(out[0], {0, 0, 0});
	ExpectNear(out[1], {10, 0, 0});
	// A plane at height 0.75: t = 0.75 and 0.25, in the solver's order.
	ASSERT_EQ(MOR::IntersectParabolaTriangle(arc, {{0, 0, 0.75f}, {0, 0, 1}}, out), 2);
	ExpectNear(out[0], {7.5f, 0, 0.75f});
	ExpectNear(out[1], {2.5f, 0, 0.75f});
	EXPECT_EQ(MOR::IntersectParabolaTriangle(arc, {{0, 0, 2}, {0, 0, 1}}, out), 0);
	ASSERT_EQ(MOR::IntersectParabolaTriangle(arc, {{7.5f, 0, 0}, {1, 0, 0}}, out), 1);
	ExpectNear(out[0], {7.5f, 0, 0.75f});
}

TEST(RotateAxisSinCosArrayF, MatchesTheIntegerRotation)
{
	const MOR::Point axes[] = {{0, 0, 4096}, {0, 0, -5}, {1, 2, 3}, {-4000, 100, 0}};
	for (const MOR::Point& axis : axes) {
		MOR::Point ints[2] = {{1000, -2000, 3000}, {-700, 0, 50}};
		Pointf floats[2] = {{1000, -2000, 3000}, {-700, 0, 50}};
		MOR::RotateAxisSinCosArray(ints, 2, axis, 0.6f, 0.8f);
		MOR::RotateAxisSinCosArrayF(floats, 2, axis, 0.6f, 0.8f);
		for (int i = 0; i < 2; ++i) {
			EXPECT_EQ(ints[i].x, int32_t(floats[i].x));
			EXPECT_EQ(ints[i].y, int32_t(floats[i].y));
			EXPECT_EQ(ints[i].z, int32_t(floats[i].z));
		}
	}
}

} // namespace
