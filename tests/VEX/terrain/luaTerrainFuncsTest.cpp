// The table `terrain` and its constants, the intersections of lines with the
// terrain and the pass-grid coordinates, called as scripts call them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "VEX/terrain/luaTerrainFuncs.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using Reports = std::vector<std::string>;

// One row of a test table. The fields only point at their text, so a row must not outlive the
// strings it was built from; the literals used in these tables live for the whole program.
struct ScriptCase {
	const char* expression;
	const char* results;
	const char* report; // "" for none
};

class TerrainFuncs : public test::TerrainMapTest {
protected:
	// Runs the rows in order against the fixture's one map, so a call that changes the map shows
	// in the rows after it. Mismatches are not fatal: the remaining rows still run, and the
	// expression is printed to tell them apart.
	void Check(std::initializer_list<ScriptCase> cases)
	{
		for (const ScriptCase& c : cases) {
			const test::TerrainCall call = Call(c.expression);
			EXPECT_EQ(call.results, c.results) << c.expression;
			// An empty report text becomes an empty list, not a list holding one empty string.
			// Whole lists are compared, so a second report fails the row even when the first one
			// matches.
			EXPECT_EQ(call.reports, *c.report ? Reports{c.report} : Reports{}) << c.expression;
		}
	}
};

TEST(TerrainTable, RegistersEveryRowAndConstantAndKeepsOtherKeys)
{
	// Fatal on purpose: the checks below index row 133 and loop up to the count, so a shorter
	// table must end the test first.
	ASSERT_EQ(VEX::LuaTerrainRowCount, 134u);
	EXPECT_STREQ(VEX::LuaTerrainRows[0].name, "Save");
	EXPECT_STREQ(VEX::LuaTerrainRows[133].name, "SetTerrainHolesBaseGridRect");
	// A set drops duplicates, so 134 names from 134 rows prove that no two rows share a name. A
	// later row with the same name would silently replace the earlier function in Lua.
	std::set<std::string> names;
	for (size_t i = 0; i < VEX::LuaTerrainRowCount; ++i)
		names.insert(VEX::LuaTerrainRows[i].name);
	EXPECT_EQ(names.size(), 134u);
	ASSERT_EQ(VEX::LuaTerrainConstantCount, 46u);

	test::LuaState L;
	// Save and tfrDir collide with registered names and must be replaced, while Keep and Other
	// collide with nothing and must survive.
	ASSERT_EQ(L.Run("terrain = {Keep = 1, Save = 5} const = {Other = 'x', tfrDir = 0.5}"), "");
	const int top = lua_gettop(L);
	VEX::LuaRegisterTerrainFuncs(L);
	EXPECT_EQ(lua_gettop(L), top);
	// Keep is a number and stays out of the count; had Save kept its 5, n would be 133. Lua holds
	// 1000 and 1000.0 equal, so math.type is asked separately from the values.
	EXPECT_EQ(L.Run("local n = 0\n"
					"for k, v in pairs(terrain) do if type(v) == 'function' then n = n + 1 end end\n"
					"assert(n == 134 and terrain.Keep == 1, n)\n"
					"assert(const.Other == 'x')\n"
					"assert(math.type(guim) == 'integer' and math.type(guic) == 'integer' and guim == 100 * guic)\n"
					"assert(guim == 1000)"),
			  "");
	// Reads each constant back through the Lua table. lua_isinteger refuses a float of equal
	// value, and lua_settop drops both pushed values so that the stack does not grow from turn to
	// turn.
	for (size_t i = 0; i < VEX::LuaTerrainConstantCount; ++i) {
		const VEX::LuaTerrainConstant& c = VEX::LuaTerrainConstants[i];
		lua_getglobal(L, "const");
		lua_getfield(L, -1, c.name);
		EXPECT_TRUE(lua_isinteger(L, -1)) << c.name;
		EXPECT_EQ(lua_tointeger(L, -1), c.value) << c.name;
		lua_settop(L, top);
	}
	// The loop above only shows that Lua agrees with the C++ table; these numbers pin some values
	// themselves.
	EXPECT_EQ(L.Run("assert(const.tfrDir == 16 and const.tfrBoxFilter == 18 and const.tfrLuaFilter == 17 and "
					"const.tfpLuaFilter == 1024 and const.MaxTerrainHeight == 131070)"),
			  "");
}

TEST_F(TerrainFuncs, SharedRowsAnswerZeroOrNothingAndBadCallsReportTheirName)
{
	// An empty result text means no return value at all, while "nil" is one returned nil. Scripts
	// can tell the two apart with select('#', ...).
	Check({
		{"terrain.GetSoilType('x')", "0", ""}, // an integer: a float shows as "0.0"
		{"terrain.TerrainTypeToSoilType(1, 2)", "0", ""},
		{"terrain.UpdateTerrainDebugDraw(true)", "", ""},
		{"terrain.GetSoilGrid()", "", ""},
		{"terrain.ClearTerrainHolesBaseGrid()", "", ""},
		{"terrain.SetTerrainHolesBaseGridRect(1, 2, 3, 4)", "", ""},
		{"terrain.Save()", "nil", "VEX::l_Save: Invalid Number of Arguments"},
		{"terrain.GetGrassDensity('x')", "0", "VEX::l_GetGrassDensity: Expected point"},
	});
}

TEST_F(TerrainFuncs, PathGridCoordinatesConvertWithTheOriginAndWrapIn32Bits)
{
	// A cell index becomes 600 n + 600 and a level 700 n, so (2, 3, 1) gives 1800 2400 700. Going
	// back, 300 is taken off x and y before dividing by 600: 1500 / 600 is 2. Division truncates
	// toward zero, so -300 / 600 is cell 0. Level -32768 stands for no z: -22937600 / 700 is
	// exactly that, and SnapToPath then answers two numbers. Errors from all three functions carry
	// the name l_GameToPath.
	Check({
		{"terrain.PathToGame(0, 0, -32768)", "600 600", ""},
		{"terrain.PathToGame(2, 3, 1)", "1800 2400 700", ""},
		{"terrain.PathToGame(2, 3)", "1800 2400", ""},
		{"terrain.PathToGame(2.7, 3, nil)", "1800 2400", ""},
		{"terrain.PathToGame(point(2, 3, 1))", "1800 2400 700", ""},
		{"terrain.GameToPath(1800, 2400, 700)", "2 3 1", ""},
		{"terrain.GameToPath(0, 0, 0)", "0 0 0", ""},
		{"terrain.GameToPath(point(1800, 2400))", "2 3 -32768", ""},
		{"terrain.GameToPath(1800, 2400, 700, 'ignored')", "2 3 1", ""},
		{"terrain.SnapToPath(1000, 1000)", "1200 1200", ""},
		{"terrain.SnapToPath(1000, 1000, 1500)", "1200 1200 1400", ""},
		{"terrain.SnapToPath(1000, 1000, -22937600)", "1200 1200", ""},
		// 600 x 2147483647 + 600 is 300 x 2^32; x - 300 wraps to 2147483349.
		{"terrain.PathToGame(2147483647, 0)", "0 600", ""},
		{"terrain.GameToPath(-2147483647, 0)", "3579138 0 -32768", ""},
		{"terrain.GameToPath(5)", "0 0", "VEX::l_GameToPath: Invalid Number of Arguments"},
		{"terrain.SnapToPath(1, 'x')", "0 0", "VEX::l_GameToPath: Expected number"},
		{"terrain.GameToPath(point(1, 2), 3)", "0 0", "VEX::l_GameToPath: Invalid Number of Arguments"},
		{"terrain.GameToPath('x')", "0 0", "VEX::l_GameToPath: Expected point"},
		{"terrain.PathToGame(-2147483648, 0)", "0 0", "VEX::l_GameToPath: pt.IsValid()"},
	});
}

TEST_F(TerrainFuncs, IntersectionsCastFromTheEndAboveTheSurface)
{
	SetGroundHeight(3000);
	// The second row starts below the ground and still finds the same point as the first. In the
	// ray with both ends above, z falls 2000 for each 1200 along x, so it meets the ground 4200
	// further on, at x 9000. An invalid coordinate given as plain numbers is answered silently,
	// but given in a point it is reported, the first point being checked before the second.
	Check({
		{"terrain.IntersectSegment(4800, 4800, 10000, 4800, 4800, 0)", "4800 4800 3000", ""},
		{"terrain.IntersectSegment(4800, 4800, 0, 4800, 4800, 10000)", "4800 4800 3000", ""},
		{"terrain.IntersectRay(point(4800, 4800, 10000), point(4800, 4800, 0)) == point(4800, 4800, 3000)", "true", ""},
		// Both ends above: the ray goes on to the ground, the segment stops.
		{"select('#', terrain.IntersectRay(4800, 4800, 10000, 6000, 4800, 8000))", "3", ""},
		{"terrain.IntersectSegment(4800, 4800, 10000, 6000, 4800, 8000)", "", ""},
		{"terrain.IntersectRay(-2147483648, 0, 0, -2147483648, 0, 0)", "", ""},
		{"terrain.IntersectRay(point(1, 2), point(3, 4, 5))", "", "VEX::l_GetTerrainIntersection: pt1.IsValidZ()"},
		{"terrain.IntersectRay(point(-2147483648, 2, 3), point(3, 4))", "", "VEX::l_GetTerrainIntersection: pt1.IsValid()"},
		{"terrain.IntersectRay(point(1, 2, 3), point(4, 5))", "", "VEX::l_GetTerrainIntersection: pt2.IsValidZ()"},
		{"terrain.IntersectRay(1, 2, 3, 4, 5, 6, 7)", "", "VEX::l_GetTerrainIntersection: Invalid Number of Arguments"},
		{"terrain.IntersectSegment(1, 2, 3, 4, 5, point(1, 2, 3))", "", "VEX::l_GetTerrainIntersection: Expected number"},
		{"terrain.IntersectSegment(point(1, 2, 3))", "", "VEX::l_GetTerrainIntersection: Invalid Number of Arguments"},
		{"terrain.IntersectSegment()", "", "VEX::l_GetTerrainIntersection: Invalid Number of Arguments"},
	});
	// The water surface above the ground is the surface met.
	SetWater(4, 4, 2002);
	// Water cells are 1200 wide, so (4800, 4800) lies in cell (4, 4), whose level 4000 is above
	// the ground at 3000.
	Check({
		{"terrain.IntersectSegment(4800, 4800, 10000, 4800, 4800, 0)", "4800 4800 4000", ""},
		{"terrain.IntersectSegment(4800, 4800, 0, 4800, 4800, 10000)", "4800 4800 4000", ""},
	});
	// A placed object can stand in for a point. This one has no z, so the intersection refuses it,
	// while the path conversion accepts it and answers level -32768.
	PlaceUnit("unit", 4800, 4800);
	Check({{"terrain.IntersectSegment(unit, point(4800, 4800, 10000))", "", "VEX::l_GetTerrainIntersection: pt1.IsValidZ()"},
		   {"terrain.GameToPath(unit)", "7 7 -32768", ""}});

	// The realm is a global, so the fixture's own is put back before the test ends. The arguments
	// are valid, which leaves the absent terrain as the one thing to report.
	VEX::g_Realm = nullptr;
	Check({{"terrain.IntersectRay(1, 2, 3, 4, 5, 6)", "", "VEX::l_GetTerrainIntersection: pTerrain"}});
	VEX::g_Realm = &m_realm;
}

} // namespace
