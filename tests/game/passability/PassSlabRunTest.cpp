// An engine run whose script (scripts/passSlab.lua) checks the "PassSlab"
// functions on the slab fixture map (tests/game/slabMapRunSupport.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/appTestSupport.h"
#include "tests/game/slabMapRunSupport.h"

namespace {

// Runs the engine on a prepared home folder with the Lua script and judges it by exit code and
// error output. The script must print its closing line, print no failed check, and provoke the
// four listed reports from bad calls.
TEST(PassSlabRun, ScriptsFindSlabsStepsAndBordersOnTheFixtureMap)
{
	const std::string code = test::ReadCheckedScript("tests/game/passability/scripts/passSlab.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz slab map natives",
									 test::RegisterSlabMapNatives);
	};
	using ::testing::HasSubstr;
	// EXPECT_EXIT runs the engine in a child process, so its exit does not end the test program.
	// Exit code 0 alone is not enough, hence the text that must be absent.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(HasSubstr("passslab ok"), ::testing::Not(HasSubstr("passslab check failed")),
								 HasSubstr("VEX::l_ForEachPassSlab: terrain"), HasSubstr("VEX::l_IsPassSlab: pt.IsValid()"),
								 HasSubstr("VEX::l_SnapToPassSlabSegment: pPFContext"),
								 HasSubstr("VEX::l_CollidePassSpheroid: pt.IsValidZ()")));
}

} // namespace
