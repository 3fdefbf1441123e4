// An engine run whose scripts save a map's objects with __DumpObjPropsForSave
// in both forms and place them again on fresh maps
// (tests/app/scripts/objectStream.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/app/appTestSupport.h"
#include "tests/app/objectMapRunSupport.h"

namespace {

TEST(ObjectStreamRun, DumpedObjectsComeBackFromBothFormsOnFreshMaps)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/objectStream.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "__cobjectToCObject = {}\nStreamMapFolder = '" + home / "map" + "'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz stream run natives",
									 test::RegisterObjectMapNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("object stream ok\n"),
								 ::testing::Not(::testing::HasSubstr("stream check failed"))));
}

} // namespace
