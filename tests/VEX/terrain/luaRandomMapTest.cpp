// The map-generation grid functions on the 33 x 33 vertex map (19200 units
// a side: 32 x 32 type cells, 8 x 8 grass cells, 16 x 16 colour cells).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MOR/tasks/crTask.h"
#include "VEX/serial/asyncLuaOp.h"
#include "VEX/terrain/luaRandomMap.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using MOR::Box;
using MOR::nInvalidZ;

// Script helpers: U16(w, h [, v]), U8(w, h [, v]), F(w, h [, v]) make
// filled grids; CellsOf(g) lists the cells row by row; Keys(t) the sorted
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

class RandomMapTest : public test::TerrainMapTest {
protected:
	void SetUp() override
	{
		TerrainMapTest::SetUp();
		ASSERT_EQ(test::RunIn(L, kRandomMapPrelude), "");
		SetGroundHeight(0);
		std::fill_n(Ground().m_types, 32 * 32, uint8_t(0));
		Ground().m_grass->Fill(0);
	}
	void TearDown() override
	{
		test::RunIn(L, "U16, U8, F, CellsOf, Keys, g, h, m, p, got, calls, AsyncOpDone = nil");
		TerrainMapTest::TearDown();
	}
	void Run(const std::string& code) { ASSERT_EQ(test::RunIn(L, code.c_str()), "") << code; }
	uint16_t Vertex(int32_t x, int32_t y) { return Ground().m_heights[y * 33 + x]; }
	uint8_t& Type(int32_t x, int32_t y) { return Ground().m_types[y * 32 + x]; }
};

TEST_F(RandomMapTest, TheModuleSetsItsGlobalsInOrderAndTheAsyncStarter)
{
	ASSERT_EQ(VEX::LuaRandomMapRowCount, 37u);
	EXPECT_STREQ(VEX::LuaRandomMapRows[0].name, "GridMarkBox");
	EXPECT_STREQ(VEX::LuaRandomMapRows[36].name, "AdjustPrefabObj");
	for (size_t i = 0; i < VEX::LuaRandomMapRowCount; ++i) {
		lua_getglobal(L, VEX::LuaRandomMapRows[i].name);
		EXPECT_TRUE(lua_isfunction(L, -1)) << VEX::LuaRandomMapRows[i].name;
		lua_pop(L, 1);
	}
	CheckCalls({
		{"type(async.AsyncGridSetTerrain)", "function", ""},
		{"GridEnumZones()", "", "GridEnumZones: Not in this build"},
	});
}

TEST_F(RandomMapTest, MarkBoxReservesTilesOrSaysWhyNot)
{
	Run("g = U16(10, 10)");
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
		Run(std::string("h = U16(10, 10) h:set(") + neighbour + ", 7)");
		CheckCalls({
			{"GridMarkBox(h, 9, box(1000, 1000, 2000, 2000), 500, false, 1000, {[8] = true})", "false 2 7", ""},
			{"GridMarkBox(h, 9, box(1000, 1000, 2000, 2000), 500, false, 1000, {})", "true", ""},
		});
	}
	Run("h = U16(10, 10) h:set(1, 2, 7)");
	CheckCalls({{"GridMarkBox(h, 9, box(1000, 1000, 2000, 2000), 500, false, 1000, {[7] = true})", "true", ""}});
	// Centred on a 10 x 6 grid: columns count across the width, rows across
	// the height.
	Run("m = U16(10, 6)");
	CheckCalls({{"GridMarkBox(m, 3, box(-100, -100, 100, 100), 100, true), CellsOf(m)",
				 "true 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3,3,0,0,0,0,0,0,0,0,3,3,0,0,0,0,"
				 "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
				 ""}});
}

TEST_F(RandomMapTest, MarksReadByMapPositionCompareAndMask)
{
	// 32 cells over 19200 units: a cell is 600 units.
	Run("m = U16(32, 32) m:set(0, 0, 3) m:set(1, 0, 9) m:set(1, 1, 9)");
	PlaceUnit("unit", 700, 100);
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
	Run("h = U16(32, 32) p = U16(32, 32) GridGetCover(m, p, h)");
	CheckCalls({{"h:get(0, 0), h:get(1, 1), h:get(2, 2)", "1 1 0", ""}});
	// The destination gets 1 where the source holds 9 and the mark grid
	// does not.
	Run("p = U16(32, 32) p:set(1, 1, 0) h = U16(32, 32, 5)");
	CheckCalls({
		{"GridMaskMark(m, h, 9, p)", "2 2", ""},
		{"h:get(1, 0), h:get(1, 1), h:get(0, 0)", "1 1 0", ""},
		{"GridMaskMark(m, h, 9)", "", "VEX::lua_GridMaskMark: Invalid Number of Arguments"},
	});
}

// --- Stamping ---------------------------------------------------------------------------------

TEST_F(RandomMapTest, GridSetTerrainStampsOneSourceCellOntoTheVerticesItCovers)
{
	SetGroundHeight(400);
	CheckCalls({
		{"GridSetTerrain{height_grid = U16(1, 1, 500), pos = point(6000, 6000, 2000)}", "nil (5400, 5400)-(6600, 6600) false",
		 ""},
	});
	for (int32_t y = 8; y <= 11; ++y)
		for (int32_t x = 8; x <= 11; ++x)
			EXPECT_EQ(Vertex(x, y), x >= 9 && x <= 10 && y >= 9 && y <= 10 ? 1500 : 200) << x << ", " << y;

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
	EXPECT_EQ(Vertex(9, 9), 2000);
	EXPECT_EQ(Vertex(1, 1), 65535);
	EXPECT_EQ(Vertex(20, 20), 373);
	EXPECT_EQ(Vertex(0, 0), 200);
}

TEST_F(RandomMapTest, GridSetTerrainRefusesParametersItCannotStamp)
{
	const std::string prefix = "VEX::AsyncGridSetTerrain::ReadParams: ";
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
	Type(10, 9) = 4;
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
	EXPECT_EQ(Type(9, 9), 7) << "source type 0 remapped";
	EXPECT_EQ(Type(9, 10), 7);
	EXPECT_EQ(Type(8, 9), 0);
	EXPECT_EQ(Type(10, 9), 4) << "masked off";
	EXPECT_EQ(Ground().m_grass->GetValue(2, 2), 60u) << "written at the cell x, y = 9";
}

TEST_F(RandomMapTest, DitheredTypesRepeatForASeedAndWrittenCellsLieInTheReturnedBox)
{
	// Random stamps in additive mode with nonzero sources: every vertex and
	// type cell the sweep writes changes.
	std::mt19937 random(126);
	for (int run = 0; run < 200; ++run) {
		SetGroundHeight(0);
		std::fill_n(Ground().m_types, 32 * 32, uint8_t(0));
		const int32_t W = int32_t(random() % 9 + 1), H = int32_t(random() % 9 + 1);
		std::vector<uint16_t> heights(size_t(W * H));
		std::vector<uint8_t> types(size_t(W * H)), mask(size_t(W * H));
		for (size_t i = 0; i < heights.size(); ++i) {
			heights[i] = uint16_t(random() % 100 + 1);
			types[i] = uint8_t(random() % 200 + 1);
			mask[i] = uint8_t(random() % 2 ? 255 : random() % 254 + 1);
		}
		VEX::TerrainStamp stamp;
		stamp.width = W;
		stamp.height = H;
		stamp.heights = heights.data();
		stamp.types = types.data();
		stamp.mask = run % 2 ? mask.data() : nullptr;
		stamp.additive = true;
		stamp.pos = {int32_t(random() % 24000) - 2400, int32_t(random() % 24000) - 2400, nInvalidZ};
		stamp.angle = int32_t(random() % 43200) - 21600;
		stamp.ditherSeed = int64_t(random());
		Box changed;
		bool clamped;
		VEX::StampTerrainGrids(Ground(), stamp, changed, clamped);
		const std::vector<uint8_t> first(Ground().m_types, Ground().m_types + 32 * 32);
		for (int32_t y = 0; y < 33; ++y) {
			for (int32_t x = 0; x < 33; ++x) {
				const bool typeWritten = x < 32 && y < 32 && Type(x, y) != 0;
				if (Vertex(x, y) == 0 && !typeWritten)
					continue;
				// The box spans vertices x0 .. x1: its max edge holds the last.
				EXPECT_TRUE(x * 600 >= changed.min.x && x * 600 <= changed.max.x && y * 600 >= changed.min.y &&
							y * 600 <= changed.max.y)
					<< "run " << run << ": " << x << ", " << y;
			}
		}
		std::fill_n(Ground().m_types, 32 * 32, uint8_t(0));
		VEX::StampTerrainGrids(Ground(), stamp, changed, clamped);
		EXPECT_TRUE(std::equal(first.begin(), first.end(), Ground().m_types)) << "run " << run;
	}
}

TEST_F(RandomMapTest, AsyncStampsOnAWorkerAndCopiesThePlacementBack)
{
	VEX::GameTaskThreads.Set(2);
	SetGroundHeight(400);
	Run("got = {} function AsyncOpDone(id, ...) got[id] = table.pack(...) end\n"
		"p = U16(4, 4)\n"
		"params = {height_grid = U16(1, 1, 500), pos = point(6000, 6000, 2000), place_grid = p, place_idx = 3}");
	CheckCalls({{"async.AsyncGridSetTerrain(nil, params)", "nil (5400, 5400)-(6600, 6600) false", ""}});
	Run("p:set(1, 1, 0) id = async.AsyncGridSetTerrain(true, params) collectgarbage() params = nil");
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	std::string done;
	while (std::chrono::steady_clock::now() < deadline) {
		VEX::ProcessDoneAsyncOps(L);
		done = Call("got[id] and (tostring(got[id][1]) .. ' ' .. tostring(got[id][2]) .. ' ' .. tostring(got[id][3]))")
				   .results;
		if (done != "nil")
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_EQ(done, "nil (5400, 5400)-(6600, 6600) false");
	CheckCalls({
		{"id % 1, p:get(1, 1)", "0 3", ""},
		{"async.AsyncGridSetTerrain(true, {})", "Invalid Parameter",
		 "VEX::AsyncGridSetTerrain::ReadParams: mask_grid || height_grid || type_grid || grass_grid"},
	});
	EXPECT_EQ(Vertex(9, 9), 1500);
	EXPECT_EQ(Ground().m_gridApplyInProgress.load(), 0);
	Run("id, params = nil");
	VEX::GameTaskThreads.Set(0);
}

// --- Read-back -----------------------------------------------------------------------------

TEST_F(RandomMapTest, TerrainGridsReadTheMapBackOverABox)
{
	Type(0, 0) = 3, Type(1, 0) = 5, Type(0, 1) = 3, Type(1, 1) = 3;
	Type(0, 5) = 4, Type(1, 5) = 2, Type(2, 5) = 4, Type(3, 5) = 4, Type(4, 5) = 7;
	Ground().m_heights[33 * 2 + 3] = 700;
	Ground().m_grass->SetValue(0, 0, 99);
	Ground().m_grass->SetValue(1, 0, 100);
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
	auto& grass = *Ground().m_grass;
	CheckCalls({
		{"GridSetTerrainGrass(F(32, 32, 4), 4, 80)", "", ""},
	});
	EXPECT_EQ(grass.GetValue(0, 0), 80u);
	EXPECT_EQ(grass.GetValue(7, 7), 80u);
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
	EXPECT_EQ(grass.GetValue(0, 0), 50u);
	EXPECT_EQ(grass.GetValue(1, 0), 20u);
	CheckCalls({{"(function(g) g:set(6, 2, 3) return GridSetTerrainGrass(g, {[3] = 50}) end)(U8(32, 32))", "", ""}});
	EXPECT_EQ(grass.GetValue(1, 0), 50u);
	EXPECT_EQ(grass.GetValue(0, 0), 0u) << "values not in the table give 0";
}

TEST_F(RandomMapTest, PrefabGrassModifiersScaleTheBaseGrassByMark)
{
	auto& grass = *Ground().m_grass;
	Run("m = U16(32, 32) for y = 0, 3 do for x = 0, 3 do m:set(x, y, 1) end end m:set(4, 0, 9000)");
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
	EXPECT_EQ(grass.GetValue(1, 0), 75u) << "one of 16 marks past the table reads 0 %";
	EXPECT_EQ(grass.GetValue(2, 0), 81u);
}

TEST_F(RandomMapTest, ColorizationComesFromAFloatGridAndIsAnnounced)
{
	auto& color = *Ground().m_colorization;
	test::TerrainChangeRecorder::Take();
	CheckCalls({{"GridSetTerrainColor(F(32, 32, 1), 100, 0, 0)", "true", ""}});
	EXPECT_EQ(color.GetValue(3, 5), 0x7FFFC8C8u);
	const std::vector<test::TerrainChange> heard = test::TerrainChangeRecorder::Take();
	ASSERT_FALSE(heard.empty());
	EXPECT_EQ(heard.back().kind, VEX::tcColorization);
	CheckCalls({
		// Far past full strength: the channel bytes stop at 255 and 0.
		{"GridSetTerrainColor(F(32, 32, 1), 100, -100, 0, 0, 1, 1)", "true", ""},
	});
	EXPECT_EQ(color.GetValue(0, 0), 0x7FFF00C8u);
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
	const std::string half =
		"(function(g) GridMarkPrefabTypeTerrain{marks = g, mask = F(32, 32, 0.5), seed = 7, main_idx = 1, "
		"noise = F(32, 32, 0.5), noise_idx = 2, flow = F(32, 32, 0.25), flow_idx = 3, flow_contrast = 150} "
		"return CellsOf(g) end)(U16(32, 32))";
	const std::string alone = Call(half).results;
	VEX::GameTaskThreads.Set(4);
	EXPECT_EQ(Call(half).results, alone);
	VEX::GameTaskThreads.Set(0);
	const auto marked = std::count_if(alone.begin(), alone.end(), [](char c) { return c != '0' && c != ','; });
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
	Run("cb = nil");
}

TEST_F(RandomMapTest, EnumPicksTheSameCellsForASeedAndStopsWhenTheGridChanges)
{
	Run("function walk(seed, o, extra) local g = U16(16, 16, 3000) local seen = {}\n"
		"  local placed = GridRandomEnumMarkDist(g, seed, 1000, function(x, y, v, n, e)\n"
		"    seen[#seen + 1] = x .. ':' .. y .. ':' .. n .. ':' .. tostring(e) return o end, extra)\n"
		"  return placed, table.concat(seen, ' ') end");
	const test::TerrainCall first = Call("walk(5, 1000, 'e')");
	EXPECT_EQ(first.results, Call("walk(5, 1000, 'e')").results);
	EXPECT_NE(first.results, Call("walk(6, 1000, 'e')").results);
	// The first call sees every cell a candidate and the extra argument.
	EXPECT_THAT(first.results, ::testing::ContainsRegex("^[0-9]+ [0-9]+:[0-9]+:256:e "));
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

} // namespace
