// An engine run whose script (scripts/gamespecific.lua) finds the
// GameSpecific start-up: the table's globals, its constants and config
// variable, and the trailer flag of a trailer beta branch on the fake Steam
// client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/app/appTestSupport.h"
#include "tests/platform/steamFake.h"

namespace {

void RegisterGameSpecificRunNatives(lua_State*) {}

TEST(GameSpecificRun, StartUpRegistersTheTableAndMarksTrailerBranches)
{
	const std::string code = test::ReadCheckedScript("tests/game/tactics/scripts/gamespecific.lua");
	ASSERT_FALSE(code.empty());
	for (const char* beta : {"public-trailer-2", ""}) {
		const bool trailer = *beta != 0;
		test::ScratchHome home{VEX::kAppName};
		test::PutEngineTree(home, std::string("ExpectTrailer = ") + (trailer ? "true" : "nil") + "\n" + code);
		auto run = [&home, beta] {
			static test::FakeSteam fake;
			fake.onBeta = *beta != 0;
			fake.betaName = beta;
			platform::SetSteamBackend(&fake);
			test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz gamespecific run natives",
										 RegisterGameSpecificRunNatives);
		};
		using ::testing::HasSubstr;
		EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
					::testing::AllOf(HasSubstr("gamespecific ok"), ::testing::Not(HasSubstr("check failed"))))
			<< beta;
	}
}

} // namespace
