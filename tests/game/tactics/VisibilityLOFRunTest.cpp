// An engine run whose script (scripts/lineOfFire.lua) asks whether a shot
// gets through, in the open and through a wall it places, on the slab
// fixture map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/appTestSupport.h"
#include "tests/game/slabMapRunSupport.h"

namespace {

TEST(VisibilityLOFRun, ScriptsAskWhetherAShotGetsThrough)
{
	const std::string code = test::ReadCheckedScript("tests/game/tactics/scripts/lineOfFire.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz line of fire run natives",
									 test::RegisterSlabMapNatives);
	};
	using ::testing::HasSubstr;
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(HasSubstr("line of fire ok"), ::testing::Not(HasSubstr("line of fire check failed"))));
}

} // namespace
