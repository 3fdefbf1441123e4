// The engine on the processor driver draws particles: a script defines one
// emitter drawn after lighting (tests/app/scripts/particlesAdditive.lua,
// particlesDecal.lua), places it over a small map, and writes the view
// without it and then with it, named after the screen box it must stay in:
// every pixel the particle changed lies inside that box. A textured fire
// emitter drifts with the terrain's wind (particlesWind.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BT/particles/btParticles.h"
#include "MOR/core/crStrID.h"
#include "tests/app/appTestSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/meshDrawSupport.h"

namespace {

constexpr int32_t kParShotWidth = 320, kParShotHeight = 180;
constexpr char kDecalGolden[] = MIRT_GPU_TEST_DIR "/goldens/particleDecal.png";

void RegisterParticleRunNatives(lua_State*) {}

// After the run: the renderer's shutdown has destroyed the definitions the
// scripts made.
void ReportDefinitionsAfterShutdown()
{
	std::fprintf(stderr, "definition after shutdown: %s\n",
				 BT::FindParticleSystemDef(MOR::StrID("AdditiveTest")) ? "kept" : "none");
}

// The shots of one scripted run: the view without the system, the view with
// it, and the screen box (x0, y0, x1, y1) the script named the second after.
struct ParticleRunShots {
	std::vector<uint8_t> background, drawn;
	int32_t box[4] = {0, 0, -1, -1};
};

// Runs the script in home after the content script `prelude` (none when
// null); it must print "<tag> ok", no failed check and no report of the
// validation layer.
void RunParticleScriptIn(const test::ScratchHome& home, const char* script, const char* tag,
						 const char* prelude = nullptr)
{
	const std::string checked = test::ReadCheckedScript(script);
	EXPECT_FALSE(checked.empty());
	const std::string code = prelude ? test::ReadSourceFile(prelude) + checked : checked;
	test::LinkContentShaders(home);
	test::PutEngineTree(home, code);
	auto run = [&home] {
		test::RunOffscreenEngineInThisProcess(home, "zz particle run natives", RegisterParticleRunNatives,
											  ReportDefinitionsAfterShutdown);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr(std::string(tag) + " ok\n"),
								 ::testing::Not(::testing::HasSubstr(std::string(tag) + " check failed")),
								 ::testing::Not(::testing::HasSubstr("definition after shutdown: kept")),
								 ::testing::Not(::testing::HasSubstr("vulkan validation:"))));
}

// Reads "background.png" and the shot of home named "<shot>_x0_y0_x1_y1.png".
ParticleRunShots ReadParticleShots(const test::ScratchHome& home, const char* shot)
{
	ParticleRunShots shots;
	std::string name;
	const std::string pattern = std::string(shot) + "_%d_%d_%d_%d.png";
	for (const auto& entry : std::filesystem::recursive_directory_iterator(home / ""))
		if (std::sscanf(entry.path().filename().string().c_str(), pattern.c_str(), &shots.box[0], &shots.box[1],
						&shots.box[2], &shots.box[3]) == 4)
			name = entry.path().filename().string();
	EXPECT_FALSE(name.empty()) << "no screenshot " << shot;
	if (name.empty())
		return shots;
	int32_t width = 0, height = 0;
	shots.drawn = test::ReadScreenshotRgba(home / "", name.c_str(), width, height);
	EXPECT_EQ(width, kParShotWidth);
	EXPECT_EQ(height, kParShotHeight);
	shots.background = test::ReadScreenshotRgba(home / "", "background.png", width, height);
	EXPECT_EQ(shots.background.size(), shots.drawn.size());
	if (shots.background.size() != shots.drawn.size() || shots.drawn.size() != size_t(width) * height * 4)
		shots.drawn.clear();
	return shots;
}

ParticleRunShots RunParticleScript(const char* script, const char* tag, const char* shot)
{
	test::ScratchHome home{VEX::kAppName};
	RunParticleScriptIn(home, script, tag);
	return ReadParticleShots(home, shot);
}

// Some pixels differ from the background, and none of them lies outside the
// box.
void ExpectChangesOnlyInsideTheBox(const ParticleRunShots& shots)
{
	int32_t changed = 0, outside = 0;
	for (int32_t y = 0; y < kParShotHeight; ++y)
		for (int32_t x = 0; x < kParShotWidth; ++x) {
			const size_t at = size_t(y * kParShotWidth + x) * 4;
			if (std::abs(shots.drawn[at] - shots.background[at]) < 8 &&
				std::abs(shots.drawn[at + 1] - shots.background[at + 1]) < 8 &&
				std::abs(shots.drawn[at + 2] - shots.background[at + 2]) < 8)
				continue;
			++changed;
			if (x < shots.box[0] || x > shots.box[2] || y < shots.box[1] || y > shots.box[3])
				++outside;
		}
	EXPECT_GT(changed, 0) << "the particle is drawn";
	EXPECT_EQ(outside, 0) << "box " << shots.box[0] << " " << shots.box[1] << " " << shots.box[2] << " "
						  << shots.box[3];
}

TEST(VulkanParticlesRun, AnAdditiveEmitterLightsOnlyItsProjectedBox)
{
	const ParticleRunShots shots =
		RunParticleScript("tests/app/scripts/particlesAdditive.lua", "particles", "bounds");
	ASSERT_FALSE(shots.drawn.empty());
	ExpectChangesOnlyInsideTheBox(shots);
}

// The decal hangs above the ground inside its box: it shows where the box
// meets the ground, within the square's screen box, and as reviewed; the
// same decal in the transparent queue lands on the same square.
TEST(VulkanParticlesRun, ADecalEmitterLandsOnThePlaneBelowIt)
{
	test::ScratchHome home{VEX::kAppName};
	RunParticleScriptIn(home, "tests/app/scripts/particlesDecal.lua", "decal");
	for (const char* shot : {"decal", "forward"}) {
		SCOPED_TRACE(shot);
		const ParticleRunShots shots = ReadParticleShots(home, shot);
		ASSERT_FALSE(shots.drawn.empty());
		ExpectChangesOnlyInsideTheBox(shots);
		if (shot == std::string("decal") &&
			test::ExpectGoldenPsnr(shots.drawn, kParShotWidth, kParShotHeight, kDecalGolden, 40.0))
			GTEST_SKIP() << "wrote " << kDecalGolden;
	}
}

// The flame texture is the one the content's asset tool writes.
TEST(VulkanParticlesRun, ATexturedFireDriftsWithTheWind)
{
	test::ScratchHome home{VEX::kAppName};
	std::ifstream flame(MIRT_BINARY_DIR "/Textures/Fx/Flame.dds", std::ios::binary);
	const std::string texture((std::istreambuf_iterator<char>(flame)), std::istreambuf_iterator<char>());
	ASSERT_FALSE(texture.empty()) << "the generated flame texture";
	home.Root().Put("src/Textures/Fx/Flame.dds", texture);
	RunParticleScriptIn(home, "tests/app/scripts/particlesWind.lua", "wind", "content/CommonLua/Core/postprocess.lua");
}

// UI particles draw between the UI records around them: over the first
// solid, and under the second, which covers the right half of the particle.
// The run's autorun stands in for the content's, so it takes the content's
// definition of the UI particle class and makes the class as the content's
// autorun message does.
TEST(VulkanParticlesRun, UIParticlesDrawBetweenTheSolidsAroundThem)
{
	test::ScratchHome home{VEX::kAppName};
	RunParticleScriptIn(home, "tests/app/scripts/particlesUI.lua", "uipar", "content/CommonLua/Core/uiparticles.lua");
	int32_t width = 0, height = 0;
	const std::vector<uint8_t> rgba = test::ReadScreenshotRgba(home / "", "ui.png", width, height);
	ASSERT_EQ(width, kParShotWidth);
	ASSERT_EQ(height, kParShotHeight);
	auto near = [](const uint8_t* pixel, uint32_t rgb) {
		return std::abs(pixel[0] - int(rgb >> 16 & 0xFF)) <= 2 && std::abs(pixel[1] - int(rgb >> 8 & 0xFF)) <= 2 &&
			   std::abs(pixel[2] - int(rgb & 0xFF)) <= 2;
	};
	int32_t lit = 0, coveredWrong = 0;
	for (int32_t y = 0; y < height; ++y)
		for (int32_t x = 0; x < width; ++x) {
			const uint8_t* pixel = &rgba[size_t(y * width + x) * 4];
			if (x >= 160)
				coveredWrong += !near(pixel, 0x006000);
			else
				lit += !near(pixel, 0x000060);
		}
	EXPECT_GT(lit, 0) << "particle pixels over the first solid";
	EXPECT_EQ(coveredWrong, 0) << "the second solid covers the particle";
}

} // namespace
