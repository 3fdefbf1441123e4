// An engine run whose scripts drive the camera tables on a small map
// (tests/app/scripts/camera.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

TEST(CameraScriptRun, ViewsLockAndFieldOfViewThroughTheFrames)
{
	// Without this check a script that couldn't be read would leave an autorun holding just the
	// MapFolder line.
	const std::string code = test::ReadCheckedScript("tests/app/scripts/camera.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	// The generated MapFolder assignment precedes the script's text, so the global is set before
	// the script's own lines run.
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		// Removing both names keeps the run headless even from a desktop session.
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz camera run natives",
			test::RegisterFlatMapNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
		::testing::AllOf(::testing::HasSubstr("camera run done\n"), ::testing::Not(::testing::HasSubstr("camera check failed")),
			::testing::HasSubstr("camera ok\n")));
}

} // namespace
