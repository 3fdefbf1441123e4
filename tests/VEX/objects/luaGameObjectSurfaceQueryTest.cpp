// Which surfaces an object has, read from scripts: kind masks with and
// without an entity, the empty mask, attached objects tested one by one,
// colliders, and the fallbacks after a bad call.
#include <gtest/gtest.h>

#include "VEX/objects/geObject.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;

class ObjectSurfaceQueryScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		ScriptClass("Crate");
		for (const char* name : {"a", "bare"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 0, 0, 0) bare = Place('Crate', 0, 100, 0, 0)"), "");
		// Walk surfaces (type 2, mask 4) only.
		const test::Triangle t{{{-100, -100, 0}, {100, -100, 0}, {0, 100, 0}}};
		SetEntity(Obj("a"), KeepEntity(test::MakeEntity({{2, {t}}})));
	}
};

TEST_F(ObjectSurfaceQueryScriptTest, MasksMeetTheEntityKinds)
{
	RunCases({
		{"check(a:GetSurfacesMask() == 4 and a:HasAnySurfaces() and a:HasAnySurfaces(4 | 1))", ""},
		{"check(not a:HasAnySurfaces(0) and not a:HasAnySurfaces(1))", ""},
		{"check(a:HasAllSurfaces(0) and a:HasAllSurfaces(4) and not a:HasAllSurfaces(5))", ""},
		// Without an entity the set is empty: even the empty mask is not held.
		{"check(not bare:HasAllSurfaces(0) and not bare:HasAnySurfaces() and bare:GetSurfacesMask() == 0)", ""},
		{"check(not a:HasColliders() and not bare:HasColliders() and bare:GetSurfacesRadius() == 0)", ""},
		{"check(bare:GetSurfacesRadius2D() == 0 and bare:GetMaxSurfacesRadius2D() == 0)", ""},
	});
}

TEST_F(ObjectSurfaceQueryScriptTest, AttachedObjectsAreTestedOneByOne)
{
	Global("c");
	const test::Triangle t{{{-10, -10, 0}, {10, -10, 0}, {0, 10, 0}}};
	ASSERT_EQ(test::RunIn(L, "c = Place('Crate', 0, 0, 0, 0)"), "");
	SetEntity(Obj("c"), KeepEntity(test::MakeEntity({{0, {t}}})));
	RunCases({
		{"a:Attach(c)", ""},
		{"check(a:HasAnySurfaces(1, true) and not a:HasAnySurfaces(1) and a:GetSurfacesMask(true) == 5)", ""},
		// Collision on one object and Walk on the other is not both on one.
		{"check(not a:HasAllSurfaces(5, true) and a:HasAllSurfaces(1, true))", ""},
	});
}

TEST_F(ObjectSurfaceQueryScriptTest, StatesListTheUnnamedOneAsDefault)
{
	Entity* entity = Obj("a")->GetEntity();
	entity->m_states.resize(2);
	entity->m_states[1].m_name = MOR::StrID("walk");
	entity->m_numOwnStates = entity->m_numStates = 2;
	// Global indices 0 and 2 answered by the own states; 1 is not defined.
	entity->m_stateMap = {1, 0, 2};
	entity->m_stateMapSize = 3;
	RunCases({
		{"local s = GetStates(a) check(#s == 2 and s[1] == 'default' and s[2] == 'walk')", ""},
		{"check(next(GetStates(bare)) == nil)", ""},
		{"check(next(GetStates(5)) == nil)", "VEX::l_GetStates: Expected string or object"},
	});
}

TEST_F(ObjectSurfaceQueryScriptTest, BadCallsReportAndFallBack)
{
	RunCases({
		{"check(select('#', a:HasAnySurfaces('x')) == 0)", "VEX::l_HasAnySurfaces: Expected number"},
		{"check(a:HasAllSurfaces() == false)", "VEX::l_HasAllSurfaces: Invalid Number of Arguments"},
		{"check(a:GetSurfacesMask(5) == 0)", "VEX::l_GetSurfacesMask: Expected boolean or nil"},
		{"check(a:HasColliders(1) == false)", "VEX::l_HasColliders: Invalid Number of Arguments"},
		{"check(HasColliders(5) == false)", "VEX::l_HasColliders: Expected string or object"},
	});
}

} // namespace
