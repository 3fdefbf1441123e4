/*
 * Checks rotations about an axis, their composition and the blending of two axes, all on integer
 * vectors. Angles count 21600 to a full turn, and 4096 stands for one in axes, sines and blend
 * weights. RotateAxis is first held to hand-worked turns and then serves as the reference for the
 * fixed-point and the composed rotations, so a failure in the first test puts the later ones in
 * doubt.
 */
#include "MOR/math/crRotate.h"

#include "tests/MOR/math/mathPrint.h"

#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using MOR::Point;

TEST(RotateAxis, TurnsCounterClockwiseAboutTheAxis)
{
	// The length of the axis does not matter, as {0, 0, 1} and {1, 1, 1} show, but its sign
	// reverses the turn.
	struct Case {
		Point p, axis;
		int32_t angle;
		Point expected;
	} cases[] = {
		{{1000, 0, 0}, {0, 0, 4096}, 5400, {0, 1000, 0}},
		{{1000, 0, 0}, {0, 0, -4096}, 5400, {0, -1000, 0}},
		{{1000, 0, 77}, {0, 0, 1}, 10800, {-1000, 0, 77}}, // the plane case keeps z
		{{0, 1000, 0}, {4096, 0, 0}, 5400, {0, 0, 1000}},
		{{0, 0, 1000}, {0, 4096, 0}, 5400, {1000, 0, 0}},
		{{1000, 0, 0}, {1, 1, 1}, 7200, {0, 1000, 0}}, // a third of a turn about the diagonal
	};
	for (const Case& c : cases) {
		const Point r = MOR::RotateAxis(c.p, c.axis, c.angle);
		EXPECT_NEAR(r.x, c.expected.x, 1) << c.angle;
		EXPECT_NEAR(r.y, c.expected.y, 1) << c.angle;
		EXPECT_NEAR(r.z, c.expected.z, 1) << c.angle;
	}
	Point points[2] = {{1000, 0, 0}, {0, 1000, 5}};
	// A sine of 1 and a cosine of 0 make a quarter turn in place: (x, y) becomes (-y, x) and z
	// stays 5.
	MOR::RotateAxisSinCosArray(points, 2, {0, 0, 4096}, 1, 0);
	EXPECT_EQ(points[0], (Point{0, 1000, 0}));
	EXPECT_EQ(points[1], (Point{-1000, 0, 5}));
}

TEST(RotateAxisFixed, MatchesTheFloatRotationAndItsForwardColumn)
{
	const Point axes[] = {{0, 0, 4096}, {0, 0, -4096}, {4096, 0, 0}, {1, 2, 3}, {-3000, 500, 2000}};
	const Point p{1234, -567, 890};
	for (const Point& axis : axes) {
		// Steps of a sixteenth of a turn reach the quarter turns as well as angles between them,
		// in both directions.
		for (int32_t angle = -21600; angle <= 21600; angle += 1350) {
			int16_t s, c;
			MOR::SinCos(angle, s, c);
			const Point fixed = MOR::RotateAxisFixed(p, axis, s, c);
			const Point exact = MOR::RotateAxis(p, axis, angle);
			EXPECT_NEAR(fixed.x, exact.x, 3) << angle;
			EXPECT_NEAR(fixed.y, exact.y, 3) << angle;
			EXPECT_NEAR(fixed.z, exact.z, 3) << angle;
			// The forward vector is the image of (4096, 0, 0).
			const Point forward = MOR::ForwardVectorFromAxisAngle(axis, s, c);
			// Exact equality is intended: the shortcut has to round just as the full rotation
			// does.
			EXPECT_EQ(forward, MOR::RotateAxisFixed({4096, 0, 0}, axis, s, c)) << angle;
		}
	}
}

TEST(ComposeRotations, AppliesTheFirstRotationFirst)
{
	const Point z{0, 0, 4096}, x{4096, 0, 0}, minusX{-4096, 0, 0};
	EXPECT_EQ(MOR::ComposeRotations(5400, z, 5400, z), (MOR::Quaternion{z, 10800}));
	// Opposite turns cancel to angle 0, but the axis stays a usable x and does not become zero. In
	// the next two checks one rotation is a number of whole turns, and the other comes back
	// unchanged.
	EXPECT_EQ(MOR::ComposeRotations(5400, x, 5400, minusX), (MOR::Quaternion{x, 0}));
	EXPECT_EQ(MOR::ComposeRotations(21600, x, 1234, {0, 4096, 0}), (MOR::Quaternion{{0, 4096, 0}, 1234}));
	EXPECT_EQ(MOR::ComposeRotations(1234, {0, 4096, 0}, -43200, x), (MOR::Quaternion{{0, 4096, 0}, 1234}));
	EXPECT_EQ(MOR::ComposeRotations(15000, z, 15000, z), (MOR::Quaternion{z, 8400})); // wraps at a full turn

	// A general pair: the composite moves points as the two rotations in turn.
	struct Case {
		int32_t a1;
		Point k1;
		int32_t a2;
		Point k2;
	} cases[] = {
		{5400, x, 5400, z}, {3000, {0, 4096, 0}, -7000, {1000, 2000, 3000}}, {10000, {1, -1, 0}, 2000, {0, 3, -4}},
	};
	const Point probes[] = {{10000, 0, 0}, {0, 10000, 0}, {0, 0, 10000}};
	for (const Case& c : cases) {
		const MOR::Quaternion q = MOR::ComposeRotations(c.a1, c.k1, c.a2, c.k2);
		// An axis and angle describe the same rotation as both negated; the form with z not
		// negative is expected.
		EXPECT_GE(q.axis.z, 0);
		for (const Point& p : probes) {
			// Turns about different axes do not commute, so the inner call must be the first
			// rotation.
			const Point twice = MOR::RotateAxis(MOR::RotateAxis(p, c.k1, c.a1), c.k2, c.a2);
			const Point once = MOR::RotateAxis(p, q.axis, q.angle);
			EXPECT_NEAR(once.x, twice.x, 30) << c.a1 << " then " << c.a2;
			EXPECT_NEAR(once.y, twice.y, 30) << c.a1 << " then " << c.a2;
			EXPECT_NEAR(once.z, twice.z, 30) << c.a1 << " then " << c.a2;
		}
	}
	const MOR::AxisAngle16 r = MOR::ComposeRotations16({0, 0, 4096, 5400}, {0, 0, 4096, 5400});
	EXPECT_EQ(r, (MOR::AxisAngle16{0, 0, 4096, 10800}));
}

TEST(SlerpAxis, RunsFromTheFirstAxisToTheSecond)
{
	const Point x{4096, 0, 0}, y{0, 4096, 0};
	EXPECT_EQ(MOR::SlerpAxis({10, 0, 0}, {0, 10, 0}, 0), x); // normalised
	// Opposite axes leave the plane of the turn undefined; halfway, the second axis is expected.
	EXPECT_EQ(MOR::SlerpAxis(x, {-4096, 0, 0}, 2048), (Point{-4096, 0, 0}));
	EXPECT_EQ(MOR::SlerpAxis(x, x, 1000), x);
	const Point mid = MOR::SlerpAxis(x, y, 2048);
	// Halfway between perpendicular axes both parts are 4096 * cos 45 degrees, about 2896, so the
	// result keeps its length.
	EXPECT_NEAR(mid.x, 2896, 2);
	EXPECT_NEAR(mid.y, 2896, 2);
	const Point end = MOR::SlerpAxis(x, y, 4096);
	EXPECT_NEAR(end.x, 0, 2);
	EXPECT_NEAR(end.y, 4096, 2);
}

} // namespace
