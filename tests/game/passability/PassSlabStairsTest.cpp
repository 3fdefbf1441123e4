// Stairs and voxel corner heights from scripts: which stair stands at a
// position, the ground at a tile's corners, and the reports of both.
#include <gtest/gtest.h>

#include <string>

#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "tests/game/passability/passSlabTestSupport.h"

namespace slab_stairs_test {

using MOR::Point;
using test::SlabAt;

// Builds stairs on the map, publishes them as Lua globals and lets scripts compare what GetStairs
// returns with them. A second test reads the ground height at a tile's corners and feeds both
// functions bad arguments, checking the result as well as the logged report. SetUp must have made
// the stair class and the S helper before a test creates a stair or runs a script.
class SlabStairs : public test::PassSlabMapTest {
protected:
	void SetUp() override
	{
		PassSlabMapTest::SetUp();
		m_stairClass = MakeClass("StairSlab");
		ASSERT_EQ(test::RunIn(L, "function S(i) return i * 1200 + 600 end"), "");
	}
	void TearDown() override
	{
		test::RunIn(L, "S, a, b, c, d = nil");
		PassSlabMapTest::TearDown();
	}
	// The ASSERT leaves only this helper on failure; the calling test goes on and would then find
	// the global unset.
	void Stair(const char* name, const Point& at)
	{
		VEX::GameObject* stair = VEX::GameObject::Create(m_stairClass, at);
		ASSERT_NE(stair, nullptr);
		stair->SetEnumFlags(VEX::efVisible | VEX::efPathSlab | VEX::efApplyToGrids);
		VEX::PushObjectTable(L, stair);
		lua_setglobal(L, name);
	}
	uint16_t m_stairClass = 0;
	test::LogCapture m_log;
};

TEST_F(SlabStairs, TheHighestStairOfTheTileWinsThenTheLargerXThenTheLargerY)
{
	const int32_t c = SlabAt(5);
	Stair("a", {c - 100, c, 1400});
	Stair("b", {c + 100, c - 300, 1400});
	Stair("c", {c + 100, c + 300, 1400});
	// Level 2900 / 700 = 4 for this stair, against level 2 for a query at 1500, so c wins there.
	// The query at 2100 is on level 3, one below, and d then beats the lower stairs.
	Stair("d", {c, c, 2900}); // its floor two levels above the query's
	const std::string checks = "check(GetStairs(S(5), S(5), 1500) == c, 'x, then y') "
							   "check(GetStairs(point(S(5), S(5), 700)) == c, 'a level below its floor') "
							   "check(GetStairs(S(5), S(5)) == nil, 'at the ground: too far below') "
							   "check(GetStairs(S(5), S(5), 2100) == d) "
							   "check(GetStairs(S(7), S(5), 1400) == nil, 'another tile')";
	EXPECT_EQ(test::RunIn(L, checks.c_str()), "");
	// Finding no stair is a normal answer, nil, and leaves nothing in the log.
	EXPECT_EQ(m_log.TakeLines(), "");
}

TEST_F(SlabStairs, CornerHeightsFollowTheGroundAndBadPositionsAreReported)
{
	SetHeight(1400);
	EXPECT_EQ(test::RunIn(L, "local h = {GetVoxelCornersHeight(S(5), S(5))} "
							 "check(#h == 4 and h[1] == 1400 and h[4] == 1400, 'the ground at each corner')"),
			  "");
	struct Case {
		const char* call;
		const char* result;
		const char* report;
	} cases[] = {
		{"GetStairs(5)", "false", "VEX::l_GetStairs: Invalid Number of Arguments"},
		{"GetStairs(5, 'y')", "false", "VEX::l_GetStairs: Expected number"},
		{"GetStairs(point(-2147483648, 0))", "", "VEX::l_GetStairs: pt.IsValid()"},
		{"GetVoxelCornersHeight(InvalidPos())", "false", "VEX::l_GetVoxelCornersHeight: pt.IsValid()"},
		{"GetVoxelCornersHeight()", "false", "VEX::l_GetVoxelCornersHeight: Invalid Number of Arguments"},
	};
	for (const Case& k : cases) {
		// The extra parentheses cut the call to one value, which would turn no result into nil.
		// The second call counts the results, so that an empty return can be told from a returned
		// nil or false.
		const std::string code = std::string("result = table.concat({tostring((") + k.call + "))}) "
								 "if select('#', " + k.call + ") == 0 then result = '' end";
		EXPECT_EQ(test::RunIn(L, code.c_str()), "") << k.call;
		lua_getglobal(L, "result");
		EXPECT_STREQ(lua_tostring(L, -1), k.result) << k.call;
		lua_pop(L, 1);
		EXPECT_NE(m_log.TakeLines().find(k.report), std::string::npos) << k.call;
	}
}

} // namespace slab_stairs_test
