// An engine run whose scripts make the third-person camera follow an object
// on a small flat map (tests/app/scripts/camera3p.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaThreads.h"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

// The flat map's natives, NativeObject(x, y): an object of the class
// "Cam3pUnit" on the ground at (x, y), and NativeMove(object, x, y).
void RegisterCamera3pRunNatives(lua_State* L)
{
	test::RegisterFlatMapNatives(L);
	lua_register(L, "NativeObject", [](lua_State* L) {
		const uint16_t cls = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID("Cam3pUnit")));
		MOR::Point pos;
		pos.x = int32_t(lua_tointeger(L, 1));
		pos.y = int32_t(lua_tointeger(L, 2));
		VEX::GameObject* object = VEX::GameObject::Create(cls, pos);
		if (!object)
			return 0;
		VEX::PushObjectTable(L, object);
		return 1;
	});
	lua_register(L, "NativeMove", [](lua_State* L) {
		MOR::Point pos;
		pos.x = int32_t(lua_tointeger(L, 2));
		pos.y = int32_t(lua_tointeger(L, 3));
		if (VEX::GameObject* object = VEX::LuaToLiveGameObject(VEX::LuaToCObject(L, 1)))
			object->SetPos(pos, VEX::GameTime(), 0);
		return 0;
	});
}

TEST(Camera3pScriptRun, TheCameraFollowsAnAttachedObjectAsItMoves)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/camera3p.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "__cobjectToCObject = {}\nMapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz camera3p run natives",
									 RegisterCamera3pRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("camera3p done\n"),
								 ::testing::Not(::testing::HasSubstr("camera3p check failed"))));
}

} // namespace
