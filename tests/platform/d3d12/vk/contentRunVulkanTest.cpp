// The default content as a user starts it, headless on the processor driver:
// the engine run from the build folder in game mode (the script pack, the
// generated assets beside it) with -check under the validation layer starts
// the skirmish, passes its checks, writes its first look and ends by itself;
// the opening view held still matches its stored image; an area's fault fails
// the run without stopping it; without a render device the run says so in one
// line and fails.
#include "tests/app/appTestSupport.h"
#include "tests/app/engineRunSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mirtPaths.h"

namespace {

const std::string kBuildFolder = std::filesystem::path(MIRT_EXECUTABLE).parent_path().string();

// The opening view is compared at a quarter of its size, each pixel the mean
// of a 4 x 4 block: the stored image stays small and a pixel's noise is
// averaged with its neighbours'. Two runs on the processor driver differ by
// about 47 dB at full size; a missing object or a moved camera costs far more.
constexpr int32_t kOpeningViewScale = 4;
constexpr double kOpeningViewMinimumDb = 40.0;

// rgba (width x height) with each scale x scale block averaged into one pixel.
std::vector<uint8_t> Shrunk(const std::vector<uint8_t>& rgba, int32_t width, int32_t height, int32_t scale)
{
	const int32_t w = width / scale, h = height / scale;
	std::vector<uint8_t> small(size_t(w) * h * 4);
	for (int32_t y = 0; y < h; ++y)
		for (int32_t x = 0; x < w; ++x)
			for (int32_t c = 0; c < 4; ++c) {
				int32_t sum = 0;
				for (int32_t dy = 0; dy < scale; ++dy)
					for (int32_t dx = 0; dx < scale; ++dx)
						sum += rgba[(size_t(y * scale + dy) * width + size_t(x * scale + dx)) * 4 + size_t(c)];
				small[(size_t(y) * w + size_t(x)) * 4 + size_t(c)] = uint8_t((sum + scale * scale / 2) / (scale * scale));
			}
	return small;
}

TEST(ContentRun, TheSkirmishStartsPassesItsChecksAndEndsWithAFirstLookAndASummary)
{
	test::ScratchHome home;
	test::EngineProcess process(kBuildFolder, "-check -seconds 1");
	const test::EngineRun run = process.Finish(300);
	EXPECT_EQ(run.code, 0) << run.out << run.errors;
	EXPECT_EQ(run.errors.find("vulkan validation"), std::string::npos) << run.errors;

	std::smatch checks;
	ASSERT_TRUE(std::regex_search(run.out, checks, std::regex("content checks: (\\d+) passed, (\\d+) failed\n")))
		<< run.out;
	EXPECT_GE(std::stoi(checks[1]), 4);
	EXPECT_EQ(checks[2], "0") << run.out;
	EXPECT_EQ(run.out.find(": FAILED\n"), std::string::npos) << run.out;

	std::smatch summary;
	ASSERT_TRUE(std::regex_search(run.out, summary,
								  std::regex("mirt: frames (\\d+), objects (\\d+), errors (\\d+), load (\\d+) ms, "
											 "frame cpu (\\d+\\.\\d\\d) ms, gpu (\\d+\\.\\d\\d) ms "
											 "\\(medians of (\\d+) frames\\)\n")))
		<< run.out;
	EXPECT_GT(std::stoi(summary[1]), 0);
	EXPECT_GT(std::stoi(summary[2]), 0);
	EXPECT_EQ(summary[3], "0") << run.out;
	// The engine's own frame statistics reach the summary.
	EXPECT_GT(std::stoi(summary[7]), 0) << run.out;
	EXPECT_GT(std::stod(summary[5]), 0.0) << run.out;
	EXPECT_GT(std::stod(summary[6]), 0.0) << run.out;

	// The first look shows the scene: sky and ground, not one colour.
	std::smatch shot;
	ASSERT_TRUE(std::regex_search(run.out, shot, std::regex("mirt: screenshot (/[^\n]*mirt-first-look\\.png)\n")))
		<< run.out;
	const std::filesystem::path path = shot[1].str();
	EXPECT_EQ(path.string().rfind(home / "", 0), 0u) << path << " lies outside the user's folders";
	int32_t width = 0, height = 0;
	const std::vector<uint8_t> rgba = test::ReadScreenshotRgba(path.parent_path(), "mirt-first-look.png", width, height);
	ASSERT_EQ(rgba.size(), size_t(1280) * 720 * 4);
	std::set<uint32_t> colours;
	for (size_t i = 0; i < rgba.size() && colours.size() < 16; i += 4 * 97)
		colours.insert(uint32_t(rgba[i]) | uint32_t(rgba[i + 1]) << 8 | uint32_t(rgba[i + 2]) << 16);
	EXPECT_GE(colours.size(), 2u);
}

// The opening view, held still at a fixed game time with the random draws
// seeded (-still), against a stored image. What the processor driver leaves
// to chance (the fire's particles draw from a generator the engine's threads
// share) keeps a few pixels from matching exactly: the whole picture is held
// to a peak signal-to-noise ratio instead.
TEST(ContentRun, TheOpeningViewHeldStillMatchesItsStoredImage)
{
	test::ScratchHome home;
	test::EngineProcess process(kBuildFolder, "-still 3000");
	const test::EngineRun run = process.Finish(300);
	ASSERT_EQ(run.code, 0) << run.out << run.errors;
	std::smatch shot;
	ASSERT_TRUE(std::regex_search(run.out, shot, std::regex("mirt: screenshot (/[^\n]*mirt-first-look\\.png)\n")))
		<< run.out;
	const std::filesystem::path path = shot[1].str();
	int32_t width = 0, height = 0;
	const std::vector<uint8_t> rgba = test::ReadScreenshotRgba(path.parent_path(), "mirt-first-look.png", width, height);
	ASSERT_EQ(rgba.size(), size_t(1280) * 720 * 4);
	constexpr char kGolden[] = MIRT_GPU_TEST_DIR "/goldens/contentOpeningView.png";
	if (test::ExpectGoldenPsnr(Shrunk(rgba, width, height, kOpeningViewScale), width / kOpeningViewScale,
							   height / kOpeningViewScale, kGolden, kOpeningViewMinimumDb))
		GTEST_SKIP() << "wrote " << kGolden;
}

// A fault of one area, run from a copy of the source tree in tool mode (with
// the build's assets linked in): the others still start, the run still ends by
// itself, and its summary and exit code report the fault.
TEST(ContentRun, AnAreasFaultIsLoggedCountedAndFailsTheRunThatGoesOn)
{
	test::ScratchHome home;
	const std::filesystem::path tree = home / "tree";
	std::filesystem::copy(MIRT_SOURCE_ROOT "/content", tree, std::filesystem::copy_options::recursive);
	for (const char* folder : {"CommonAssets", "UI", "Maps"})
		std::filesystem::create_directory_symlink(std::filesystem::path(kBuildFolder) / folder, tree / folder);
	home.Root().Put("tree/Mirt/Lua/Audio.lua", "Audio = {}\n"
										   "function Msg() end\n"
										   "function Audio.OnStart() local speakers speakers.Play() end\n");
	const test::EngineRun run = test::RunEngine(tree, "-tup=x -unpacked -stdout -seconds 0");
	EXPECT_EQ(run.code, 1) << run.out;
	EXPECT_NE(run.out.find("[ERROR] Mirt/Lua/Audio.lua replaced Msg"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("[LUA ERROR] Audio.OnStart: "), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("attempt to index a nil value (local 'speakers')"), std::string::npos) << run.out;
	std::smatch summary;
	ASSERT_TRUE(std::regex_search(run.out, summary, std::regex("mirt: frames \\d+, objects \\d+, errors (\\d+), ")))
		<< run.out;
	EXPECT_GE(std::stoi(summary[1]), 2);
}

TEST(ContentRun, WithoutARenderDeviceTheRunSaysSoInOneLineAndFails)
{
	test::ScratchHome home;
	// The loader finds no driver: the device cannot be made.
	home.Set("VK_ICD_FILENAMES", "/nonexistent.json");
	home.Set("VK_DRIVER_FILES", "/nonexistent.json");
	const test::EngineRun run = test::RunEngine(kBuildFolder, "");
	EXPECT_NE(run.code, 0) << run.out;
	EXPECT_EQ(run.out, "mirt: no render device (Vulkan)\n") << run.errors;
}

} // namespace
