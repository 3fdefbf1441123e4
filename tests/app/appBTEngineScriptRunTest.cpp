// An engine run, headless, whose script checks the renderer's script module
// (tests/app/scripts/btEngineFunctions.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/app/appTestSupport.h"

namespace {

// The two argument errors are expected output: the script has to provoke both and still finish
// with its ok line.
TEST(BTEngineScriptRun, ScriptsSeeTheModulesGlobalsTablesAndConstant)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadCheckedScript("tests/app/scripts/btEngineFunctions.lua");
	ASSERT_FALSE(code.empty());
	test::PutEngineTree(home, code);
	auto run = [&home] {
		// Without either display variable the engine finds no display to open. The lambda runs
		// only in the child process of EXPECT_EXIT, so the other tests keep their environment.
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz bt engine run natives", [](lua_State*) {});
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("bt engine functions ok\n"),
								 ::testing::Not(::testing::HasSubstr("bt engine check failed")),
								 ::testing::HasSubstr("BT::l_ProfilerHUD_AssignColor: Invalid Number of Arguments"),
								 ::testing::HasSubstr("BT::l_IsErrorState: Invalid Number of Arguments")));
}

} // namespace
