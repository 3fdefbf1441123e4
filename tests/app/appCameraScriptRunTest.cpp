// An engine run whose scripts drive the camera controllers through their
// tables on a small flat map (tests/app/scripts/cameras.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

TEST(CameraScriptRun, ControllersPlaceTheViewAndReadItBack)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/cameras.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz camera run natives",
									 test::RegisterFlatMapNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("cameras ok"),
								 ::testing::Not(::testing::HasSubstr("cameras check failed"))));
}

} // namespace
