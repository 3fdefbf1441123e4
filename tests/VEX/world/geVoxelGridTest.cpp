// Slab voxel conversions as scripts call them, on the engine's main state.
#include "VEX/grids/luaBuildGrids.h"
#include "VEX/world/geVoxelGrid.h"

#include "MOR/core/appRegistry.h"
#include "testSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The Lua state and the tile settings outlive a test, so whatever a case changes in them has to be
// undone in TearDown.
class VoxelGrid : public test::ScriptLibTest {
protected:
	void SetUp() override
	{
		VEX::RegisterLuaModules(L);
		// vals joins the results of a call into one string, so one comparison checks their values
		// and order. table.concat takes only strings and numbers, so points and booleans are
		// compared directly instead.
		ASSERT_EQ(test::RunIn(L, "function vals(...) return table.concat({...}, ',') end"), "");
	}
	void TearDown() override
	{
		test::RunIn(L, "vals = nil");
		// The tile case changes these settings, down to a size of 0; without the reset, later
		// tests would convert with its values.
		VEX::TileSize.Set(5000);
		VEX::TileOriginX.Set(0);
	}
};

TEST(Cardinal, NearestQuarterTurnWithHalvesGoingUp)
{
	// A full turn is 21600. Adding 2700 and rounding down to a multiple of 5400 gives the table:
	// -2700 becomes 0, -2701 becomes -5400 and wraps to 16200, and 21599 reaches 21600 and wraps
	// to 0.
	const std::pair<int32_t, int32_t> cases[] = {
		{0, 0}, {2699, 0}, {2700, 5400}, {8099, 5400}, {8100, 10800}, {21599, 0}, {-2700, 0}, {-2701, 16200},
	};
	for (const auto& [angle, cardinal] : cases)
		EXPECT_EQ(VEX::CardinalDirection(angle), cardinal) << angle;
}

TEST_F(VoxelGrid, ConversionsOfPointsWallsAndCorners)
{
	// A voxel spans 1200 in x and y, with its centre at 600. Division cuts towards zero, so -1199
	// lands in voxel 0 and -1300 snaps to -600. The E wall lies 600 past the centre: voxel 2 has
	// its centre at 3000 and that wall at 3600. Converting back needs the direction, since 3600
	// alone would divide to voxel 3.
	RunCases({
		{"check(vals(WorldToVoxel(-1199, 0, 0)) == '0,0,0,0' and vals(WorldToVoxel(1199, 0, 0)) == '0,0,0,0')", ""},
		{"check(vals(WorldToVoxel(1200, 0, 0)) == '1,0,0,0')", ""},
		{"check(vals(WorldToVoxel(point(2400, 3600, 1400), 'S')) == '2,3,2,5400')", ""},
		{"check(vals(WorldToVoxel(point(2400, 3600))) == '2,3,2147483647,0')", ""}, // no map
		{"check(vals(VoxelToWorld(0, 0)) == '600,600' and VoxelToWorld(0, 0, 1, true) == point(600, 600, 700))", ""},
		{"check(vals(WallVoxelToWorld(2, 3, 1, 'E')) == '3600,4200,700')", ""},
		{"check(vals(WallWorldToVoxel(3600, 4200, 700, 0)) == '2,3,1,0')", ""},
		{"check(vals(WallVoxelToWorld(2, 3, 1, 'W')) == '2400,4200,700')", ""},
		{"check(vals(WallWorldToVoxel(2400, 4200, 700, 'W')) == '2,3,1,10800')", ""},
		{"check(vals(WallWorldToVoxel(point(3000, 4800, 700), 'S')) == '2,3,1,5400')", ""},
		{"check(vals(WallVoxelToWorld(2, 3, 1, 5399)) == '3600,4200,700')", ""}, // not rounded: E
		{"check(vals(CornerVoxelToWorld(2, 3, 0, 'W')) == '3600,4800,0')", ""},
		{"check(vals(CornerWorldToVoxel(3600, 4800, 0, 'W')) == '2,3,0,10800')", ""},
		{"check(vals(CornerVoxelToWorld(2, 3, 0, 1)) == '3000,4200,0')", ""},
		{"check(vals(CornerVoxelToWorld(2, 3, 2147483647, 'N')) == '3600,3600,2147483647')", ""},
		{"check(vals(SnapToVoxel(1300, -1300, 1500)) == '1800,-600,1400')", ""},
		{"local p = point(1800, 600, 1400) check(rawequal(SnapToVoxel(p), p))", ""},
		{"check(SnapToVoxel(point(1300, 1300, 600), 100) == point(1800, 1800, 700))", ""},
		{"check(SnapToVoxel(point(1300, 1300), 500) == point(1800, 1800))", ""}, // no z stays none
		{"check(CardinalDirection('N') == 16200 and CardinalDirection(-2701) == 16200)", ""},
		{"check(const.SlabSizeX == 1200 and const.SlabSizeY == 1200 and const.SlabSizeZ == 700)", ""},
		{"check(const.SlabOffsetX == 0 and const.SlabOffsetY == 0)", ""},
	});
}

TEST_F(VoxelGrid, TheInvalidCoordinatePassesEveryConversion)
{
	// One coordinate of -2147483648 makes the whole position invalid, so the others come back as
	// given: 5000 stays 5000 instead of becoming voxel 4. WorldToVoxel still resolves the angle, S
	// to 5400.
	RunCases({
		{"local m = -2147483648 check(vals(WorldToVoxel(m, 5000, 0, 'S')) == m .. ',5000,0,5400')", ""},
		{"local m = -2147483648 check(vals(VoxelToWorld(3, m, 2)) == '3,' .. m .. ',2')", ""},
		{"local m = -2147483648 check(vals(WallWorldToVoxel(m, 1, 2, 0)) == m .. ',1,2,0')", ""},
		{"local m = -2147483648 check(vals(WallVoxelToWorld(1, 2, m, 0)) == '1,2,' .. m)", ""},
		{"local m = -2147483648 check(vals(CornerWorldToVoxel(1, m, 2, 0)) == '1,' .. m .. ',2,0')", ""},
		{"local m = -2147483648 check(vals(CornerVoxelToWorld(m, 2, 3, 0)) == m .. ',2,3')", ""},
		{"check(EncodeVoxelPos(InvalidPos()) == -1)", ""},
	});
}

TEST_F(VoxelGrid, PackedPositionsHoldSignAndMagnitudeFields)
{
	// Each axis has 21 bits, x from bit 42, y from bit 21 and z from bit 0, with the sign in the
	// top bit of the field. Units are half voxels, 600 and 350, so 600, 1200, 700 pack as 1, 2, 2.
	// -300 cuts to a zero magnitude under a sign bit and decodes to 0. All ones in z alone mean no
	// height, while -1 as a whole is the invalid position.
	RunCases({
		{"check(EncodeVoxelPos(600, 1200, 700) == 0x40000400002)", ""},
		{"check(EncodeVoxelPos(point(600, 1200, 700)) == 0x40000400002)", ""},
		{"check(EncodeVoxelPos(-300, 0, 0) == 0x4000000000000000 and vals(DecodeVoxelPos(0x4000000000000000)) == '0,0,0')", ""},
		{"local v = EncodeVoxelPos(-1300, 2500, -800) check(vals(DecodeVoxelPos(v)) == '-1200,2400,-700')", ""},
		{"local v = EncodeVoxelPos(0, 0) check(v & 0x1FFFFF == 0x1FFFFF and select(3, DecodeVoxelPos(v)) == 2147483647)", ""},
		{"check(vals(DecodeVoxelPos(-1)) == '-2147483648,-2147483648,-2147483648')", ""},
		{"check(vals(DecodeVoxelPos(0x1FFFFF << 42)) == '-2147483648,0,0')", ""},
	});
}

TEST_F(VoxelGrid, WalksOverVoxelCentresInABox)
{
	// A callback that returns true ends the walk and makes the call return true. Over 0 to 1200
	// the plain walk takes just the centre 600, while the Exclusive one also takes 1800, the
	// centre of the voxel that 1200 falls in. Growing 1200..2400 by 1200 gives 0..3600, three
	// centres an axis and nine in all.
	RunCases({
		{"local seen = {} check(ForEachVoxelInBox2D(box(0, 0, 1200, 1200), function(x, y) seen[#seen + 1] = x .. ':' .. y end) == false) "
		 "check(table.concat(seen, ' ') == '600:600')",
			""},
		{"local seen = {} ForEachVoxelInBox2DExclusive(box(0, 0, 1200, 1200), function(x, y) seen[#seen + 1] = x .. ':' .. y end) "
		 "check(table.concat(seen, ' ') == '600:600 600:1800 1800:600 1800:1800')",
			""},
		{"local n = 0 check(ForEachVoxelInBox2D(box(0, 0, 4800, 4800), function() n = n + 1 return true end) and n == 1)", ""},
		{"local n = 0 check(ForEachVoxelInBox2DExclusive(box(0, 0, 4800, 4800), function() n = n + 1 return true end) and n == 1)", ""},
		// Grown by a number on all sides, by a point's x and y, and extra arguments passed on.
		{"local seen = {} ForEachVoxelInBox2D(box(1200, 1200, 2400, 2400), 1200, function(x, y) seen[#seen + 1] = x .. ':' .. y end) "
		 "check(#seen == 9)",
			""},
		{"local seen = {} ForEachVoxelInBox2D(box(1200, 1200, 2400, 2400), point(1200, 0), function(x, y, t) t[#t + 1] = x end, seen) "
		 "check(table.concat(seen, ' ') == '600 1800 3000')",
			""},
		// Shrunk past the coordinate range, the bounds stop at its ends and
		// cross: no centre lies in the box.
		{"local n = 0 check(ForEachVoxelInBox2DExclusive(box(1200, 1200, 2400, 2400), -2147483647, function() n = n + 1 end) == false "
		 "and n == 0)",
			""},
	});
}

TEST_F(VoxelGrid, TilesAreTheNearestCentresOfTheTileFrame)
{
	// Halves round away from zero: at size 5000, 2500 gives tile 1 and -2500 tile -1. With origin
	// 1000 and size 2000, x 2000 is (2000 - 1000) / 2000, a half, so tile 1. Settings carry over
	// between cases: the size of 0 set in one is what the next TileToWorld reports.
	RunCases({
		{"check(vals(WorldToTile(2500, 2499)) == '1,0' and vals(WorldToTile(-2499, -2500)) == '0,-1')", ""},
		{"check(vals(WorldToTile(point(7499, -7500))) == '1,-2')", ""},
		{"check(vals(TileToWorld(1, -2)) == '5000,-10000' and vals(TileToWorld(point(3, 0))) == '15000,0')", ""},
		{"SetEngineVar('const.', 'TileOriginX', 1000) SetEngineVar('const.', 'TileSize', 2000) "
		 "check(vals(WorldToTile(2000, 999)) == '1,0' and vals(TileToWorld(1, 1)) == '3000,2000')",
			""},
		{"SetEngineVar('const.', 'TileSize', 0) check(WorldToTile(1, 1) == nil)", "VEX::l_WorldToTile: const.TileSize > 0"},
		{"check(TileToWorld(1, 1) == nil)", "VEX::l_TileToWorld: const.TileSize > 0"},
		{"check(WorldToTile(1) == nil)", "VEX::l_WorldToTile: Expected point"},
		{"check(TileToWorld(1, 2, 3) == nil)", "VEX::l_TileToWorld: Invalid Number of Arguments"},
	});
}

TEST_F(VoxelGrid, ArgumentErrorsReportAndReturnTheirFallbacks)
{
	// The second string is the report a case expects. The fallback differs by function, and
	// select('#') tells no value at all from a single nil. Both box walks report under the name of
	// the plain one.
	RunCases({
		{"check(select('#', VoxelToWorld(0, 0, 'a')) == 1)", "VEX::l_VoxelToWorld: !LuaReadValue(L, 3, pt.z)"},
		{"check(vals(WallWorldToVoxel(1, 2)) == '0,0,0,0')", "VEX::l_WallWorldToVoxel: Invalid Number of Arguments"},
		{"check(vals(WallVoxelToWorld(1, 2, 3)) == '0,0,0')", "VEX::l_WallVoxelToWorld: Invalid Number of Arguments"},
		{"check(CornerVoxelToWorld(1, 2, 3, 'Q') == nil)", "VEX::l_CornerVoxelToWorld: Expected angle, obj or E, S, W, N"},
		{"check(CornerWorldToVoxel('x') == nil)", "VEX::l_CornerWorldToVoxel: Expected luaGameObject"},
		{"check(WorldToVoxel(1) == nil)", "VEX::l_WorldToVoxel: Invalid Number of Arguments"},
		{"check(WorldToVoxel(1, 'y') == nil)", "VEX::l_WorldToVoxel: Expected number"},
		{"check(WorldToVoxel('p') == nil)", "VEX::l_WorldToVoxel: Expected point"},
		{"check(select('#', SnapToVoxel('p')) == 0)", "VEX::l_SnapToVoxel: Expected point"},
		{"check(CardinalDirection() == nil)", "VEX::l_CardinalDirection: Invalid Number of Arguments"},
		{"check(EncodeVoxelPos(1) == -1)", "VEX::l_EncodeVoxelPos: Invalid Number of Arguments"},
		{"check(vals(DecodeVoxelPos('x')) == '-2147483648,-2147483648,-2147483648')", "VEX::l_DecodeVoxelPos: Expected number"},
		{"check(select('#', GetVoxelStepZ()) == 0)", "VEX::l_GetVoxelStepZ: Invalid Number of Arguments"},
		{"check(select('#', ForEachVoxelInBox2D(box(0, 0, 1, 1), 5)) == 0)", "VEX::l_ForEachVoxelInBox2D: Expected function"},
		{"check(select('#', ForEachVoxelInBox2DExclusive('b', print)) == 0)", "VEX::l_ForEachVoxelInBox2D: Expected box"},
		// Never reports: the defaults run.
		{"local o, z = WalkableSlabByPoint('x') check(o == nil and z == 2147483647)", ""},
	});
}

} // namespace
