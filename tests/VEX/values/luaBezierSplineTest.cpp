// Cubic splines as scripts use them on the engine's main state: evaluation,
// bounds, lengths and travel, shapes and construction, and distances.
#include "MOR/core/appRegistry.h"
#include "testSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

namespace {

// S is the straight spline along x from (0, 0) to (3000, 0); Q a quarter
// circle of radius 10000 about the origin.
class Splines : public test::ScriptLibTest {
protected:
	// Builds the globals that the chunks below share. Q's handles are 5523 long for a radius of
	// 10000, the usual 0.5523 ratio with which one cubic follows a quarter circle closely but not
	// exactly, so tests on Q compare with ranges or a known point.
	void SetUp() override
	{
		// Comes before the chunk, which calls point as soon as it runs.
		VEX::RegisterLuaModules(L);
		// vals joins its arguments' tostring texts with commas. It counts them with select('#'),
		// so a nil or false among them still shows up, and the extra parentheses around select(i,
		// ...) cut it to one value. Without them tostring would be handed the rest of the list
		// too.
		ASSERT_EQ(test::RunIn(L, "S = {point(0, 0), point(1000, 0), point(2000, 0), point(3000, 0)} "
								 "Q = {point(10000, 0), point(10000, 5523), point(5523, 10000), point(0, 10000)} "
								 "function vals(...) local t = {} for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end "
								 "return table.concat(t, ',') end "
								 "function abs(v) return v < 0 and -v or v end"),
			"");
	}
	// The script state outlives the test, so the four globals are cleared for whichever test runs
	// next.
	void TearDown() override { test::RunIn(L, "S, Q, vals, abs = nil, nil, nil, nil"); }
};

// S has evenly spaced control points, so x is 3000 * c / 4096 and every expected value follows:
// 2048 gives 1500, 1024 gives 750, and the derivative stays at (3000, 0). A second number replaces
// 4096 as the full range, which makes 8192 of 8192 the end. Coefficients outside the range are
// clamped unless the flag after it is true; then 5000 runs on past the end to 3000 * 5000 / 4096 =
// 3662.
TEST_F(Splines, EvaluationRescalesClampsAndChoosesTheDimension)
{
	// Each case pairs a chunk with the report it should log, "" for none. Values come in threes
	// only if all four points have a z: one flat point among them gives two. The coefficients are
	// those of p0 + c*t + b*t^2 + a*t^3, so for S c is 3 * (1000 - 0) = 3000 while b and a vanish.
	// A refused call returns no values at all, which select('#') tells apart from a nil result; a
	// range of 0 is refused because coefficients are divided by it.
	RunCases({
		{"check(const.SplineRange == 4096 and vals(BS3_GetSplinePos(S, 0)) == '0,0')", ""},
		{"check(vals(BS3_GetSplinePos(S, 4096)) == '3000,0' and vals(BS3_GetSplinePos(S[1], S[2], S[3], S[4], 2048)) == '1500,0')",
			""},
		{"for c = 0, 4096, 512 do check(vals(BS3_GetSplineDir2D(S, c)) == '3000,0') end "
		 "check(vals(BS3_GetSplinePosDirCurve2D(S, 1024)) == '750,0,3000,0,0,0')",
			""},
		{"check(vals(BS3_GetSplinePos2D(S, 8192, 8192)) == '3000,0' and vals(BS3_GetSplinePos(S, 5000)) == '3000,0')", ""},
		{"check(vals(BS3_GetSplinePos(S, 5000, 4096, true)) == '3662,0' and vals(BS3_GetSplinePos(S, -10)) == '0,0')", ""},
		{"local s = {point(0, 0, 0), point(1000, 0, 0), point(2000, 0, 0), point(3000, 0, 300)} "
		 "check(vals(BS3_GetSplinePos(s, 4096)) == '3000,0,300' and vals(BS3_GetSplinePos2D(s, 4096)) == '3000,0') "
		 "check(select('#', BS3_GetSplinePosDirCurve(s, 0)) == 9 and select('#', BS3_GetSplineDir(s, 0)) == 3)",
			""},
		{"check(select('#', BS3_GetSplinePos({point(0, 0), point(1, 1, 1), point(2, 2, 2), point(3, 3, 3)}, 0)) == 2)", ""},
		{"local p0, c, b, a = BS3_GetSplineCoefs(S) check(p0 == point(0, 0) and c == point(3000, 0, 0) and b == point(0, 0, 0) and a == b)",
			""},
		{"check(select('#', BS3_GetSplinePos(S, 10, 0)) == 0)", "VEX::l_BS3_EvalSpline: nMaxCoef != 0"},
		{"check(select('#', BS3_GetSplinePos({S[1], S[2], S[3], S[4], S[1]}, 0)) == 0)",
			"VEX::l_BS3_EvalSpline: Table of 4 points expected"},
		{"check(select('#', BS3_GetSplinePos({S[1], S[2], S[3], 4}, 0)) == 0)",
			"VEX::l_BS3_EvalSpline: Table of 4 points expected"},
		{"check(select('#', BS3_GetSplinePos(S[1], S[2], S[3], 4, 0)) == 0)", "VEX::l_BS3_EvalSpline: Expected point"},
		{"check(select('#', BS3_GetSplinePos(S, 'x')) == 0)", "VEX::l_BS3_EvalSpline: Expected number"},
		{"check(select('#', BS3_GetSplinePos(S, 1, 4096, 3)) == 0)", "VEX::l_BS3_EvalSpline: Expected boolean or nil"},
		{"check(select('#', BS3_GetSplineCoefs(S[1], S[2], S[3], S[4], nil)) == 0)",
			"VEX::l_BS3_GetSplineCoefs: Invalid Number of Arguments"},
	});
}

// A spline counts as invalid when an end point coincides with its own handle, since the tangent
// there would be zero; two equal middle points do no harm.
TEST_F(Splines, ValidityBoundsAndTheStatsStubs)
{
	// Both bounds enclose the control points rather than the curve. The circle is centred at (200,
	// 0) and reaches the handle (100, 400): the root of 100^2 + 400^2 is 412. The box takes its
	// -10 and 9 from handles that the curve never touches, and its maximum is the largest
	// coordinate itself, not one past it. The two stats functions accept their arguments and
	// return nothing.
	RunCases({
		{"local A, B, C = point(0, 0), point(10, 0), point(20, 5) "
		 "check(BS3_IsSplineValid(A, A, B, C) == false and BS3_IsSplineValid(A, B, C, C) == false and BS3_IsSplineValid(A, B, B, C) == true)",
			""},
		{"check(tostring(BS3_BCircle(point(0, 0), point(100, 400), point(300, -400), point(400, 0))) == '(200, 0, 412)')", ""},
		{"local b = BS3_BBox({point(0, 5, 1), point(-10, 0, 2), point(4, 9, 3), point(3, 2, 4)}) "
		 "check(vals(b:minx(), b:miny(), b:maxx(), b:maxy()) == '-10,0,4,9' and b:minz() == 1 and b:maxz() == 4)",
			""},
		{"check(select('#', BS3_StatsUsage(1, 'x')) == 0 and select('#', BS3_StatsReset()) == 0)", ""},
	});
}

// The shorter test answers with the length itself when it is within the limit, limit included, and
// with false otherwise or without a limit. Callers can therefore use the result both as a
// condition and as a number.
TEST_F(Splines, LengthsShorterTestsAndTravel)
{
	// S measures 3000 for every count from 1 to 12, but a count of 0 or less gives length 0. The
	// flag false selects a coarser search, 2050 instead of 2048 for half the length, and answers 0
	// instead of 4096 when the length lies beyond the end. Travel accepts any stop between its two
	// distances: 1408 is 1031 along, inside 1000 to 1100. If the end itself lies in the window, it
	// is the stop. When the window is out of reach, the answer is false and the length available,
	// here 0 or 3000.
	RunCases({
		{"for n = 1, 12 do check(BS3_GetSplineLength2D(S, n) == 3000 and BS3_GetSplineLength3D(S, n) == 3000) end "
		 "check(BS3_GetSplineLength2D(S) == 3000 and BS3_GetSplineLength2D(S, 0) == 0 and BS3_GetSplineLength2D(S, -3) == 0)",
			""},
		{"check(BS3_IsSplineShorter2D(S, 3000) == 3000 and BS3_IsSplineShorter2D(S, 2999) == false and BS3_IsSplineShorter2D(S) == false)",
			""},
		{"check(BS3_IsSplineShorter3D({point(0, 0, 0), point(0, 0, 100), point(0, 0, 200), point(0, 0, 300)}, 300) == 300)", ""},
		{"check(BS3_GetSplineCoefForLength2D(S, 1500) == 2048 and BS3_GetSplineCoefForLength2D(S, 1500, false) == 2050)", ""},
		{"check(vals(BS3_GetSplineCoefForLength2D(S, 5000), BS3_GetSplineCoefForLength2D(S, 5000, false), BS3_GetSplineCoefForLength2D(S, 0)) == '4096,0,0')",
			""},
		{"local p, d, c = BS3_AdvanceSpline2D(S, 0, 4096, 1000, 1100) check(tostring(p) == '(1031, 0)' and tostring(d) == '(3000, 0)' and c == 1408)",
			""},
		{"local p, d, c = BS3_AdvanceSpline2D(S, 0, 4096, 2000, 3100) check(tostring(p) == '(3000, 0)' and c == 4096)", ""},
		{"check(vals(BS3_AdvanceSpline2D(S, 100, 100, 1, 2)) == 'false,0' and vals(BS3_AdvanceSpline2D(S, 0, 4096, 5000, 6000)) == 'false,3000')",
			""},
		{"check(BS3_GetSplineCoefForLength2D(S, 'x') == 0)", "VEX::l_BS3_GetSplineCoefForLength2D: Expected number"},
		{"check(BS3_GetSplineLength2D(S, {}) == 0)", "VEX::l_BS3_GetSplineLength: Expected number"},
		{"check(select('#', BS3_AdvanceSpline2D(S[1], S[2], S[3], S[4], 0, 4096, 1000)) == 0)",
			"VEX::l_BS3_AdvanceSpline2D: Invalid Number of Arguments"},
	});
}

// Degenerate input has defined answers: coincident points have curvature 0 and are not too sharp,
// and a straight spline has no turn centre, so that call returns nothing. Q, of radius 10000, is
// too sharp for a limit of 20000 but not for 5000. Its middle is (4 * 10000 + 3 * 5523) / 8 = 7071
// on both axes.
TEST_F(Splines, ShapeTestsAndConstruction)
{
	// Handles that overshoot the ends, at -100 and 3100, still make a linear spline. Smooth
	// splines place handles a third of the distance along the directions: 1000 of 3000, which
	// integer rounding turns into 999 and 2001. With zero directions the handles fall on the
	// straight line, and z is kept. The first minimum-curve case puts both handles at the corner
	// (1000, 0) where the tangents meet; the last one makes them 70 long, hence 50 - 70 = -20.
	// Reports carry the native function's name, which can differ from the script's.
	RunCases({
		{"check(BS3_GetSplineCurvature2D(S, 100) == 0 and BS3_GetSplineCurvature2D({S[1], S[1], S[1], S[1]}, 100) == 0)", ""},
		{"check(BS3_GetSplineCurvature2D(Q, 1000) > 0)", ""},
		{"check(BS3_IsTooSharp2D(Q, 0, 10) == false and BS3_IsTooSharp2D(Q, 20000, 10) == true and BS3_IsTooSharp2D(Q, 5000, 10) == false)",
			""},
		{"check(BS3_IsTooSharp2D({Q[1], Q[1], Q[3], Q[4]}, 20000, 10) == false)", ""},
		{"check(select('#', BS3_GetTurnCenterPrecise2D(S, 2048)) == 0)", ""},
		{"local c, p = BS3_GetTurnCenterPrecise2D(Q, 2048) check(c:Len2D() < 100 and p == point(7071, 7071))", ""},
		{"check(BS3_IsSplineLinear2D(point(0, 0), point(-100, 0), point(3100, 0), point(3000, 0)) == true)", ""},
		{"local s = {point(0, 0), point(1000, 100), point(2000, 0), point(3000, 0)} "
		 "check(BS3_IsSplineLinear2D(s) == false and BS3_IsSplineLinear2D(s, 600) == true and BS3_IsSplineLinear2D(S, 0) == true)",
			""},
		{"check(vals(BS3_CreateSmoothSpline2D(point(0, 0, 500), point(1, 0), point(3000, 0, 500), point(1, 0))) == "
		 "'(0, 0),(999, 0),(2001, 0),(3000, 0)')",
			""},
		{"check(vals(BS3_CreateSmoothSpline2D(point(0, 0, 500), point(0, 0), point(3000, 0, 500), point(0, 0))) == "
		 "'(0, 0, 500),(1000, 0, 500),(2000, 0, 500),(3000, 0, 500)')",
			""},
		{"check(vals(BS3_CreateSmoothSpline3D(point(0, 0, 0), point(0, 0, 1), point(0, 0, 3000), point(0, 0, 1))) == "
		 "'(0, 0, 0),(0, 0, 999),(0, 0, 2001),(0, 0, 3000)')",
			""},
		{"check(vals(BS3_GetMinCurveSpline2D(point(0, 0), point(1, 0), point(1000, 1000), point(0, 1))) == "
		 "'(0, 0),(1000, 0),(1000, 0),(1000, 1000)')",
			""},
		{"check(vals(BS3_GetMinCurveSpline2D(point(0, 0), point(1, 0), point(50, 50), point(0, 1), 7)) == "
		 "'(0, 0),(70, 0),(50, -20),(50, 50)')",
			""},
		{"check(BS3_GetMinCurveSpline2D(point(0, 0), point(1, 0), point(50, 50)) == false)",
			"VEX::l_GetMinCurveSpline2D: Invalid Number of Arguments"},
		{"check(BS3_GetMinCurveSpline2D(point(0, 0), point(1, 0), point(50, 50), point(0, 1), 'x') == false)",
			"VEX::l_GetMinCurveSpline2D: Expected number"},
		{"check(BS3_GetSplineCurvature2D(S) == 0)", "VEX::l_BS3_GetSplineCurvature2D: Invalid Number of Arguments"},
		{"check(select('#', BS3_CreateSmoothSpline3D(point(0, 0), point(1, 0), point(50, 50))) == 0)",
			"VEX::l_BS3_CreateSmoothSpline: Invalid Number of Arguments"},
	});
}

// Distance queries return the distance, the nearest point on the spline and its coefficient, with
// the other shape's nearest point in between where there is one. A coefficient range restricts the
// search: ending at 1024, the nearest point is (750, 0), and 750 and 400 make 850. Range ends
// outside 0 to 4096 are refused, not clamped as in evaluation, and the point distance takes its
// spline only as a table.
TEST_F(Splines, DistancesToPointsSegmentsCirclesAndSplines)
{
	// The circle of radius 500 around (1500, 400) cuts the axis 300 to either side, since 500^2 -
	// 400^2 = 300^2, and the check accepts both crossings. A single point given to the line
	// distance acts like a segment from there to the origin, which touches S at its start. The
	// segment from y 500 to y -300 crosses after 5/8 of its way, at x 1625, so c is 1625 * 4096 /
	// 3000, about 2219.
	RunCases({
		{"local p, c = BS3_GetSplineClosestPoint2D(S, point(1500, 400)) check(tostring(p) == '(1500, 0)' and c == 2048)", ""},
		{"local p, c = BS3_GetSplineClosestPoint2D(S[1], S[2], S[3], S[4], point(1500, 400), 1) check(c == 2048)", ""},
		{"check(vals(BS3_GetSplineToPointDist2D(S, point(1500, 400))) == '400,(1500, 0),2048')", ""},
		{"check(vals(BS3_GetSplineToPointDist2D(S, point(1500, 400), 0, 0, 1024)) == '850,(750, 0),1024')", ""},
		{"check(BS3_GetSplineToPointDist2D(S, point(1500, 400), 0, 0, 5000) == false)",
			"VEX::l_GetSplineToPointDist2D: nCoefEnd >= 0 && nCoefEnd <= BS3RANGE"},
		{"check(BS3_GetSplineToPointDist2D(S, point(1500, 400), 0, -1) == false)",
			"VEX::l_GetSplineToPointDist2D: nCoefStart >= 0 && nCoefStart <= BS3RANGE"},
		{"check(select('#', BS3_GetSplineToPointDist2D(S[1], S[2], S[3], S[4], point(1, 1))) == 0)",
			"VEX::l_GetSplineToPointDist2D: Table of 4 points expected"},
		{"local d, p, q, c = BS3_GetSplineToCircleDist2D(S, point(1500, 400, 7), 0) "
		 "check(d == 400 and tostring(p) == '(1500, 0)' and q == point(1500, 400, 7) and c == 2048)",
			""},
		{"local d, p, q = BS3_GetSplineToCircleDist2D(S, point(1500, 400), 500) "
		 "check(d <= 1 and abs(abs(p:x() - 1500) - 300) <= 2 and q:z() == nil)",
			""},
		{"local d, p, q, c = BS3_GetSplineToLineDist2D(S, point(1500, 400)) check(d <= 1 and p:Len2D() <= 1 and c <= 2)", ""},
		{"local d, p, q, c = BS3_GetSplineToLineDist2D(S, point(1000, 500), point(2000, -300)) "
		 "check(d <= 1 and abs(p:x() - 1625) <= 2 and abs(q:x() - 1625) <= 2 and abs(c - 2219) <= 3)",
			""},
		{"check(vals(BS3_GetSplineToSplineDist2D(S, S)) :match('^0,'))", ""},
		{"local d, p, q = BS3_GetSplineToSplineDist2D(S, {point(1500, -1000), point(1500, -300), point(1500, 300), point(1500, 1000)}) "
		 "check(d <= 1 and abs(p:x() - 1500) <= 1)",
			""},
		{"check(select('#', BS3_GetSplineToSplineDist2D(S, S, 0, 0, 4096, -1)) == 0)",
			"VEX::l_GetSplineToSplineDist2D: nCoefStart2 >= 0 && nCoefStart2 <= BS3RANGE"},
	});
}

// The comparison is strict: at a distance of 400 a limit of 400 answers false and 401 true. A
// limit of 0 or less answers true whatever the distance.
TEST_F(Splines, IsCloserAnswersFromTheBoxesWhereTheyDecide)
{
	// The point (7500, 7500) lies inside Q's box, so only the curve can decide: it is about 10607
	// from the origin and so 607 from the arc, between the limits 400 and 800. The crossing
	// splines have boxes without height or width, so an overlap test that demands a positive area
	// would miss them.
	RunCases({
		{"check(BS3_IsCloser2D(S, point(1500, 400), 0) and BS3_IsCloser2D(S, point(1500, 400), -5))", ""},
		{"check(BS3_IsCloser2D(S, point(1500, 400), 300) == false and BS3_IsCloser2D(S, point(1500, 400), 500) == true)", ""},
		{"check(BS3_IsCloser2D(S, point(1500, 400), 401, -1) == true and BS3_IsCloser2D(S, point(1500, 400), 400) == false)", ""},
		// Splines lying along an axis have flat boxes that still meet.
		{"check(BS3_IsCloser2D(S, {point(1500, -1000), point(1500, -300), point(1500, 300), point(1500, 1000)}, 10))", ""},
		{"check(BS3_IsCloser2D(S, {point(0, 500), point(1000, 500), point(2000, 500), point(3000, 500)}, 400) == false)", ""},
		{"check(BS3_IsCloser2D(Q, point(7500, 7500), 800) == true and BS3_IsCloser2D(Q, point(7500, 7500), 400) == false)", ""},
		{"check(select('#', BS3_IsCloser2D(S, point(1, 1))) == 0)", "VEX::l_BS3_IsCloser2D: Invalid Number of Arguments"},
		{"check(select('#', BS3_IsCloser2D(S, 5, 10)) == 0)", "VEX::l_BS3_IsCloser2D: Expected point"},
	});
}

} // namespace
