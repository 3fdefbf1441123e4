// Engine runs whose scripts save and load a game as a game does, through the
// whole engine: the map, the pass grids, the objects and the script state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <sys/inotify.h>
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
// executable, from home's tree; the checks decide. The run's output.
std::string RunSaveLoadScript(const test::ScratchHome& home, const char* mode)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/saveLoad.lua");
	EXPECT_FALSE(code.empty());
	test::PutEngineTree(home, "SaveFolder = '" + home / "saves/" + "'\nMapFolder = '" + home / "Maps/Walk/" +
								  "'\nMode = '" + mode + "'\n" + code);
	const test::EngineRun run = test::RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	EXPECT_NE(run.out.find("saveload ok"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("check failed"), std::string::npos) << run.out;
	return run.out;
}

TEST(SaveLoadRun, AUnitWalksOnAfterALoadInTheSameRunAndInAFreshOne)
{
	test::ScratchHome home{VEX::kAppName};
	PutWalkMap(home);
	home.Root().Put("saves/.keep", "");
	EXPECT_NE(RunSaveLoadScript(home, "play").find("VEX::l_PlaceObject: No map loaded"), std::string::npos);
	// A save cut short, and one whose header is damaged, each with the whole
	// side file of the good save beside it.
	const std::string save = home.Root().Get("saves/walk.sav");
	const std::string side = home.Root().Get("saves/walk.sav.terrain");
	ASSERT_GT(save.size(), 64u);
	home.Root().Put("saves/cut.sav", save.substr(0, save.size() / 2));
	home.Root().Put("saves/damaged.sav", std::string(8, '\x5A') + save.substr(8));
	for (const char* name : {"cut.sav", "damaged.sav"})
		home.Root().Put(std::string("saves/") + name + ".terrain", side);
	const std::string out = RunSaveLoadScript(home, "fresh");
	EXPECT_NE(out.find("invalid permanent: data.gone[true] is the engine object"), std::string::npos) << out;
	EXPECT_NE(out.find("data.waiting is suspended inside a native call"), std::string::npos) << out;
	EXPECT_FALSE(std::filesystem::exists(home / "src/.terrain")) << "the refused save wrote its side file";
	EXPECT_TRUE(std::filesystem::exists(home / "saves/gone/again.sav"));
}

// Games a little short of the object pool's size (97 % to 99.5 % of the
// objects the pool takes, as a first run finds) save and load back in the
// same run: what the old game freed is whole free space again for the load,
// as in a fresh process.
TEST(SaveLoadRun, GamesNearThePoolsSizeLoadBackInTheSameRun)
{
	test::ScratchHome home{VEX::kAppName};
	std::string heights;
	for (int i = 0; i < 65 * 65; ++i)
		heights += std::string{char(1100 & 0xFF), char(1100 >> 8)};
	home.Root().Put("Maps/Flat/height.grid", heights);
	home.Root().Put("Maps/Flat/type.grid", std::string(64 * 64, '\0'));
	home.Root().Put("saves/.keep", "");
	const std::string checks = test::ReadSourceFile("tests/app/scripts/checks.lua");
	ASSERT_FALSE(checks.empty());
	// Counts {0}: place objects until the pool is full and say how many it
	// took. Else one game of each count, each on the map anew.
	auto put = [&](const std::string& counts) {
		test::PutEngineTree(home, checks + "Counts = " + counts + "\n" +
			"local check = ScriptChecks('full')\n"
			"local permanents = setmetatable({}, { __index = __indexSavePermanents })\n"
			"local loadPermanents = setmetatable({}, { __index = __indexLoadPermanents })\n"
			"function GetLuaSaveGameData() return permanents, {} end\n"
			"function GetLuaLoadGamePermanents() return loadPermanents end\n"
			"function LuaLoadGameData() end\n"
			"pathfind_pass_types = { 'land' }\n"
			"pathfind = { { land = 10 } }\n"
			"RunChecksOnThread(function()\n"
			"  __cobjectToCObject = {}\n"
			"  __componentflags = { Filler = const.cofComponentInterpolation | const.cofComponentAttach }\n"
			"  ReloadStaticClass('Filler', {})\n"
			"  DefineObjectClass('Filler')\n"
			"  for _, count in ipairs(Counts) do\n"
			"    EngineChangeMap('" + home / "Maps/Flat/" + "', { Width = 65, Height = 65 })\n"
			"    ResumePassEdits()\n"
			"    local n = 0\n"
			"    while count == 0 or n < count do\n"
			"      local record = __PlaceObject('Filler', 0, 600 + n * 37 % 37000, 600 + n * 53 % 37000)\n"
			"      if not record then break end\n"
			"      __cobjectToCObject[record] = setmetatable({ [true] = record }, Filler)\n"
			"      n = n + 1\n"
			"    end\n"
			"    if count == 0 then DebugPrint('the pool takes ' .. n .. ' objects\\n') return end\n"
			"    check(EngineSaveGame('" + home / "saves/full.sav" + "') == false, 'the game saves')\n"
			"    local err = EngineLoadGame('" + home / "saves/full.sav" + "')\n"
			"    check(err == false, 'the game of ' .. n .. ' objects loads: ' .. tostring(err))\n"
			"  end\n"
			"end, 'full ok')\n");
	};
	put("{0}");
	const test::EngineRun measure = test::RunEngine(home / "src", "-stdout");
	const size_t at = measure.out.find("the pool takes ");
	ASSERT_NE(at, std::string::npos) << measure.out;
	const long most = std::stol(measure.out.substr(at + 15));
	ASSERT_GT(most, 1000);
	std::string counts = "{";
	for (int k = 1; k <= 6; ++k)
		counts += std::to_string(most - most * k / 200) + ", ";
	put(counts + "}");
	const test::EngineRun run = test::RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	EXPECT_NE(run.out.find("full ok"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("check failed"), std::string::npos) << run.out;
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

// A quit asked for by a signal while the scripts are stuck in one long native
// call (a pattern search that would run for ages) ends the process within the
// shutdown's bound, its log written out: in the start-up's autorun step and
// on a script thread of the running game. The script writes a marker file
// right before the call; the signal goes once the marker is closed.
TEST(SaveLoadRun, AQuitEndsARunStuckInANativeCallWithinTheShutdownBound)
{
	const struct {
		const char* where;
		const char* wrap; // the call's code goes between its halves
		const char* wrapEnd;
	} cases[] = {
		{"the start-up", "", ""},
		{"a running game", "  CreateRealTimeThread(function()\n  Sleep(10)\n", "  end)\n"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.where);
		test::ScratchHome home{VEX::kAppName};
		const std::string marker = home / "stuck";
		test::PutEngineTree(home, std::string("function Msg(m)\n"
											  "  if m ~= 'Autorun' then return end\n") +
									  c.wrap +
									  "  DebugPrint('stuck from here\\n')\n"
									  "  local f = io.open('" + marker + "', 'w') f:write('x') f:close()\n"
									  "  string.find(string.rep('a', 100000), '.-.-.-.-b')\n" +
									  c.wrapEnd + "end\n");
		const int watch = inotify_init1(IN_CLOEXEC);
		ASSERT_GE(watch, 0);
		ASSERT_GE(inotify_add_watch(watch, (home / "").c_str(), IN_CLOSE_WRITE), 0);
		test::EngineProcess run(home / "src", "-stdout");
		ASSERT_TRUE(run.Started());
		// The marker, within a minute.
		pollfd marked{watch, POLLIN, 0};
		const bool stuck = poll(&marked, 1, 60000) == 1;
		close(watch);
		EXPECT_TRUE(stuck) << "the script never reached its long call";
		run.Signal(SIGTERM);
		// The bound is 10 s for the scripts and 1 s for the thread, and a few
		// seconds for the teardown.
		const test::EngineRun ended = run.Finish(60);
		EXPECT_EQ(ended.code, 255) << "the run did not end within a minute of the signal";
		EXPECT_NE(ended.out.find("stuck from here"), std::string::npos) << ended.out;
		EXPECT_NE(ended.out.find("the process ends"), std::string::npos) << ended.out;
	}
}

// The lines of a file. A line that a kill cut short holds zero bytes where
// the write did not arrive: it reads as empty, and a line written after it
// on the same line keeps only its own text.
std::vector<std::string> ReadLines(const std::string& path)
{
	std::vector<std::string> lines;
	std::ifstream file(path, std::ios::binary);
	for (std::string line; std::getline(file, line);) {
		const size_t zero = line.rfind('\0');
		lines.push_back(zero == std::string::npos ? line : line.substr(zero + 1));
	}
	return lines;
}

// A save loop in the engine killed at random moments, each run starting on
// what the last kill left (tests/app/scripts/saveKill.lua): every survivor
// loads, whole, as the last game saved before the kill or the one being saved
// when it came. One run at a time; a last run only loads. A record line that
// the kill cut short is not read.
TEST(SaveLoadRunSlow, AKillAtAnyMomentOfASaveLeavesTheOldGameOrTheNewOne)
{
	constexpr int kKills = 100;
	test::ScratchHome home{VEX::kAppName};
	PutWalkMap(home);
	home.Root().Put("saves/.keep", "");
	const std::string code = test::ReadSourceFile("tests/app/scripts/saveKill.lua");
	ASSERT_FALSE(code.empty());
	const std::string record = home / "record";
	std::mt19937 random(std::random_device{}());
	std::uniform_int_distribution<int> moment(0, 400); // ms into the saves
	int lastSaved = 0, newer = 0;
	for (int round = 0; round <= kKills; ++round) {
		SCOPED_TRACE("run " + std::to_string(round));
		const char* mode = round == 0 ? "first" : round == kKills ? "last" : "next";
		test::PutEngineTree(home, "SaveFolder = '" + home / "saves/" + "'\nMapFolder = '" + home / "Maps/Walk/" +
									  "'\nRecord = '" + record + "'\nRound = " + std::to_string(round) +
									  "\nMode = '" + mode + "'\n" + code);
		{
			test::EngineProcess run(home / "src", "-stdout");
			ASSERT_TRUE(run.Started());
			if (round < kKills) {
				ASSERT_TRUE(run.WaitForOutput("looping", 120)) << run.Output();
				// The random moment is the point of the test, not a wait.
				std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
				run.Signal(SIGKILL);
			}
			run.Finish(120);
		}
		// This run's lines: those after its "begin".
		const std::vector<std::string> all = ReadLines(record);
		const std::string begin = "begin " + std::to_string(round);
		auto first = std::find(all.rbegin(), all.rend(), begin);
		ASSERT_NE(first, all.rend()) << "no " << begin;
		const std::vector<std::string> lines(first.base(), all.end());
		if (round > 0) {
			ASSERT_FALSE(lines.empty());
			int generation = -1;
			char whole[8] = "";
			ASSERT_EQ(sscanf(lines[0].c_str(), "loaded %d %7s", &generation, whole), 2) << lines[0];
			EXPECT_STREQ(whole, "whole") << "a pair of two saves loaded";
			EXPECT_TRUE(generation == lastSaved || generation == lastSaved + 1)
				<< "loaded game " << generation << " after game " << lastSaved << " was saved";
			newer += generation == lastSaved + 1;
			lastSaved = generation;
		}
		for (const std::string& line : lines) {
			int generation;
			if (sscanf(line.c_str(), "saved %d", &generation) == 1)
				lastSaved = generation;
			EXPECT_EQ(line.find("failed"), std::string::npos) << line;
		}
	}
	printf("%d kills: each survivor loaded whole, %d as the game being saved, %d as the one before it\n", kKills,
		   newer, kKills - newer);
}

} // namespace
