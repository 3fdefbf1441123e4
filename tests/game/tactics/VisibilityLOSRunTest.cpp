// An engine run whose script (scripts/lineOfSight.lua) asks who sees whom,
// which slabs around a unit are seen and what the camera sees, on the slab
// fixture map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VEX/entities/luaEntity.h"
#include "tests/app/appTestSupport.h"
#include "tests/game/slabMapRunSupport.h"

namespace {

// The slab map's natives and NativeLOSUnits(): two crouching "Soldier" units
// on tiles (14, 20) and (17, 20), returned in that order, with the ladder's
// entity (no colliders) for the camera to aim at.
void RegisterLOSRunNatives(lua_State* L)
{
	test::RegisterSlabMapNatives(L);
	lua_register(L, "NativeLOSUnits", [](lua_State* L) {
		luaL_dostring(L, "ReloadStaticClass('Unit', {}) ReloadStaticClass('HittableObject', {}) "
						 "ReloadStaticClass('Soldier', {__ancestors = {Unit = true, HittableObject = true}})");
		const uint16_t index = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID("Soldier")));
		for (const int32_t tile : {14, 17}) {
			VEX::GameObject* unit =
				VEX::GameObject::Create(index, {test::SlabMapTile(tile), test::SlabMapTile(20), MOR::nInvalidZ}, 0);
			if (!unit)
				return luaL_error(L, "no unit");
			unit->SetEnumFlags(VEX::efUnit | VEX::efVisible);
			unit->m_gameFlags |= VEX::gofOnTerrain;
			unit->m_entity = VEX::ObjectArena::ToOffset(VEX::FindEntity(MOR::StrID("SlabLadder")));
			unit->SetStateField(0);
			VEX::PushObjectTable(L, unit);
			lua_pushstring(L, "Crouch");
			lua_setfield(L, -2, "stance");
		}
		return 2;
	});
}

TEST(VisibilityLOSRun, ScriptsAskLineOfSightRadiusAndCamera)
{
	const std::string code = test::ReadCheckedScript("tests/game/tactics/scripts/lineOfSight.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz line of sight run natives",
									 RegisterLOSRunNatives);
	};
	using ::testing::HasSubstr;
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(HasSubstr("line of sight ok"), ::testing::Not(HasSubstr("line of sight check failed"))));
}

} // namespace
