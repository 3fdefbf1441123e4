// Engine runs whose scripts save and load a game as a game does, through the
// whole engine: the map, the pass grids, the objects and the script state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>

#include "tests/app/appTestSupport.h"
#include "tests/app/engineRunSupport.h"

namespace {

void RegisterNoNatives(lua_State*) {}

// The map folder "Maps/Walk" of home: 65 x 65 vertices of raw grids, flat at
// the stored height 1100 with a slope east of vertex column 44 and a cliff
// that no unit climbs at columns 56 and 57.
void PutWalkMap(const test::ScratchHome& home)
{
	std::string heights;
	for (int y = 0; y < 65; ++y)
		for (int x = 0; x < 65; ++x) {
			const int cliff = x == 56 || x == 57 ? 4000 : 0;
			const uint16_t stored = uint16_t(1100 + (x > 44 ? (x - 44) * 10 : 0) + cliff);
			heights += char(stored & 0xFF);
			heights += char(stored >> 8);
		}
	home.Root().Put("Maps/Walk/height.grid", heights);
	home.Root().Put("Maps/Walk/type.grid", std::string(64 * 64, '\0'));
}

// Runs tests/app/scripts/saveLoad.lua in the mode on the engine's
// executable, from home's tree; the checks decide.
void RunSaveLoadScript(const test::ScratchHome& home, const char* mode)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/saveLoad.lua");
	ASSERT_FALSE(code.empty());
	test::PutEngineTree(home, "SaveFolder = '" + home / "saves/" + "'\nMapFolder = '" + home / "Maps/Walk/" +
								  "'\nMode = '" + mode + "'\n" + code);
	const test::EngineRun run = test::RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	EXPECT_NE(run.out.find("saveload ok"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("check failed"), std::string::npos) << run.out;
}

TEST(SaveLoadRun, AUnitWalksOnAfterALoadInTheSameRunAndInAFreshOne)
{
	test::ScratchHome home{VEX::kAppName};
	PutWalkMap(home);
	home.Root().Put("saves/.keep", "");
	RunSaveLoadScript(home, "play");
	// A save cut short, and one whose header is damaged, each with the whole
	// side file of the good save beside it.
	const std::string save = home.Root().Get("saves/walk.sav");
	const std::string side = home.Root().Get("saves/walk.sav.terrain");
	ASSERT_GT(save.size(), 64u);
	home.Root().Put("saves/cut.sav", save.substr(0, save.size() / 2));
	home.Root().Put("saves/damaged.sav", std::string(8, '\x5A') + save.substr(8));
	for (const char* name : {"cut.sav", "damaged.sav"})
		home.Root().Put(std::string("saves/") + name + ".terrain", side);
	RunSaveLoadScript(home, "fresh");
}

// An assets reload asked for before the render engine starts ends on the game
// thread's next tick, and the run quits; a hang ends at the alarm.
TEST(SaveLoadRun, AnAssetsReloadBeforeTheRendererStartsEndsAndTheRunQuits)
{
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "function Msg(m)\n"
							  "  if m ~= 'Autorun' then return end\n"
							  "  CreateRealTimeThread(function()\n"
							  "    LoadBinAssets('')\n"
							  "    for _ = 1, 1000 do\n"
							  "      if not AreBinAssetsLoading() then break end\n"
							  "      Sleep(10)\n"
							  "    end\n"
							  "    DebugPrint('still loading: ' .. tostring(AreBinAssetsLoading()) .. '\\n')\n"
							  "    quit()\n"
							  "  end)\n"
							  "end\n");
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		alarm(120);
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz save load natives", RegisterNoNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), ::testing::HasSubstr("still loading: false\n"));
}

// A script that still holds a grid copied from the map when the run quits:
// the script state closes before the pools its values point into.
TEST(SaveLoadRun, ARunQuitsWhileAScriptHoldsAPassGrid)
{
	test::ScratchHome home{VEX::kAppName};
	PutWalkMap(home);
	test::PutEngineTree(home, "pathfind_pass_types = { 'land' }\n"
							  "pathfind = { { land = 10 } }\n"
							  "function Msg(m)\n"
							  "  if m ~= 'Autorun' then return end\n"
							  "  EngineChangeMap('" + home / "Maps/Walk/" + "', { Width = 65, Height = 65 })\n"
							  "  ResumePassEdits()\n"
							  "  held = terrain.GetPassGrid()\n"
							  "  DebugPrint('holding ' .. type(held) .. ' ' .. tostring(terrain.IsPassable(34500, 9000)) .. '\\n')\n"
							  "  quit()\n"
							  "end\n");
	const test::EngineRun run = test::RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	EXPECT_NE(run.out.find("holding userdata false"), std::string::npos) << run.out;
}

} // namespace
