// Motion settings and predictions read from scripts: gravity, acceleration
// and the curvature flag, fall times with and without a vertical speed, and
// the acceleration that joins two speeds over a distance.
#include <gtest/gtest.h>

#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;

// a stands at the origin and b 1000 units straight above it, which gives a fall height of one
// metre between them. d has no position and serves the cases where no distance can be worked out.
class ObjectMotionScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		ScriptClass("Crate");
		for (const char* name : {"a", "b", "d"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 0, 0, 0) b = Place('Crate', 0, 0, 0, 1000) "
								 "d = Place('Crate', 0)"),
				  "");
	}
};

TEST_F(ObjectMotionScriptTest, SettingsLiveInTheCurvatureComponent)
{
	// The first two cases must run before a setter does: they read the defaults, and a gravity of
	// 0 gives a fall time of 0. SetGravity without an argument means 9807, and SetCurvature treats
	// nil as false.
	RunCases({
		{"check(a:GetGravity() == 0 and a:GetAcceleration() == 0 and a:GetCurvature() == false)", ""},
		{"check(a:GetGravityFallTime(1000) == 0)", ""},
		{"a:SetGravity() check(a:GetGravity() == 9807) a:SetGravity(1000) check(a:GetGravity() == 1000)", ""},
		{"a:SetAcceleration(-250) check(a:GetAcceleration() == -250)", ""},
		{"a:SetCurvature(true) check(a:GetCurvature()) a:SetCurvature(nil) check(not a:GetCurvature())", ""},
		{"b:SetCurvature(false) check(not b:GetCurvature())", ""},
	});
}

// Lengths are in thousandths of a metre and times in milliseconds. A positive speed points up and
// lengthens the fall.
TEST_F(ObjectMotionScriptTest, FallTimes)
{
	// An explicit gravity of 0 is used as given and yields 0; it does not fall back to the
	// object's own. Rounding differs between the two paths: 451.6 ms reads 451, but 564.9 ms with
	// a start speed reads 565. In the point form the sign of the height is ignored, as b lies
	// above a and still gives 451.
	RunCases({
		{"a:SetGravity()", ""},
		// sqrt(2 * 1 m / 9.807 m/s^2) = 0.4516 s.
		{"check(a:GetGravityFallTime(1000) == 451 and a:GetGravityFallTime(1000, 0, 9807) == 451)", ""},
		{"check(a:GetGravityFallTime(1000, 1000) > 451 and a:GetGravityFallTime(1000, -1000) < 451)", ""},
		// (1000 + sqrt(1000^2 + 2 * 9807 * 1000)) / 9807 s.
		{"check(a:GetGravityFallTime(1000, 1000) == 565)", ""},
		{"check(a:GetGravityFallTime(0) == 0 and a:GetGravityFallTime(1000, 0, 0) == 0)", ""},
		{"check(a:GetGravityFallTime(1000, 0, -9807) == 0)", ""},
		// The point form falls the height between the object and the point.
		{"check(a:GetGravityFallTime(point(0, 0, -1000)) == 451 and a:GetGravityFallTime(b) == 451)", ""},
		{"check(a:GetGravityFallTime('x') == 0)", "VEX::l_GetGravityFallTime: Expected point"},
		{"check(a:GetGravityFallTime() == 0)", "VEX::l_GetGravityFallTime: Invalid Number of Arguments"},
	});
}

TEST_F(ObjectMotionScriptTest, AccelerationAndTimeJoinTwoSpeeds)
{
	// The final speed comes before the start speed. With distance s, the time is 2s / (v0 + v1):
	// 4000 / 2000 = 2 seconds, and going from 0 to 2000 in that time takes 1000 units/s^2. No
	// distance, two zero speeds or an object without a position give 0 and 0 instead of a division
	// by zero. An object is not accepted in place of the point.
	RunCases({
		{"local acc, t = a:GetAccelerationAndTime(2000, 0, 0, 1000, 1000) check(acc == 0 and t == 2000)", ""},
		{"local acc, t = a:GetAccelerationAndTime(point(2000, 0, 0), 2000, 0) check(acc == 1000 and t == 2000)",
		 ""},
		// Without a start speed the running move gives it: none here.
		{"local acc, t = a:GetAccelerationAndTime(point(2000, 0, 0), 2000) check(acc == 1000 and t == 2000)", ""},
		{"local acc, t = a:GetAccelerationAndTime(point(0, 0, 0), 1000, 1000) check(acc == 0 and t == 0)", ""},
		{"local acc, t = a:GetAccelerationAndTime(point(2000, 0, 0), 0, 0) check(acc == 0 and t == 0)", ""},
		{"local acc, t = d:GetAccelerationAndTime(point(2000, 0, 0), 1000, 1000) check(acc == 0 and t == 0)", ""},
		{"check(a:GetAccelerationAndTime(1, 2, 3) == nil)",
		 "VEX::l_GetAccelerationAndTime: Invalid Number of Arguments"},
		{"check(a:GetAccelerationAndTime(b, 1000) == nil)", "VEX::l_GetAccelerationAndTime: Expected point"},
	});
}

// Angles are in sixtieths of a degree, so 2700 is 45 degrees.
TEST_F(ObjectMotionScriptTest, ThrowsAndSpeedsOverADistance)
{
	// At 45 degrees the effective drop is 1000 + 1000 = 2000 units, and sqrt(2 * 2 / 9.807) is
	// 0.638 s. The speed pairs follow from s = (u + v) * t / 2: 2000 units in 2 s ending at 2000
	// means a start from 0. A time of 0 returns the given speed with no acceleration. Braking at
	// 1000 from 1000 units/s ends after 500 units, short of the 2000 asked for.
	RunCases({
		{"check(a:GetGravityAngleTime(point(1000, 0, -1000), 0, 9807) == 451)", ""},
		// Launched at 45 degrees the throw first climbs the distance it covers.
		{"check(a:GetGravityAngleTime(point(1000, 0, -1000), 2700, 9807) == 638)", ""},
		{"local acc, u = a:GetAccelerationAndStartSpeed(point(2000, 0, 0), 2000, 2000) check(acc == 1000 and u == 0)",
		 ""},
		{"local acc, u = a:GetAccelerationAndStartSpeed(point(2000, 0, 0), 2000, 0) check(acc == 0 and u == 2000)",
		 ""},
		{"local acc, v = a:GetAccelerationAndFinalSpeed(point(2000, 0, 0), 0, 2000) check(acc == 1000 and v == 2000)",
		 ""},
		{"local acc, v = a:GetAccelerationAndFinalSpeed(2000, 0, 0, 2000) check(acc == 1000 and v == 2000)", ""},
		{"local acc, v = a:GetAccelerationAndFinalSpeed(point(2000, 0, 0), 2000) check(acc == 1000 and v == 2000)",
		 ""},
		{"local v, t = a:GetFinalSpeedAndTime(point(2000, 0, 0), 1000, 0) check(v == 2000 and t == 2000)", ""},
		{"local v, t = a:GetFinalSpeedAndTime(2000, 0, 0, 0, 1000) check(v == 1000 and t == 2000)", ""},
		{"local v, t = a:GetFinalSpeedAndTime(point(0, 0, 0), 1000, 500) check(v == 500 and t == 0)", ""},
		// Braking stops short of the point: no answer.
		{"check(select('#', a:GetFinalSpeedAndTime(point(2000, 0, 0), -1000, 1000)) == 0)", ""},
		{"local v, t = a:GetFinalSpeedAndTime(point(2000, 0, 0)) check(v == 0 and t == 0)",
		 "VEX::l_GetFinalSpeedAndTime: a || v0"},
		{"check(a:GetAccelerationAndFinalSpeed(point(2000, 0, 0)) == 0)",
		 "VEX::l_GetAccelerationAndFinalSpeed: Invalid Number of Arguments"},
	});
}

TEST_F(ObjectMotionScriptTest, FinalPositionFollowsTheLastMove)
{
	// SetPos covers 1000 units in 1000 ms, which sets the start speed of 1000. The answer of 1500
	// lies beyond the target of that move, so it is not limited to it. The "not moving" case has
	// to come before SetPos.
	RunCases({
		{"check(select('#', a:GetFinalPosAndTime(2000)) == 0)", "VEX::l_GetFinalPosAndTime: a"},
		{"check(select('#', a:GetFinalPosAndTime(2000, 1000)) == 0)", ""}, // not moving
		{"a:SetPos(point(1000, 0, 0), 1000)", ""},
		// From 1000 to 2000 units/s at 1000 units/s^2: one second, 1500 units.
		{"local x, y, z, t = a:GetFinalPosAndTime(2000, 1000) check(x == 1500 and y == 0 and t == 1000)", ""},
		{"check(select('#', a:GetFinalPosAndTime(500, 1000)) == 0)", ""}, // already faster
	});
}

TEST_F(ObjectMotionScriptTest, ThrowsOverAnApex)
{
	// The expected 902 is 2 * 451: each leg of 451.6 ms is cut to whole milliseconds before the
	// sum, where cutting afterwards would give 903. The 2000 units sideways do not affect the
	// time. Failed checks on the height or the target return nothing, while an apex without z
	// returns 0.
	RunCases({
		// One metre up from the start and one down to the target.
		{"check(a:GetGravityHeightTime(point(2000, 0, 0), 1000, 9807) == 902)", ""},
		{"check(a:GetGravityHeightTime(point(2000, 0, 0), point(0, 0, 1000), 9807) == 902)", ""},
		// An apex below the start: the straight fall between the two.
		{"check(a:GetGravityHeightTime(point(0, 0, -1000), point(0, 0, -2000), 9807) == 451)", ""},
		{"check(select('#', a:GetGravityHeightTime(point(2000, 0, 0), 0, 9807)) == 0)",
		 "VEX::l_GetGravityHeightTime: height > 0"},
		{"check(select('#', a:GetGravityHeightTime(point(-2147483648, 0, 0), 10, 9807)) == 0)",
		 "VEX::l_GetGravityHeightTime: target.IsValid() && ptSrc.IsValid()"},
		{"check(a:GetGravityHeightTime(point(2000, 0, 0), point(0, 0), 9807) == 0)",
		 "VEX::l_GetGravityHeightTime: ref.IsValidZ()"},
	});
}

TEST_F(ObjectMotionScriptTest, TurnsAlongAnArc)
{
	Global("e");
	// From (0, -1000) to (1000, 0) with a turn of 5400, or 90 degrees, the arc is 22/7 * 1000 / 2
	// = 1571 units. Equal speeds at both ends need no acceleration, and two zero speeds give 0 and
	// 0. The errors cover an arc with no length, no turn, no speed or no valid end.
	RunCases({
		{"e = Place('Crate', 0, 0, -1000, 0)", ""},
		// A quarter circle of radius 1000 with pi as 22/7, at 1000 units/s.
		{"check(e:GetCurvatureTime(point(1000, 0, 0), 5400, nil, 1000) == 1571)", ""},
		{"local acc, t = e:GetCurvatureAccelerationAndTime(point(1000, 0, 0), 5400, 1000, nil, 1000) "
		 "check(acc == 0 and t == 1571)",
		 ""},
		{"local acc, t = e:GetCurvatureAccelerationAndTime(point(1000, 0, 0), 5400, 0, nil, 0) "
		 "check(acc == 0 and t == 0)",
		 ""},
		{"check(e:GetCurvatureTime(point(0, -1000, 0), 5400, nil, 1000) == 0)",
		 "VEX::l_GetCurvatureTime: ptStartPos.IsValid() && ptStartPos != ptEndPos"},
		{"check(e:GetCurvatureTime(point(1000, 0, 0), 0, nil, 1000) == 0)",
		 "VEX::l_GetCurvatureTime: nStartAngle != nEndAngle || ptStartAxis != ptEndAxis"},
		{"check(e:GetCurvatureTime(point(1000, 0, 0), 5400) == 0)", "VEX::l_GetCurvatureTime: nSpeed > 0"},
		{"check(e:GetCurvatureTime(point(-2147483648, 0, 0), 5400) == 0)",
		 "VEX::l_GetCurvatureTime: ptEndPos.IsValid()"},
		{"check(e:GetCurvatureAccelerationAndTime(point(1000, 0, 0), 5400) == 0)",
		 "VEX::l_GetCurvatureAccelerationAndTime: Invalid Number of Arguments"},
	});
}

} // namespace
