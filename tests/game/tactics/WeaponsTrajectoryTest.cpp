// Bouncing trajectories: the samples of a throw over flat ground, its time
// limit, the bounce after ground contact, the point refined at a wall, the
// objects passed through (smoke, windows, water) and the argument reports.
#include <gtest/gtest.h>

#include "VEX/collision/geCollision.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/world/geRealm.h"
#include "game/tactics/Weapons.h"
#include "tests/game/tactics/visibilityTestSupport.h"

namespace {

using namespace VEX;
using MOR::Point;

// The throw of the acceptance: from (6000, 6000, 1000) at (1000, 0, 5000)
// per second over flat ground at 0. Helpers: throw(...) keeps the result in
// r (only trailing arguments may be left out: a nil between given ones is
// no number); last() is its last point; flagged(name) counts the points so flagged.
class TrajectoryTest : public test::VisibilityMapTest {
protected:
	void SetUp() override
	{
		VisibilityMapTest::SetUp();
		Expect("function throw(...) r = CalcBounceParabolaTrajectory(point(6000, 6000, 1000), point(1000, 0, 5000), ...) "
			   "  return r end "
			   "function last() return r[#r] end "
			   "function flagged(name) local n = 0 for _, p in ipairs(r) do if p[name] then n = n + 1 end end return n end");
	}
	void TearDown() override
	{
		test::RunIn(L, "throw, last, flagged, r, wall = nil");
		VisibilityMapTest::TearDown();
	}
	// A wall across the throw at x from x0 to x0 + 200.
	void ThrowWall(int32_t x0) { Wall({x0, 0, 0}, {x0 + 200, 19000, 9000}); }
	// The wall's collider owned by a new object of the class with the flags
	// that make it count, whose table is the global wall.
	void WallOwner(const char* cls)
	{
		GameObject* owner = GameObject::Create(MakeClass(cls), {6410, 6000, 0}, 0);
		ASSERT_NE(owner, nullptr);
		owner->m_enumFlags |= efVisible | efCollision;
		m_colliders.back().first->SetOwner(owner);
		PushObjectTable(L, owner);
		lua_setglobal(L, "wall");
	}
};

TEST_F(TrajectoryTest, SamplesFollowTheParabolaUntilTheGroundOrTheTimeLimit)
{
	Expect("throw() "
		   "check(r[1].pos == point(6000, 6000, 1000) and r[1].t == 0) "
		   "check(r[2].pos == point(6020, 6000, 1098) and r[2].t == 20) "
		   "check(last().pos:z() <= 0 and r[#r - 1].pos:z() > 0 and last().t % 20 == 0) "
		   "check(flagged('bounce') == 0 and last().obj == nil)");
	Expect("throw(9807, 1000) check(last().t == 1000 and #r == 51 and last().pos:z() > 0)");
	Expect("throw(9807, 990, 100) check(last().t == 990 and r[#r - 1].t == 900)");
	// A bounce continues from the ground contact, slower.
	Expect("throw(9807, 2147483647, 20, 1, 50) "
		   "local n = flagged('bounce') check(n == 1) "
		   "local b for i, p in ipairs(r) do if p.bounce then b = i end end "
		   "check(b < #r and r[b + 1].pos:z() > r[b].pos:z() and last().pos:z() <= 0) "
		   "check(r[b + 1].pos:x() - r[b].pos:x() < 20)");
	// No flight: the start and a step along the launch.
	Point step{1000, 0, 5000};
	step.SetLen(100);
	Expect(("throw(9807, 2147483647, 20, -1) check(#r == 2 and r[2].t == 1 and r[2].pos == point(" +
			   std::to_string(6000 + step.x) + ", 6000, " + std::to_string(1000 + step.z) + "))")
			   .c_str());
	Expect("local p = CalcBounceParabolaTrajectory(point(6000, 6000, -500), point(0, 0, 0), 9807, 40) "
		   "check(#p == 2 and p[1].pos == point(6000, 6000, 0))");
}

TEST_F(TrajectoryTest, ObjectsInThePathStopOrMarkTheFlight)
{
	// A solid wall: the flight ends at its face, between two samples.
	ThrowWall(6410);
	WallOwner("CoverWall");
	Expect("throw() "
		   "check(last().t == 410 and last().pos:x() == 6410 and last().obj == wall) "
		   "check(r[#r - 1].t == 400 and flagged('bounce') == 0)");
	// Smoke is passed by.
	WallOwner("SmokeObj");
	Expect("throw() check(last().pos:z() <= 0 and last().obj == nil)");
	// A breakable window is broken through (entering and leaving it), and
	// nothing bounces afterwards.
	WallOwner("Window");
	Expect("function IsBreakableWindow(o) return o == wall end "
		   "throw(9807, 2147483647, 20, 2) "
		   "check(flagged('window') >= 1 and flagged('bounce') == 0 and last().pos:z() <= 0) "
		   "local first for _, p in ipairs(r) do if p.window then check(p.obj == wall) first = first or p.t end end "
		   "check(first == 410)");
	// A failing window test counts as solid.
	Expect("function IsBreakableWindow(o) error('broken') end throw() check(last().t == 410)", "IsBreakableWindow");
	// Water marks the points where the flight meets it.
	WallOwner("WaterPlane");
	Expect("throw() check(flagged('water') >= 1 and last().pos:z() <= 0) "
		   "for _, p in ipairs(r) do if p.water then check(p.obj == wall) end end");
}

TEST_F(TrajectoryTest, BadArgumentsAreReportedWithoutResults)
{
	struct Case {
		const char* call;
		const char* report;
	} cases[] = {
		{"CalcBounceParabolaTrajectory()", "Invalid Number of Arguments"},
		{"CalcBounceParabolaTrajectory(point(1, 1, 1), nil, nil)", "Expected point"},
		{"CalcBounceParabolaTrajectory(point(1, 1, 1), point(1, 1, 1), nil, 5)", "Expected number"},
		{"CalcBounceParabolaTrajectory(1, point(1, 1, 1))", "Expected point"},
		{"CalcBounceParabolaTrajectory(point(1, 1, 1), 'x')", "Expected point"},
		{"CalcBounceParabolaTrajectory(point(1, 1, 1), point(1, 1, 1), 'g')", "Expected number"},
		{"CalcBounceParabolaTrajectory(point(-2147483648, 1, 1), point(1, 1, 1))", "start_pt.IsValid()"},
		{"CalcBounceParabolaTrajectory(point(1, 1, 1), point(1, -2147483648, 1))", "launch_speed.IsValid()"},
		{"CalcBounceParabolaTrajectory(point(1, 1, 1), point(1, 1, 1), 9807, 1000, 0)", "step > 0"},
	};
	for (const Case& c : cases)
		Expect((std::string("check(select('#', ") + c.call + ") == 0)").c_str(),
			(std::string("VEX::l_CalcBounceParabolaTrajectory: ") + c.report).c_str());
	// Without a map the list is empty.
	Realm* realm = std::exchange(g_Realm, nullptr);
	Expect("check(#throw() == 0)");
	g_Realm = realm;
}

} // namespace
