// The engine on the processor driver draws a procedural mesh: a script builds
// the wire sphere on a code-built object (tests/app/scripts/procMeshSphere.lua)
// and the screenshot it writes two frames later is compared with a stored
// image. MIRT_WRITE_GOLDENS=1 writes the image instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MOR/images/crImageLoad.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"

namespace {

constexpr int32_t kSphereWidth = 320, kSphereHeight = 180;
constexpr char kSphereGolden[] = MIRT_GPU_TEST_DIR "/goldens/procMeshSphere.png";

void RegisterProcMeshRunNatives(lua_State*) {}

TEST(VulkanProcMeshRun, AScriptBuiltSphereMatchesItsStoredImage)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/procMeshSphere.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::LinkContentShaders(home);
	test::PutEngineTree(home, "ShotPath = 'sphere.png'\n" + code);
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		setenv("SDL_VIDEODRIVER", "offscreen", 1);
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz procedural mesh run natives",
									 RegisterProcMeshRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("procmesh ok\n"),
								 ::testing::Not(::testing::HasSubstr("procmesh check failed"))));

	std::string shot;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(home / ""))
		if (entry.path().filename() == "sphere.png")
			shot = entry.path().string();
	std::ifstream file(shot, std::ios::binary);
	ASSERT_TRUE(file) << "no screenshot";
	const std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	MOR::TImageData image;
	MOR::DecodeImage(png.data(), png.size(), image);
	// The screenshot has no alpha: its texels are widened to opaque RGBA.
	const int32_t channels = image.format == MOR::fmt_unorm8_c3 ? 3 : image.format == MOR::fmt_unorm8_c4 ? 4 : 0;
	ASSERT_NE(channels, 0) << "format " << image.format;
	std::vector<uint8_t> rgba(size_t(image.width) * image.height * 4, 0xFF);
	const auto* pixels = static_cast<const uint8_t*>(image.level[0][0].pixels);
	for (int32_t y = 0; y < image.height; ++y)
		for (int32_t x = 0; x < image.width; ++x)
			std::copy_n(pixels + size_t(y) * image.level[0][0].pitch + size_t(x) * channels, 3,
						rgba.begin() + (ptrdiff_t(y) * image.width + x) * 4);
	if (test::ExpectMatchesGolden(rgba, kSphereWidth, kSphereHeight, kSphereGolden))
		GTEST_SKIP() << "wrote " << kSphereGolden;
}

} // namespace
