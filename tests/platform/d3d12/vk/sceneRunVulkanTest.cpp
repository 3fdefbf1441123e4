// The engine on the processor driver draws a small map through the default
// post-process graph, lit by what its scripts place: a point light alone
// (tests/app/scripts/pointLight.lua); maps that are not square
// (tests/app/scripts/terrainShapes.lua); where the first frames of a fresh
// view project a point (tests/app/scripts/screenAspect.lua); and a map in
// editor mode, which has no sky (tests/app/scripts/editorSun.lua). The
// screenshot the run writes is compared with a stored image;
// MIRT_WRITE_GOLDENS=1 writes it instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MOR/core/appStartup.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"

namespace {

constexpr int32_t kSceneShotWidth = 320, kSceneShotHeight = 180;

void RegisterSceneRunNatives(lua_State*) {}
// Before the scripts start the renderer: editor mode, as "-tup=" gives it.
void RegisterEditorRunNatives(lua_State*) { MOR::SetTupMode(true); }

// Runs the checked script after the default post-process graph in home,
// with ShotPath set to shot, expecting the script's ok line, no failed check
// and no report of the validation layer.
void RunSceneScript(const test::ScratchHome& home, const char* script, const std::string& shot,
					const std::string& prefix, void (*natives)(lua_State*) = RegisterSceneRunNatives)
{
	const std::string code = test::ReadCheckedScript(script);
	ASSERT_FALSE(code.empty());
	test::LinkContentShaders(home);
	test::PutEngineTree(home, "ShotPath = '" + shot + "'\n" +
								  test::ReadSourceFile("content/CommonLua/Core/postprocess.lua") + code);
	auto run = [&home, natives] { test::RunOffscreenEngineInThisProcess(home, "zz scene run natives", natives); };
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr(prefix + " ok\n"),
								 ::testing::Not(::testing::HasSubstr(prefix + " check failed")),
								 ::testing::Not(::testing::HasSubstr("vulkan validation:"))));
}

// Whether the run's screenshot matches the stored image; true when it was
// written as the stored image instead.
bool ExpectSceneShotMatches(const test::ScratchHome& home, const std::string& shot, const char* golden)
{
	int32_t width = 0, height = 0;
	const std::vector<uint8_t> rgba = test::ReadScreenshotRgba(home / "", shot.c_str(), width, height);
	EXPECT_FALSE(rgba.empty()) << "no screenshot " << shot;
	EXPECT_EQ(width, kSceneShotWidth);
	EXPECT_EQ(height, kSceneShotHeight);
	return !rgba.empty() && test::ExpectMatchesGolden(rgba, width, height, golden);
}

TEST(VulkanSceneRun, AScriptPlacedPointLightAloneLightsTheGround)
{
	test::ScratchHome home{VEX::kAppName};
	RunSceneScript(home, "tests/app/scripts/pointLight.lua", "light.png", "light");
	constexpr char kGolden[] = MIRT_GPU_TEST_DIR "/goldens/pointLight.png";
	if (ExpectSceneShotMatches(home, "light.png", kGolden))
		GTEST_SKIP() << "wrote " << kGolden;
}

// A 129 x 65 and a 65 x 129 map draw whole, and nothing past their edges.
TEST(VulkanSceneRun, MapsThatAreNotSquareDrawWhole)
{
	test::ScratchHome home{VEX::kAppName};
	RunSceneScript(home, "tests/app/scripts/terrainShapes.lua", "", "shapes");
	bool wrote = false;
	for (const char* shape : {"wide", "tall"}) {
		SCOPED_TRACE(shape);
		const std::string golden = std::string(MIRT_GPU_TEST_DIR "/goldens/terrain") + (shape[0] == 'w' ? "Wide" : "Tall") + ".png";
		wrote |= ExpectSceneShotMatches(home, std::string(shape) + ".png", golden.c_str());
	}
	if (wrote)
		GTEST_SKIP() << "wrote the terrain shape goldens";
}

// GameToScreen takes the screen's aspect from the first frames of a view on.
TEST(VulkanSceneRun, TheFirstFramesOfAViewProjectWithTheScreensAspect)
{
	test::ScratchHome home{VEX::kAppName};
	RunSceneScript(home, "tests/app/scripts/screenAspect.lua", "", "aspect");
}

// Editor mode has no sky; the default sun of the scene parameters lights a
// map that sets no light model.
TEST(VulkanSceneRun, EditorModeLightsAMapWithTheDefaultSun)
{
	test::ScratchHome home{VEX::kAppName};
	RunSceneScript(home, "tests/app/scripts/editorSun.lua", "editor.png", "editor", RegisterEditorRunNatives);
	constexpr char kGolden[] = MIRT_GPU_TEST_DIR "/goldens/editorSun.png";
	if (ExpectSceneShotMatches(home, "editor.png", kGolden))
		GTEST_SKIP() << "wrote " << kGolden;
}

} // namespace
