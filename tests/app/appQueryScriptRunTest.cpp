// An engine run whose scripts query the objects of a small flat map and check
// the answers against loops over the same objects
// (tests/app/scripts/mapQueries.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

TEST(QueryScriptRun, MapQueriesAgreeWithLoopsOverTheSameObjects)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/mapQueries.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz query run natives",
									 test::RegisterFlatMapNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("query ok"), ::testing::Not(::testing::HasSubstr("query check failed"))));
}

} // namespace
