// An engine run, headless on the null GPU, whose start-up script starts the
// render engine; a test hook asks for a video mode, and the scripts hear
// "OnDeviceReset" after the next frame has applied it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "BT/frame/btRenderEngine.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"

namespace {

void RegisterRenderEngineRunNatives(lua_State* L)
{
	lua_register(L, "RequestTestVideoMode", [](lua_State*) {
		BT::RequestVideoModeChange(640, 360, 0, 0, true, false);
		return 0;
	});
}

TEST(RenderEngineRun, AStartedEngineLogsItsGraphicsAndResetsTheDeviceOnAModeChange)
{
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "function PP_Rebuild() DebugPrint('post-process rebuilt\\n') end\n"
							  "function OnDeviceReset()\n"
							  "  DebugPrint('device reset\\n')\n"
							  "  quit()\n"
							  "end\n"
							  "DebugPrint('no display: ' .. tostring(InitRenderEngine()) .. '\\n')\n"
							  "RequestTestVideoMode()\n");
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz render engine run natives",
									 RegisterRenderEngineRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("no display: true\n"), ::testing::HasSubstr("*** graphics info"),
								 ::testing::HasSubstr("API                            \td3d12\r\n"),
								 ::testing::HasSubstr("GPU Dedicated Video Memory     \t4096 MB\r\n"),
								 ::testing::HasSubstr("post-process rebuilt\n"),
								 ::testing::HasSubstr("ChangeVideoMode end."), ::testing::HasSubstr("device reset\n"),
								 ::testing::Not(::testing::HasSubstr("is defined twice"))));
}

// Runs a checked script headless on the null GPU: it must print its ok line
// and no failed check.
void ExpectCheckedRenderEngineRun(const char* path, const char* okLine)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string script = test::ReadCheckedScript(path);
	ASSERT_FALSE(script.empty()) << path;
	test::PutEngineTree(home, script);
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz render engine run natives",
									 RegisterRenderEngineRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr(okLine), ::testing::Not(::testing::HasSubstr("check failed"))));
}

// Scene frames of a map publish the times they show: after 30 frames both
// presented times have advanced and the presented clock is set.
TEST(RenderEngineRun, ThirtySceneFramesAdvanceThePresentedTimes)
{
	ExpectCheckedRenderEngineRun("tests/app/scripts/presentedTimes.lua", "presented times ok\n");
}

// The graph's rebuild requests through the engine: once at start-up, once
// for a changed watched setting, twice for a raw-output path (set, emptied).
TEST(RenderEngineRun, WatchedSettingsAskTheScriptsToDescribeThePostProcessGraphAgain)
{
	ExpectCheckedRenderEngineRun("tests/app/scripts/postProcessRebuild.lua", "post-process rebuild ok\n");
}

} // namespace
