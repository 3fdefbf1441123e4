// An engine run whose script (scripts/passTunnel.lua) rebuilds the slab
// tunnels of the slab fixture map (tests/game/slabMapRunSupport.h) through
// its own cost, capacity and placement globals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/app/appTestSupport.h"
#include "tests/game/slabMapRunSupport.h"

namespace pass_tunnel_run_test {

TEST(PassTunnelRun, TheScriptsPlaceDropsClimbsAndStairsOfTheFixtureMap)
{
	std::ifstream file(MIRT_SOURCE_ROOT "/tests/game/passability/scripts/passTunnel.lua", std::ios::binary);
	std::stringstream code;
	code << file.rdbuf();
	ASSERT_FALSE(code.str().empty());
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("src/a/b/developer.lua", "-- a developer's tree");
	home.Root().Put("src/CommonLua/Core/autorun.lua", "MapFolder = '" + home / "map" + "/'\n" + code.str());
	auto run = [&home] {
		test::RunEngineInThisProcess(home, home / "data/Quorvane 3/logs/", "zz pass tunnel natives",
									 test::RegisterSlabMapNatives);
	};
	using ::testing::HasSubstr;
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(HasSubstr("passtunnel ok"), ::testing::Not(HasSubstr("passtunnel check failed"))));
}

} // namespace pass_tunnel_run_test
