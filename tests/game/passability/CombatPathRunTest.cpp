// An engine run whose script (scripts/combatPath.lua) asks the combat path
// functions about a unit on the slab fixture map
// (tests/game/slabMapRunSupport.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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
	std::ifstream file(MIRT_SOURCE_ROOT "/tests/game/passability/scripts/combatPath.lua", std::ios::binary);
	std::stringstream code;
	code << file.rdbuf();
	ASSERT_FALSE(code.str().empty());
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("src/a/b/developer.lua", "-- a developer's tree");
	home.Root().Put("src/CommonLua/Core/autorun.lua", "MapFolder = '" + home / "map" + "/'\n" + code.str());
	auto run = [&home] {
		test::RunEngineInThisProcess(home, home / "data/Quorvane 3/logs/", "zz combat path natives", RegisterNatives);
	};
	using ::testing::HasSubstr;
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(HasSubstr("combatpath ok"), ::testing::Not(HasSubstr("combatpath check failed"))));
}

} // namespace combat_path_run_test
