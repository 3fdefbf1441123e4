// Painting, finding, remapping and importing terrain types on the 33 x 33
// vertex map: 32 x 32 type cells of 600 units.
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

// Script calls paint, search, remap and import terrain types, and the tests then read the 32 x 32
// type array directly. SetUp zeroes the types and levels the ground, so a non-zero cell comes from
// the test itself. Changes announced by the terrain collect in the recorder, and HeardTypes takes
// them and keeps the boxes of type changes. A check on it therefore covers what happened since the
// previous one. The script global f carries the grid to import from one call to the next.
class TerrainTypeEdits : public test::TerrainMapTest {
protected:
	void SetUp() override
	{
		TerrainMapTest::SetUp();
		SetGroundHeight(1000);
		std::fill_n(Ground().m_types, 32 * 32, uint8_t(0));
		// The rebuild after a height edit sends its messages to the scripts.
		Call("(function() Msg = function() end return true end)()");
	}
	void TearDown() override
	{
		Call("(function() f, Msg = nil return true end)()");
		TerrainMapTest::TearDown();
	}
	uint8_t& Cell(int32_t x, int32_t y) { return Ground().m_types[y * 32 + x]; }
	// Counts over all 1024 cells, so an exact count also proves that no cell outside the intended
	// area was painted.
	int Painted(uint8_t type) { return int(std::count(Ground().m_types, Ground().m_types + 32 * 32, type)); }
	std::vector<Box> HeardTypes()
	{
		std::vector<Box> boxes;
		// Other kinds of change are taken from the recorder too and dropped, so they are not
		// available to a later check.
		for (const TerrainChange& change : TerrainChangeRecorder::Take())
			if (change.kind == VEX::tcType)
				boxes.push_back(change.box);
		return boxes;
	}
};

TEST_F(TerrainTypeEdits, BoxesCirclesAndLinesPaintTheirCells)
{
	// Box ends are inclusive: 0 to 600 touches cells 0 and 1 on each axis, which makes 4 cells. A
	// circle paints the cells whose centre it contains, so radius 0 works at (2100, 2100), the
	// centre of cell (3, 3), and paints nothing at the corner (3600, 3600).
	CheckCalls({
		{"terrain.SetTypeBox(box(0, 0, 600, 600), 7)", "", ""},
		{"terrain.SetTypeCircle(point(2100, 2100), 0, 5)", "", ""},
		{"terrain.SetTypeCircle(point(3600, 3600), 0, 6)", "", ""},
		{"terrain.ReplaceTypeCircle(point(0, 0), 5000, 9, 8)", "", ""},
		{"terrain.SetTypeBox(box(0, 0, 600, 600))", "nil", "VEX::l_SetTypeBox: Invalid Number of Arguments"},
		{"terrain.SetTypeCircle(point(0, 0), 1)", "nil", "VEX::l_SetTypeCircle: Invalid Number of Arguments"},
	});
	EXPECT_EQ(Painted(7), 4);
	EXPECT_EQ(Cell(1, 1), 7);
	EXPECT_EQ(Cell(3, 3), 5);
	EXPECT_EQ(Painted(5), 1);
	EXPECT_EQ(Painted(6), 0) << "a cell corner lies in no cell's centre disc";
	// The two are the box and the first circle. The second circle and the replacement of the
	// absent type 9 leave the map as it was, and the refused calls do not announce either.
	EXPECT_EQ(HeardTypes().size(), 2u) << "nothing changed, nothing announced";

	// With 1 as the third argument the start of the line keeps its height of 1000; with 2 both
	// ends rise to 4000. The type lands in cell (1, 1) beside the start, while cell (6, 1) halfway
	// along stays 0.
	CheckCalls({
		{"terrain.SetHeightAndTypeInLine(point(1200, 1200), point(6000, 1200), 1, 600, 600, 4000, 4000, 4)", "", ""},
		{"terrain.GetHeight(1200, 1200)", "1000", ""},
		{"terrain.SetHeightAndTypeInLine(point(1200, 1200), point(6000, 1200), 2, 600, 600, 4000, 4000, 4)", "", ""},
		{"terrain.GetHeight(1200, 1200)", "4000", ""},
		{"terrain.GetHeight(6000, 1200)", "4000", ""},
		{"terrain.GetTerrainType(900, 900)", "4", ""},
		{"terrain.GetTerrainType(3600, 900)", "0", ""},
	});
}

TEST_F(TerrainTypeEdits, FindCountsMatchesFromTheCentreCellAndRemapChecksEveryPair)
{
	Cell(1, 1) = 5;
	Cell(3, 1) = 6;
	// The first match is the query point itself when its own cell has the type. The cell's centre
	// (900, 900), about 141 away, counts as the second match, and a third does not exist. A list
	// accepts any of its types: from (0, 1000) the centre (2100, 900) is about 2102 away, inside
	// the radius of 2200.
	CheckCalls({
		{"terrain.FindTerrainType(point(1000, 1000), 200, 5)", "1000 1000 5", ""},
		{"terrain.FindTerrainType(1000, 1000, 200, 5, nil, 2)", "900 900 5", ""},
		{"terrain.FindTerrainType(1000, 1000, 200, 5, nil, 3)", "", ""},
		{"terrain.FindTerrainType(point(0, 1000), 2200, {7, 6})", "2100 900 6", ""},
		{"terrain.FindTerrainType(point(1000, 1000), 5000, -1)", "", ""},
		{"terrain.FindTerrainType(-2147483648, 0, 10, 5)", "", "VEX::l_FindTerrainType: ptCenter.IsValid()"},
		{"terrain.RemapType({[255] = 1})", "nil", "VEX::l_RemapType: it.first >= 0 && it.first < 0xff"},
		{"terrain.RemapType({[5] = 6, [6] = 255})", "nil", "VEX::l_RemapType: it.second >= 0 && it.second < 0xff"},
		{"terrain.RemapType({[5] = 'x'})", "nil", "VEX::l_RemapType: Expected map<int, int>"},
	});
	// The pair 5 to 6 was valid, but 6 to 255 in the same table was not. All pairs are checked
	// before the first cell is written.
	EXPECT_EQ(Cell(1, 1), 5) << "a refused table changes nothing";
	Cell(0, 0) = 255;
	// Plants a restore delta on a cell of type 0, which the remap turns into 1. The delta must be
	// gone afterwards.
	Ground().m_typeXor->SetValue(2, 2, 4);
	CheckCalls({{"terrain.RemapType({[5] = 6, [0] = 1})", "", ""}, {"terrain.HasRestoreType()", "true", ""}});
	// Type 5 becomes 6, and the cell that already held 6 stays because 6 is not a key. Each cell
	// is mapped once from its old value, and 255 passes through untouched.
	EXPECT_EQ(Cell(1, 1), 6);
	EXPECT_EQ(Cell(3, 1), 6);
	EXPECT_EQ(Cell(0, 0), 255);
	EXPECT_EQ(Cell(5, 5), 1);
	EXPECT_EQ(Ground().m_typeXor->GetValue(2, 2), 0u);
}

TEST_F(TerrainTypeEdits, ImportsMapValuesOrDitherWithASeed)
{
	Ground().m_typeXor->SetValue(3, 0, 4);
	CheckCalls({
		{"(function() f = NewComputeGrid(32, 32, 'u', 8) f:set(3, 0, 1) f:set(4, 4, 1) f:set(5, 5, 2) return true end)()",
		 "true", ""},
		{"terrain.SetTypes(f, {[1] = 5})", "", ""},
		{"terrain.SetTypes(f, {})", "nil", "VEX::l_SetTerrainTypes: vLevelToType.size() > 0"},
		{"terrain.SetTypes(f)", "nil", "VEX::l_SetTerrainTypes: Invalid Number of Arguments"},
	});
	// The two samples of 1 became type 5. The sample of 2 at (5, 5) has no entry in the table, so
	// its cell keeps type 0.
	EXPECT_EQ(Painted(5), 2);
	EXPECT_EQ(Cell(3, 0), 5);
	EXPECT_EQ(Cell(5, 5), 0);
	EXPECT_EQ(Ground().m_typeXor->GetValue(3, 0), 0u);
	// One box for the whole map, 32 * 600 = 19200 on a side, however few cells changed. The two
	// refused calls add nothing.
	EXPECT_EQ(HeardTypes(), (std::vector<Box>{{{0, 0, nInvalidZ}, {19200, 19200, nInvalidZ}}}));

	// Values at the ends of the range paint or keep without a draw.
	std::fill_n(Ground().m_types, 32 * 32, uint8_t(0));
	// Samples equal to grid_max paint for certain and samples equal to grid_min never do, so
	// exactly the two cells set to 1 take type 3.
	CheckCalls({
		{"(function() f = NewComputeGrid(32, 32, 'f') f:set(1, 0, 1) f:set(2, 0, 1) return true end)()", "true", ""},
		{"terrain.ImportTypeDithered{grid = f, type = 3, grid_min = 0, grid_max = 1}", "1", ""},
		{"terrain.ImportTypeDithered{grid = NewComputeGrid(32, 32, 'f')}", "false",
		 "VEX::l_ImportTerrainTypeDithered: fMin < fMax"},
		{"terrain.ImportTypeDithered{grid = f, alpha_mul = 2}", "false",
		 "VEX::l_ImportTerrainTypeDithered: nAlphaMul >= 0 && nAlphaMul <= nAlphaDiv"},
		{"terrain.ImportTypeDithered{grid = NewComputeGrid(3, 3, 'f')}", "false",
		 "VEX::l_ImportTerrainTypeDithered: pGrid->m_width == pTerrain->GetTMapWidth() && pGrid->m_height == "
		 "pTerrain->GetTMapHeight()"},
	});
	EXPECT_EQ(Painted(3), 2);
	EXPECT_EQ(Cell(1, 0), 3);
	EXPECT_EQ(HeardTypes(), std::vector<Box>{}) << "the import announces nothing";

	auto dithered = [&](int seed) {
		// An unpainted cell keeps its old type, so each run must start from zero for two runs to
		// be comparable.
		std::fill_n(Ground().m_types, 32 * 32, uint8_t(0));
		Call("terrain.ImportTypeDithered{grid = f, type = 2, grid_min = 0, grid_max = 2, seed = " +
			 std::to_string(seed) + "}");
		return std::vector<uint8_t>(Ground().m_types, Ground().m_types + 32 * 32);
	};
	// Puts each sample at the middle of the range 0 to 2, so the outcome of each cell depends on
	// the seed.
	Call("(function() for y = 0, 31 do for x = 0, 31 do f:set(x, y, 1) end end return true end)()");
	const std::vector<uint8_t> first = dithered(11);
	EXPECT_EQ(first, dithered(11));
	EXPECT_NE(first, dithered(12));
	// At even odds about 512 of 1024 cells are painted, with a standard deviation of 16. The
	// limits lie 112 to either side, or 7 deviations, so a fair sequence stays well inside.
	const auto painted = std::count(first.begin(), first.end(), 2);
	EXPECT_GT(painted, 400);
	EXPECT_LT(painted, 624);
}

} // namespace
