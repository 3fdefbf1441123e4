// An engine run whose script (scripts/covers.lua) rebuilds the covers and
// the visibility field on the slab fixture map and reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/appTestSupport.h"
#include "tests/game/slabMapRunSupport.h"

namespace {

// The slab map's natives and NativeCoverWallSlabs(): two "WallSlab"
// objects, at z 0 and 700, on the +x edge of tile (3, 6).
void RegisterCoverRunNatives(lua_State* L)
{
	test::RegisterSlabMapNatives(L);
	lua_register(L, "NativeCoverWallSlabs", [](lua_State* L) {
		luaL_dostring(L, "ReloadStaticClass('WallSlab', {})");
		const uint16_t index = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID("WallSlab")));
		for (const int32_t z : {0, 700})
			if (VEX::GameObject* wall = VEX::GameObject::Create(index, {4800, test::SlabMapTile(6), z}, 0))
				wall->SetEnumFlags(VEX::efVisible);
		return 0;
	});
}

TEST(CoversRun, ScriptsRebuildAndReadCoversAndTheVisibilityField)
{
	const std::string code = test::ReadCheckedScript("tests/game/tactics/scripts/covers.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz cover run natives",
									 RegisterCoverRunNatives);
	};
	using ::testing::HasSubstr;
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(HasSubstr("covers ok"), ::testing::Not(HasSubstr("covers check failed"))));
}

} // namespace
