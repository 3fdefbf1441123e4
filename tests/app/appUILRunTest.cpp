// Engine runs with the table UIL: the start-up splash, the table's names and
// constants, and rebuilds over the frames (tests/app/scripts/uilState.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "BT/ui/btUIL.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"

namespace {

class UILRunRenderer : public BT::IUILRenderer {
public:
	void Render() override { ++m_calls; }
	int m_calls = 0;
};
// Static, since the engine is handed its address and may call it up to the end of the run.
UILRunRenderer s_uilRunRenderer;

void RegisterUILRunNatives(lua_State* L)
{
	lua_register(L, "NativeRegisterUILRenderer", [](lua_State*) {
		BT::UIL::RegisterRenderer(&s_uilRunRenderer, 5);
		return 0;
	});
	lua_register(L, "NativeUILRendererCalls", [](lua_State* L) {
		lua_pushinteger(L, s_uilRunRenderer.m_calls);
		return 1;
	});
}

// The engine run of the script, with the natives, from the source tree
// (tool mode: from its developer folder, with the arguments).
[[noreturn]] void RunUILScript(const test::ScratchHome& home, bool toolMode)
{
	unsetenv("DISPLAY");
	unsetenv("WAYLAND_DISPLAY");
	// This call does not return, so what follows runs in tool mode only.
	if (!toolMode)
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz uil run natives", RegisterUILRunNatives);
	// Tool mode starts in the folder that holds developer.lua, not in src, which is why the shared
	// helper cannot be used. Exit code 90 makes a failed chdir fail the test's check for code 0.
	if (chdir((home / "src/a/b").c_str()) != 0)
		std::exit(90);
	// Static because CommandLineArgs receives a view of it, which has to stay valid while the
	// engine runs and exits.
	static VEX::ParsedCommandLine commandLine;
	const char* argv[] = {"mirt", "-tup=x", "-unpacked"};
	VEX::ParseCommandLine(3, argv, &commandLine);
	VEX::CommandLineArgs = commandLine.View();
	VEX::RegisterLuaModule("zz uil run natives", RegisterUILRunNatives);
	VEX::AppMain();
	// The logs are copied only after AppMain returns, as in the shared helper; the parent process
	// sees nothing but stderr.
	for (const auto& entry : std::filesystem::directory_iterator(test::EngineLogFolder(home))) {
		std::ifstream file(entry.path());
		std::stringstream text;
		text << file.rdbuf();
		fputs(text.str().c_str(), stderr);
	}
	std::exit(VEX::ExitCode.load());
}

class UILRun : public testing::Test {
protected:
	void SetUp() override
	{
		const std::string code = test::ReadCheckedScript("tests/app/scripts/uilState.lua");
		// A fatal failure in SetUp keeps the test body from running, so a missing script does not
		// start an engine.
		ASSERT_FALSE(code.empty());
		test::PutEngineTree(home, code);
	}
	// GoogleTest builds a new fixture for each test, so each gets a fresh home, set up before
	// SetUp runs.
	test::ScratchHome home{VEX::kAppName};
};

TEST_F(UILRun, TheSplashDrawsOnceBeforeTheAutorunAndRebuildsFollowInvalidations)
{
	EXPECT_EXIT(RunUILScript(home, false), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("splash before autorun: 1\n"),
								 ::testing::HasSubstr("consts 32 1024 3 512\n"),
								 ::testing::HasSubstr("native renderer calls 1\n"),
								 ::testing::HasSubstr("splash after rebuild: 1\n"), ::testing::HasSubstr("uil run done\n"),
								 ::testing::Not(::testing::HasSubstr("uil check failed"))));
}

// The same script prints nil here where the source tree run prints 1, so the splash has to stay
// undrawn both before the autorun and after a rebuild.
TEST_F(UILRun, ToolModeDrawsNoSplash)
{
	EXPECT_EXIT(RunUILScript(home, true), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("splash before autorun: nil\n"),
								 ::testing::HasSubstr("splash after rebuild: nil\n"),
								 ::testing::Not(::testing::HasSubstr("uil check failed"))));
}

} // namespace
