// An engine run whose scripts reload entities, read their states and
// definition tables, compare and split images
// (tests/app/scripts/entityTools.lua); the images it wrote are read back
// after the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageLoad.h"
#include "fuzz/geEntityFileExercise.h"
#include "tests/MOR/images/imageTestSupport.h"
#include "tests/app/appTestSupport.h"

namespace {

struct RunRgb {
	uint8_t r, g, b;
	friend bool operator==(const RunRgb&, const RunRgb&) = default;
};

std::string RunPng(int w, int h, RunRgb fill, int changedX = -1, RunRgb changed = {})
{
	std::vector<RunRgb> pixels(size_t(w) * size_t(h), fill);
	if (changedX >= 0)
		pixels[size_t(changedX)] = changed;
	return test::EncodeImage(test::ImageKind::Png, w, h, 3, pixels.data());
}

// The pixels of an RGB PNG written by the run, row by row; empty when it is
// missing or not RGB.
std::vector<RunRgb> ReadRunPng(const std::string& bytes, int32_t& w)
{
	MOR::TImageData info;
	MOR::DecodeImage(bytes.data(), bytes.size(), info);
	if (bytes.empty() || info.format != int32_t(MOR::fmt_unorm8_c3))
		return {};
	w = info.width;
	std::vector<RunRgb> out(size_t(info.width) * size_t(info.height));
	memcpy(out.data(), info.level[0][0].pixels, out.size() * 3);
	return out;
}

// The run's image folder, for the read-back after the run.
std::string s_entityToolsImageFolder;

// Reads the diff and split images the script wrote; prints "entity tools
// images ok" when they hold the expected pixels.
void CheckEntityToolsImages()
{
	auto read = [](const char* name, int32_t& w) {
		std::ifstream file(s_entityToolsImageFolder + name, std::ios::binary);
		std::stringstream bytes;
		bytes << file.rdbuf();
		return ReadRunPng(bytes.str(), w);
	};
	const RunRgb black{0, 0, 0};
	const RunRgb bands[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
	int32_t w = 0;
	const std::vector<RunRgb> same = read("same_diff.png", w);
	bool ok = same.size() == 8 && std::all_of(same.begin(), same.end(), [&](const RunRgb& p) { return p == black; });
	const std::vector<RunRgb> diff = read("off_diff.png", w);
	ok = ok && diff.size() == 8 && diff[1] == (RunRgb{80, 0, 0}) && diff[0] == black; // 10 at scale 8
	const std::vector<RunRgb> split = read("split.png", w);
	ok = ok && split.size() == 12 && w == 6;
	for (int32_t x = 0; ok && x < 6; ++x) // 1-pixel bands: 6 wide / (2 × 3 images)
		ok = split[size_t(x)] == bands[x % 3];
	fputs(ok ? "entity tools images ok\n" : "entity tools image check failed\n", stderr);
}

TEST(EntityToolsScriptRun, ScriptsReloadAndReadEntitiesAndCompareAndSplitImages)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/entityTools.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	const RunRgb grey{100, 100, 100};
	home.Root().Put("img/a.png", RunPng(4, 2, grey));
	home.Root().Put("img/same.png", RunPng(4, 2, grey));
	home.Root().Put("img/off.png", RunPng(4, 2, grey, 1, {110, 100, 100}));
	home.Root().Put("img/tall.png", RunPng(4, 3, grey));
	home.Root().Put("img/band1.png", RunPng(6, 2, {255, 0, 0}));
	home.Root().Put("img/band2.png", RunPng(6, 2, {0, 255, 0}));
	home.Root().Put("img/band3.png", RunPng(6, 2, {0, 0, 255}));
	home.Root().Put("src/Data/entities.dat", fuzz::SampleEntityFile());
	home.Root().Put("src/Entities/Crate.ent",
					"<entity name=\"Crate\"><state id=\"idle\"><mesh_ref ref=\"crate\"/>"
					"<anim file=\"Anims/idle.anim\" duration=\"500\" looping=\"1\"/></state>"
					"<mesh_description id=\"crate\"><attach name=\"LEFTHAND\" spot_pos=\"1.5,0,2147483648\"/>"
					"</mesh_description></entity>");
	s_entityToolsImageFolder = home / "img" + "/";
	test::PutEngineTree(home, "ImageFolder = '" + s_entityToolsImageFolder + "'\n" + code);
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz entity tools run natives",
									 [](lua_State*) {}, CheckEntityToolsImages);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("entity tools ok\n"),
								 ::testing::HasSubstr("entity tools images ok\n"),
								 ::testing::Not(::testing::HasSubstr("entity tools check failed"))));
}

} // namespace
