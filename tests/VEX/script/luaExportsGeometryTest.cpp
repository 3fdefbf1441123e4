// The engine's geometry functions as scripts call them: crossings, hulls,
// circles and polygons on the plane, segment-to-point distances, vectors and
// orientations of objects, and the curve functions, each with the reports
// its bad calls log.
#include <gtest/gtest.h>

#include "MOR/math/crPoly2D.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;

// Fixture whose script cases are pairs: a Lua chunk full of checks, then the report text it should
// log, or an empty string when it should log nothing. A bad call still returns a fallback (false,
// nil or a number), so most failing cases check that value as well as the report.
class GeometryScriptTest : public test::ObjectScriptTest {
protected:
	// GoogleTest calls this before each test on a new fixture object, so a and b are placed again
	// and a test may move or turn them.
	void SetUp() override
	{
		// The base set-up comes first because the lines below use the script state L inherited
		// from it.
		ObjectScriptTest::SetUp();
		ScriptClass("Crate");
		// These three names are the only globals the scripts share. The cases declare their other
		// variables local, and the curve cases even reuse a and b as local coefficients, which
		// hides the objects there.
		for (const char* name : {"a", "b", "square"})
			Global(name);
		// ASSERT_EQ stops here if placing fails, so no test body runs against missing objects.
		// Object a stands at (1000, 2000) and b at (5000, 2000), numbers the centre, hull and
		// rotation cases depend on. The square is listed counter-clockwise, which gives
		// orientation 1, while hulls come back clockwise as -1.
		ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 2000, 0) b = Place('Crate', 0, 5000, 2000, 0)\n"
								 "square = {point(0, 0), point(1000, 0), point(1000, 1000), point(0, 1000)}"),
				  "");
	}
};

// A hit returns the point first, or x and y in the number form. A miss returns false first and
// then the lines' crossing, so callers must test the first value before using it as a point.
// Halves round outward: the line from (2, -1) to (3, 1) meets y = 0 at x = 2.5, which becomes 3,
// and its mirror image at -2.5 becomes -3.
TEST_F(GeometryScriptTest, LinesSegmentsAndRaysCrossInclusivelyAndRoundHalvesAwayFromZero)
{
	// The second ray point is a vector. With vector (10, 0), a segment at x = -5 is half a vector
	// behind the origin and still hits, while x = -15 misses but still returns its point. Lines of
	// no length act as points: (7, 7) to (10, 11) is 3 and 4 apart, so 5. A trailing 2 without D
	// means a squared 3D distance, 3*3 + 4*4 = 25. BoundSegmentInBox returns the inside end
	// second, and leaves a segment with both ends outside unclipped.
	RunCases({
		// Parallel segments: false and (0, 0); the number form false, 0, 0.
		{"local ok, p = IntersectSegmentWithSegment2D(point(0, 0), point(10, 0), point(0, 5), point(10, 5))\n"
		 "check(ok == false and p == point(0, 0))\n"
		 "local r = {IntersectSegmentWithSegment2D(0, 0, 10, 0, 0, 5, 10, 5)}\n"
		 "check(#r == 3 and r[1] == false and r[2] == 0 and r[3] == 0)",
		 ""},
		// Touching at an end crosses there; missing segments give the lines' crossing.
		{"check(IntersectSegmentWithSegment2D(point(0, 0), point(10, 0), point(10, 0), point(10, 9)) == point(10, 0))\n"
		 "local ok, p = IntersectSegmentWithSegment2D(point(0, 0), point(10, 0), point(20, -5), point(20, 5))\n"
		 "check(ok == false and p == point(20, 0))\n"
		 "local x, y = IntersectSegmentWithSegment2D(0, -4, 0, 4, -3, 0, 3, 0) check(x == 0 and y == 0)",
		 ""},
		{"check(IntersectLineWithLine2D(point(0, 0), point(10, 0), point(2, -1), point(3, 1)) == point(3, 0))\n"
		 "check(IntersectLineWithLine2D(point(0, 0), point(10, 0), point(-2, -1), point(-3, 1)) == point(-3, 0))\n"
		 "check(IntersectLineWithLine2D(point(0, 0), point(10, 0), point(0, 3), point(5, 3)) == false)\n"
		 "check(IntersectLineWithLine2D(point(0, 0), point(0, 0), point(0, 3), point(5, 0)) == false)",
		 ""},
		// Rays: a zero vector gives false alone; a little behind the origin still hits.
		{"local r = {IntersectRayWithSegment2D(point(0, 0), point(0, 0), point(5, -5), point(5, 5))}\n"
		 "check(#r == 1 and r[1] == false)\n"
		 "check(IntersectRayWithSegment2D(point(0, 0), point(10, 0), point(-5, -5), point(-5, 5)) == point(-5, 0))\n"
		 "local ok, p = IntersectRayWithSegment2D(point(0, 0), point(10, 0), point(-15, -5), point(-15, 5))\n"
		 "check(ok == false and p == point(-15, 0))\n"
		 "local x, y = IntersectRayWithSegment2D(0, 0, 0, 10, -5, 7, 5, 7) check(x == 0 and y == 7)",
		 ""},
		{"check(ProjectPointOnLine2D(point(0, 0), point(100, 0), point(30, 40)) == point(30, 0))\n"
		 "check(ProjectPointOnLine2D(point(7, 7), point(7, 7), point(30, 40)) == point(7, 7))\n"
		 "check(DistPtToLine2D(point(7, 7), point(7, 7), point(10, 11)) == 5)\n"
		 "check(DistPtToSegment2D(point(0, 0), point(100, 0), point(103, 4)) == 5)\n"
		 "check(DistSegmentToSegment2D(point(0, 0), point(10, 10), point(0, 10), point(10, 0)) == 0)\n"
		 "check(DistSegmentToSegment2D(point(0, 0), point(10, 0), point(0, 7), point(10, 7)) == 7)\n"
		 "check(DistSegmentToSegment2(point(0, 0, 0), point(10, 0, 0), point(0, 3, 4), point(10, 3, 4)) == 25)",
		 ""},
		{"check(IsBehind2D(point(0, 0), point(1, 0), point(-1, 5)) and not IsBehind2D(point(0, 0), point(1, 0), "
		 "point(0, 5)))\n"
		 "check(CompDistances(point(0, 0), point(3, 4), point(3, 5), 26) and not CompDistances(point(0, 0), point(3, 4), "
		 "point(3, 5), 25))",
		 ""},
		// The box maximum counts as outside: an end on it comes back unchanged.
		{"local bx = box(0, 0, 100, 100)\n"
		 "local n, s = BoundSegmentInBox(point(50, 50), point(100, 50), bx) check(n == point(100, 50) and s == point(50, "
		 "50))\n"
		 "n, s = BoundSegmentInBox(point(50, 50), point(250, 50), bx) check(n == point(100, 50) and s == point(50, 50))\n"
		 "n, s = BoundSegmentInBox(point(-50, 50), point(250, 50), bx) check(n == point(-50, 50) and s == point(250, 50))",
		 ""},
		{"check(IntersectSegmentWithSegment2D(point(0, 0), point(1, 1), point(0, 0)) == false)",
		 "VEX::l_IntersectSegmentWithSegment2D: Invalid Number of Arguments"},
		{"check(IntersectRayWithSegment2D(0, 0, 1, 1, 2, 2, 3, '3') == false)",
		 "VEX::l_IntersectRayWithSegment2D: Expected number"},
		{"check(DistSegmentToSegment2D(point(0, 0), point(1, 1), point(0, 0), {}) == 0)",
		 "VEX::l_DistSegmentToSegment2D: Expected point"},
		{"check(BoundSegmentInBox(point(0, 0), point(1, 1), point(0, 0)) == false)",
		 "VEX::l_BoundSegmentInBox: Expected box"},
		{"check(CompDistances(point(0, 0), point(1, 1)) == false)", "Invalid Number of Arguments"},
	});
}

// The first hull point has the greatest y and, among equals, the smallest x. Three input orders
// give the same hull, and both the inner point (500, 500) and the edge point (500, 0) drop out.
// Points on one line leave just their two ends, so a hull may have fewer than three corners.
TEST_F(GeometryScriptTest, HullsStartAtTheTopLeftWithTheInteriorOnTheRightAndOffsetsGrowOrShrinkThem)
{
	// ConvexHull2D takes objects as well as points, skips other entries, and ignores an offset
	// that is zero, negative or not a number. The grown hull is checked by its extents, not its
	// corner count. Shrinking the 1000-wide square by 100 leaves about 100 to 900 on each axis,
	// with a tolerance of 1, and shrinking by 600 passes the middle at 500, so the result is nil
	// with a report. Three points on one line have orientation 0 silently, but two points are
	// reported.
	RunCases({
		{"for _, order in ipairs({{1, 2, 3, 4}, {3, 1, 4, 2}, {4, 3, 2, 1}}) do\n"
		 "  local pts = {point(500, 500), point(500, 0)}\n"
		 "  for _, i in ipairs(order) do pts[#pts + 1] = square[i] end\n"
		 "  local h = ConvexHull2D(pts)\n"
		 "  check(#h == 4 and h[1] == point(0, 1000) and h[2] == point(1000, 1000) and h[3] == point(1000, 0) and h[4] "
		 "== point(0, 0))\n"
		 "  check(GetPolyOrientation2D(h) == -1)\n"
		 "end",
		 ""},
		{"local h = ConvexHull2D({point(0, 0), point(5, 5), point(10, 10)}) check(#h == 2 and h[1] == point(10, 10) and "
		 "h[2] == point(0, 0))\n"
		 "check(#ConvexHull2D(square, 0) == 4 and #ConvexHull2D(square, -5) == 4 and #ConvexHull2D(square, 'x') == 4)\n"
		 "h = ConvexHull2D({a, b, {}}) check(#h == 2 and h[1] == a:GetVisualPos() and h[2] == b:GetVisualPos())",
		 ""},
		{"local h = ConvexHull2D({point(7, 7), point(7, 7), point(7, 7)}, 10) check(#h == 1 and h[1] == point(7, 7))",
		 "Offset convex hull failed"},
		{"local h = ConvexHull2D({}) check(type(h) == 'table' and #h == 0)", "no points for convex hull"},
		// Grown by 100 on every side, in hull order from the top left.
		{"local h = ConvexHull2D(square, 100)\n"
		 "local minx, miny, maxx, maxy = h[1]:x(), h[1]:y(), h[1]:x(), h[1]:y()\n"
		 "for _, p in ipairs(h) do local x, y = p:xy() minx, miny = Min(minx, x), Min(miny, y) maxx, maxy = Max(maxx, "
		 "x), Max(maxy, y) end\n"
		 "check(minx == -100 and miny == -100 and maxx == 1100 and maxy == 1100 and GetPolyOrientation2D(h) == -1)\n"
		 "local s = OffsetConvexPoly2D(ConvexHull2D(square), -100) check(#s == 4)\n"
		 "for _, p in ipairs(s) do local x, y = p:xy() check(x >= 99 and x <= 901 and y >= 99 and y <= 901) end",
		 ""},
		{"check(OffsetConvexPoly2D(ConvexHull2D(square), -600) == nil)", "not a convex polygon"},
		{"check(OffsetConvexPoly2D({}, 5) == nil)", "not a polygon"},
		{"check(OffsetConvexPoly2D(square) == nil)", "VEX::l_OffsetConvexPoly2D: Invalid Number of Arguments"},
		{"check(GetPolyOrientation2D({point(0, 0), point(5, 5)}) == 0)",
		 "VEX::l_GetPolyOrientation2D: pts.size() > 2"},
		{"check(GetPolyOrientation2D({point(0, 0), point(5, 5), point(9, 9)}) == 0 and GetPolyOrientation2D(square) == "
		 "1)",
		 ""},
		{"local h = ConvexHull2D(square)\n"
		 "check(IsPointInsidePoly2D(point(500, 500), h) and not IsPointInsidePoly2D(point(1500, 500), h))\n"
		 "check(not IsPointInsidePoly2D(point(500, 500), {point(0, 0), point(9, 9)}) and not IsPointInsidePoly2D(a, 5))\n"
		 "check(IsPointInsidePoly2D(a, {point(0, 0), point(0, 3000), point(3000, 3000), point(3000, 0)}))",
		 ""},
		{"check(IsPointInsidePoly2D(5, square) == false)", "Expected luaGameObject"},
	});
}

// A line that only touches the circle counts as a miss, yet two circles that touch return their
// single point. Which crossing comes first varies: the horizontal line gives the one nearer its
// start, the sloped line the farther one, so callers must not assume an order.
TEST_F(GeometryScriptTest, CirclesMissAtATangentAndTruncateBeforeTheCentreIsAdded)
{
	// For the sloped line the offsets from the centre (20, 5) are about (6.37, 2.91) and (-6.92,
	// -1.08). Truncated to (6, 2) and (-6, -1), they give (26, 7) and (14, 4). A segment wholly
	// inside the circle returns false, and one that leaves it once returns a point and nil. Circle
	// pairs return plain numbers even when given points, and nothing at all when they coincide or
	// do not meet. Radius 5 circles 8 apart meet at x = 4, y = 3 and -3.
	RunCases({
		{"check(IntersectLineWithCircle2D(point(-10, 5), point(10, 5), point(0, 0), 5) == false)\n"
		 "local p, q = IntersectLineWithCircle2D(point(-10, 0), point(10, 0), point(0, 0), 5)\n"
		 "check(p == point(-5, 0) and q == point(5, 0))\n"
		 "p, q = IntersectSegmentWithCircle2D(point(0, 0), point(10, 0), point(0, 0), 5) check(p == point(5, 0) and q == "
		 "nil)\n"
		 "check(IntersectSegmentWithCircle2D(point(0, 0), point(1, 0), point(0, 0), 5) == false)\n"
		 "p, q = IntersectLineWithCircle2D(point(3, 4), point(3, 4), point(0, 0), 5) check(p == point(3, 4) and q == "
		 "nil)\n"
		 "check(IntersectLineWithCircle2D(point(3, 5), point(3, 5), point(0, 0), 5) == false)",
		 ""},
		// Each coordinate is truncated first, then the centre added.
		{"local p, q = IntersectLineWithCircle2D(point(0, 0), point(10, 3), point(20, 5), 7)\n"
		 "check(p == point(26, 7) and q == point(14, 4))",
		 ""},
		{"local r = {IntersectCircleWithCircle2D(point(0, 0), 5, point(0, 0), 5)} check(#r == 0)\n"
		 "r = {IntersectCircleWithCircle2D(0, 0, 5, 20, 0, 5)} check(#r == 0)\n"
		 "r = {IntersectCircleWithCircle2D(0, 0, 10, 2, 0, 3)} check(#r == 0)\n"
		 "r = {IntersectCircleWithCircle2D(0, 0, 5, 10, 0, 5)} check(#r == 2 and r[1] == 5 and r[2] == 0)\n"
		 "r = {IntersectCircleWithCircle2D(point(0, 0), 5, point(8, 0), 5)}\n"
		 "check(#r == 4 and r[1] == 4 and r[2] == 3 and r[3] == 4 and r[4] == -3)",
		 ""},
		{"check(IntersectLineWithCircle2D(point(0, 0), point(1, 0), point(0, 0), -1) == false)",
		 "VEX::l_IntersectLineWithCircle2D: radius >= 0"},
		{"check(IntersectSegmentWithCircle2D(point(0, 0), point(1, 0), point(-2147483648, 0, 0), 1) == false)",
		 "VEX::l_IntersectSegmentWithCircle2D: center.IsValid()"},
		{"check(IntersectCircleWithCircle2D(point(0, 0), 5, point(0, 0)) == false)",
		 "VEX::l_IntersectCircleWithCircle2D: Invalid Number of Arguments"},
	});
	// The base library's routine adds the centre before truncating.
	MOR::Point p1, p2;
	// Same line, centre and radius as the truncation case above, so the two roundings can be
	// compared. The assertion is fatal because p1 and p2 are outputs that matter only after a hit.
	ASSERT_TRUE(MOR::IntersectSegmentCircle2D({0, 0, 0}, {10, 3, 0}, {20, 5, 0}, 7, p1, p2));
	// 20 - 6.92 is 13.08, which truncates to 13, where the script function gives 20 - 6 = 14.
	EXPECT_EQ(p2.x, 13);
	// 5 - 1.08 is 3.92, which truncates to 3, where the script function gives 5 - 1 = 4.
	EXPECT_EQ(p2.y, 3);
}

// An empty polygon is reported, but one with two points simply intersects nothing. Overlap counts
// as intersection even when no edges cross, so a true result from IntersectPolyWithCircle2D can
// come with an empty point list.
TEST_F(GeometryScriptTest, PolygonsMeasureMoveAndIntersect)
{
	// Poly2DTransform takes four fractions as numerator and denominator pairs, then an optional
	// shift. With 0, -1, 1, 0 the point (3, 5) becomes x = 0*3 - 1*5 = -5 and y = 1*3 + 0*5 = 3,
	// and z is kept. Missing numerators count as 0, the string '1' counts as 1, and 3 * 1/2
	// truncates to 1. The bounding circle carries its radius in z, and a box around one point
	// reaches one unit further because its maximum is exclusive. The far spline starts 1000 from
	// the square, so width 500 misses and 1001 hits.
	RunCases({
		{"check(Poly2DGetCenter({point(-3, 0), point(0, 0), point(0, 0)}) == point(-1, 0))\n"
		 "local t, c = Poly2DCenter({point(5, 7, 100)}) check(#t == 1 and t[1] == point(0, 0, 100) and c == point(5, 7))\n"
		 "check(Poly2DBoundingCircle({point(5, 7)}) == point(5, 7, 0) and Poly2DBoundingCircle(square) == point(500, "
		 "500, 707))\n"
		 "check(Poly2DBoundingBox({point(5, 7)}) == box(5, 7, 6, 8))",
		 ""},
		{"local t = Poly2DTransform({point(3, 5, 9)}, 0, 1, -1, 1, 1, 1, 0, 1) check(t[1] == point(-5, 3, 9))\n"
		 "t = Poly2DTransform({point(3, 5)}, 1, 1, 0, 1, 0, 1, 1, 1, 100, -50) check(t[1] == point(103, -45))\n"
		 "t = Poly2DTransform({point(3, 5)}) check(t[1] == point(0, 0))\n"
		 "t = Poly2DTransform({point(3, 5)}, '1', 2, 'x', 1, 0, 1, 1, 1) check(t[1] == point(1, 5))",
		 ""},
		{"check(Poly2DTransform(square, 1, 0) == nil)",
		 "VEX::l_Poly2DTransform: ad != 0 && bd != 0 && cd != 0 && dd != 0"},
		{"check(Poly2DGetCenter({}) == nil)", "not a polygon"},
		{"check(Poly2DBoundingBox(square, 1) == nil)", "VEX::l_Poly2DBoundingBox: Invalid Number of Arguments"},
		{"check(Poly2DCenter({point(0, 0), 5}) == nil)", "VEX::l_Poly2DCenter: Expected vector<MOR::Point>"},
		// Inside the circle, around it, crossing it.
		{"local ok, pts = IntersectPolyWithCircle2D(square, point(500, 500), 5000) check(ok and #pts == 0)\n"
		 "ok, pts = IntersectPolyWithCircle2D(square, point(500, 500), 100) check(ok and #pts == 0)\n"
		 "ok, pts = IntersectPolyWithCircle2D(square, point(0, 500), 100)\n"
		 "check(ok and #pts == 2 and pts[1] == point(0, 600) and pts[2] == point(0, 400))\n"
		 "ok, pts = IntersectPolyWithCircle2D(square, point(5000, 500), 100) check(not ok and #pts == 0)",
		 ""},
		{"check(IntersectPolyWithCircle2D({}, point(0, 0), 5) == false)",
		 "VEX::l_IntersectPolyWithCircle2D: pts1.size() > 0"},
		{"local tri = {point(0, 0), point(100, 0), point(0, 100)}\n"
		 "check(IntersectPolyWithPoly2D(tri, tri) and IntersectPolyWithPoly2D(square, tri))\n"
		 "check(not IntersectPolyWithPoly2D(tri, {point(0, 0), point(5, 5)}))\n"
		 "check(not IntersectPolyWithPoly2D(tri, {point(500, 500), point(600, 500), point(500, 600)}))",
		 ""},
		{"check(IntersectPolyWithPoly2D(square, {}) == false)", "VEX::l_IntersectPolyWithPoly2D: pts2.size() > 0"},
		{"local s = {point(500, 500), point(2000, 500), point(3000, 500), point(4000, 500)}\n"
		 "check(IntersectPolyWithSpline2D(square, s, 1) and IntersectPolyWithSpline2D(square, s, -1, 10))\n"
		 "local far = {point(2000, 500), point(3000, 500), point(4000, 500), point(5000, 500)}\n"
		 "check(not IntersectPolyWithSpline2D(square, far, 500) and IntersectPolyWithSpline2D(square, far, 1001, nil))",
		 ""},
		{"check(IntersectPolyWithSpline2D(square, {point(0, 0), point(1, 1), point(2, 2)}, 10) == false)",
		 "VEX::l_IntersectPolyWithSpline2D: Table of 4 points expected"},
		{"check(IntersectPolyWithSpline2D(square, {point(0, 0), point(1, 1), point(2, 2), point(3, 3)}, 0) == false)",
		 "VEX::l_IntersectPolyWithSpline2D: width > 0"},
	});
}

// Results are the distance and then the nearest point on the segment. A height of 2147483647 marks
// a flat measurement, made when the point has no z or when the 2D form is used.
TEST_F(GeometryScriptTest, SegmentToPointDistancesTakeThreeFormsAndReportMissingHeights)
{
	// With z missing, (50, 30) is 30*30 = 900 away; with z = 40 it is 900 + 1600 = 2500. In the
	// mixed form the three numbers are a vector, so (10, 10) plus 100 ends at (110, 10), and (150,
	// 50) is 40 away on both axes, 56 after truncation. An invalid end gives 2147483647 alone,
	// with no report. The reports name l_DistSegmentToPt for the 2 and 2D variants too.
	RunCases({
		{"local d, x, y, z = DistSegmentToPt2(point(0, 0, 0), point(100, 0, 0), point(50, 30))\n"
		 "check(d == 900 and x == 50 and y == 0 and z == 2147483647)\n"
		 "d, x, y, z = DistSegmentToPt2(point(0, 0, 0), point(100, 0, 0), point(50, 30, 40))\n"
		 "check(d == 2500 and x == 50 and y == 0 and z == 0)\n"
		 "d, x, y, z = DistSegmentToPt(0, 0, 0, 100, 0, 0, point(150, 0, 0)) check(d == 50 and x == 100 and z == 0)\n"
		 "d, x, y, z = DistSegmentToPt2D(point(10, 10), 100, 0, 0, point(150, 50), true)\n"
		 "check(d == 56 and x == 110 and y == 10 and z == 2147483647)\n"
		 "d, x, y = DistSegmentToPt2D2(point(7, 7), point(7, 7), a) check(x == 7 and y == 7)\n"
		 "local r = {DistSegmentToPt(point(0, 0, 0), point(-2147483648, 0, 0), point(1, 1, 1))}\n"
		 "check(#r == 1 and r[1] == 2147483647)",
		 ""},
		{"check(DistSegmentToPt2D(point(0, 0), point(1, 1), point(2, 2), 1) == 0)",
		 "VEX::l_DistSegmentToPt: Expected boolean or nil"},
		{"check(DistSegmentToPt2(point(0, 0), point(1, 1)) == 0)", "VEX::l_DistSegmentToPt: Invalid Number of Arguments"},
	});
}

// Axis vectors and ray parameters are fixed-point with 4096 standing for 1.0, so a parameter of
// 8192 means twice the distance between the two given points.
TEST_F(GeometryScriptTest, VectorsPlanesAndRaysOfPointsAndObjects)
{
	// This is the engine object behind the script global b, kept so that its angle can be written
	// directly after the first batch.
	GameObject* object = Obj("b");
	// SignExtend keeps the low 32 bits, so 0x17FFFFFFF becomes 0x7FFFFFFF. ClosestPtPointSegment
	// clamps the point but not the parameter: x = 150 on a segment of 100 returns its end with 1.5
	// * 4096 = 6144. The ray from z = 100 through z = 50 reaches z = 0 after two such steps, hence
	// 8192. Swapping two plane points flips the normal and the distance's sign; the packed
	// distance starts at bit 32, and the two bits above it read 2 for the upward plane and 1 for
	// the downward one.
	RunCases({
		{"check(SignExtend(0x17FFFFFFF) == 2147483647 and SignExtend(0xFFFFFFFF) == -1 and SignExtend(0x1FFFFFFFF) == -1 "
		 "and SignExtend(0x80000000) == -2147483648)",
		 ""},
		{"check(SignExtend('1') == nil)", "VEX::l_SignExtend: Expected number"},
		{"check(IntersectRayWithBox(point(0, 0), point(50, 50), box(-100, -100, 100, 100)) == point(50, 50))\n"
		 "check(IntersectRayWithBox(point(0, 0), point(200, 100), box(-100, -100, 100, 100)) == point(100, 50))",
		 ""},
		{"check(IntersectRayWithBox(point(0, 0), point(1, 1)) == nil)",
		 "VEX::l_IntersectRayWithBox: Invalid Number of Arguments"},
		// From a point on the box's left edge line the second test of the pair
		// would divide by 0.
		{"check(IntersectRayWithBox(point(-100, 0), point(50, 50), box(-100, -100, 100, 100)) == nil)",
		 "VEX::l_IntersectRayWithBox: ray parallel to a box edge"},
		{"local x, y, z = GetAxisVectors(a) check(x == point(4096, 0, 0) and y == point(0, 4096, 0) and z == point(0, 0, "
		 "4096))",
		 ""},
		{"check(GetAxisVectors({}) == false)", "VEX::l_GetAxisVectors: Expected luaGameObject"},
		{"check(ProjectPointOnPlane(point(0, 0, 0), point(0, 0, 4096), point(5, 6, 7)) == point(5, 6, 7))\n"
		 "check(ProjectPointOnPlane(point(0, 0, 10), point(0, 0, 4096), point(5, 6, 7)) == point(5, 6, -3))\n"
		 "check(ProjectPointOnLine(point(0, 0, 0), point(100, 0, 0), point(30, 40, 50)) == point(30, 0, 0))\n"
		 "check(IsPointInFrontOfPlane(point(0, 0, 0), point(0, 0, 7), point(5, 5, 1)) and not IsPointInFrontOfPlane("
		 "point(0, 0, 0), point(0, 0, 7), point(5, 5, 0)))",
		 ""},
		{"check(ProjectPointOnLine(point(1, 1, 1), point(1, 1, 1), point(5, 5, 5)) == false)",
		 "VEX::l_ProjectPointOnLine: (b - a).Length2() > 0"},
		{"check(ClosestPtPointRay(point(0, 0, 0), point(100, 0, 0), point(-50, 10, 0)) == point(-50, 0, 0))\n"
		 "local p, t = ClosestPtPointSegment(point(0, 0, 0), point(100, 0, 0), point(150, 10, 0))\n"
		 "check(p == point(100, 0, 0) and t == 6144)\n"
		 "p, t = IntersectRayPlane(point(0, 0, 100), point(0, 0, 50), point(0, 0, 0), point(100, 0, 0), point(0, 100, "
		 "0))\n"
		 "check(p == point(0, 0, 0) and t == 8192)",
		 ""},
		{"check(IntersectRayPlane(point(0, 0, 100), point(10, 0, 100), point(0, 0, 0), point(100, 0, 0), point(0, 100, "
		 "0)) == 0)",
		 "VEX::l_IntersectRayPlane: Dot(n, q - s) != 0"},
		// The plane z = 1000: normal (0, 0, 32767), distance 32767.
		{"local p = PlaneFromPoints(point(0, 0, 1000), point(1000, 0, 1000), point(0, 1000, 1000), true)\n"
		 "check(p == (32767 << 32) | (1 << 63))\n"
		 "check(PlaneFromPoints(0, 0, 1000, 0, 1000, 1000, 1000, 0, 1000) == (-32767 << 32) & 0x3FFFFFFF00000000 | (1 << "
		 "62))",
		 ""},
		{"check(PlaneFromPoints(point(0, 0, 0), point(1, 1, 1), point(2, 2, 2)) == 0)",
		 "VEX::l_PlaneFromPoints: CrossProduct(q - p, r - p).Length2() > 0"},
		{"check(PlaneFromPoints(point(0, 0, 0), point(1, 1), point(2, 2, 2)) == 0)",
		 "VEX::l_PlaneFromPoints: q.IsValid() && q.IsValidZ()"},
		{"check(PlaneFromPoints(point(0, 0, 0), point(1, 0, 0), point(0, 1, 0), 1) == 0)",
		 "VEX::l_PlaneFromPoints: Expected boolean or nil"},
	});
	// Half a turn about the vertical: a component of -1.0 reads -4095.
	object->m_angle = 10800;
	// The turn reverses x and y but leaves z at 4096. These checks are exact, so -4096 would fail.
	RunCases({{"local x, y, z = GetAxisVectors(b) check(x == point(-4095, 0, 0) and y == point(0, -4095, 0) and z == "
			   "point(0, 0, 4096))",
			   ""}});
}

// An orientation is an axis of length 4096 plus an angle in minutes, 21600 to a full turn. A
// quarter turn is 5400, and -5400 comes back as 21600 - 5400 = 16200.
TEST_F(GeometryScriptTest, OrientationsComposeConvertAndAimObjects)
{
	// Needed for the tilt at the end, which is set straight on the object's fields.
	GameObject* object = Obj("b");
	// Axes are numbered from 1 for x. Aiming x at -y gives 5400 about a downward axis, not 16200
	// about an upward one. OrientationToAxisAngle needs any two of its three vectors. The order of
	// cases matters: a and b must be unmoved for the centre of masses, (1000 + 5000) / 2 = 3000,
	// and b must still be at angle 0 for 1000 + 500 to give 1500. The last case swings a half a
	// turn around x = 2000, from 1000 to 3000.
	RunCases({
		{"local up, yaw = OrientationFromAxisAngle(point(0, 0, 4096), 5400) check(up == point(0, 0, 4096) and yaw == "
		 "5400)\n"
		 "up, yaw = OrientationFromAxisAngle(point(0, 0, 4096), -5400) check(yaw == 16200)",
		 ""},
		{"local axis, angle = ComposeRotation(point(0, 0, 4096), 1000, point(0, 0, 4096), 2000) check(axis == point(0, 0, "
		 "4096) and angle == 3000)",
		 ""},
		{"local axis, angle = OrientAxisToVector(1, point(4096, 0, 0)) check(axis == point(0, 0, 4096) and angle == 0)\n"
		 "axis, angle = OrientAxisToVector(1, 0, 4096, 0) check(axis == point(0, 0, 4096) and angle == 5400)\n"
		 "local x, y, z, w = OrientAxisToVectorXYZ(1, 0, -5, 0) check(x == 0 and y == 0 and z == -4096 and w == 5400)",
		 ""},
		{"local r = {OrientAxisToVectorXYZ(1, 0, 0, 0)} check(#r == 4 and r[1] == 0 and r[2] == 0 and r[3] == 0 and r[4] "
		 "== 0)",
		 "VEX::l_OrientAxisToVectorXYZ: !vector.IsZero()"},
		{"local axis, angle = OrientationToAxisAngle(point(0, 4096, 0), point(-4096, 0, 0), point(0, 0, 0), 1)\n"
		 "check(axis == point(0, 0, 4096) and angle == 5400)",
		 ""},
		{"check(OrientationToAxisAngle(point(4096, 0, 0), point(0, 0, 0), point(0, 0, 0), 1) == nil)",
		 "VEX::l_OrientationToAxisAngle: x && y || x && z || y && z"},
		{"check(OrientationToAxisAngle(point(4096, 0, 0), point(0, 4096, 0), point(0, 0, 0), 3) == nil)",
		 "VEX::l_OrientationToAxisAngle: primary >= 1 && primary <= 3"},
		{"local axis, angle = OrientAxisToObjAxis(1, a) check(axis == point(0, 0, 4096) and angle == 0)\n"
		 "local x, y, z, w = OrientAxisToObjAxisXYZ(1, a, 2) check(z == 4096 and w == 5400)",
		 ""},
		{"check(OrientAxisToObjAxis2D(1, 5) == nil)", "VEX::l_OrientAxisToObjAxis2D: Expected luaGameObject"},
		{"local axis, angle = GetRotationBetweenObjects(a, a):GetAxisAngle() check(angle == 0)\n"
		 "check(GetRotationBetweenObjects(a, a) == quaternion(point(0, 0, 4096), 0))",
		 ""},
		{"check(GetRotationBetweenObjects(a) == false)",
		 "VEX::l_GetRotationBetweenObjects: Invalid Number of Arguments"},
		{"check(CenterOfMasses({a, b}) == point(3000, 2000, a:GetVisualPos():z()))", ""},
		{"check(CenterOfMasses(5) == false)", "VEX::l_CenterOfMasses: Expected table of objects"},
		{"RotateObject(b, point(0, 0, 4096), 1000, point(0, 0, 4096), 500)\n"
		 "check(b:GetAngle() == 1500 and b:GetAxis() == point(0, 0, 4096))",
		 ""},
		{"check(RotateObjectsAroundCenter({a}, 'x') == nil)", "VEX::l_RotateObjectsAroundCenter: Expected quaternion"},
		{"local p = a:GetVisualPos() RotateObjectsAroundCenter({a}, 0) check(a:GetVisualPos() == p)\n"
		 "RotateObjectsAroundCenter({a}, 10800, point(2000, 2000)) check(a:GetVisualPos():x() == 3000)",
		 ""},
	});
	// The 2D form follows the object's own axis only when it is vertical.
	object->m_axis[0] = 4096, object->m_axis[1] = 0, object->m_axis[2] = 0;
	// Replaces the 1500 that RotateObject left on b; the axis is overwritten too, so the next
	// checks do not depend on the earlier cases.
	object->m_angle = 5400;
	// The full form returns b's own axis and angle, while the 2D form answers with a vertical axis
	// and angle 0 because b is tipped about x.
	RunCases({{"local axis, angle = OrientAxisToObjAxis(1, b, 1) check(axis == point(4096, 0, 0) and angle == 5400)\n"
			   "axis, angle = OrientAxisToObjAxis2D(1, b, 1) check(axis == point(0, 0, 4096) and angle == 0)",
			   ""}});
}

// Fitting works in the vertical plane through the origin and the target, so a target straight
// above has no horizontal run and returns no values at all. The arc length must exceed the
// straight distance: 6000 against about 5099 for the parabola's target.
TEST_F(GeometryScriptTest, CurvesFitEvaluatePackAndSample)
{
	// The target (3000, 4000) is 5000 away on the plane, so the parabola is evaluated there and
	// should be near the height 1000, within 5. Coefficients are divided by the scale, 7000 / 1000
	// = 7, and its sign does not change the value. Packing forces the first and last x to 0 and
	// 255000 and cuts the rest to steps of 1000, so 127500 becomes 127000. LerpRandRange accepts
	// its bounds in either order, and a single bound n stays below n. DistParabolaToPt takes 0 in
	// place of the apex for a straight line.
	RunCases({
		{"check(select('#', ParabolaToPointArcLength(point(0, 0, 500), 1000)) == 0)\n"
		 "check(select('#', CatenaryToPointArcLength(point(0, 0, 500), 1000)) == 0)",
		 ""},
		// The fitted parabola runs through the target and opens upward.
		{"local a, b, c, s = ParabolaToPointArcLength(point(3000, 4000, 1000), 6000)\n"
		 "check(a > 0 and c == 0 and s == 1000000)\n"
		 "local y = ParabolaValueAt(5000, a, b, 0, s) check(y >= 995 and y <= 1005)\n"
		 "check(ParabolaValueAt(5000, a, b, 0, -s) == y and ParabolaValueAt(77, 0, 0, 7000, 1000) == 7)",
		 ""},
		// The fitted catenary runs through both ends; a mostly-y target gives -S.
		{"local a, x0, y0, s = CatenaryToPointArcLength(point(4000, 0, 1000), 6000, 1000, 1000)\n"
		 "check(s == 1000 and a > 0)\n"
		 "local y = CatenaryValueAt(0, a, x0, y0, s) check(y >= -2 and y <= 2)\n"
		 "y = CatenaryValueAt(4000, a, x0, y0, s) check(y >= 995 and y <= 1005)\n"
		 "local _, _, _, s2 = CatenaryToPointArcLength(point(-10, -4000, 0), 6000) check(s2 == -1)",
		 ""},
		{"check(ParabolaValueAt(1, 1, 1, 1, 0) == 0)", "VEX::l_ParabolaValueAt: S != 0"},
		{"local packed = PackCurveParams(point(5000, 1000), point(127500, 255000), point(200000, 0), point(9, 255000), "
		 "20)\n"
		 "local p1, p2, p3, p4, max10 = UnpackCurveParams(packed)\n"
		 "check(p1:x() == 0 and p4:x() == 255000 and max10 == 20 and p2:y() == 255000 and p3:y() == 0)\n"
		 "check(p2:x() == 127000 and CurveParamsSample(packed, 100, 100) == 0)\n"
		 "check(CurveParamsSample(packed, 50, 100) == 198 and PackCurveParams(0, 0, 0, 0, 0, 0, 0, 0) == 10 << 48)",
		 ""},
		{"check(PackCurveParams(0, 0, 0.5, 0, 0, 0, 0, 0) == nil)", "Not an integer"},
		{"check(CurveParamsSample(1, 1) == 0)", "VEX::l_CurveParamsSample: Invalid Number of Arguments"},
		{"check(CurveParamsSample(1, 1, 0) == 0)", "VEX::l_CurveParamsSample: scale != 0"},
		{"check(CatenaryValueAt(1, 0, 1, 1, 1) == 0)", "VEX::l_CatenaryValueAt: a != 0"},
		{"for _, seed in ipairs({0, 1, 12345678901, -7, 0x7FFFFFFF}) do\n"
		 "  local v = LerpRandRange(seed, 5, 1) check(v == LerpRandRange(seed, 1, 5) and v >= 1 and v <= 5)\n"
		 "  local n = LerpRandRange(seed, 10) check(n >= 0 and n < 10)\n"
		 "end\n"
		 "check(LerpRandRange(0x7FFFFFFF, 0x100000000) == 0xFFFFFFFE)",
		 ""},
		{"check(LerpRandRange(1) == 0)", "VEX::l_LerpRandRange: Invalid Number of Arguments"},
		{"check(DistParabolaToPt(point(0, 0, 0), point(1000, 0, 0), point(500, 0, 500), point(500, 0, 800)) == 300)\n"
		 "local d, x, y, z = DistParabolaToPt(point(0, 0, 0), point(1000, 0, 0), 0, point(500, 300, 0))\n"
		 "check(d == 300 and x == 500 and y == 0 and z == 0)",
		 ""},
		{"check(DistParabolaToPt(point(0, 0), point(1000, 0, 0), 0, point(0, 0, 0)) == 2147483647)",
		 "VEX::l_DistParabolaToPt: ptFrom.IsValidZ() && ptTo.IsValidZ() && ptRef.IsValidZ()"},
	});
}

} // namespace
