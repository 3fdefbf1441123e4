// async.AsyncStringSearch and the obstacle intersections
// (AsyncIntersectCylinderWithObstacles, AsyncIntersectConeWithObstacles).
#include "MOR/tasks/crTask.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/luaGameObject.h"
#include "tests/VEX/collision/obstacleTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "tests/VEX/serial/asyncTestSupport.h"

namespace {

using MOR::Point;

// Adds nothing to its base, which supplies the two IO workers, the captured log, Run and
// DispatchUntil.
class AsyncSearchOps : public test::AsyncOpsTest {};

// With nil as the mode the search runs inside the call and returns nil, then the zero-based
// offset: 'def' in 'abc def' starts after four bytes, hence "nil 4". An empty expectation means
// that the call returned no values at all, which is how a miss looks.
TEST_F(AsyncSearchOps, SubstringsAreFoundByByteOffsetWithCaseAndWordRules)
{
	struct Case {
		const char* args;
		const char* results; // the values after the mode, joined by blanks
	};
	for (const Case& c : std::initializer_list<Case>{
			 {"'abc def', 'def', false, true", "nil 4"},
			 {"'abc_def', 'def', false, true", ""},
			 {"'abcdef def', 'def', false, true", "nil 7"}, // the first candidate is joined
			 {"'abc def', 'def'", "nil 4"},
			 {"'Hello', 'hello', true", "nil 0"},
			 {"'Hello', 'hello'", ""},
			 {"'abc', ''", "nil 0"},
			 {"'abc', '', true", ""},
			 {"'abc', '', false, true", ""}, // an empty pattern never stands alone
			 {"' ', '', false, true", "nil 0"},
			 {"'', ''", ""},
			 {"'ab\\0cd', 'cd'", ""}, // texts end at their first zero byte
			 {"'xHELLOx', 'lo', 'yes'", "nil 4"},
			 {"pstr('a.b'), '.b'", "nil 1"},
			 {"12345, 34", "nil 2"},
		 }) {
		// table.pack records the count in n, so the leading nil is still counted and a miss gives
		// n == 0. The tostring step is needed because table.concat refuses nil.
		const std::string code = std::string("local r = table.pack(async.AsyncStringSearch(nil, ") + c.args +
								 "))\n"
								 "local t = {} for i = 1, r.n do t[i] = tostring(r[i]) end\n"
								 "return table.concat(t, ' ')";
		const int top = lua_gettop(L);
		ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << c.args;
		EXPECT_STREQ(lua_tostring(L, -1), c.results) << c.args;
		lua_settop(L, top);
	}
	// A refused call returns its error text as the first value, where a successful one has nil.
	EXPECT_EQ(Run("check(async.AsyncStringSearch(nil, 'abc') == 'Invalid Number of Arguments')\n"
				  "check(async.AsyncStringSearch(nil, 'abc', nil) == 'Expected string')\n"
				  "check(async.AsyncStringSearch(nil, {}, 'a') == 'Expected string')"),
			  "");
	EXPECT_NE(log.TakeLines().find("VEX::AsyncStringSearch::ReadParams: !err"), std::string::npos);
}

// In mode true the call returns an id at once and the outcome arrives later through AsyncOpDone. A
// hit passes id, nil and offset, a miss the id and nothing else, so n is what tells them apart.
TEST_F(AsyncSearchOps, AStartedSearchAnswersWithTheIdAloneWhenNothingIsFound)
{
	// The base fixture starts and stops only the IO workers, so this test sets the game-task count
	// and puts it back to 0 itself.
	VEX::GameTaskThreads.Set(2);
	ASSERT_EQ(Run("got = {}\n"
				  "function AsyncOpDone(...) got[#got + 1] = table.pack(...) end\n"
				  "found = async.AsyncStringSearch(true, 'one two', 'two')\n"
				  "missed = async.AsyncStringSearch(true, 'one two', 'three')"),
			  "");
	ASSERT_TRUE(DispatchUntil("#got == 2"));
	// Two workers may finish in either order, so the answers are sorted by id first; the check
	// relies on the earlier call having the smaller id. found and missed are cleared here because
	// TearDown removes just AsyncOpDone and got.
	EXPECT_EQ(Run("table.sort(got, function(a, b) return a[1] < b[1] end)\n"
				  "check(got[1].n == 3 and got[1][1] == found and got[1][2] == nil and got[1][3] == 4)\n"
				  "check(got[2].n == 1 and got[2][1] == missed)\n"
				  "found, missed = nil, nil"),
			  "");
	VEX::GameTaskThreads.Set(0);
}

// --- Obstacle intersections ----------------------------------------------------------------

// A wall 200 wide in x, 4000 long in y and 3000 high, as "collision" surfaces,
// at (10000, 10000); the global "wall" is its object.
class AsyncIntersectOps : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		test::ObjectMapTest::SetUp();
		VEX::RegisterLuaModules(L);
		// The extent lives in tables shared beyond this test, so the old value is kept for
		// TearDown to restore.
		m_extent = VEX::GetEntityTables().m_maxEntityExtent;
		VEX::GetEntityTables().m_maxEntityExtent = 3000;
		VEX::Entity* entity = test::MakeTestEntity(m_entities, test::BoxTriangles({-100, -2000, 0}, {100, 2000, 3000}), 0);
		// The surface mask in the calls below is matched against this value: 5 shares bit 1 with
		// it and finds the wall, 2 shares no bit and finds nothing.
		entity->m_surfaceTypes = 1;
		m_wall = Put({10000, 10000, 0}, VEX::efCollision | VEX::efVisible);
		m_wall->m_classIndex = MakeClass("IntersectTestWall");
		// The object refers to its entity by arena offset and does not own it; m_entities keeps
		// the pointer for deletion.
		m_wall->m_entity = VEX::ObjectArena::ToOffset(entity);
		m_wall->SetStateField(0);
		VEX::PushCObject(L, m_wall);
		lua_setglobal(L, "wall");
	}
	// The order matters. Waiting first means no intersection still reads the map, and dispatching
	// next delivers leftover results while AsyncOpDone still exists. The entities go after the
	// map, whose wall object refers to one of them.
	void TearDown() override
	{
		VEX::WaitForMapTasks();
		VEX::ProcessDoneAsyncOps(L);
		test::RunIn(L, "wall, got, AsyncOpDone, id = nil");
		test::ObjectMapTest::TearDown();
		for (VEX::Entity* entity : m_entities)
			delete entity;
		VEX::GetEntityTables().m_maxEntityExtent = m_extent;
	}

	VEX::GameObject* m_wall = nullptr;
	std::vector<VEX::Entity*> m_entities;
	int32_t m_extent = 0;
	test::LogCapture log;
};

// The wall covers x 9900 to 10100 and y 8000 to 12000. The seventh cylinder argument is taken off
// the 4000 long axis: removing 2500 leaves 1500, less than the 1900 between either end and the
// wall, while removing 1500 leaves 2500. For the cones at y 12500, a radius shrinking from 1200 to
// 0 over 8000 is about 315 at x 9900, short of the 500 needed; growing from 0 to 1200 it is about
// 885.
TEST_F(AsyncIntersectOps, CylindersAndConesFindTheObjectsWhoseSurfacesTheyTouch)
{
	struct Case {
		const char* call;
		const char* results; // "wall", "none" or an error value
	};
	for (const Case& c : std::initializer_list<Case>{
			 {"Cylinder(nil, point(8000, 10000, 1000), point(12000, 10000, 1000), 100)", "wall"},
			 {"Cylinder(nil, point(8000, 10000, 1000), point(12000, 10000, 1000), 100, 0, 0)", "none"},
			 {"Cylinder(nil, point(8000, 10000, 1000), point(12000, 10000, 1000), 100, 0, 2)", "none"}, // no walk surfaces
			 {"Cylinder(nil, point(8000, 15000, 1000), point(12000, 15000, 1000), 100)", "none"},
			 {"Cylinder(nil, point(8000, 10000, 1000), point(12000, 10000, 1000), 100, 0, 5, 2500)", "none"}, // cut short
			 {"Cylinder(nil, point(8000, 10000, 1000), point(12000, 10000, 1000), 100, 0, 5, 1500)", "wall"},
			 {"Cylinder(nil, point(8000, 10000), point(12000, 10000), 100)", "none"}, // no z: far above
			 {"Cone(nil, point(8000, 10000, 1000), point(12000, 10000, 1000), 100, 500)", "wall"},
			 // 500 beside the wall's end: the cone is narrower there than its
			 // wide end, the cylinder around it is not.
			 {"Cone(nil, point(4000, 12500, 1000), point(12000, 12500, 1000), 1200, 0)", "none"},
			 {"Cone(nil, point(4000, 12500, 1000), point(12000, 12500, 1000), 0, 1200)", "wall"},
			 {"Cylinder(nil, point(4000, 12500, 1000), point(12000, 12500, 1000), 1200)", "wall"},
			 {"Cone(nil, point(8000, 10000, 1000), point(12000, 10000, 1000), 100, 100)", "bad params"},
			 {"Cylinder(nil, point(8000, 10000, 1000), point(12000, 10000, 1000))", "bad params"},
			 {"Cylinder(nil, point(8000, 10000, 1000), 5, 100)", "bad params"},
			 {"Cone(nil, point(1, 1, 1), point(2, 2, 2), 1, 2, 0, 5, 7)", "bad params"},
		 }) {
		// Folds the possible outcomes into one word: no values is a miss, a single value is an
		// error text, and a hit must be nil plus a list holding just the wall. Anything else
		// becomes 'other', which matches no expectation.
		const std::string code = std::string("local Cylinder = async.AsyncIntersectCylinderWithObstacles\n"
											 "local Cone = async.AsyncIntersectConeWithObstacles\n"
											 "local r = table.pack(") +
								 c.call +
								 ")\n"
								 "if r.n == 0 then return 'none' end\n"
								 "if r.n == 1 then return r[1] end\n"
								 "return r[1] == nil and #r[2] == 1 and r[2][1] == wall and 'wall' or 'other'";
		const int top = lua_gettop(L);
		ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << c.call << lua_tostring(L, -1);
		EXPECT_STREQ(lua_tostring(L, -1), c.results) << c.call;
		lua_settop(L, top);
	}
	// The script gets the same 'bad params' for the four refused calls, so only the log shows
	// which check refused them: equal cone radii, a missing radius, a number in place of a point,
	// and a number in place of the cone's last flag.
	const std::string lines = log.TakeLines();
	EXPECT_NE(lines.find("VEX::AsyncIntersectConeWithObstacles::ReadParams: nRadiusA != nRadiusB"), std::string::npos);
	EXPECT_NE(lines.find("VEX::AsyncIntersectCylinderWithObstacles::ReadParams: Invalid Number of Arguments"),
			  std::string::npos);
	EXPECT_NE(lines.find("VEX::AsyncIntersectCylinderWithObstacles::ReadParams: Expected point"), std::string::npos);
	EXPECT_NE(lines.find("VEX::AsyncIntersectConeWithObstacles::ReadParams: Expected boolean or nil"),
			  std::string::npos);
}

TEST_F(AsyncIntersectOps, MapChangesWaitForARunningIntersection)
{
	// No game-task workers: the operation stays queued until the map's
	// waiter runs it.
	ASSERT_EQ(test::RunIn(L, "got = {}\n"
							 "function AsyncOpDone(...) got[#got + 1] = table.pack(...) end\n"
							 "id = async.AsyncIntersectCylinderWithObstacles(true, point(8000, 10000, 1000), "
							 "point(12000, 10000, 1000), 100)"),
			  "");
	EXPECT_EQ(VEX::g_MapTasksInFlight.load(), 1);
	VEX::WaitForMapTasks();
	EXPECT_EQ(VEX::g_MapTasksInFlight.load(), 0);
	// Waiting completes the operation but does not call the script; AsyncOpDone runs from this
	// dispatch.
	VEX::ProcessDoneAsyncOps(L);
	EXPECT_EQ(test::RunIn(L, "check(#got == 1 and got[1][1] == id and got[1][2] == nil and got[1][3][1] == wall)"), "");
}

} // namespace
