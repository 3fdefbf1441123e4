// The engine on the processor driver draws code-built objects: a script
// builds the wire sphere on a procedural mesh (tests/app/scripts/
// procMeshSphere.lua) or places a text label (textLabel.lua), and the
// screenshot it writes a few frames later is compared with a stored image.
// Through the default post-process graph a label fades in beside a marked
// box on a game clock the script steps (labelMarking.lua), shot at three
// times of the fade. MIRT_WRITE_GOLDENS=1 writes the images instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/meshDrawSupport.h"

namespace {

constexpr int32_t kShotWidth = 320, kShotHeight = 180;
constexpr char kSphereGolden[] = MIRT_GPU_TEST_DIR "/goldens/procMeshSphere.png";
constexpr char kLabelGolden[] = MIRT_GPU_TEST_DIR "/goldens/textLabel.png";

void RegisterProcMeshRunNatives(lua_State*) {}

// Runs the code in home with ShotPath set to shot, expecting the script's
// ok line, no failed check and no report of the validation layer.
void RunCodeBuiltScript(const test::ScratchHome& home, const std::string& code, const std::string& shot,
						const std::string& prefix)
{
	EXPECT_FALSE(code.empty());
	test::LinkContentShaders(home);
	test::PutEngineTree(home, "ShotPath = '" + shot + "'\n" + code);
	auto run = [&home] {
		test::RunOffscreenEngineInThisProcess(home, "zz procedural mesh run natives", RegisterProcMeshRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr(prefix + " ok\n"),
								 ::testing::Not(::testing::HasSubstr(prefix + " check failed")),
								 ::testing::Not(::testing::HasSubstr("vulkan validation:"))));
}

// The screenshot of that name the run wrote, which must have the shot's size.
std::vector<uint8_t> ReadShot(const test::ScratchHome& home, const std::string& shot)
{
	int32_t width = 0, height = 0;
	std::vector<uint8_t> rgba = test::ReadScreenshotRgba(home / "", shot.c_str(), width, height);
	EXPECT_FALSE(rgba.empty()) << "no screenshot " << shot;
	EXPECT_EQ(width, kShotWidth);
	EXPECT_EQ(height, kShotHeight);
	return rgba;
}

// Whether the run's screenshot of that name matches the stored image; true
// when it was written as the stored image instead.
bool ExpectShotMatches(const test::ScratchHome& home, const std::string& shot, const std::string& golden)
{
	const std::vector<uint8_t> rgba = ReadShot(home, shot);
	return !rgba.empty() && test::ExpectMatchesGolden(rgba, kShotWidth, kShotHeight, golden.c_str());
}

TEST(VulkanProcMeshRun, AScriptBuiltSphereMatchesItsStoredImage)
{
	test::ScratchHome home{VEX::kAppName};
	RunCodeBuiltScript(home, test::ReadCheckedScript("tests/app/scripts/procMeshSphere.lua"), "sphere.png", "procmesh");
	if (ExpectShotMatches(home, "sphere.png", kSphereGolden))
		GTEST_SKIP() << "wrote " << kSphereGolden;
}

TEST(VulkanProcMeshRun, ATextLabelMatchesItsStoredImage)
{
	test::ScratchHome home{VEX::kAppName};
	RunCodeBuiltScript(home, test::ReadCheckedScript("tests/app/scripts/textLabel.lua"), "label.png", "label");
	if (ExpectShotMatches(home, "label.png", kLabelGolden))
		GTEST_SKIP() << "wrote " << kLabelGolden;
}

TEST(VulkanProcMeshRun, AFadingLabelBesideAMarkedBoxMatchesItsStoredImagesAtEachTime)
{
	test::ScratchHome home{VEX::kAppName};
	// A 0.8 m box 1.6 m high; its state's sphere and box (centimetres) give
	// it its bounds whatever the order in which its mesh and render object come.
	home.Root().Put("src/Units/Box.qdm", test::StandingBoxMesh(0.4f, 1.6f));
	home.Root().Put("src/Units/Plain.mtl", "<Materials><Material/></Materials>");
	home.Root().Put("src/Units/Soldier.ent",
					"<entity><state id=\"idle\"><mesh_ref ref=\"m\"/><bsphere value=\"0,0,80,100\"/>"
					"<box min=\"-40,-40,0\" max=\"40,40,160\"/></state><mesh_description id=\"m\">"
					"<lod idx=\"0\" distance=\"0\"><mesh file=\"Box.qdm\"/><material file=\"Plain.mtl\"/></lod>"
					"</mesh_description></entity>");
	const std::string script = test::ReadCheckedScript("tests/app/scripts/labelMarking.lua");
	RunCodeBuiltScript(home, script.empty() ? script : test::ReadSourceFile("content/CommonLua/Core/postprocess.lua") + script,
					   "marking", "marking");
	bool wrote = false;
	for (const char* ms : {"0", "250", "1000"})
		wrote |= ExpectShotMatches(home, std::string("marking") + ms + ".png",
								   std::string(MIRT_GPU_TEST_DIR "/goldens/labelMarking") + ms + ".png");
	if (wrote)
		GTEST_SKIP() << "wrote the labelMarking images";
}

} // namespace
