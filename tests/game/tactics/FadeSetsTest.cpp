// Fade sets and wall visibility: fading out and back in, the fade states, the
// wall rule and the box walk of C_HideShowObjects.
#include <gtest/gtest.h>

#include <string>

#include "VEX/objects/geObjectComponents.h"
#include "game/tactics/FadeSets.h"
#include "tests/game/tactics/fadeTestSupport.h"

namespace {

using test::SlabAt;

constexpr MOR::Point kFadePos{SlabAt(3), SlabAt(3), 0};

class FadeTest : public test::FadeMapTest {
protected:
	// The two stubs read plain script values, so a test switches them by setting o.contour or the
	// global editor. Unset, both give nil and count as false.
	void SetUp() override
	{
		FadeMapTest::SetUp();
		VEX::ClearCCMT();
		ASSERT_EQ(test::RunIn(L, "function IsContourObject(o) return o.contour end "
						   "function IsEditorActive() return editor end"),
				  "");
	}
	void TearDown() override
	{
		// The sets are global, so they are emptied while the objects in them still exist, before
		// the base fixture takes the map down.
		VEX::ClearCCMT();
		test::RunIn(L, "IsContourObject, IsEditorActive, editor, o, calls, filtered, linked, Collections = nil "
				 "SetVis, Linked, Invisible, low, high, a, b, far, c5, loose = nil");
		FadeMapTest::TearDown();
	}
	// Checks that the code raises no error, then that the log holds the given text, or nothing at
	// all when none is given. Taking the lines empties the capture for the next call.
	void Expect(const char* code, const char* log = "")
	{
		EXPECT_EQ(test::RunIn(L, code), "") << code;
		const std::string reported = m_log.TakeLines();
		if (*log)
			EXPECT_NE(reported.find(log), std::string::npos) << code << "\n" << reported;
		else
			EXPECT_EQ(reported, "") << code;
	}
	// Opacity can be a fade over time, so it is read at the object's own current time.
	static int32_t Opacity(VEX::GameObject* object) { return object->GetOpacity(object->GetObjectTime()); }

	test::LogCapture m_log;
};

// A fade step takes its amount off the opacity and stops at the floor, which is 0 normally and 1
// in opacity-one mode.
TEST_F(FadeTest, FadingOutStopsAtZeroOrAtOneInOpacityOneMode)
{
	// Each round makes a new object under the same global name, so the second does not inherit the
	// first one's mode or opacity.
	for (const bool opacityOne : {true, false}) {
		VEX::GameObject* o = Make("Thing", kFadePos, VEX::efVisible, 0, "o");
		// Starting from 50, the first step of 40 leaves 10 and the second would pass the floor,
		// which shows the clamp.
		o->SetOpacity(50, 0, 0, false);
		Expect(opacityOne ? "C_CCMT_SetObjOpacityOneMode(o, true)" : "C_CCMT_SetObjOpacityOneMode(o, nil)");
		Expect("C_CCMT_Hide(o, true) check(C_CCMT_GetObjCMTState(o) == const.cmtFadingOut) C_CCMT_Thread_Func(40)");
		EXPECT_EQ(Opacity(o), 10) << opacityOne;
		Expect("C_CCMT_Thread_Func(40)");
		EXPECT_EQ(Opacity(o), opacityOne ? 1 : 0);
		// At opacity 1 the object has not reached 0, so it stays in the fading-out state; it still
		// counts as hidden in the next check.
		EXPECT_EQ(VEX::GetCCMTState(o), opacityOne ? VEX::cmtFadingOut : VEX::cmtHidden);
		EXPECT_TRUE(VEX::IsCCMTHidden(o));
		EXPECT_TRUE(o->m_gameFlags & VEX::gofSolidShadow);
	}
	// Turning the mode on moves a faded-out object back to be raised to 1.
	VEX::GameObject* o = Make("Thing", kFadePos, VEX::efVisible, 0, "o");
	// After the full step the opacity is 0. Turning the mode on does not change it by itself: the
	// next fade step, even one of 5, brings it up to 1.
	Expect("C_CCMT_Hide(o, true) C_CCMT_Thread_Func(100) check(C_CCMT_GetObjCMTState(o) == const.cmtHidden) "
		   "C_CCMT_SetObjOpacityOneMode(o, true) check(C_CCMT_GetObjCMTState(o) == const.cmtFadingOut) "
		   "C_CCMT_Thread_Func(5)");
	EXPECT_EQ(Opacity(o), 1);
	// Other code clearing the flag makes it visible to the scripts.
	o->ClearGameFlags(VEX::gofSolidShadow);
	Expect("check(C_CCMT_GetObjCMTState(o) == const.cmtVisible)");
	Expect("C_CCMT_GetObjCMTState('x')", "VEX::l_C_CCMT_GetObjCMTState: Expected luaGameObject");
	// The second argument is required; leaving it out is reported and not taken as false.
	Expect("C_CCMT_Hide(o)", "VEX::l_C_CCMT_Hide: Invalid Number of Arguments");
	Expect("C_CCMT_Thread_Func('x')", "VEX::l_C_CCMT_Thread_Func: Expected number");
}

// Showing goes through the fading-in state unless IsEditorActive returns true, and both script
// functions have to exist for the normal path.
TEST_F(FadeTest, ShowingFadesBackInOrShowsAtOnceInTheEditor)
{
	VEX::GameObject* o = Make("Thing", kFadePos, VEX::efVisible, 0, "o");
	// Cleared first, so that finding the flag set later proves that hiding and showing a contour
	// object sets it.
	o->m_gameFlags &= ~VEX::gofContourInner;
	Expect("o.contour = true C_CCMT_Hide(o, true) C_CCMT_Thread_Func(100) editor = false C_CCMT_Hide(o, false) "
		   "check(C_CCMT_GetObjCMTState(o) == const.cmtFadingIn) C_CCMT_Thread_Func(30)");
	// While the object is only part way back, both the fade and the contour flag are still in
	// force; they end together at full opacity.
	EXPECT_TRUE(o->m_gameFlags & VEX::gofContourInner);
	EXPECT_EQ(Opacity(o), 30);
	// Hiding an object that fades in fades it out from where it is.
	Expect("C_CCMT_Hide(o, true) check(C_CCMT_GetObjCMTState(o) == const.cmtFadingOut) C_CCMT_Thread_Func(10)");
	// The fade turns round without a jump: 30 less 10 is 20.
	EXPECT_EQ(Opacity(o), 20);
	// 20 plus 90 would be 110, so this step also shows that fading in stops at 100. The object
	// then leaves the sets and loses both flags.
	Expect("C_CCMT_Hide(o, false) C_CCMT_Thread_Func(90)");
	EXPECT_EQ(Opacity(o), 100);
	EXPECT_FALSE(o->m_gameFlags & (VEX::gofSolidShadow | VEX::gofContourInner));
	EXPECT_EQ(VEX::GetCCMTState(o), VEX::cmtVisible);

	// In the editor the object shows at once.
	Expect("C_CCMT_Hide(o, true) C_CCMT_Thread_Func(60) editor = true C_CCMT_Hide(o, false)");
	// The step of 60 had left 40, and no further thread step runs, so the jump to 100 comes from
	// the Hide call itself.
	EXPECT_EQ(Opacity(o), 100);
	EXPECT_FALSE(o->m_gameFlags & VEX::gofSolidShadow);
	// Without IsEditorActive it leaves every set where it is.
	Expect("C_CCMT_Hide(o, true) C_CCMT_Thread_Func(60) IsEditorActive = nil C_CCMT_Hide(o, false)");
	// Nothing raises the opacity here: it stays at the 40 left by the step of 60, yet the object
	// no longer counts as hidden.
	EXPECT_EQ(Opacity(o), 40);
	EXPECT_FALSE(VEX::IsCCMTHidden(o));
	// Without IsContourObject nothing is hidden.
	Expect("IsContourObject = nil C_CCMT_Hide(o, true)");
	// The missing function is neither raised nor logged; the call simply has no effect.
	EXPECT_FALSE(VEX::IsCCMTHidden(o));
}

// ShowAllAndReset does not use the stepwise fade: it gives each live member a timed interpolation
// back to full opacity, and reports members that are no longer alive.
TEST_F(FadeTest, ShowAllFadesEveryoneInAndNamesDeadMembers)
{
	Make("Thing", kFadePos, VEX::efVisible, 0, "o");
	VEX::GameObject* dead = Make("Thing", {SlabAt(4), SlabAt(5), 0}, VEX::efVisible);
	VEX::HideCCMT(dead, false);
	Expect("C_CCMT_Hide(o, true) C_CCMT_Thread_Func(100)");
	// The flag is cleared by hand because a real Destroy would take the object out of the sets,
	// and there would be no dead member to report.
	dead->m_enumFlags &= ~VEX::efAlive;
	EXPECT_EQ(test::RunIn(L, "C_CCMT_ShowAllAndReset()"), ""); // the console line is logged too
	// The report also reaches the log, and a later Expect would fail on it.
	m_log.TakeLines();
	// Restores the flag so that the object is an ordinary live one again when the fixture is taken
	// down.
	dead->m_enumFlags |= VEX::efAlive;
	// The position in the text is the centre of tile (4, 5): 4 * 1200 + 600 = 5400 and 5 * 1200 +
	// 600 = 6600.
	EXPECT_NE(ConsoleText().find("Found dead object in CMT containers, class [Thing] pos[5400,6600,0], should it be "
								 "there in the first place?"),
			  std::string::npos);
	// The object got an Interpolation record (and maybe a new record): read
	// it back through its table.
	VEX::GameObject* shown = VEX::LuaToLiveGameObject(
		(lua_getglobal(L, "o"), VEX::LuaToCObject(L, -1)));
	// Balances the lua_getglobal inside the expression above.
	lua_pop(L, 1);
	ASSERT_NE(shown, nullptr);
	EXPECT_TRUE(shown->GetComponentInterpolation());
	EXPECT_FALSE(shown->m_gameFlags & VEX::gofSolidShadow);
	EXPECT_FALSE(VEX::IsCCMTHidden(shown));
	EXPECT_EQ(shown->GetOpacity(100 + 500), 100) << "fades in over 500 ms from 100 ms on";
	// Half of the 500 ms has passed, so the opacity is half way from 0 to 100.
	EXPECT_EQ(shown->GetOpacity(100 + 250), 50);

	// A destroyed object leaves the sets.
	VEX::HideCCMT(shown, false);
	shown->Destroy(false, L);
	EXPECT_FALSE(VEX::IsCCMTHidden(shown));
}

// Object changes pass the sets by only while all three are empty: a member
// of each, moved to a new record, stays a member there, however it got in.
TEST_F(FadeTest, MembersOfEverySetFollowTheirNewRecords)
{
	VEX::GameObject* hidden = Make("Thing", kFadePos, VEX::efVisible, 0, "o");
	VEX::GameObject* hiding = Make("Thing", {SlabAt(4), SlabAt(5), 0}, VEX::efVisible);
	VEX::GameObject* showing = Make("Thing", {SlabAt(5), SlabAt(5), 0}, VEX::efVisible);
	// The step comes before the other two objects join the sets; a step of 100 would otherwise
	// carry them past the states this test needs.
	Expect("C_CCMT_Hide(o, true) C_CCMT_Thread_Func(100)");
	VEX::HideCCMT(hiding, false);
	VEX::HideCCMT(showing, false);
	VEX::ShowCCMT(showing);
	// None of the three has this component yet, so adding it forces a move to a larger record.
	const uint32_t more = 1u << VEX::ComponentBit::Interpolation;
	// One object for each set, with the state it must keep after the move.
	for (auto [object, state] : {std::pair{hidden, VEX::cmtHidden}, std::pair{hiding, VEX::cmtFadingOut},
								 std::pair{showing, VEX::cmtFadingIn}}) {
		VEX::GameObject* moved = object->ChangeComponents(object->m_componentMask | more);
		// Without a real move the checks below would pass for the old record and prove nothing.
		ASSERT_NE(moved, object);
		EXPECT_EQ(VEX::GetCCMTState(moved), state);
		// Hidden and fading out both count as hidden; fading in does not.
		EXPECT_EQ(VEX::IsCCMTHidden(moved), state != VEX::cmtFadingIn);
		// The old address must be gone from the sets, or they would hold a pointer to a record
		// that is no longer the object.
		EXPECT_FALSE(VEX::IsCCMTHidden(object));
	}
}

// Each row of the table has one property that decides the answer, with the plain object as the
// case that hides.
TEST_F(FadeTest, TheWallRuleSparesWhatMustStay)
{
	// Both objects carry the attach components so that they can be linked. Only the child is
	// spared by this, as the parent is still a root.
	VEX::GameObject* parent = Make("Thing", kFadePos, VEX::efVisible, test::kAttach);
	VEX::GameObject* child = Make("Thing", kFadePos, VEX::efVisible, test::kAttach);
	// Attach returns null on success and an error text otherwise, so a failed link stops the test
	// before the table is read.
	ASSERT_EQ(parent->Attach(child, -1, false, false), nullptr);
	VEX::GameObject* dontHide = Make("Thing", kFadePos, VEX::efVisible);
	dontHide->m_gameFlags |= VEX::gofDontHideWithRoom;
	VEX::GameObject* roofTop = Make("HideTopTree", kFadePos, VEX::efVisible);
	// This flag is the only difference between the two HideTopTree rows, which have opposite
	// answers.
	roofTop->m_gameFlags |= VEX::gofOnRoof;
	struct Case {
		const char* what;
		VEX::GameObject* object;
		bool hide;
	} cases[] = {
		{"a plain object", Make("Thing", kFadePos, VEX::efVisible), true},
		{"gofDontHideWithRoom", dontHide, false},
		{"attached, not root", child, false},
		{"its parent", parent, true},
		{"an excluded class", Make("SlabTunnel", kFadePos, VEX::efVisible), false},
		{"a HideTop off the roof", Make("HideTopTree", kFadePos, VEX::efVisible), false},
		{"a HideTop on the roof", roofTop, true},
		{"no class", Put(kFadePos, VEX::efVisible), true},
		{"a unit not done", Spawn("Unit", kFadePos, VEX::efVisible, "u"), false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(VEX::ShouldHideBehindWall(L, c.object), c.hide) << c.what;
	// The rule reads the done field from the unit's script table, so the same unit changes from
	// spared to hidden without any change to the object's flags.
	Expect("check(not C_ShouldHideObj(u)) u.done = true check(C_ShouldHideObj(u)) u = nil");
	Expect("C_ShouldHideObj(1)", "VEX::l_WallVisibility_ShouldHideObj: Expected luaGameObject");
}

// Loose objects are picked by the box and the height range, while members of a collection are
// changed together even when they stand outside the box.
TEST_F(FadeTest, HideShowObjectsChangesLooseObjectsAndWholeCollections)
{
	VEX::GameObject* c5 = Make("Collection", {SlabAt(10), SlabAt(10), 0}, 0, 0, "c5");
	(void)c5;
	Make("Thing", {SlabAt(3), SlabAt(3), 0}, VEX::efVisible, 0, "low");
	// Height 700 is the upper limit passed below and is not part of the range, so this object is
	// left out while the one at height 0 is taken.
	Make("Thing", {SlabAt(3) + 300, SlabAt(3), 700}, VEX::efVisible, 0, "high");
	// The box ends at x 5400. Member a is inside it, b is 4000 beyond the edge and far is 6000
	// beyond: a brings b along, but far is out of reach.
	for (auto [name, x] : {std::pair{"a", SlabAt(3)}, std::pair{"b", 5400 + 4000}, std::pair{"far", 5400 + 6000}}) {
		VEX::GameObject* member = Make("Thing", {x, SlabAt(3), 100}, VEX::efVisible, 0, name);
		// Puts the member into collection 5 through the low 12 bits and keeps the others.
		member->m_collectionWord = (member->m_collectionWord & ~0xFFFu) | 5;
	}
	// The calls are sorted before the comparison because the order of the walk is not part of the
	// rule. The filter argument is false here, so Invisible must not be asked at all.
	Expect("Collections = {[5] = c5} "
		   "low.name, high.name, a.name, b.name, far.name = 'low', 'high', 'a', 'b', 'far' "
		   "calls, filtered, linked = {}, 0, {} "
		   "function SetVis(o, hide) calls[#calls + 1] = o.name .. tostring(hide) end "
		   "function Linked(i) return linked[i] end "
		   "function Invisible(o) filtered = filtered + 1 return o.invisible end "
		   "C_HideShowObjects(box(3000, 3000, 5400, 5400), 0, 700, false, false, SetVis, Linked, Invisible) "
		   "table.sort(calls) "
		   "check(table.concat(calls, ' ') == 'afalse bfalse lowfalse', table.concat(calls, ' ')) "
		   "check(filtered == 0)");
	// The editor filter asks only while showing; a linked collection stays.
	Expect("calls, linked[5], low.invisible = {}, true, true "
		   "C_HideShowObjects(box(3000, 3000, 5400, 5400), 0, 700, false, true, SetVis, Linked, Invisible) "
		   "check(#calls == 0 and filtered == 3, filtered) "
		   "C_HideShowObjects(box(3000, 3000, 5400, 5400), 0, 700, true, true, SetVis, Linked, Invisible) "
		   "check(table.concat(calls, ' ') == 'lowtrue' and filtered == 3)");
	// A nil function passes the argument count but fails the validity check, which returns a text
	// to the script as well as logging. The string in the next case fails earlier, on its type.
	Expect("check(C_HideShowObjects(box(0, 0, 1, 1), 0, 1, true, false, SetVis, nil, Invisible) == "
		   "'All args required!')",
		   "VEX::l_WallVisibility_HideShowObjects: SetVisibilityHelper.IsValid() && IsCollectionLinkedToRoomsId.IsValid() "
		   "&& XEditorFilters_IsInvisible.IsValid()");
	Expect("C_HideShowObjects(box(0, 0, 1, 1), 0, 1, true, false, SetVis, 'x', Invisible)",
		   "VEX::l_WallVisibility_HideShowObjects: Expected function");
	Expect("C_HideShowObjects(box(0, 0, 1, 1), 0, 1, true, false, SetVis, Linked)",
		   "VEX::l_WallVisibility_HideShowObjects: Invalid Number of Arguments");
	Expect("C_HideShowObjects(1, 0, 1, true, false, SetVis, Linked, Invisible)",
		   "VEX::l_WallVisibility_HideShowObjects: Expected box");
	// Without a realm there is no terrain to walk, and the call must report that without raising.
	// The realm is put back right after the call, as the rest of the fixture needs it.
	VEX::Realm* realm = std::exchange(VEX::g_Realm, nullptr);
	EXPECT_EQ(test::RunIn(L, "C_HideShowObjects(box(0, 0, 1, 1), 0, 1, true, false, SetVis, Linked, Invisible)"), "");
	VEX::g_Realm = realm;
	EXPECT_NE(m_log.TakeLines().find("VEX::l_WallVisibility_HideShowObjects: pTerrain"), std::string::npos);
}

} // namespace
