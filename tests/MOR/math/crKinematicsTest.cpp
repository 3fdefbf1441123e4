#include "MOR/math/crKinematics.h"

#include "tests/MOR/math/mathPrint.h"

#include <gtest/gtest.h>

namespace {

using MOR::nInvalidZ;
using MOR::Point;

TEST(GravityAngleTime, FallsOverTheDropBelowTheLaunchLine)
{
	struct Case {
		Point start, target;
		int32_t angle, gravity, time;
	} cases[] = {
		{{0, 0, 1000}, {0, 0, 0}, 0, 9810, 451},      // straight down: sqrt(2000000 * 1000 / 9810)
		{{0, 0, 0}, {1000, 0, 0}, 2700, 9810, 451},   // 45 degrees: drop of 1000
		{{0, 0, 0}, {600, 800, 0}, 2700, 9810, 451},  // the horizontal distance is 2D
		{{0, 0, 0}, {1000, 0, 0}, 0, 9810, 0},        // flat: no drop
		{{0, 0, 0}, {1000, 0, 0}, 5400, 9810, 0},     // straight up: cosine 0
		{{0, 0, 1000}, {0, 0, 0}, 0, 0, 0},           // no gravity
		{{0, 0, 0}, {1000, 0, 2000}, 2700, 9810, 0},  // target above the launch line
		{{0, 0, 0}, {1000, 0, 0}, 2700, -9810, 0},    // negative gravity never lands
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::GravityAngleTime(c.start, c.target, c.angle, c.gravity), c.time) << c.angle << " " << c.target.x;
}

TEST(GravityHeightTime, RisesToTheApexAndFalls)
{
	EXPECT_EQ(MOR::GravityHeightTime({0, 0, 0}, {500, 0, 0}, 1000, 9810), 902);
	EXPECT_EQ(MOR::GravityHeightTime({0, 0, 1000}, {500, 0, 0}, 500, 9810), 451); // apex below the start
	EXPECT_EQ(MOR::GravityHeightTime({0, 0, 0}, {500, 0, 0}, 1000, 0), 0);
}

TEST(Acceleration, CoversTheDistanceInTheTime)
{
	int32_t speed = -1, acceleration = -1;
	MOR::AccelerationAndFinalSpeed({0, 0, 0}, {1000, 0, 0}, 0, speed, acceleration, 1000);
	EXPECT_EQ(acceleration, 2000);
	EXPECT_EQ(speed, 2000);
	MOR::AccelerationAndStartSpeed({0, 0, 0}, {600, 800, 0}, speed, 2000, acceleration, 1000);
	EXPECT_EQ(acceleration, 2000);
	EXPECT_EQ(speed, 0);
	// z counts only when both points carry it.
	MOR::AccelerationAndStartSpeed({0, 0, nInvalidZ}, {1000, 0, 5000}, speed, 1000, acceleration, 1000);
	EXPECT_EQ(acceleration, 0);
	EXPECT_EQ(speed, 1000);
	MOR::AccelerationAndFinalSpeed({0, 0, 0}, {1000, 0, 0}, 3000, speed, acceleration, 1000);
	EXPECT_EQ(acceleration, -4000);
	EXPECT_EQ(speed, -1000);
	// Time 0 copies the speed and leaves the acceleration alone.
	acceleration = 77;
	MOR::AccelerationAndFinalSpeed({0, 0, 0}, {1000, 0, 0}, 300, speed, acceleration, 0);
	EXPECT_EQ(speed, 300);
	EXPECT_EQ(acceleration, 77);
	MOR::AccelerationAndStartSpeed({0, 0, 0}, {1000, 0, 0}, speed, 400, acceleration, 0);
	EXPECT_EQ(speed, 400);
	EXPECT_EQ(acceleration, 77);
}

} // namespace

namespace {

TEST(InterpolatePoint, MovesLinearlyBetweenTheTimes)
{
	using MOR::Point;
	const Point a{0, 0, 100}, b{1000, -2000, 200}, flat{5, 5, MOR::nInvalidZ};
	struct Case {
		Point p0, p1;
		int32_t t0, t1, t;
		Point expected;
	} cases[] = {
		{a, b, 10, 20, 15, {500, -1000, 150}},
		{a, b, 10, 20, 13, {300, -600, 130}},
		{a, b, 0, 3, 1, {333, -667, 133}}, // rounded, halves away from zero
		{a, b, 10, 20, 5, a},
		{a, b, 10, 20, 25, b},
		{a, b, 7, 7, 7, b}, // t0 = t1 = t gives the end
		{flat, b, 0, 10, 5, {503, -998, MOR::nInvalidZ}},
		{a, flat, 0, 10, 5, {3, 3, MOR::nInvalidZ}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::InterpolatePoint(c.p0, c.p1, c.t0, c.t1, c.t), c.expected) << c.t0 << ".." << c.t1 << " at " << c.t;
}

} // namespace
