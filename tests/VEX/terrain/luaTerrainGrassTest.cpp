// Grass, colorization and wind of the 33 x 33 vertex map (8 x 8 grass,
// 16 x 16 colorization and 4 x 4 wind cells), and whole height maps through
// RAW files, grids and scaling.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "tests/VEX/terrain/terrainTestSupport.h"
#include "tests/scratchFolder.h"

namespace {

using MOR::Box;
using MOR::nInvalidZ;
using test::TerrainChange;
using test::TerrainChangeRecorder;

// Adds access to the recorded terrain changes, so that a test can check which script calls
// announce a change as well as what they write.
class TerrainGrass : public test::TerrainMapTest {
protected:
	// Take empties the recorder, so each call answers the kinds heard since the previous one, in
	// order. Calling it twice for one check would lose the list.
	std::vector<int32_t> HeardKinds()
	{
		std::vector<int32_t> kinds;
		for (const TerrainChange& change : TerrainChangeRecorder::Take())
			kinds.push_back(change.kind);
		return kinds;
	}
};

TEST(TerrainWindCells, EncodeClampsAndDecodeScalesBack)
{
	// A cell packs x into the low byte and y into the high byte, with 127 as calm. 4096 is 127
	// steps, so 100 becomes 100 x 127 / 4096 = 3 steps, byte 130, and reads back as 3 x 4096 / 127
	// = 96. Larger inputs clamp to 4096, giving bytes 254 and 0.
	struct Case {
		int64_t vx, vy;
		uint16_t cell;
		int32_t dx, dy;
	};
	const Case cases[] = {
		{0, 0, 0x7F7F, 0, 0},
		{4096, -4096, 254, 4096, -4096},
		{100, 0, 0x7F00 | 130, 96, 0},
		{1 << 20, -(1 << 20), 254, 4096, -4096},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(VEX::EncodeWind(c.vx, c.vy), c.cell) << c.vx;
		int32_t dx, dy;
		VEX::DecodeWind(c.cell, dx, dy);
		EXPECT_EQ(dx, c.dx) << c.vx;
		EXPECT_EQ(dy, c.dy) << c.vx;
	}
}

TEST_F(TerrainGrass, GrassAndColorizationFillReadAndCopy)
{
	// Grass cells are 2400 wide, so (2400, 1200) lies midway between the centres of cells 0 and 1,
	// and 40 and 80 blend to 60. A grid of another size is refused whole. The colour read back,
	// 4279383126, is 0xFF123456: the 200 passed with it does not show there.
	CheckCalls({
		{"terrain.GrassMapSize()", "8 8", ""},
		{"terrain.ClearGrassGrid(101)", "false", "VEX::l_ClearGrassGrid: nValue >= 0 && nValue <= 100"},
		{"terrain.ClearGrassGrid(40)", "true", ""},
		{"terrain.GetGrassDensity(0, 0)", "40", ""},
		{"(function() local g = terrain.GetGrassGrid() g:set(1, 0, 80) return terrain.SetGrassGrid(g) end)()", "true",
		 ""},
		{"terrain.GetGrassDensity(point(2400, 1200))", "60", ""},
		{"terrain.SetGrassGrid(NewComputeGrid(2, 2, 'u', 8))", "false",
		 "VEX::l_SetGrassGrid: grid->m_width == pGrass->m_width && grid->m_height == pGrass->m_height"},
		{"terrain.ColorizeMapSize()", "16 16", ""},
		{"terrain.GetColorization(0, 0)", "2143865032", ""},
		{"terrain.ClearColorizeGrid(0x123456, 200)", "true", ""},
		{"terrain.GetColorization(point(100, 100))", "4279383126", ""},
		{"terrain.GetColorizeGrid():get(15, 15)", "4279383126", ""},
	});
	// One entry for the whole table: the grass writes announce nothing, the colorization fill
	// does.
	EXPECT_EQ(HeardKinds(), std::vector<int32_t>{VEX::tcColorization});
}

TEST_F(TerrainGrass, WindBoxesAndSourcesSetTheCells)
{
	// Wind cells are 4800 wide. The box of 100 units still sets the whole cell it touches, while
	// (10000, 100) lies in cell 2 and stays calm. The flag must be a real boolean: 1 is refused,
	// although Lua would count it as true.
	CheckCalls({
		{"terrain.GetWindDirection(point(100, 100))", "(0, 0)", ""},
		{"terrain.SetWindBoxStrength(box(0, 0, 4800, 4800), point(4096, -4096))", "", ""},
		{"terrain.GetWindDirection(point(100, 100))", "(4096, -4096)", ""},
		{"terrain.GetWindDirection(point(10000, 100))", "(0, 0)", ""},
		{"terrain.SetWindBoxStrength(box(0, 0, 100, 100), point(100, 0), true)", "", ""},
		{"terrain.GetWindDirection(point(100, 100))", "(96, 0)", ""},
		{"terrain.SetWindBoxStrength(box(0, 0, 100, 100), point(100, 0), 1)", "nil",
		 "VEX::l_SetWindBoxStrength: Expected boolean or nil"},
	});
	EXPECT_EQ(HeardKinds(), std::vector<int32_t>{VEX::tcWind}) << "only the compacting fill announces";

	// The numbers fit a source that keeps its strength up to the given range and then fades to the
	// base wind at the length of its direction vector. At 7000, halfway from 4000 to 10000, 4096
	// drops to 2048, stored as 63 steps and read as 2031. For the calm zone, 4800 is 0.3 of the
	// way from 3000 to 9000: 1228 is stored as 38 steps and read as 1225.
	CheckCalls({
		{"terrain.SetWindStrength(point(0, 0), 100, {point(-4600, 2400)}, {point(10000, 0)}, {4000}, {4096})", "", ""},
		{"terrain.GetWindStrength(point(2400, 2400))", "2031 2031 0", ""},
		// 11800 from the source: beyond its reach, the base.
		{"terrain.GetWindStrength(point(7200, 2400))", "0 0 0", ""},
		// A calm zone: no wind within 3000 of it.
		{"terrain.SetWindStrength(point(4096, 0), 100, {point(2400, 2400)}, {point(9000, 0)}, {3000}, {0})", "", ""},
		{"terrain.GetWindDirection(point(2400, 2400))", "(0, 0)", ""},
		{"terrain.GetWindDirection(point(7200, 2400))", "(1225, 0)", ""},
		{"terrain.SetWindStrength(point(0, 0), 100, {point(0, 0)}, {}, {1}, {1})", "",
		 "VEX::l_SetWindStrength: positions.size() == directions.size() && positions.size() == max_ranges.size() && "
		 "positions.size() == strengths.size()"},
		{"terrain.SetWindStrength(point(0, 0))", "", "VEX::l_SetWindStrength: Invalid Number of Arguments"},
	});
	// One announcement for each of the two calls that succeeded; the two refused calls announce
	// nothing.
	EXPECT_EQ(HeardKinds(), (std::vector<int32_t>{VEX::tcWind, VEX::tcWind}));
}

TEST_F(TerrainGrass, WithoutAMapReadsReportAndAnswerDefaults)
{
	// Kept so that the global can be restored below. The failed expectations in between do not end
	// the test, so the restoring line is reached.
	VEX::Realm* realm = VEX::g_Realm;
	VEX::g_Realm = nullptr;
	// Without a realm most of these calls report, but reading a colour answers the value of an
	// untouched cell and SetTypeBox does nothing, both silently.
	CheckCalls({
		{"terrain.GetGrassDensity(0, 0)", "0", "VEX::l_GetGrassDensity: pTerrain"},
		{"terrain.GrassMapSize()", "0 0", "VEX::l_GrassMapSize: pTerrain"},
		{"terrain.GetWindDirection(point(0, 0))", "false", "VEX::l_GetWindDirection: pTerrain"},
		{"terrain.GetWindStrength(point(0, 0))", "false", "VEX::l_GetWindStrength: pTerrain"},
		{"terrain.GetColorization(0, 0)", "2143865032", ""},
		{"terrain.SetHeightGrid(NewComputeGrid(2, 2, 'u', 16))", "No map loaded", "VEX::l_SetHeightGrid: pTerrain"},
		{"terrain.Save('x')", "nil", "VEX::l_Save: pRealm != 0"},
		{"terrain.SetTypeBox(box(0, 0, 600, 600), 1)", "", ""},
		{"terrain.IsHeightChanged()", "false", "VEX::lua_IsHeightChanged: pTerrain"},
		{"terrain.HeightMapSize()", "0", "VEX::l_HeightMapSize: pTerrain"},
	});
	VEX::g_Realm = realm;
}

// Adds a native file mount and a scratch folder for RAW files, and starts from ground on which no
// two vertices are equal.
class TerrainHeightMaps : public TerrainGrass {
protected:
	void SetUp() override
	{
		// The base must come first, because the heights written below belong to the map it builds.
		TerrainGrass::SetUp();
		// Absolute paths reach the disk.
		ASSERT_EQ(FS::Mount("", FS::mfWrite | FS::mfSeeThrough, kNativeLabel, MOR::RCPtr<FS::CWinFS>(new FS::CWinFS())),
				  nullptr);
		// Columns add 0 to 32 and rows steps of 40, so no two vertices share a value and a shifted
		// or transposed copy cannot pass unnoticed. The highest value is 100 + 32 + 1280 = 1412.
		for (int32_t k = 0; k < 33 * 33; ++k)
			Ground().m_heights[k] = uint16_t(100 + k % 33 + 40 * (k / 33));
	}
	void TearDown() override
	{
		// Undone in reverse order of SetUp, and by label, so that just this mount goes and later
		// tests do not see it.
		FS::UnmountByLabel(kNativeLabel);
		TerrainGrass::TearDown();
	}
	std::string Path(const char* name) { return m_folder / name; }

	static constexpr char kNativeLabel[] = "terrain height maps";
	// Returns a copy of all 1089 stored values, so a snapshot is not touched by later writes to
	// the map.
	std::vector<uint16_t> Heights() { return {Ground().m_heights, Ground().m_heights + 33 * 33}; }

	test::ScratchFolder m_folder{"terrain-heightmaps"};
};

TEST_F(TerrainHeightMaps, RawFilesGoOutAndComeBackAndBadOnesChangeNothing)
{
	const std::string out = Path("out.raw"), flat = Path("flat.raw"), wrong = Path("wrong.raw");
	const std::vector<uint16_t> before = Heights();
	// The row points into a temporary string, which lives until the end of this full expression
	// and so through the call. Moving the row into a named table first would leave a dangling
	// pointer.
	CheckCalls({{("terrain.ExportHeightMap('" + out + "')").c_str(), "true", ""}});
	// 2048 is 32 x 32 values of two bytes: the last vertex row and column are not written.
	EXPECT_EQ(std::filesystem::file_size(out), 2048u);

	// Flattens the map so that the heights checked next can only have come from the file.
	std::fill_n(Ground().m_heights, 33 * 33, uint16_t(7));
	CheckCalls({{("terrain.ImportHeightMap('" + out + "', 0, 0)").c_str(), "true", ""}});
	std::vector<uint16_t> expected = before;
	// The file lacks column 32 and row 32, so the import repeats their neighbours. Columns are
	// done first, so the copied row already has its last value: vertex (32, 32) ends up with that
	// of (31, 31), 100 + 31 + 1240 = 1371.
	for (int32_t j = 0; j < 33; ++j)
		expected[size_t(j * 33 + 32)] = expected[size_t(j * 33 + 31)];
	std::copy_n(expected.begin() + 31 * 33, 33, expected.begin() + 32 * 33);
	EXPECT_EQ(Heights(), expected);

	// 1024 bytes are one byte for each of 32 x 32 samples, a size the import accepts, so this file
	// fails for being flat and not for its size. The other one, of 100 bytes, fails on size.
	m_folder.Put("flat.raw", std::string(32 * 32, '\x05'));
	m_folder.Put("wrong.raw", std::string(100, '\x05'));
	// SetHeightGrid marks the heights as changed first, and the refused imports must leave that
	// mark as it is. A grid that is not square is reported, while a square one of the wrong size
	// gets a message as its result.
	CheckCalls({
		{"select('#', terrain.SetHeightGrid{height_grid = NewComputeGrid(2, 2, 'u', 16, 9000), set_mode = 2})", "2",
		 ""},
		{("terrain.ImportHeightMap('" + flat + "', 0, 1000)").c_str(), "false Imported heightmap is flat", ""},
		{"terrain.IsHeightChanged()", "true", ""},
		{("terrain.ImportHeightMap('" + wrong + "', 0, 1000)").c_str(),
		 "false Expected RAW heightmap size does not match the size of loaded map", ""},
		{("terrain.ImportHeightMap('" + flat + "', -1, 1000)").c_str(), "nil", "VEX::l_ImportHeightMap: nMinHeight >= 0"},
		{"terrain.ImportHeightMap(NewComputeGrid(3, 4, 'u', 16))", "nil",
		 "VEX::l_ImportHeightMap: grid->m_width == grid->m_height"},
		{"terrain.ImportHeightMap(NewComputeGrid(3, 3, 'f'))", "false Wrong heightmap size", ""},
		{"terrain.IsHeightChanged()", "true", ""},
	});
}

TEST_F(TerrainHeightMaps, GridsImportScaleAndTheBorderExtrapolates)
{
	// A grid with one value per vertex is taken as it is: 7 is stored as 7, and its neighbour
	// stays 0. Types belong to cells, hence 32 x 32 for 33 x 33 vertices.
	CheckCalls({
		{"(function() local g = NewComputeGrid(33, 33, 'f') g:set(2, 0, 7) "
		 "return terrain.ImportHeightMap(g) end)()",
		 "true", ""},
		{"terrain.HeightMapSize()", "33 33", ""},
		{"terrain.TypeMapSize()", "32 32", ""},
	});
	EXPECT_EQ(Ground().m_heights[2], 7);
	EXPECT_EQ(Ground().m_heights[3], 0);

	// A tilted plane, so the right value of a damaged border vertex is known. Vertex (5, 0)
	// follows from the two below it, 1070 and 1090: 2 x 1070 - 1090 = 1050.
	for (int32_t k = 0; k < 33 * 33; ++k)
		Ground().m_heights[k] = uint16_t(1000 + 10 * (k % 33) + 20 * (k / 33));
	Ground().m_heights[0] = 0;
	Ground().m_heights[5] = 0;
	Ground().m_heights[33 * 10] = 0;
	CheckCalls({{"terrain.FixHeightBorder()", "true", ""}});
	EXPECT_EQ(Ground().m_heights[0], 1000);
	EXPECT_EQ(Ground().m_heights[5], 1050);
	EXPECT_EQ(Ground().m_heights[33 * 10], 1200);

	// Throws away what the import and the border repair announced, leaving the list below to the
	// scaling calls alone.
	TerrainChangeRecorder::Take();
	CheckCalls({
		{"terrain.ScaleHeight(1, 2)", "", ""},
		{"terrain.ScaleHeight(1, 0)", "", "VEX::l_ScaleHeight: nDiv != 0"},
		{"terrain.ScaleHeight(70000, 1)", "", ""},
	});
	// Two entries for three calls: the zero divisor is refused before anything changes.
	EXPECT_EQ(HeardKinds(), (std::vector<int32_t>{VEX::tcHeight, VEX::tcHeight}));
	// The first vertex goes from 1000 to 500 and then to 500 x 70000 = 35000000, far above what 16
	// bits hold.
	EXPECT_EQ(Ground().m_heights[0], 65535) << "results saturate";
}

} // namespace
