// The engine on the processor driver draws particles: a script defines one
// additive emitter drawn after lighting (tests/app/scripts/
// particlesAdditive.lua), places it over a small map, and writes the view
// without it and then with it, named after the particle's projected box:
// every pixel the particle changed lies inside that box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/appTestSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/meshDrawSupport.h"

namespace {

void RegisterParticleRunNatives(lua_State*) {}

TEST(VulkanParticlesRun, AnAdditiveEmitterLightsOnlyItsProjectedBox)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadCheckedScript("tests/app/scripts/particlesAdditive.lua");
	ASSERT_FALSE(code.empty());
	test::LinkContentShaders(home);
	test::PutEngineTree(home, code);
	auto run = [&home] {
		test::RunOffscreenEngineInThisProcess(home, "zz particle run natives", RegisterParticleRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("particles ok\n"),
								 ::testing::Not(::testing::HasSubstr("particles check failed"))));

	std::string shot;
	int32_t box[4] = {0, 0, -1, -1};
	for (const auto& entry : std::filesystem::recursive_directory_iterator(home / ""))
		if (std::sscanf(entry.path().filename().string().c_str(), "bounds_%d_%d_%d_%d.png", &box[0], &box[1],
						&box[2], &box[3]) == 4)
			shot = entry.path().filename().string();
	ASSERT_FALSE(shot.empty()) << "no screenshot";
	int32_t width = 0, height = 0;
	const std::vector<uint8_t> rgba = test::ReadScreenshotRgba(home / "", shot.c_str(), width, height);
	ASSERT_EQ(width, 320);
	ASSERT_EQ(height, 180);
	const std::vector<uint8_t> background = test::ReadScreenshotRgba(home / "", "background.png", width, height);
	ASSERT_EQ(background.size(), rgba.size());
	int32_t lit = 0, outside = 0;
	for (int32_t y = 0; y < height; ++y)
		for (int32_t x = 0; x < width; ++x) {
			const size_t at = size_t(y * width + x) * 4;
			if (std::abs(rgba[at] - background[at]) < 8 && std::abs(rgba[at + 1] - background[at + 1]) < 8 &&
				std::abs(rgba[at + 2] - background[at + 2]) < 8)
				continue;
			++lit;
			if (x < box[0] || x > box[2] || y < box[1] || y > box[3])
				++outside;
		}
	EXPECT_GT(lit, 0) << "the particle is drawn";
	EXPECT_EQ(outside, 0) << "box " << box[0] << " " << box[1] << " " << box[2] << " " << box[3];
}

} // namespace
