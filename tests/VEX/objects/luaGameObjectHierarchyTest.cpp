// Attaching and detaching from scripts: the argument checks and their
// "Invalid Parameter" answer, list order, detaching from a parent off the
// map, cycles, the hierarchy queries, filters that change the hierarchy
// while GetAttach walks it, and standing at a spot without hanging on it.
#include <gtest/gtest.h>

#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;
using MOR::Point;

// One text covers three calls: a child that is the object itself, no child at all, and a number in
// its place. A loop through deeper levels is refused with the same answer but without this text.
constexpr char kErrPair[] = "VEX::l_AttachObject: pObj && pChild && pObj != pChild";

// p and c1..c3 are Crates; Bare objects lack the Attach component.
class ObjectHierarchyScriptTest : public test::ObjectScriptTest {
protected:
	// A fatal failure in here keeps the test body from running, so a broken setup script shows up
	// here and not as a string of failed cases.
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		// Set on the class before the script below places a Crate. Bare is left without the flag,
		// so a test can watch the component arrive through attaching.
		Class(ScriptClass("Crate"))->m_componentFlags = 1u << ComponentBit::Attach;
		ScriptClass("Bare");
		for (const char* name : {"p", "c1", "c2", "c3", "x", "CObject", "names"})
			Global(name);
		// RunIn answers the error text, so "" means that the whole script ran. names() turns a
		// list of objects into one string, such as 'c3 c2 c1', which checks content and order in a
		// single compare; an object other than c1..c3 comes out as '?'.
		ASSERT_EQ(test::RunIn(L, "CObject = {delete = function() end} "
								 "p = Place('Crate', 0, 1000, 1000, 0) c1 = Place('Crate', 0, 2000, 1000, 0) "
								 "c2 = Place('Crate', 0, 3000, 1000, 0) c3 = Place('Crate', 0, 4000, 1000, 0) "
								 "x = Place('Bare', 0, 5000, 1000, 0) "
								 "function names(...) local t = {} for i, o in ipairs({...}) do "
								 "t[i] = o == c1 and 'c1' or o == c2 and 'c2' or o == c3 and 'c3' or '?' end "
								 "return table.concat(t, ' ') end"),
				  "");
	}
};

TEST_F(ObjectHierarchyScriptTest, BadPairsAndSpotsAnswerInvalidParameter)
{
	// Each case is a script and the error text it must leave, and the hierarchy carries over from
	// case to case. The refused spot {} leaves c1 without a parent. Then c1 goes under p, which
	// makes c1:Attach(p) a loop; then c2 goes under c1, so c2:Attach(p) would close p, c1, c2, p.
	// A successful attach answers false, not nil, and an omitted spot reads back as -1.
	RunCases({
		{"check(p:Attach(p) == 'Invalid Parameter')", kErrPair},
		{"check(p:Attach() == 'Invalid Parameter')", kErrPair},
		{"check(p:Attach(5) == 'Invalid Parameter')", kErrPair},
		{"check(p:Attach(c1, {}) == 'Invalid Parameter' and c1:GetParent() == nil)",
		 "VEX::l_AttachObject: lua_type(L, 3) == LUA_TNUMBER || lua_type(L, 3) == LUA_TSTRING || lua_isnoneornil(L, 3)"},
		{"check(p:Attach(c1) == false and c1:GetParent() == p and c1:GetAttachSpot() == -1)", ""},
		// A parent under its own child would close a loop.
		{"check(c1:Attach(p) == 'Invalid Parameter' and p:GetParent() == nil)", ""},
		{"check(c1:Attach(c2) == false and c2:Attach(p) == 'Invalid Parameter')", ""},
	});
}

TEST_F(ObjectHierarchyScriptTest, AttachingGivesBothObjectsTheComponent)
{
	// x is a Bare object, so CanAttach is false until p:Attach(x) has given it the component.
	RunCases({{"check(not x:CanAttach() and p:Attach(x) == false and x:CanAttach() and x:GetParent() == p)", ""}});
	EXPECT_NE(Obj("x")->GetComponentAttach(), nullptr);
	RunCases({{"check(p:GetNumAttaches() == 1 and p:GetAttach(1) == x)", ""}});
}

TEST_F(ObjectHierarchyScriptTest, NewAttachesGoFirstUnlessAddedLast)
{
	// Without the third argument a new attach goes to the front, so c1, c2, c3 read back reversed.
	// They are detached before the second round, which shows that an omitted spot and -1 list
	// alike. GetAttach counts from 1, and 0 or 4 return no value at all, which select('#') tells
	// apart from a nil. GetAttaches answers nil when nothing matches, but false for a malformed
	// class list.
	RunCases({
		{"p:Attach(c1) p:Attach(c2) p:Attach(c3) check(names(p:GetAttach()) == 'c3 c2 c1')", ""},
		{"check(names(table.unpack(p:GetAttaches())) == 'c3 c2 c1' and p:GetNumAttaches() == 3)", ""},
		{"for _, c in ipairs{c1, c2, c3} do c:Detach() end check(p:GetAttaches() == nil)", ""},
		{"p:Attach(c1, nil, true) p:Attach(c2, nil, true) p:Attach(c3, -1, true) "
		 "check(names(p:GetAttach()) == 'c1 c2 c3')",
		 ""},
		{"check(p:GetAttach(2) == c2 and select('#', p:GetAttach(0)) == 0 and select('#', p:GetAttach(4)) == 0)", ""},
		{"p:GetAttach(1, 2)", "VEX::l_GetAttach: Invalid Number of Arguments"},
		{"p:GetAttach(true)", "VEX::l_GetAttach: Expected string"},
		{"p:GetAttach('Crate', 2)", "VEX::l_GetAttach: Expected function"},
		{"check(p:GetAttaches({'Crate', 3}) == false)", "VEX::l_GetAttaches: Expected vector<string>"},
		{"check(names(p:GetAttach('Crate')) == 'c1 c2 c3' and select('#', p:GetAttach('Bare')) == 0)", ""},
		{"check(#p:GetAttaches({'Bare', 'Crate'}) == 3 and p:GetAttaches('Bare') == nil)", ""},
		{"check(p:GetAttachAtSpotIndex(-1) == c1 and p:GetAttachAtSpotIndex(0) == nil)", ""},
	});
}

TEST_F(ObjectHierarchyScriptTest, OnlyTheBooleanTrueTakesAnAttachAndTheWalkSurvivesChanges)
{
	// The number 1 is true in Lua, yet a filter returning it takes nothing. Arguments after the
	// filter are handed to it behind the object, which is how c2 arrives as skip. The last case
	// leaves c2 detached, so a case added after it would find only c1 and c3 under p.
	RunCases({
		{"p:Attach(c1, nil, true) p:Attach(c2, nil, true) p:Attach(c3, nil, true)", ""},
		{"check(select('#', p:GetAttach('', function() return 1 end)) == 0)", ""},
		{"check(names(p:GetAttach('', function(o, skip) return o ~= skip end, c2)) == 'c1 c3')", ""},
		// A failing filter drops its attach and the walk goes on.
		{"check(names(p:GetAttach(nil, function(o) if o == c1 then return o.none.none end return true end)) == 'c2 c3')",
		 "[string \"check(names(p:GetAttach(nil, function(o) if o...\"]:1: attempt to index a nil value (field 'none')"},
		// The filter detaches the next attach: it is no longer taken.
		{"check(names(p:GetAttach(nil, function(o) if o == c1 then c2:Detach() end return true end)) == 'c1 c3')",
		 ""},
	});
}

TEST_F(ObjectHierarchyScriptTest, DetachingKeepsTheWorldPlacementOrLeavesTheMap)
{
	// While attached, c1 reads its parent's position and not its own old 2000. Detaching keeps
	// that position, and the spot falls from -1 to 0.
	RunCases({{"p:Attach(c1) check(c1:GetPos() == point(1000, 1000, 0)) c1:Detach() "
			   "check(c1:GetParent() == nil and c1:GetPos() == point(1000, 1000, 0) and c1:GetAttachSpot() == 0)",
			   ""}});
	// p now has the lowest 32-bit value in each coordinate, which puts it off the map. Until
	// Detach, c2 still reads its own 3000, so that check has to come first.
	RunCases({{"p:SetPos(point(-2147483648, -2147483648, -2147483648)) c2:SetAngle(5400) p:Attach(c2) "
			   "check(c2:GetPos() == point(3000, 1000, 0)) c2:Detach()",
			   ""}});
	// c2 followed its parent off the map: the angle of 5400 is gone and the axis is upright again.
	GameObject* c2 = Obj("c2");
	EXPECT_EQ(c2->GetPos(), ptInvalidPos);
	EXPECT_EQ(c2->GetAngle(), 0);
	EXPECT_EQ(c2->GetFinalAxis(), (Point{0, 0, 4096}));
	RunCases({{"c3:Detach() check(c3:GetPos() == point(4000, 1000, 0))", ""}}); // no parent: left alone
}

TEST_F(ObjectHierarchyScriptTest, HierarchyQueriesAndTheirFailures)
{
	// The flag is set directly and c1 has no parent here, so IsAttachedToBone answers from the
	// flag and not from the hierarchy. Trailing nils are accepted as arguments. On a bad call each
	// query has its own fallback: nil, -1, false or 0. Going through g_CObjectFuncs lets a case
	// call a method without a proper object.
	Obj("c1")->SetGameFlags(gofIsBoneAttach);
	RunCases({
		{"check(c1:IsAttachedToBone(nil, nil) and not c2:IsAttachedToBone())", ""},
		{"check(g_CObjectFuncs.IsAttachedToBone(nil) == nil)", "VEX::l_IsAttachedToBone: Invalid Number of Arguments"},
		{"check(p:GetParent(true) == nil and p:GetAttachSpot() == 0)", ""},
		{"check(g_CObjectFuncs.GetAttachSpot({}) == -1)", "VEX::l_GetAttachSpot: Expected luaGameObject"},
		{"check(g_CObjectFuncs.CanAttach() == false)", "VEX::l_CanAttach: Invalid Number of Arguments"},
		{"check(p:GetNumAttaches(1) == 0)", "VEX::l_GetNumAttaches: Invalid Number of Arguments"},
	});
}

TEST_F(ObjectHierarchyScriptTest, SetAtSpotTakesTheTargetsPlacementWithoutHanging)
{
	// c1 gets an angle and a scale of its own, so the cases can tell a copied placement from a
	// default one. c2 hangs on p first, which shows that SetAtSpot also takes it off its old
	// parent.
	GameObject* c1 = Obj("c1");
	c1->SetAngle(7000, 0, 0);
	c1->SetScale(50, 0);
	RunCases({
		{"p:Attach(c2) c2:SetAtSpot(c1) check(c2:GetParent() == nil and c2:GetPos() == point(2000, 1000, 0))", ""},
		{"check(c2:GetAngle() == 7000)", ""},
		{"c3:SetAtSpot(c1, -1, true) check(c3:GetPos() == point(2000, 1000))", ""},
		{"check(c3:SetAtSpot() == 'Invalid Parameter')", "VEX::l_SetAtSpot: Invalid Number of Arguments"},
		{"check(c3:SetAtSpot(5) == 'Invalid Parameter')", "VEX::l_SetAtSpot: Expected luaGameObject"},
	});
	// The scale came over from c1 along with position and angle.
	EXPECT_EQ(Obj("c2")->GetScale(), 50u);
}

} // namespace
