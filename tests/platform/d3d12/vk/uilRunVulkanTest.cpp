// The interface of an engine run on the processor driver, drawn by a script
// renderer as the game draws it: text of the system's fonts and a picture of
// a texture file (tests/app/scripts/uilGolden.lua). The screenshot the run
// writes, with the interface, is compared with a stored image;
// MIRT_WRITE_GOLDENS=1 writes it instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageSave.h"
#include "MOR/images/reDataFormat.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"

namespace {

constexpr int32_t kUILShotWidth = 320, kUILShotHeight = 180;

void RegisterUILRunNatives(lua_State*) {}

// An RGBA picture written as a PNG at path under home (the writer goes
// through the mounts).
void PutPNG(const test::ScratchHome& home, const std::string& path, const std::vector<uint8_t>& rgba, int32_t width,
			int32_t height)
{
	home.Root().Put(path, "");
	ASSERT_EQ(FS::Mount("", FS::mfWrite, "uilpng", new FS::CWinFS()), nullptr);
	const char* error =
		MOR::SaveImagePNG((home / path).c_str(), rgba.data(), width, height, width * 4, MOR::fmt_unorm8_c4, 0);
	FS::UnmountByLabel("uilpng");
	ASSERT_EQ(error, nullptr) << path;
}

// A 32 x 32 picture of four tiles (red, green, blue, and a grey ramp) with a
// white diagonal, written as a PNG the engine loads as a texture.
void PutTilesPicture(const test::ScratchHome& home, const std::string& path)
{
	std::vector<uint8_t> rgba(32 * 32 * 4);
	for (int32_t y = 0; y < 32; ++y)
		for (int32_t x = 0; x < 32; ++x) {
			uint8_t* p = &rgba[size_t(y * 32 + x) * 4];
			const int32_t tile = (y / 16) * 2 + x / 16;
			const uint8_t ramp = uint8_t(x % 16 * 17);
			const uint8_t colours[4][3] = {{220, 40, 40}, {40, 200, 60}, {40, 80, 220}, {ramp, ramp, ramp}};
			p[0] = colours[tile][0], p[1] = colours[tile][1], p[2] = colours[tile][2], p[3] = 255;
			if (x == y)
				p[0] = p[1] = p[2] = 255;
		}
	PutPNG(home, path, rgba, 32, 32);
}

// Runs the checked script in home with ShotPath set to shot, expecting the
// script's ok line, no failed check and no report of the validation layer.
void RunUILScript(const test::ScratchHome& home, const char* script, const std::string& shot, const std::string& tag)
{
	const std::string code = test::ReadCheckedScript(script);
	ASSERT_FALSE(code.empty());
	test::LinkContentShaders(home);
	test::PutEngineTree(home, "ShotPath = '" + shot + "'\n" + code);
	auto run = [&home] { test::RunOffscreenEngineInThisProcess(home, "zz uil run natives", RegisterUILRunNatives); };
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr(tag + " ok\n"),
								 ::testing::Not(::testing::HasSubstr(tag + " check failed")),
								 ::testing::Not(::testing::HasSubstr("vulkan validation:"))));
}

std::vector<uint8_t> ReadUILShot(const test::ScratchHome& home, const std::string& shot)
{
	int32_t width = 0, height = 0;
	std::vector<uint8_t> rgba = test::ReadScreenshotRgba(home / "", shot.c_str(), width, height);
	EXPECT_FALSE(rgba.empty()) << "no screenshot " << shot;
	EXPECT_EQ(width, kUILShotWidth);
	EXPECT_EQ(height, kUILShotHeight);
	return rgba;
}

TEST(VulkanUILRun, TextAndAPictureMatchTheStoredImage)
{
	test::ScratchHome home{VEX::kAppName};
	PutTilesPicture(home, "src/UI/Tiles.png");
	RunUILScript(home, "tests/app/scripts/uilGolden.lua", "uil.png", "uilgolden");
	const std::vector<uint8_t> rgba = ReadUILShot(home, "uil.png");
	ASSERT_FALSE(rgba.empty());
	constexpr char kGolden[] = MIRT_GPU_TEST_DIR "/goldens/uilTextPicture.png";
	if (test::ExpectMatchesGolden(rgba, kUILShotWidth, kUILShotHeight, kGolden))
		GTEST_SKIP() << "wrote " << kGolden;
}

} // namespace
