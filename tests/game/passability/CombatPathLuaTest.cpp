// The "CombatPath" script functions: reached slabs and their costs, the path
// written into the unit's path component, and other starts of a special
// move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VEX/pathfinding/pfDestlock.h"
#include "VEX/pathfinding/pfPathFlags.h"
#include "tests/game/tacticalTestSupport.h"

namespace combat_path_lua_test {

using MOR::Point;
using test::kGround;
using test::SlabAt;
constexpr int32_t NZ = MOR::nInvalidZ;

// Adds two script helpers to the tactical map: S gives the centre of a slab column or row, and K
// packs the centre of a slab into a table key. S(4) is 4 * 1200 + 600 = 5400.
class CombatPathScripts : public test::TacticalMapTest {
protected:
	void SetUp() override
	{
		TacticalMapTest::SetUp();
		ASSERT_EQ(test::RunIn(L, "function S(i) return i * 1200 + 600 end "
								 "function K(i, j) return point_pack(point(S(i), S(j))) end"),
				  "");
	}
	// The helpers are globals of the script state, so they are removed before the base class takes
	// its turn.
	void TearDown() override
	{
		test::RunIn(L, "S, K = nil");
		TacticalMapTest::TearDown();
	}
	void Expect(const std::string& code) { EXPECT_EQ(test::RunIn(L, code.c_str()), "") << code; }
};

TEST_F(CombatPathScripts, PositionsCostsAndParentsOfTheReachedSlabs)
{
	Spawn("Unit", {SlabAt(4), SlabAt(4), NZ}, 0, "u");
	// A straight step costs 100 and other lines cost their length, so (6, 5) costs 223, the root
	// of 5 times 100. Within 241 that reaches 21 slabs; (7, 4) would cost 300. Parents can be
	// several slabs away, and the start has false, which keeps it distinct from a slab with no
	// entry. The box excludes its upper edge: one unit more in x lets column 5 in, while row 5
	// stays out, which makes 3 * 2 = 6.
	Expect("local reached, costs, parents, free = GetCombatPathPositions(u, nil, 241, 100) "
		   "check(free == K(4, 4) and reached[K(4, 4)] == true and costs[K(4, 4)] == 0 and parents[K(4, 4)] == false) "
		   "check(costs[K(5, 4)] == 100 and costs[K(3, 3)] == 141 and costs[K(6, 4)] == 200 and costs[K(6, 5)] == 223) "
		   "check(parents[K(6, 4)] == K(4, 4) and parents[K(3, 3)] == K(4, 4) and costs[K(7, 4)] == nil) "
		   "local n = 0 for k in pairs(reached) do n = n + 1 check(parents[k] ~= nil) end check(n == 21, n) "
		   "local d = GetCombatPathDestinations(u, point(S(4), S(4)), 100, 100) "
		   "check(#d == 5 and d[1] == K(4, 4)) "
		   "check(#GetCombatPathDestinations(u, nil, 0, 100, nil, nil, 30000) == 1) "
		   "check(#GetCombatPathDestinations(u, nil, '141', 100, nil, nil, box(S(3), S(3), S(5) + 1, S(5))) == 6)");
	// Blocked slabs are parents only; ignoring occupancy makes them free.
	Spawn("Unit", {SlabAt(4), SlabAt(4), 0}, VEX::efResting);
	// The sleeper's slab is the start itself: it keeps its parent entry but is no longer reached,
	// and the free slab moves to a neighbour.
	Expect("local reached, costs, parents, free = GetCombatPathPositions(u, nil, 100, 100) "
		   "check(reached[K(4, 4)] == nil and parents[K(4, 4)] == false and free == K(3, 4), tostring(free)) "
		   "check(#GetCombatPathDestinations(u, nil, 100, 100, nil, nil, nil, true) == 5)");
	VEX::Realm* realm = VEX::g_Realm;
	// The realm is taken away for one call and must be put back before anything else uses it.
	// Expect doesn't leave the test on failure, so the restoring line is always reached.
	VEX::g_Realm = nullptr;
	Expect("local a, b, c, d = GetCombatPathPositions(u) check(next(a) == nil and next(b) == nil and next(c) == nil) "
		   "check(select('#', GetCombatPathPositions(u)) == 3 and #GetCombatPathDestinations() == 0)");
	VEX::g_Realm = realm;
}

TEST_F(CombatPathScripts, FindCombatPathWritesThePathFromTheBestSlabBackToTheStart)
{
	VEX::GameObject* unit = Spawn("Unit", {SlabAt(4), SlabAt(4), NZ}, 0, "u");
	VEX::ComponentPath* path = unit->GetComponentPath();
	Expect("FindCombatPath(u, point(S(7), S(4)))");
	// The goal is at the front and the start at the back, with each slab between them listed.
	const std::vector<Point> line{{SlabAt(7), SlabAt(4), NZ}, {SlabAt(6), SlabAt(4), NZ}, {SlabAt(5), SlabAt(4), NZ},
								  {SlabAt(4), SlabAt(4), NZ}};
	EXPECT_EQ(path->m_path, line);
	EXPECT_EQ(path->LoadResult(), VEX::pfrFound);
	EXPECT_TRUE(path->m_flags & VEX::pfHasPath);
	EXPECT_TRUE(VEX::IsPathWatched(unit));
	EXPECT_EQ(path->m_start, (Point{SlabAt(4), SlabAt(4), NZ}));

	// Behind a wall, within the radius: as near as it gets.
	Cells(kGround, 13, 0, 13, 30, 0);
	Expect("FindCombatPath(u, {point(S(9), S(4)), point(S(9), S(9))}, 3000)");
	// Calling front on an empty path would be undefined, so the test stops here if there is none.
	ASSERT_FALSE(path->m_path.empty());
	EXPECT_EQ(path->m_path.front(), (Point{SlabAt(6), SlabAt(4), NZ}));
	EXPECT_EQ(path->m_path.back(), (Point{SlabAt(4), SlabAt(4), NZ}));
	EXPECT_EQ(path->LoadResult(), VEX::pfrFound | VEX::pfrPartial);
	EXPECT_TRUE(VEX::IsPathWatched(unit));

	// Nothing happens without a goal or a unit with a path component.
	Spawn("CombatObject", {SlabAt(2), SlabAt(2), NZ}, 0, "o");
	// The lowest 32-bit x marks a point that is no goal. None of the three calls may touch the
	// path of u, which still begins at slab (6, 4).
	Expect("FindCombatPath(u, {}) FindCombatPath(u, point(-2147483648, 0)) FindCombatPath(o, point(S(2), S(4)))");
	EXPECT_EQ(path->m_path.front(), (Point{SlabAt(6), SlabAt(4), NZ}));

	VEX::Realm* realm = VEX::g_Realm;
	VEX::g_Realm = nullptr;
	// Without a realm the path is emptied, but the result and the flag keep the values of the last
	// search.
	Expect("FindCombatPath(u, o)");
	VEX::g_Realm = realm;
	EXPECT_TRUE(path->m_path.empty());
	EXPECT_EQ(path->LoadResult(), VEX::pfrFound | VEX::pfrPartial);
	EXPECT_TRUE(path->m_flags & VEX::pfHasPath);
}

TEST_F(CombatPathScripts, OtherStartsOfASpecialMoveOverAWall)
{
	// A wall between slab columns 5 and 6; ladders (type 1) over it from
	// A = (5, 4) to B = (6, 4) and from C = (5, 5) to N = (6, 5).
	Cells(kGround, 11, 0, 11, 30, 0);
	Tunnel({SlabAt(5), SlabAt(4), NZ}, {SlabAt(6), SlabAt(4), NZ}, 1);
	Tunnel({SlabAt(5), SlabAt(5), NZ}, {SlabAt(6), SlabAt(5), NZ}, 1);
	ASSERT_EQ(test::RunIn(L, "A, B, C, N = point(S(5), S(4)), point(S(6), S(4)), point(S(5), S(5)), point(S(6), S(5))"),
			  "");
	VEX::GameObject* unit = Spawn("Unit", {SlabAt(2), SlabAt(2), NZ}, 0, "u");
	// Only the right pair of ends with the right type finds the second ladder and gives a table,
	// with the given start first. Any other combination returns the start as a single point, and a
	// call without arguments returns the origin.
	Expect("local r = GetAlternateRoutesStartPoints(u, A, B, 1) check(type(r) == 'table' and #r == 2) "
		   "check(r[1] == A and r[2] == C) "
		   "check(GetAlternateRoutesStartPoints(u, A, B, 0) == A) "
		   "check(GetAlternateRoutesStartPoints(u, A, B, 2) == A) "
		   "check(GetAlternateRoutesStartPoints(u, A, N, 1) == A) "
		   "check(GetAlternateRoutesStartPoints() == point(0, 0))");
	unit->SetPos({SlabAt(5), SlabAt(4), NZ}, 0, 0);
	Expect("check(GetAlternateRoutesStartPoints(u, A, B, 1) == A)");
	// Standing at C, the foot of the other ladder, the unit gets that ladder's far end N as a
	// single point.
	unit->SetPos({SlabAt(5), SlabAt(5), NZ}, 0, 0);
	Expect("check(GetAlternateRoutesStartPoints(u, A, B, 1) == N)");
	// TearDown removes only S and K, so the points are cleared here.
	test::RunIn(L, "A, B, C, N = nil");
}

} // namespace combat_path_lua_test
