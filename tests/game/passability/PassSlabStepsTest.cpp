// Step positions in an area: terrain tiles and stair steps within a radius,
// a ring and a cone, from scripts.
#include <gtest/gtest.h>

#include <string>

#include "VEX/objects/geObject.h"
#include "tests/game/passability/passSlabTestSupport.h"

namespace slab_steps_test {

using MOR::Point;
using test::SlabAt;
// Lists the step positions around a point through the Lua function GetStepPositionsInArea and
// compares them as text. The Steps method runs the Lua helper of the same name, which SetUp
// defines, and reads the string back from a global. The tests cover the outer and inner radius,
// stairs close to the ground, cones and bad arguments.
constexpr int32_t NZ = MOR::nInvalidZ;

class StepPositions : public test::PassSlabMapTest {
protected:
	void SetUp() override
	{
		PassSlabMapTest::SetUp();
		m_stairClass = MakeClass("StairSlab");
		// The star marks a position that came with an object, here a stair. Sorting makes the text
		// independent of the order of the walk, but it compares strings, so point(10200, ...)
		// comes before point(6600, ...).
		ASSERT_EQ(test::RunIn(L, "function S(i) return i * 1200 + 600 end "
								 "function Steps(...) local p, o = GetStepPositionsInArea(...) "
								 "local t = {} for i, q in ipairs(p) do t[#t + 1] = 'point' .. tostring(q) .. (o[i] and '*' or '') end "
								 "table.sort(t) return table.concat(t, ' ') end"),
				  "");
	}
	void TearDown() override
	{
		test::RunIn(L, "S, Steps = nil");
		PassSlabMapTest::TearDown();
	}
	// A stair without a "Step" spot: its tile centre at its floor - 175.
	VEX::GameObject* Stair(const Point& at)
	{
		VEX::GameObject* stair = VEX::GameObject::Create(m_stairClass, at);
		EXPECT_NE(stair, nullptr);
		stair->SetEnumFlags(VEX::efVisible | VEX::efPathSlab | VEX::efApplyToGrids);
		return stair;
	}
	// Gives "(none)" when the script leaves no string, so a failed run shows up as a mismatch
	// instead of building a string from a null pointer.
	std::string Steps(const char* args)
	{
		const std::string code = std::string("result = Steps(") + args + ")";
		EXPECT_EQ(test::RunIn(L, code.c_str()), "") << args;
		lua_getglobal(L, "result");
		std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(none)";
		lua_pop(L, 1);
		return text;
	}
	uint16_t m_stairClass = 0;
	test::LogCapture m_log;
};

TEST_F(StepPositions, TheRadiusReachesEveryTileWhoseSquareItMeets)
{
	EXPECT_EQ(Steps("point(S(5) + 100, S(5) + 100), 0"), "point(6600, 6600)") << "radius 0: its own tile";
	// The next tile's edge is 600 from pos, inside 601, while a diagonal tile's nearest corner is
	// about 849 away and stays out.
	EXPECT_EQ(Steps("point(S(5), S(5)), 601, '0'"),
			  "point(5400, 6600) point(6600, 5400) point(6600, 6600) point(6600, 7800) point(7800, 6600)");
	// Now the diagonals at 849 are inside as well. Pos's own centre is 0 away, under the inner
	// radius of 1000, while the neighbours' centres are at least 1200 away.
	EXPECT_EQ(Steps("point(S(5), S(5)), 1199, 1000"),
			  "point(5400, 5400) point(5400, 6600) point(5400, 7800) point(6600, 5400) point(6600, 7800) point(7800, "
			  "5400) point(7800, 6600) point(7800, 7800)")
		<< "the ring leaves pos's own tile out";
}

TEST_F(StepPositions, AStairJustUnderTheGroundIsLeftOutAndTheGroundJustUnderAStepToo)
{
	// Height 1000 belongs to the level with floor 700, and 700 - 175 = 525.
	VEX::GameObject* stair = Stair({SlabAt(5), SlabAt(5), 1000}); // its step 525
	struct Case {
		int32_t ground;
		const char* listed;
	} cases[] = {
		{624, "point(6600, 6600)"}, // the step 99 below the ground
		{726, "point(6600, 6600) point(6600, 6600, 525)*"}, // 201 below
		{0, "point(6600, 6600) point(6600, 6600, 525)*"},
	};
	for (const Case& k : cases) {
		SetHeight(k.ground);
		EXPECT_EQ(Steps("point(S(5), S(5)), 0"), k.listed) << k.ground;
	}
	// The ground 150 under the next level's floor, where a step is listed.
	stair->SetPos({SlabAt(5), SlabAt(5), 875}, 0, 0);
	// With no offset the step lies on the floor itself, at 700. Ground at 550 is 150 below and
	// dropped; at 498 it is 202 below and listed again.
	VEX::StairsStepOffsetDefault.m_value = 0;
	SetHeight(550);
	EXPECT_EQ(Steps("point(S(5), S(5), 700), 0"), "point(6600, 6600, 700)*");
	SetHeight(498);
	EXPECT_EQ(Steps("point(S(5), S(5), 700), 0"), "point(6600, 6600) point(6600, 6600, 700)*");
	// The offset is shared by the whole process, so it has to be put back or later tests would
	// compute their steps from 0.
	VEX::StairsStepOffsetDefault.m_value = -175;
}

TEST_F(StepPositions, AConeOpensFromAnApexBehindPosAlongTheDirection)
{
	// The last tile's square begins at 10200 - 600 = 9600, exactly 3000 from pos, so the outer
	// radius is inclusive.
	const char* row = "point(10200, 6600) point(6600, 6600) point(7800, 6600) point(9000, 6600)";
	EXPECT_EQ(Steps("point(S(5), S(5)), 3000, 0, 0, 0"), row) << "cone 0: the bearing exactly";
	EXPECT_EQ(Steps("point(S(5), S(5)), 3000, 0, 0, point(S(9), S(5)), 'force2d'"), row) << "toward a point";
	EXPECT_EQ(Steps("point(S(5), S(5)), 3000, 0, 0, 0, 'cone3d'"), row) << "flat ground: 3D alike";
	EXPECT_EQ(Steps("point(S(5), S(5)), 1200, 0, 5400, 5400"), Steps("point(S(5), S(5)), 1200, 0, 5400, 5400, 'force2d'"));
	// A quarter turn: the apex 1199 behind pos, the ring measured from it.
	EXPECT_EQ(Steps("point(S(5), S(5)), 1199, 1199, 5400, 0"),
			  "point(6600, 6600) point(7800, 5400) point(7800, 6600) point(7800, 7800)");
	// The apex is at x = 6600 - 1199 = 5401, so pos's own centre is 1199 from it. One more on the
	// inner radius drops that tile and keeps the rest.
	EXPECT_EQ(Steps("point(S(5), S(5)), 1199, 1200, 5400, 0"), "point(7800, 5400) point(7800, 6600) point(7800, 7800)");
	// A point equal to pos gives no bearing, so the whole circle is searched.
	EXPECT_EQ(Steps("point(S(5), S(5)), 1200, 0, 5400, point(S(5), S(5))"), Steps("point(S(5), S(5)), 1200"))
		<< "a direction at pos: no cone";
}

TEST_F(StepPositions, BadArgumentsAreReportedAndABadDirectionRaises)
{
	struct Case {
		const char* args;
		const char* report;
	} cases[] = {
		{"point(1, 1)", "Invalid Number of Arguments"},
		{"'x', 5", "Expected point"},
		{"point(1, 1), 'a'", "Expected number"},
		{"point(1, 1), 5, {}", "Expected number"},
		{"point(-2147483648, 0), 5", "pos.IsValid()"},
	};
	for (const Case& k : cases) {
		// Counting with select proves that the function returns nothing at all, not a nil or an
		// empty table.
		const std::string code = std::string("check(select('#', GetStepPositionsInArea(") + k.args + ")) == 0)";
		EXPECT_EQ(test::RunIn(L, code.c_str()), "") << k.args;
		EXPECT_NE(m_log.TakeLines().find(std::string("VEX::l_GetStepPositionsInArea: ") + k.report), std::string::npos)
			<< k.args;
	}
	// Unlike the cases above, a direction that is neither a number nor a point raises a Lua error,
	// which RunIn returns as its text.
	EXPECT_NE(test::RunIn(L, "GetStepPositionsInArea(point(1, 1), 5, 0, 10, 'x')").find("'point' expected"),
			  std::string::npos);
}

} // namespace slab_steps_test
