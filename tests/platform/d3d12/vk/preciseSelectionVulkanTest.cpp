// Precise selection on the processor driver, in an engine run: a box drawn
// with "DL_Mesh.fx" under the cursor carries its selection index through the
// G-buffer into the read-back, and the scripts find it in slot 0
// (tests/app/scripts/preciseSelection.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/world/geRealm.h"
#include "app/appGame.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"
#include "tests/platform/d3d12/vk/meshDrawSupport.h"

namespace {

// NativeMakeMap(folder), NativeHandOver() and NativeBall(x, y, z): a visible,
// selectable object of the class "Ball" on the ground. The shaders come from
// the content folder.
void RegisterSelectionRunNatives(lua_State* L)
{
	FS::Mount("Shaders/", 0, "selectionshaders", new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/Shaders/"));
	test::RegisterFlatMapNatives(L);
	// As a map change does: the renderer takes the realm's terrain.
	lua_register(L, "NativeHandOver", [](lua_State*) {
		VEX::HandOverRealm(VEX::g_Realm);
		return 0;
	});
	lua_register(L, "NativeBall", ([](lua_State* L) {
		const uint16_t cls = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID("Ball")));
		const MOR::Point pos{int32_t(lua_tointeger(L, 1)), int32_t(lua_tointeger(L, 2)), int32_t(lua_tointeger(L, 3))};
		VEX::GameObject* object = VEX::GameObject::Create(cls, pos);
		if (object)
			object->SetEnumFlags(VEX::efVisible | VEX::efSelectable);
		VEX::PushObjectTable(L, object);
		return 1;
	}));
}

TEST(VulkanPreciseSelectionRun, AnObjectDrawnUnderTheCursorIsInSlotZero)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/preciseSelection.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("src/Sel/Box.qdm", test::StandingBoxMesh(2, 4));
	home.Root().Put("src/Sel/Plain.mtl", "<Materials><Material/></Materials>");
	// The state's sphere and box (centimetres) give the object its bounds
	// whatever the order in which its mesh and its render object come.
	home.Root().Put("src/Sel/Ball.ent", "<entity><state id=\"idle\"><mesh_ref ref=\"m\"/><bsphere value=\"0,0,200,350\"/>"
										"<box min=\"-200,-200,0\" max=\"200,200,400\"/></state>"
										"<mesh_description id=\"m\"><lod idx=\"0\" distance=\"0\"><mesh file=\"Box.qdm\"/>"
										"<material file=\"Plain.mtl\"/></lod></mesh_description></entity>");
	test::PutEngineTree(home, "__cobjectToCObject = {}\nMapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunOffscreenEngineInThisProcess(home, "zz precise selection run natives", RegisterSelectionRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("selection run done\n"),
								 ::testing::Not(::testing::HasSubstr("selection check failed")),
								 ::testing::HasSubstr("selection ok\n")));
}

} // namespace
