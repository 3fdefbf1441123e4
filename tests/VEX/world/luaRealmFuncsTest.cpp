// The realm's script functions that need the map's insides: pass edits and
// rebuilds seen on the pass grid, and destination locks among units. The
// searches' argument forms run through the engine (tests/app/scripts).
#include <gtest/gtest.h>

#include <string>

#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/pfDestlock.h"
#include "tests/VEX/pathfinding/pathMapTestSupport.h"

namespace {

using namespace VEX;
using MOR::Point;
constexpr int32_t Z = MOR::nInvalidZ;

// Pass cell i's centre on the path map.
constexpr int32_t C(int32_t i) { return i * 600 + 600; }

// The fixture runs script chunks against a path map with two object classes in place and captures
// what the engine reports. Tests make their units with Unit and run chunks through Expect. Script
// globals carry objects from one chunk to the next.
class RealmFunctionsTest : public test::PathMapTest {
protected:
	void SetUp() override
	{
		PathMapTest::SetUp();
		// The flag tables are set before the two classes are made and dropped straight after. Any
		// error in this setup stops the test here.
		ASSERT_EQ(test::RunIn(L, "__enumflags = { Destlock = 0x800, LockUnit = 0x200 } "
								 "__componentflags = { Destlock = 2 } __cobjectToCObject = {} function Msg() end"),
				  "");
		MakeClass("Destlock");
		m_unitClass = MakeClass("LockUnit");
		// One nil clears both globals, since Lua fills the missing values of an assignment with
		// nil.
		test::RunIn(L, "__enumflags, __componentflags = nil");
	}
	void TearDown() override
	{
		// The globals that tests fill are cleared while the script state is still there, so no
		// object table outlives its test. A test that sets other globals must clear them itself.
		test::RunIn(L, "u, v, w, __cobjectToCObject, Msg = nil");
		PathMapTest::TearDown();
	}

	// A resting unit at pos with a lock radius of 300, as the script global
	// name; without a path component when bare.
	GameObject* Unit(const char* name, const Point& pos, bool bare = false)
	{
		// A bare unit is created with an empty component mask, so GetComponentPath returns null
		// below and the radius is left unset. Otherwise the mask holds the path bit alone.
		GameObject* unit = GameObject::Create(m_unitClass, pos, bare ? 0 : 1u << ComponentBit::Path);
		EXPECT_NE(unit, nullptr);
		if (ComponentPath* path = unit->GetComponentPath())
			path->m_destlockRadius = 300;
		// The resting flag matters to the lock cases: a resting unit keeps others off the spot it
		// stands on.
		unit->SetEnumFlags(efResting);
		PushObjectTable(L, unit);
		lua_setglobal(L, name);
		return unit;
	}
	// Runs the chunk: it must raise nothing, and report log (nothing when
	// empty).
	void Expect(const char* code, const char* log = "")
	{
		const std::string raised = test::RunIn(L, code);
		// Taking the lines also empties the capture, so each chunk is judged by its own output
		// alone.
		const std::string reported = m_log.TakeLines();
		EXPECT_EQ(raised, "") << code;
		// A given log needs only to occur somewhere in the output, while an empty one demands
		// complete silence.
		if (*log)
			EXPECT_NE(reported.find(log), std::string::npos) << code << "\n" << reported;
		else
			EXPECT_EQ(reported, "") << code;
	}

	test::LogCapture m_log;
	uint16_t m_unitClass = 0;
};

// Blocked cells read 0 until a rebuild makes them passable again, so a nonzero value shows which
// cells a call rebuilt. The near cell 2 has its centre at 2 * 600 + 600 = 1800, inside the box
// from 1200 to 2400. The far cell 20 has its centre at 12600, outside it, and comes back only when
// the whole map is rebuilt.
TEST_F(RealmFunctionsTest, PassEditsResumeWithTheWholeMapOnlyTheirBoxOrNothing)
{
	struct Case {
		const char* code;
		bool farCellRebuilt, nearCellRebuilt;
	} cases[] = {
		{"SuspendPassEdits(true) local s, f = IsPassEditSuspended() check(s and f) "
		 "ResumePassEdits(box(1200, 1200, 2400, 2400))",
		 true, true},
		{"SuspendPassEdits() ResumePassEdits(box(1200, 1200, 2400, 2400))", false, true},
		{"SuspendPassEdits() ResumePassEdits(box(1200, 1200, 2400, 2400), box(1200, 1200, 2400, 2400))", false, false},
		{"RebuildGrids(box(1200, 1200, 2400, 2400))", false, true},
	};
	// Both cells are blocked again for each case, so a rebuild done by the case before cannot pass
	// for this one's.
	for (const Case& c : cases) {
		Block(20, 20, 20, 20);
		Block(2, 2, 2, 2);
		EXPECT_EQ(test::RunIn(L, c.code), "") << c.code;
		m_log.TakeLines(); // the fixture's terrain has no collider to rebuild
		// Neither the suspension nor the whole-map request may outlast the resume.
		Expect("local s, f = IsPassEditSuspended() check(not s and not f)");
		EXPECT_EQ(m_grid->GetValue(20, 20) != 0, c.farCellRebuilt) << c.code;
		EXPECT_EQ(m_grid->GetValue(2, 2) != 0, c.nearCellRebuilt) << c.code;
	}
	// Bad arguments raise no script error: they are reported, and the call returns nil or false.
	Expect("check(ResumePassEdits(7) == nil)", "VEX::l_ResumePassEdits: Expected box");
	Expect("check(RebuildGrids() == false)", "VEX::l_RebuildGrids: Invalid Number of Arguments");

	// Without a realm the functions must refuse rather than fail. What they return differs, so the
	// cases count results with select: IsPassEditSuspended gives none, SuspendPassEdits still
	// gives one, and GetMap gives an empty string without a report.
	g_Realm = nullptr;
	struct Refusal {
		const char* code;
		const char* log;
	} refusals[] = {
		{"check(GetMap() == '')", ""},
		{"check(RebuildGrids(box(0, 0, 600, 600)) == false)", "VEX::l_RebuildGrids: pRealm"},
		{"check(select('#', IsPassEditSuspended()) == 0)", "VEX::l_IsPassEditSuspended: pRealm != 0"},
		{"check(select('#', SuspendPassEdits(true)) == 1)", "VEX::l_SuspendPassEdits: pRealm != 0"},
		{"check(select('#', GetMapBox()) == 0)", "VEX::l_GetMapBox: pRealm"},
		{"check(GetRandomPassablePoint() == nil)", "VEX::l_GetRandomPassablePoint: pRealm != 0"},
	};
	for (const Refusal& r : refusals)
		Expect(r.code, r.log);
	// The realm is put back before the last check, which needs it to read the flags.
	g_Realm = &m_realm;
	Expect("local s, f = IsPassEditSuspended() check(not f)"); // the refused request was not kept
}

TEST_F(RealmFunctionsTest, PlacedLocksKeepTheirSpotAgainstOtherUnits)
{
	// The units stand at (1800, 1800), (6600, 6600) and (3000, 3000). The last has no path
	// component, so the lock functions refuse it.
	GameObject* unit = Unit("u", {C(2), C(2), Z});
	Unit("v", {C(10), C(10), Z});
	Unit("w", {C(4), C(4), Z}, true);
	// The order of the cases matters: the first places the lock at (6600, 3000) and keeps it in
	// the global lock, which later ones read. Placing it again on the same spot returns the same
	// lock and no second result. The refused spots (6600, 3300) and (1800, 1500) lie only 300 from
	// the lock and from the resting unit.
	struct Case {
		const char* code;
		const char* log; // what the call reports
	} cases[] = {
		{"lock, placed = PlaceDestlock(u, point(6600, 3000)) check(lock and placed == true)", ""},
		{"local l, again = PlaceDestlock(u, 6600, 3000) check(l == lock and again == nil)", ""},
		{"check(FindDestlockOwner(lock) == u and FindDestlockOwner(lock, 100) == nil)", ""},
		{"check(CanDestlock(point(6600, 3000), 300) == false and CanDestlock(u, 6600, 3000) == true)", ""},
		{"check(CanDestlock(v, point(6600, 3000)) == false and CanDestlock(v) == true)", ""},
		{"local b = GetDestlockBlockers(v, point(6600, 3000)) check(#b == 1 and b[1] == u)", ""},
		{"local b = GetDestlockBlockers(v, point(6600, 3000), false) check(#b == 1 and b[1] == lock)", ""},
		{"check(select('#', GetDestlockBlockers(v, point(1200, 9000))) == 0)", ""},
		// The lock, then the resting unit, keep others off their spot: no
		// result, nothing reported.
		{"check(select('#', PlaceDestlock(v, point(6600, 3300))) == 0)", ""},
		{"check(select('#', PlaceDestlock(v, point(1800, 1500))) == 0)", ""},
		{"check(GetDestlockablePointNearby(v, point(6600, 3000)) == point(6000, 2400))", ""}, // the first diagonal
		{"check(GetDestlockablePointNearby(u, point(6600, 3000)) == point(6600, 3000))", ""},
		{"check(GetDestlockablePointCone(u, point(6600, 3000), point(1, 0), 0, 0, 1200, 600) == point(6600, 3000))", ""},
		{"check(GetDestlockablePointCone(w, point(0, 0), point(1, 0), 0, 0, 1200, 600) == false)",
		 "VEX::l_GetDestlockablePointCone: pPath"},
		{"check(GetDestlockablePointCone(u, point(0, 0), point(1, 0), 0, 0, 1200, 0) == false)",
		 "VEX::l_GetDestlockablePointCone: nStep != 0"},
		{"check(GetDestlockablePointNearby(w, point(0, 0)) == nil)", "VEX::l_GetDestlockablePointNearby: pPath"},
		{"check(CanDestlock(w) == false)", "VEX::l_CanDestlock: pPath"},
		{"check(select('#', PlaceDestlock(w, 1, 2)) == 0)", "VEX::l_PlaceDestlock: pPath"},
		{"check(select('#', CanDestlock(point(0, 0), 300, 5)) == 0)", "VEX::l_CanDestlock: Expected luaGameObject"},
		{"check(CanDestlock(u, -2147483648, 0) == false)", "VEX::l_CanDestlock: ptPoint.IsValid()"},
	};
	for (const Case& c : cases)
		Expect(c.code, c.log);
	GameObject* lock = unit->GetComponentPath()->m_destlock;
	// A missing lock ends the test here, before the distance call is given a null object.
	ASSERT_NE(lock, nullptr);
	EXPECT_EQ(DestlockOwnerDist(lock), 0) << "no unit takes a placed lock's spot";
	// With the radius at zero even the unit that owns a lock is refused a new one.
	unit->GetComponentPath()->m_destlockRadius = 0;
	Expect("check(select('#', PlaceDestlock(u, 9000, 9000)) == 0)", "VEX::l_PlaceDestlock: nRadius > 0");
	// TearDown does not clear this global, so the test drops it.
	test::RunIn(L, "lock = nil");
}

} // namespace
