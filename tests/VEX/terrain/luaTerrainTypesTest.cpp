// The terrain type map as scripts read and paint it, on the 33 x 33 vertex
// map: 32 x 32 type cells of 600 units.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "VEX/terrain/luaTerrainFuncs.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using MOR::Box;
using MOR::nInvalidZ;
using test::TerrainChange;
using test::TerrainChangeRecorder;

// Scripts read and write single cells or whole maps of terrain types, and the tests compare the
// answers with the type array and with the change boxes heard. SetUp zeroes the types, and some
// tests plant a few cells directly through Cell. HeardTypes drains the recorder, so each check
// covers the calls since the one before it. The last test takes the realm away to see what the
// functions answer without a map, and puts it back before it ends.
class TerrainTypes : public test::TerrainMapTest {
protected:
	void SetUp() override
	{
		TerrainMapTest::SetUp();
		std::fill_n(Ground().m_types, 32 * 32, uint8_t(0));
	}
	uint8_t& Cell(int32_t x, int32_t y) { return Ground().m_types[y * 32 + x]; }
	// The type announcements heard since the last call.
	std::vector<Box> HeardTypes()
	{
		std::vector<Box> boxes;
		// Keeps the boxes in the order they were announced, which lets a test compare the whole
		// list at once.
		for (const TerrainChange& change : TerrainChangeRecorder::Take())
			if (change.kind == VEX::tcType)
				boxes.push_back(change.box);
		return boxes;
	}
	// Both corners carry nInvalidZ because the announced boxes have no height, and a real z would
	// make the comparison fail.
	static Box Area(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
	{
		return {{x0, y0, nInvalidZ}, {x1, y1, nInvalidZ}};
	}
};

TEST_F(TerrainTypes, OneCellTakesTheLowByteOfItsTypeAndAnnouncesItsNeighbourhood)
{
	Cell(31, 0) = 9;
	Ground().m_typeXor->SetValue(1, 1, 3);
	// A type is cut to its low byte: 300 - 256 = 44. Positions round down to a cell, so (599,
	// 1799) reads the cell written at (0, 1200). The map ends before 19200: 19199 still reads cell
	// 31, while beyond the edge reads give 0 and writes are ignored.
	CheckCalls({
		{"terrain.SetTerrainType(600, 600, 300)", "", ""},
		{"terrain.GetTerrainType(600, 600)", "44", ""},
		{"terrain.SetTerrainType(point(0, 1200), 7)", "", ""},
		{"terrain.GetTerrainType(point(599, 1799), 'any flag')", "7", ""},
		{"terrain.SetTerrainType(-1, 0, 7)", "", ""},
		{"terrain.GetTerrainType(19199, 0)", "9", ""},
		{"terrain.GetTerrainType(19200, 0)", "0", ""},
		{"terrain.GetTerrainType('x')", "0", "VEX::l_GetTerrainType: Expected point"},
		{"terrain.SetTerrainType(1, 2)", "nil", "VEX::l_SetTerrainType: Expected point"},
		{"terrain.SetTerrainType(1, 2, 3, 4)", "nil", "VEX::l_SetTerrainType: Invalid Number of Arguments"},
	});
	EXPECT_EQ(Ground().m_typeXor->GetValue(1, 1), 0u) << "the written type is the unedited one";
	// Each box reaches 600 to either side of the written point, here the low corner of its cell.
	// It is not clipped to the map, so the second starts at -600. The write at -1 announces
	// nothing.
	EXPECT_EQ(HeardTypes(), (std::vector<Box>{Area(0, 0, 1200, 1200), Area(-600, 600, 600, 1800)}));
}

TEST_F(TerrainTypes, ParameterTablesPaintEveryCellTheMaskOrTheReplacedType)
{
	Cell(4, 4) = 5;
	CheckCalls({
		// No cell of type 5 left after the first: the second writes nothing.
		{"terrain.SetTerrainType{type = 3, apply_operation = 'invalid', invalid_terrain_idx = 5}", "true", ""},
		{"terrain.SetTerrainType{type = 3, apply_operation = 'invalid', invalid_terrain_idx = 5}", "true", ""},
	});
	EXPECT_EQ(Cell(4, 4), 3);
	EXPECT_EQ(Cell(5, 4), 0);
	// Both calls return true, but only the first found a cell to change, and only that one is
	// announced. The box spans the whole map even for one cell.
	EXPECT_EQ(HeardTypes(), std::vector<Box>{Area(0, 0, 19200, 19200)});

	// A mask 2 cells wide and taller than the map.
	CheckCalls({
		{"(function(m) m:set(1, 1, 1) m:set(0, 30, 1) m:set(1, 35, 1) "
		 "return terrain.SetTerrainType{type = 2, mask = m, dont_invalidate = true} end)(NewGrid(2, 40, 8))",
		 "true", ""},
	});
	// The mask's origin lies on the map's origin. Its entry in row 35 is past the last row, 31,
	// and is ignored, and cells beyond its two columns are not touched.
	EXPECT_EQ(Cell(1, 1), 2);
	EXPECT_EQ(Cell(0, 30), 2);
	EXPECT_EQ(Cell(0, 0), 0);
	EXPECT_EQ(Cell(2, 1), 0);
	EXPECT_TRUE(HeardTypes().empty());

	Cell(9, 9) = 7;
	// The list holds each type present once, in ascending order. The refused calls leave the map
	// alone, and the accepted one repaints all of it, so 0 is the only type left and a single box
	// is heard.
	CheckCalls({
		{"table.concat(terrain.GetAllTerrainTypes(), ' ')", "0 2 3 7", ""},
		{"terrain.SetTerrainType{type = 'NoSuchTerrain'}", "nil", "VEX::l_SetTerrainType: nType >= 0"},
		{"terrain.SetTerrainType{type = -1}", "nil", "VEX::l_SetTerrainType: nType >= 0"},
		{"terrain.SetTerrainType{mask = 1}", "", "VEX::l_SetTerrainType: params.Get(\"type\", pchType)"},
		{"terrain.SetTerrainType(true)", "nil", "VEX::l_SetTerrainType: Expected table"},
		{"terrain.SetTerrainType{type = ''}", "true", ""},
		{"table.concat(terrain.GetAllTerrainTypes(), ' ')", "0", ""},
	});
	EXPECT_EQ(HeardTypes(), std::vector<Box>{Area(0, 0, 19200, 19200)});
	// With no cell of type 0 remaining, 0 must drop out of the list.
	std::fill_n(Ground().m_types, 32 * 32, uint8_t(7));
	Cell(3, 3) = 2;
	CheckCalls({{"table.concat(terrain.GetAllTerrainTypes(), ' ')", "2 7", ""}});
}

TEST_F(TerrainTypes, RoadsAreNeverFoundAndNoMapGivesNeutralAnswers)
{
	CheckCalls({
		{"terrain.IsRoad(point(0, 0))", "false", ""},
		{"terrain.IsRoad(point(0, 0), 5)", "false", ""},
		{"terrain.IsRoad()", "false", "VEX::l_IsRoad: Invalid Number of Arguments"},
		{"terrain.IsRoad(1)", "false", "VEX::l_IsRoad: Expected point"},
		{"terrain.IsRoad(point(0, 0), 'x')", "false", "VEX::l_IsRoad: Expected number"},
	});
	// With no realm the setter reports the missing terrain, while the readers return their neutral
	// answers without an error.
	VEX::g_Realm = nullptr;
	CheckCalls({
		{"terrain.SetTerrainType(1, 1, 1)", "nil", "VEX::l_SetTerrainType: pTerrain"},
		{"terrain.GetTerrainType(1, 1)", "0", ""},
		{"terrain.GetAllTerrainTypes()", "", ""},
		{"terrain.IsRoad(point(0, 0))", "false", ""},
	});
	// The pointer is global and outlives this test, so it must be valid again for whatever runs
	// next.
	VEX::g_Realm = &m_realm;
}

} // namespace
