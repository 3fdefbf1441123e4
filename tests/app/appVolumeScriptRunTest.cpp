// An engine run whose scripts mark rooms of a small map with volume objects
// and enumerate, test and walk them (tests/app/scripts/volumes.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

VEX::GameObject* CreateOnTerrain(lua_State* L, const char* className, int32_t x, int32_t y, uint32_t mask)
{
	const uint16_t cls = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID(className)));
	VEX::GameObject* object = VEX::GameObject::Create(cls, {x, y, MOR::nInvalidZ}, mask);
	if (object) {
		object->SetGameFlags(VEX::gofOnTerrain);
		VEX::PushObjectTable(L, object);
	} else {
		lua_pushnil(L);
	}
	return object;
}

// The flat map's natives, and NativeVolume(class): an object of
// the class with the Volume record. NativePiece(x, y, angle): a wall piece
// standing on the terrain. NativeDelete(object): destroys the object and
// frees its record, as the frames after a deletion do.
void RegisterVolumeRunNatives(lua_State* L)
{
	test::RegisterFlatMapNatives(L);
	lua_register(L, "NativeVolume", [](lua_State* L) {
		CreateOnTerrain(L, lua_tostring(L, 1), 600, 600, 1u << VEX::ComponentBit::Volume);
		return 1;
	});
	lua_register(L, "NativePiece", [](lua_State* L) {
		if (VEX::GameObject* piece =
				CreateOnTerrain(L, "WallPiece", int32_t(lua_tointeger(L, 1)), int32_t(lua_tointeger(L, 2)), 0))
			piece->SetAngle(int32_t(lua_tointeger(L, 3)), 0, 0);
		return 1;
	});
	lua_register(L, "NativeDelete", [](lua_State* L) {
		if (VEX::GameObject* object = VEX::LuaToLiveGameObject(VEX::LuaToCObject(L, 1)))
			object->Destroy(false);
		for (int i = 0; i < 4; ++i)
			VEX::FreeDestroyedObjects();
		return 0;
	});
}

TEST(VolumeScriptRun, ScriptsEnumerateTestAndWalkVolumesOnASmallMap)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadSourceFile("tests/app/scripts/volumes.lua");
	ASSERT_FALSE(code.empty());
	test::PutEngineTree(home,
						"__cobjectToCObject = {}\n"
						"pathfind_pass_types = {'land'}\n"
						"pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}\n"
						"VolumeMapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz volume run natives",
									 RegisterVolumeRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("volumes ok\n"),
								 ::testing::Not(::testing::HasSubstr("volume check failed")),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_EnumVolumes: !\"Expected box, point or "
													  "coordinates\"")));
}

} // namespace
