// Engine runs whose scripts read the terrain cursor and the object under it
// through the frames of a headless render engine (tests/app/scripts/cursor.lua),
// and ask which objects the view's camera sees
// (tests/app/scripts/cameraVisibility.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/luaGameObject.h"
#include "app/appGame.h"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

// The flat map's natives, NativeHandOver() and NativeBox(x, y): a visible
// object of the class "CollideLuaObject" on the ground.
void RegisterCursorRunNatives(lua_State* L)
{
	test::RegisterFlatMapNatives(L);
	// As a map change does: the renderer and the cursor record take the
	// realm's terrain.
	lua_register(L, "NativeHandOver", [](lua_State*) {
		VEX::HandOverRealm(VEX::g_Realm);
		return 0;
	});
	lua_register(L, "NativeBox", ([](lua_State* L) {
		const uint16_t cls = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID("CollideLuaObject")));
		const MOR::Point pos{int32_t(lua_tointeger(L, 1)), int32_t(lua_tointeger(L, 2)), 0};
		VEX::GameObject* object = VEX::GameObject::Create(cls, pos);
		if (object)
			object->SetEnumFlags(VEX::efVisible);
		VEX::PushObjectTable(L, object);
		return 1;
	}));
}

TEST(CursorScriptRun, TheTerrainCursorLandsOnTheMouseAndFindsTheObjectThere)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/cursor.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "__cobjectToCObject = {}\nMapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz cursor run natives", RegisterCursorRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
		::testing::AllOf(::testing::HasSubstr("cursor run done\n"), ::testing::Not(::testing::HasSubstr("cursor check failed")),
			::testing::HasSubstr("cursor ok\n")));
}

// The flat map's natives, NativeHandOver() and NativeCrate(x, y, z): a visible
// object of the class "Crate".
void RegisterVisibilityRunNatives(lua_State* L)
{
	test::RegisterFlatMapNatives(L);
	lua_register(L, "NativeHandOver", [](lua_State*) {
		VEX::HandOverRealm(VEX::g_Realm);
		return 0;
	});
	lua_register(L, "NativeCrate", ([](lua_State* L) {
		const uint16_t cls = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID("Crate")));
		const MOR::Point pos{int32_t(lua_tointeger(L, 1)), int32_t(lua_tointeger(L, 2)), int32_t(lua_tointeger(L, 3))};
		VEX::GameObject* object = VEX::GameObject::Create(cls, pos);
		if (object)
			object->SetEnumFlags(VEX::efVisible);
		VEX::PushObjectTable(L, object);
		return 1;
	}));
}

TEST(CursorScriptRun, TheViewsCameraSeesTheObjectAheadAndNotThoseBehindItOrOffTheScreen)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/cameraVisibility.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("src/Entities/Crate.ent", "<entity><state id=\"idle\"/></entity>");
	test::PutEngineTree(home, "__cobjectToCObject = {}\nMapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz visibility run natives",
									 RegisterVisibilityRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::Not(::testing::HasSubstr("visibility check failed")),
								 ::testing::HasSubstr("visibility ok\n")));
}

} // namespace
