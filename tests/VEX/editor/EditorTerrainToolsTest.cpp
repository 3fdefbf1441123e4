// The editor's terrain painting, forced passability, grid selections, grid
// exchange and grid blur, on the 33 x 33 vertex map of the terrain tests
// (world 19200 units a side: 8 x 8 grass cells, 16 x 16 colour cells,
// 32 x 32 type cells, pass cells from 300).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <xxhash.h>

#include "MOR/grids/crComputeGrid.h"
#include "VEX/editor/EditorExports.h"
#include "VEX/grids/luaGrid.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using MOR::nInvalidZ;

constexpr int32_t kMapSide = 33;
constexpr int32_t kTypeCells = 32;

// The per-cell choice as the editor documents it, computed here from the
// formula: XXH32 of the little-endian bytes of x * (y + 7) + 3y.
uint32_t ExpectedCellHash(int32_t x, int32_t y)
{
	const uint32_t k = uint32_t(x) * uint32_t(y + 7) + 3u * uint32_t(y);
	const unsigned char bytes[4] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), uint8_t(k >> 24)};
	return XXH32(bytes, 4, 0x12345678u);
}

class EditorToolsTest : public test::TerrainMapTest {
protected:
	// Rebuilds of the pass grids tell the scripts through Msg.
	void SetUp() override
	{
		TerrainMapTest::SetUp();
		ASSERT_EQ(test::RunIn(L, "function Msg() end"), "");
	}
	void TearDown() override
	{
		for (const std::string& name : m_names)
			test::RunIn(L, (name + " = nil").c_str());
		test::RunIn(L, "Msg = nil");
		TerrainMapTest::TearDown();
	}

	// The grid held by a script global (made by code assigning it).
	MOR::Grid* Global(const std::string& name, const std::string& code)
	{
		EXPECT_EQ(test::RunIn(L, (name + " = " + code).c_str()), "") << code;
		m_names.push_back(name);
		lua_getglobal(L, name.c_str());
		VEX::LuaGrid* grid = nullptr;
		EXPECT_EQ(VEX::LuaCheckGrid(L, -1, grid), nullptr) << code;
		lua_pop(L, 1);
		return grid;
	}
	float* FloatGlobal(const std::string& name, int32_t w, int32_t h)
	{
		MOR::Grid* grid =
			Global(name, "NewComputeGrid(" + std::to_string(w) + ", " + std::to_string(h) + ", 'f', 0)");
		return static_cast<float*>(grid->GetData());
	}
	void Run(const std::string& code) { EXPECT_EQ(test::RunIn(L, code.c_str()), "") << code; }
	void CheckCall(const std::string& expression, const std::string& results, const std::string& report = "")
	{
		CheckCalls({{expression.c_str(), results.c_str(), report.c_str()}});
	}

	MOR::HierarchicalGrid<16, 8>& Grass() { return *Ground().m_grass; }
	uint8_t& Type(int32_t x, int32_t y) { return Ground().m_types[y * kTypeCells + x]; }

	std::vector<uint32_t> GrassCells()
	{
		std::vector<uint32_t> cells;
		for (int32_t y = 0; y < 8; ++y)
			for (int32_t x = 0; x < 8; ++x)
				cells.push_back(Grass().GetValue(x, y));
		return cells;
	}

private:
	std::vector<std::string> m_names;
};

// --- Terrain painting ---------------------------------------------------------

TEST_F(EditorToolsTest, GrassDensityFollowsTheCellHash)
{
	CheckCalls({
		{"editor.SetGrassDensityInSegment(point(0, 0), point(0, 0), -1, 1, 2, 'Set', -1)", "false",
		 "EDIT::l_SetGrassDensityInSegment: nRadius >= 0"},
		{"editor.SetGrassDensityInSegment(point(0, 0), point(0, 0), 1, 3, 2, 'Set', -1)", "false",
		 "EDIT::l_SetGrassDensityInSegment: nMaxDensity >= nMinDensity"},
		{"editor.SetGrassDensityInSegment(point(0, 0), point(0, 0), 1, 1, 2, 'Set')", "false",
		 "EDIT::l_SetGrassDensityInSegment: Invalid Number of Arguments"},
	});
	// A stroke along y = 7200 with radius 3000: cells (x, y) at
	// (2400x, 2400y) within 3000 of the segment x in 4800..12000, inside the
	// rectangle of the bounds grown by 4200 (columns 0..5, rows 1..3).
	const auto inReach = [](int32_t x, int32_t y) {
		if (x > 5 || y < 1 || y > 3)
			return false;
		const int64_t px = 2400 * x, py = 2400 * y;
		const int64_t dx = px < 4800 ? 4800 - px : px > 12000 ? px - 12000 : 0, dy = py - 7200;
		return dx * dx + dy * dy <= 3000 * 3000;
	};
	const char* stroke = "editor.SetGrassDensityInSegment(point(4800, 7200), point(12000, 7200), 3000, 10, 60, ";
	CheckCall(std::string(stroke) + "'Set', -1)", "");
	const std::vector<uint32_t> once = GrassCells();
	for (int32_t y = 0; y < 8; ++y)
		for (int32_t x = 0; x < 8; ++x)
			EXPECT_EQ(Grass().GetValue(x, y), inReach(x, y) ? 10 + ExpectedCellHash(x, y) % 51 : 0) << x << ", " << y;
	CheckCall(std::string(stroke) + "'Set', -1)", "");
	EXPECT_EQ(GrassCells(), once) << "the same stroke again";

	// Draw on Empty keeps every non-zero cell; min = max paints that density.
	Grass().SetValue(3, 3, 0);
	CheckCall(std::string("editor.SetGrassDensityInSegment(point(4800, 7200), point(12000, 7200), 3000, 7, 7, ") +
				  "'Draw on Empty', -1)",
			  "");
	for (int32_t y = 0; y < 8; ++y)
		for (int32_t x = 0; x < 8; ++x)
			EXPECT_EQ(Grass().GetValue(x, y), x == 3 && y == 3 ? 7 : once[size_t(y * 8 + x)]) << x << ", " << y;

	// Raise Only and Lower Only against a density of 35, only on type 4
	// (read at the type cell under the grass cell's corner).
	Type(16, 12) = 4;
	Type(20, 12) = 4;
	const uint32_t before[2] = {Grass().GetValue(4, 3), Grass().GetValue(5, 3)};
	CheckCall("editor.SetGrassDensityInSegment(point(4800, 7200), point(12000, 7200), 3000, 35, 35, 'Raise Only', 4)",
			  "");
	EXPECT_EQ(Grass().GetValue(4, 3), std::max(before[0], 35u));
	EXPECT_EQ(Grass().GetValue(5, 3), std::max(before[1], 35u));
	EXPECT_EQ(Grass().GetValue(2, 3), once[3 * 8 + 2]) << "another type";
	CheckCall("editor.SetGrassDensityInSegment(point(4800, 7200), point(12000, 7200), 3000, 20, 20, 'Lower Only', 4)",
			  "");
	EXPECT_EQ(Grass().GetValue(4, 3), std::min(std::max(before[0], 35u), 20u));
}

TEST_F(EditorToolsTest, ColourBlendsThroughTheStrokeGrid)
{
	float* stroke = FloatGlobal("stroke", 16, 16);
	Global("source", "NewGrid(16, 16, 32, " + std::to_string(0x10203040) + ")");
	FloatGlobal("narrow", 15, 16);
	const std::string tail = "point(0, 0), point(6000, 6000), point(6000, 6000), 50, 2400, 3600, 0xA0B0C0, ";
	CheckCalls({
		{"editor.SetColorizationInSegment(narrow, source, point(0, 0), point(0, 0), point(0, 0), 100, 0, 0, 0, 0, 0, "
		 "false)",
		 "false", "EDIT::l_SetColorizationInSegment: pStrokeGrid->m_width == nColorizeWidth && pStrokeGrid->m_height == "
				  "nColorizeHeight"},
		{"editor.SetColorizationInSegment(source, source, point(0, 0), point(0, 0), point(0, 0), 100, 0, 0, 0, 0, 0, "
		 "false)",
		 "false", "EDIT::l_SetColorizationInSegment: pStrokeGrid->GetPersistID() == MOR::ComputeGrid<float>::PersistID"},
		{"editor.SetColorizationInSegment(stroke, source, point(0, 0), point(0, 0), point(0, 0), 100, 0, 0, 0, 0, 0)",
		 "", "EDIT::l_SetColorizationInSegment: Invalid Number of Arguments"},
	});

	// Strength 50 %: weight 0.5 within 2400 of (6000, 6000), falling to 0 at
	// 3600; byte 3 of the target is 0 + 127.
	CheckCall("editor.SetColorizationInSegment(stroke, source, " + tail + "0, 0, false)", "");
	MOR::HierarchicalGrid<16, 32>& colors = *Ground().m_colorization;
	const auto blend = [](uint32_t from, uint32_t to, float a) {
		uint32_t out = 0;
		for (int k = 0; k < 4; ++k) {
			const float t = float(to >> (8 * k) & 0xFF), s = float(from >> (8 * k) & 0xFF);
			out |= (uint32_t(int32_t((t - s) * a + s)) & 0xFF) << (8 * k);
		}
		return out;
	};
	EXPECT_FLOAT_EQ(stroke[5 * 16 + 5], 0.5f);
	EXPECT_EQ(colors.GetValue(5, 5), blend(0x10203040, 0x7FA0B0C0, 0.5f));
	const float edge = stroke[6 * 16 + 7]; // 2683 units away
	EXPECT_GT(edge, 0.0f);
	EXPECT_LT(edge, 0.5f);
	EXPECT_EQ(colors.GetValue(0, 0), 0x7FC8C8C8u) << "out of reach";

	// The stroke keeps each cell's strongest weight: the same stroke again
	// gives the same colours.
	std::vector<uint32_t> once;
	for (int32_t y = 0; y < 16; ++y)
		for (int32_t x = 0; x < 16; ++x)
			once.push_back(colors.GetValue(x, y));
	CheckCall("editor.SetColorizationInSegment(stroke, source, " + tail + "0, 0, false)", "");
	for (int32_t y = 0; y < 16; ++y)
		for (int32_t x = 0; x < 16; ++x)
			EXPECT_EQ(colors.GetValue(x, y), once[size_t(y * 16 + x)]) << x << ", " << y;

	// At full weight byte 3 is byte3 + 127, clamped to 255.
	std::fill_n(stroke, 16 * 16, 0.0f);
	const std::string full = "point(0, 0), point(6000, 6000), point(6000, 6000), 100, 2400, 3600, 0xA0B0C0, ";
	CheckCall("editor.SetColorizationInSegment(stroke, source, " + full + "200, 0, false)", "");
	EXPECT_EQ(colors.GetValue(5, 5), 0xFFA0B0C0u);

	// Restricted to a type the cells do not have: nothing changes.
	CheckCall("editor.SetColorizationInSegment(stroke, source, " + full + "0, 9, true)", "");
	EXPECT_EQ(colors.GetValue(5, 5), 0xFFA0B0C0u);

	// Without a colorization grid the stroke is still accumulated.
	std::fill_n(stroke, 16 * 16, 0.0f);
	auto kept = std::move(Ground().m_colorization);
	CheckCall("editor.SetColorizationInSegment(stroke, source, " + full + "0, 0, false)", "false",
			  "EDIT::l_SetColorizationInSegment: pColorizeMap");
	Ground().m_colorization = std::move(kept);
	EXPECT_FLOAT_EQ(stroke[5 * 16 + 5], 1.0f);
}

TEST_F(EditorToolsTest, TerrainTypesBySlopeHashAndPattern)
{
	CheckCalls({
		{"editor.SetTerrainTypeInSegment(point(0, 0), -1, point(0, 0), point(0, 0), 600, {}, -1, 0)", "false",
		 "EDIT::l_SetTerrainTypeInSegment: vTypes.size() > 0 && vTypes.size() <= 255"},
		{"editor.SetTerrainTypeInSegment(point(0, 0), -1, point(0, 0), point(0, 0), 600, {1}, -1)", "false",
		 "EDIT::l_SetTerrainTypeInSegment: Invalid Number of Arguments"},
	});
	// Slope angle 0: every cell in reach of the flat map counts as steep.
	CheckCall("editor.SetTerrainTypeInSegment(point(0, 0), -1, point(6000, 6000), point(6000, 6000), 1200, {1, 2}, 9, 0)",
			  "(4200, 4200)-(7801, 7801)");
	// The type rectangle ends before the cell at the stroke's bound.
	for (int32_t y = 6; y < 14; ++y)
		for (int32_t x = 6; x < 14; ++x) {
			const int64_t dx = 600 * x - 6000, dy = 600 * y - 6000;
			const bool painted = x >= 8 && x < 12 && y >= 8 && y < 12 && dx * dx + dy * dy <= 1200 * 1200;
			EXPECT_EQ(Type(x, y), painted ? 9 : 0) << x << ", " << y;
		}

	// Without a pattern the cell hash picks among the candidates; only
	// cells of the required type 9 change.
	CheckCall("editor.SetTerrainTypeInSegment(point(0, 0), 9, point(6000, 6000), point(6000, 6000), 1200, {3, 5, 7}, "
			  "-1, 0)",
			  "(4200, 4200)-(7801, 7801)");
	const int32_t candidates[3] = {3, 5, 7};
	EXPECT_EQ(Type(10, 10), candidates[ExpectedCellHash(10, 10) % 3]);
	EXPECT_EQ(Type(8, 10), candidates[ExpectedCellHash(8, 10) % 3]);
	EXPECT_EQ(Type(7, 7), 0) << "outside the radius";

	// A pattern below the threshold everywhere paints nothing.
	const std::vector<uint8_t> before(Ground().m_types, Ground().m_types + kTypeCells * kTypeCells);
	Global("pattern", "NewComputeGrid(4, 4, 'f', 0)");
	CheckCall("editor.SetTerrainTypeInSegment(point(0, 0), -1, point(6000, 6000), point(6000, 6000), 1200, {3}, -1, "
			  "0, pattern, 100, 50)",
			  "(4200, 4200)-(7801, 7801)");
	EXPECT_TRUE(std::equal(before.begin(), before.end(), Ground().m_types));
	// At 255 the pattern picks the last candidate.
	Run("for y = 0, 3 do for x = 0, 3 do pattern:set(x, y, 255) end end");
	CheckCall("editor.SetTerrainTypeInSegment(point(0, 0), -1, point(6000, 6000), point(6000, 6000), 600, {3, 4}, "
			  "-1, 0, pattern)",
			  "(4800, 4800)-(7201, 7201)");
	EXPECT_EQ(Type(10, 10), 4);
}

// --- Forced passability -------------------------------------------------------

TEST_F(EditorToolsTest, ForcedPassabilityInCirclesAndBoxes)
{
	CheckCalls({
		{"editor.SetPassableCircle(point(1000, 1000), 500, true, 1)", "false",
		 "EDIT::l_SetPassableCircle: Invalid Number of Arguments"},
		{"editor.SetImpassableBox(point(0, 0), true)", "false", "EDIT::l_SetImpassableBox: Expected box"},
		{"editor.SetPassableBox(box(0, 0, 600, 600), 3)", "false", "EDIT::l_SetPassableBox: Expected boolean or nil"},
	});
	EXPECT_EQ(EDIT::PassCircleRebuildBox({1000, 1000, nInvalidZ}, 500),
			  (MOR::Box{{200, 200, nInvalidZ}, {1201, 1201, nInvalidZ}}));
	EXPECT_EQ(EDIT::PassCircleRebuildBox({1000, 1000, 50}, 10), (MOR::Box{{690, 690, 40}, {711, 711, 61}}));

	// A circle marks the pass cells whose corner lies within the radius of
	// the point shifted by half a cell.
	VEX::PassGrid& impassable = *Ground().m_forcedImpassable;
	CheckCall("editor.SetImpassableCircle(point(6600, 6600), 1300, true)", "");
	EXPECT_EQ(impassable.GetValue(10, 10), 1u); // corner 6300 = the shifted point
	EXPECT_EQ(impassable.GetValue(12, 10), 1u); // 1200 away
	EXPECT_EQ(impassable.GetValue(13, 10), 0u); // 1800 away
	EXPECT_EQ(impassable.GetValue(12, 12), 0u); // 1697 away
	CheckCall("editor.SetImpassableCircle(point(6600, 6600), 1300, nil)", "");
	EXPECT_TRUE(impassable.IsFilledWith(0));

	VEX::PassGrid& passable = *Ground().m_forcedPassable;
	const uint64_t empty = passable.GetHash();
	CheckCall("editor.SetPassableBox(box(3000, 3000, 6000, 4800), true)", "");
	EXPECT_EQ(passable.GetValue(5, 5), 1u);
	EXPECT_NE(passable.GetHash(), empty);
	CheckCall("editor.SetPassableBox(box(3000, 3000, 6000, 4800), false)", "");
	EXPECT_EQ(passable.GetHash(), empty);

	VEX::g_Realm = nullptr;
	CheckCall("editor.SetPassableBox(box(0, 0, 600, 600), true)", "false", "EDIT::l_SetPassableBox: pRealm");
	VEX::g_Realm = &m_realm;
}

// --- Grid selections and queries -------------------------------------------------

TEST_F(EditorToolsTest, SelectionOperations)
{
	// A 16 x 16 grid over 1200-unit cells: value 1 in column 2 and in the
	// cells (4, 0) and (5, 1), which touch (4, 1)... only diagonally.
	MOR::Grid* grid = Global("values", "NewComputeGrid(16, 16, 'u', 8)");
	MOR::Grid* selection = Global("selection", "NewGrid(16, 16, 1)");
	for (int32_t y = 0; y < 16; ++y)
		grid->SetValue(2, y, 1);
	grid->SetValue(4, 0, 1);
	grid->SetValue(5, 1, 1);
	CheckCalls({
		{"editor.GridSelectionOp(values, selection, 1200, 'fill')", "false invalid biome value",
		 "EDIT::l_GridSelectionOp: !err"},
		{"editor.GridSelectionOp(values, selection, 1200, 'add every tile', 5)", "false invalid point for flood fill",
		 "EDIT::l_GridSelectionOp: !err"},
		{"editor.GridSelectionOp(values, selection, 1200)", "false", "EDIT::l_GridSelectionOp: Invalid Number of Arguments"},
		// Nothing selected: nothing filled, the empty box.
		{"editor.GridSelectionOp(values, selection, 1200, 'fill', 3)", "(0, 0)-(0, 0)", ""},
		// The area joined to (2, 5) by edges: column 2 alone.
		{"editor.GridSelectionOp(values, selection, 1200, 'Add Connected Area', point(2400, 6000))", "", ""},
	});
	for (int32_t y = 0; y < 16; ++y)
		for (int32_t x = 0; x < 16; ++x)
			EXPECT_EQ(selection->GetValue(x, y), x == 2 ? 1u : 0u) << x << ", " << y;
	CheckCalls({
		{"editor.GridSelectionOp(values, selection, 1200, 'fill', 3)", "(2400, 0)-(3600, 19200)", ""},
		{"editor.GridSelectionOp(values, selection, 1200, 'fill', 3)", "(0, 0)-(0, 0)", ""},
	});
	EXPECT_EQ(grid->GetValue(2, 7), 3u);
	EXPECT_EQ(grid->GetValue(4, 0), 1u);

	// Every tile of the seed's value, then invert twice, then clear.
	CheckCall("editor.GridSelectionOp(values, selection, 1200, 'add every tile', point(4800, 0))", "");
	EXPECT_EQ(selection->GetValue(4, 0), 1u);
	EXPECT_EQ(selection->GetValue(5, 1), 1u);
	const uint64_t selected = selection->GetHash();
	CheckCall("editor.GridSelectionOp(values, selection, 1200, 'INVERT')", "");
	EXPECT_EQ(selection->GetValue(4, 0), 0u);
	EXPECT_EQ(selection->GetValue(9, 9), 1u);
	CheckCall("editor.GridSelectionOp(values, selection, 1200, 'invert')", "");
	EXPECT_EQ(selection->GetHash(), selected);
	CheckCall("editor.GridSelectionOp(values, selection, 1200, 'Clear')", "");
	EXPECT_TRUE(selection->IsFilledWith(0));
}

TEST_F(EditorToolsTest, GridQueries)
{
	MOR::Grid* grid = Global("values", "NewComputeGrid(3, 1, 'u', 8)");
	grid->SetValue(1, 0, 3);
	grid->SetValue(2, 0, 3);
	// The map cell rectangle of 6400-unit cells is 3 x 3; cells outside the
	// grid read its default 0. A value of the count or more is left out.
	CheckCall("table.concat(editor.GetUniqueGridValues(values, 6400, 4), ' ')", "0 3");
	CheckCall("#editor.GetUniqueGridValues(values, 6400, 3)", "1");
	CheckCall("table.concat(editor.GetGridNames(), ' ')",
			  "height terrain_type grass_density impassability passability colorize");

	// Two touching areas of 1 and 2 (edge neighbours) and a lone 1.
	MOR::Grid* areas = Global("areas", "NewComputeGrid(6, 4, 'u', 8)");
	const int32_t set[][3] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {2, 0, 2}, {2, 1, 2}, {5, 3, 1}};
	for (const auto& [x, y, v] : set)
		areas->SetValue(x, y, uint32_t(v));
	Run("boxes = editor.GetNonZeroInvalidationBoxes(areas) text = '' "
		"for _, b in ipairs(boxes) do text = text .. tostring(b) .. ' ' end");
	CheckCall("text", "(0, 0)-(2, 2) (2, 0)-(3, 2) (5, 3)-(6, 4) ");
	EXPECT_EQ(areas->GetValue(0, 0), 1u) << "the argument stays";
	CheckCalls({
		{"#editor.GetNonZeroInvalidationBoxes(NewComputeGrid(4, 4, 'u', 8))", "0", ""},
		{"editor.GetNonZeroInvalidationBoxes()", "nil", "EDIT::l_GetNonZeroInvalidationBoxes: Invalid Number of Arguments"},
	});
	Run("boxes, text = nil");
}

// --- Grid exchange -----------------------------------------------------------------

TEST_F(EditorToolsTest, TerrainGridsOutAndBack)
{
	for (int32_t i = 0; i < kMapSide * kMapSide; ++i)
		Ground().m_heights[i] = uint16_t(100 + i);
	MOR::Grid* whole = Global("whole", "editor.GetGrid('height')");
	ASSERT_EQ(whole->m_width, kMapSide);
	ASSERT_EQ(whole->m_height, kMapSide);
	EXPECT_EQ(memcmp(whole->GetData(), Ground().m_heights, kMapSide * kMapSide * 2), 0);

	CheckCalls({
		{"editor.GetGrid('height', box(0, 0, 1200, 1200)):size()", "3 3", ""},
		{"editor.GetGrid('grass_density', box(100, 0, 2500, 2400)):size()", "1 1", ""},
		{"editor.GetGrid('colorize', box(0, 0, 2400, 3600)):size()", "2 3", ""},
		{"editor.GetGrid('height', box(0, 0, 0, 600))", "nil", "EDIT::l_GetGrid: !bxBounds.IsEmpty()"},
		{"editor.GetGrid('water')", "", ""},
		{"editor.GetGrid(5, 6)", "nil", "EDIT::l_GetGrid: Expected box"},
		{"editor.GetGridRef('pass', 200)", "", ""},
		{"editor.GetGridRef('water')", "", "EDIT::l_GetGridRef: Unsupported grid reference name: water"},
		{"editor.GetGridRef('')", "", "EDIT::l_GetGridRef: name.m_uLen > 0"},
		{"editor.GetGridRef('pass', nil, 1)", "", ""},
		{"editor.SetGrid('water', whole)", "", ""},
	});

	// SetGrid of a 3 x 3 grid over the same box writes 2 x 2 vertices.
	MOR::Grid* corner = Global("corner", "NewComputeGrid(3, 3, 'u', 16)");
	for (int32_t i = 0; i < 9; ++i)
		corner->SetValue(i % 3, i / 3, 7);
	Run("editor.SetGrid('height', corner, box(0, 0, 1200, 1200))");
	EXPECT_EQ(Ground().m_heights[0], 7);
	EXPECT_EQ(Ground().m_heights[1], 7);
	EXPECT_EQ(Ground().m_heights[kMapSide + 1], 7);
	EXPECT_EQ(Ground().m_heights[2], 102);
	EXPECT_EQ(Ground().m_heights[2 * kMapSide], 100 + 2 * kMapSide);

	// The pass grid never gives its outer ring.
	Ground().m_passGround->Fill(1);
	MOR::Grid* pass = Global("pass", "editor.GetGrid('pass')");
	EXPECT_EQ(pass->m_width, Ground().m_passWidth - 2);
	EXPECT_EQ(pass->m_height, Ground().m_passHeight - 2);
	Ground().m_passGround->SetValue(1, 1, 0);
	CheckCall("editor.GetGrid('pass', box(0, 0, 1500, 1500)):get(0, 0)", "0");

	// A live reference writes through to the terrain.
	Run("editor.GetGridRef('terrain_type'):set(3, 2, 6)");
	EXPECT_EQ(Type(3, 2), 6);

	// Two grids differing only at (3, 4).
	Global("a", "editor.GetGrid('height')");
	Global("b", "editor.GetGrid('height')")->SetValue(3, 4, 9);
	CheckCalls({
		{"select(3, editor.GetGridDifference('height', a, b))", "(1800, 2400)-(2400, 3000)", ""},
		{"select(2, editor.GetGridDifference('height', a, b)):get(0, 0)", "9", ""},
		{"editor.GetGridDifference('height', a, b):size()", "1 1", ""},
		{"select(3, editor.GetGridDifference('height', a, a))", "(0, 0)-(0, 0)", ""},
		{"editor.GetGridDifference('height', a, a):size()", "0 0", ""},
		{"editor.GetGridDifference('height', a)", "false", "EDIT::l_GetGridDifference: Invalid Number of Arguments"},
		{"editor.GetGridDifference('height', a, b, 5)", "false", "EDIT::l_GetGridDifference: Expected box"},
	});
}

TEST_F(EditorToolsTest, GetGridWithAReferenceMask)
{
	// A reference over 2400-unit cells with cell (1, 0) set: the type cells
	// under it come out, the others stay 0, and the output mask marks them.
	for (int32_t y = 0; y < kTypeCells; ++y)
		for (int32_t x = 0; x < kTypeCells; ++x)
			Type(x, y) = 5;
	MOR::Grid* reference = Global("reference", "NewGrid(8, 8, 1)");
	reference->SetValue(1, 0, 1);
	MOR::Grid* types = Global("types", "editor.GetGrid('terrain_type', box(0, 0, 4800, 2400), reference, 2400)");
	MOR::Grid* mask = Global("mask", "select(2, editor.GetGrid('terrain_type', box(0, 0, 4800, 2400), reference, 2400))");
	ASSERT_EQ(types->m_width, 8);
	ASSERT_EQ(types->m_height, 4);
	EXPECT_EQ(mask->m_width, 2);
	EXPECT_EQ(mask->m_height, 1);
	EXPECT_EQ(types->GetValue(3, 3), 0u);
	EXPECT_EQ(types->GetValue(4, 0), 5u);
	EXPECT_EQ(types->GetValue(7, 3), 5u);
	EXPECT_EQ(mask->GetValue(0, 0), 0u);
	EXPECT_EQ(mask->GetValue(1, 0), 1u);
}

// --- Grid blur ----------------------------------------------------------------------

// Three box-blur passes along x over the box's rows, then three along y, in
// doubles, every index clamped into the box.
std::vector<float> ReferenceBlur(std::vector<float> cells, int32_t w, const MOR::Box& box, int32_t r)
{
	const auto pass = [&](bool rows) {
		const int32_t lines0 = rows ? box.min.y : box.min.x, lines1 = rows ? box.max.y : box.max.x;
		const int32_t span0 = rows ? box.min.x : box.min.y, span1 = rows ? box.max.x : box.max.y;
		for (int32_t line = lines0; line < lines1; ++line) {
			const auto at = [&](int32_t k) -> float& {
				return rows ? cells[size_t(line) * size_t(w) + size_t(k)] : cells[size_t(k) * size_t(w) + size_t(line)];
			};
			std::vector<float> in;
			for (int32_t k = span0; k < span1; ++k)
				in.push_back(at(k));
			const int32_t n = int32_t(in.size());
			for (int32_t k = 0; k < n; ++k) {
				double s = 0;
				for (int32_t j = -r; j <= r; ++j)
					s += in[size_t(std::clamp(k + j, 0, n - 1))];
				at(span0 + k) = float(s / (2 * r + 1));
			}
		}
	};
	for (const bool rows : {true, false})
		for (int i = 0; i < 3; ++i)
			pass(rows);
	return cells;
}

TEST(EditorGridBlur, MatchesThreePassesOfTheBoxBlur)
{
	struct Case {
		const char* what;
		int32_t w, h;
		MOR::Box box;
		int32_t r;
		float constant; // 0: an impulse of 1 at (w / 3, h / 2)
	};
	const Case cases[] = {
		{"impulse, whole square grid", 64, 64, {{0, 0, 0}, {64, 64, 0}}, 3, 0},
		{"impulse, 300 x 100", 300, 100, {{0, 0, 0}, {300, 100, 0}}, 3, 0},
		{"a 7-cell span", 300, 100, {{95, 20, 0}, {102, 90, 0}}, 3, 0},
		{"spans shorter than the window", 40, 30, {{12, 10, 0}, {15, 18, 0}}, 5, 0},
		{"a box reaching outside", 40, 30, {{-5, 20, 0}, {20, 99, 0}}, 2, 0},
		{"constant", 70, 90, {{0, 0, 0}, {70, 90, 0}}, 4, 2.5f},
		{"radius 0", 20, 20, {{0, 0, 0}, {20, 20, 0}}, 0, 0},
		{"a box outside the grid", 20, 20, {{30, 30, 0}, {40, 40, 0}}, 2, 0},
	};
	for (const Case& c : cases) {
		std::vector<float> cells(size_t(c.w) * size_t(c.h), c.constant);
		if (c.constant == 0)
			cells[size_t(c.h / 2) * size_t(c.w) + size_t(c.w / 3)] = 1.0f;
		MOR::Box clipped = c.box;
		clipped.min.x = std::clamp(clipped.min.x, 0, c.w), clipped.max.x = std::clamp(clipped.max.x, 0, c.w);
		clipped.min.y = std::clamp(clipped.min.y, 0, c.h), clipped.max.y = std::clamp(clipped.max.y, 0, c.h);
		const std::vector<float> expected =
			clipped.IsEmpty() ? cells : ReferenceBlur(cells, c.w, clipped, std::max(c.r, 0));
		EDIT::BlurGridBox(cells.data(), c.w, c.h, c.box, c.r);
		for (size_t i = 0; i < cells.size(); ++i)
			ASSERT_NEAR(cells[i], expected[i], 1e-5) << c.what << " at " << i % size_t(c.w) << ", " << i / size_t(c.w);
	}
}

TEST_F(EditorToolsTest, AsyncBlurReadsItsParameters)
{
	float* cells = FloatGlobal("blurred", 8, 8);
	cells[3 * 8 + 3] = 90.0f;
	CheckCalls({
		{"async.AsyncBlurGrid(nil, NewComputeGrid(4, 4, 'u', 8), 1)", "false",
		 "EDIT::AsyncBlurGrid::ReadParams: m_pGrid->GetPersistID() == MOR::ComputeGrid<float>::PersistID"},
		{"async.AsyncBlurGrid(nil, blurred)", "nil", "EDIT::AsyncBlurGrid::ReadParams: Invalid Number of Arguments"},
		{"async.AsyncBlurGrid(nil, blurred, 'x')", "nil", "EDIT::AsyncBlurGrid::ReadParams: Expected number"},
		// The box limits both passes to columns and rows 0..1.
		{"async.AsyncBlurGrid(nil, blurred, box(0, 0, 2, 2), 1)", "", ""},
	});
	EXPECT_EQ(cells[3 * 8 + 3], 90.0f);
	CheckCall("async.AsyncBlurGrid(nil, blurred, 1)", "");
	EXPECT_NEAR(cells[3 * 8 + 3], 90.0f * (7.0f / 27.0f) * (7.0f / 27.0f), 1e-3);
}

} // namespace
