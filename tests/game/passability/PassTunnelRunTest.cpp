// An engine run whose script (scripts/passTunnel.lua) rebuilds the slab
// tunnels of the slab fixture map (tests/game/slabMapRunSupport.h) through
// its own cost, capacity and placement globals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/appTestSupport.h"
#include "tests/game/slabMapRunSupport.h"

namespace pass_tunnel_run_test {

TEST(PassTunnelRun, TheScriptsPlaceDropsClimbsAndStairsOfTheFixtureMap)
{
	const std::string code = test::ReadCheckedScript("tests/game/passability/scripts/passTunnel.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz pass tunnel natives",
									 test::RegisterSlabMapNatives);
	};
	using ::testing::HasSubstr;
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(HasSubstr("passtunnel ok"), ::testing::Not(HasSubstr("passtunnel check failed"))));
}

} // namespace pass_tunnel_run_test
