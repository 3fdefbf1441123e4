// An engine run, headless, whose script reads the material slot constants
// and the slots' streaming priorities.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/app/appTestSupport.h"

namespace {

TEST(MaterialScriptRun, ScriptsSeeTheSlotConstantsAndStreamingPriorities)
{
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "DebugPrint(string.format('material values: %s %s %s %s %s\\n', const.mapInvalid,\n"
							  "  const.mapNormal, const.mapSpecial, GetEngineVar('bt.', 'StreamingNormalPriority'),\n"
							  "  GetEngineVar('bt.', 'StreamingSpecialPriority')))\n"
							  "quit()\n");
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz material run natives", [](lua_State*) {});
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), ::testing::HasSubstr("material values: -1 2 6 80 60\n"));
}

} // namespace
