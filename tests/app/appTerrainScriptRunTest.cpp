// An engine run whose scripts call the table `terrain` on a small flat map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"

namespace {

// NativeTerrainMap(folder): a 33 x 33 vertex map, flat at 3000.
void RegisterTerrainRunNatives(lua_State* L)
{
	lua_register(L, "NativeTerrainMap", [](lua_State* L) {
		VEX::MapParams params;
		params.m_width = 33;
		params.m_height = 33;
		auto* realm = new VEX::Realm();
		realm->Load(lua_tostring(L, 1), params);
		VEX::g_GameSession->SetRealm(realm);
		std::fill_n(realm->m_terrain->m_heights, 33 * 33, uint16_t(1500));
		return 0;
	});
}

TEST(TerrainScriptRun, ScriptsConvertPassCellsIntersectTheGroundAndReadTheSoil)
{
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home,
						"local function report(...)\n"
						"  local t = {}\n"
						"  for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end\n"
						"  DebugPrint('terrain: ' .. table.concat(t, ' ') .. '\\n')\n"
						"end\n"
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

} // namespace
