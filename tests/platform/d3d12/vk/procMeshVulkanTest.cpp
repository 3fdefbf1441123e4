// The engine on the processor driver draws code-built objects: a script
// builds the wire sphere on a procedural mesh (tests/app/scripts/
// procMeshSphere.lua) or places a text label (textLabel.lua), and the
// screenshot it writes a few frames later is compared with a stored image.
// MIRT_WRITE_GOLDENS=1 writes the image instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"

namespace {

constexpr int32_t kShotWidth = 320, kShotHeight = 180;
constexpr char kSphereGolden[] = MIRT_GPU_TEST_DIR "/goldens/procMeshSphere.png";
constexpr char kLabelGolden[] = MIRT_GPU_TEST_DIR "/goldens/textLabel.png";

void RegisterProcMeshRunNatives(lua_State*) {}

// Runs the script with ShotPath set to the shot's name, expects its ok line
// and no failed check, and reads the screenshot it wrote.
std::vector<uint8_t> RunCodeBuiltScript(const char* script, const char* shot, const std::string& prefix)
{
	const std::string code = test::ReadCheckedScript(script);
	EXPECT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::LinkContentShaders(home);
	test::PutEngineTree(home, "ShotPath = '" + std::string(shot) + "'\n" + code);
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		setenv("SDL_VIDEODRIVER", "offscreen", 1);
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz procedural mesh run natives",
									 RegisterProcMeshRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr(prefix + " ok\n"),
								 ::testing::Not(::testing::HasSubstr(prefix + " check failed"))));
	int32_t width = 0, height = 0;
	std::vector<uint8_t> rgba = test::ReadScreenshotRgba(home / "", shot, width, height);
	EXPECT_FALSE(rgba.empty()) << "no screenshot";
	EXPECT_EQ(width, kShotWidth);
	EXPECT_EQ(height, kShotHeight);
	return rgba;
}

TEST(VulkanProcMeshRun, AScriptBuiltSphereMatchesItsStoredImage)
{
	const std::vector<uint8_t> rgba = RunCodeBuiltScript("tests/app/scripts/procMeshSphere.lua", "sphere.png", "procmesh");
	if (!rgba.empty() && test::ExpectMatchesGolden(rgba, kShotWidth, kShotHeight, kSphereGolden))
		GTEST_SKIP() << "wrote " << kSphereGolden;
}

TEST(VulkanProcMeshRun, ATextLabelMatchesItsStoredImage)
{
	const std::vector<uint8_t> rgba = RunCodeBuiltScript("tests/app/scripts/textLabel.lua", "label.png", "label");
	if (!rgba.empty() && test::ExpectMatchesGolden(rgba, kShotWidth, kShotHeight, kLabelGolden))
		GTEST_SKIP() << "wrote " << kLabelGolden;
}

} // namespace
