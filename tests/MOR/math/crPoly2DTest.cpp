#include "MOR/math/crPoly2D.h"

#include "tests/MOR/math/mathPrint.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using MOR::nInvalidZ;
using MOR::Point;

constexpr int32_t N = nInvalidZ;
const Point kCcwSquare[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
const Point kCwSquare[4] = {{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}};

TEST(PointInPoly2D, IncludesTheBoundaryOnlyCounterClockwise)
{
	struct Case {
		Point p;
		bool ccw, cw;
	} cases[] = {
		{{5, 5, 0}, true, true}, {{0, 0, 0}, true, false}, {{10, 5, 0}, true, false}, {{11, 5, 0}, false, false},
		{{-1, -1, 0}, false, false},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(MOR::PointInPoly2D(c.p, kCcwSquare, 4), c.ccw) << c.p;
		EXPECT_EQ(MOR::PointInPoly2D(c.p, kCwSquare, 4), c.cw) << c.p;
	}
	EXPECT_FALSE(MOR::PointInPoly2D({5, 5, 0}, kCcwSquare, 2));
	EXPECT_FALSE(MOR::PointInPoly2D({5, 5, 0}, nullptr, 4));
}

TEST(IntersectPolyPoly2D, FindsCrossingsAndContainment)
{
	const Point inner[3] = {{4, 4, 0}, {6, 4, 0}, {5, 6, 0}};
	const Point crossing[4] = {{5, -5, 0}, {15, -5, 0}, {15, 5, 0}, {5, 5, 0}};
	const Point apart[4] = {{20, 0, 0}, {30, 0, 0}, {30, 10, 0}, {20, 10, 0}};
	EXPECT_TRUE(MOR::IntersectPolyPoly2D(kCcwSquare, 4, inner, 3)); // no edge crossings: vertex tests
	EXPECT_TRUE(MOR::IntersectPolyPoly2D(inner, 3, kCcwSquare, 4));
	EXPECT_TRUE(MOR::IntersectPolyPoly2D(kCcwSquare, 4, crossing, 4));
	EXPECT_FALSE(MOR::IntersectPolyPoly2D(kCcwSquare, 4, apart, 4));
	EXPECT_FALSE(MOR::IntersectPolyPoly2D(kCcwSquare, 2, inner, 3));
	// Kilometre-sized polygons: the products of two side values pass 64 bits.
	const int32_t k = 1000000;
	const Point big[4] = {{0, 0, 0}, {k, 0, 0}, {k, k, 0}, {0, k, 0}};
	const Point farAway[4] = {{3 * k, 0, 0}, {4 * k, 0, 0}, {4 * k, k, 0}, {3 * k, k, 0}};
	const Point overlapping[4] = {{k / 2, k / 2, 0}, {2 * k, k / 2, 0}, {2 * k, 2 * k, 0}, {k / 2, 2 * k, 0}};
	EXPECT_FALSE(MOR::IntersectPolyPoly2D(big, 4, farAway, 4));
	EXPECT_TRUE(MOR::IntersectPolyPoly2D(big, 4, overlapping, 4));
}

TEST(ConvexHull2D, WrapsClockwiseFromTheTopLeft)
{
	std::vector<Point> hull{{99, 99, 99}};
	const Point square[5] = {{0, 0, 1}, {10, 0, 2}, {5, 5, 0}, {10, 10, 3}, {0, 10, 4}};
	MOR::ConvexHull2D(square, 5, hull);
	EXPECT_EQ(hull, (std::vector<Point>{{0, 10, 4}, {10, 10, 3}, {10, 0, 2}, {0, 0, 1}}));

	const Point line[3] = {{0, 5, 0}, {0, 0, 0}, {0, 10, 0}};
	MOR::ConvexHull2D(line, 3, hull);
	EXPECT_EQ(hull, (std::vector<Point>{{0, 10, 0}, {0, 0, 0}}));

	const Point withDuplicates[6] = {{0, 0, 0}, {4, 0, 0}, {0, 0, 0}, {2, 2, 0}, {4, 0, 0}, {2, 1, 0}};
	MOR::ConvexHull2D(withDuplicates, 6, hull);
	EXPECT_EQ(hull, (std::vector<Point>{{2, 2, 0}, {4, 0, 0}, {0, 0, 0}}));

	const Point same[2] = {{3, 3, 0}, {3, 3, 7}};
	MOR::ConvexHull2D(same, 2, hull);
	EXPECT_EQ(hull, (std::vector<Point>{{3, 3, 0}}));
	MOR::ConvexHull2D(same, 0, hull);
	EXPECT_TRUE(hull.empty());
}

// Many points: the interior ones are dropped before wrapping, which must not
// change the vertices, their order or which copy of a vertex (by z) is taken.
TEST(ConvexHull2D, ManyPointsKeepTheFirstCopyOfEachVertexAndDropEdgePoints)
{
	std::vector<Point> points;
	for (int32_t i = 0; i <= 10; ++i) // the edges, corners included, then the inside
		for (const Point& p : {Point{i * 100, 0, 10}, Point{i * 100, 1000, 11}, Point{0, i * 100, 12}, Point{1000, i * 100, 13}})
			points.push_back(p);
	for (int32_t i = 1; i < 10; ++i)
		points.push_back({i * 100, i * 97, 14});
	points.push_back({1000, 1000, 99}); // a later copy of a corner
	std::vector<Point> hull;
	MOR::ConvexHull2D(points.data(), int(points.size()), hull);
	EXPECT_EQ(hull, (std::vector<Point>{{0, 1000, 11}, {1000, 1000, 11}, {1000, 0, 13}, {0, 0, 10}}));
	// Beyond 2^30 the full scan runs; the answer is the same shape.
	for (Point& p : points)
		p.x += 1 << 30;
	MOR::ConvexHull2D(points.data(), int(points.size()), hull);
	ASSERT_EQ(hull.size(), 4u);
	EXPECT_EQ(hull[0], (Point{(1 << 30), 1000, 11}));
}

// Across the whole 32-bit range the walk's products need more than 64 bits.
TEST(ConvexHull2D, PointsSpanningTheWholeRange)
{
	constexpr int32_t M = 2147483642;
	const Point corners[5] = {{-M, -M, 0}, {M, -M, 0}, {0, 0, 0}, {M, M, 0}, {-M, M, 0}};
	std::vector<Point> hull;
	MOR::ConvexHull2D(corners, 5, hull);
	EXPECT_EQ(hull, (std::vector<Point>{{-M, M, 0}, {M, M, 0}, {M, -M, 0}, {-M, -M, 0}}));

	// Random points: every vertex once, every point on or right of each edge
	// of the clockwise hull.
	std::vector<Point> points;
	uint64_t seed = 0x9E3779B97F4A7C15u;
	auto next = [&seed] {
		seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
		return int32_t(uint32_t(seed));
	};
	for (int i = 0; i < 200; ++i)
		points.push_back({next(), next(), 0});
	MOR::ConvexHull2D(points.data(), int(points.size()), hull);
	ASSERT_GE(hull.size(), 3u);
	for (size_t i = 0; i < hull.size(); ++i) {
		const Point& u = hull[i];
		const Point& v = hull[(i + 1) % hull.size()];
		for (size_t j = i + 1; j < hull.size(); ++j)
			EXPECT_FALSE(hull[j].x == u.x && hull[j].y == u.y) << "vertex " << i << " repeats";
		for (const Point& p : points) {
			const __int128 side = (__int128)(int64_t(v.x) - u.x) * (int64_t(p.y) - u.y) -
				(__int128)(int64_t(v.y) - u.y) * (int64_t(p.x) - u.x);
			EXPECT_TRUE(side <= 0) << "a point left of edge " << i;
		}
	}
}

TEST(ClipPolyByLine2D, KeepsThePartRightOfTheLine)
{
	std::vector<Point> out;
	MOR::ClipPolyByLine2D({5, -10, 0}, {5, 20, 0}, kCcwSquare, 4, out);
	EXPECT_EQ(out, (std::vector<Point>{{5, 0, N}, {10, 0, 0}, {10, 10, 0}, {5, 10, N}}));
	// The closing edge's crossing comes first when the first and last points
	// lie on different sides.
	MOR::ClipPolyByLine2D({-10, 5, 0}, {20, 5, 0}, kCcwSquare, 4, out);
	EXPECT_EQ(out, (std::vector<Point>{{0, 5, N}, {0, 0, 0}, {10, 0, 0}, {10, 5, N}}));
	MOR::ClipPolyByLine2D({-10, 50, 0}, {20, 50, 0}, kCcwSquare, 4, out);
	EXPECT_EQ(out.size(), 4u); // wholly right of the line
	MOR::ClipPolyByLine2D({20, 50, 0}, {-10, 50, 0}, kCcwSquare, 4, out);
	EXPECT_TRUE(out.empty());
}

TEST(Poly2DHelpers, BoxCentreAndTransform)
{
	const Point pts[3] = {{-3, 0, 7}, {0, 0, 8}, {2, -4, 9}};
	EXPECT_EQ(MOR::Poly2DBoundingBox(pts, 3), (MOR::Box{{-3, -4, N}, {3, 1, N}}));
	EXPECT_EQ(MOR::Poly2DBoundingBox(pts, 0), (MOR::Box{{0, 0, N}, {0, 0, N}}));
	EXPECT_EQ(MOR::Poly2DCenter(pts, 2), (Point{-1, 0, N}));
	EXPECT_EQ(MOR::Poly2DCenter(pts, 0), (Point{0, 0, N}));
	Point moved[2] = {{10, 0, 5}, {0, 10, 6}};
	MOR::Poly2DTransform(moved, 2, 0, -1, 1, 0, 100, 200); // a quarter turn, then a shift
	EXPECT_EQ(moved[0], (Point{100, 210, 5}));
	EXPECT_EQ(moved[1], (Point{90, 200, 6}));
}

TEST(SegmentPointDist2D2, ProjectsAndClampsToTheEnds)
{
	const Point a{0, 0, 1}, b{10, 0, 2};
	struct Case {
		Point p;
		int64_t d2;
		Point closest;
	} cases[] = {
		{{5, 3, 0}, 9, {5, 0, N}},
		{{-4, 3, 0}, 25, {0, 0, 1}},  // before a: a with its z
		{{13, -4, 0}, 25, {10, 0, 2}}, // beyond b: b with its z
	};
	for (const Case& c : cases) {
		Point closest;
		EXPECT_EQ(MOR::SegmentPointDist2D2(a, b, c.p, &closest), c.d2) << c.p;
		EXPECT_EQ(closest, c.closest) << c.p;
	}
	// Long segments halve the projection until d * e fits in 64 bits.
	Point closest;
	const int64_t d2 = MOR::SegmentPointDist2D2({-1000000000, 0, 0}, {1000000000, 2, 0}, {0, 1000000000, 0}, &closest);
	EXPECT_NEAR(closest.x, 0, 2);
	EXPECT_EQ(closest.y, 1);
	EXPECT_NEAR(double(d2), 1e18, 1e10);
}

TEST(SegmentSegmentDist2D, IsZeroWhenTheyMeet)
{
	EXPECT_EQ(MOR::SegmentSegmentDist2D({0, 0, 0}, {10, 10, 0}, {0, 10, 0}, {10, 0, 0}), 0);
	EXPECT_EQ(MOR::SegmentSegmentDist2D({0, 0, 0}, {10, 0, 0}, {0, 5, 0}, {10, 5, 0}), 5);
	EXPECT_EQ(MOR::SegmentSegmentDist2D({0, 0, 0}, {10, 0, 0}, {13, 4, 0}, {20, 4, 0}), 5);
}

TEST(IntersectLines2D, CrossOrReportParallel)
{
	Point out{7, 7, 7};
	EXPECT_FALSE(MOR::IntersectLineWithLine2D({0, 0, 0}, {10, 0, 0}, {0, 5, 0}, {10, 5, 0}, out));
	EXPECT_EQ(out, (Point{7, 7, 7})); // untouched
	EXPECT_TRUE(MOR::IntersectLineWithLine2D({0, 0, 0}, {10, 10, 0}, {0, 10, 0}, {10, 0, 0}, out));
	EXPECT_EQ(out, (Point{5, 5, 7})); // x and y only
	EXPECT_TRUE(MOR::IntersectLineWithLine2D({0, 0, 0}, {2, 1, 0}, {0, 3, 0}, {1, 3, 0}, out));
	EXPECT_EQ(out, (Point{6, 3, 7}));

	EXPECT_FALSE(MOR::IntersectSegmentWithSegment2D({0, 0, 0}, {2, 2, 0}, {0, 10, 0}, {10, 0, 0}, out)); // lines meet at (5, 5)
	EXPECT_TRUE(MOR::IntersectSegmentWithSegment2D({0, 0, 0}, {10, 0, 0}, {5, 0, 0}, {5, 10, 0}, out)); // touching counts
	EXPECT_EQ(out, (Point{5, 0, 7}));

	EXPECT_FALSE(MOR::IntersectLinesPointDir2D({0, 0, 0}, {2, 4, 0}, {5, 0, 0}, {-1, -2, 0}, out));
	EXPECT_TRUE(MOR::IntersectLinesPointDir2D({0, 0, 0}, {1, 1, 0}, {10, 0, 0}, {-1, 1, 0}, out));
	EXPECT_EQ(out, (Point{5, 5, 7}));
}

TEST(IntersectSegmentCircle2D, GivesBothCrossingsOfTheLine)
{
	Point a, b;
	EXPECT_TRUE(MOR::IntersectSegmentCircle2D({-20, 0, 0}, {20, 0, 0}, {0, 0, 0}, 10, a, b));
	EXPECT_EQ(a, (Point{-10, 0, N})); // the root is negated when d.y <= 0
	EXPECT_EQ(b, (Point{10, 0, N}));
	EXPECT_TRUE(MOR::IntersectSegmentCircle2D({3, -1, 0}, {3, 1, 0}, {0, 0, 0}, 5, a, b)); // the line, not the segment
	EXPECT_EQ(a, (Point{3, 4, N}));
	EXPECT_EQ(b, (Point{3, -4, N}));
	EXPECT_FALSE(MOR::IntersectSegmentCircle2D({-20, 10, 0}, {20, 10, 0}, {0, 0, 0}, 10, a, b)); // tangent
	EXPECT_TRUE(MOR::IntersectSegmentCircle2D({6, 8, 0}, {6, 8, 0}, {0, 0, 0}, 10, a, b));     // a point on it
	EXPECT_EQ(a, (Point{6, 8, N}));
	EXPECT_FALSE(MOR::IntersectSegmentCircle2D({6, 7, 0}, {6, 7, 0}, {0, 0, 0}, 10, a, b));
}

TEST(IntersectPolyWithCircle2D, NeedsTheCrossingOnTheEdge)
{
	EXPECT_TRUE(MOR::IntersectPolyWithCircle2D(kCcwSquare, 4, {12, 5, 0}, 3));  // crosses the right edge
	EXPECT_TRUE(MOR::IntersectPolyWithCircle2D(kCcwSquare, 4, {5, 5, 0}, 100)); // holds the whole square
	EXPECT_TRUE(MOR::IntersectPolyWithCircle2D(kCcwSquare, 4, {5, 5, 0}, 2));   // inside it
	EXPECT_TRUE(MOR::IntersectPolyWithCircle2D(kCwSquare, 4, {5, 5, 0}, 2));
	EXPECT_FALSE(MOR::IntersectPolyWithCircle2D(kCcwSquare, 4, {20, 5, 0}, 3));
	EXPECT_FALSE(MOR::IntersectPolyWithCircle2D(kCcwSquare, 4, {5, 5, 0}, -1));
	EXPECT_FALSE(MOR::IntersectPolyWithCircle2D(kCcwSquare, 0, {5, 5, 0}, 100));
	// The circle crosses the lines of the vertical edges far above the square.
	EXPECT_FALSE(MOR::IntersectPolyWithCircle2D(kCcwSquare, 4, {0, 1000, 0}, 10));
	EXPECT_FALSE(MOR::IntersectPolyWithCircle2D(kCcwSquare, 4, {10, -500, 0}, 20));
}

TEST(ClosestPointsOfLines3D, MeetsAtTheCommonPerpendicular)
{
	Point p, q;
	double s = 0, t = 0;
	EXPECT_TRUE(MOR::ClosestPointsOfLines3D({0, 0, 0}, {10, 0, 0}, {5, -7, 10}, {5, 3, 10}, p, q, s, t));
	EXPECT_EQ(p, (Point{5, 0, 0}));
	EXPECT_EQ(q, (Point{5, 0, 10}));
	EXPECT_DOUBLE_EQ(s, 0.5);
	EXPECT_DOUBLE_EQ(t, 0.7);
	EXPECT_FALSE(MOR::ClosestPointsOfLines3D({0, 0, 0}, {10, 0, 0}, {0, 5, 0}, {-20, 5, 0}, p, q, s, t));
}

} // namespace
