// An engine run whose scripts call the table `terrain` on a small flat map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

// report(...) logs its arguments as one "terrain: a b c" line.
constexpr char kTerrainReport[] = "local function report(...)\n"
								  "  local t = {}\n"
								  "  for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end\n"
								  "  DebugPrint('terrain: ' .. table.concat(t, ' ') .. '\\n')\n"
								  "end\n";

// NativeTerrainMap(folder): a 33 x 33 vertex map, flat at 3000.
void RegisterTerrainRunNatives(lua_State* L)
{
	lua_register(L, "NativeTerrainMap", [](lua_State* L) {
		// 33 vertices a side make 32 cells. The height is given as 1500, while the scripts meet
		// the ground at 3000.
		test::LoadFlatRealm(lua_tostring(L, 1), 33, 1500);
		return 0;
	});
}

// The first report takes pass cell (2, 3, 1) to game coordinates and back, so it must print the
// same three numbers. The second drops a vertical segment from 10000 to 0 at (4800, 4800), which
// must stop at the ground, 3000.
TEST(TerrainScriptRun, ScriptsConvertPassCellsIntersectTheGroundAndReadTheSoil)
{
	test::ScratchHome home{VEX::kAppName};
	// The script acts on the Autorun message alone and returns on others. It ends with quit(),
	// because the logs are copied to stderr only after AppMain has returned.
	test::PutEngineTree(home,
						std::string(kTerrainReport) +
						"function Msg(m)\n"
						"  if m ~= 'Autorun' then return end\n"
						"  NativeTerrainMap('" + home / "map" + "/')\n"
						"  report(terrain.GameToPath(terrain.PathToGame(2, 3, 1)))\n"
						"  report(terrain.IntersectSegment(4800, 4800, 10000, 4800, 4800, 0))\n"
						"  report(terrain.GetSoilType())\n"
						"  quit()\n"
						"end\n");
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz terrain run natives",
									 RegisterTerrainRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("terrain: 2 3 1\n"), ::testing::HasSubstr("terrain: 4800 4800 3000\n"),
								 ::testing::HasSubstr("terrain: 0\n")));
}

// With 600 units to a cell, the 32 cells between 33 vertices give the 19200 that GetMapSize must
// report for both sides.
TEST(TerrainScriptRun, ScriptsReadTheMapSizeAndEditHeightsAndTypes)
{
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("src/a/b/developer.lua", "-- a developer's tree");
	home.Root().Put("src/CommonLua/Core/autorun.lua",
		std::string(kTerrainReport) +
		"function Msg(m)\n"
		"  if m ~= 'Autorun' then return end\n"
		"  NativeTerrainMap('" + home / "map" + "/')\n"
		"  report(terrain.GetMapSize())\n"
		"  terrain.SetHeight(1200, 1200, 3600)\n"
		"  report(terrain.GetHeight(1200, 1200))\n"
		"  terrain.SetTerrainType(600, 600, 300)\n"
		"  report(terrain.GetTerrainType(600, 600))\n"
		"  quit()\n"
		"end\n");
	auto run = [&home] {
		// The log folder is spelled out here instead of coming from EngineLogFolder. It has to
		// agree with the application name given to the scratch home, since directory_iterator
		// throws when the folder does not exist.
		test::RunEngineInThisProcess(home, home / "data/Quorvane 3/logs/", "zz terrain run natives",
									 RegisterTerrainRunNatives);
	};
	// Terrain type 300 is written but 44 is read back: 300 - 256 = 44, so just the low eight bits
	// of the type survive.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("terrain: 19200 19200\n"), ::testing::HasSubstr("terrain: 3600\n"),
								 ::testing::HasSubstr("terrain: 44\n")));
}

// The script sets the pathfind globals before it loads the map, and rebuilds passability before
// its first query. The hash is taken twice with no edit between, so the two must be equal.
TEST(TerrainScriptRun, ScriptsAskThePassGridsAndPaintPassTypes)
{
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home,
						std::string(kTerrainReport) +
						"function Msg(m)\n"
						"  if m ~= 'Autorun' then return end\n"
						"  pathfind_pass_types = {'land'}\n"
						"  pathfind = {{ land = 10 }}\n"
						"  NativeTerrainMap('" + home / "map" + "/')\n"
						"  terrain.RebuildPassability()\n"
						"  report('pass', terrain.IsPassable(9900, 9900))\n"
						"  report('reach', #{terrain.FindReachable(point(9900, 9900), const.tfrResCount, 5, const.tfrRandom, 7)})\n"
						"  report('hash', terrain.HashPassability() == terrain.HashPassability())\n"
						"  report('circle', terrain.PassTypeCircleSet(point(6300, 6300), 2800, 2))\n"
						"  report('again', select('#', terrain.PassTypeCircleSet(point(6300, 6300), 2800, 2)))\n"
						"  report('near', terrain.IsLandNearby(9900, 9900, 300), terrain.IsWaterNearby(9900, 9900, 300))\n"
						"  quit()\n"
						"end\n");
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz terrain run natives",
									 RegisterTerrainRunNatives);
	};
	// FindReachable returns its points as separate values; the script gathers them in a table and
	// counts the 5 it asked for. The first PassTypeCircleSet returns the box it changed. The
	// second, with the same circle and type, changes nothing and returns no value at all, which
	// select('#', ...) shows as 0 where a nil would show as 1.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("terrain: pass true\n"), ::testing::HasSubstr("terrain: reach 5\n"),
								 ::testing::HasSubstr("terrain: hash true\n"),
								 ::testing::HasSubstr("terrain: circle (3900, 3900)-(9900, 9900)\n"),
								 ::testing::HasSubstr("terrain: again 0\n"), ::testing::HasSubstr("terrain: near true false\n")));
}

// The script prints its own line, without the report helper. The grid holds 4000 in each of its 3
// x 3 cells, and the ground at the stamp's position must read 4000 afterwards, up from 3000, while
// IsHeightChanged still answers false.
TEST(TerrainScriptRun, ScriptsStampAHeightGridOntoTheMap)
{
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home,
						"function Msg(m)\n"
						"  if m ~= 'Autorun' then return end\n"
						"  NativeTerrainMap('" + home / "map" + "/')\n"
						"  local g = NewComputeGrid(3, 3, 'u', 16, 4000)\n"
						"  terrain.SetHeightGrid{height_grid = g, pos = point(6000, 6000), centered = true}\n"
						"  DebugPrint('stamp: ' .. tostring(terrain.GetHeight(6000, 6000)) .. ' ' ..\n"
						"             tostring(terrain.IsHeightChanged()) .. '\\n')\n"
						"  quit()\n"
						"end\n");
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz terrain run natives",
									 RegisterTerrainRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), ::testing::HasSubstr("stamp: 4000 false\n"));
}

} // namespace
