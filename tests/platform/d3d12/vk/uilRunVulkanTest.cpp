// The interface of an engine run on the processor driver, drawn by a script
// renderer as the game draws it: text of the system's fonts and a picture of
// a texture file (tests/app/scripts/uilGolden.lua), and the satellite view
// drawn through its corner masks (tests/app/scripts/uilSatellite.lua). The
// runs write screenshots with the interface; the first is compared with a
// stored image (MIRT_WRITE_GOLDENS=1 writes it instead), the second pixel by
// pixel with the sectors it marks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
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

// The satellite view's pieces, 32 x 32, in their unturned placement: each
// the union of the quarters its corner mask names (bit 0 up-left, 1
// up-right, 2 down-right, 3 down-left), white and opaque there and clear
// elsewhere.
void PutSatelliteMasks(const test::ScratchHome& home)
{
	const int kQuarters[6] = {15, 14, 12, 8, 0, 10};
	for (int image = 0; image < 6; ++image) {
		std::vector<uint8_t> rgba(32 * 32 * 4, 0);
		for (int32_t y = 0; y < 32; ++y)
			for (int32_t x = 0; x < 32; ++x) {
				const int quarter = y < 16 ? (x < 16 ? 1 : 2) : (x < 16 ? 8 : 4);
				if (kQuarters[image] & quarter)
					std::fill_n(&rgba[size_t(y * 32 + x) * 4], 4, uint8_t(255));
			}
		PutPNG(home, "src/UI/SatelliteView/Mask" + std::to_string(image) + ".noexpand.png", rgba, 32, 32);
	}
}

// The satellite picture shows in the marked sectors and nowhere else: not
// in the unmarked ones, not past the grid's box, where the unmasked corner
// pieces reach half a sector.
TEST(VulkanUILRun, TheSatelliteViewShowsItsPictureInTheMarkedSectorsOnly)
{
	test::ScratchHome home{VEX::kAppName};
	PutSatelliteMasks(home);
	std::vector<uint8_t> flat(96 * 64 * 4);
	for (size_t i = 0; i < flat.size(); i += 4)
		flat[i] = 224, flat[i + 1] = 160, flat[i + 2] = 32, flat[i + 3] = 255;
	PutPNG(home, "src/UI/Satellite.png", flat, 96, 64);
	RunUILScript(home, "tests/app/scripts/uilSatellite.lua", "satellite.png", "uilsat");
	const std::vector<uint8_t> rgba = ReadUILShot(home, "satellite.png");
	ASSERT_FALSE(rgba.empty());
	const auto colourAt = [&](int32_t x, int32_t y) {
		const uint8_t* p = &rgba[size_t(y * kUILShotWidth + x) * 4];
		return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
	};
	const auto near = [](uint32_t a, uint32_t b) {
		for (int shift = 0; shift <= 16; shift += 8)
			if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 3)
				return false;
		return true;
	};
	constexpr uint32_t kPicture = 0xE0A020, kBackground = 0x102030;
	// Sectors of 80 x 60 from (40, 30); the script marks sectors 1, 5 and 6.
	const bool marked[6] = {true, false, false, false, true, true};
	int wrong = 0;
	for (int sector = 0; sector < 6; ++sector)
		for (int i = 1; i <= 9; i += 2)
			for (int j = 1; j <= 9; j += 2) {
				const int32_t x = 40 + sector % 3 * 80 + i * 8, y = 30 + sector / 3 * 60 + j * 6;
				const uint32_t expected = marked[sector] ? kPicture : kBackground;
				if (!near(colourAt(x, y), expected) && ++wrong <= 8)
					ADD_FAILURE() << "sector " << sector + 1 << " at (" << x << ", " << y << "): " << std::hex
								  << colourAt(x, y) << " where " << expected;
			}
	// Past the box, beside the marked sectors.
	for (const auto& [x, y] : {std::pair{25, 60}, {60, 20}, {200, 165}, {295, 120}})
		EXPECT_TRUE(near(colourAt(x, y), kBackground)) << "(" << x << ", " << y << "): " << std::hex << colourAt(x, y);
	EXPECT_EQ(wrong, 0);
}

} // namespace
