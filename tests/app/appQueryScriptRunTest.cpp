// An engine run whose scripts query the objects of a small flat map and check
// the answers against loops over the same objects
// (tests/app/scripts/mapQueries.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

TEST(QueryScriptRun, MapQueriesAgreeWithLoopsOverTheSameObjects)
{
	std::ifstream file(MIRT_SOURCE_ROOT "/tests/app/scripts/mapQueries.lua", std::ios::binary);
	std::stringstream code;
	code << file.rdbuf();
	ASSERT_FALSE(code.str().empty());
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("src/a/b/developer.lua", "-- a developer's tree");
	home.Root().Put("src/CommonLua/Core/autorun.lua", "MapFolder = '" + home / "map" + "/'\n" + code.str());
	auto run = [&home] {
		test::RunEngineInThisProcess(home, home / "data/Quorvane 3/logs/", "zz query run natives",
									 test::RegisterFlatMapNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("query ok"), ::testing::Not(::testing::HasSubstr("query check failed"))));
}

} // namespace
