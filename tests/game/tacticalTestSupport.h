// Fixture of the tactical tests: the pass slab map with the classes the
// tactical rules ask about ("Unit", "TargetDummy" and its large-animal kind,
// "CombatObject", "Destroyable", "Landmine"), each with a script class
// table of the same name as its objects' metatable, so methods defined on
// it are found.
#pragma once
#include <string>

#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "tests/game/passability/passSlabTestSupport.h"

namespace test {

class TacticalMapTest : public PassSlabMapTest {
protected:
	void SetUp() override
	{
		PassSlabMapTest::SetUp();
		for (const char* name : {"Unit", "TargetDummy", "CombatObject", "Destroyable", "Landmine"})
			MakeClass(name);
		MakeClass("TargetDummyLargeAnimal", "{__ancestors = {TargetDummy = true}}");
		ASSERT_EQ(RunIn(L, "for _, name in ipairs{'Unit', 'TargetDummy', 'TargetDummyLargeAnimal', 'CombatObject', "
						   "'Destroyable', 'Landmine'} do local c = {} c.__index = c _G[name] = c end"),
				  "");
	}
	void TearDown() override
	{
		RunIn(L, "Unit, TargetDummy, TargetDummyLargeAnimal, CombatObject, Destroyable, Landmine = nil "
				 "g_Combat, TargetDummies, GetTunnelCost, u, d, o = nil");
		PassSlabMapTest::TearDown();
	}

	// An object of the class at pos with the enum flags (and efUnit for
	// units and dummies), on the ground (gofOnTerrain) when pos has no z; a
	// "Unit" gets a path component. Its table becomes the global name when
	// one is given.
	VEX::GameObject* Spawn(const char* cls, const MOR::Point& pos, uint32_t flags = 0, const char* name = nullptr)
	{
		const std::string c = cls;
		const bool unit = c == "Unit";
		const uint16_t index = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID(cls)));
		VEX::GameObject* object = VEX::GameObject::Create(index, pos, unit ? 1u << VEX::ComponentBit::Path : 0);
		EXPECT_NE(object, nullptr) << cls;
		if (!object)
			return object;
		if (unit || c.starts_with("TargetDummy"))
			flags |= VEX::efUnit;
		object->SetEnumFlags(flags);
		if (pos.z == MOR::nInvalidZ)
			object->m_gameFlags |= VEX::gofOnTerrain;
		if (name) {
			VEX::PushObjectTable(L, object);
			lua_setglobal(L, name);
		}
		return object;
	}
};

} // namespace test
