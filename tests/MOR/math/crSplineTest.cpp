/*
 * Checks cubic splines given by four control points: their polynomial form, lengths, curvature,
 * closest approach and the functions that build them. Coordinates are integer millimetres, and
 * nInvalidZ in z marks a point without height. Most queries run on the coefficients, which the
 * Coefs helper derives from the control points. The integer functions take the parameter as 0 to
 * 4096 and the distance searches as 0 to 1. Those searches return squared metres, so a gap of 10 m
 * reads as 100.
 */
#include "MOR/math/crSpline.h"

#include "tests/MOR/math/mathPrint.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using MOR::BS3Spline;
using MOR::BS3SplineCoefs;
using MOR::nInvalidZ;
using MOR::Point;

// Evenly spaced control points make the position linear in the parameter, so lengths and
// parameters on these two can be worked out by hand.
const BS3Spline kStraight2D{{{0, 0, nInvalidZ}, {1000, 0, nInvalidZ}, {2000, 0, nInvalidZ}, {3000, 0, nInvalidZ}}};
const BS3Spline kStraight3D{{{0, 0, 0}, {1000, 0, 0}, {2000, 0, 0}, {3000, 0, 0}}};
// A quarter circle of radius 10 m about the origin, from (10000, 0) to (0, 10000).
const BS3Spline kArc{{{10000, 0, nInvalidZ}, {10000, 5523, nInvalidZ}, {5523, 10000, nInvalidZ}, {0, 10000, nInvalidZ}}};

BS3SplineCoefs Coefs(const BS3Spline& s)
{
	BS3SplineCoefs k;
	MOR::BS3_CalcSplineCoefs(s, k);
	return k;
}

TEST(BS3Spline, CoefficientsAndEvaluation)
{
	const BS3Spline s{{{0, 0, 0}, {1000, 0, 100}, {2000, 1000, 0}, {3000, 1000, 0}}};
	const BS3SplineCoefs k = Coefs(s);
	EXPECT_EQ(k.p0, (Point{0, 0, 0}));
	// c is 3 (P1 - P0), b is 3 (P0 - 2 P1 + P2) and a is P3 - P0 - 3 (P2 - P1). For y this gives
	// 0, 3 * 1000 = 3000 and 1000 - 3000 = -2000.
	EXPECT_EQ(k.c, (Point{3000, 0, 300}));
	EXPECT_EQ(k.b, (Point{0, 3000, -600}));
	EXPECT_EQ(k.a, (Point{0, -2000, 300}));
	Point mid;
	MOR::BS3SplinePos(k, 2048, &mid);
	EXPECT_EQ(mid, (Point{1500, 500, 37})); // (P0 + 3 P1 + 3 P2 + P3) / 8, truncated per step
	// A null output has to be accepted.
	MOR::BS3SplinePos(k, 2048, nullptr);

	// A missing z makes the coefficients that need it missing; a 2D spline
	// has no z terms at all.
	BS3Spline partial = s;
	partial.p[2].z = nInvalidZ;
	const BS3SplineCoefs kp = Coefs(partial);
	// c needs only the first two points, so it survives the gap in the third.
	EXPECT_EQ(kp.c.z, 300);
	EXPECT_EQ(kp.b.z, nInvalidZ);
	EXPECT_EQ(kp.a.z, nInvalidZ);
	const BS3SplineCoefs k2 = Coefs(kStraight2D);
	EXPECT_EQ(k2.p0.z, nInvalidZ);
	EXPECT_EQ(k2.a.z, 0);
	EXPECT_EQ(k2.c.z, 0);
}

TEST(BS3Spline, Lengths)
{
	// On a straight line the chords must add up to the full length for any step count, also where
	// 3000 does not divide evenly.
	for (int n = 1; n <= 40; ++n) {
		EXPECT_EQ(MOR::BS3SplineLength2D(kStraight2D, n), 3000u) << n;
		EXPECT_EQ(MOR::BS3SplineLength(kStraight3D, n), 3000u) << n;
	}
	EXPECT_EQ(MOR::BS3SplineLength2D(kStraight2D, 0), 0u);
	EXPECT_NEAR(MOR::BS3SplineLength2D(kArc, 40), 15708, 30); // a quarter of 2 pi 10 m, by truncated chords
	// Without heights the general length falls back to the 2D result.
	EXPECT_EQ(MOR::BS3SplineLength(Coefs(kArc), 40), MOR::BS3SplineLength2D(kArc, 40));

	struct Case {
		// The limit is passed by reference and comes back as the length when the spline fits,
		// otherwise unchanged. A spline exactly as long as the limit still counts as fitting.
		int32_t limit;
		bool shorter;
		int32_t out;
	} cases[] = {{5000, true, 3000}, {3000, true, 3000}, {2999, false, 2999}, {100, false, 100}, {-1, false, -1}};
	for (const Case& c : cases) {
		int32_t l2 = c.limit, l3 = c.limit;
		EXPECT_EQ(MOR::BS3IsSplineShorter2D(kStraight2D, l2, 10), c.shorter) << c.limit;
		EXPECT_EQ(MOR::BS3IsSplineShorter3D(kStraight3D, l3, 10), c.shorter) << c.limit;
		EXPECT_EQ(l2, c.out);
		EXPECT_EQ(l3, c.out);
	}
}

TEST(BS3Spline, ParameterAtALength)
{
	EXPECT_NEAR(MOR::BS3SplineCoefForLength2D(kStraight2D, 1500, true), 2048, 3);
	// With false the length is measured from the end: 1000 back from 3000 is two thirds of the
	// way, 4096 * 2 / 3 = 2731. A length beyond the spline stops at the far end, which is 4096 or
	// 0 depending on the direction.
	EXPECT_NEAR(MOR::BS3SplineCoefForLength2D(kStraight2D, 1000, false), 2731, 3);
	EXPECT_EQ(MOR::BS3SplineCoefForLength2D(kStraight2D, 5000, true), 4096);
	EXPECT_EQ(MOR::BS3SplineCoefForLength2D(kStraight2D, 5000, false), 0);
	EXPECT_EQ(MOR::BS3SplineCoefForLength2D(kStraight2D, 0, true), 0);
	const BS3Spline loop{{{0, 0, nInvalidZ}, {1000, 1000, nInvalidZ}, {-1000, 1000, nInvalidZ}, {0, 0, nInvalidZ}}};
	EXPECT_EQ(MOR::BS3SplineCoefForLength2D(loop, 100, true), 0); // the ends coincide
}

TEST(BS3Spline, CurvatureAndSharpness)
{
	EXPECT_EQ(MOR::BS3SplineCurvature2D(kStraight2D, 100), (Point{0, 0, 0}));
	// The arc turns by step / radius between chords one step long.
	const Point arc = MOR::BS3SplineCurvature2D(kArc, 1000);
	// 1000 / 10000 is 0.1 radian, or 344 minutes of arc; doubling the step below doubles the
	// angle.
	EXPECT_NEAR(arc.x, 344, 15); // 0.1 radian
	EXPECT_EQ(arc.y, arc.x);
	EXPECT_EQ(arc.z, 0);
	EXPECT_NEAR(MOR::BS3SplineCurvature2D(kArc, 2000).x, 688, 30);
	// A spline of 2 mm still samples and ends.
	const BS3Spline tiny{{{0, 0, nInvalidZ}, {1, 1, nInvalidZ}, {2, 1, nInvalidZ}, {2, 0, nInvalidZ}}};
	EXPECT_GE(MOR::BS3SplineCurvature2D(tiny, 1000).x, 0);

	EXPECT_FALSE(MOR::BS3IsTooSharp2D(kStraight2D, 1000000, 10));
	// The radius of the arc is close to 10000, so a minimum of 9900 is met and one of 10100 is
	// not. A minimum of 0 is met by any of its bends.
	EXPECT_FALSE(MOR::BS3IsTooSharp2D(kArc, 9900, 10));
	EXPECT_TRUE(MOR::BS3IsTooSharp2D(kArc, 10100, 10));
	EXPECT_FALSE(MOR::BS3IsTooSharp2D(kArc, 0, 10));
	BS3Spline cusp = kArc;
	// Coinciding first points leave no start tangent, and the limit that the plain arc failed is
	// now passed.
	cusp.p[1] = cusp.p[0];
	EXPECT_FALSE(MOR::BS3IsTooSharp2D(cusp, 10100, 10));
}

TEST(BS3Spline, TurnCenter)
{
	Point center, point;
	ASSERT_TRUE(MOR::BS3TurnCenterPrecise2D(Coefs(kArc), 0.5f, center, point));
	EXPECT_NEAR(point.x, 7071, 5);
	EXPECT_NEAR(point.y, 7071, 5);
	EXPECT_EQ(point.z, nInvalidZ);
	// The cubic's radius of curvature there is 10,062 mm, not 10,000.
	EXPECT_NEAR(center.x, -44, 1);
	EXPECT_NEAR(center.y, -44, 1);
	EXPECT_EQ(center.z, nInvalidZ);
	// A straight line has no turn centre.
	EXPECT_FALSE(MOR::BS3TurnCenterPrecise2D(Coefs(kStraight2D), 0.5f, center, point));
}

TEST(BS3Spline, LinearWithinATolerance)
{
	EXPECT_TRUE(MOR::BS3IsSplineLinear2D(kStraight2D, 0));
	BS3Spline bent = kStraight2D;
	bent.p[1].y = 10; // the start tangent about 34 minutes off the chord
	EXPECT_FALSE(MOR::BS3IsSplineLinear2D(bent, 0));
	EXPECT_FALSE(MOR::BS3IsSplineLinear2D(bent, 30));
	EXPECT_TRUE(MOR::BS3IsSplineLinear2D(bent, 40));
	bent = kStraight2D;
	// The same deviation on the end tangent, so both ends have to be tested.
	bent.p[2].y = -10;
	EXPECT_FALSE(MOR::BS3IsSplineLinear2D(bent, 30));
	EXPECT_TRUE(MOR::BS3IsSplineLinear2D(bent, 40));
	bent = kStraight2D;
	// All points are still on one line, but without a start tangent the spline is not taken as
	// linear, however wide the tolerance.
	bent.p[1] = bent.p[0];
	EXPECT_FALSE(MOR::BS3IsSplineLinear2D(bent, 100));
}

TEST(BS3Spline, ClosestApproach)
{
	const BS3SplineCoefs arc = Coefs(kArc);
	Point closest;
	float t = -1;
	// A point on the curve comes within the precision.
	Point on;
	MOR::BS3SplinePos(arc, 1229, &on);
	EXPECT_LE(MOR::BS3SplineToPointDist2D(arc, on, 1, 0, 1, &closest, &t), 1e-6f);
	EXPECT_NEAR(t, 0.3f, 0.001f);
	EXPECT_NEAR(closest.x, on.x, 1);
	// The whole arc is about 10 m from the origin, so only the distance is compared, not the
	// closest point.
	EXPECT_NEAR(MOR::BS3SplineToPointDist2D(arc, {0, 0, 0}, 1, 0, 1), 100, 0.1f);
	EXPECT_NEAR(MOR::BS3SplineToPointDist2D(arc, {20000, 0, 0}, 1, 0, 1, &closest, &t), 100, 1e-3f);
	EXPECT_EQ(closest, (Point{10000, 0, nInvalidZ}));
	EXPECT_EQ(t, 0);
	// The nearest point of the full arc is at 0, outside this range, so the result stops at the
	// nearer bound, 0.5.
	MOR::BS3SplineToPointDist2D(arc, {20000, 0, 0}, 1, 1, 0.5f, &closest, &t); // the range in either order
	EXPECT_EQ(t, 0.5f);

	const BS3SplineCoefs line = Coefs(kStraight2D);
	Point onSegment;
	// The arc against the line x + y = 20 m beyond it: closest at the middle
	// of both.
	EXPECT_NEAR(MOR::BS3SplineToSegmentDist2D(arc, {8000, 12000, 0}, {4000, -4000, 0}, 1, 0, 1, &closest, &onSegment, &t),
		17.1565f, 1e-3f);
	// Within the precision of 1 mm.
	EXPECT_NEAR(closest.x, 7071, 2);
	EXPECT_NEAR(closest.y, 7071, 2);
	EXPECT_NEAR(onSegment.x, 10000, 2);
	EXPECT_EQ(onSegment.x + onSegment.y, 20000);
	EXPECT_NEAR(t, 0.5f, 3e-4f);
	// Parallel to the segment the Hessian is singular: the search keeps the
	// best seed.
	EXPECT_NEAR(MOR::BS3SplineToSegmentDist2D(line, {1000, 500, 0}, {1000, 0, 0}, 1, 0, 1), 0.3125f, 1e-5f);
	EXPECT_LE(MOR::BS3SplineToSegmentDist2D(line, {1500, -500, 0}, {0, 1000, 0}, 1, 0, 1, &closest, &onSegment), 1e-6f);
	EXPECT_NEAR(closest.x, 1500, 1);

	const BS3Spline above{{{0, 2000, nInvalidZ}, {1000, 2000, nInvalidZ}, {2000, 2000, nInvalidZ}, {3000, 2000, nInvalidZ}}};
	Point onFirst, onSecond;
	float u = -1;
	EXPECT_NEAR(MOR::BS3SplineToSplineDist2D(line, Coefs(above), 1, 0, 1, 0, 1, &onFirst, &onSecond, &t, &u), 4, 1e-4f);
	EXPECT_EQ(onSecond.y - onFirst.y, 2000);
	EXPECT_LE(MOR::BS3SplineToSplineDist2D(Coefs(kArc), Coefs(BS3Spline{{{0, 0, nInvalidZ}, {3000, 3000, nInvalidZ},
		{6000, 6000, nInvalidZ}, {9000, 9000, nInvalidZ}}}), 1, 0, 1, 0, 1, &onFirst, &onSecond), 1e-6f);
	EXPECT_NEAR(onFirst.x, 7071, 2);

	Point onCircle;
	// The distance runs to the rim, not to the centre: 2000 less the radius of 1000 is 1 m.
	EXPECT_NEAR(MOR::BS3SplineToCircleDist2D(line, {1500, 2000, 0}, 1000, 1, 0, 1, &closest, &onCircle, &t), 1, 1e-4f);
	EXPECT_NEAR(closest.x, 1500, 2);
	EXPECT_NEAR(onCircle.x, 1500, 2);
	EXPECT_NEAR(onCircle.y, 1000, 2);
	EXPECT_NEAR(t, 0.5f, 0.001f);
}

TEST(BS3Spline, Builders)
{
	BS3Spline s = MOR::BS3SplineFromSegment({0, 0, 0}, {3000, 300, 31});
	// The inner points lie at the thirds and are truncated: 31 / 3 gives 10 and 62 / 3 gives 20.
	EXPECT_EQ(s.p[1], (Point{1000, 100, 10}));
	EXPECT_EQ(s.p[2], (Point{2000, 200, 20}));
	s = MOR::BS3SplineFromSegment({0, 0, 0}, {3000, 300, nInvalidZ});
	EXPECT_EQ(s.p[1].z, nInvalidZ);

	s = MOR::BS3CreateSmoothSpline2D({0, 0, 50}, {7, 0, 3}, {3000, 0, 50}, {1, 0, 0});
	EXPECT_EQ(s.p[0], (Point{0, 0, nInvalidZ}));
	// The direction counts without its length, so 7 and 1 act alike. The handle is a third of the
	// distance, and integer rounding makes it 999.
	EXPECT_EQ(s.p[1], (Point{999, 0, nInvalidZ}));
	EXPECT_EQ(s.p[2], (Point{2001, 0, nInvalidZ}));
	s = MOR::BS3CreateSmoothSpline2D({0, 0, 50}, {0, 0, 0}, {3000, 0, 50}, {1, 0, 0});
	// One zero direction collapses only its own handle; with both zero, as below, the plain
	// segment is built instead.
	EXPECT_EQ(s.p[1], s.p[0]); // a zero direction
	s = MOR::BS3CreateSmoothSpline2D({0, 0, 0}, {0, 0, 0}, {3000, 0, 0}, {0, 0, 0});
	EXPECT_EQ(s.p[1], (Point{1000, 0, 0})); // no directions: the segment
	s = MOR::BS3CreateSmoothSpline3D({0, 0, 0}, {0, 0, 1}, {0, 3000, 0}, {0, 1, 0});
	EXPECT_EQ(s.p[1], (Point{0, 0, 999}));
	EXPECT_EQ(s.p[2], (Point{0, 2001, 0}));

	struct Case {
		// Where the two tangent lines meet ahead, both inner points go to the crossing; for equal
		// directions they lie half the distance along. The last form uses the full distance
		// between the ends, sqrt(10000^2 + 4000^2) = 10770, which puts the inner points of the
		// away case at -10770 and 10000 + 10770. The ends keep their heights while the inner
		// points have none.
		Point a, da, b, db, p1, p2;
		const char* what;
	} cases[] = {
		{{0, 0, 5}, {1, 0, 0}, {10000, 10000, 6}, {0, 1, 0}, {10000, 0, nInvalidZ}, {10000, 0, nInvalidZ}, "corner"},
		{{0, 0, 5}, {1, 0, 0}, {10000, 0, 6}, {1, 0, 0}, {5000, 0, nInvalidZ}, {5000, 0, nInvalidZ}, "in line"},
		{{0, 0, 5}, {1, 0, 0}, {10000, 4000, 6}, {1, 0, 0}, {5000, 0, nInvalidZ}, {5000, 4000, nInvalidZ}, "step"},
		{{0, 0, 5}, {-1, 0, 0}, {10000, 4000, 6}, {-1, 0, 0}, {-10770, 0, nInvalidZ}, {20770, 4000, nInvalidZ}, "away"},
		// A zero end direction projects nowhere and falls through to the last form.
		{{0, 0, 5}, {1, 0, 0}, {10000, 4000, 6}, {0, 0, 0}, {10770, 0, nInvalidZ}, {10000, -6770, nInvalidZ}, "no end direction"},
	};
	for (const Case& c : cases) {
		s = MOR::BS3MinCurveSpline2D(c.a, c.da, c.b, c.db);
		EXPECT_EQ(s.p[0], c.a) << c.what;
		EXPECT_EQ(s.p[1], c.p1) << c.what;
		EXPECT_EQ(s.p[2], c.p2) << c.what;
		EXPECT_EQ(s.p[3], c.b) << c.what;
	}
}

TEST(BS3Spline, PolygonWithinAWidth)
{
	const Point square[4] = {{0, 0, 0}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}};
	const BS3Spline inside{{{500, 500, nInvalidZ}, {3000, 500, nInvalidZ}, {6000, 500, nInvalidZ}, {9000, 500, nInvalidZ}}};
	EXPECT_TRUE(MOR::IntersectPolyWithSpline2D(square, 4, inside, 1, 1));
	// Zero width never hits, even with the spline starting inside the square, and two vertices are
	// no polygon.
	EXPECT_FALSE(MOR::IntersectPolyWithSpline2D(square, 4, inside, 0, 1));
	EXPECT_FALSE(MOR::IntersectPolyWithSpline2D(square, 2, inside, 1, 1));
	const BS3Spline past{{{-1000, 1300, nInvalidZ}, {0, 1300, nInvalidZ}, {1000, 1300, nInvalidZ}, {2000, 1300, nInvalidZ}}};
	// The spline passes 300 above the square. A width of 200 misses and 400 hits, so the width is
	// reached in full on each side and not halved.
	EXPECT_FALSE(MOR::IntersectPolyWithSpline2D(square, 4, past, 200, 1));
	EXPECT_TRUE(MOR::IntersectPolyWithSpline2D(square, 4, past, 400, 1));
	const BS3Spline far{{{-9000, 9000, nInvalidZ}, {-8000, 9000, nInvalidZ}, {-7000, 9000, nInvalidZ}, {-6000, 9000, nInvalidZ}}};
	EXPECT_FALSE(MOR::IntersectPolyWithSpline2D(square, 4, far, 400, 1));
}

} // namespace
