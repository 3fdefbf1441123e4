// The engine on the processor driver draws the default content's soldier, a
// skinned figure of many bones, placed by a script: its walk clip moves its
// legs on screen at the phases the clip gives them, its selection mark covers
// it in its pose, and the path module walks it on that clip
// (tests/app/scripts/unitWalk.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tools/content/unitAssets.h"

namespace {

void RegisterUnitRunNatives(lua_State*) {}

TEST(VulkanUnitRun, AScriptPlacedSoldierSwingsItsLegsOnItsWalkClipShowsItsMarkAndWalksOnIt)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string entity = test::ReadSourceFile("content/Entities/Units/UnitBlue.ent");
	const std::string script = test::ReadCheckedScript("tests/app/scripts/unitWalk.lua");
	ASSERT_FALSE(entity.empty());
	ASSERT_FALSE(script.empty());
	// A flat map of 65 x 65 vertices at height 0, all of terrain type 0.
	home.Root().Put("src/Maps/Units/height.grid", std::string(65 * 65 * 2, '\0'));
	home.Root().Put("src/Maps/Units/type.grid", std::string(64 * 64, '\0'));
	// The content's entity, material, mesh, texture and clips.
	home.Root().Put("src/Entities/Units/UnitBlue.ent", entity);
	home.Root().Put("src/" + BT::UnitMeshPath(0), BT::WriteMeshFile(BT::UnitMesh()));
	home.Root().Put(std::string("src/") + BT::kUnitIdleClipPath, BT::UnitClipFile(BT::UnitIdleClip()));
	home.Root().Put(std::string("src/") + BT::kUnitWalkClipPath, BT::UnitClipFile(BT::UnitWalkClip()));
	home.Root().Put("src/Materials/UnitBlue.mtl", test::ReadSourceFile("content/Materials/UnitBlue.mtl"));
	home.Root().Put("src/" + BT::UnitTexturePath(0), BT::UnitSideTextureFile(0));
	test::LinkContentShaders(home);
	test::PutEngineTree(home, test::ReadSourceFile("content/CommonLua/Core/postprocess.lua") + script);
	auto run = [&home] { test::RunOffscreenEngineInThisProcess(home, "zz unit run natives", RegisterUnitRunNatives); };
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("unitwalk ok\n"),
								 ::testing::Not(::testing::HasSubstr("unitwalk check failed")),
								 ::testing::Not(::testing::HasSubstr("vulkan validation:"))));
}

} // namespace
