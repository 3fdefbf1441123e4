// An engine run whose script checks the plane geometry functions: a convex
// hull of random points against one built in the script, and circles and
// crossings at their edges (tests/app/scripts/geometry.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/appGameApp.h"
#include "tests/app/appTestSupport.h"

namespace {

TEST(GeometryScriptRun, HullsCirclesAndCrossingsAgreeWithTheScriptsOwn)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadSourceFile("tests/app/scripts/geometry.lua");
	ASSERT_FALSE(code.empty());
	test::PutEngineTree(home, code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz geometry run natives", [](lua_State*) {});
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("geometry ok\n"),
								 ::testing::Not(::testing::HasSubstr("geometry check failed"))));
}

} // namespace
