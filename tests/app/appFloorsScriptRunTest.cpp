// An engine run whose scripts hide and show floor-sensitive objects, rooms
// and the floors of a building, and walk the room volumes along a segment
// (tests/app/scripts/floors.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

int NativeObject(lua_State* L)
{
	const uint16_t cls = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID(lua_tostring(L, 1))));
	// The script passes x and y alone. The height stays MOR::nInvalidZ, and the gofOnTerrain flag
	// set below marks the object as standing on the terrain.
	const MOR::Point pos{int32_t(lua_tointeger(L, 2)), int32_t(lua_tointeger(L, 3)), MOR::nInvalidZ};
	if (VEX::GameObject* object = VEX::GameObject::Create(cls, pos)) {
		object->SetGameFlags(VEX::gofOnTerrain);
		VEX::PushObjectTable(L, object);
	} else {
		// A failed creation still pushes one value, so the return count of 1 holds and the script
		// can test for nil.
		lua_pushnil(L);
	}
	return 1;
}

int NativeHidden(lua_State* L)
{
	VEX::GameObject* object = VEX::LuaToLiveGameObject(VEX::LuaToCObject(L, 1));
	// Hidden takes both conditions: opacity 0 at the object's own time and gofSolidShadow set. A
	// dead object yields a null pointer and reads as not hidden, so a script can't take a
	// destroyed object for a hidden one.
	lua_pushboolean(L, object && object->GetOpacity(object->GetObjectTime()) == 0 &&
						   (object->m_gameFlags & VEX::gofSolidShadow));
	return 1;
}

// The flat map's natives, NativeObject(class, x, y) and NativeHidden(object).
void RegisterFloorsRunNatives(lua_State* L)
{
	test::RegisterFlatMapNatives(L);
	lua_register(L, "NativeObject", NativeObject);
	lua_register(L, "NativeHidden", NativeHidden);
}

TEST(FloorsScriptRun, ScriptsHideFloorsRoomsAndBuildingsAndWalkVolumesOnASegment)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/floors.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "FloorsMapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz floors run natives",
									 RegisterFloorsRunNatives);
	};
	// The exit code alone proves little, since a script can quit with 0 after a failed check; the
	// printed lines decide.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("floors ok\n"),
								 ::testing::Not(::testing::HasSubstr("floor check failed"))));
}

} // namespace
