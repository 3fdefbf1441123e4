// An engine run whose script (scripts/combatPath.lua) asks the combat path
// functions about a unit on the slab fixture map
// (tests/game/slabMapRunSupport.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/appTestSupport.h"
#include "tests/game/slabMapRunSupport.h"

namespace combat_path_run_test {

// The slab map's natives and NativeSlabUnit(x, y): a unit of the class
// "SlabUnit" with a path component on the ground at (x, y).
void RegisterNatives(lua_State* L)
{
	test::RegisterSlabMapNatives(L);
	lua_register(L, "NativeSlabUnit", [](lua_State* L) {
		luaL_dostring(L, "ReloadStaticClass('SlabUnit', {})");
		const uint16_t index = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID("SlabUnit")));
		VEX::GameObject* unit =
			VEX::GameObject::Create(index, {int32_t(lua_tointeger(L, 1)), int32_t(lua_tointeger(L, 2)), MOR::nInvalidZ},
									1u << VEX::ComponentBit::Path);
		if (!unit)
			return 0;
		unit->m_gameFlags |= VEX::gofOnTerrain;
		VEX::PushObjectTable(L, unit);
		return 1;
	});
}

TEST(CombatPathRun, ReachedSlabsCostTheirStepsAndChainToTheStart)
{
	const std::string code = test::ReadCheckedScript("tests/game/passability/scripts/combatPath.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz combat path natives", RegisterNatives);
	};
	using ::testing::HasSubstr;
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(HasSubstr("combatpath ok"), ::testing::Not(HasSubstr("combatpath check failed"))));
}

} // namespace combat_path_run_test
