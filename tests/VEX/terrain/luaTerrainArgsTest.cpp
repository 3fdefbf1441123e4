// The argument shapes of the terrain functions: how each family counts,
// drops trailing nils, ignores or refuses extra arguments, and what a bad
// value reports.
#include <gtest/gtest.h>

#include "VEX/objects/geObject.h"
#include "VEX/terrain/luaTerrainArgs.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using test::TerrainMapTest;
using TerrainArgs = TerrainMapTest;

TEST_F(TerrainArgs, RangedShapesDropTrailingNilsAndLookNoFurtherThanTheirMaximum)
{
	PlaceUnit("unit", 4800, 4200);
	struct Case {
		const char* args;
		bool ok;
		const char* text; // of a failed status
		MOR::Point position;
		bool flag;
	};
	// The minimum here is one argument and the maximum two. In the first row the trailing nil is
	// dropped, so the flag keeps its default of false; in the second the string in third place is
	// past the maximum and raises no error. A unit stands in for a point and gives its own x and
	// y, with z left at nInvalidZ.
	for (const Case& c : {
			 Case{"point(1, 2, 3), nil", true, "", {1, 2, 3}, false},
			 Case{"point(1, 2, 3), true, 'not looked at'", true, "", {1, 2, 3}, true},
			 Case{"unit", true, "", {4800, 4200, MOR::nInvalidZ}, false},
			 Case{"point(1, 2, 3), 1", false, "Expected boolean or nil", {}, false},
			 Case{"", false, "Invalid Number of Arguments", {}, false},
			 Case{"nil, nil", false, "Expected point", {}, false}, // nils are dropped only beyond the minimum
			 Case{"'x'", false, "Expected point", {}, false},
		 }) {
		PushArgs(c.args);
		// Status, position and flag are made anew for each row, so a value read by one row cannot
		// satisfy the next.
		VEX::LuaArgsStatus status;
		MOR::Point position;
		bool flag = false;
		EXPECT_EQ(VEX::LuaReadPositionAndFlag(L, status, position, flag), c.ok) << c.args;
		if (c.ok) {
			EXPECT_EQ(position, c.position) << c.args;
			EXPECT_EQ(flag, c.flag) << c.args;
		} else {
			EXPECT_STREQ(status.Text(), c.text) << c.args;
		}
	}

	// SetTypes' shape reads two and ignores a third.
	PushArgs("NewComputeGrid(4, 4, 'u', 8), {[1] = 2, [5] = 7}, 'third'");
	VEX::LuaArgsStatus status;
	VEX::LuaGrid* grid = nullptr;
	VEX::LuaIntMap types;
	EXPECT_TRUE(VEX::LuaReadGridAndIntMap(L, status, grid, types));
	EXPECT_NE(grid, nullptr);
	EXPECT_EQ(types, (VEX::LuaIntMap{{1, 2}, {5, 7}}));

	// SetPassability's map is emptied even when it does not read.
	PushArgs("NewComputeGrid(4, 4, 'u', 8), {[1] = 5}, 3");
	// Seeded with a stale entry so that the emptying shows: the value 5 under key 1 is no bool,
	// the read fails on argument 2, and the 9 must be gone all the same.
	VEX::LuaIntBoolMap flags{{9, true}};
	int32_t value = 0;
	bool flag = false;
	EXPECT_FALSE(VEX::LuaReadSetPassabilityArgs(L, status, grid, flags, value, flag));
	EXPECT_STREQ(status.Text(), "Expected map<int, bool>");
	EXPECT_EQ(status.index, 2);
	EXPECT_TRUE(flags.empty());
	PushArgs("NewComputeGrid(4, 4, 'u', 8), {[1] = true, [2] = false}, 3, true");
	EXPECT_TRUE(VEX::LuaReadSetPassabilityArgs(L, status, grid, flags, value, flag));
	EXPECT_EQ(flags, (VEX::LuaIntBoolMap{{1, true}, {2, false}}));
	EXPECT_EQ(value, 3);
	EXPECT_TRUE(flag);
}

TEST_F(TerrainArgs, ErrorTextShapesIgnoreOrRefuseExtraArgumentsAsTheirFamilySays)
{
	PlaceUnit("unit", 4800, 4200);
	int32_t numbers[4] = {};
	int32_t value = 0;
	VEX::LuaBoolOrName keyword;
	// These readers return nullptr on success and the error text on failure. Four numbers, the
	// keyword and the value use up six arguments, and the seventh is ignored.
	PushArgs("1, 2, 3, 4, true, 6, 'seventh'");
	EXPECT_EQ(VEX::LuaReadFindTerrainTypeArgs(L, numbers, keyword, value), nullptr);
	EXPECT_EQ(value, 6);
	EXPECT_TRUE(keyword.value);
	PushArgs("1, 2, 3");
	EXPECT_STREQ(VEX::LuaReadFindTerrainTypeArgs(L, numbers, keyword, value), "Invalid Number of Arguments");

	VEX::GameObject* object = nullptr;
	int32_t a = 0, b = 0;
	PushArgs("unit, 1, 2");
	EXPECT_EQ(VEX::LuaReadObjectAndTwoInts(L, object, a, b), nullptr);
	EXPECT_NE(object, nullptr);
	PushArgs("unit, 1, 2, 3");
	EXPECT_STREQ(VEX::LuaReadObjectAndTwoInts(L, object, a, b), "Invalid Number of Arguments");
	PushArgs("point(1, 2), 1, 2");
	EXPECT_STREQ(VEX::LuaReadObjectAndTwoInts(L, object, a, b), "Expected luaGameObject");

	int32_t x = 0, y = 0;
	// The third argument has to be nil and the value comes from the fourth, so a 3 in that place
	// is refused with "Expected none".
	PushArgs("1, 2, nil, 4");
	EXPECT_EQ(VEX::LuaReadPassQueryArgs(L, x, y, value), nullptr);
	EXPECT_EQ(value, 4);
	PushArgs("1, 2, 3, 4");
	EXPECT_STREQ(VEX::LuaReadPassQueryArgs(L, x, y, value), "Expected none");

	// FindAreaPassable's tail counts what reads and goes on past a failure.
	VEX::LuaFunction filter;
	PushArgs("5, 'x', 'y', function() end");
	// The slots are tried in the order number, keyword, number, function. From index 1, 5 and 'x'
	// read, 'y' is no number, and the function still reads, which makes 3.
	EXPECT_EQ(VEX::LuaReadFindAreaPassableTail(L, 1, a, keyword, b, filter), 3);
	// With four arguments on the stack, -3 is the second. The slots shift by one: 'x' fails as a
	// number, 'y' reads as the keyword, the function fails as a number and nothing is left for the
	// filter.
	EXPECT_EQ(VEX::LuaReadFindAreaPassableTail(L, -3, a, keyword, b, filter), 1); // from "x"
}

} // namespace
