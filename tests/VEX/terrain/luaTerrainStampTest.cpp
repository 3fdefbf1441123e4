// Grid stamps onto the heights and types of the 33 x 33 vertex map, the
// restore deltas that take recorded stamps back, and the copies of both
// maps as script grids.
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

// Each test drives the terrain script functions through CheckCalls or Call, then compares their
// printed results and error text with the raw arrays behind Ground(). SetUp levels the map to
// script height 1000 and type 0 and installs the grid helpers U16 and U8 as script globals. Tests
// park their own grids in the globals g, m and t so that later calls can reuse them, and TearDown
// clears these. Heights are stored at half the script value, so 1000 in a script is 500 in the
// array. Calls inside a test build on each other, so their order matters.
class TerrainStamps : public test::TerrainMapTest {
protected:
	void SetUp() override
	{
		TerrainMapTest::SetUp();
		SetGroundHeight(1000);
		std::fill_n(Ground().m_types, 32 * 32, uint8_t(0));
		// The helpers are assigned without local, so they outlive this call and every later
		// expression of the test can use them. The fill value v defaults to 0. The assertion stops
		// the test here if the script fails, instead of letting each later call fail for want of a
		// helper.
		ASSERT_EQ(Call("(function() "
					   "U16 = function(w, h, v) return NewComputeGrid(w, h, 'u', 16, v or 0) end "
					   "U8 = function(w, h, v) return NewComputeGrid(w, h, 'u', 8, v or 0) end "
					   "return true end)()")
					  .results,
				  "true");
	}
	void TearDown() override
	{
		// Lua pads a short value list with nil, so this single nil clears all five names,
		// including those a test never set.
		Call("(function() U16, U8, g, m, t = nil return true end)()");
		TerrainMapTest::TearDown();
	}
	// Rows hold 33 vertices, so vertex (1, 1) is entry 34. The result is the raw stored value,
	// half of what terrain.GetHeight reports.
	uint16_t Stored(int32_t i, int32_t j) { return Ground().m_heights[j * 33 + i]; }
	// Type rows are 32 cells wide, one less than the vertex rows. The reference lets a test plant
	// a type directly in the map without a script call.
	uint8_t& Cell(int32_t x, int32_t y) { return Ground().m_types[y * 32 + x]; }
	std::vector<int32_t> HeardKinds()
	{
		std::vector<int32_t> kinds;
		for (const TerrainChange& change : TerrainChangeRecorder::Take())
			kinds.push_back(change.kind);
		return kinds;
	}
};

TEST_F(TerrainStamps, MapSizedGridsCopyRawOrHalvedAndOthersAreRefused)
{
	// The positional form copies samples raw: 1000 is stored as 1000 and reads back as 2000. The
	// table form with scale 0 halves them, so the same grid reads back as 1000. Both need a grid
	// of exactly the map's size. The scale 0 box ends at 33 * 600 - 1 = 19799, while a scaled
	// stamp of the same grid ends at 19200. The expected errors quote the checked condition, so
	// rewording a condition means updating them here.
	CheckCalls({
		{"terrain.SetHeightGrid(U16(33, 33, 1000))", "", ""},
		{"terrain.GetHeight(600, 600)", "2000", ""},
		{"terrain.IsHeightChanged()", "false", ""},
		{"terrain.SetHeightGrid{height_grid = U16(33, 33, 1000), scale = 0}", "nil (0, 0)-(19799, 19799)", ""},
		{"terrain.GetHeight(600, 600)", "1000", ""},
		{"terrain.SetHeightGrid(U16(3, 3))", "Invalid Parameter",
		 "VEX::l_SetHeightGrid: pTerrain->GetHMapWidth() == grid->m_width && pTerrain->GetHMapHeight() == "
		 "grid->m_height"},
		{"terrain.SetHeightGrid{height_grid = U16(3, 3), scale = 0}", "Invalid Parameter",
		 "VEX::l_SetHeightGrid: scale != 0"},
		{"terrain.SetHeightGrid{}", "Invalid Parameter", "VEX::l_SetHeightGrid: params.Get(\"height_grid\", grid)"},
		{"terrain.SetHeightGrid{height_grid = U8(3, 3)}", "Invalid Parameter",
		 "VEX::l_SetHeightGrid: grid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID"},
		{"terrain.SetTypeGrid(U8(32, 32, 3))", "", ""},
		{"terrain.GetTerrainType(19100, 19100)", "3", ""},
		{"terrain.SetTypeGrid(NewGrid(32, 32, 8))", "", "VEX::l_SetTypeGrid: Grid Type Not Supported"},
	});
}

TEST_F(TerrainStamps, AMaskBlendsTowardTheStampAndLeavesVerticesAtItsMinimum)
{
	// A map-sized grid at scale 100 lands every vertex on its own sample.
	CheckCalls({
		{"(function() m = U8(33, 33) m:set(1, 1, 55) m:set(2, 2, 100) m:set(3, 3, 10) return true end)()", "true", ""},
		{"select(2, terrain.SetHeightGrid{height_grid = U16(33, 33, 3000), mask_grid = m, mask_min = 10, "
		 "mask_max = 100})",
		 "(0, 0)-(19200, 19200)", ""},
	});
	// The mask weight runs linearly from mask_min to mask_max: (55 - 10) / (100 - 10) is one half,
	// which moves the stored height from 500 to 1000 on its way to 3000 / 2 = 1500.
	EXPECT_EQ(Stored(1, 1), 500 + (1500 - 500) * 45 / 90);
	EXPECT_EQ(Stored(2, 2), 1500);
	EXPECT_EQ(Stored(3, 3), 500) << "a mask value at mask_min leaves the vertex";
	// The mask holds 0 here, below mask_min, and that leaves the vertex alone just as the minimum
	// itself does.
	EXPECT_EQ(Stored(4, 4), 500);

	// "~" averages the halved sample with the current value.
	CheckCalls({{"select('#', terrain.SetHeightGrid{height_grid = U16(33, 33, 3000), height_op = '~'})", "2", ""}});
	// This relies on the masked stamp having left the vertex at 500: the average is 1000, whereas
	// a plain overwrite would give 1500.
	EXPECT_EQ(Stored(4, 4), (1500 + 500) / 2);
}

TEST_F(TerrainStamps, ARecordedStampIsRestoredAndAStampOffTheMapChangesNothing)
{
	Call("(function() g = U16(3, 3, 4000) return true end)()");
	// With set_mode 2 the stamp keeps what is needed to undo it, which IsHeightChanged then
	// reports. Vertex 8 at 4800 is raised and vertex 7 at 4200 is not. After the stamps of 4000
	// and 6000, one restore goes straight back to 1000, not to the 4000 in between. A stamp wholly
	// off the map returns no values, where an applied one returns nil and a box.
	CheckCalls({
		{"terrain.SetHeightGrid{height_grid = g, pos = point(6000, 6000), centered = true, set_mode = 2}",
		 "nil (4800, 4800)-(7200, 7200)", ""},
		{"terrain.GetHeight(6000, 6000)", "4000", ""},
		{"terrain.GetHeight(4800, 6000)", "4000", ""},
		{"terrain.GetHeight(4200, 6000)", "1000", ""},
		{"terrain.IsHeightChanged()", "true", ""},
		// A second recorded stamp over the first composes with it.
		{"select('#', terrain.SetHeightGrid{height_grid = U16(3, 3, 6000), pos = point(6000, 6000), centered = true, "
		 "set_mode = 2})",
		 "2", ""},
		{"terrain.GetHeight(6000, 6000)", "6000", ""},
		{"terrain.RestoreHeight(box(4800, 4800, 7200, 7200))", "", ""},
		{"terrain.GetHeight(6000, 6000)", "1000", ""},
		{"terrain.IsHeightChanged()", "false", ""},
		{"terrain.SetHeightGrid{height_grid = g, pos = point(100000, 100000)}", "", ""},
		{"terrain.SetHeightGrid{height_grid = g, pos = point(-3000, 0)}", "", ""},
	});
	// Checking all 1089 vertices shows both that the restore left no residue and that the two
	// stamps off the map wrote nowhere.
	for (int32_t j = 0; j < 33; ++j)
		for (int32_t i = 0; i < 33; ++i)
			ASSERT_EQ(Stored(i, j), 500) << i << " " << j;

	// Twice the size: the 3 x 3 grid reaches from vertex 6 to vertex 10.
	CheckCalls({
		{"terrain.SetHeightGrid{height_grid = g, pos = point(6000, 6000), centered = true, scale = 200}",
		 "nil (3600, 3600)-(7800, 7800)", ""},
		{"terrain.GetHeight(3600, 6000)", "4000", ""},
		{"terrain.GetHeight(3000, 6000)", "1000", ""},
		{"terrain.GetHeight(6600, 6000)", "1000", ""},
	});
}

TEST_F(TerrainStamps, AHeightStampRecomputesGroundPassabilityUnlessToldNotTo)
{
	Call("(function() g = U16(3, 3, 4000) return true end)()");
	VEX::PassGrid& pass = *Ground().m_passGround;
	// Flat ground would be passable, so this planted 0 is a marker: it survives as long as nothing
	// recomputes the cell.
	pass.SetValue(8, 8, 0);
	const std::string id = Call("terrain.GetPassId()").results;
	// Drops the announcements gathered so far, so that the next check hears the stamp alone.
	TerrainChangeRecorder::Take();
	CheckCalls({
		{"terrain.SetHeightGrid{height_grid = g, pos = point(6000, 6000), centered = true, dont_invalidate = true}",
		 "nil (4800, 4800)-(7200, 7200)", ""},
		{"terrain.GetPassId()", id.c_str(), ""},
	});
	EXPECT_EQ(HeardKinds(), std::vector<int32_t>{});
	// The marker is still there, and cell 7 still counts as passable although the ground now
	// climbs from 1000 to 4000 across it. The heights changed but passability did not follow.
	EXPECT_EQ(pass.GetValue(8, 8), 0u);
	EXPECT_EQ(pass.GetValue(7, 8), 1u);

	// The heights already match this stamp, yet without dont_invalidate it still recomputes
	// passability, raises the pass id by one and announces a single height change.
	CheckCalls({{"select('#', terrain.SetHeightGrid{height_grid = g, pos = point(6000, 6000), centered = true})", "2",
				 ""}});
	EXPECT_EQ(Call("terrain.GetPassId()").results, std::to_string(std::stoi(id) + 1));
	EXPECT_EQ(HeardKinds(), std::vector<int32_t>{VEX::tcHeight});
	EXPECT_EQ(pass.GetValue(8, 8), 1u) << "the plateau is flat";
	EXPECT_EQ(pass.GetValue(7, 8), 0u) << "its edge is a wall";
	EXPECT_EQ(pass.GetValue(20, 20), 1u);
}

TEST_F(TerrainStamps, TypeStampsRemapSkipNoTypeCellsDitherAndRestore)
{
	Cell(1, 0) = 9;
	CheckCalls({
		{"(function() t = U8(3, 3, 255) t:set(0, 0, 1) t:set(1, 1, 0) return true end)()", "true", ""},
		{"terrain.SetTypeGrid{type_grid = t, type_remapping = {5, 6}, set_mode = 2}", "nil (0, 0)-(1800, 1800)", ""},
	});
	// Remapping uses the sample as a zero-based index into the script list {5, 6}: sample 1 gives
	// 6 and sample 0 gives 5.
	EXPECT_EQ(Cell(0, 0), 6);
	EXPECT_EQ(Cell(1, 1), 5);
	EXPECT_EQ(Cell(1, 0), 9) << "255 writes nothing";
	EXPECT_EQ(Cell(3, 0), 0);
	// The box reaches cells 0 and 1 on both axes, which covers the two cells the stamp wrote.
	CheckCalls({{"terrain.RestoreType(box(0, 0, 1200, 1200))", "", ""}});
	EXPECT_EQ(Cell(0, 0), 0);
	EXPECT_EQ(Cell(1, 1), 0);

	// Without mask_max the mask range is 0..255: 255 always writes, values
	// between draw from the seeded sequence.
	auto dithered = [&](int seed) {
		// Cells that lose their draw keep their old type, so without this reset the paint of an
		// earlier run would show up in the next result.
		std::fill_n(Ground().m_types, 32 * 32, uint8_t(0));
		Call("terrain.SetTypeGrid{type_grid = U8(32, 32, 2), mask_grid = m, dither_seed = " + std::to_string(seed) +
			 "}");
		return std::vector<uint8_t>(Ground().m_types, Ground().m_types + 32 * 32);
	};
	Call("(function() m = U8(32, 32, 128) m:set(0, 0, 255) return true end)()");
	const std::vector<uint8_t> first = dithered(5);
	EXPECT_EQ(first, dithered(5));
	EXPECT_EQ(first[0], 2);
	// A mask of 128 out of 255 paints about half of the 1024 cells, near 514. The limits are wide,
	// so they catch a mask that is ignored or inverted in effect without depending on the exact
	// sequence.
	const auto painted = std::count(first.begin(), first.end(), 2);
	EXPECT_GT(painted, 200);
	EXPECT_LT(painted, 900);
}

TEST_F(TerrainStamps, CopiesReadTheMapsAndTypeHolesFillFromTheLeft)
{
	Cell(5, 5) = 3;
	Cell(10, 10) = 3;
	Cell(11, 10) = 3;
	Cell(2, 0) = 7;
	// Height copies hold raw stored values, hence 500 and not 1000. With a step of 1200, sample
	// (1, 0) of the small grid lies at x = 1200, which is cell 2. The hole filling comes last
	// because it changes cell (5, 5), which an earlier call reads.
	CheckCalls({
		{"terrain.GetHeightGrid():get(5, 5)", "500", ""},
		{"terrain.GetTypeGrid():get(5, 5)", "3", ""},
		{"(function() local g = U8(4, 4) terrain.GetTypeGrid(g, 1200) return g:get(1, 0) end)()", "7", ""},
		{"terrain.GetTypeGrid('x')", "false", "VEX::l_GetTypeGrid: Grid expected"},
		{"terrain.FindAndFillTypeHoles()", "true", ""},
	});
	// A lone cell counts as a hole and takes the 0 of its left neighbour. The pair at (10, 10) and
	// (11, 10) support each other and stay.
	EXPECT_EQ(Cell(5, 5), 0);
	EXPECT_EQ(Cell(10, 10), 3);
	EXPECT_EQ(Cell(11, 10), 3);
	EXPECT_EQ(Cell(2, 0), 7) << "the outer ring is never changed";
}

} // namespace
