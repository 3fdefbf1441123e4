// An engine run whose scripts use the editor's grid tools on a small flat
// map: the asynchronous blur on the workers and at once, and a terrain grid
// fetched (tests/app/scripts/editorBlur.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

TEST(EditorScriptRun, GridBlurCompletesOnTheWorkersAndAtOnce)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/editorBlur.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz editor run natives",
									 test::RegisterFlatMapNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("editor ok"),
								 ::testing::Not(::testing::HasSubstr("editor check failed"))));
}

} // namespace
