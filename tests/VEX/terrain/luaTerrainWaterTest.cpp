// The terrain's water grid as scripts read and fill it, on the 33 x 33
// vertex map: 17 x 17 water cells of 1200 units.
#include <gtest/gtest.h>

#include <vector>

#include "VEX/terrain/luaTerrainFuncs.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using MOR::Box;
using MOR::nInvalidZ;

class TerrainWater : public test::TerrainMapTest {
protected:
	uint32_t Water(int32_t x, int32_t y) { return Ground().m_water->GetValue(x, y); }
	std::vector<Box> TakeWaterBoxes()
	{
		std::vector<Box> boxes;
		Ground().TakeWaterInvalidations(boxes);
		return boxes;
	}
	static Box Cells(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
	{
		return {{x0, y0, nInvalidZ}, {x1, y1, nInvalidZ}};
	}

	// Ground at 2000 with a pit of 3 x 3 vertices at ground level 0 around
	// vertex (5, 5), world (3000, 3000).
	void DigPit()
	{
		SetGroundHeight(2000);
		for (int32_t j = 4; j <= 6; ++j)
			for (int32_t i = 4; i <= 6; ++i)
				Ground().m_heights[j * 33 + i] = 0;
	}
};

TEST_F(TerrainWater, CellsHoldWaterFromTheirLevelUp)
{
	SetWater(1, 1, 3); // type 3 without a level
	SetWater(2, 1, 4); // level 8
	SetWater(0, 0, 2001);
	CheckCalls({
		{"terrain.IsWater(1300, 1300)", "false", ""},
		{"terrain.IsWater(2500, 1300)", "true", ""},
		{"terrain.IsWater(point(2500, 1300, 8))", "true", ""},
		{"terrain.IsWater(point(2500, 1300, 9))", "false", ""},
		{"terrain.IsWater(point(-5, -5, 9))", "true", ""}, // off the map: cell (0, 0), without z
		{"terrain.GetWaterHeight(2500, 1300)", "8", ""},
		{"terrain.GetWaterHeight(1300, 1300)", "0", ""},
		{"terrain.GetWaterHeight(point(-1, 50000))", "4000", ""},
		{"terrain.IsWater(1)", "0", "VEX::l_IsWater: Invalid Number of Arguments"},
		{"terrain.IsWater(point(1, 1), nil)", "0", "VEX::l_IsWater: Invalid Number of Arguments"},
		{"terrain.GetWaterHeight('x')", "0", "VEX::l_GetWaterHeight: Expected point"},
		// The script's copy holds half levels without the type bits.
		{"(function(g) local w, h = g:size() return w, h, g:get(0, 0), g:get(2, 1), g:get(1, 1) end)"
		 "(terrain.GetWaterGrid())",
		 "17 17 2000 4 0", ""},
	});
}

TEST_F(TerrainWater, MarkingAnAreaFillsItsCellsUpToItsMinZ)
{
	Ground().m_heights[3 * 33 + 3] = 1000; // the centre of cell (1, 1) at 2000
	CheckCalls({
		{"terrain.MarkWaterArea(box(0, 0, 1001, 2400, 2400, 5000), 1)", "", ""},
		{"terrain.GetWaterHeight(100, 100)", "1000", ""},
		{"terrain.MarkWaterArea(box(0, 0, 0, 2400), 1)", "", "VEX::l_MarkWaterArea: !area.IsEmpty2D()"},
		{"terrain.MarkWaterArea(box(0, 0, 2400, 2400), 4)", "", "VEX::l_MarkWaterArea: water.type == water_type"},
		{"terrain.MarkWaterArea('x', 1)", "", "VEX::l_MarkWaterArea: Expected box"},
		{"terrain.MarkWaterArea()", "", "VEX::l_MarkWaterArea: Invalid Number of Arguments"},
	});
	EXPECT_EQ(Water(0, 0), 501u) << "half of 1001, with the type in the low bits";
	EXPECT_EQ(Water(1, 0), 501u);
	EXPECT_EQ(Water(1, 1), 0u) << "its ground lies above the level";
	EXPECT_EQ(Water(2, 0), 0u);

	CheckCalls({
		{"terrain.ClearWaterArea(point(2500, 0), point(1300, 0))", "", ""},
		{"terrain.ClearWaterArea(point(1300, 100), point(1300, 100))", "", ""},
		{"terrain.ClearWaterArea(point(1, 1))", "nil", "VEX::l_ClearWaterArea: Invalid Number of Arguments"},
	});
	EXPECT_EQ(Water(0, 0), 501u);
	EXPECT_EQ(Water(1, 0), 0u);
	EXPECT_TRUE(TakeWaterBoxes().empty()) << "marking and clearing areas announce nothing";
}

TEST_F(TerrainWater, FloodingFillsTheLowGroundAroundAPosition)
{
	DigPit();
	CheckCalls({
		{"terrain.UpdateWaterGridFromObject(point(3000, 3000, 500), 2)", "(1200, 1200)-(6000, 6000) 4 false", ""},
	});
	for (const auto& [x, y] : {std::pair{2, 2}, {3, 2}, {2, 3}, {3, 3}})
		EXPECT_EQ(Water(x, y), 250u) << x << "," << y; // half of 500 with type 2
	EXPECT_EQ(Water(1, 2), 0u);
	EXPECT_EQ(TakeWaterBoxes(), std::vector<Box>{Cells(1, 1, 5, 5)});

	// The same flood again finds its cells wet already.
	CheckCalls({{"select(2, terrain.UpdateWaterGridFromObject(point(3000, 3000, 500), 2))", "0 false", ""}});
	TakeWaterBoxes();
}

TEST_F(TerrainWater, AnOverflowingFloodLeavesItsCellsDryAndBadStartsFloodNothing)
{
	DigPit();
	// Four cells' worth of vertices is the limit: the fourth vertex stops it.
	CheckCalls({
		{"terrain.UpdateWaterGridFromObject(point(3000, 3000, 500), 0, 0, 1)", "(1200, 1200)-(6000, 4800) 2 true", ""},
	});
	CheckCalls({
		{"terrain.IsWater(3000, 3000)", "false", ""},
		{"terrain.IsWater(4200, 3000)", "false", ""},
		// The start's vertex above the level, off the height grid, or a
		// position without z.
		{"terrain.UpdateWaterGridFromObject(point(0, 0, 500))", "", ""},
		{"terrain.UpdateWaterGridFromObject(point(-1000, 3000, 500))", "", ""},
		{"terrain.UpdateWaterGridFromObject(point(19500, 3000, 500))", "", ""},
		{"terrain.UpdateWaterGridFromObject(point(3000, 3000))", "", ""},
		// z + offset beyond 32 bits: the highest level, which floods the map.
		{"terrain.UpdateWaterGridFromObject(point(3000, 3000, 2147483646), 0, 2147483647)",
		 "(-1200, -1200)-(21600, 21600) 256 false", ""},
		{"terrain.UpdateWaterGridFromObject()", "", "VEX::l_UpdateWaterGridFromObject: Invalid Number of Arguments"},
	});
	EXPECT_TRUE(TakeWaterBoxes().size() == 1) << "only the whole flood announces its cells";
}

TEST_F(TerrainWater, ClearingWholeCellsAndAnnouncingTheirBox)
{
	Ground().m_water->Fill(2000);
	CheckCalls({{"terrain.ClearWater(box(0, 0, 1000, 1000))", "", ""}});
	EXPECT_EQ(Water(0, 0), 2000u) << "no whole cell inside";
	EXPECT_EQ(TakeWaterBoxes(), std::vector<Box>{Cells(0, 0, 1, 1)});
	CheckCalls({{"terrain.ClearWater(box(1200, 1200, 3600, 3600))", "", ""}});
	EXPECT_EQ(Water(1, 1), 0u);
	EXPECT_EQ(Water(2, 2), 0u);
	EXPECT_EQ(Water(3, 3), 2000u);
	EXPECT_EQ(TakeWaterBoxes(), std::vector<Box>{Cells(0, 0, 4, 4)});
	CheckCalls({{"terrain.ClearWater('everything')", "", ""}});
	EXPECT_TRUE(Ground().m_water->IsFilledWith(0));
	EXPECT_EQ(TakeWaterBoxes(), std::vector<Box>{Cells(0, 0, 17, 17)});

	VEX::g_Realm = nullptr;
	CheckCalls({
		{"terrain.ClearWater()", "", "VEX::l_ClearWater: terrain"},
		{"terrain.IsWater(1, 1)", "", ""},
		{"terrain.GetWaterHeight(1, 1)", "0", "VEX::l_GetWaterHeight: pTerrain"},
		{"terrain.GetWaterGrid()", "false", "VEX::l_GetWaterGrid: pTerrain"},
		{"terrain.MarkWaterArea(box(0, 0, 10, 10), 1)", "", ""},
		{"terrain.UpdateWaterGridFromObject(point(1, 1, 1))", "", "VEX::l_UpdateWaterGridFromObject: terrain"},
	});
	VEX::g_Realm = &m_realm;
}

} // namespace
