// The passable-point searches on the flat path map: ring order, ring and
// filtered searches, random cells, cones, lockable cells and pass heights.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/pathfinding/pfDestlock.h"
#include "VEX/pathfinding/pfPassableSearch.h"
#include "tests/VEX/pathfinding/pathMapTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace {

using namespace VEX;
using MOR::Point;
using CellList = std::vector<std::pair<int32_t, int32_t>>;
using test::Z;

// Pass cell i's centre on the path map.
constexpr int32_t C(int32_t i) { return i * 600 + 600; }
PassVoxel G(int32_t x, int32_t y) { return {int16_t(x), int16_t(y), PassVoxel::kGroundLevelCode}; }

class PassableSearchTest : public test::PathMapTest {};

TEST(RingOrder, RingsRunAlongTopRightBottomLeftAndSkipCellsOffTheGrid)
{
	struct Case {
		int32_t x, y, r;
		CellList cells;
	} cases[] = {
		{5, 5, 0, {{5, 5}}},
		{5, 5, 1, {{4, 4}, {5, 4}, {6, 4}, {6, 5}, {6, 6}, {5, 6}, {4, 6}, {4, 5}}},
		{0, 0, 1, {{1, 0}, {1, 1}, {0, 1}}},
		{9, 9, 2, {{7, 7}, {8, 7}, {9, 7}, {7, 9}, {7, 8}}}, // a 10 x 10 grid's corner
	};
	for (const Case& c : cases) {
		CellList seen;
		VisitRing(c.x, c.y, c.r, 10, 10, [&](int32_t x, int32_t y) {
			seen.emplace_back(x, y);
			return false;
		});
		EXPECT_EQ(seen, c.cells) << c.x << " " << c.r;
	}
	EXPECT_EQ(LargestRing(2, 3, 10, 10), 8);
}

TEST_F(PassableSearchTest, RingSearchesTakeTheFirstPassableOrTunnelCellInRingOrder)
{
	Block(8, 8, 12, 12);
	struct Case {
		const char* name;
		PassVoxel start;
		int32_t maxRing, minRing;
		PassVoxel found;
	} cases[] = {
		{"passable start", G(3, 3), INT32_MAX, 0, G(3, 3)},
		{"min ring skips the start", G(3, 3), INT32_MAX, 1, G(2, 2)},
		{"out of the block at ring 3", G(10, 10), INT32_MAX, 0, G(7, 7)},
		{"max ring below it", G(10, 10), 2, 0, kInvalidVoxel},
		{"min above max", G(10, 10), 1, 2, kInvalidVoxel},
		{"invalid start", kInvalidVoxel, INT32_MAX, 0, kInvalidVoxel},
	};
	for (const Case& c : cases)
		EXPECT_EQ(m_context->FindPassableInRings(c.start, c.maxRing, c.minRing), c.found) << c.name;

	// A tunnel entrance on a blocked cell counts as passable.
	m_realm.m_tunnels->Add(nullptr, {C(11), C(10), Z}, {C(20), C(10), Z}, 0, 1, fTunnelActiveOnImpassable, 0);
	EXPECT_EQ(m_context->FindPassableInRings(G(10, 10), INT32_MAX, 0), G(11, 10));
}

TEST_F(PassableSearchTest, FilteredRingsAskTheFilterOfPassableCellsOnly)
{
	Block(4, 4, 4, 4);
	CellList asked;
	auto filter = [&](int32_t x, int32_t y) {
		asked.emplace_back(x, y);
		return x >= C(6);
	};
	// The start is asked even though ring 1 comes first; the blocked cell
	// never is.
	EXPECT_EQ(m_context->FindFilteredInRings(G(5, 5), filter, INT32_MAX, 1), G(6, 4));
	EXPECT_EQ(asked, (CellList{{C(5), C(5)}, {C(5), C(4)}, {C(6), C(4)}}));
	EXPECT_EQ(m_context->FindFilteredInRings(G(5, 5), {}, INT32_MAX, 0), G(5, 5)) << "no filter takes every cell";
}

TEST_F(PassableSearchTest, RandomCellsFollowTheSeedAndStayInTheRing)
{
	const Point centre{C(15), C(15), Z};
	const PassVoxel a = FindRandomPassable({}, m_context, 1234, centre, 1200, 3000);
	ASSERT_FALSE(a.IsInvalid());
	EXPECT_EQ(FindRandomPassable({}, m_context, 1234, centre, 1200, 3000), a) << "same seed, same cell";
	for (uint64_t seed = 0; seed < 50; ++seed) {
		const Point p = PassVoxelToWorld(FindRandomPassable({}, m_context, seed, centre, 1200, 3000));
		const int64_t dx = p.x - centre.x, dy = p.y - centre.y;
		EXPECT_TRUE(dx * dx + dy * dy >= 1200 * 1200 && dx * dx + dy * dy <= 3000 * 3000) << seed;
	}

	EXPECT_EQ(FindRandomPassable({}, m_context, 5, centre, -5000, 599), G(15, 15)) << "a negative minimum is none";

	Block(0, 0, 30, 30);
	m_grid->SetValue(29, 2, 1);
	EXPECT_EQ(FindRandomPassable({}, m_context, 77, MOR::InvalidPoint, 0, INT32_MAX), G(29, 2)) << "whole grid";
	auto refuse = [](int32_t, int32_t) { return false; };
	EXPECT_TRUE(FindRandomPassable(refuse, m_context, 77, MOR::InvalidPoint, 0, INT32_MAX).IsInvalid());
	EXPECT_TRUE(FindRandomPassable({}, m_context, 77, MOR::InvalidPoint, 3000, 3000).IsInvalid()) << "min = max";
	EXPECT_TRUE(FindRandomPassable({}, m_context, 77, {C(29), C(2), 7000}, 0, 5000).IsInvalid()) << "no level 10 grid";
}

TEST(ConePoints, RadiiStepOutwardAndWiderRingsTurnMorePairs)
{
	struct Case {
		int32_t angle, step;
		std::vector<Point> points;
	} cases[] = {
		{0, 1000, {{2000, 1000, Z}, {3000, 1000, Z}, {4000, 1000, Z}}},
		// A right angle: h = 630, one pair at radius 1000 (0.79 rounds up),
		// two at 2000 (1.58), turned by half the angle and then all of it.
		{5400, 1000, {{2000, 1000, Z}, {1000, 2000, Z}, {1000, 0, Z}, {3000, 1000, Z}, {2414, 2414, Z}, {2414, -414, Z},
					  {1000, 3000, Z}, {1000, -1000, Z}, {4000, 1000, Z}}},
		{0, -1000, {{2000, 1000, Z}, {3000, 1000, Z}, {4000, 1000, Z}}}, // a negative step walks the same radii
	};
	for (const Case& c : cases) {
		std::vector<Point> seen;
		ForEachConePoint({1000, 1000, 500}, {5, 0, 9}, c.angle, 1000, 3000, c.step, [&](const Point& p) {
			seen.push_back(p);
			return seen.size() < 9;
		});
		EXPECT_EQ(seen, c.points) << c.angle;
	}
	int calls = 0;
	ForEachConePoint({0, 0, Z}, {1, 0, Z}, 0, 0, 1000, 0, [&](const Point&) { return ++calls, true; });
	EXPECT_EQ(calls, 0) << "step 0 walks nothing";
}

TEST_F(PassableSearchTest, PassHeightsKeepAPassablePointsOwnZAndOtherwiseTakeTheNearestLevel)
{
	EXPECT_EQ(m_context->FindPassableZ({C(3), C(3), Z}, 1000, 1000), Z) << "2D on passable ground";
	EXPECT_EQ(m_context->FindPassableZ({C(3), C(3), 350}, 1000, 1000), INT32_MAX) << "the ground under a 3D point";

	m_realm.m_terrain->GetPassLevelGrid(2)->SetValue(3, 3, 1);
	m_realm.m_terrain->GetPassLevelGrid(4)->SetValue(3, 3, 1);
	m_context->BindPassGrids(m_realm.m_terrain.get());
	EXPECT_EQ(m_context->FindPassableZ({C(3), C(3), 1500}, 1000, 1000), 1500) << "level 2's own cell";
	Block(3, 3, 3, 3);
	struct Case {
		int32_t z, down, up, found;
	} cases[] = {
		{2100, 1000, 500, 1400},    // level 3: 700 down to level 2, level 4 out of reach
		{2200, 1000, 1000, 2800},   // 800 down, but level 4 is 600 up
		{2500, 100, 700, 2800},     // only upwards is in reach
		{2100, 0, 0, INT32_MIN},    // no reach at all
		{Z, 1000, 1000, INT32_MIN}, // 2D: the ground is blocked, and level 2 is beyond reach of height 0
	};
	for (const Case& c : cases)
		EXPECT_EQ(m_context->FindPassableZ({C(3), C(3), c.z}, c.down, c.up), c.found) << c.z;
}

TEST_F(PassableSearchTest, LockableCellsLeaveLocksAndImpassableCellsAsAsked)
{
	ASSERT_EQ(test::RunIn(L, "__enumflags = { Destlock = 0x800 } __componentflags = { Destlock = 2 }"), "");
	MakeClass("Destlock");
	test::RunIn(L, "__enumflags, __componentflags = nil");
	GameObject* lock = CreateDestlock({C(5), C(5), Z}, 300);
	ASSERT_NE(lock, nullptr);
	const DestlockQuery query{nullptr, nullptr, 300};
	// The neighbours 600 away touch the lock; the diagonal ones do not.
	EXPECT_EQ(FindDestlockableInRings(m_context, G(5, 5), query, false), G(4, 4));
	Block(4, 4, 4, 4);
	EXPECT_EQ(FindDestlockableInRings(m_context, G(5, 5), query, false), G(4, 4)) << "any cell of the grid";
	EXPECT_EQ(FindDestlockableInRings(m_context, G(5, 5), query, true), G(6, 4)) << "passable cells only";
	EXPECT_EQ(FindDestlockableInRings(m_context, G(5, 5), {nullptr, lock, 300}, true), G(5, 5)) << "its own lock";
}

TEST_F(PassableSearchTest, SlabBoxesStartAtASlabCentreCell)
{
	// Pass cells from origin 300: cell 2 holds the centre of slab
	// 1200..2400, cell 4 that of 2400..3600; the box's cell 1 lies past
	// the first centre and moves on to cell 2.
	for (auto [x, cell] : {std::pair{900, 2}, {2099, 2}, {2100, 4}, {2700, 4}}) {
		const MOR::Box box = WorldBoxToSlabPassBox({{x, x, Z}, {9000, 9000, Z}});
		EXPECT_EQ(box.min.x, cell) << x;
		EXPECT_EQ(box.min.y, cell) << x;
		EXPECT_EQ(box.max, m_realm.m_terrain->WorldBoxToPassBox({{x, x, Z}, {9000, 9000, Z}}).max);
	}
}

} // namespace
