// An engine run whose script checks the plane geometry functions: a convex
// hull of random points against one built in the script, and circles and
// crossings at their edges (tests/app/scripts/geometry.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/appGameApp.h"
#include "tests/app/appTestSupport.h"

namespace {

TEST(GeometryScriptRun, HullsCirclesAndCrossingsAgreeWithTheScriptsOwn)
{
	test::ScratchHome home{VEX::kAppName};
	std::ifstream file(MIRT_SOURCE_ROOT "/tests/app/scripts/geometry.lua", std::ios::binary);
	std::stringstream code;
	code << file.rdbuf();
	ASSERT_FALSE(code.str().empty());
	home.Root().Put("src/a/b/developer.lua", "-- a developer's tree");
	home.Root().Put("src/CommonLua/Core/autorun.lua", code.str());
	auto run = [&home] {
		test::RunEngineInThisProcess(home, home / "data/Quorvane 3/logs/", "zz geometry run natives", [](lua_State*) {});
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("geometry ok\n"),
								 ::testing::Not(::testing::HasSubstr("geometry check failed"))));
}

} // namespace
