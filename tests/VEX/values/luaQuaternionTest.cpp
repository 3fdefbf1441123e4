// Quaternion values, rotations and transforms of points and boxes, and the
// point-set reductions, as scripts use them on the engine's main state.
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaArgs.h"
#include "VEX/values/luaValueTypes.h"
#include "testSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Runs Lua snippets against the quaternion, transform, angle and point-set functions. The
// table-driven tests give RunCases pairs of a script and the report expected from it, where an
// empty text means no report. A row with a report still checks the returned value, so it fixes
// both the message and the fallback the script goes on with. ExpectRaises takes the calls that end
// in a Lua error instead. The last test drives the C++ table writer directly. Angles are in
// arc-minutes: 5400 is a quarter turn, 21600 a full one.
class Rotations : public test::ScriptLibTest {
protected:
	// Runs before each test, so registration has to bear being repeated.
	void SetUp() override { VEX::RegisterLuaModules(L); }
};

TEST_F(Rotations, QuaternionsBuildCombineRotateAndPrint)
{
	// The axis counts by direction only: (0, 0, 1) and (0, 0, 4096) build equal values. It must be
	// valid, have a z and not be zero; otherwise the call reports and returns the identity, as it
	// does for an angle that is no number.
	RunCases({
		{"check(tostring(quaternion()) == '(0, 0, 4096) 0' and quaternion() == quaternion(point(0, 0, 4096), 0))", ""},
		{"local q = quaternion(point(0, 0, 4096), 5400) check(tostring(-q) == '(0, 0, 4096) -5400') "
		 "check(tostring(q:Inv()) == tostring(-q) and q == quaternion(point(0, 0, 1), 5400))",
			""},
		{"local q = quaternion(point(0, 0, 4096), 5400) check(q * q:Inv() == quaternion() and q:Norm() == q)", ""},
		{"local q = quaternion(point(0, 0, 4096), 5400) check(tostring(q * point(1000, 0, 0)) == '(0, 1000, 0)')", ""},
		{"check(quaternion(point(0, 0, 4096), 10800) * point(1, 2, 3) == point(-1, -2, 3))", ""},
		// An axis pointing down prints pointing up with the angle negated.
		{"check(tostring(quaternion(point(0, 0, -4096), 5400)) == '(0, 0, 4096) -5400')", ""},
		{"local a, n = quaternion(point(4096, 0, 0), 600):GetAxisAngle() check(a == point(4096, 0, 0) and n == 600)", ""},
		// Below about 49 arc-minutes the rotation reads back as none.
		{"local a, n = quaternion(point(4096, 0, 0), 40):GetAxisAngle() check(a == point(0, 0, 4096) and n == 0)", ""},
		{"local r, p, y = quaternion(point(0, 0, 4096), 5400):GetRollPitchYaw() check(r == 0 and p == 0 and y == 5400)",
			""},
		// A full turn more gives the negated components: the same rotation, unequal values.
		{"local q = quaternion(point(0, 0, 4096), 5400) local n = q * quaternion(point(0, 0, 4096), 21600) "
		 "check(n ~= q and n * point(1000, 0, 0) == q * point(1000, 0, 0))",
			""},
		{"check(IsQuaternion(quaternion()) and not IsQuaternion(point(1, 2)) and not IsQuaternion())", ""},
		{"check(quaternion(point(0, 0, 0), 60) == quaternion())", "VEX::lua_QuatNew: !axis.IsZero()"},
		{"check(quaternion(point(1000, 0), 60) == quaternion())", "VEX::lua_QuatNew: axis.IsValidZ()"},
		{"check(quaternion(InvalidPos(), 60) == quaternion())", "VEX::lua_QuatNew: axis.IsValid()"},
		{"check(quaternion(point(0, 0, 1), 'x') == quaternion())", "VEX::lua_QuatNew: Expected number"},
		{"check(quaternion(point(0, 0, 1), 60, 'ignored') == quaternion(point(0, 0, 1), 60))", ""},
	});
	// Wrong operand types raise rather than report. Even == against a point raises instead of
	// giving false, so a script with mixed values has to ask IsQuaternion first.
	ExpectRaises({
		{"return quaternion().Norm(1)", "('quaternion' expected)"},
		{"return quaternion() * 5", "('quaternion' or 'point' expected)"},
		{"return quaternion() == point(1, 2)", "('quaternion' expected)"},
	});
}

// Transform scales by a percentage, turns about the axis, then adds the offset; a final true
// undoes this. With scale 200, p = (1234, -567, 89) becomes (2468, -1134, 178), turns to (1134,
// 2468, 178) and lands on (1144, 2488, 208), from which the undo must return exactly p.
TEST_F(Rotations, TransformAndRotateAxisPlaceAndUndo)
{
	// For a point without z, TransformXYZ still returns a third value, 2147483647, while
	// RotateAxisXYZ returns just two. RotateAxis with a centre turns the difference: (1000, 0, 0)
	// less (1000, 1000, 0) is (0, -1000, 0), which turns to (1000, 0, 0) and ends at (2000, 1000,
	// 0).
	RunCases({
		{"check(Transform(point(1000, 0, 0), 5400) == point(0, 1000, 0))", ""},
		{"check(Transform(point(0, 1000, 0), 5400, point(0, 0, 0), point(0, 0, 4096), 100, true) == point(1000, 0, 0))",
			""},
		{"local p = point(1234, -567, 89) local o = point(10, 20, 30) local a = point(0, 0, 4096) "
		 "check(Transform(Transform(p, 5400, o, a, 200), 5400, o, a, 200, true) == p)",
			""},
		{"check(Transform(1000, 0, 0, 5400, point(5, 5, 5)) == point(5, 1005, 5))", ""},
		{"check(select(3, TransformXYZ(point(1000, 0), 5400)) == 2147483647 and Transform(point(1000, 0), 5400) == point(0, 1000))",
			""},
		{"local b = box(point(0, 0, 0), point(10, 10, 10)) check(Transform(b, 21600) == b and Transform(b, 0) == b)", ""},
		{"local b = box(point(0, 0, 0), point(10, 10, 10)) "
		 "check(Transform(b, 0, point(5, 5, 5), point(0, 0, 4096), 200) == box(point(5, 5, 5), point(25, 25, 25)))",
			""},
		{"check(Transform(point(7, 7, 7), 60, point(1, 2, 3), point(0, 0, 4096), 0, true) == Transform(point(0, 0), -60))",
			""},
		{"check(Transform(box(point(0, 0), point(1, 1)), 's') == nil)", "VEX::lua_Transform: Expected point"},
		{"check(Transform(point(1, 2), 60, point(0, 0), point(0, 0, 1), 100, 5) == nil)",
			"VEX::lua_Transform: Expected boolean or nil"},
		{"check(RotateAxis(point(1000, 0, 0), point(0, 0, 4096), 5400, point(1000, 1000, 0)) == point(2000, 1000, 0))",
			""},
		{"check(RotateAxis(1000, 0, 0, 0, 0, 4096, 5400) == point(0, 1000, 0))", ""},
		{"check(select('#', RotateAxisXYZ(point(1000, 0), point(0, 0, 4096), 5400)) == 2)", ""},
		{"check(RotateAxis(point(1, 2, 3), 5, 60) == point(0, 0, 0))", "VEX::lua_PointRotateAxis: Invalid Number of Arguments"},
		{"check(RotateAxis(1, 2, 3, 4, 5) == point(0, 0, 0))", "VEX::lua_PointRotateAxis: Invalid Number of Arguments"},
	});
}

// The angle has no sign: a quarter turn clockwise also gives 5400. A third point is the origin of
// both vectors, so (2, 1) and (1, 2) seen from (1, 1) are (1, 0) and (0, 1).
TEST_F(Rotations, AnglesBetweenVectorsInThePlaneAndInSpace)
{
	RunCases({
		{"check(CalcAngleBetween2D(point(1000, 0), point(-1000, 0)) == 10800)", ""},
		{"check(CalcAngleBetween2D(point(1000, 0), point(0, -1000)) == 5400)", ""},
		{"check(CalcAngleBetween2D(point(0, 0), point(0, 1000)) == 5400)", ""},
		{"check(CalcAngleBetween2D(point(2, 1), point(1, 2), point(1, 1)) == 5400)", ""},
		{"check(CalcAngleBetween(point(1000, 0, 0), point(0, 0, 1000)) == 5400)", ""},
		{"check(CalcAngleBetween(point(1000, 0, 0), point(0, 1000)) == 5400)", ""},
		{"check(CalcAngleBetween(1000, 0, 0, 0, 0, 1000) == 5400)", ""},
		{"check(CalcAngleBetween2D(1, 2, 3) == 0)", "VEX::lua_CalcAngleBetween: Invalid Number of Arguments"},
		{"check(CalcAngleBetween2D(point(1, 0)) == 0)", "VEX::lua_CalcAngleBetween: Invalid Number of Arguments"},
	});
}

TEST_F(Rotations, PointSetsAverageBoundAndDot)
{
	// Division drops the fraction towards zero: -3 / 2 averages to -1, and a dot product of -7
	// over 2 gives -3. One point without z makes the whole average or product flat. AveragePoint
	// skips a non-point inside a table but stops at one in an argument list, so point(9, 9) after
	// 'x' is not counted. The largest Dot row sums three products of about 4.6e18, more than a
	// signed 64-bit integer holds, and asks just for a nonzero answer.
	RunCases({
		{"check(AveragePoint(point(0, 0, 0), point(3, 4, 5)) == point(1, 2, 2))", ""},
		{"check(AveragePoint(point(0, 0, 0), point(3, 4)) == point(1, 2))", ""},
		{"check(AveragePoint2D(point(-3, 0), point(0, 0)) == point(-1, 0))", ""},
		{"check(AveragePoint({point(2, 2), 7, point(4, 4)}) == point(3, 3))", ""},
		{"check(AveragePoint({point(2, 2), point(4, 4)}, 1) == point(2, 2))", ""},
		{"check(AveragePoint({}) == InvalidPos() and AveragePoint(point(1, 1), InvalidPos()) == InvalidPos())", ""},
		{"check(AveragePoint(point(1, 1), 'x', point(9, 9)) == point(1, 1))", ""},
		{"check(AveragePoint('x') == InvalidPos())", "VEX::lua_PointAverage: Expected table"},
		{"check(AveragePoint({}, 'x') == InvalidPos())", "VEX::lua_PointAverage: Expected number"},
		{"local r, x, y, z = BoundingCircle(point(0, 0), point(10, 0)) check(r == 5 and x == 5 and y == 0 and z == nil)",
			""},
		{"check(table.concat({BoundingCircle(point(0, 0, 0), point(10, 0, 10))}, ',') == '5,5,0,5')", ""},
		{"check(table.concat({BoundingSphere({point(0, 0, 0), 'x', point(10, 0, 10)})}, ',') == '5,5,0')", ""},
		{"check(BoundingCircle() == 0 and select('#', BoundingCircle(InvalidPos())) == 1)", ""},
		{"check(BoundingCircle({point(0, 0)}, 1) == InvalidPos())", "VEX::lua_BoundingRadius: Invalid Number of Arguments"},
		{"check(Dot(point(1, 2, 3), point(4, 5, 6)) == 32 and Dot2D(point(1, 2, 3), point(4, 5, 6)) == 14)", ""},
		{"check(Dot(point(1, 2, 3), point(4, 5, 6), 3) == 10 and Dot(point(-7, 0), point(1, 0), 2) == -3)", ""},
		{"check(Dot(point(1, 2, 3), point(4, 5)) == 14 and Dot(point(1, 2), point(3, 4), -1) == -11)", ""},
		{"check(Dot(point(-2147483647, -2147483647, -2147483647), point(-2147483647, -2147483647, -2147483647), -1) ~= 0)",
			""},
		{"check(Dot(point(1, 2, 3), point(4, 5, 6), 0) == 0)", "VEX::lua_Dot: denum"},
		{"check(Dot(InvalidPos(), point(4, 5, 6)) == 0)", "VEX::lua_Dot: pt1->IsValid() && pt2->IsValid()"},
		{"check(Dot(point(1, 2)) == 0)", "VEX::lua_Dot: Invalid Number of Arguments"},
	});
}

TEST_F(Rotations, SetPointAtStoresRawAndRefusesAMissingTable)
{
	const int top = lua_gettop(L);
	// The state is null here, so the refusal has to come before any Lua call. The extra
	// parentheses keep the macro from splitting the braces at their commas.
	EXPECT_FALSE((VEX::LuaTable{nullptr, 1}.SetPointAt(1, {1, 2, 3})));
	EXPECT_FALSE((VEX::LuaTable{L, -1}.SetPointAt(1, {1, 2, 3})));
	EXPECT_EQ(lua_gettop(L), top);

	// __newindex fires for keys the table lacks, and this table is empty, so an ordinary store at
	// 3 would raise the error.
	ASSERT_EQ(test::RunIn(L, "t_points = setmetatable({}, {__newindex = function() error('raw store expected') end})"), "");
	lua_getglobal(L, "t_points");
	// An absolute index still names the table after more values are pushed; -1 would not.
	EXPECT_TRUE((VEX::LuaTable{L, lua_gettop(L)}.SetPointAt(3, {1, 2, 3})));
	lua_pop(L, 1);
	EXPECT_EQ(lua_gettop(L), top);
	// Clears the global because the state outlives this test.
	EXPECT_EQ(test::RunIn(L, "check(t_points[3] == point(1, 2, 3)) t_points = nil"), "");
}

} // namespace
