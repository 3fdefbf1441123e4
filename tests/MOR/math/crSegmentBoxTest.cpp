#include "MOR/math/crSegmentBox.h"

#include "tests/MOR/math/mathPrint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

constexpr int32_t N = nInvalidZ;

TEST(SegmentClipSteps, IsAtLeastAThousand)
{
	EXPECT_EQ(MOR::SegmentClipSteps({10, -20, 5}), 1000);
	EXPECT_EQ(MOR::SegmentClipSteps({5000, -7000, N}), 7000);
	EXPECT_EQ(MOR::SegmentClipSteps({5000, -7000, -9000}), 9000);
}

TEST(ScalePointRoundOut, RoundsAwayFromZero)
{
	Point out;
	MOR::ScalePointRoundOut(out, {7, -7, N}, 1, 2);
	EXPECT_EQ(out, (Point{4, -4, N}));
	MOR::ScalePointRoundOut(out, {7, -7, N}, 2, -1);
	EXPECT_EQ(out, (Point{-14, 14, N}));
	MOR::ScalePointRoundOut(out, {9, -9, 3}, 1, 3);
	EXPECT_EQ(out, (Point{3, -3, 1}));
}

TEST(ClipSegmentToBoxSteps, GivesTheEntryAndExitSteps)
{
	const Box box{{0, 0, 0}, {1000, 1000, 1000}};
	int32_t in = -1, out = -1;
	EXPECT_TRUE(MOR::ClipSegmentToBoxSteps({10, 10, 10}, {20, 30, 40}, box, in, out, 1000));
	EXPECT_EQ(in, 0);
	EXPECT_EQ(out, 1000);
	// Parallel to x and above the box: reset to 0 and the segment's steps.
	EXPECT_FALSE(MOR::ClipSegmentToBoxSteps({-5000, 2000, 10}, {5000, 2000, 10}, box, in, out, 10000));
	EXPECT_EQ(in, 0);
	EXPECT_EQ(out, 10000);
	// Entering through x: the rounded-out entry point lies on the box.
	const Point p0{-333, 0, 0}, p1{1000, 777, 0};
	const int32_t n = MOR::SegmentClipSteps({p1.x - p0.x, p1.y - p0.y, 0});
	EXPECT_TRUE(MOR::ClipSegmentToBoxSteps(p0, p1, box, in, out, n));
	EXPECT_EQ(in, 333);
	EXPECT_EQ(out, 1332);
	Point offset;
	MOR::ScalePointRoundOut(offset, {p1.x - p0.x, p1.y - p0.y, 0}, in, n);
	EXPECT_EQ(offset.x + p0.x, 0);
	EXPECT_EQ(offset.y + p0.y, 195);
	// The 2D form ignores z.
	EXPECT_FALSE(MOR::ClipSegmentToBoxSteps({10, 10, 5000}, {20, 20, 5000}, box, in, out, 1000));
	EXPECT_TRUE(MOR::ClipSegmentToBoxSteps2D({10, 10, 5000}, {20, 20, 5000}, box, in, out, 1000));
}

TEST(ClipSegmentToBoxSteps, NeverCutsAwayAStepInsideTheBox)
{
	// Against exact rational arithmetic: every step whose point lies in the
	// box is within [tIn, tOut].
	std::mt19937 rng(8);
	auto coord = [&] { return int32_t(rng() % 61) - 20; };
	for (int i = 0; i < 2000; ++i) {
		const Point p0{coord(), coord(), coord()}, p1{coord(), coord(), coord()};
		const Box box{{0, 0, 0}, {1 + int32_t(rng() % 20), 1 + int32_t(rng() % 20), 1 + int32_t(rng() % 20)}};
		const int32_t n = MOR::SegmentClipSteps({p1.x - p0.x, p1.y - p0.y, p1.z - p0.z});
		int32_t first = -1, last = -1;
		for (int32_t t = 0; t <= n; ++t) {
			auto inside = [&](int32_t a, int32_t b, int32_t lo, int32_t hi) {
				const int64_t v = int64_t(a) * n + int64_t(b - a) * t; // n times the coordinate
				return int64_t(lo) * n <= v && v <= int64_t(hi - 1) * n;
			};
			if (inside(p0.x, p1.x, box.min.x, box.max.x) && inside(p0.y, p1.y, box.min.y, box.max.y) &&
				inside(p0.z, p1.z, box.min.z, box.max.z)) {
				if (first < 0)
					first = t;
				last = t;
			}
		}
		int32_t in, out;
		const bool hit = MOR::ClipSegmentToBoxSteps(p0, p1, box, in, out, n);
		if (first < 0)
			continue;
		ASSERT_TRUE(hit) << p0 << " " << p1 << " " << box;
		ASSERT_LE(in, first) << p0 << " " << p1 << " " << box;
		ASSERT_GE(out, last) << p0 << " " << p1 << " " << box;
	}
}

TEST(ClipSegmentToBox, ClipsToTheBoundingPlanes)
{
	const Box box{{0, 0, 0}, {10, 10, 10}};
	Point a{0, -5, 5}, b{0, 15, 5}; // in the min-x plane: kept
	EXPECT_TRUE(MOR::ClipSegmentToBox(a, b, box));
	EXPECT_EQ(a, (Point{0, 0, 5}));
	EXPECT_EQ(b, (Point{0, 10, 5}));
	a = {20, 0, 0}, b = {30, 5, 5};
	EXPECT_FALSE(MOR::ClipSegmentToBox(a, b, box));
	EXPECT_EQ(a, (Point{20, 0, 0}));
	EXPECT_EQ(b, (Point{30, 5, 5}));
	a = {-10, -10, 5}, b = {30, 30, 5};
	EXPECT_TRUE(MOR::ClipSegmentToBox(a, b, box));
	EXPECT_EQ(a, (Point{0, 0, 5}));
	EXPECT_EQ(b, (Point{10, 10, 5}));
	a = {2, 3, 4}, b = {5, 6, 7}; // wholly inside
	EXPECT_TRUE(MOR::ClipSegmentToBox(a, b, box));
	EXPECT_EQ(a, (Point{2, 3, 4}));
	EXPECT_EQ(b, (Point{5, 6, 7}));
	a = {2, 3, N}, b = {5, 6, N}; // no z on either side: the z planes stay out of it
	EXPECT_TRUE(MOR::ClipSegmentToBox(a, b, {{0, 0, N}, {10, 10, N}}));
}

TEST(IntersectTriangleBox, SeparatesOnlyOnARealGap)
{
	const Point c{0, 0, 0}, h{10, 10, 10};
	struct Case {
		Point v0, v1, v2;
		bool hit;
	} cases[] = {
		{{-2, -2, 0}, {2, -2, 0}, {0, 2, 1}, true},             // inside
		{{10, 0, 0}, {20, 5, 0}, {20, -5, 0}, true},            // touches a face
		{{11, 0, 0}, {20, 5, 0}, {20, -5, 0}, false},           // one unit off it
		{{-100, -100, 0}, {100, -100, 0}, {0, 200, 0}, true},   // pierces the box
		{{93, -31, -31}, {-31, 93, -31}, {-31, -31, 93}, false}, // plane x + y + z = 31 misses the corner
		{{90, -30, -30}, {-30, 90, -30}, {-30, -30, 90}, true},  // plane x + y + z = 30 touches it
		{{30, 0, 0}, {0, 30, 0}, {50, 50, 0}, false},           // only the edge axis separates
		{{20, 0, 0}, {0, 20, 0}, {50, 50, 0}, true},            // the edge touches the box's edge
		{{500, 500, 500}, {501, 500, 500}, {500, 501, 500}, false},
	};
	for (const Case& k : cases)
		EXPECT_EQ(MOR::IntersectTriangleBox(c, h, k.v0, k.v1, k.v2), k.hit) << k.v0 << k.v1 << k.v2;
	// Off-centre boxes work on the relative coordinates.
	EXPECT_TRUE(MOR::IntersectTriangleBox({1000, 1000, 1000}, h, {1010, 1000, 1000}, {1020, 1005, 1000}, {1020, 995, 1000}));
}

TEST(SegmentPointDist2I, StaysExactNearTheCoordinateLimits)
{
	const int32_t k = 1 << 30;
	const Point a{-k, -k, -k}, b{k, k, k - 1};
	EXPECT_EQ(MOR::SegmentPointDist2I({b.x + 3, b.y + 4, b.z}, a, b), 25);
	EXPECT_EQ(MOR::SegmentPointDist2I({a.x - 3, a.y, a.z + 3}, a, b), 18);
	// An inner point: the projection drops low bits instead of overflowing.
	const Point x{1000, -1000, 0};
	const double d2 = double(MOR::SegmentPointDist2I(x, a, b));
	EXPECT_NEAR(d2, 2e6, 2e4);
	// Small segments agree with the exact distance.
	EXPECT_EQ(MOR::SegmentPointDist2I({5, 3, 4}, {0, 0, 0}, {10, 0, 0}), 25);
	EXPECT_EQ(MOR::SegmentPointDist2I({5, 3, 4}, {0, 0, 0}, {0, 0, 0}), 50);
}

} // namespace
