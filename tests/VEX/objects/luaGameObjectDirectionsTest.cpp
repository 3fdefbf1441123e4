// Directions and motion read from scripts: turns toward objects and points,
// vectors between objects, speeds and predicted positions, the nearest
// object of a list with its bound and filter, and per-object random numbers
// with the sync hook.
#include <gtest/gtest.h>

#include "MOR/math/crRandom.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;

class ObjectDirectionsScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		ScriptClass("Crate");
		for (const char* name : {"a", "b", "c", "d", "InteractionRand", "calls"})
			Global(name);
		// a at the origin facing +x; b ahead of it, c beside it, d off the map.
		ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 0, 0, 0) b = Place('Crate', 0, 1000, 0, 0) "
								 "c = Place('Crate', 0, 0, 1000, 0) d = Place('Crate', 0)"),
				  "");
	}
};

TEST_F(ObjectDirectionsScriptTest, TurnsAreMeasuredFromTheFinalAngleAndBehindIsPositive)
{
	RunCases({
		{"check(a:AngleToObject(b) == 0 and a:AngleToObject(c) == 5400)", ""},
		{"check(a:AngleToPoint(point(0, -1000)) == -5400 and a:AngleToPoint(point(-1000, 0, 50)) == 10800)", ""},
	});
	Obj("a")->m_angle = 5400;
	RunCases({
		{"check(a:AngleToObject(b) == -5400 and a:AngleToObject(c) == 0)", ""},
		// Straight behind a turned object is still the positive half turn.
		{"check(a:AngleToPoint(point(0, -1000)) == 10800)", ""},
		// At the same position the direction is 0: the turn undoes the angle.
		{"check(a:AngleToObject(a) == -5400 and a:AngleToPoint(point(0, 0)) == -5400)", ""},
	});
}

TEST_F(ObjectDirectionsScriptTest, VectorsAreDifferencesOfVisualPositions)
{
	Obj("c")->m_pos = {0, 1000, MOR::nInvalidZ};
	Obj("b")->m_pos = {1000, 0, 300};
	RunCases({
		{"check(a:VectorTo(b) == point(1000, 0, 300) and b:VectorTo(a) == point(-1000, 0, -300))", ""},
		{"check(a:VectorTo2D(b) == point(1000, 0))", ""},
		// An object on the ground is drawn at the ground's height.
		{"check(b:VectorTo(c) == point(-1000, 1000, -300))", ""},
	});
}

TEST_F(ObjectDirectionsScriptTest, RunningMovesGiveSpeedAndPredictions)
{
	RunCases({
		{"check(a:GetVelocity() == 0 and a:PredictPos(500, true) == point(0, 0, 0))", ""},
		{"a:SetPos(point(1000, 0, 0), 1000)", ""},
		{"check(a:GetVelocity() == 1000 and a:GetVelocity(500) == 1000 and a:GetVelocity(2000) == 0)", ""},
		{"check(a:GetVelocity(2000, true) == 1000)", ""},
		{"check(a:PredictPos(500, false) == point(500, 0, 0))", ""},
		// Past the end a running move is followed only when asked.
		{"check(a:PredictPos(2000, true) == point(2000, 0, 0) and a:PredictPos(2000, false) == point(1000, 0, 0))",
		 ""},
	});
}

TEST_F(ObjectDirectionsScriptTest, NearestObjectKeepsTheFirstStrictlyNearer)
{
	RunCases({
		{"check(select('#', FindNearestObject({}, point(0, 0))) == 0)", ""},
		{"local o, i = FindNearestObject({d, c, b}, point(1000, 1000)) check(o == c and i == 2)", ""},
		{"local o, i = FindNearestObject({d, 5, b, a}, b) check(o == b and i == 3)", ""},
		// Entries kept in the list's hash part, and a table entry that holds no object.
		{"local o, i = FindNearestObject({[1] = {}, [2] = b, [3] = c}, b) check(o == b and i == 2)",
		 ""},
		// The bound admits only what lies strictly inside it.
		{"check(select('#', FindNearestObject({b}, point(0, 0), 1000)) == 0)", ""},
		{"check(FindNearestObject({b}, point(0, 0), 1001) == b)", ""},
		// z counts when the point has one.
		{"check(FindNearestObject({b, c}, point(0, 0, 0)) == b)", ""},
		{"local o = FindNearestObject({a, b, c}, point(0, 0), function(o, x) return o ~= x end, a) check(o == b)",
		 ""},
		{"local o = FindNearestObject({a, b}, point(0, 0), 5000, function(o) return o ~= a end) check(o == b)", ""},
		// A moving object counts where it is drawn, not where it is headed.
		{"b:SetPos(point(0, 5000, 0), 1000) check(FindNearestObject({b, c}, point(0, 5000, 0)) == c)", ""},
	});
	// A filter that fails skips that object; the others still count.
	log.Take();
	EXPECT_EQ(test::RunIn(L, "local o, i = FindNearestObject({a, b}, point(0, 0), function(o) "
							 "if o == a then return o.missing.field end return true end) check(o == b and i == 2)"),
			  "");
	EXPECT_NE(log.TakeLines().find("[LUA ERROR]"), std::string::npos);
	RunCases({
		{"check(select('#', FindNearestObject(5, point(0, 0))) == 0)", "VEX::l_FindNearestObject: Expected table"},
		{"check(select('#', FindNearestObject({a}, point(0, 0), 'x')) == 0)",
		 "VEX::l_FindNearestObject: Expected number"},
		{"check(select('#', FindNearestObject({a}, point(0, 0), 10, 'x')) == 0)",
		 "VEX::l_FindNearestObject: Expected function"},
	});
}

TEST_F(ObjectDirectionsScriptTest, RandomNumbersComeFromTheSharedStateOrTheSyncHook)
{
	RunCases({
		{"for _ = 1, 20 do local r = a:Random(7) check(r >= 0 and r < 7) end", ""},
		{"check(a:Random(0) == 0 and a:Random(1) == 0)", ""},
		{"check(a:Random(-1) == 0)", "VEX::l_ObjRandom: range >= 0"},
		{"check(a:Random('x') == 0)", "VEX::l_ObjRandom: lua_type(L, 2) == LUA_TNUMBER"},
		{"check(not a:IsSyncObject() and not g_CObjectFuncs.IsSyncObject(5))", ""},
	});
	Obj("a")->SetGameFlags(gofSyncObject);
	// Without the hook a sync object draws 0 and leaves the shared state.
	const int64_t seed = MOR::AsyncGetSeed();
	log.Take();
	EXPECT_EQ(test::RunIn(L, "check(a:IsSyncObject() and a:Random(10) == 0)"), "");
	EXPECT_NE(log.TakeLines().find("Error calling Lua function \"ObjRandom\""), std::string::npos);
	EXPECT_EQ(MOR::AsyncGetSeed(), seed);
	RunCases({
		{"calls = {} function InteractionRand(range, label, o) calls[#calls + 1] = {range, label, o} return 'r' "
		 "end",
		 ""},
		{"check(a:Random(10) == 'r' and a:Random(10, 'Hit') == 'r' and a:Random() == 'r')", ""},
		{"check(calls[1][1] == 10 and calls[1][2] == 'ObjRandom' and calls[1][3] == a and calls[2][2] == 'Hit')", ""},
		{"check(calls[3][1] == 9223372036854775807 and calls[3][2] == 'ObjRandom')", ""},
	});
}

TEST_F(ObjectDirectionsScriptTest, ArgumentErrorsReportAndFallBack)
{
	RunCases({
		{"check(a:AngleToObject(5) == 0)", "VEX::l_AngleToObject: Expected luaGameObject"},
		{"check(a:AngleToPoint() == 0)", "VEX::l_AngleToPoint: Invalid Number of Arguments"},
		{"check(a:VectorTo2D() == point(0, 0))", "VEX::l_VectorTo2D: Invalid Number of Arguments"},
		{"check(a:PredictPos(5) == point(0, 0))", "VEX::l_PredictPos: Invalid Number of Arguments"},
		{"check(a:GetVelocity(5, true, 1) == 0)", "VEX::l_GetVelocity: Invalid Number of Arguments"},
	});
}

} // namespace
