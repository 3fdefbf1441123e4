// An engine run whose scripts drive the tactical camera on a small flat map
// (tests/app/scripts/cameraTac.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

TEST(CameraTacScriptRun, ScriptsZoomAndChangeFloorAndHearTheFloorMessage)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/cameraTac.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz cameraTac run natives",
									 test::RegisterFlatMapNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("cameraTac done\n"),
								 ::testing::Not(::testing::HasSubstr("cameraTac check failed"))));
}

} // namespace
