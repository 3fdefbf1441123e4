// An engine run whose scripts read and change the render settings
// (tests/app/scripts/renderConfig.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "BT/frame/btRenderConfig.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"

namespace {

void RegisterRenderConfigRunNatives(lua_State* L)
{
	// Reads the renderer's own variable at each call, so a script can compare it before and after
	// changing a setting instead of relying on the value the settings report.
	lua_register(L, "NativeFovAngleAutoMinYRad", [](lua_State* L) {
		lua_pushnumber(L, BT::g_FovAngleAutoMinYRad);
		return 1;
	});
}

TEST(RenderConfigRun, ScriptsReadTheDefaultsAndTheirChangesReachTheRenderer)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadCheckedScript("tests/app/scripts/renderConfig.lua");
	ASSERT_FALSE(code.empty());
	test::PutEngineTree(home, code);
	auto run = [&home] {
		// Cleared in the child process only; the run then finds no display to connect to through
		// these variables.
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz render config run natives",
									 RegisterRenderConfigRunNatives);
	};
	// The matchers read the child's error output, and the exit code must be 0 too.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("render config ok\n"),
								 ::testing::Not(::testing::HasSubstr("render config check failed"))));
}

} // namespace
