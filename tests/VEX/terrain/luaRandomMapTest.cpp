// The map-generation grid functions on the 33 x 33 vertex map (19200 units
// a side: 32 x 32 type cells, 8 x 8 grass cells, 16 x 16 colour cells).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MOR/tasks/crTask.h"
#include "MOR/grids/crComputeGrid.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/serial/asyncLuaOp.h"
#include "VEX/terrain/luaRandomMap.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using MOR::Box;
using MOR::nInvalidZ;

// Script helpers: U16(w, h [, v]), U8(w, h [, v]), F(w, h [, v]) make
// filled grids; CellsOf(g) lists the cells row by row (FCells(g) float
// cells as they are); Keys(t) the sorted
// keys of a table.
constexpr char kRandomMapPrelude[] =
	"function U16(w, h, v) return NewComputeGrid(w, h, 'u', 16, v or 0) end\n"
	"function U8(w, h, v) return NewComputeGrid(w, h, 'u', 8, v or 0) end\n"
	"function F(w, h, v) local g = NewComputeGrid(w, h, 'F', 0) GridAdd(g, (v or 0) * 1000 // 1)\n"
	"  GridMulDiv(g, 1, 1000) return g end\n"
	"function CellsOf(g) local w, h = g:size() local t = {}\n"
	"  for y = 0, h - 1 do for x = 0, w - 1 do t[#t + 1] = g:get(x, y) end end\n"
	"  return table.concat(t, ',') end\n"
	"function Keys(t) local k = {} for key in pairs(t) do k[#k + 1] = key end table.sort(k)\n"
	"  return table.concat(k, ',') end\n";

// Each test starts from level ground at height 0 with type 0 and no grass, so a changed cell
// stands out against zeros. Scripts run in L, and the accessors below read the map's arrays
// directly to check what the scripts did.
class RandomMapTest : public test::TerrainMapTest {
protected:
	void SetUp() override
	{
		TerrainMapTest::SetUp();
		// The helpers need the Lua state of the base fixture, so they come after its SetUp. F
		// builds fractions out of whole numbers: 0.5 is added as 500 and then scaled by 1 / 1000.
		ASSERT_EQ(test::RunIn(L, kRandomMapPrelude), "");
		// Lists float cells through the raw cell array, since nine significant digits are enough
		// to tell any two floats apart. A wrong argument returns no value, so the script sees nil
		// and the comparison fails.
		lua_register(L, "FCells", [](lua_State* s) {
			VEX::LuaGrid* grid = nullptr;
			// The static_cast below is valid only for a float grid, so the persist id has to be
			// compared first. A nonzero result of LuaCheckGrid means that argument 1 is no grid.
			if (VEX::LuaCheckGrid(s, 1, grid) || grid->GetPersistID() != MOR::ComputeGrid<float>::PersistID)
				return 0;
			const auto& g = static_cast<const MOR::ComputeGrid<float>&>(*grid);
			std::string cells;
			for (int64_t i = 0; i < g.CellCount(); ++i) {
				char text[32];
				// The comma goes before every cell but the first, so the list has no trailing
				// separator and matches the form of CellsOf.
				snprintf(text, sizeof text, i ? ",%.9g" : "%.9g", double(g.m_data[i]));
				cells += text;
			}
			lua_pushstring(s, cells.c_str());
			return 1;
		});
		SetGroundHeight(0);
		std::fill_n(Ground().m_types, 32 * 32, uint8_t(0));
		Ground().m_grass->Fill(0);
	}
	void TearDown() override
	{
		// One nil clears the whole list, as Lua fills missing values of an assignment with nil.
		// Helpers that a test defines under other names are not in this list and are cleared by
		// the test itself.
		test::RunIn(L, "U16, U8, F, CellsOf, FCells, Keys, g, h, m, p, r, f, b, got, calls, AsyncOpDone = nil");
		TerrainMapTest::TearDown();
	}
	// A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
	void Run(const std::string& code) { ASSERT_EQ(test::RunIn(L, code.c_str()), "") << code; }
	// Returns the stored height, which is half the map height: ground set to 400 reads 200. A row
	// holds 33 vertices, one more than the 32 type cells.
	uint16_t Vertex(int32_t x, int32_t y) { return Ground().m_heights[y * 33 + x]; }
	// Returns a reference, so tests also set types through it. Both indices must stay below 32.
	uint8_t& Type(int32_t x, int32_t y) { return Ground().m_types[y * 32 + x]; }
};

TEST_F(RandomMapTest, TheModuleSetsItsGlobalsInOrderAndTheAsyncStarter)
{
	// The count and the names of the first and last rows pin both ends of the table, so a row
	// added or moved there has to be changed here as well. Index 36 is the last of the 37 rows.
	ASSERT_EQ(VEX::LuaRandomMapRowCount, 37u);
	EXPECT_STREQ(VEX::LuaRandomMapRows[0].name, "GridMarkBox");
	EXPECT_STREQ(VEX::LuaRandomMapRows[36].name, "AdjustPrefabObj");
	for (size_t i = 0; i < VEX::LuaRandomMapRowCount; ++i) {
		lua_getglobal(L, VEX::LuaRandomMapRows[i].name);
		EXPECT_TRUE(lua_isfunction(L, -1)) << VEX::LuaRandomMapRows[i].name;
		lua_pop(L, 1);
	}
	// The async starter is no global like the rows above; it sits in the async table.
	CheckCalls({
		{"type(async.AsyncGridSetTerrain)", "function", ""},
	});
}

TEST_F(RandomMapTest, MarkBoxReservesTilesOrSaysWhyNot)
{
	// The grid stays in use over the calls below, so later ones meet the mark 5 that the first
	// call writes.
	Run("g = U16(10, 10)");
	// With tiles of 500 the box 0..1000 takes cells 0 and 1 in both directions. A refusal gives
	// false and a reason: 3 with the mark already there, here 5, or 1 when the box leaves the
	// grid, as 5500 does on 10 * 500 = 5000 units. Mark 65535 is refused as a parameter.
	CheckCalls({
		{"GridMarkBox(g, 5, box(0, 0, 1000, 1000), 500)", "true", ""},
		{"CellsOf(g):sub(1, 7), g:get(1, 1), g:get(2, 1), g:get(1, 2)", "5,5,0,0 5 0 0", ""},
		{"GridMarkBox(g, 6, box(0, 0, 1000, 1000), 500)", "false 3 5", ""},
		{"GridMarkBox(g, 6, box(4000, 0, 5500, 500), 500)", "false 1", ""},
		{"GridMarkBox(g, 6, box(100, 100, 600, 600), 0)", "false", "VEX::lua_GridMarkBox: nTileSize > 0"},
		{"GridMarkBox(g, 65535, box(0, 0, 1, 1))", "false", "VEX::lua_GridMarkBox: nMark >= 0 && nMark < UINT16_MAX"},
		{"GridMarkBox(U8(2, 2), 1, box(0, 0, 1, 1))", "nil",
		 "VEX::lua_GridMarkBox: gGrid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID"},
		{"GridMarkBox(g, 1)", "false", "VEX::lua_GridMarkBox: Invalid Number of Arguments"},
		{"GridMarkBox(g, 1, box(0, 0, 1, 1), 1, false, 0, {}, 'x')", "false", "VEX::lua_GridMarkBox: Expected number"},
	});
	// A mark 7 one cell left of the box's columns 2..3 and one just right
	// of them (column 4): the border scan skips only the box's own cells.
	for (const char* neighbour : {"1, 2", "4, 3"}) {
		// A fresh grid per neighbour is needed because the second call succeeds and writes its
		// mark 9 into h.
		Run(std::string("h = U16(10, 10) h:set(") + neighbour + ", 7)");
		// The border of 1000 reaches two cells out and meets the 7. A table that lists marks, but
		// not 7, refuses with reason 2 and the mark found; an empty table sets no such condition.
		CheckCalls({
			{"GridMarkBox(h, 9, box(1000, 1000, 2000, 2000), 500, false, 1000, {[8] = true})", "false 2 7", ""},
			{"GridMarkBox(h, 9, box(1000, 1000, 2000, 2000), 500, false, 1000, {})", "true", ""},
		});
	}
	Run("h = U16(10, 10) h:set(1, 2, 7)");
	// Same layout, but now the table names mark 7, so the neighbour is accepted.
	CheckCalls({{"GridMarkBox(h, 9, box(1000, 1000, 2000, 2000), 500, false, 1000, {[7] = true})", "true", ""}});
	// Centred on a 10 x 6 grid: columns count across the width, rows across
	// the height.
	Run("m = U16(10, 6)");
	// The origin falls on cell (5, 3), half of 10 and 6, so -100..100 covers columns 4..5 and rows
	// 2..3. In the list the marks start at index 2 * 10 + 4 = 24. Swapping width and height would
	// move them.
	CheckCalls({{"GridMarkBox(m, 3, box(-100, -100, 100, 100), 100, true), CellsOf(m)",
				 "true 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3,3,0,0,0,0,0,0,0,0,3,3,0,0,0,0,"
				 "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
				 ""}});
}

TEST_F(RandomMapTest, MarksReadByMapPositionCompareAndMask)
{
	// 32 cells over 19200 units: a cell is 600 units.
	Run("m = U16(32, 32) m:set(0, 0, 3) m:set(1, 0, 9) m:set(1, 1, 9)");
	// 700 / 600 puts the unit in column 1 and 100 / 600 in row 0, the cell that holds 9.
	PlaceUnit("unit", 700, 100);
	// The division rounds toward zero, so -599 still reads cell 0 while -600 is outside and reads
	// 0. A box is widened to whole cells: 100..1300 by 100..700 touches three columns and two
	// rows. An area without marks returns nothing at all, hence the select('#') count of 0.
	CheckCalls({
		{"GridGetMark(m, -599, 0), GridGetMark(m, -600, 0), GridGetMark(m, point(600, 599))", "3 0 9", ""},
		{"GridGetMark(m, unit)", "9", ""},
		{"GridGetMark(m, 1, 2, 3)", "0", "VEX::lua_GridGetMark: Invalid Number of Arguments"},
		{"GridGetMark(U8(2, 2), 1, 2)", "0",
		 "VEX::lua_GridGetMark: gGrid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID"},
		{"Keys(GridGetMarks(m, box(0, 0, 1200, 600)))", "3,9", ""},
		{"Keys(GridGetMarks(m, 0, 0, 1, 1, nil))", "3,9", ""},
		{"GridGetMarks(m, box(0, 0, 1200, 600), true)", "true", ""},
		{"select('#', GridGetMarks(m, box(3000, 3000, 4000, 4000)))", "0", ""},
		{"GridGetMarks(m, 1, 2)", "nil", "VEX::lua_GridGetMarks: Invalid Number of Arguments"},
		{"GridGetCover(m, U16(32, 32))", "3 0", ""},
		{"GridGetCover(m, U16(2, 2))", "nil", "VEX::lua_GridGetCover: CheckSameGrids(gMark, gTarget)"},
		{"GridGetEmptyMask(box(100, 100, 1300, 700)):size()", "3 2", ""},
		{"CellsOf(GridGetEmptyMask(box(100, 100, 1300, 700)))", "0,0,0,0,0,0", ""},
		{"GridGetEmptyMask()", "", "VEX::GridGetEmptyMask: Invalid Number of Arguments"},
	});
	// The optional third grid receives the cover: 1 in cells that carry a mark in m, whatever its
	// number, and 0 elsewhere.
	Run("h = U16(32, 32) p = U16(32, 32) GridGetCover(m, p, h)");
	CheckCalls({{"h:get(0, 0), h:get(1, 1), h:get(2, 2)", "1 1 0", ""}});
	// The destination gets 1 where the source holds 9 and the mark grid
	// does not.
	Run("p = U16(32, 32) p:set(1, 1, 0) h = U16(32, 32, 5)");
	// p is zero throughout, so both cells of m that hold 9 pass. h starts filled with 5, which
	// shows that cells failing the test are overwritten with 0: (0, 0) holds 3 in m and reads 0
	// afterwards.
	CheckCalls({
		{"GridMaskMark(m, h, 9, p)", "2 2", ""},
		{"h:get(1, 0), h:get(1, 1), h:get(0, 0)", "1 1 0", ""},
		{"GridMaskMark(m, h, 9)", "", "VEX::lua_GridMaskMark: Invalid Number of Arguments"},
	});
}

// --- Stamping ---------------------------------------------------------------------------------

TEST_F(RandomMapTest, GridSetTerrainStampsOneSourceCellOntoTheVerticesItCovers)
{
	// Stored heights are halved, so the untouched ground reads 200 in the loop below. The stamp
	// gives 500 from the source plus 2000 / 2 from the placement height, which is 1500.
	SetGroundHeight(400);
	CheckCalls({
		{"GridSetTerrain{height_grid = U16(1, 1, 500), pos = point(6000, 6000, 2000)}", "nil (5400, 5400)-(6600, 6600) false",
		 ""},
	});
	// The loop takes in one vertex on each side of the changed 2 x 2 block, so a stamp that
	// spreads too far fails here.
	for (int32_t y = 8; y <= 11; ++y)
		for (int32_t x = 8; x <= 11; ++x)
			EXPECT_EQ(Vertex(x, y), x >= 9 && x <= 10 && y >= 9 && y <= 10 ? 1500 : 200) << x << ", " << y;

	// These stamps build on the one above and lie apart from one another, so the vertices checked
	// afterwards each show one case. A stamp that touches nothing returns nil in place of the box.
	CheckCalls({
		// Added to the ground, the placement height ignored.
		{"GridSetTerrain{height_grid = U16(1, 1, 500), x = 6000, y = 6000, z = 9999, height_op = '+'}",
		 "nil (5400, 5400)-(6600, 6600) false", ""},
		// Past the storage: kept at 65535 and reported as clamped.
		{"GridSetTerrain{height_grid = U16(1, 1, 65000), pos = point(1200, 1200, 2000)}",
		 "nil (600, 600)-(1800, 1800) true", ""},
		// Soft limits: a target of 0 rests at hmin + 1024 - 651.
		{"GridSetTerrain{height_grid = U16(1, 1, 0), pos = point(12000, 12000, 0), clamp_avoid = true}",
		 "nil (11400, 11400)-(12600, 12600) false", ""},
		// The placement lies outside the clip box.
		{"GridSetTerrain({height_grid = U16(1, 1, 7), x = 600, y = 600}, box(9000, 9000, 12000, 12000))", "nil nil false",
		 ""},
		// Grass alone has no layout: nothing is done.
		{"GridSetTerrain{grass_grid = U8(1, 1, 50)}", "nil nil false", ""},
	});
	// The earlier stamp left 1500, and the additive one put 500 on top. Had z = 9999 counted, the
	// value would be far higher.
	EXPECT_EQ(Vertex(9, 9), 2000);
	// 65000 + 2000 / 2 = 66000 does not fit 16 bits and stops at the largest value instead of
	// wrapping round to a low one.
	EXPECT_EQ(Vertex(1, 1), 65535);
	EXPECT_EQ(Vertex(20, 20), 373);
	// Vertex 0 lies outside the stamp whose box starts at 600, and the clipped stamp at (600, 600)
	// must not have touched it either.
	EXPECT_EQ(Vertex(0, 0), 200);
}

TEST_F(RandomMapTest, GridSetTerrainRefusesParametersItCannotStamp)
{
	// The checks report under the name of the async starter even for the direct call, because both
	// read their parameters through the same code.
	const std::string prefix = "VEX::AsyncGridSetTerrain::ReadParams: ";
	// Each refusal returns the same text to the script, so the logged check is what tells the
	// cases apart. The grass case fails on the width: 2 grass cells span 8 type cells, fewer than
	// the 9 of the type grid. A placement grid must be square, as 4 x 2 shows.
	CheckCalls({
		{"GridSetTerrain{x = 1}", "Invalid Parameter", (prefix + "mask_grid || height_grid || type_grid || grass_grid").c_str()},
		{"GridSetTerrain()", "Invalid Parameter", (prefix + "Invalid Number of Arguments").c_str()},
		{"GridSetTerrain(5)", "Invalid Parameter", (prefix + "Expected table").c_str()},
		{"GridSetTerrain({}, 5)", "Invalid Parameter", (prefix + "Expected box").c_str()},
		{"GridSetTerrain{height_grid = U8(1, 1)}", "Invalid Parameter",
		 (prefix + "!height_grid || height_grid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID").c_str()},
		// The layouts the sweep reads.
		{"GridSetTerrain{mask_grid = U8(1, 1), height_grid = U16(2, 2)}", "Invalid Parameter",
		 (prefix + "!height_grid || CheckSameGridSize(height_grid, reference)").c_str()},
		{"GridSetTerrain{type_grid = U8(9, 9), grass_grid = U8(2, 3)}", "Invalid Parameter",
		 (prefix + "!grass_grid || grass_grid->m_width * 4 >= reference->m_width && grass_grid->m_height * 4 >= "
				   "reference->m_height")
			 .c_str()},
		{"GridSetTerrain{type_grid = U8(1, 1), place_grid = U16(4, 2)}", "Invalid Parameter",
		 (prefix + "!place_grid || place_grid->m_width > 0 && place_grid->m_width == place_grid->m_height").c_str()},
		{"GridSetTerrain{type_grid = U8(1, 1), place_grid = U16(4, 4), place_mask_res = U8(4, 4)}", "Invalid Parameter",
		 (prefix + "!place_mask_res || CheckSameGrids(place_grid, place_mask_res)").c_str()},
	});
}

TEST_F(RandomMapTest, MasksTypesGrassAndPlacementFollowTheSweep)
{
	// This type 4 is a witness: the mask covers the cell, so it must still be 4 after the stamp.
	Type(10, 9) = 4;
	// A 4 x 4 placement grid has cells of 19200 / 4 = 4800 units, so position 6000 falls in cell
	// (1, 1). The place mask m holds 3 exactly there, which lets place_mask_idx = 3 accept it.
	Run("p = U16(4, 4) h = U16(4, 4) m = U16(4, 4) m:set(1, 1, 3)");
	// A 2 x 1 source at (6000, 6000): column 0 on cell 9, column 1 (masked
	// off) on cell 10, of rows 9..10.
	CheckCalls({
		{"GridSetTerrain{type_grid = (function() local t = U8(2, 1) t:set(1, 0, 255) return t end)(),"
		 " mask_grid = (function() local t = U8(2, 1, 255) t:set(1, 0, 0) return t end)(),"
		 " grass_grid = U8(1, 1, 60), type_remapping = {7}, place_grid = p, place_idx = 12,"
		 " place_mask = m, place_mask_idx = 3, place_mask_res = h, pos = point(6000, 6000)}",
		 "nil (4800, 4800)-(6600, 6600) false", ""},
		{"p:get(1, 1), h:get(1, 1), p:get(0, 0)", "12 3 0", ""},
	});
	// type_remapping is a Lua list that starts at 1, while types start at 0: source type 0 takes
	// the first entry.
	EXPECT_EQ(Type(9, 9), 7) << "source type 0 remapped";
	EXPECT_EQ(Type(9, 10), 7);
	EXPECT_EQ(Type(8, 9), 0);
	// The source type here is 255, so a stamp that ignored the mask would be seen at once.
	EXPECT_EQ(Type(10, 9), 4) << "masked off";
	// A grass cell spans four type cells, so type cell 9 belongs to grass cell 9 / 4 = 2.
	EXPECT_EQ(Ground().m_grass->GetValue(2, 2), 60u) << "written at the cell x, y = 9";
}

TEST_F(RandomMapTest, DitheredTypesRepeatForASeedAndWrittenCellsLieInTheReturnedBox)
{
	// Random stamps in additive mode with nonzero sources: every vertex and
	// type cell the sweep writes changes.
	std::mt19937 random(126);
	// The fixed seed gives the same 200 stamps in each test run, so a failure can be repeated from
	// the run number in its message.
	for (int run = 0; run < 200; ++run) {
		// Heights and types go back to zero before each stamp; the checks below take any nonzero
		// value as written.
		SetGroundHeight(0);
		std::fill_n(Ground().m_types, 32 * 32, uint8_t(0));
		// W and H are drawn in separate initialisers, which fixes the order of the two draws.
		// Sizes run from 1 to 9.
		const int32_t W = int32_t(random() % 9 + 1), H = int32_t(random() % 9 + 1);
		std::vector<uint16_t> heights(size_t(W * H));
		std::vector<uint8_t> types(size_t(W * H)), mask(size_t(W * H));
		for (size_t i = 0; i < heights.size(); ++i) {
			// The + 1 keeps sources away from 0, which could not be told from untouched ground.
			// The mask is likewise 1..255, half of it at full strength, so no cell is fully masked
			// off.
			heights[i] = uint16_t(random() % 100 + 1);
			types[i] = uint8_t(random() % 200 + 1);
			mask[i] = uint8_t(random() % 2 ? 255 : random() % 254 + 1);
		}
		VEX::TerrainStamp stamp;
		stamp.width = W;
		stamp.height = H;
		// The stamp holds bare pointers into the vectors, which therefore have to outlive both
		// calls below and must not be resized in between.
		stamp.heights = heights.data();
		stamp.types = types.data();
		// Odd runs stamp through the mask and even runs without one, so both paths meet random
		// sizes and angles.
		stamp.mask = run % 2 ? mask.data() : nullptr;
		stamp.additive = true;
		// Positions run from -2400 to 21599 on a map of 0..19200, so some stamps hang over an edge
		// or miss the map.
		stamp.pos = {int32_t(random() % 24000) - 2400, int32_t(random() % 24000) - 2400, nInvalidZ};
		// A quarter turn is 5400, so this covers up to a full turn in either direction.
		stamp.angle = int32_t(random() % 43200) - 21600;
		stamp.ditherSeed = int64_t(random());
		Box changed;
		bool clamped;
		VEX::StampTerrainGrids(Ground(), stamp, changed, clamped);
		// The types are copied out because the second stamp writes into the same array.
		const std::vector<uint8_t> first(Ground().m_types, Ground().m_types + 32 * 32);
		for (int32_t y = 0; y < 33; ++y) {
			for (int32_t x = 0; x < 33; ++x) {
				// The bounds have to be tested before Type is read: vertices go up to 32, type
				// cells only up to 31.
				const bool typeWritten = x < 32 && y < 32 && Type(x, y) != 0;
				if (Vertex(x, y) == 0 && !typeWritten)
					continue;
				// The box spans vertices x0 .. x1: its max edge holds the last.
				EXPECT_TRUE(x * 600 >= changed.min.x && x * 600 <= changed.max.x && y * 600 >= changed.min.y &&
							y * 600 <= changed.max.y)
					<< "run " << run << ": " << x << ", " << y;
			}
		}
		// Only the types are cleared for the repeat. The heights are added a second time, which
		// does not matter because the comparison looks at types alone. With the same seed the
		// dither has to pick the same cells.
		std::fill_n(Ground().m_types, 32 * 32, uint8_t(0));
		VEX::StampTerrainGrids(Ground(), stamp, changed, clamped);
		EXPECT_TRUE(std::equal(first.begin(), first.end(), Ground().m_types)) << "run " << run;
	}
}

TEST_F(RandomMapTest, AsyncStampsOnAWorkerAndCopiesThePlacementBack)
{
	// Worker threads are needed for a stamp to run beside this thread; the last line of the test
	// sets the count back to 0.
	VEX::GameTaskThreads.Set(2);
	SetGroundHeight(400);
	// The done callback stores its arguments by operation id. table.pack is used because the first
	// result is nil on success, and it keeps the count of values despite that.
	Run("got = {} function AsyncOpDone(id, ...) got[id] = table.pack(...) end\n"
		"p = U16(4, 4)\n"
		"params = {height_grid = U16(1, 1, 500), pos = point(6000, 6000, 2000), place_grid = p, place_idx = 3}");
	// With nil as the first argument the call stamps at once and returns the results itself, which
	// gives the values that the async run has to match.
	CheckCalls({{"async.AsyncGridSetTerrain(nil, params)", "nil (5400, 5400)-(6600, 6600) false", ""}});
	// The mark from the direct run is cleared first, so a 3 found later must come from the async
	// one. Dropping params takes away the script's one name for the height grid while the stamp
	// may still be running, so the operation has to keep its own hold on what it reads.
	Run("p:set(1, 1, 0) id = async.AsyncGridSetTerrain(true, params) collectgarbage() params = nil");
	// The deadline keeps a lost operation from hanging the test: after 20 seconds the loop ends
	// and the comparison below fails.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	std::string done;
	while (std::chrono::steady_clock::now() < deadline) {
		// The callback runs from this call on the test's own thread. Without it got would stay
		// empty even when the worker had finished.
		VEX::ProcessDoneAsyncOps(L);
		// Reads as "nil" until the callback has stored its entry. Each value goes through
		// tostring, since joining a nil to a string is an error in Lua.
		done = Call("got[id] and (tostring(got[id][1]) .. ' ' .. tostring(got[id][2]) .. ' ' .. tostring(got[id][3]))")
				   .results;
		if (done != "nil")
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_EQ(done, "nil (5400, 5400)-(6600, 6600) false");
	// id % 1 is 0 for a whole number, so an operation id came back and no error text. Bad
	// parameters are still answered directly, without starting an operation.
	CheckCalls({
		{"id % 1, p:get(1, 1)", "0 3", ""},
		{"async.AsyncGridSetTerrain(true, {})", "Invalid Parameter",
		 "VEX::AsyncGridSetTerrain::ReadParams: mask_grid || height_grid || type_grid || grass_grid"},
	});
	// 500 + 2000 / 2, the same as after one stamp: this mode sets the height, so stamping twice
	// does not add up.
	EXPECT_EQ(Vertex(9, 9), 1500);
	// The counter of running applies has to be back at zero, or the map would still count as being
	// written.
	EXPECT_EQ(Ground().m_gridApplyInProgress.load(), 0);
	Run("id, params = nil");
	VEX::GameTaskThreads.Set(0);
}

// --- Read-back -----------------------------------------------------------------------------

TEST_F(RandomMapTest, TerrainGridsReadTheMapBackOverABox)
{
	// Three of these four cells have type 3, so the mask read for type 3 marks the odd one, (1,
	// 0).
	Type(0, 0) = 3, Type(1, 0) = 5, Type(0, 1) = 3, Type(1, 1) = 3;
	// Row 5 starts with the ignored type 4 and has it again after a 2, which covers both cases:
	// nothing met so far, and a type to continue.
	Type(0, 5) = 4, Type(1, 5) = 2, Type(2, 5) = 4, Type(3, 5) = 4, Type(4, 5) = 7;
	// This is vertex (3, 2), at map position (1800, 1200).
	Ground().m_heights[33 * 2 + 3] = 700;
	Ground().m_grass->SetValue(0, 0, 99);
	Ground().m_grass->SetValue(1, 0, 100);
	// The terrain mask is 1 where the type differs from the one asked for and 0 outside the map.
	// In a mask argument, 0 shuts a cell out: with all cells shut out, the lowest and highest
	// heights keep their starting values 65535 and 0. A grass cell is read once 8 of its 16 mask
	// cells are set; with 7 it takes the default. A box of 601 units needs two cells a side, so a
	// 1 x 1 mask is refused.
	CheckCalls({
		{"CellsOf(GridGetTerrainMask(box(0, 0, 1200, 1200), 3))", "0,1,0,0", ""},
		{"CellsOf(GridGetTerrainMask(box(18600, 0, 19800, 600), 1))", "1,0", ""},
		{"GridGetTerrainMask(box(0, 0, 0, 600), 3)", "nil", "VEX::GridGetTerrainMask: !bbox.IsEmpty2D()"},
		{"GridGetTerrainMask(box(0, 0, 600, 600))", "", "VEX::GridGetTerrainMask: Invalid Number of Arguments"},
		// Heights: one vertex, then a box whose every cell is masked.
		{"(function(g, a, b) return CellsOf(g), a, b end)(GridGetTerrainHeight(box(1800, 1200, 1801, 1201)))",
		 "700 (0, 0, 700) (0, 0, 700)", ""},
		{"(function(g, a, b) return CellsOf(g), a, b end)(GridGetTerrainHeight(box(0, 0, 1200, 600), U8(2, 1), 9))",
		 "9,9 (0, 0, 65535) (0, 0, 0)", ""},
		{"GridGetTerrainHeight(box(0, 0, 601, 601), U8(1, 1))", "false",
		 "VEX::GridGetTerrainHeight: CheckMaskSize<HEIGHTFIELD_TILE>(gMask, gw, gh)"},
		// Types: an ignored type continues the last one met; 255 before any.
		{"(function(g, t) return CellsOf(g), table.concat(t, ',') end)(GridGetTerrainType(box(0, 3000, 3000, 3600), "
		 "nil, nil, 4))",
		 "255,2,2,2,7 2,7", ""},
		{"(function(g, t) return CellsOf(g), #t end)(GridGetTerrainType(box(19200, 0, 19800, 600), nil, 9))", "9 0",
		 ""},
		{"GridGetTerrainType(box(0, 0, 600, 600), nil, nil, nil, {300})", "false",
		 "VEX::GridGetTerrainType: tSkippedTypes.Get(i, nSkippedType) && nSkippedType >= 0 && nSkippedType < 256"},
		// Grass: mode 100 rescales 99 to 100 and gives the default for 100.
		{"CellsOf(GridGetTerrainGrass(box(0, 0, 4800, 2400)))", "99,100", ""},
		{"CellsOf(GridGetTerrainGrass(box(0, 0, 4800, 2400), nil, 7, 100))", "100,7", ""},
		{"CellsOf(GridGetTerrainGrass(box(0, 0, 2400, 2400), (function() local m = U8(4, 4) "
		 "for i = 0, 7 do m:set(i % 4, i // 4, 1) end return m end)(), 7))",
		 "99", ""},
		{"CellsOf(GridGetTerrainGrass(box(0, 0, 2400, 2400), (function() local m = U8(4, 4) "
		 "for i = 0, 6 do m:set(i % 4, i // 4, 1) end return m end)(), 7))",
		 "7", ""},
	});
}

// --- Painting --------------------------------------------------------------------------------

TEST_F(RandomMapTest, GrassIsSetByCoverageOrByValueTable)
{
	// A grass cell gathers a block of 4 x 4 float cells. With each at the full value 4 the block
	// sums to 64, so the grass goes all the way to 80.
	auto& grass = *Ground().m_grass;
	CheckCalls({
		{"GridSetTerrainGrass(F(32, 32, 4), 4, 80)", "", ""},
	});
	EXPECT_EQ(grass.GetValue(0, 0), 80u);
	EXPECT_EQ(grass.GetValue(7, 7), 80u);
	// A base of 20 is neither 0 nor the target, so kept, blended and replaced grass can be told
	// apart.
	grass.Fill(20);
	CheckCalls({
		// Blocks summing to 32 move halfway; empty blocks keep the grass.
		{"(function(g) for y = 0, 3 do for x = 0, 3 do g:set(x, y, 2) end end "
		 "return GridSetTerrainGrass(g, 4, 80) end)(F(32, 32))",
		 "", ""},
		{"GridSetTerrainGrass(F(32, 32), 4, 101)", "false", "VEX::lua_GridSetTerrainGrass: nDensity >= 0 && nDensity <= 100"},
		{"GridSetTerrainGrass(F(16, 32), 4, 80)", "false",
		 "VEX::lua_GridSetTerrainGrass: gGrid->m_width * TERRAINTYPE_TILE == pGrass->m_width * GRASS_TILE"},
		{"GridSetTerrainGrass(U8(32, 32), {[300] = 50})", "false", "VEX::lua_GridSetTerrainGrass: Invalid grid value"},
		{"GridSetTerrainGrass(U8(32, 32), {[3] = 101})", "false", "VEX::lua_GridSetTerrainGrass: Invalid grass density"},
		{"GridSetTerrainGrass(U8(32, 32), 5)", "", "VEX::lua_GridSetTerrainGrass: Expected table"},
	});
	// The block sums to 16 * 2 = 32, half of 64: 20 + (80 - 20) / 2 = 50. The refused calls after
	// it must not change this.
	EXPECT_EQ(grass.GetValue(0, 0), 50u);
	EXPECT_EQ(grass.GetValue(1, 0), 20u);
	// Cell (6, 2) lies in grass block (1, 0). That single listed value among 16 cells gives the
	// block the full 50, so the form with a table does not average.
	CheckCalls({{"(function(g) g:set(6, 2, 3) return GridSetTerrainGrass(g, {[3] = 50}) end)(U8(32, 32))", "", ""}});
	EXPECT_EQ(grass.GetValue(1, 0), 50u);
	EXPECT_EQ(grass.GetValue(0, 0), 0u) << "values not in the table give 0";
}

TEST_F(RandomMapTest, PrefabGrassModifiersScaleTheBaseGrassByMark)
{
	auto& grass = *Ground().m_grass;
	// Mark 1 fills the whole first grass block. The second block has one cell of mark 9000, far
	// past the end of the modifier list, and 15 cells of mark 0.
	Run("m = U16(32, 32) for y = 0, 3 do for x = 0, 3 do m:set(x, y, 1) end end m:set(4, 0, 9000)");
	// The first call sets the grass that is checked below. The empty list must leave it alone, and
	// so must the refused calls: a negative or non-numeric modifier, a base grid of the wrong size
	// and a list of 8192 entries.
	CheckCalls({
		{"GridModPrefabTypeGrass(m, U8(8, 8, 81), {50})", "", ""},
		{"GridModPrefabTypeGrass(m, U8(8, 8, 81), {})", "", ""},
		{"GridModPrefabTypeGrass(m, U8(8, 8, 81), {-1})", "Negative grass modifier", "VEX::lua_GridModPrefabTypeGrass: !err"},
		{"GridModPrefabTypeGrass(m, U8(8, 8, 81), {'x'})", "Expected number", "VEX::lua_GridModPrefabTypeGrass: !err"},
		{"GridModPrefabTypeGrass(m, U8(4, 4, 81), {50})", "Invalid grass grid size",
		 "VEX::lua_GridModPrefabTypeGrass: CheckSameGridSize(pGrass, gGrass)"},
		{"(function() local t = {} for i = 1, 8192 do t[i] = 1 end return GridModPrefabTypeGrass(m, U8(8, 8), t) end)()",
		 "Too large grass modifiers count", "VEX::lua_GridModPrefabTypeGrass: nCount < nMaxIdx"},
	});
	EXPECT_EQ(grass.GetValue(0, 0), 40u) << "half of 81, truncated";
	// The 15 cells of mark 0 count at 100 %: 81 * 15 / 16 = 75.9, truncated to 75.
	EXPECT_EQ(grass.GetValue(1, 0), 75u) << "one of 16 marks past the table reads 0 %";
	EXPECT_EQ(grass.GetValue(2, 0), 81u);
}

TEST_F(RandomMapTest, ColorizationComesFromAFloatGridAndIsAnnounced)
{
	auto& color = *Ground().m_colorization;
	// Drops the changes recorded so far, so that what is heard below comes from the colour call.
	test::TerrainChangeRecorder::Take();
	// The float grid has two cells for one colour cell in each direction, 32 against 16. C8 is the
	// neutral channel byte, and strength 100 lifts the first channel to FF.
	CheckCalls({{"GridSetTerrainColor(F(32, 32, 1), 100, 0, 0)", "true", ""}});
	EXPECT_EQ(color.GetValue(3, 5), 0x7FFFC8C8u);
	const std::vector<test::TerrainChange> heard = test::TerrainChangeRecorder::Take();
	// back() on an empty vector is undefined, so the test has to stop here if nothing was
	// announced.
	ASSERT_FALSE(heard.empty());
	EXPECT_EQ(heard.back().kind, VEX::tcColorization);
	CheckCalls({
		// Far past full strength: the channel bytes stop at 255 and 0.
		{"GridSetTerrainColor(F(32, 32, 1), 100, -100, 0, 0, 1, 1)", "true", ""},
	});
	EXPECT_EQ(color.GetValue(0, 0), 0x7FFF00C8u);
	// Strength 0 brings the channels back to C8, so a call replaces the earlier colour and does
	// not add to it. The refused calls that follow leave this result in place.
	CheckCalls({
		{"GridSetTerrainColor(F(32, 32, 1), 0, 0, 0)", "true", ""},
		{"GridSetTerrainColor(F(32, 32), 1, 0, 0, 5, 5)", "", "VEX::lua_GridSetTerrainColor: nMaskMin < nMaskMax"},
		{"GridSetTerrainColor(F(16, 16), 1, 0, 0)", "",
		 "VEX::lua_GridSetTerrainColor: gGrid->m_width == pColor->m_width * 2 && gGrid->m_height == pColor->m_height * "
		 "2"},
		{"GridSetTerrainColor(F(32, 32), 1, 0)", "", "VEX::lua_GridSetTerrainColor: Invalid Number of Arguments"},
	});
	EXPECT_EQ(color.GetValue(0, 0), 0x7FC8C8C8u);
}

TEST_F(RandomMapTest, PrefabTypesAreDrawnPerCellWhateverTheWorkers)
{
	// A mask of 1 marks the cells shown. Index 300 is cut to its low 8 bits, 300 - 256 = 44,
	// although the mark grid itself has 16-bit cells. Eleven characters hold the first four cells.
	CheckCalls({
		{"(function(g) GridMarkPrefabTypeTerrain{marks = g, mask = F(32, 32, 1), main_idx = 300} return CellsOf(g) end)"
		 "(U16(32, 32)):sub(1, 11)",
		 "44,44,44,44", ""},
		{"GridMarkPrefabTypeTerrain{marks = U16(32, 32), mask = F(32, 32), noise = F(2, 2)}", "",
		 "VEX::lua_GridMarkPrefabTypeTerrain: !gNoise || CheckSameGrids(gMask, gNoise)"},
		{"GridMarkPrefabTypeTerrain{marks = U16(16, 16), mask = F(16, 16)}", "",
		 "VEX::lua_GridMarkPrefabTypeTerrain: gMarks->m_width == pTerrain->GetTMapWidth() && gMarks->m_height == "
		 "pTerrain->GetTMapHeight()"},
	});
	// Mask, noise and flow all have in-between strengths, so the marks depend on random draws, and
	// a draw that depended on the order of work would show.
	const std::string half =
		"(function(g) GridMarkPrefabTypeTerrain{marks = g, mask = F(32, 32, 0.5), seed = 7, main_idx = 1, "
		"noise = F(32, 32, 0.5), noise_idx = 2, flow = F(32, 32, 0.25), flow_idx = 3, flow_contrast = 150} "
		"return CellsOf(g) end)(U16(32, 32))";
	const std::string alone = Call(half).results;
	// The result with four workers must equal the one taken before, so a cell's draw cannot depend
	// on which thread reaches it or when.
	VEX::GameTaskThreads.Set(4);
	EXPECT_EQ(Call(half).results, alone);
	VEX::GameTaskThreads.Set(0);
	// The indices are 1 to 3, one digit each, so counting the characters other than 0 and commas
	// counts the marked cells.
	const auto marked = std::count_if(alone.begin(), alone.end(), [](char c) { return c != '0' && c != ','; });
	// A mask of 0.5 over 1024 cells should mark about 512. The limits lie 212 to either side, wide
	// enough for random draws but not for a mask that is ignored.
	EXPECT_GT(marked, 300);
	EXPECT_LT(marked, 724);
}

// --- Random placement ------------------------------------------------------------------------

TEST_F(RandomMapTest, FetchOccupiesTheRingsAroundThePickedCell)
{
	// Only the centre reaches the first request's capacity.
	Run("g = U16(5, 5, 3000) g:set(2, 2, 60000) calls = {}\n"
		"function cb(x, y, v) calls[#calls + 1] = x .. ' ' .. y .. ' ' .. v\n"
		"  if #calls == 1 then return 50000, 1500 end return 0 end");
	// The callback first runs with -1, -1, 0 to ask for a request; its answer of 50000 and 1500
	// leads to the cell (2, 2). It then runs with that cell, and its 0 ends the fetch with one
	// placed. In the corner d2 = 8, and 2828 - 1500 = 1328.
	CheckCalls({
		{"GridRandomFetchMarkDist(g, 1, 1000, cb), table.concat(calls, '/')", "1 -1 -1 0/2 2 60000", ""},
		// Next to it (d2 = 1, 2) nothing is left; two cells away (d2 = 4)
		// 2000 - 1500; at d2 = 5, 2236 - 1500.
		{"g:get(2, 2), g:get(1, 2), g:get(1, 1), g:get(0, 2), g:get(0, 1), g:get(0, 0)", "0 0 0 500 736 1328", ""},
		{"GridRandomFetchMarkDist(U16(2, 4097), 1, 1000, cb)", "nil",
		 "VEX::lua_GridRandomFetchMarkDist: gGrid->m_height > 0 && gGrid->m_height <= GSRP_MAX_SIZE"},
		{"GridRandomFetchMarkDist(g, 1, 0, cb)", "nil", "VEX::lua_GridRandomFetchMarkDist: nDist > 0"},
		{"GridRandomFetchMarkDist(g, 1, 1, cb, 5)", "", "VEX::lua_GridRandomFetchMarkDist: Invalid Number of Arguments"},
	});
	// The callback is not in the TearDown list, so it is cleared here.
	Run("cb = nil");
}

TEST_F(RandomMapTest, EnumPicksTheSameCellsForASeedAndStopsWhenTheGridChanges)
{
	// walk builds its own grid on each call, so calls do not affect one another. It notes the
	// cell, the number of candidates left and the extra argument, and answers with the fixed value
	// o.
	Run("function walk(seed, o, extra) local g = U16(16, 16, 3000) local seen = {}\n"
		"  local placed = GridRandomEnumMarkDist(g, seed, 1000, function(x, y, v, n, e)\n"
		"    seen[#seen + 1] = x .. ':' .. y .. ':' .. n .. ':' .. tostring(e) return o end, extra)\n"
		"  return placed, table.concat(seen, ' ') end");
	// The results hold both the count and the list of visits, so comparing the text compares the
	// order of the picks too.
	const test::TerrainCall first = Call("walk(5, 1000, 'e')");
	EXPECT_EQ(first.results, Call("walk(5, 1000, 'e')").results);
	EXPECT_NE(first.results, Call("walk(6, 1000, 'e')").results);
	// The first call sees every cell a candidate and the extra argument.
	EXPECT_THAT(first.results, ::testing::ContainsRegex("^[0-9]+ [0-9]+:[0-9]+:256:e "));
	// The outer parentheses cut walk down to its first value, the count. An answer of 0 places
	// nothing, and a grid of zeros has no candidate to offer. Resizing the grid inside the
	// callback ends the walk before that cell is counted, although the callback answers 1.
	CheckCalls({
		{"(walk(5, 0))", "0", ""},
		{"GridRandomEnumMarkDist(U16(3, 3), 1, 1000, print)", "0", ""},
		// Removing every cell of capacity up to 3000 ends the walk.
		{"(walk(5, -3000))", "0", ""},
		{"(function(g) return GridRandomEnumMarkDist(g, 1, 1000, function() g:resize(2, 2) return 1 end) end)(U16(4, "
		 "4, 9))",
		 "0", ""},
		{"GridRandomEnumMarkDist(U16(4, 4, 9), 1, 1000)", "", "VEX::lua_GridRandomEnumMarkDist: Invalid Number of Arguments"},
		{"GridRandomEnumMarkDist(U8(4, 4, 9), 1, 1000, print)", "nil",
		 "VEX::lua_GridRandomEnumMarkDist: gGrid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID"},
	});
	Run("walk = nil");
}

TEST_F(RandomMapTest, ZonesAreNumberedInScanOrderUpToTheLimits)
{
	// Blobs draws three separate zones: a pair in a row, a pair in a column and a single cell.
	// ZonesOf prints number, size and first cell of each and passes the second result through.
	Run("function Blobs() local g = U8(5, 3) for _, c in ipairs({{0, 0}, {1, 0}, {3, 0}, {3, 1}, {1, 2}}) do\n"
		"  g:set(c[1], c[2], 1) end return g end\n"
		"function ZonesOf(list, more) local t = {} for _, z in ipairs(list) do\n"
		"  t[#t + 1] = z.level .. ':' .. z.size .. '@' .. z.x .. ',' .. z.y end return table.concat(t, ' '), more end");
	// Numbers start at 2 because 1 is the value of cells not yet visited. A minimum size of 2
	// erases the single cell. A limit of two zones instead returns true for more and leaves the
	// cell (1, 2) at 1, so the caller can tell the rest was not numbered.
	CheckCalls({
		{"(function(g) return ZonesOf(GridEnumZones(g)), CellsOf(g) end)(Blobs())",
		 "2:2@0,0 3:2@3,0 4:1@1,2 2,2,0,3,0,0,0,0,3,0,0,4,0,0,0", ""},
		// A zone outside the sizes is erased and takes no number.
		{"(function(g) return ZonesOf(GridEnumZones(g, 2)), CellsOf(g) end)(Blobs())",
		 "2:2@0,0 3:2@3,0 2,2,0,3,0,0,0,0,3,0,0,0,0,0,0", ""},
		{"(function(g) local z, more = ZonesOf(GridEnumZones(g, 0, 2147483647, 2)) return z, more, g:get(1, 2) end)"
		 "(Blobs())",
		 "2:2@0,0 3:2@3,0 true 1", ""},
		// A 1-bit cell cannot hold the first number.
		{"ZonesOf(GridEnumZones(NewGrid(2, 2, 1, 1)))", " true", ""},
		{"GridEnumZones(5)", "", "VEX::lua_GridEnumZones: Grid expected"},
	});
	Run("Blobs, ZonesOf = nil");
}

TEST_F(RandomMapTest, ForeachVisitsTheRangeOrALatticeAndStopsWhenTheGridChanges)
{
	// Seen empties the list, runs the walk and returns the count with the first two entries. Note
	// adds the value and the extra arguments only if there are any, so the short entries show a
	// call without them.
	Run("g = U8(10, 10) g:set(1, 1, 5) got = {}\n"
		"function Seen(f) got = {} f() return #got, got[1], got[2] end\n"
		"function Note(v, x, y, ...) got[#got + 1] = x .. ',' .. y .. (select('#', ...) > 0 and ':' .. v .. ':' .."
		" table.concat({...}, ',') or '') end");
	// The box is cut to the grid, so 8..20 leaves 2 x 2 cells. One number after the callback picks
	// cells of that value, two give a range, and a third is a step: 10 / 2 = 5 a side makes 25
	// visits. These numbers are also handed on to the callback. Without a callback nothing is
	// visited.
	CheckCalls({
		{"Seen(function() GridForeach(g, Note) end)", "100 0,0 1,0", ""},
		{"Seen(function() GridForeach(g, box(8, 8, 20, 20), Note) end)", "4 8,8 9,8", ""},
		{"Seen(function() GridForeach(g, Note, 5) end)", "1 1,1:5:5 nil", ""},
		{"Seen(function() GridForeach(g, Note, 0, 255, 2) end)", "25 0,0:0:0,255,2 2,0:0:0,255,2", ""},
		{"Seen(function() GridForeach(g) end)", "0 nil nil", ""},
		{"Seen(function() GridForeach(g, function() got[#got + 1] = 1 g:resize(3, 3) end) end)", "1 1 nil", ""},
		{"GridForeach(U8(2, 2), Note, 0, 255, 0)", "", "VEX::lua_GridForeach: nDiv > 0"},
		{"GridForeach(U8(2, 2), 7)", "", "VEX::lua_GridForeach: Expected function"},
	});
	// A failing callback is reported by the call and the walk goes on.
	EXPECT_EQ(Call("Seen(function() GridForeach(U8(2, 1), function(v, x) got[#got + 1] = x error('x') end) end)")
				  .results,
			  "2 0 1");
	Run("Seen, Note = nil");
}

TEST_F(RandomMapTest, HeightMaskLevelsGiveTheShareAtOrBelowEachHeight)
{
	// One cell of four is at or below 1, three are at or below 2 and all four at or below 5, which
	// gives 0.25, 0.75 and 1.
	Run("h = U16(2, 2) h:set(0, 0, 1) h:set(1, 0, 2) h:set(0, 1, 2) h:set(1, 1, 5)");
	// On an even field the whole grid is at or below the one height, so each cell reads 1. A grid
	// without cells has no share to give and is refused.
	CheckCalls({
		{"FCells(GridHeightMaskLevels(h, F(2, 2)))", "0.25,0.75,0.75,1", ""},
		{"FCells(GridHeightMaskLevels(U16(3, 1, 9), F(3, 1)))", "1,1,1", ""},
		{"GridHeightMaskLevels(h, U8(2, 2))", "nil",
		 "VEX::lua_GridHeightMaskLevels: gDst->GetPersistID() == MOR::ComputeGrid<float>::PersistID"},
		{"GridHeightMaskLevels(h, F(3, 2))", "nil", "VEX::lua_GridHeightMaskLevels: CheckSameGridSize(gSrc, gDst)"},
		{"GridHeightMaskLevels(U16(0, 0), F(0, 0))", "nil", "VEX::lua_GridHeightMaskLevels: s > 0"},
	});
}

TEST_F(RandomMapTest, SlopeAndOrientationOfHeightFields)
{
	// The height grows by 1 a column and not at all down the rows. With tile sizes of 1 that is a
	// 45 degree slope.
	Run("r = U16(4, 3) for y = 0, 2 do for x = 0, 3 do r:set(x, y, x) end end");
	// 4096 * 0.7071 = 2896. The destination may be passed as the second argument or left out, in
	// which case a new grid comes back. A tile size of 0 is logged, yet the call still returns a
	// value.
	CheckCalls({
		// About 4096 sin 45 degrees, inside and at the edges alike.
		{"CellsOf(GridSlope(r, 1, 1)) == string.rep('2896,', 11) .. '2896'", "true", ""},
		{"FCells(GridSlope(F(2, 2, 5), 1, 1))", "0,0,0,0", ""},
		{"FCells(GridOrientation(F(2, 2, 5), 600, 1, 0, 5400))", "1,1,1,1", ""},
		{"(function(d) GridSlope(r, d, 1, 1) return d:get(0, 0) end)(U16(4, 3))", "2896", ""},
		{"GridSlope(r, 0, 1) ~= nil", "true", "VEX::lua_GridSlope: nTileXY > 0 && nTileZ > 0"},
		{"GridSlope(r, U16(2, 2), 1, 1)", "", "VEX::lua_GridSlope: Dest Grid Mismatch"},
		{"GridSlope(r, 1)", "", "VEX::lua_GridSlope: Invalid Number of Arguments"},
		{"GridOrientation(r, 1, 1) ~= nil", "true",
		 "VEX::lua_GridOrientation: gSrc->GetPersistID() == MOR::ComputeGrid<float>::PersistID"},
	});
}

TEST_F(RandomMapTest, WaterFillsTheBasinBelowALevelOrFindsTheLevelOfAnArea)
{
	// A pit: fill cells within one of the middle stand at 100, the ring
	// around them at 120.
	Run("h = U16(13, 13) for y = 0, 12 do for x = 0, 12 do\n"
		"  local dx, dy = x - 6, y - 6 if dx < 0 then dx = -dx end if dy < 0 then dy = -dy end\n"
		"  h:set(x, y, 100 + 10 * (dx > dy and dx or dy)) end end\n"
		"f = U16(7, 7, 7)");
	// The fill grid has one cell for two height cells, 2 * 7 - 1 = 13. A cell fills only when the
	// level is above its ground, so 100 fills nothing and 101 fills nine. Levels given or returned
	// in map units are doubled: 242 means 121. For an area of 17, 9 and 25 are both 8 away; level
	// 240 / 2 = 120 still leaves the ring at 120 dry.
	CheckCalls({
		{"GridWaterArea(h, f, 6, 6, 100), f:get(0, 0)", "0 7", ""},
		{"GridWaterArea(h, f, 6, 6, 101), f:get(0, 0), f:get(3, 3)", "9 65535 65535", ""},
		{"GridWaterArea(h, f, 6, 6, 121)", "25", ""},
		{"GridWaterArea(h, f, point(3600, 3600, 242))", "25", ""},
		{"GridWaterArea(h, f, 2, 6, 500)", "0", ""},
		{"GridWaterLevel(h, f, 6, 6, 0)", "0 0", ""},
		{"GridWaterLevel(h, f, 6, 6, 9)", "202 9", ""},
		{"GridWaterLevel(h, f, 6, 6, 20)", "242 25", ""},
		// Equally close: the lower level.
		{"GridWaterLevel(h, f, point(3600, 3600), 17)", "240 9", ""},
		{"GridWaterLevel(h, f, 6, 6, 20, 0, 100)", "", "VEX::lua_GridWaterLevel: nErrPct >= 0 && nErrPct < 100"},
		{"GridWaterArea(h, U16(8, 7), 6, 6, 101)", "",
		 "VEX::lua_GridWaterArea: gSrc->m_width >= 2 * gDst->m_width - 1 && gSrc->m_height >= 2 * gDst->m_height - 1"},
		{"GridWaterArea(h, f, 13, 6, 101)", "",
		 "VEX::lua_GridWaterArea: x >= 0 && x < gSrc->m_width && y >= 0 && y < gSrc->m_height"},
		{"GridWaterArea(h, U8(7, 7), 6, 6, 101)", "",
		 "VEX::lua_GridWaterArea: gDst->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID"},
	});
}

TEST_F(RandomMapTest, OcclusionRaisesWhatTheViewerCannotSee)
{
	// Occlude gives the call a destination of the source's size and returns it. Wall is a single
	// row with one raised cell beside the viewer.
	Run("function Occlude(src, ...) local d = U16(src:size()) GridOccludeHeight(src, d, ...) return d end\n"
		"function Wall(h) local g = U16(6, 1) g:set(1, 0, h) return g end");
	// From height 0 the line over a wall of 1000 at distance 1 climbs 1000 a cell, so what lies
	// behind is raised to 2000, 3000 and on, stopping at 65535. For cell (2, 1) the line passes
	// midway between 1000 and 0 at distance 1: 500 there, 1000 at distance 2. On flat ground
	// nothing is hidden, so the copy equals the source.
	CheckCalls({
		{"(function(s) return CellsOf(Occlude(s, 2, 2)) == CellsOf(s) end)(U16(5, 5, 100))", "true", ""},
		{"(function(s) return CellsOf(Occlude(s, point(2, 2), 50)) == CellsOf(s) end)(U16(5, 5, 100))", "true",
		 ""},
		{"CellsOf(Occlude(Wall(1000), 0, 0))", "0,1000,2000,3000,4000,5000", ""},
		{"CellsOf(Occlude(Wall(30000), 0, 0))", "0,30000,60000,65535,65535,65535", ""},
		// Between the rays the sight line crosses the previous row between
		// two cells.
		{"(function(s) s:set(1, 0, 1000) return Occlude(s, 0, 0):get(2, 1) end)(U16(5, 5))", "1000", ""},
		// The viewer stands at most at 65535.
		{"Occlude(U16(3, 1, 65000), 0, 0, 1000):get(2, 0)", "65000", ""},
		{"GridOccludeHeight(U16(3, 3), U16(3, 3), 3, 0)", "nil",
		 "VEX::lua_GridOccludeHeight: x0 >= 0 && x0 < w && y0 >= 0 && y0 < h"},
		{"GridOccludeHeight(U16(3, 3), U16(3, 3), 0, 0, 65536)", "nil",
		 "VEX::lua_GridOccludeHeight: goffset >= 0 && goffset <= max_v"},
		{"GridOccludeHeight(U16(3, 3), U8(3, 3), 0, 0)", "nil", "VEX::lua_GridOccludeHeight: CheckSameGrids(gSrc, gDst)"},
	});
	Run("g = U16(4, 3) g:set(1, 1, 9) g:set(3, 1, 9)");
	// Of two equal peaks the first met wins; the box from column 2 leaves that one out. The far
	// edge is exclusive, so 4 and 3 are allowed on a 4 x 3 grid. Corners in the wrong order make
	// an empty range, which gives height 0 at the starting corner.
	CheckCalls({
		{"GridGetMaxHeight(g, 0, 0, 4, 3)", "9 1 1", ""},
		{"GridGetMaxHeight(g, box(2, 0, 4, 3))", "9 3 1", ""},
		{"GridGetMaxHeight(g, 3, 2, 1, 1)", "0 3 2", ""},
		{"GridGetMaxHeight(g, 0, 0, 5, 3)", "nil", "VEX::lua_GridGetMaxHeight: x1 > 0 && x1 <= w && y1 > 0 && y1 <= h"},
		{"GridGetMaxHeight(U8(2, 2), 0, 0, 1, 1)", "nil",
		 "VEX::lua_GridGetMaxHeight: gSrc->GetPersistID() == MOR::ComputeGrid<DType>::PersistID"},
	});
	Run("Occlude, Wall = nil");
}

TEST_F(RandomMapTest, NeighborDifferencesWrapAndComeBack)
{
	// The steps between cells are large enough to wrap past 65536, which the way back has to undo.
	// h keeps the original for the comparison.
	Run("g = U16(5, 4) for y = 0, 3 do for x = 0, 4 do g:set(x, y, (x * 40000 + y * 30001) % 65536) end end\n"
		"h = g:clone()");
	// true turns the cells into differences and nil turns them back. In the 8-bit row 1, 5, 2 the
	// first cell stays, then 5 - 1 = 4 and 2 - 5 = -3, stored as 253.
	CheckCalls({
		{"GridNeighborDiff(g, true), g:hash() ~= h:hash()", "true true", ""},
		{"GridNeighborDiff(g, nil), g:hash() == h:hash()", "true true", ""},
		{"(function(b) b:set(0, 0, 1) b:set(1, 0, 5) b:set(2, 0, 2) GridNeighborDiff(b, true) return CellsOf(b) end)"
		 "(U8(3, 1))",
		 "1,4,253", ""},
		{"GridNeighborDiff(F(2, 2), true)", "nil", "VEX::lua_GridNeighborDiff: Grid Type Not Supported"},
		{"GridNeighborDiff(g)", "", "VEX::lua_GridNeighborDiff: Invalid Number of Arguments"},
	});
}

TEST_F(RandomMapTest, ErosionRunsOneMorePassThanAskedTheSameAtAnyWorkerCount)
{
	// Asking for 1 iteration must give the value after two passes, in all 36 cells. The 35 repeats
	// plus one last value match the list without a trailing comma.
	CheckCalls({
		// Flat ground: rain 5 evaporating by half each pass, 7.5 after one,
		// 8.75 after two.
		{"(function(w) GridErosion(F(6, 6), w, F(6, 6), 1) return FCells(w) == string.rep('8.75,', 35) .. '8.75' end)"
		 "(F(6, 6))",
		 "true", ""},
		{"GridErosion(F(6, 6), F(6, 6), F(6, 6), 0)", "false", "VEX::GridErosion: nIterations > 0"},
		{"GridErosion(F(6, 6), F(6, 5), F(6, 6))", "false", "VEX::GridErosion: CheckSameGrids(gHeight, gWater)"},
		{"GridErosion(U16(6, 6), F(6, 6), F(6, 6))", "false",
		 "VEX::GridErosion: gHeight->GetPersistID() == MOR::ComputeGrid<float>::PersistID"},
	});
	// The formula gives rough ground without a random source, so both runs start from the same
	// heights. The three hashes are joined, so a difference in height, water or sediment alone is
	// enough to fail.
	Run("function Eroded() local h = F(40, 37) for y = 0, 36 do for x = 0, 39 do\n"
		"  h:set(x, y, (x * 7919 + y * 104729) % 3001) end end\n"
		"  local w, s = F(40, 37), F(40, 37) GridErosion(h, w, s, 6) return h:hash() .. w:hash() .. s:hash() end");
	// The thread count belongs to the shared task pool, so it is kept here and put back before the
	// comparison.
	const int32_t workers = MOR::GameTasks.ThreadCount();
	// With no worker threads this run gives the reference that the run with three must match bit
	// for bit.
	MOR::GameTasks.SetThreadCount(0, 0x10000);
	const std::string alone = Call("Eroded()").results;
	MOR::GameTasks.SetThreadCount(3, 0x10000);
	const std::string shared = Call("Eroded()").results;
	MOR::GameTasks.SetThreadCount(workers, 0x10000);
	EXPECT_EQ(alone, shared);
	Run("Eroded = nil");
}

TEST_F(RandomMapTest, BiomesTakeTheBestScoreAndTheSmallerIdOnATie)
{
	// Slot 0 runs 0..10 across the grid; slot 1 has no cells and reads its
	// default 5.
	Run("h = F(3, 1) h:set(1, 0, 5) h:set(2, 0, 10)\n"
		"P = {{min = 0, max = 10}, {min = 0, max = 10}}\n"
		"function Match(biomes) local b = U8(3, 1, 99) BiomeGridMatch(b, biomes, {h, false}, P) return CellsOf(b) end");
	// The values 0, 5 and 10 lie in 0..4, in neither range and in 6..10; the middle cell reads 0
	// in place of its old 99, so a cell without a match is written. With a peak at 10, id 3 loses
	// to the 60 of id 8 at values 0 and 5 and wins at 10. Fields 2 to 5 of a biome belong to slot
	// 0, and slot 1 starts at field 6.
	CheckCalls({
		{"Match({{7, 0, 4}, {9, 6, 10}})", "7,0,9", ""},
		// Equal scores: the smaller id in either order.
		{"Match({{9}, {4}})", "4,4,4", ""},
		{"Match({{4}, {9}})", "4,4,4", ""},
		// A peak with its own lo scores by the distance from lo.
		{"Match({{3, 0, 10, 10}, {8, nil, nil, nil, 60}})", "8,8,3", ""},
		// The default of slot 1 (5) lies outside 6..10.
		{"Match({{3, nil, nil, nil, nil, 6, 10}})", "0,0,0", ""},
	});
	Run("many = {} for i = 1, 65 do many[i] = {i} end");
	// Id 0 is refused since 0 already stands for a cell without a match. There must be as many
	// parameter tables as grids, each with its min. The task index counts from 0, so index 1 of 1
	// task is out of range.
	CheckCalls({
		{"BiomeGridMatch(U8(3, 1), many, {}, {})", "Too many biomes",
		 "VEX::lua_BiomeGridMatch: nBiomes <= MAX_BIOMES"},
		{"BiomeGridMatch(U8(3, 1), {{0}}, {}, {})", "Invalid Parameter",
		 "VEX::lua_BiomeGridMatch: value > 0 && value < 256"},
		{"BiomeGridMatch(U8(3, 1), {}, {h}, {})", "Invalid Parameter",
		 "VEX::lua_BiomeGridMatch: nGrids == tParams.Count()"},
		{"BiomeGridMatch(U8(3, 1), {}, {h}, {{max = 1}})", "Invalid Parameter",
		 "VEX::lua_BiomeGridMatch: tParam.Get(\"min\", grid_lims[i].min)"},
		{"BiomeGridMatch(U8(2, 1), {}, {h}, {{min = 0, max = 1}})", "nil",
		 "VEX::lua_BiomeGridMatch: CheckSameGridSize(g, gBiome)"},
		{"BiomeGridMatch(U8(3, 1), {}, {}, {}, 1, 1)", "Invalid Parameter",
		 "VEX::lua_BiomeGridMatch: nTaskIdx >= 0 && nTaskIdx < nTasks"},
	});
	Run("P, Match, many = nil");
}

TEST_F(RandomMapTest, BiomeRemapTakesGridsThenConstantsThenTheDefault)
{
	// b holds 0, 1, 2 and 3 in order, so the list printed by Remap reads as the answers for those
	// four ids. The 77 in the output shows whether a call wrote anything.
	Run("b = U8(4, 1) b:set(1, 0, 1) b:set(2, 0, 2) b:set(3, 0, 3)\n"
		"function Remap(t, d) local out = U16(4, 1, 77) BiomeGridRemap(b, out, t, d) return CellsOf(out) end");
	// Id 1 takes its value from a grid and id 2 from a constant. A constant of 0 counts as unset,
	// so id 3 gets the default 6 like the unlisted id 0; without a default both read 0. The text
	// key x is skipped. A bad entry leaves all 77s in place, so the table is checked before a cell
	// is written.
	CheckCalls({
		{"Remap({[1] = U16(4, 1, 500), [2] = 9, [3] = 0, x = 4}, 6)", "6,500,9,6", ""},
		{"Remap({[256] = 1})", "0,0,0,0", ""},
		{"Remap({[257] = 1})", "77,77,77,77", "VEX::lua_BiomeGridRemap: key > 0 && key <= MAX_KEYS"},
		{"Remap({[2] = 65535})", "77,77,77,77", "VEX::lua_BiomeGridRemap: value >= 0 && value < UINT16_MAX"},
		{"Remap({[2] = U16(3, 1)})", "77,77,77,77", "VEX::lua_BiomeGridRemap: CheckSameGridSize(grid2, gSrc)"},
		{"BiomeGridRemap(b, U8(4, 1), {})", "nil",
		 "VEX::lua_BiomeGridRemap: gDst->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID"},
	});
	Run("Remap = nil");
}

TEST_F(RandomMapTest, OnlyObjectsInTheBorderBandCanBeOccluded)
{
	// Stored as 5000, the ground stands well above a grid value of 1 and well below 65535.
	SetGroundHeight(10000);
	// At 100 units from two edges this object lies in the border band; the one at 5000 does not,
	// and gets no answer even with the same grid.
	PlaceUnit("o", 100, 100);
	PlaceUnit("i", 5000, 5000);
	// For the object in the band, a grid value of 0 or 65535 gives true and 1 gives nothing. A
	// value of 0 therefore does not act as a low height.
	CheckCalls({
		{"GridIsOccluded(i, U16(32, 32))", "", ""},
		{"GridIsOccluded(o, U16(32, 32))", "true", ""},
		{"GridIsOccluded(o, U16(32, 32, 1))", "", ""},
		{"GridIsOccluded(o, U16(32, 32, 65535))", "true", ""},
		{"GridIsOccluded(o, U8(32, 32))", "nil",
		 "VEX::lua_GridIsOccluded: gGrid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID"},
		{"GridIsOccluded(o)", "", "VEX::lua_GridIsOccluded: Invalid Number of Arguments"},
	});
}

TEST_F(RandomMapTest, PrefabPositionsTurnWithThePrefabAndFitTheMap)
{
	SetGroundHeight(1000);
	// At compares the position inside the script and prints true or false for it, followed by the
	// angle, axis and mark. A refused placement gives no position and prints none.
	Run("m = U16(32, 32, 3)\n"
		"function At(x, y, z, ...) local p, a, ax, mark = GetPrefabObjPos(...)\n"
		"  if not p then return 'none' end return p == point(x, y, z), a, ax, mark end");
	// A quarter turn of the prefab carries the offset (1000, 0) to (0, 1000) and adds 5400 to the
	// object's own angle. The height offset counts from the ground: 1000 + 500 = 1500, whatever z
	// the point holds. If a mark is asked for, the cell must hold it: 3 passes on this grid and 7
	// does not. x = 19200 is already off the map.
	CheckCalls({
		{"At(5000, 6000, 0, point(1000, 0, 0), 0, nil, 0, point(5000, 5000, 0), 5400)", "true 5400 nil 0", ""},
		{"At(5000, 5000, 0, point(0, 0, 0), 600, nil, 0, point(5000, 5000, 0), 5400)", "true 6000 nil 0", ""},
		{"At(5000, 5000, 1500, point(0, 0, 77), 0, nil, 0, point(5000, 5000, 0), 0, 500)", "true 0 nil 0", ""},
		// Level ground leaves a stored up normal as it is.
		{"At(5000, 5000, 0, point(0, 0, 0), 600, nil, 0, point(5000, 5000, 0), 0, nil, point(0, 0, 0))",
		 "true 600 nil 0", ""},
		{"At(5000, 5000, 0, point(0, 0, 0), 0, nil, 0, point(5000, 5000, 0), 0, nil, nil, m, 3)", "true 0 nil 3", ""},
		{"At(5000, 5000, 0, point(0, 0, 0), 0, nil, 0, point(5000, 5000, 0), 0, nil, nil, m, 7)", "none", ""},
		{"At(0, 0, 0, point(0, 0, 0), 0, nil, 0, point(19200, 100, 0))", "none", ""},
		{"At(5000, 5000, 0, point(0, 0, 0), 0, nil, 0, point(5000, 5000, 0), 0, nil, nil, nil, 0, false, '', 100, "
		 "false, 4096)",
		 "true 0 nil 0", ""},
		{"GetPrefabObjPos(point(0, 0, 0), 0, nil, 0, point(0, 0, 0), 0, nil, nil, nil, 0, false, '', 100, false, 5000)",
		 "", "VEX::lua_GetPrefabObjPos: nMaxSlopeCos >= 0 && nMaxSlopeCos <= 4096"},
		{"GetPrefabObjPos(point(0, 0, 0), 0, nil, 0, point(0, 0, 0), 0, nil, nil, U8(2, 2))", "",
		 "VEX::lua_GetPrefabObjPos: !gGrid || gGrid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID"},
	});
	Run("At = nil");
}

TEST_F(RandomMapTest, PrefabObjectsTakeTheirPlacementAndTurnToTheGround)
{
	// Ground rising 45 degrees along x.
	for (int32_t y = 0; y < 33; ++y)
		for (int32_t x = 0; x < 33; ++x)
			Ground().m_heights[y * 33 + x] = uint16_t(x * 300);
	// o stands on the slope so that its turn can be checked; t is moved by the calls below.
	PlaceUnit("o", 9000, 9000);
	PlaceUnit("t", 3000, 3000);
	// A quarter turn is 5400, so the 45 degree slope turns o by 2700. At x = 1000 the ground is
	// 1000 high, and an offset of 100 puts t at 1100.
	CheckCalls({
		{"AdjustPrefabObj(o, point(0, 0, 4096)), o:GetAngle()", "nil 2700", ""},
		{"SetPrefabObjPos(t, point(1000, 2000, 300), 5400), t:GetAngle(), t:GetPos() == point(1000, 2000, 300)",
		 "nil 5400 true", ""},
		// The ground is 1000 high there.
		{"AdjustPrefabObj(t, nil, 100), t:GetPos() == point(1000, 2000, 1100)", "nil true", ""},
		{"AdjustPrefabObj(5)", "", "VEX::lua_AdjustPrefabObj: pObj"},
		{"SetPrefabObjPos(t, point(0, 0))", "", "VEX::lua_SetPrefabObjPos: Invalid Number of Arguments"},
	});
}

// One entity, "Big", for the prefab placements that mark by surfaces.
struct PrefabEntityModel final : VEX::IEntityModel {
	// The model does not own the entity; the test keeps it alive through a unique_ptr.
	VEX::Entity* entity = nullptr;
	// Any name but "Big" gives null, which the placement has to take as an object without
	// surfaces.
	VEX::Entity* FindEntity(MOR::StrID name) override { return name == MOR::StrID("Big") ? entity : nullptr; }
	int32_t GetColorizationMaterialCount(VEX::Entity*) override { return 0; }
	int32_t GetSpotTypeCount() override { return 0; }
};

TEST_F(RandomMapTest, LargePrefabsTakeTheMarkMostOfTheirGroundLiesOn)
{
	// Two level triangles 1500 along x, one at the origin: the far mark
	// outvotes the one under the origin, and turns with the placement.
	const auto level = [](int32_t x) {
		// Each triangle has an area of 200 * 300 / 2 = 30000, so the two at 1500 weigh 60000
		// against 30000 at the origin.
		return test::Triangle{MOR::Point{x - 100, -100, 0}, MOR::Point{x + 100, -100, 0}, MOR::Point{x, 200, 0}};
	};
	std::unique_ptr<VEX::Entity> big(test::MakeEntity({{0, {level(1500), level(1500), level(0)}}}));
	// The flag is required for the vote over surfaces: once it is cleared further down, the same
	// call falls back to the mark under the origin.
	big->m_entityFlag = 1;
	PrefabEntityModel model;
	model.entity = big.get();
	// From here on the library holds a pointer to a local object, which has to be taken back
	// before the test ends.
	VEX::SetEntityModel(&model);
	// 600 units a mark cell: (5000, 5000) is cell (8, 8).
	Run("m = U16(32, 32) m:set(8, 8, 3) m:set(10, 8, 5) m:set(8, 10, 7)\n"
		"function Mark(angle, ...) return select(4, GetPrefabObjPos(point(0, 0, 0), angle, nil, 0, "
		"point(5000, 5000, 0), 0, nil, nil, m, 0, ...)) end");
	// The far triangles land at 5000 + 1500 = 6500, cell 10, so mark 5 wins; a quarter turn moves
	// them to cell (8, 10) with mark 7. Without the flag argument, or with an unknown name, the
	// mark under the origin is used.
	CheckCalls({
		{"Mark(0), Mark(0, true, 'Big'), Mark(5400, true, 'Big'), Mark(0, false, 'Big')", "3 5 7 3", ""},
		// Too small at half scale; mirrored keeps y = 0 on the same cells.
		{"Mark(0, true, 'Big', 50), Mark(0, true, 'Big', 100, true), Mark(0, true, 'None')", "3 5 3", ""},
	});
	big->m_entityFlag = 0;
	CheckCalls({{"Mark(0, true, 'Big')", "3", ""}});
	// Has to run before model and big are destroyed, or later lookups would follow a dangling
	// pointer.
	VEX::SetEntityModel(nullptr);
	Run("Mark = nil");
}

TEST_F(RandomMapTest, PrefabListsGiveFalseForEveryDefault)
{
	SetGroundHeight(1000);
	PlaceUnit("o", 9000, 9000);
	// The loop runs to t.n and not #t, so that a nil at the end would be printed too and the
	// number of results is part of the check.
	Run("function List(...) local t = table.pack(ListPrefabObjProps(...))\n"
		"  for i = 1, t.n do t[i] = tostring(t[i]) end return table.concat(t, ' ') end");
	// The position is listed relative to the given point: 9000 - 8000 and 9000 - 8500. A given
	// class equal to the object's own is listed as false. After the move the object stands 1500 -
	// 1000 = 500 above the ground, and on level ground the normal is listed as 0. With random map
	// flag 2 both fields are false. The setter returns nothing, so the or goes on to the list.
	CheckCalls({
		// On the ground: no z, so no height either.
		{"List(o, point(8000, 8500, 0), 0, 'TerrainUnit')",
		 "(1000, 500) false false false false false false false false false false false", ""},
		{"SetPrefabObjPos(o, point(9000, 9000, 1500), 600, nil, 120, 0xFF000000, true)", "", ""},
		// Flag 4 lists the ground normal in the object's frame; the class
		// differs from the given one.
		{"List(o, point(8000, 8500, 0), 4, 'Other')",
		 "(1000, 500, 1500) 600 false false 120 4278190080 TerrainUnit true false false 500 0", ""},
		{"o:SetRandomMapFlags(2) or List(o, point(9000, 9000, 1500), 4, 'TerrainUnit')",
		 "(0, 0, 0) 600 false false 120 4278190080 false true false 2 false false", ""},
		{"ListPrefabObjProps(o, point(0, 0), 256, 'x')", "",
		 "VEX::lua_ListPrefabObjProps: Expected 8 bit unsigned integer"},
		{"ListPrefabObjProps(o, point(0, 0), 0)", "", "VEX::lua_ListPrefabObjProps: Invalid Number of Arguments"},
	});
	// Off the map the object has no valid position, so there is nothing to list relative to.
	Run("o:DetachFromMap()");
	CheckCalls({{"ListPrefabObjProps(o, point(0, 0), 0, 'x')", "", "VEX::lua_ListPrefabObjProps: ptPos.IsValid()"}});
	Run("List = nil");
}

TEST_F(RandomMapTest, PrefabListsTurnTheGroundNormalIntoTheObjectsFrame)
{
	// Ground rising 45 degrees along x; a quarter turn carries the slope's
	// normal from -x onto +y in the object's frame.
	for (int32_t y = 0; y < 33; ++y)
		for (int32_t x = 0; x < 33; ++x)
			Ground().m_heights[y * 33 + x] = uint16_t(x * 300);
	// The object stands in the middle of the slope, away from the map edges, so the ground normal
	// is that of the even slope.
	PlaceUnit("o", 9000, 9000);
	// The two setters return nothing, so the chain of or runs them in order and ends with the
	// list. The normal has 2896 sideways and 2896 up; z is listed less the 4096 of level ground,
	// 2896 - 4096 = -1200. That is why level ground lists as 0.
	CheckCalls({
		{"o:SetRandomMapFlags(4) or o:SetAngle(5400) or select(12, ListPrefabObjProps(o, point(0, 0), 4, ''))",
		 "(0, 2896, -1200)", ""},
	});
}

} // namespace
