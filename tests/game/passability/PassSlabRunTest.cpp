// An engine run whose script (scripts/passSlab.lua) checks the "PassSlab"
// functions on the slab fixture map (tests/game/slabMapRunSupport.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/app/appTestSupport.h"
#include "tests/game/slabMapRunSupport.h"

namespace {

TEST(PassSlabRun, ScriptsFindSlabsStepsAndBordersOnTheFixtureMap)
{
	std::ifstream file(MIRT_SOURCE_ROOT "/tests/game/passability/scripts/passSlab.lua", std::ios::binary);
	std::stringstream code;
	code << file.rdbuf();
	ASSERT_FALSE(code.str().empty());
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("src/a/b/developer.lua", "-- a developer's tree");
	home.Root().Put("src/CommonLua/Core/autorun.lua", "MapFolder = '" + home / "map" + "/'\n" + code.str());
	auto run = [&home] {
		test::RunEngineInThisProcess(home, home / "data/Quorvane 3/logs/", "zz slab map natives",
									 test::RegisterSlabMapNatives);
	};
	using ::testing::HasSubstr;
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(HasSubstr("passslab ok"), ::testing::Not(HasSubstr("passslab check failed")),
								 HasSubstr("VEX::l_ForEachPassSlab: terrain"), HasSubstr("VEX::l_IsPassSlab: pt.IsValid()"),
								 HasSubstr("VEX::l_SnapToPassSlabSegment: pPFContext"),
								 HasSubstr("VEX::l_CollidePassSpheroid: pt.IsValidZ()")));
}

} // namespace
