#include "MOR/math/crBox.h"

#include "tests/MOR/math/mathPrint.h"

#include <gtest/gtest.h>

namespace {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

constexpr int32_t N = nInvalidZ;

TEST(BoxDistVector, MeasuresToTheLastCell)
{
	const Box box{{0, 0, 0}, {10, 10, 10}};
	EXPECT_EQ(box.DistVector2D({10, -3, 5}), (Point{1, 3, N}));
	EXPECT_EQ(box.DistVector({10, -3, 12}), (Point{1, 3, 3}));
	EXPECT_EQ(box.DistVector({5, 5, N}), (Point{0, 0, N}));
	EXPECT_EQ((Box{{0, 0, N}, {10, 10, N}}).DistVector({5, 5, 50}), (Point{0, 0, N}));
	EXPECT_EQ(box.Dist2D2({12, 13, 0}), 3u * 3 + 4 * 4);
}

TEST(BoxIntersect, GivesTheRelationCode)
{
	struct Case {
		Box a, b;
		int code, code2D;
	} cases[] = {
		{{{0, 0, 0}, {10, 10, 10}}, {{10, 0, 0}, {20, 10, 10}}, MOR::irOutside, MOR::irOutside}, // touching
		{{{0, 0, 0}, {10, 10, 10}}, {{0, 0, 0}, {10, 10, 10}}, MOR::irInside, MOR::irInside},
		{{{0, 0, 0}, {10, 10, 10}}, {{2, 2, 2}, {8, 8, 8}}, MOR::irInside, MOR::irInside},
		{{{0, 0, 0}, {10, 10, 10}}, {{5, 5, 5}, {15, 8, 8}}, MOR::irIntersect, MOR::irIntersect},
		{{{0, 0, 0}, {10, 10, 10}}, {{2, 2, 20}, {8, 8, 30}}, MOR::irOutside, MOR::irInside}, // apart in z only
		{{{0, 0, N}, {10, 10, N}}, {{2, 2, N}, {8, 8, N}}, MOR::irOutside, MOR::irInside},  // no z: only 2D answers
		{{{0, 0, 0}, {10, 10, 10}}, {{5, 5, 5}, {5, 8, 8}}, MOR::irOutside, MOR::irOutside}, // empty
	};
	for (const Case& c : cases) {
		EXPECT_EQ(c.a.Intersect(c.b), c.code) << c.b.min.x << "," << c.b.min.y << "," << c.b.min.z;
		EXPECT_EQ(c.a.Intersect2D(c.b), c.code2D) << c.b.min.x << "," << c.b.min.y << "," << c.b.min.z;
	}
}

TEST(BoxDistToBox2, IsZeroForOverlapsAndSmallestOverCorners)
{
	const Box a{{0, 0, 0}, {10, 10, 10}};
	EXPECT_EQ(a.DistToBox2({{5, 5, 5}, {20, 20, 20}}), 0u);
	// Corner (10, 10) of a against [20, 30)^2: gaps 10 and 10.
	EXPECT_EQ(a.DistToBox2D2({{20, 20, N}, {30, 30, N}}), 200u);
	// In 3D that corner is (10, 10, 10): the stored max, one past the last
	// cell in z.
	EXPECT_EQ(a.DistToBox2({{20, 20, 0}, {30, 30, 10}}), 201u);
}

TEST(BoxExtend, GrowsAndHandlesEmptyAndFlatBoxes)
{
	const Box empty{{0, 0, 0}, {0, 0, 0}}, b{{1, 2, 3}, {4, 5, 6}};
	Box box = empty;
	box.Extend(b);
	EXPECT_EQ(box, b);
	box.Extend(empty);
	EXPECT_EQ(box, b);
	box.Extend({{-5, 3, N}, {2, 9, N}}); // no z range: z stays
	EXPECT_EQ(box, (Box{{-5, 2, 3}, {4, 9, 6}}));
	Box flat{{0, 0, N}, {1, 1, N}};
	flat.Extend(b);
	EXPECT_EQ(flat, (Box{{0, 0, 3}, {4, 5, 6}}));

	Box cut{{0, 0, 0}, {10, 10, 10}};
	cut.IntersectWith({{5, -5, 2}, {20, 5, 4}});
	EXPECT_EQ(cut, (Box{{5, 0, 2}, {10, 5, 4}}));
	cut.IntersectWith({{0, 0, N}, {100, 100, N}});
	EXPECT_EQ(cut, (Box{{5, 0, N}, {10, 5, N}}));
}

TEST(BoxAddPoint, StartsFromTheZeroBox)
{
	Box box{};
	box.AddPoint(5, 6, N);
	EXPECT_EQ(box, (Box{{5, 6, N}, {6, 7, N}}));
	box = {{0, 0, N}, {1, 1, N}};
	box.AddPoint(10, 0, 7);
	EXPECT_EQ(box, (Box{{0, 0, 7}, {11, 1, 8}}));
	box.AddPoint(-1, 4, N); // a point without z leaves the z range
	EXPECT_EQ(box, (Box{{-1, 0, 7}, {11, 5, 8}}));
	box.AddPoint(0, 0, 2);
	EXPECT_EQ(box, (Box{{-1, 0, 2}, {11, 5, 8}}));
}

TEST(BoxAroundPoint, CellsWithinTheRadius)
{
	EXPECT_EQ(Box::AroundPoint({10, 20, N}, 2), (Box{{8, 18, N}, {13, 23, N}}));
	EXPECT_EQ(Box::AroundPoint({10, 20, 30}, 0), (Box{{10, 20, 30}, {11, 21, 31}}));
	EXPECT_EQ(Box::AroundPoint(MOR::InvalidPoint, 5), (Box{{0, 0, N}, {0, 0, N}}));
}

TEST(IntersectCircleBox2D, GivesTheRelationCode)
{
	const Box box{{0, 0, N}, {10, 10, N}};
	struct Case {
		MOR::Circle circle;
		int code;
	} cases[] = {
		{{{5, 5, 0}, 100}, MOR::irInside},
		{{{5, 5, 0}, 2}, MOR::irIntersect},
		{{{-3, 5, 0}, 5}, MOR::irIntersect},
		{{{-6, 5, 0}, 5}, MOR::irOutside},
		{{{30, 30, 0}, 5}, MOR::irOutside},
		{{{-3, -3, 0}, 3}, MOR::irOutside}, // near the corner, but off it
		{{{-3, -3, 0}, 5}, MOR::irIntersect},
	};
	for (const auto& c : cases)
		EXPECT_EQ(MOR::IntersectCircleBox2D(c.circle, box), c.code) << c.circle.center.x << " r " << c.circle.radius;
}

TEST(IntersectCapsuleBox2D, GivesTheRelationCode)
{
	const Box box{{0, 0, N}, {10, 10, N}};
	struct Case {
		MOR::Capsule capsule;
		int code;
	} cases[] = {
		{{{-100, 5, 0}, {100, 5, 0}, 2}, MOR::irIntersect},    // thin capsule through the box
		{{{-100, 5, 0}, {100, 5, 0}, 50}, MOR::irInside},      // fat capsule over it
		{{{-100, 50, 0}, {100, 50, 0}, 5}, MOR::irOutside},    // both ends above the grown box
		{{{-20, 0, 0}, {0, -20, 0}, 3}, MOR::irOutside},       // the line passes the corner
		{{{-20, 0, 0}, {0, -20, 0}, 15}, MOR::irIntersect},    // now it reaches it
		{{{-100, -100, 0}, {-50, -50, 0}, 5}, MOR::irOutside}, // both ends left of the box
	};
	for (const auto& c : cases)
		EXPECT_EQ(MOR::IntersectCapsuleBox2D(c.capsule, box), c.code) << c.capsule.p0.x << "," << c.capsule.p0.y
		                                                              << " r " << c.capsule.radius;
}

TEST(RotateBox2D, TurnsAboutTheBoxCentre)
{
	const Box box{{0, 0, 3}, {10, 4, 9}};
	EXPECT_EQ(MOR::RotateBox2D(box, 0, 4096), box);
	EXPECT_EQ(MOR::RotateBox2D(box, 4096, 0), (Box{{3, -3, 3}, {7, 7, 9}}));
	EXPECT_EQ(MOR::RotateBox2D(box, 0, -4096), box);
}

TEST(TransformBox, BoundsTheRotatedCorners)
{
	const Box box{{0, 0, 0}, {10, 4, 5}};
	// About +z by a quarter turn: (x, y) -> (-y, x), z copied.
	EXPECT_EQ(MOR::TransformBox(box, {0, 0, 4096}, 1, 0), (Box{{-3, 0, 0}, {1, 10, 5}}));
	EXPECT_EQ(MOR::TransformBox(box, {0, 0, -4096}, 1, 0), (Box{{0, -9, 0}, {4, 1, 5}}));
	// About +x: (y, z) -> (-z, y).
	EXPECT_EQ(MOR::TransformBox(box, {4096, 0, 0}, 1, 0), (Box{{0, -4, 0}, {10, 1, 4}}));
	// A box without z range rotates its floor and stays without z range.
	EXPECT_EQ(MOR::TransformBox({{0, 0, N}, {10, 4, N}}, {4096, 0, 0}, 1, 0), (Box{{0, 0, N}, {10, 1, N}}));
}

TEST(RotateTranslateRotateBox, RoundsOutwardByJustUnderOneUnit)
{
	const Box box{{-5, 0, 0}, {10, 4, 5}};
	// Two plane rotations: four corners, z bounds moved by the offset.
	EXPECT_EQ(MOR::RotateTranslateRotateBox(box, {0, 0, 1}, 0, 1, {100, 200, 300}, {0, 0, 1}, 0, 1),
		(Box{{95, 200, 300}, {110, 204, 305}}));
	// Negative minima round down, positive maxima up.
	EXPECT_EQ(MOR::RotateTranslateRotateBox(box, {0, 0, 1}, 0, 1, {0, 0, 0}, {0, 0, 1}, 0.5f, 0.8660254f),
		(Box{{-6, -3, 0}, {9, 9, 5}}));
	// A quarter turn about x, then one about z: (x, y, z) -> (z, x, y), through
	// all eight corners.
	EXPECT_EQ(MOR::RotateTranslateRotateBox(box, {4096, 0, 0}, 1, 0, {0, 0, 0}, {0, 0, 4096}, 1, 0),
		(Box{{0, -5, 0}, {5, 10, 4}}));
}

TEST(BoxOfPoints, InclusiveBoundsAndAMissingZ)
{
	const Point three[3] = {{1, 5, 3}, {-2, 7, 8}, {4, 0, 9}};
	EXPECT_EQ(MOR::BoxOfPoints(three, 3), (Box{{-2, 0, 3}, {4, 7, 9}}));
	EXPECT_EQ(MOR::BoxOfPoints(three, 1), (Box{three[0], three[0]}));
	const Point flat[3] = {{1, 5, 3}, {-2, 7, nInvalidZ}, {4, 0, 9}};
	EXPECT_EQ(MOR::BoxOfPoints(flat, 3), (Box{{-2, 0, nInvalidZ}, {4, 7, nInvalidZ}}));
}

} // namespace
