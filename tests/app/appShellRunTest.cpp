// Engine runs that watch the shell as a user sees it: the log while the game
// runs, script errors nobody handles, where the log goes when its folder
// cannot be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/app/appTestSupport.h"
#include "tests/app/engineRunSupport.h"

namespace {

// The log reaches the standard output while the run goes on: the script
// prints a line, then waits (up to a minute) for the test to answer it.
TEST(ShellRun, TheLogIsWrittenAsTheRunGoes)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string answer = home / "answer";
	test::PutEngineTree(home, "function Msg(m)\n"
							  "  if m ~= 'Autorun' then return end\n"
							  "  DebugPrint('waiting for an answer\\n')\n"
							  "  CreateRealTimeThread(function()\n"
							  "    for _ = 1, 6000 do\n"
							  "      local f = io.open('" + answer + "') if f then f:close() break end\n"
							  "      Sleep(10)\n"
							  "    end\n"
							  "    DebugPrint('answered\\n')\n"
							  "    quit()\n"
							  "  end)\n"
							  "end\n");
	test::EngineProcess run(home / "src", "-stdout");
	ASSERT_TRUE(run.Started());
	EXPECT_TRUE(run.WaitForOutput("waiting for an answer", 30)) << "the line was held back:\n" << run.Output();
	home.Root().Put("answer", "");
	const test::EngineRun ended = run.Finish();
	EXPECT_EQ(ended.code, 0) << ended.out;
	EXPECT_NE(ended.out.find("answered"), std::string::npos) << ended.out;
}

// A script thread's error, with no ThreadErrorHandler in the scripts, is
// logged as a script error with the thread's stack.
TEST(ShellRun, AThreadsErrorWithoutAHandlerIsLoggedWithItsStack)
{
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "function Msg(m)\n"
							  "  if m ~= 'Autorun' then return end\n"
							  "  CreateRealTimeThread(function()\n"
							  "    local function Explode() error('the thread broke') end\n"
							  "    Sleep(1)\n"
							  "    Explode()\n"
							  "  end)\n"
							  "  CreateRealTimeThread(function() Sleep(50) quit() end)\n"
							  "end\n");
	const test::EngineRun run = test::RunEngine(home / "src", "-stdout");
	EXPECT_EQ(run.code, 0) << run.out;
	const size_t report = run.out.find("[LUA ERROR]");
	ASSERT_NE(report, std::string::npos) << run.out;
	EXPECT_NE(run.out.find("the thread broke", report), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("Explode", report), std::string::npos) << "the stack names the failing function:\n" << run.out;
}

// A per-user folder that cannot hold the log folder (here a file stands
// where it would be made) sends the log straight into the temporary folder.
TEST(ShellRun, ALogFolderThatCannotBeMadeGivesWayToTheTemporaryFolder)
{
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("blocked", "a file, not a folder");
	home.Set("XDG_DATA_HOME", home / "blocked");
	test::PutEngineTree(home, "function Msg(m)\n"
							  "  if m ~= 'Autorun' then return end\n"
							  "  DebugPrint('logged in the temporary folder\\n')\n"
							  "  quit()\n"
							  "end\n");
	const test::EngineRun run = test::RunEngine(home / "src", "");
	EXPECT_EQ(run.code, 0) << run.errors;
	std::string log;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "tmp")) {
		if (entry.path().extension() != ".log")
			continue;
		EXPECT_EQ(entry.path().parent_path(), std::filesystem::path(home / "tmp")) << entry.path();
		std::ifstream file(entry.path(), std::ios::binary);
		log.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
	}
	EXPECT_NE(log.find("logged in the temporary folder"), std::string::npos) << "no log in " << home / "tmp";
}

// A display that cannot be reached (a stale remote session's) opens no
// window: the run says so and goes on as without a display.
TEST(ShellRun, ADisplayThatCannotBeReachedIsReportedAndTheRunGoesOnWithoutOne)
{
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "DebugPrint('without a display: ' .. tostring(InitRenderEngine()) .. '\\n')\nquit()\n");
	// A local display number that no server listens on.
	home.Set("XAUTHORITY", home / "no-xauthority");
	test::EngineProcess process(home / "src", "-stdout", "unix:9173");
	const test::EngineRun run = process.Finish(120);
	EXPECT_EQ(run.code, 0) << run.out;
	EXPECT_NE(run.out.find("without a display: true"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("No window can be opened (DISPLAY "), std::string::npos) << run.out;
}

} // namespace

// A script that starts the render engine off the main thread (in a handler
// of "Autorun", which runs on a worker while the main thread draws the
// loading frames, or on the game thread) and quits: the engine starts on the
// main thread, and the run ends at once, whole, with a display that cannot
// be reached as without one.
TEST(ShellRun, ARenderEngineStartedOffTheMainThreadQuitsWhole)
{
	const struct {
		const char* where;
		const char* script;
		const char* display;
	} cases[] = {
		{"an Autorun handler", "function Msg(m)\n  if m ~= 'Autorun' then return end\n  %s\nend\n", nullptr},
		{"an Autorun handler, a display that cannot be reached",
		 "function Msg(m)\n  if m ~= 'Autorun' then return end\n  %s\nend\n", "unix:9173"},
		{"the game thread", "CreateRealTimeThread(function()\n  %s\nend)\n", nullptr},
	};
	const std::string start = "DebugPrint('without a display: ' .. tostring(InitRenderEngine()) .. '\\n')\n  quit()";
	for (const auto& c : cases) {
		SCOPED_TRACE(c.where);
		test::ScratchHome home{VEX::kAppName};
		std::string script = c.script;
		script.replace(script.find("%s"), 2, start);
		test::PutEngineTree(home, script);
		home.Set("XAUTHORITY", home / "no-xauthority");
		test::EngineProcess process(home / "src", "-stdout", c.display);
		const test::EngineRun run = process.Finish(60);
		EXPECT_EQ(run.code, 0) << run.out;
		EXPECT_NE(run.out.find("without a display: true"), std::string::npos) << run.out;
		EXPECT_NE(run.out.find("*** graphics info"), std::string::npos) << run.out;
	}
}
