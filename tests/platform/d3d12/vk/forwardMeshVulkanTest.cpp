// The engine on the processor driver draws the mesh effects beside the
// G-buffer's: the materials that are lit after the deferred lighting (a
// script places a blended pane of glass over an opaque crate and a water
// surface beside it, tests/app/scripts/forwardMaterials.lua), an object
// under construction (constructionShell.lua) and a decal laid over a box's
// top in the G-buffer (decalOnBox.lua); the scripts read their pixels back,
// and the last two runs' screenshots are compared with stored images
// (MIRT_WRITE_GOLDENS=1 writes them instead).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/meshDrawSupport.h"
#include "tools/meshFileWriter.h"

namespace {

void RegisterForwardRunNatives(lua_State*) {}

// A square of half side `half` metres facing up at its origin's height,
// wound to face a camera above it.
std::string FlatSquareMesh(float half)
{
	BT::MeshFile file;
	for (int i = 0; i < 3; ++i) {
		file.boxMin[i] = i == 2 ? 0.0f : -half;
		file.boxMax[i] = i == 2 ? 0.01f : half;
	}
	BT::MeshFileSubMesh& sub = file.subMeshes.emplace_back();
	sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"normal", MOR::fmt_float32_c3}});
	const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
	for (const auto& c : corners) {
		const float vertex[6] = {c[0] * half, c[1] * half, 0, 0, 0, 1};
		BT::PutMeshValue(sub.vertices, vertex);
	}
	// Counter-clockwise seen from above: the side its normal faces is its front.
	sub.indices = {0, 1, 2, 2, 1, 3};
	for (int i = 0; i < 3; ++i) {
		sub.box[i] = file.boxMin[i];
		sub.box[i + 3] = file.boxMax[i];
	}
	return BT::WriteMeshFile(file);
}

// An entity of one mesh and material in Units/, bounded by a sphere and a
// box (centimetres) so that it is gathered before its mesh has loaded.
std::string UnitEntity(const char* name, const char* bounds)
{
	return std::string("<entity><state id=\"idle\"><mesh_ref ref=\"m\"/>") + bounds +
		   "</state><mesh_description id=\"m\"><lod idx=\"0\" distance=\"0\"><mesh file=\"" + name +
		   ".qdm\"/><material file=\"" + name + ".mtl\"/></lod></mesh_description></entity>";
}

// Runs the checked script after the default post-process graph in home,
// with ShotPath set to shot, expecting the script's ok line, no failed check
// and no report of the validation layer; then compares the screenshot with
// the stored image. True when it was written as the stored image instead.
bool RunEffectScript(const test::ScratchHome& home, const char* script, const std::string& prefix, const char* golden)
{
	const std::string code = test::ReadCheckedScript(script);
	EXPECT_FALSE(code.empty());
	test::LinkContentShaders(home);
	test::PutEngineTree(home, "ShotPath = 'shot.png'\n" +
								  test::ReadSourceFile("content/CommonLua/Core/postprocess.lua") + code);
	auto run = [&home] { test::RunOffscreenEngineInThisProcess(home, "zz forward run natives", RegisterForwardRunNatives); };
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr(prefix + " ok\n"),
								 ::testing::Not(::testing::HasSubstr(prefix + " check failed")),
								 ::testing::Not(::testing::HasSubstr("vulkan validation:"))));
	int32_t width = 0, height = 0;
	const std::vector<uint8_t> rgba = test::ReadScreenshotRgba(home / "", "shot.png", width, height);
	EXPECT_EQ(width, 320);
	EXPECT_EQ(height, 180);
	return !rgba.empty() && test::ExpectMatchesGolden(rgba, width, height, golden);
}

// A block under construction shows the ground behind it through a shell
// tinted by the first stage's colour.
TEST(VulkanForwardRun, AnObjectUnderConstructionIsASeeThroughShellOfItsStagesColour)
{
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("src/Units/Block.qdm", test::StandingBoxMesh(0.5f, 3.0f));
	home.Root().Put("src/Units/Block.mtl", "<Materials><Material/></Materials>");
	home.Root().Put("src/Units/Block.ent",
					UnitEntity("Block", "<bsphere value=\"0,0,150,160\"/><box min=\"-50,-50,0\" max=\"50,50,300\"/>"));
	constexpr char kGolden[] = MIRT_GPU_TEST_DIR "/goldens/constructionShell.png";
	if (RunEffectScript(home, "tests/app/scripts/constructionShell.lua", "construction", kGolden))
		GTEST_SKIP() << "wrote " << kGolden;
}

// A half-opaque decal that writes the base colour reddens the box's top
// under it, lit as the top is, and leaves the rest of the top as it was.
TEST(VulkanForwardRun, ADecalLaysItsBaseColourOverTheBoxBeneathIt)
{
	test::ScratchHome home{VEX::kAppName};
	const auto units = [&home](const std::string& file, const std::string& bytes) {
		home.Root().Put("src/Units/" + file, bytes);
	};
	units("Crate.qdm", test::StandingBoxMesh(0.5f, 1.0f));
	units("Crate.mtl", "<Materials><Material/></Materials>");
	units("Crate.ent", UnitEntity("Crate", "<bsphere value=\"0,0,50,90\"/><box min=\"-50,-50,0\" max=\"50,50,100\"/>"));
	units("Mark.qdm", FlatSquareMesh(0.3f));
	units("Mark.mtl", "<Materials><Material><Property SpecialType=\"Decal\"/><Property NormalMapDecal=\"0\"/>"
					  "<Property RMDecal=\"0\"/></Material></Materials>");
	units("Mark.ent", UnitEntity("Mark", "<bsphere value=\"0,0,0,45\"/><box min=\"-30,-30,0\" max=\"30,30,1\"/>"));
	constexpr char kGolden[] = MIRT_GPU_TEST_DIR "/goldens/decalOnBox.png";
	if (RunEffectScript(home, "tests/app/scripts/decalOnBox.lua", "decal", kGolden))
		GTEST_SKIP() << "wrote " << kGolden;
}

TEST(VulkanForwardRun, AGlassPaneTintsWhatShowsThroughItAndWaterDrawsOverTheGround)
{
	test::ScratchHome home{VEX::kAppName};
	const auto units = [&home](const std::string& file, const std::string& bytes) {
		home.Root().Put("src/Units/" + file, bytes);
	};
	constexpr char kSquareBounds[] = "<bsphere value=\"0,0,0,300\"/><box min=\"-200,-200,0\" max=\"200,200,1\"/>";
	units("Crate.qdm", test::StandingBoxMesh(0.5f, 1.0f));
	units("Crate.mtl", "<Materials><Material/></Materials>");
	units("Crate.ent", UnitEntity("Crate", "<bsphere value=\"0,0,50,90\"/><box min=\"-50,-50,0\" max=\"50,50,100\"/>"));
	units("Pane.qdm", FlatSquareMesh(1.5f));
	units("Pane.mtl", "<Materials><Material><Property BlendType=\"Glass\"/></Material></Materials>");
	units("Pane.ent", UnitEntity("Pane", kSquareBounds));
	units("Pool.qdm", FlatSquareMesh(2.0f));
	units("Pool.mtl", "<Materials><Material><Property SpecialType=\"Water1\"/></Material></Materials>");
	units("Pool.ent", UnitEntity("Pool", kSquareBounds));

	const std::string code = test::ReadCheckedScript("tests/app/scripts/forwardMaterials.lua");
	ASSERT_FALSE(code.empty());
	test::LinkContentShaders(home);
	test::PutEngineTree(home, test::ReadSourceFile("content/CommonLua/Core/postprocess.lua") + code);
	auto run = [&home] { test::RunOffscreenEngineInThisProcess(home, "zz forward run natives", RegisterForwardRunNatives); };
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("forward ok\n"),
								 ::testing::Not(::testing::HasSubstr("forward check failed")),
								 ::testing::Not(::testing::HasSubstr("vulkan validation:"))));
}

} // namespace
