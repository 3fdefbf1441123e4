// Path queries and formation placement from scripts on a small flat map.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"
#include "VEX/pathfinding/luaPF.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "MOR/core/appRegistry.h"
#include "tests/VEX/pathfinding/pathMapTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

extern "C" {
#include <lua.h>
}

namespace {

using namespace VEX;
using MOR::Point;
using test::Z;

// Units of one class on the flat path map.
class PosPathTest : public test::PathMapTest {
protected:
	void SetUp() override
	{
		// The fixture must be set up first: it creates the Lua state and the realm that the class
		// and its units are built on.
		PathMapTest::SetUp();
		m_class = MakeClass("PosPathUnit");
	}
	void TearDown() override
	{
		// One nil clears all five names, because Lua fills missing values with nil. The tables in
		// u and v hold bare unit pointers, which Lua neither owns nor keeps alive.
		test::RunIn(L, "u, v, r1, r2, r3 = nil");
		PathMapTest::TearDown();
	}

	// A unit at pos bound to the script global name.
	GameObject* Unit(const char* name, const Point& pos)
	{
		GameObject* unit = GameObject::Create(m_class, pos, 1u << ComponentBit::Path);
		EXPECT_NE(unit, nullptr);
		lua_newtable(L);
		// The unit's pointer is stored under the boolean key true. lua_rawset pops the key and
		// value and lua_setglobal pops the table, so the stack ends as it began.
		lua_pushboolean(L, 1);
		lua_pushlightuserdata(L, unit);
		lua_rawset(L, -3);
		lua_setglobal(L, name);
		return unit;
	}
	// Runs the chunk and returns what it raised and what was reported.
	std::string Run(const char* code)
	{
		// The chunk runs in a statement of its own so that its reports are in the log before the
		// log is taken. An empty result means that nothing was raised or reported.
		const std::string raised = test::RunIn(L, code);
		return raised + m_log.TakeLines();
	}

	test::LogCapture m_log;
	uint16_t m_class = 0;
};

// Pass cell (x, y)'s centre.
constexpr int32_t C(int32_t i) { return i * 600 + 600; }

TEST_F(PosPathTest, QueriesAnswerThePathItsEndAndItsLength)
{
	// The wall fills column 5 from row 0 to row 10, between the start in cell 1 and the target in
	// cell 9, so a path has to go round its lower end.
	Block(5, 0, 5, 10);
	// Paths run end first, so r1[1] is the target. The two lengths may differ by up to n units,
	// which leaves room for rounding in each of the n - 1 segments.
	ASSERT_EQ(Run("r1, r2 = pf.GetPosPath(point(1200, 1200), point(6000, 1200)) "
				  "check(type(r1) == 'table' and r2 == true and r1[1] == point(6000, 1200)) "
				  "local n, sum = #r1, 0 "
				  "for i = 2, n do sum = sum + r1[i - 1]:Dist2D(r1[i]) end "
				  "local complete, len, last = pf.PosPathLen(point(1200, 1200), point(6000, 1200)) "
				  "check(complete == true and last == point(6000, 1200) and len - sum <= n and sum - len <= n) "
				  "local has, e = pf.HasPosPath(point(1200, 1200), { point(6000, 1200) }) "
				  "check(has == true and e == point(6000, 1200))"),
			  "");
}

TEST_F(PosPathTest, StartsAndTargetsAreObjectsOrPointsAndBadOnesAreReported)
{
	GameObject* unit = Unit("u", {C(1), C(1), Z});
	Unit("v", {C(8), C(1), Z});
	// A target list that begins with nil counts as empty, even with a point after it. A bad start
	// is reported and gives false, while a bad target raises an error, and a call without
	// arguments returns no values at all.
	struct Case {
		const char* code;
		const char* log; // what the call reports or raises
	} cases[] = {
		{"check(select('#', pf.GetPosPath()) == 0)", ""},
		{"local p, c = pf.GetPosPath(u, v) check(#p >= 2 and c)", ""},
		{"check(pf.GetPosPath(point(1200, 1200), { nil, point(6000, 1200) }) == false)",
		 "VEX::l_FindPosPath: vDests.size()"},
		{"check(pf.GetPosPath(point(1200, 1200), {}) == false)", "VEX::l_FindPosPath: vDests.size()"},
		{"pf.GetPosPath(point(1200, 1200), 'here')", "'point' expected"},
		{"check(pf.GetPosPath('start', point(1200, 1200)) == false)", "VEX::l_FindPosPath: Expected point"},
		{"check(pf.GetPosPath(point(1200, 1200), point(1200, 1200), 7) == false)", "VEX::l_FindPosPath: pPathContext"},
		{"check(pf.GetPosPath(point(1200, 1200), point(1200, 1200), -1) == false)", "VEX::l_FindPosPath: pPathContext"},
		{"check(pf.DbgDrawFindPath(point(1200, 1200)) == false)", "VEX::l_DbgDrawFindPath: ptTarget.IsValid()"},
		{"local p, c = pf.DbgDrawFindPath(u, { point(6000, 1200) }) check(#p >= 2 and c)", ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.code);
		const std::string out = Run(c.code);
		// Raised and reported text arrive in one string, so a case with an expected text only
		// needs to contain it, while a case without one must stay silent.
		if (*c.log)
			EXPECT_NE(out.find(c.log), std::string::npos) << out;
		else
			EXPECT_EQ(out, "");
	}
	(void)unit;
}

TEST_F(PosPathTest, AnImpassableStartNeedsTheFlagToMoveToPassableGround)
{
	Block(1, 1, 1, 1);
	// Without the flag the query returns no values, rather than false, and reports nothing.
	EXPECT_EQ(Run("check(select('#', pf.GetPosPath(point(1200, 1200), point(6000, 1200))) == 0)"), "");
	// The path's last point is where it starts, so it must differ from the blocked point that was
	// asked for.
	EXPECT_EQ(Run("local p = pf.GetPosPath(point(1200, 1200), point(6000, 1200), 0, 0, 0, nil, nil, nil, "
				  "const.pfmImpassableSource) check(#p >= 2 and p[#p] ~= point(1200, 1200))"),
			  "");
}

TEST_F(PosPathTest, PathLengthsAddSegmentsAndCountATunnelAsItsStraightLine)
{
	const Point marker = MOR::InvalidPoint;
	EXPECT_EQ(PosPathLength({{3000, 0, Z}, {0, 0, Z}, {0, 4000, Z}}), 3000 + 4000);
	// The first segment is sqrt(6000² + 4000²) = 7211.1, cut to 7211. The marker joins the
	// tunnel's two ends, which lie 3000 by 4000 apart and so add 5000.
	EXPECT_EQ(PosPathLength({{9000, 4000, Z}, {3000, 0, Z}, marker, {0, 4000, Z}}), 7211 + 5000);
	// sqrt(300² + 1400²) is about 1431.8, and the fraction is dropped.
	EXPECT_EQ(PosPathLength({{0, 0, 1400}, {0, 300, Z}}), 1431) << "a 2D end stands on the ground's height 0";
	EXPECT_EQ(PosPathLength({{0, 0, Z}}), 0);
}

TEST_F(PosPathTest, FormationsPlaceUnitsOnReachableSlots)
{
	// State names are looked up in this table, so 'idle' is accepted below and 'run' is refused.
	ASSERT_EQ(test::RunIn(L, "EntityStates = { idle = 0 }"), "");
	Unit("u", {C(3), C(3), Z});
	Unit("v", {C(3), C(6), Z});
	// This is Lua source text, point(6600, 6600), to be pasted into the chunks.
	const std::string F = "point(" + std::to_string(C(10)) + ", " + std::to_string(C(10)) + ")";
	// A lone unit is its own average, so its relative distance is exactly 1000.
	struct Case {
		std::string code;
		const char* log;
	} cases[] = {
		{"local p, d = pf.PlaceSample({}, 0, {}, point(0, 0), " + F + ", 0) check(next(p) == nil and next(d) == nil)", ""},
		{"local p, d = pf.PlaceSample({ u }, 'idle', { point(0, 0) }, point(0, 0), " + F + ", 0) "
		 "check(p[1] == point(" + std::to_string(C(10)) + ", " + std::to_string(C(10)) + ") and d[1] == 1000)",
		 ""},
		{"check(pf.PlaceSample({ u }, 0, { point(0, 0) }) == false)", "VEX::l_PlaceSample: Invalid Number of Arguments"},
		{"check(pf.PlaceSample({ u }, 'run', { point(0, 0) }, point(0, 0), " + F + ") == false)",
		 "VEX::l_PlaceSample: Invalid state"},
		{"check(pf.PlaceSample({ u, v }, 0, { point(0, 0) }, point(0, 0), " + F + ") == false)",
		 "VEX::l_PlaceSample: vPositions[0].size() >= olUnits.size()"},
		{"check(pf.PlaceSample({ u }, 0, { point(0, 0) }, point(0, 0), point(-2147483648, -2147483648, -2147483648)) "
		 "== false)",
		 "VEX::l_PlaceSample: *pptFormPt != ptInvalidPos"},
		{"check(pf.PlaceSample(5) == false)", "VEX::l_PlaceSample: Expected table of objects"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.code);
		const std::string out = Run(c.code.c_str());
		if (*c.log)
			EXPECT_NE(out.find(c.log), std::string::npos) << out;
		else
			EXPECT_EQ(out, "");
	}

	// Inside a ring of walls around the formation point every slot target
	// the walls or the ring hold moves onto the reachable cells; the
	// distances are relative to their average.
	Block(8, 8, 12, 8);
	// The closed ring leaves cells 9 to 11 free. Their centres lie at most 600 from the formation
	// point and their edges 900, which is the bound checked below. Both units stand outside the
	// ring.
	Block(8, 12, 12, 12);
	Block(8, 8, 8, 12);
	Block(12, 8, 12, 12);
	for (const char* name : {"PlaceSample", "PlaceSample2", "PlaceSample3", "PlaceSample4"}) {
		SCOPED_TRACE(name);
		// Two distances relative to their average add up to 2000, and rounding each one down can
		// lose up to 2 in all.
		const std::string code = std::string("local p, d = pf.") + name + "({ u, v }, 0, { point(0, 0), point(600, 0) }, " +
								 "point(0, 1200), " + F + ", 0) for i = 1, 2 do local q = p[i] - " + F +
								 " check(q:x() < 900 and q:x() > -900 and q:y() < 900 and q:y() > -900) end "
								 "check(d[1] + d[2] >= 1998 and d[1] + d[2] <= 2000)";
		EXPECT_EQ(Run(code.c_str()), "");
	}
	// An impassable formation point marks nothing.
	Block(10, 10, 10, 10);
	// The unit's target is then its own position, cell (3, 3).
	EXPECT_EQ(Run(("local p = pf.PlaceSample({ u }, 0, { point(0, 0) }, point(0, 0), " + F + ", 0) "
				   "check(p[1]:Dist2D(point(" + std::to_string(C(3)) + ", " + std::to_string(C(3)) + ")) == 0)")
					  .c_str()),
			  "");
}

TEST_F(PosPathTest, ARequestSearchesAgainAfterItsWatchedPathWasInvalidated)
{
	GameObject* unit = Unit("u", {C(1), C(1), Z});
	// The unit goes to stack index 1 and the target to index 2, as in a script call. The stack is
	// cleared afterwards so that the next request finds its arguments at the same places.
	auto request = [&] {
		lua_getglobal(L, "u");
		LuaPushPoint(L, {C(20), C(1), Z});
		GameObject* who = nullptr;
		ComponentPath* path = nullptr;
		Point pos;
		bool impassable = false, searched = false;
		EXPECT_EQ(RequestPath(L, who, path, pos, impassable, searched), 0);
		lua_settop(L, 0);
		return searched;
	};
	EXPECT_TRUE(request());
	// The same unit and target again: the path already found is used, without a search.
	EXPECT_FALSE(request());
	// The path runs along y = 1200 from x = 1200 to 12600. The box spans x 6600 to 7200 and y 0 to
	// 2400, so it lies across the path.
	InvalidatePathsInBox({{C(10), 0, Z}, {C(10) + 600, C(3), Z}});
	// A range of -1 marks the stored path as dropped, which makes the next request search.
	EXPECT_EQ(unit->GetComponentPath()->m_maxRange, -1);
	EXPECT_TRUE(request());
	// The new search has to put the path back under watch, or later map changes would not reach
	// it.
	EXPECT_TRUE(unit->GetComponentPath()->m_flags & pfWatched);
}

} // namespace
