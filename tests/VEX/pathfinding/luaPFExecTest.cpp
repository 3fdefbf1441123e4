// The unit functions of the script table "pf" on a small flat map: their
// registration, argument reports, requests, path edits, movement parameters
// and tunnels.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MOR/core/crHash.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/pathfinding/luaPFExec.h"
#include "VEX/script/luaThreads.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "MOR/core/appRegistry.h"
#include "tests/VEX/pathfinding/pathMapTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace {

using namespace VEX;
using MOR::Point;
using test::Z;
// The shifts bind tighter than the bitwise or, so this is one bit for each of the two components.
// The crate is created with a mask of 0 instead, which is why path functions called on it report a
// missing path.
constexpr uint32_t kUnitMask = 1u << ComponentBit::Path | 1u << ComponentBit::Interpolation;

// The centre of ground pass cell (x, y): the pass origin is 300.
Point Cell(int32_t x, int32_t y) { return {x * 600 + 600, y * 600 + 600, Z}; }

// The flat path map; the global u is a unit at Cell(2, 2) walking 1000 units per second with an
// entity of the states "idle", "walk" and "turn", and crate an object
// without a path.
class PathScriptTest : public test::PathMapTest {
protected:
	// The base runs first because the code below needs its Lua state L and its map. The state
	// names are process-wide tables, not the fixture's, so whatever is changed here has to be put
	// back in TearDown.
	void SetUp() override
	{
		PathMapTest::SetUp();
		EntityTables& tables = GetEntityTables();
		// Copied before the next line overwrites the list; TearDown restores from this copy.
		m_names = tables.m_stateNames;
		tables.m_stateNames = {MOR::StrID("idle"), MOR::StrID("walk"), MOR::StrID("turn")};
		// The index belongs to the list of names, so it is cleared with every change of that list.
		// Otherwise entries made for the earlier names could answer a lookup.
		tables.m_stateIndex.Clear();
		m_entity = std::make_unique<Entity>();
		m_entity->m_name = MOR::StrID("Walker");
		m_entity->m_meshes.resize(1);
		m_entity->m_states.resize(3);
		for (int i = 0; i < 3; ++i) {
			Entity::State& s = m_entity->m_states[size_t(i)];
			s.m_name = tables.m_stateNames[size_t(i)];
			s.m_duration = 1000;
			s.m_looping = 1;
		}
		// A map entry is the index of the state plus one: "walk" is state 1 and is stored as 2.
		// The scripts below see the plain index, so pf.GetMoveAnim gives 1 for "walk".
		m_entity->m_numOwnStates = 3;
		m_entity->m_stateMapSize = 3;
		m_entity->m_stateMap = {1, 2, 3}; // 0 would mark an absent state

		m_class = MakeClass("PathUnit");
		unit = GameObject::Create(m_class, Cell(2, 2), kUnitMask);
		// A fatal failure here leaves SetUp before the null pointer is used. GoogleTest then skips
		// the test body but still calls TearDown, which copes with globals that were never set.
		ASSERT_NE(unit, nullptr);
		unit->m_gameFlags = unit->m_gameFlags | gofOnTerrain;
		// The object refers to its entity by an arena offset, and 0 means none. The entity stays
		// the property of m_entity, which must therefore outlive the object's use of it.
		unit->m_entity = ObjectArena::ToOffset(m_entity.get());
		// Several tests count on this value: a refused pf.SetSpeed(u, 0) must still read 1000
		// afterwards.
		unit->GetComponentPath()->m_speed = 1000;
		// Cell(20, 20) is (12600, 12600), which is 10800 from the unit on both axes. The linear
		// distance checked later comes from that: 10800 times the root of 2 is 15273.5, answered
		// as 15273.
		crate = GameObject::Create(MakeClass("Crate"), Cell(20, 20), 0);
		Global("u", unit);
		Global("crate", crate);
	}
	// Undoes SetUp in reverse: script globals first, while L still exists, then the base, then the
	// shared tables. The names are replaced last, so the base's teardown still runs with the names
	// the test used.
	void TearDown() override
	{
		// One nil for two names clears both, since Lua fills missing values with nil.
		test::RunIn(L, "u, crate = nil");
		PathMapTest::TearDown();
		EntityTables& tables = GetEntityTables();
		tables.m_stateNames = m_names;
		tables.m_stateIndex.Clear();
	}

	// Makes an object reachable from the test chunks under a global name. lua_setglobal pops the
	// table that was pushed, so the stack is left as it was.
	void Global(const char* name, GameObject* object)
	{
		PushObjectTable(L, object);
		lua_setglobal(L, name);
	}
	// The unit's record: functions that add a component move it.
	GameObject* Unit()
	{
		// Goes through the script's own handle rather than a kept pointer, so the result is right
		// after a move too. It is good only until the next call that adds a component. If the
		// global cannot be read as an object, the initial null is returned.
		lua_getglobal(L, "u");
		GameObject* object = nullptr;
		LuaReadArg(L, -1, object);
		lua_pop(L, 1);
		return object;
	}
	// Looks the component up anew on each call, for the same reason as Unit(). Don't keep the
	// result across a script call that may move the record.
	ComponentPath* Path() { return Unit()->GetComponentPath(); }

	// Runs each chunk and checks the one report it logs ("" for none).
	void RunCases(std::initializer_list<std::pair<const char*, const char*>> cases)
	{
		// The cases share one unit and run in order, so what one case changes is what the next one
		// starts from. Each failure message carries its chunk, as the loop has no other way to
		// tell which case failed.
		for (const auto& [code, report] : cases) {
			// Drops whatever was logged earlier. The check for position 0 below would fail if
			// older text stood before the report.
			log.Take();
			// A bad argument must be logged and answered, not raised: a Lua error would end the
			// chunk and come back here as non-empty text.
			EXPECT_EQ(test::RunIn(L, code), "") << code;
			const std::string out = log.TakeLines();
			if (*report) {
				// Position 0 makes the report the first thing logged, and the newline makes the
				// match cover the whole text, so a longer message with the same beginning fails.
				EXPECT_EQ(out.find(std::string("[LUA ERROR] ") + report + "\n"), 0u) << code << "\n" << out;
				// The search starts at 1 to step over the tag of the expected report, which begins
				// at 0. Any later tag means a second report and fails the case.
				EXPECT_EQ(out.find("[LUA ERROR]", 1), std::string::npos) << code << "\n" << out;
			} else
				EXPECT_EQ(out.find("[LUA ERROR]"), std::string::npos) << code << "\n" << out;
		}
	}

	// Owned here and referred to by objects through offsets. Members are destroyed after TearDown,
	// so the entity is still alive while the base takes the map down.
	std::unique_ptr<Entity> m_entity;
	std::vector<MOR::StrID> m_names;
	uint16_t m_class = 0;
	// The address from SetUp. It goes stale once a component is added to the unit, so tests that
	// may have done that use Unit() or Path().
	GameObject* unit = nullptr;
	GameObject* crate = nullptr;
	test::LogCapture log;
};

// The count is a lower bound, so new functions may be added without touching this test, while the
// listed names must exist. The result codes are pinned because scripts compare with them, and
// because they are all negative: a step loop can end on r < 0 and treat a positive result as time
// to wait.
TEST_F(PathScriptTest, TheTableHoldsTheUnitFunctionsAndConstHoldsTheResultCodes)
{
	ASSERT_EQ(test::RunIn(L, "local n = 0\n"
							 "for name, f in pairs(pf) do check(type(f) == 'function', name) n = n + 1 end\n"
							 "check(n >= 65, tostring(n))\n"
							 "for _, name in ipairs{'FindPath', 'Step', 'Stop', 'ResolveGotoTargetXYZ', 'CheckPassable',\n"
							 "    'ForEachEntrance', 'SetForcedPath', 'GetLinearDist', 'SetDebugEnabled', 'GetTunnelParam'} do\n"
							 "  check(pf[name], name)\n"
							 "end\n"
							 "local c = const\n"
							 "check(c.pfFinished == -1 and c.pfFailed == -2 and c.pfDestLocked == -3 and c.pfTunnel == -4)\n"
							 "check(c.pfInterrupted == -5 and c.pfStranded == -6 and c.pfImpassable == -7)\n"
							 "check(c.pfInvalidPos == -8 and c.pfOutOfPath == -9)\n"
							 "check(c.pfImpassableCost == 4294967295 and c.pfLevelHeight == 700)\n"
							 "check(c.fTunnelActiveOnImpassable == 1 and c.pfPassTypeGridBits == 2 and c.pfWater == 1)\n"),
			  "");
}

// Each row pins two things, the logged text and the answer. The answer differs by function: false,
// nil, 0, an empty string, pfFailed or no value at all. Rows using select('#', ...) tell no value
// from nil, which a plain comparison cannot. Rows that read a setting back show that a refused
// call leaves it as it was.
TEST_F(PathScriptTest, BadArgumentsAreReportedWithTheFunctionsContextAndAnswerAsDocumented)
{
	RunCases({
		{"check(pf.GetSpeed(5) == false)", "VEX::l_GetSpeed: Expected luaGameObject"},
		{"check(pf.GetSpeed(crate) == false)", "VEX::l_GetSpeed: pPath"},
		{"check(select('#', pf.GetGroundOrientOffsets(crate)) == 0)", "VEX::l_GetGroundOrientOffsets: path"},
		{"check(pf.FindPath(u) == const.pfFailed)", "VEX::l_FindPath: Invalid Number of Arguments"},
		{"check(pf.Step(crate, point(1, 2)) == const.pfFailed)", "VEX::l_Step: pPath"},
		// Destinations the request cannot read: the reader says why.
		{"check(pf.FindPath(u, 'x') == const.pfFailed)", "VEX::l_FindPath: the destination is no valid point"},
		{"check(pf.FindPath(u, point(1, 2), 100, 200) == const.pfFailed)",
		 "VEX::l_FindPath: the maximal range is below the minimal one"},
		{"check(pf.Step(u, {}) == const.pfFailed)", "VEX::l_Step: no destination"},
		{"check(pf.Step(u, 5, 'Origin') == const.pfFailed)", "VEX::l_Step: the target is no object"},
		{"check(select('#', pf.ResolveGotoTargetXYZ(u, {})) == 0)", "VEX::l_ResolveGotoTarget: bestDest.IsValid()"},
		{"check(select('#', pf.SetSpeed(u, 0)) == 1 and pf.GetSpeed(u) == 1000)", "VEX::l_SetSpeed: speed != 0"},
		{"check(select('#', pf.SetStepLen(u, 0)) == 1)", "VEX::l_SetStepLen: n > 0"},
		{"check(pf.SetRotationTime(u, -1) == false)", "VEX::l_SetRotationTime: n >= 0"},
		{"check(pf.SetRotationSpeed(u, 'x') == false)", "VEX::l_SetRotationSpeed: Expected number"},
		{"check(pf.SetPfClass(u, -1) == false)", "VEX::l_SetPfClass: pfClass >= 0"},
		{"check(pf.SetPfClass(u, 1) == false)", "VEX::l_SetPfClass: pfClass < g_PathContext.size()"},
		// Flags naming a class that does not exist are refused as a whole.
		{"local flags = pf.GetPathFlags(u) check(pf.ChangePathFlags(u, 7 | const.pfDebug) == nil and pf.GetPathFlags(u) == flags)",
		 "VEX::l_ChangePathFlags: pfClass < g_PathContext.size()"},
		{"pf.SetDestlockRadius(u, 1001) check(pf.GetDestlockRadius(u) == 0)", "VEX::l_SetDestlockRadius: n <= s_PathMaxUnitRadius"},
		{"check(pf.SetWaitAnim(u, 7) == false)", "VEX::l_SetWaitAnim: pEntity && pEntity->IsStateValid(n.value)"},
		{"check(pf.GetMoveAnimText(crate) == '')", "VEX::l_GetMoveAnimText: pPath"},
		{"check(pf.GetLinearDist(u, 'x') == 0)", "VEX::l_GetLinearDist: pTarget"},
		{"check(pf.GetLinearDist(5, point(1, 2)) == 0)", "VEX::l_GetLinearDist: pGO"},
		{"pf.SetGroundOrientOffsets(u, point(1, 1), point(2, 2))", "VEX::l_SetGroundOrientOffsets: Invalid Number of Arguments"},
		{"check(pf.GetPathFlags(u, {}) == false)", "VEX::l_GetPathFlags: Expected number"},
		{"check(pf.IsPathPartial() == nil)", "VEX::l_IsPathPartial: Invalid Number of Arguments"},
		{"check(pf.GetTunnelExit(point(1, 2)) == nil)", "VEX::l_GetTunnelExit: Expected luaGameObject"},
		{"check(pf.UpdateTunnel(crate, 5, point(1, 2)) == false)", "VEX::l_UpdateTunnel: Expected point"},
		{"pf.RestrictArea(u, 10, point(-2147483648, -2147483648, -2147483648))",
		 "VEX::l_RestrictArea: ptParam != ptInvalidPos"},
		// Fine calls log nothing.
		{"check(pf.GetGroundOrientOffsets(u) and pf.GetCollisionRadius(u) == 0)", ""},
	});
	// With offset 0 the unit has a path but no entity to take a state name from, so the same
	// function that reported pPath for the crate now fails at its next check.
	unit->m_entity = 0;
	RunCases({{"check(pf.GetMoveAnimText(u) == '')", "VEX::l_GetMoveAnimText: pGO->GetEntity()"}});
}

// Index 1 is the destination and -1 the last entry, the one nearest the unit, so a script index
// runs against the direction of travel.
TEST_F(PathScriptTest, RequestsAnswerFinishedOnTheDestinationAndIndexThePathFromItsEnd)
{
	// The unit stands at (1800, 1800), so the first request is already fulfilled and gives a
	// single 0, while a real search gives three values. The straight way to (6000, 1800) is 4200
	// long. A point without a height reads back with z 2147483647. Of the two resolve candidates,
	// x 3000 is 1200 away and x 9000 is 7200 away, so the nearer one wins.
	ASSERT_EQ(test::RunIn(L, "check(select('#', pf.FindPath(u, point(1800, 1800))) == 1)\n"
							 "check(pf.FindPath(u, point(1800, 1800)) == 0)\n"
							 "local status, partial, searched = pf.FindPath(u, point(6000, 1800))\n"
							 "check(status == 0 and partial == false and searched == true)\n"
							 "check(pf.GetPathPoint(u, 1) == point(6000, 1800))\n"
							 "check(pf.GetPathPoint(u, -1) == pf.GetPath(u)[pf.GetPathPointCount(u)])\n"
							 "local x, y, z = pf.GetPathPoint(u, 1, true)\n"
							 "check(x == 6000 and y == 1800 and z == 2147483647)\n"
							 "check(pf.GetPathPoint(u, 0) == nil and pf.GetPathPoint(u, 99) == nil)\n"
							 "check(pf.GetPathLen(u) == 4200, tostring(pf.GetPathLen(u)))\n"
							 "local dests, max, min = pf.GetPathDest(u)\n"
							 "check(#dests == 1 and dests[1] == point(6000, 1800) and max == 0 and min == 0)\n"
							 "check(pf.IsPathPartial(u) == false and pf.PathEndsBlocked(u) == false)\n"
							 "check(pf.GetPathHash(u) == pf.GetPathHash(u, 305419896))\n"
							 "check(pf.GetPathHash(u) ~= pf.GetPathHash(u, 1))\n"
							 "local x, y, z, r = pf.ResolveGotoTargetXYZ(u, {point(9000, 1800), point(3000, 1800)}, 700)\n"
							 "check(x == 3000 and z == 2147483647 and r == 700)\n"),
			  "");
	// A reference into the component, usable here because only pf.GetPathHash runs before its last
	// use. The edits further down change this vector.
	const std::vector<Point>& points = Path()->m_path;
	lua_settop(L, 0);
	// The hash travels through a global, because RunIn hands back only the error text.
	ASSERT_EQ(test::RunIn(L, "hash = pf.GetPathHash(u)"), "");
	lua_getglobal(L, "hash");
	// Hashes the points as raw memory, 12 bytes for three 4-byte coordinates, with the seed the
	// script function uses by default. The Lua integer is signed, so it is cast to compare all 64
	// bits.
	EXPECT_EQ(uint64_t(lua_tointeger(L, -1)), MOR::HashXXH64::Of(points.data(), points.size() * 12, 305419896));
	lua_pop(L, 1);
	test::RunIn(L, "hash = nil");

	// Edits: append a new target, replace, remove; indexes outside 1 .. n + 1
	// change nothing.
	ASSERT_EQ(test::RunIn(L, "local n = pf.GetPathPointCount(u)\n"
							 "pf.SetPathPoint(u, n + 1, point(1200, 1200))\n"
							 "check(pf.GetPathPointCount(u) == n + 1 and pf.GetPathPoint(u, -1) == point(1200, 1200))\n"
							 "pf.SetPathPoint(u, n + 3, point(5, 5)) pf.SetPathPoint(u, 0, point(5, 5))\n"
							 "pf.SetPathPoint(u, -(n + 5)) pf.SetPathPoint(u, n + 2)\n"
							 "check(pf.GetPathPointCount(u) == n + 1)\n"
							 "pf.SetPathPoint(u, 1, point(6600, 1800))\n"
							 "check(pf.GetPathPoint(u, 1) == point(6600, 1800))\n"
							 "pf.SetPathPoint(u, -1)\n"
							 "check(pf.GetPathPointCount(u) == n and pf.GetPathPoint(u, -1) ~= point(1200, 1200))\n"),
			  "");

	// Stop leaves a resting unit alone and makes a moving one forget its
	// path; a forced path holds the table's points, the first as the target.
	ASSERT_EQ(test::RunIn(L, "pf.Stop(u) check(pf.GetPathPointCount(u) > 0)\n"
							 "check(pf.Step(u, point(6000, 1800)) > 0) pf.Stop(u)\n"
							 "check(pf.GetPathPointCount(u) == 0 and pf.GetPath(u) == nil and pf.GetPathHash(u) == nil)\n"
							 "check(pf.GetPathLen(u) == 0, pf.GetPathLen(u)) check(pf.PathEndsBlocked(u) == true)\n"
							 "pf.SetForcedPath(u, {point(2400, 1800), point(2400, 3000)})\n"
							 "local path = pf.GetPath(u)\n"
							 "check(#path == 2 and path[1] == point(2400, 3000) and path[2] == point(2400, 1800))\n"
							 "check(pf.GetPathDest(u)[1] == point(2400, 3000))\n"),
			  "");
	// In the forced path just checked, the table's last point (2400, 3000) came back as path[1]
	// and as the destination.
	EXPECT_TRUE(Path()->m_flags & pfStraightPath);
	EXPECT_FALSE(Path()->m_flags & pfWatched);
	// Entry 2 is a number, so reading ends there. Entry 1 has been stored by then and stays in
	// m_path, the third is not added, and pfHasPath is off, so a leftover point alone does not
	// mean that the unit has a path.
	RunCases({{"pf.SetForcedPath(u, {point(2400, 1800), 7, point(1, 1)})", "VEX::l_SetForcedPath: tbPath.Get(i, pt)"}});
	EXPECT_EQ(Path()->m_path, (std::vector<Point>{{2400, 1800, Z}}));
	EXPECT_FALSE(Path()->m_flags & pfHasPath);
}

// The script plays the part of a unit's command loop: pf.Step returns how long the step lasts, the
// loop lets that time pass, and a negative code ends it. The limit of 100 rounds turns an endless
// walk into a failed check instead of a hang.
TEST_F(PathScriptTest, StepsWalkToTheDestinationAndStopAtATunnel)
{
	// Time passes between the script's calls.
	lua_register(L, "advance", [](lua_State* state) {
		// Moves the game clock directly. Without it the unit would be asked for its next step with
		// no time gone by.
		GameTimeScheduler.m_time += int32_t(lua_tointeger(state, 1));
		return 0;
	});
	ASSERT_EQ(test::RunIn(L, "local r, n = 0, 0\n"
							 "repeat r = pf.Step(u, point(6000, 4200)) n = n + 1 if r > 0 then advance(r) end\n"
							 "until r < 0 or n > 100\n"
							 "check(r == const.pfFinished, tostring(r))\n"
							 "check(pf.GetPath(u) == nil)\n"),
			  "");
	// Asks for the unit's position on its path through a freshly looked-up record.
	EXPECT_EQ(PathUnitPosition(Unit()), Point(6000, 4200, Z));

	// A wall across the map with a tunnel through it.
	for (int32_t y = 0; y < 31; ++y)
		m_grid->SetValue(12, y, 0);
	// Column 12 has its centre at x = 7800, so the entrance at 7200 is in column 11 and the exit
	// at 8400 in column 13, one on each side of the wall. The walk must end at the entrance with
	// pfTunnel, as a step does not pass through by itself. Type -1 and parameter 0 are what a
	// tunnel gets when none are given, and the trailing 'x' shows that extra arguments reach the
	// callback after the tunnel's own values.
	ASSERT_EQ(test::RunIn(L, "pf.AddTunnel(crate, point(7200, 4200), point(8400, 4200), 10)\n"
							 "check(pf.GetTunnelExit(crate) == point(8400, 4200) and pf.GetTunnelWeight(crate) == 10)\n"
							 "check(pf.GetTunnelType(crate) == -1 and pf.GetTunnelParam(crate) == 0)\n"
							 "local r, n = 0, 0\n"
							 "repeat r = pf.Step(u, point(12000, 4200)) n = n + 1 if r > 0 then advance(r) end\n"
							 "until r < 0 or n > 100\n"
							 "check(r == const.pfTunnel, tostring(r))\n"
							 "check(pf.GetTunnel(u) == crate)\n"
							 "check(pf.GetTunnel(point(7200, 4200), point(8400, 4200), 1) == crate)\n"
							 "local seen = {}\n"
							 "pf.ForEachTunnel('map', function(o, ex, ey, ez, xx, xy, xz, w, t, f, p, extra)\n"
							 "  seen[#seen + 1] = string.format('%d %d %d %d %d %s', ex, xx, w, t, p, extra)\n"
							 "end, 'x')\n"
							 "check(#seen == 1 and seen[1] == '7200 8400 10 -1 0 x', seen[1])\n"
							 "check(pf.ForEachEntrance(crate, function(ex) return ex == 7200 end) == true)\n"
							 "check(pf.RemoveTunnel(crate) == true and pf.RemoveTunnel(crate) == nil)\n"
							 "check(pf.GetTunnelEntrance(crate) == nil)\n"),
			  "");
	// Assigning nil removes the helper from the script's globals.
	lua_pushnil(L);
	lua_setglobal(L, "advance");
}

// The setters limit rather than refuse: speed -5 reads back as -1, step length 5000000 as 1000000,
// and move speed 20000 as 10000, while move speed -3 changes nothing.
TEST_F(PathScriptTest, SpeedsStepLengthsAndRotationsFollowEachOther)
{
	// The lines depend on each other, so their order matters. A new step length also changes the
	// speed, and at step length 1000 a speed of 500 gives move speed 500. At speed 1000 a way of
	// 1500 takes 1500 ms. Rotation speed and rotation time exclude each other: setting one makes
	// the getter of the other return no value.
	ASSERT_EQ(test::RunIn(L, "pf.SetStepLen(u, 700) check(pf.GetStepLen(u) == 700 and pf.GetSpeed(u) == 700)\n"
							 "pf.SetSpeed(u, -5) check(pf.GetSpeed(u) == -1 and pf.GetMoveSpeed(u) == -1)\n"
							 "pf.SetStepLen(u, 5000000) check(pf.GetStepLen(u) == 1000000)\n"
							 "pf.SetStepLen(u, 1000) pf.SetSpeed(u, 500) check(pf.GetMoveSpeed(u) == 500)\n"
							 "pf.SetMoveSpeed(u, 20000) check(pf.GetMoveSpeed(u) == 10000)\n"
							 "pf.SetMoveSpeed(u, -3) check(pf.GetMoveSpeed(u) == 10000)\n"
							 "pf.SetSpeed(u, 1000) check(pf.GetMoveTime(u, 1500) == 1500)\n"
							 "pf.SetRotationSpeed(u, 60)\n"
							 "check(select('#', pf.GetRotationTime(u)) == 0 and pf.GetRotationSpeed(u) == 60)\n"
							 "pf.SetRotationTime(u, 200)\n"
							 "check(select('#', pf.GetRotationSpeed(u)) == 0 and pf.GetRotationTime(u) == 200)\n"
							 "pf.SetGroundOrientOffsets(u, point(1, 2), point(3, 4), point(5, 6, 7))\n"
							 "local a, b, c = pf.GetGroundOrientOffsets(u)\n"
							 "check(a == point(1, 2) and b == point(3, 4) and c == point(5, 6, 7))\n"
							 "pf.ChangePathFlags(u, const.pfDebug) check(pf.GetDebugEnabled(u))\n"
							 "check(pf.GetPathFlags(u, const.pfDebug) == const.pfDebug)\n"
							 "pf.SetDebugEnabled(u, false) check(pf.GetDebugEnabled(u) == false)\n"
							 "check(pf.GetPfClass(u) == 0 and pf.GetPathFlags(u, 0xFF) == 0)\n"
							 "pf.SetDestlockRadius(u, 300) check(pf.GetDestlockRadius(u) == 300)\n"
							 "pf.SetCollisionRadius(u, 450) check(pf.GetCollisionRadius(u) == 450)\n"
							 "check(pf.GetDestlock(u) == nil)\n"
							 "check(pf.GetLinearDist(u, 1800, 5400) == 3600 and pf.GetLinearDist(u, crate) == 15273)\n"),
			  "");
}

// Radius 0 means no area, and then the getter returns the radius alone. A centre given without a
// height gives a nil z. The final true in the second call makes it leave an existing area alone,
// so 5000 remains; the same call without it replaces the area.
TEST_F(PathScriptTest, RestrictedAreasKeepTheirCentreUnlessIgnored)
{
	ASSERT_EQ(test::RunIn(L, "check(pf.GetRestrictArea(u) == 0)\n"
							 "pf.RestrictArea(u, 5000, point(100, 200))\n"
							 "local r, x, y, z = pf.GetRestrictArea(u)\n"
							 "check(r == 5000 and x == 100 and y == 200 and z == nil)\n"
							 "pf.RestrictArea(u, 900, 1, 2, 3, true)\n"
							 "check(pf.GetRestrictArea(u) == 5000)\n"
							 "pf.RestrictArea(u, 900, 1, 2, 3)\n"
							 "r, x, y, z = pf.GetRestrictArea(u)\n"
							 "check(r == 900 and x == 1 and y == 2 and z == 3)\n"
							 "pf.RestrictArea(u, 0)\n"
							 "check(select('#', pf.GetRestrictArea(u)) == 1)\n"),
			  "");
	// Lifting the restriction also resets the stored centre, which the script cannot see because
	// the getter stops at the radius.
	EXPECT_EQ(Path()->m_restrictCentre, Point(0, 0, 0));
}

TEST_F(PathScriptTest, MoveAnimationsSetTheStepAndTheSpeedFromTheStatesCycle)
{
	// A reference into m_states, which stays valid because the vector gets its size in SetUp and
	// is not resized after that.
	Entity::State& walk = m_entity->m_states[1];
	walk.m_stepVector = {1200, 0, 0};
	walk.m_compensation = 2;
	// One cycle covers 1200 units in 1500 ms, so at move speed 1000 the unit makes 1200 * 1000 /
	// 1500 = 800 units per second.
	walk.m_duration = 1500;
	ASSERT_EQ(test::RunIn(L, "pf.SetMoveSpeed(u, 1000)\n"
							 "pf.SetMoveAnim(u, 'walk')\n"
							 "check(pf.GetMoveAnim(u) == 1 and pf.GetMoveAnimText(u) == 'walk')\n"
							 "check(pf.GetStepLen(u) == 1200 and pf.GetSpeed(u) == 800, pf.GetStepLen(u) .. ' ' .. pf.GetSpeed(u))\n"),
			  "");
	// The unit was created without this component, so pf.SetMoveAnim has added it. That may have
	// moved the record, hence Unit() here and not the pointer from SetUp.
	EXPECT_TRUE(Unit()->GetComponentAnim());
	EXPECT_TRUE(Path()->m_flags & pfAnimStep);

	// An animation speed of 0 never ends a cycle.
	walk.m_speed = 0;
	// Back to the value for no animation, so that the next call sets state 1 anew instead of
	// repeating the one in force.
	Path()->m_moveAnim = -1;
	// States can be given by index or by name, and an unknown name leaves -1, the same as a
	// cleared animation. The turn pair is read back as two values: "turn" with "idle" gives 2 and
	// 0.
	ASSERT_EQ(test::RunIn(L, "pf.SetMoveAnim(u, 1) check(pf.GetSpeed(u) == 0)\n"
							 "pf.ClearMoveAnim(u) check(pf.GetMoveAnim(u) == -1 and pf.GetWaitAnim(u) == -1)\n"
							 "check(pf.GetMoveAnimText(u) == '')\n"
							 "pf.SetWaitAnim(u, 'turn') check(pf.GetWaitAnim(u) == 2)\n"
							 "pf.SetMoveAnim(u, 'nothing') check(pf.GetMoveAnim(u) == -1)\n"
							 "pf.SetMoveTurnAnim(u, 'turn', 'walk')\n"
							 "check(select(2, pf.GetMoveTurnAnim(u)) == -1)\n"
							 "pf.SetMoveTurnAnim(u, 'turn', 'idle')\n"
							 "local n, p = pf.GetMoveTurnAnim(u) check(n == 2 and p == 0)\n"),
			  "");
}

} // namespace

namespace {

// Each axis differs by a little over 2147483648, whose square is 2 to the power of 62, so two axes
// already exceed a signed 64-bit sum. In the last two requests both limits are equal, so they pass
// the check of maximal against minimal range and must reach the same answer as the first.
TEST_F(PathScriptTest, ArgumentsAtTheEndsOfTheRangeGiveSoundAnswers)
{
	// The squared distance to the invalid position passes 64 bits: it
	// saturates. Ranges at the int32 limits are answered as any range that
	// no point of the map lies in.
	ASSERT_EQ(test::RunIn(L, "check(pf.GetLinearDist(u, InvalidPos()) == 2147483647)\n"
							 "local far = pf.FindPath(u, point(6000, 1800), 100000000, 99999999)\n"
							 "check(far == const.pfStranded, tostring(far))\n"
							 "check(pf.FindPath(u, point(6000, 1800), 2147483647, 2147483647) == far)\n"
							 "check(pf.FindPath(u, point(6000, 1800), -2147483648, -2147483648) == far)\n"),
			  "");
}

TEST_F(PathScriptTest, LinearDistancesToAnObjectWhoseSpotsAreAllFilteredAnswerTheEmptyRange)
{
	// The crate's state holds one spot of the type, which cannot be placed
	// (the entity lists no spot record).
	EntityTables& tables = GetEntityTables();
	// The spot types are shared tables that TearDown does not restore. The type is therefore added
	// only if it is absent, and a repeated run in the same process finds the earlier entry.
	const MOR::StrID name("PathTestSpot");
	if (!tables.m_spotTypes.Find(name))
		tables.m_spotTypes.Set(name, tables.m_spotTypeCount++);
	Entity::State& idle = m_entity->m_states[0];
	// The end is exclusive, so the range 0 to 1 holds exactly one spot.
	idle.m_spotBegin = 0, idle.m_spotEnd = 1;
	idle.m_singleSpotType = *tables.m_spotTypes.Find(name);
	idle.m_singleSpotIdx = 0;
	// The crate borrows the unit's entity, and the next line puts it into state 0, the one that
	// was just given the spot.
	crate->m_entity = ObjectArena::ToOffset(m_entity.get());
	crate->SetStateField(0);
	// With no spot measured, near stays above far, which is how a caller can recognise the empty
	// range. A spot name that does not exist takes another way and gives a single value.
	ASSERT_EQ(test::RunIn(L, "local near, far = pf.GetLinearDist(u, crate, 'PathTestSpot', 0, 100)\n"
							 "check(near == 4294901760 and far == 0)\n"
							 "check(select('#', pf.GetLinearDist(u, crate, 'NoSuchSpot')) == 1)\n"),
			  "");
}

} // namespace

namespace {

// Covers the forms in which positions are given: none, a point, coordinates, a table, a box.
TEST_F(PathScriptTest, PassabilityAndTunnelWalksByBoxAndEntrance)
{
	// Cell (5, 5) has its centre at (3600, 3600); its neighbour at (3600, 3000) stays passable.
	m_grid->SetValue(5, 5, 0);
	// A table passes if one of its points does, and gives no value if none does. The upper side of
	// a box is exclusive: the entrance at height 700 is found with 701 but not with 700, where a
	// hit would make n 11. The table of two exits creates two tunnels, so there are three in all,
	// and removing one leaves two. A true result from the callback ends the walk, so only one of
	// the two tunnels at (6000, 6000) is visited.
	ASSERT_EQ(test::RunIn(L, "check(pf.CheckPassable(u) == true and pf.CheckPassable(u, point(3600, 3600)) == false)\n"
							 "check(pf.CheckPassable(u, 3600, 3000) == true)\n"
							 "check(pf.CheckPassable(u, {point(3600, 3600), point(3000, 3000)}) == true)\n"
							 "check(select('#', pf.CheckPassable(u, {point(3600, 3600)})) == 0)\n"
							 "check(select('#', pf.CheckPassable(u, point(-2147483648, -2147483648, -2147483648))) == 0)\n"
							 "pf.AddTunnel(crate, 1800, 1800, 700, 3000, 1800, 1400, 5, 2, 9, 1)\n"
							 "pf.AddTunnel(crate, point(6000, 6000), {point(7200, 6000), point(6000, 7200)})\n"
							 "local n = 0\n"
							 "pf.ForEachTunnel(box(0, 0, 0, 2400, 2400, 701), function(o, ex, ey, ez, xx, xy, xz, w, t, f, p)\n"
							 "  check(o == crate and ez == 700 and xz == 1400 and w == 5 and t == 2 and p == 9 and f == 1)\n"
							 "  n = n + 1\n"
							 "end)\n"
							 "pf.ForEachTunnel(box(0, 0, 0, 2400, 2400, 700), function() n = n + 10 end)\n"
							 "check(n == 1, n)\n"
							 "local calls = 0\n"
							 "pf.ForEachTunnel(point(6000, 6000), function(o, stop) calls = calls + 1 return stop end, true)\n"
							 "check(calls == 1)\n"
							 "check(pf.UpdateTunnel(crate, point(6000, 6000), point(7200, 6000), 3) == true)\n"
							 "check(pf.RemoveTunnel(crate, point(6000, 6000), point(6000, 7200)) == true)\n"
							 "calls = 0 pf.ForEachTunnel('map', function() calls = calls + 1 end) check(calls == 2)\n"),
			  "");
}

} // namespace
