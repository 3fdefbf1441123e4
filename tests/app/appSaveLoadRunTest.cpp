// Engine runs whose scripts save and load a game as a game does, through the
// whole engine: the map, the pass grids, the objects and the script state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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

// A quit asked for while the game thread is stuck in one long native call
// (a pattern search that would run for ages) ends the process within the
// shutdown's bound, its log written out. The script writes a marker file
// right before the call; the signal goes once the marker is closed.
TEST(SaveLoadRun, AQuitEndsARunStuckInANativeCallWithinTheShutdownBound)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string marker = home / "stuck";
	test::PutEngineTree(home, "function Msg(m)\n"
							  "  if m ~= 'Autorun' then return end\n"
							  "  DebugPrint('stuck from here\\n')\n"
							  "  local f = io.open('" + marker + "', 'w') f:write('x') f:close()\n"
							  "  string.find(string.rep('a', 100000), '.-.-.-.-b')\n"
							  "end\n");
	const int watch = inotify_init1(IN_CLOEXEC);
	ASSERT_GE(watch, 0);
	ASSERT_GE(inotify_add_watch(watch, (home / "").c_str(), IN_CLOSE_WRITE), 0);
	int out[2];
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addchdir_np(&actions, (home / "src").c_str());
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	const char* argv[] = {"sh", "-c", "unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR; exec '" MIRT_EXECUTABLE "' -stdout",
						  nullptr};
	pid_t pid = -1;
	ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	// The marker, within a minute.
	pollfd marked{watch, POLLIN, 0};
	const bool stuck = poll(&marked, 1, 60000) == 1;
	close(watch);
	EXPECT_TRUE(stuck) << "the script never reached its long call";
	kill(pid, SIGTERM);
	// The bound is 10 s for the scripts and 1 s for the thread; the end of
	// the output is the end of the process.
	std::string text;
	char buffer[4096];
	bool ended = false;
	for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);;) {
		const auto left =
			std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
		pollfd p{out[0], POLLIN, 0};
		if (left <= 0 || poll(&p, 1, int(left)) == 0)
			break;
		const ssize_t n = read(out[0], buffer, sizeof buffer);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			ended = true;
			break;
		}
		text.append(buffer, size_t(n));
	}
	close(out[0]);
	if (!ended)
		kill(pid, SIGKILL);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	EXPECT_TRUE(ended) << "the run did not end within a minute of the signal";
	EXPECT_NE(text.find("stuck from here"), std::string::npos) << text;
	EXPECT_NE(text.find("the process ends"), std::string::npos) << text;
}

} // namespace
