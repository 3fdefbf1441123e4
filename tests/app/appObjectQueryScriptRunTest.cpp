// An engine run whose scripts read turns, distances and material slots of
// objects on a small map through the object methods
// (tests/app/scripts/objectQueries.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

// The flat map's natives, NativeCrate(x, y): an object of the class
// "QueryCrate" on the ground, and NativeSetOrientation(object, angle, x, y,
// z): its stored angle and axis, as they are read back.
void RegisterObjectQueryRunNatives(lua_State* L)
{
	test::RegisterFlatMapNatives(L);
	lua_register(L, "NativeCrate", [](lua_State* L) {
		const uint16_t cls = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID("QueryCrate")));
		MOR::Point pos;
		pos.x = int32_t(lua_tointeger(L, 1));
		pos.y = int32_t(lua_tointeger(L, 2));
		pos.z = MOR::nInvalidZ;
		VEX::PushObjectTable(L, VEX::GameObject::Create(cls, pos));
		return 1;
	});
	lua_register(L, "NativeSetOrientation", [](lua_State* L) {
		if (VEX::GameObject* object = VEX::LuaToLiveGameObject(VEX::LuaToCObject(L, 1))) {
			object->m_angle = int16_t(lua_tointeger(L, 2));
			for (int i = 0; i < 3; ++i)
				object->m_axis[i] = int16_t(lua_tointeger(L, 3 + i));
		}
		return 0;
	});
}

TEST(ObjectQueryScriptRun, ScriptsReadTurnsDistancesAndMaterialSlotsOfObjectsOnAMap)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadSourceFile("tests/app/scripts/objectQueries.lua");
	ASSERT_FALSE(code.empty());
	test::PutEngineTree(home,
						"__cobjectToCObject = {}\n"
						"QueryMapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz object query run natives",
									 RegisterObjectQueryRunNatives);
	};
	using ::testing::HasSubstr;
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(HasSubstr("object queries ok\n"), ::testing::Not(HasSubstr("object query check failed")),
								 HasSubstr("[LUA ERROR] VEX::l_GetVisualAngle: Expected number"),
								 HasSubstr("[LUA ERROR] VEX::l_GetAxis: Invalid Number of Arguments"),
								 HasSubstr("[LUA ERROR] VEX::l_IsCloser: nDist >= 0"),
								 HasSubstr("[LUA ERROR] VEX::l_GetDist: Invalid Number of Arguments")));
}

} // namespace
