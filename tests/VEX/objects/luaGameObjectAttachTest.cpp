// Walks over an object's attaches from scripts: the class filter (with
// derived classes and particle names), callbacks and their answers, attaches
// added or destroyed during the walk, and the pass-edit suspension around it.
#include <gtest/gtest.h>

#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;

constexpr uint32_t kAttach = 1u << ComponentBit::Attach;
constexpr uint32_t kCustomData = 1u << ComponentBit::CustomData;

test::FakeRealm* s_attachRealm = nullptr;

// p carries c1 (a Crate, itself carrying gc), c2 (a Lamp, derived from
// Crate) and c3 (an Fx whose particle system is named "Lamp"), in that order.
class AttachWalkScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		for (const char* name : {"Crate", "Lamp", "Fx"}) {
			const uint16_t cls = ScriptClass(name, std::string(name) == "Lamp" ? "{__ancestors = {Crate = true}}" : "{}");
			Class(cls)->m_componentFlags = kAttach;
		}
		const uint16_t fx = uint16_t(CStaticClass::IndexOf(MOR::StrID("Fx")));
		Class(fx)->m_classFlags = cfParticles;
		Class(fx)->m_componentFlags = kAttach | kCustomData;
		for (const char* name : {"p", "c1", "c2", "c3", "gc", "n", "all", "seen", "TestAttach", "PassEditsSuspended", "CObject"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, "CObject = {delete = function() end} p = Place('Crate', 0, 1000, 1000) c1 = Place('Crate', 0, 1000, 1000) "
								 "c2 = Place('Lamp', 0, 1000, 1000) c3 = Place('Fx', 0, 1000, 1000) "
								 "gc = Place('Crate', 0, 1000, 1000) n = Place('Crate', 0, 1000, 1000)"),
				  "");
		Obj("c3")->GetComponentCustomData()->m_string = MOR::StrID("Lamp");
		Attach(Obj("p"), {Obj("c1"), Obj("c2"), Obj("c3")});
		Attach(Obj("c1"), {Obj("gc")});
		s_attachRealm = &realm;
		lua_register(L, "TestAttach", [](lua_State* S) {
			auto* parent = static_cast<GameObject*>(LuaToCObject(S, 1));
			parent->Attach(static_cast<GameObject*>(LuaToCObject(S, 2)), -1, true, false);
			return 0;
		});
		lua_register(L, "PassEditsSuspended", [](lua_State* S) {
			lua_pushboolean(S, s_attachRealm->suspended);
			return 1;
		});
	}
};

TEST_F(AttachWalkScriptTest, FiltersAndCallbacksDecideWhatCounts)
{
	RunCases({
		// Only direct attaches: gc hangs on c1.
		{"check(p:CountAttaches() == 3 and p:CountAttaches({}) == 3 and c1:CountAttaches() == 1)", ""},
		{"check(p:CountAttaches('Crate') == 2 and p:CountAttaches({'Fx', 'Crate'}) == 3)", ""},
		// A particle system's name passes like a class name.
		{"check(p:CountAttaches('Lamp') == 2 and p:CountAttaches({'Lamp'}) == 2 and p:CountAttaches('Sofa') == 0)", ""},
		{"check(p:CountAttaches({}, function() return 0 end) == 3 and p:CountAttaches(function() end) == 0)", ""},
		{"check(p:CountAttaches('Crate', function(o, x, y) return x == 5 and y == 'y' end, 5, 'y') == 2)", ""},
		{"check(p:CountAttaches(nil, nil) == 3)", ""},
		{"seen = 0 check(p:ForEachAttach(function() seen = seen + 1 return seen == 2 end) == 2 and seen == 2)", ""},
		{"check(p:ForEachAttach('Crate') == 0)", "VEX::LuaForEachAttach: action != ACTION_FOR || fCallback.IsValid()"},
		{"check(g_CObjectFuncs.CountAttaches({}) == 0)", "VEX::LuaForEachAttach: Expected luaGameObject"},
		{"check(p:CountAttaches({{}}) == 0)", "VEX::LuaForEachAttach: Expected vector<string>"},
		{"check(p:DestroyAttaches('Crate', 5) == 0 and IsValid(c1))", "VEX::LuaForEachAttach: Expected function"},
		{"check(g_CObjectFuncs.CountAttaches() == 0)", "VEX::LuaForEachAttach: Invalid Number of Arguments"},
		{"check(PassEditsSuspended() == false and p:ForEachAttach(function() seen = PassEditsSuspended() end) == 3 and "
		 "seen == true and PassEditsSuspended() == false)",
		 ""},
	});
	// A failing callback counts its attach, but never destroys it.
	log.Take();
	ASSERT_EQ(test::RunIn(L, "check(p:CountAttaches(function() raise('x', 0) end) == 3) "
							 "check(p:DestroyAttaches(function() raise('x', 0) end) == 0 and p:CountAttaches() == 3) "
							 "check(p:ForEachAttach(function() raise('x', 0) end) == 3)"),
			  "");
	const std::string lines = log.TakeLines();
	size_t failures = 0;
	for (size_t at = 0; (at = lines.find("from C: x\n", at)) != std::string::npos; ++at)
		++failures;
	EXPECT_EQ(failures, 9u) << lines;
}

TEST_F(AttachWalkScriptTest, WalksSeeAttachesAddedMeanwhileAndSkipDestroyedOnes)
{
	RunCases({
		{"all = {} p:ForEachAttach(function(o) all[#all + 1] = o end) check(#all == 3)", ""},
		{"seen = {} p:ForEachAttach(function(o) seen[#seen + 1] = o if #seen == 1 then TestAttach(p, n) end end) "
		 "check(#seen == 4 and seen[4] == n)",
		 ""},
		{"seen = {} check(p:ForEachAttach(function(o) seen[#seen + 1] = o if o == all[2] then __DestroyObject(all[3]) end "
		 "end) == 3 and seen[2] == all[2] and seen[3] == n)",
		 ""},
		{"check(c1:DestroyAttaches() == 1 and not IsValid(gc) and IsValid(c1))", ""},
		// Derived classes go too.
		{"check(p:DestroyAttaches('Crate') == 3 and not IsValid(c2) and p:CountAttaches() == 0 and IsValid(p))", ""},
	});
}

} // namespace
