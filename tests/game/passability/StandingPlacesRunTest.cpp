// An engine run whose script (scripts/standingPlaces.lua) asks for standing
// places on the slab fixture map (tests/game/slabMapRunSupport.h): step
// positions, stairs and corner heights, interaction positions, facings and
// melee positions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VEX/objects/geObjectComponents.h"
#include "tests/app/appTestSupport.h"
#include "tests/game/slabMapRunSupport.h"

namespace standing_places_run_test {

// The slab map's natives and NativeSlabObject(class, entity, x, y, z,
// angle, mirrored): an object of the class (made when missing) with the
// fixture's entity; a "SlabWall" collides, a "StairSlab" is a slab, a
// "Unit" gets a path component and stands on the ground (z nil).
int NativeSlabObject(lua_State* L)
{
	const std::string cls = lua_tostring(L, 1);
	const std::string entity = lua_tostring(L, 2);
	if (!VEX::CStaticClass::Get(MOR::StrID(cls.c_str())))
		luaL_dostring(L, ("ReloadStaticClass('" + cls + "', {})").c_str());
	const uint16_t index = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID(cls.c_str())));
	const bool wall = entity == "SlabWall", unit = cls == "Unit";
	const MOR::Point at{int32_t(lua_tointeger(L, 3)), int32_t(lua_tointeger(L, 4)),
						lua_isinteger(L, 5) ? int32_t(lua_tointeger(L, 5)) : MOR::nInvalidZ};
	uint32_t extra = wall ? 1u << VEX::ComponentBit::Collider : 0;
	if (unit)
		extra |= 1u << VEX::ComponentBit::Path;
	VEX::GameObject* object = VEX::GameObject::Create(index, at, extra);
	if (!object)
		return 0;
	object->SetEntityByName(MOR::StrID(entity.c_str()));
	object->SetEnumFlags(wall ? VEX::efVisible | VEX::efCollision
						 : unit ? VEX::efUnit
								: VEX::efVisible | VEX::efPathSlab | VEX::efApplyToGrids | VEX::efInclinedSlab);
	if (at.z == MOR::nInvalidZ)
		object->m_gameFlags |= VEX::gofOnTerrain;
	object->SetAngle(int32_t(lua_tointeger(L, 6)), 0, 0);
	object->SetMirrored(lua_toboolean(L, 7) != 0);
	VEX::PushObjectTable(L, object);
	return 1;
}

void RegisterNatives(lua_State* L)
{
	test::RegisterSlabMapNatives(L);
	lua_register(L, "NativeSlabObject", NativeSlabObject);
}

TEST(StandingPlacesRun, ScriptsFindStepsStairsInteractionsFacingsAndMeleePositions)
{
	const std::string code = test::ReadCheckedScript("tests/game/passability/scripts/standingPlaces.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz standing places natives", RegisterNatives);
	};
	using ::testing::HasSubstr;
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(HasSubstr("places ok"), ::testing::Not(HasSubstr("places check failed")),
								 HasSubstr("VEX::l_GetStairs: Invalid Number of Arguments")));
}

} // namespace standing_places_run_test
