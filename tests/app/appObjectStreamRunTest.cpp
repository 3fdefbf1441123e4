// An engine run whose scripts save a map's objects with __DumpObjPropsForSave
// in both forms and place them again on fresh maps
// (tests/app/scripts/objectStream.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "tests/VEX/objects/objectStreamTestSupport.h"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

// The flat map's natives and:
//   NativeUnloadMap(): the realm goes, with its objects;
//   NativeMapObjects(): the map's objects, by x, then y, then angle;
//   NativeFacts(object): what a placement reproduces of it.
void RegisterStreamRunNatives(lua_State* L)
{
	test::RegisterFlatMapNatives(L);
	lua_register(L, "NativeUnloadMap", [](lua_State*) {
		VEX::g_GameSession->UnloadRealm();
		return 0;
	});
	lua_register(L, "NativeMapObjects", ([](lua_State* L) {
		std::vector<VEX::GameObject*> found;
		VEX::MapEnumBox(MOR::Box{{INT32_MIN, INT32_MIN, 0}, {INT32_MAX, INT32_MAX, 0}},
						[&found](VEX::GameObject* object) {
							found.push_back(object);
							return VEX::esContinue;
						},
						0, 0);
		std::sort(found.begin(), found.end(), [](VEX::GameObject* a, VEX::GameObject* b) {
			return std::tuple(a->m_pos.x, a->m_pos.y, a->m_angle) < std::tuple(b->m_pos.x, b->m_pos.y, b->m_angle);
		});
		lua_createtable(L, int(found.size()), 0);
		for (size_t i = 0; i < found.size(); ++i) {
			VEX::PushObjectTable(L, found[i]);
			lua_rawseti(L, -2, lua_Integer(i + 1));
		}
		return 1;
	}));
	lua_register(L, "NativeFacts", [](lua_State* L) {
		VEX::GameObject* object = VEX::LuaToLiveGameObject(VEX::LuaToCObject(L, 1));
		lua_pushstring(L, object ? test::ObjectFacts(object).c_str() : "dead");
		return 1;
	});
}

TEST(ObjectStreamRun, DumpedObjectsComeBackFromBothFormsOnFreshMaps)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/objectStream.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "__cobjectToCObject = {}\nStreamMapFolder = '" + home / "map" + "'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz stream run natives",
									 RegisterStreamRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("object stream ok\n"),
								 ::testing::Not(::testing::HasSubstr("stream check failed"))));
}

} // namespace
