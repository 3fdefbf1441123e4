// The engine on the processor driver draws a small map through the default
// post-process graph, lit by what its scripts place: a point light alone
// (tests/app/scripts/pointLight.lua); the time-of-day sun's cascaded
// shadows once the scripts turn them on (sunShadows.lua); rain that the
// scene parameters turn on and off (rainScene.lua); maps that are not square
// (tests/app/scripts/terrainShapes.lua); the ground at a map's edges and
// holes on them (tests/app/scripts/terrainEdges.lua); where the first frames of a fresh
// view project a point (tests/app/scripts/screenAspect.lua); a map in
// editor mode, which has no sky (tests/app/scripts/editorSun.lua); and
// ground painted by terrain types that the scripts define
// (tests/app/scripts/terrainTypes.lua), also in the first bakes after the
// terrain renderer is built (terrainFirstBake.lua); the ambient light of an
// environment that the scripts set (tests/app/scripts/environmentLight.lua);
// clutter drawn in its copies' colours (tests/app/scripts/clutterTint.lua). The
// screenshot the run writes is compared with a stored image;
// MIRT_WRITE_GOLDENS=1 writes it instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "MOR/core/appStartup.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageDDS.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/meshDrawSupport.h"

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

// A block's shadow darkens the ground down-sun of it only with shadows on.
TEST(VulkanSceneRun, TheAfternoonSunCastsABlocksShadowOnceShadowsAreOn)
{
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("src/Units/Block.qdm", test::StandingBoxMesh(0.5f, 3.0f));
	home.Root().Put("src/Units/Plain.mtl", "<Materials><Material/></Materials>");
	home.Root().Put("src/Units/Block.ent",
					"<entity><state id=\"idle\"><mesh_ref ref=\"m\"/><bsphere value=\"0,0,150,160\"/>"
					"<box min=\"-50,-50,0\" max=\"50,50,300\"/></state><mesh_description id=\"m\">"
					"<lod idx=\"0\" distance=\"0\"><mesh file=\"Block.qdm\"/><material file=\"Plain.mtl\"/></lod>"
					"</mesh_description></entity>");
	RunSceneScript(home, "tests/app/scripts/sunShadows.lua", "shadow.png", "shadow");
	constexpr char kGolden[] = MIRT_GPU_TEST_DIR "/goldens/sunShadows.png";
	if (ExpectSceneShotMatches(home, "shadow.png", kGolden))
		GTEST_SKIP() << "wrote " << kGolden;
}

// How many pixels of two shots of one size differ by more than 8 in a channel.
int32_t ChangedPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
	int32_t changed = 0;
	for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
		changed += std::abs(a[i] - b[i]) > 8 || std::abs(a[i + 1] - b[i + 1]) > 8 || std::abs(a[i + 2] - b[i + 2]) > 8;
	return changed;
}

// Clutter copies take the colours the clutter gives each of them, from red
// to blue, not the patch object's own; and all of a patch's copies show, in
// the far half of the view as in the near, though they take several draws.
TEST(VulkanSceneRun, ClutterCopiesAreDrawnEveryOneInItsOwnColour)
{
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("src/Units/Tuft.qdm", test::StandingBoxMesh(0.15f, 0.4f));
	home.Root().Put("src/Units/Plain.mtl", "<Materials><Material/></Materials>");
	home.Root().Put("src/Units/Tuft.ent",
					"<entity><state id=\"idle\"><mesh_ref ref=\"m\"/><bsphere value=\"0,0,20,25\"/>"
					"<box min=\"-15,-15,0\" max=\"15,15,40\"/></state><mesh_description id=\"m\">"
					"<lod idx=\"0\" distance=\"0\"><mesh file=\"Tuft.qdm\"/><material file=\"Plain.mtl\"/></lod>"
					"</mesh_description></entity>");
	RunSceneScript(home, "tests/app/scripts/clutterTint.lua", "tint.png", "tint");
	int32_t width = 0, height = 0;
	const std::vector<uint8_t> rgba = test::ReadScreenshotRgba(home / "", "tint.png", width, height);
	ASSERT_EQ(rgba.size(), size_t(kSceneShotWidth) * kSceneShotHeight * 4);
	for (const bool far : {true, false}) {
		int32_t red = 0, blue = 0;
		for (int32_t y = far ? 0 : kSceneShotHeight / 2; y < (far ? kSceneShotHeight / 2 : kSceneShotHeight); ++y)
			for (int32_t x = 0; x < kSceneShotWidth; ++x) {
				const uint8_t* p = &rgba[(size_t(y) * kSceneShotWidth + size_t(x)) * 4];
				red += p[0] > p[1] + 40 && p[0] > p[2] + 40;
				blue += p[2] > p[0] + 40 && p[2] > p[1] + 40;
			}
		EXPECT_GT(red, 30) << (far ? "far" : "near") << " half";
		EXPECT_GT(blue, 30) << (far ? "far" : "near") << " half";
	}
}

// The streaks change the view while "RainEnable" is set, and the view is as
// it was once it is cleared.
TEST(VulkanSceneRun, RainTheScriptsTurnOnDrawsStreaksUntilTurnedOff)
{
	test::ScratchHome home{VEX::kAppName};
	std::filesystem::create_directories(home / "src/CommonAssets");
	std::filesystem::create_directory_symlink(MIRT_BINARY_DIR "/CommonAssets/RainStreaks",
											  home / "src/CommonAssets/RainStreaks");
	RunSceneScript(home, "tests/app/scripts/rainScene.lua", "", "rain");
	constexpr const char* kShots[3] = {"dry.png", "wet.png", "dried.png"};
	std::vector<uint8_t> shots[3];
	for (int i = 0; i < 3; ++i) {
		const char* name = kShots[i];
		int32_t width = 0, height = 0;
		shots[i] = test::ReadScreenshotRgba(home / "", name, width, height);
		ASSERT_EQ(shots[i].size(), size_t(kSceneShotWidth) * kSceneShotHeight * 4) << name;
	}
	EXPECT_GT(ChangedPixels(shots[0], shots[1]), kSceneShotWidth * kSceneShotHeight / 100) << "streaks in the rain";
	EXPECT_EQ(ChangedPixels(shots[0], shots[2]), 0) << "no streak once it stops";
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

// TestSetTerrainHoles(x0, y0, x1, y1): holes at the loaded terrain's
// vertices x0..x1 by y0..y1, told to the terrain's listeners as a height
// change, as an object's hole surfaces are.
int SetTerrainHoles(lua_State* L)
{
	const int32_t x0 = int32_t(luaL_checkinteger(L, 1)), y0 = int32_t(luaL_checkinteger(L, 2));
	const int32_t x1 = int32_t(luaL_checkinteger(L, 3)), y1 = int32_t(luaL_checkinteger(L, 4));
	VEX::Terrain* terrain = VEX::GetTerrain();
	if (!terrain || !terrain->m_holes)
		return luaL_error(L, "no terrain with a hole grid");
	{
		std::lock_guard hold(VEX::Terrain::HolesLock());
		for (int32_t y = y0; y <= y1; ++y)
			for (int32_t x = x0; x <= x1; ++x)
				terrain->m_holes->SetValue(x, y, 1);
	}
	terrain->InvalidateHeight({{x0 * 600, y0 * 600, MOR::nInvalidZ}, {(x1 + 1) * 600, (y1 + 1) * 600, MOR::nInvalidZ}});
	return 0;
}

void RegisterTerrainEdgeNatives(lua_State* L) { lua_register(L, "TestSetTerrainHoles", SetTerrainHoles); }

// The ground ends at the map's edges, with no skirt hanging past them, and
// holes on the edges lie where the hole grid has them.
TEST(VulkanSceneRun, TheGroundEndsAtTheMapsEdgesAndHolesOnThemLieWhereTheyAre)
{
	test::ScratchHome home{VEX::kAppName};
	RunSceneScript(home, "tests/app/scripts/terrainEdges.lua", "", "edges", RegisterTerrainEdgeNatives);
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

// Writes a 64 x 64 RGBA8 image of one colour (or a cube of six), with its
// whole chain of levels, as a DDS file at path below home's source tree.
void PutFlatTexture(const test::ScratchHome& home, const char* path, const uint8_t (&rgba)[4], bool cube = false)
{
	constexpr uint32_t kSide = 64, kLevels = 7;
	std::vector<uint8_t> texels(kSide * kSide * 4);
	for (size_t i = 0; i < texels.size(); ++i)
		texels[i] = rgba[i % 4];
	MOR::TImageHeader header;
	header.m_width = header.m_height = kSide;
	header.m_depth = cube ? 6 : 1;
	header.m_flags = cube ? MOR::kImageCube : 0;
	header.m_format = MOR::fmt_unorm8_c4;
	header.m_levels = kLevels;
	std::vector<MOR::TImageLevel> levels;
	for (uint32_t slice = 0; slice < header.m_depth; ++slice)
		for (uint32_t k = 0; k < kLevels; ++k)
			levels.push_back({texels.data(), (kSide >> k) * 4});
	std::filesystem::create_directories((std::filesystem::path(home / "src/") / path).parent_path());
	ASSERT_EQ(FS::Mount("", FS::mfWrite, "terraintypetextures", new FS::CWinFS((home / "src/").c_str())), nullptr);
	const char* saved = MOR::SaveImageDDS(path, header, levels.data());
	FS::UnmountByLabel("terraintypetextures");
	ASSERT_EQ(saved, nullptr) << saved;
}

// The irradiance of an environment the scripts set lights a surface by its
// direction: light from above lights the ground, light from below does not.
TEST(VulkanSceneRun, AnEnvironmentsIrradianceLightsTheGroundFromItsDirection)
{
	test::ScratchHome home{VEX::kAppName};
	constexpr uint8_t kGrey[4] = {128, 128, 128, 255};
	PutFlatTexture(home, "Env/GreySpecular.dds", kGrey, true);
	RunSceneScript(home, "tests/app/scripts/environmentLight.lua", "", "environment");
}

// Two terrain materials of their own colours (Materials/SplitRed.mtl and
// SplitBlue.mtl) and the flat map "Maps/Split/" of side x side vertices
// 0.6 m apart whose western half of cells is type 0 and eastern half type 1.
void PutSplitMap(const test::ScratchHome& home, int32_t side)
{
	constexpr uint8_t kRed[4] = {220, 30, 30, 255}, kBlue[4] = {30, 60, 220, 255};
	constexpr uint8_t kFlatNormal[4] = {128, 128, 255, 255}, kRough[4] = {200, 0, 0, 255};
	PutFlatTexture(home, "Textures/Split/red_bc.dds", kRed);
	PutFlatTexture(home, "Textures/Split/blue_bc.dds", kBlue);
	PutFlatTexture(home, "Textures/Split/flat_nm.dds", kFlatNormal);
	PutFlatTexture(home, "Textures/Split/rough_rm.dds", kRough);
	for (const char* colour : {"red", "blue"}) {
		const std::string name = colour[0] == 'r' ? "Red" : "Blue";
		home.Root().Put("src/Materials/Split" + name + ".mtl",
						std::string("<Materials><Material><BaseColorMap Name=\"Textures/Split/") + colour +
							"_bc.dds\"/><NormalMap Name=\"Textures/Split/flat_nm.dds\"/><RMMap "
							"Name=\"Textures/Split/rough_rm.dds\"/><Property Terrain=\"1\"/></Material></Materials>");
	}
	std::string heights(size_t(side * side) * 2, '\0'), types;
	for (size_t i = 0; i < heights.size(); i += 2)
		heights[i + 1] = char(1000 >> 8), heights[i] = char(1000 & 0xFF);
	for (int32_t y = 0; y < side - 1; ++y)
		for (int32_t x = 0; x < side - 1; ++x)
			types.push_back(char(x < (side - 1) / 2 ? 0 : 1));
	home.Root().Put("src/Maps/Split/height.grid", heights);
	home.Root().Put("src/Maps/Split/type.grid", types);
}

// Two terrain types loaded by the scripts before the assets, each over a
// terrain material of its own colour, paint the halves of a map where the
// type grid puts them.
TEST(VulkanSceneRun, TerrainTypesFromTheScriptsPaintTheGroundWithTheirMaterials)
{
	test::ScratchHome home{VEX::kAppName};
	PutSplitMap(home, 65);
	RunSceneScript(home, "tests/app/scripts/terrainTypes.lua", "", "types");
}

// The first chunks baked after the terrain renderer is built, on a map
// load and on a rebuild the settings ask for, hold the ground's materials:
// a rebuild keeps the grid's index buffers but must make the bakes' quad
// again, or their draws take whatever index buffer was bound before.
TEST(VulkanSceneRun, TheFirstBakesAfterTheTerrainRendererIsBuiltHoldTheMaterials)
{
	test::ScratchHome home{VEX::kAppName};
	PutSplitMap(home, 257);
	RunSceneScript(home, "tests/app/scripts/terrainFirstBake.lua", "", "firstbake");
}

} // namespace
