// The combat path search natively: roots, costs, budgets, blocked slabs,
// goals and tunnels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/passability/CombatPath.h"
#include "tests/game/tacticalTestSupport.h"

namespace combat_path_test {

using MOR::Point;
using test::kGround;
using test::SlabAt;
using VEX::CombatPathNode;
using VEX::PassPoint;
constexpr int32_t NZ = MOR::nInvalidZ;
constexpr int16_t G = PassPoint::kGroundLevelCode;

// Queries and lookups are both given in slab indices, so a test seldom has to spell out map
// coordinates. One search object serves several searches within a test, and each Search replaces
// the nodes of the one before it.
class CombatPathSearch : public test::TacticalMapTest {
protected:
	// A query from slab (i, j) at 100 % within the radius.
	static VEX::CombatPathQuery From(int32_t i, int32_t j, int32_t radius = 3000)
	{
		VEX::CombatPathQuery q;
		q.start = {SlabAt(i), SlabAt(j), NZ};
		q.costPercent = 100;
		// The default of 3000 is two and a half slabs of 1200: slab offset (2, 1) is 2683 away and
		// inside, (2, 2) is 3394 away and outside.
		q.radius = radius;
		return q;
	}
	// The index of the expanded node of the slab, -1 when there is none.
	static int32_t Find(const VEX::CombatPath& s, int32_t i, int32_t j, int16_t level = G)
	{
		// Voxels count half slabs, so slab (4, 4) is voxel (8, 8) and odd numbers are the cells
		// between slabs. A node that was added but not expanded doesn't count as found.
		for (uint32_t n = 0; n < s.NodeCount(); ++n)
			if (s.Node(n).Is(CombatPathNode::kExpanded) && s.Node(n).Voxel() == PassPoint{int16_t(2 * i), int16_t(2 * j), level})
				return int32_t(n);
		// Callers that index Node with the result rely on the slab having been expanded, because
		// -1 cast to uint32_t is 4294967295.
		return -1;
	}

	VEX::CombatPath m_search;
};

TEST_F(CombatPathSearch, AFreeStartIsACostZeroRootAndStepsCostByDistance)
{
	ASSERT_TRUE(m_search.Search(From(4, 4)));
	const CombatPathNode& root = m_search.Node(0);
	EXPECT_EQ(root.Voxel(), (PassPoint{8, 8, G}));
	EXPECT_EQ(root.cost, 0u);
	EXPECT_EQ(root.Parent(), CombatPathNode::kNoParent);
	EXPECT_FALSE(root.Is(CombatPathNode::kBlocked));
	EXPECT_EQ(m_search.FirstFree(), (Point{SlabAt(4), SlabAt(4), NZ}));
	EXPECT_EQ(m_search.NodePos(0), m_search.FirstFree());
	struct Case {
		int32_t i, j;
		uint32_t cost;
	} cases[] = {{5, 4, 100}, {4, 3, 100}, {5, 5, 141}, {6, 4, 200}, {6, 5, 223}};
	// A cost is 100 per slab of straight distance, cut to an integer: offset (1, 1) gives 141, and
	// (2, 1) gives 223 rather than the 241 of a straight step plus a diagonal one.
	for (const Case& k : cases) {
		const int32_t n = Find(m_search, k.i, k.j);
		ASSERT_GE(n, 0) << k.i << ", " << k.j;
		EXPECT_EQ(m_search.Node(uint32_t(n)).cost, k.cost) << k.i << ", " << k.j;
	}
	// A straight run, or a cheaper straight line, hangs on its start;
	// within the radius only.
	EXPECT_EQ(m_search.Node(uint32_t(Find(m_search, 6, 4))).Parent(), 0u);
	EXPECT_EQ(m_search.Node(uint32_t(Find(m_search, 6, 5))).Parent(), 0u);
	EXPECT_EQ(Find(m_search, 6, 6), -1);
	// The query names no goals, so there is nothing to be nearest to and no best node.
	EXPECT_EQ(m_search.BestNode(), -1);
}

TEST_F(CombatPathSearch, TheTerrainRootOfTheCornerSlabPacksWithoutZ)
{
	ASSERT_TRUE(m_search.Search(From(0, 0, 1200)));
	EXPECT_EQ(m_search.NodePos(0).Pack(), int64_t(9223354447185314392ull));
}

TEST_F(CombatPathSearch, AnOffTileStartIsABlockedRawRootLeftForItsSnappedSlab)
{
	Cells(kGround, 8, 8, 8, 8, 0); // slab (4, 4) gone
	VEX::CombatPathQuery q = From(4, 4);
	q.start.x = SlabAt(4) + 299;
	ASSERT_TRUE(m_search.Search(q));
	ASSERT_GE(m_search.NodeCount(), 2u);
	EXPECT_EQ(m_search.Node(0).Voxel(), (PassPoint{8, 8, G}));
	EXPECT_TRUE(m_search.Node(0).Is(CombatPathNode::kBlocked));
	// The root keeps the raw start, 299 off the centre, although its voxel is that of the slab.
	EXPECT_EQ(m_search.NodePos(0), q.start);
	EXPECT_EQ(m_search.Node(1).Voxel(), (PassPoint{10, 8, G}));
	EXPECT_EQ(m_search.Node(1).Parent(), 0u);
	// The step is charged as a whole slab, though the raw start is just 901 from the centre of (5,
	// 4): 6600 - 5699.
	EXPECT_EQ(m_search.Node(1).cost, 100u);
	EXPECT_FALSE(m_search.Node(1).Is(CombatPathNode::kBlocked));
	EXPECT_EQ(m_search.FirstFree(), (Point{SlabAt(5), SlabAt(4), NZ}));

	Cells(kGround, 0, 0, 30, 30, 0);
	// Having nowhere to stand is no failure: Search still returns true, and it is the invalid
	// FirstFree that tells the caller.
	ASSERT_TRUE(m_search.Search(q));
	EXPECT_EQ(m_search.NodeCount(), 1u) << "nowhere to stand: the start alone";
	EXPECT_FALSE(m_search.FirstFree().IsValid());
}

TEST_F(CombatPathSearch, TheBudgetAndThePercentageBoundWhatIsReached)
{
	// At 0 percent steps are free, so only the radius limits the search. With 100 to spend at 50
	// percent, a straight step costs 50, a diagonal about 70 and two straight steps 100, while
	// offset (2, 1) would cost about 111: 1 + 4 + 4 + 4 = 13 slabs.
	struct Case {
		uint32_t maxCost, percent;
		uint32_t expanded; // within radius 3000: 21 slabs
	} cases[] = {
		{0, 100, 1}, {0, 0, 21}, {100, 100, 5}, {141, 100, 9}, {100, 50, 13}, {0xFFFFFFFF, 100, 21},
	};
	for (const Case& k : cases) {
		VEX::CombatPathQuery q = From(4, 4);
		q.maxCost = k.maxCost;
		q.costPercent = k.percent;
		ASSERT_TRUE(m_search.Search(q));
		uint32_t expanded = 0;
		for (uint32_t n = 0; n < m_search.NodeCount(); ++n) {
			expanded += m_search.Node(n).Is(CombatPathNode::kExpanded);
			// This looks at unexpanded nodes too: a slab over the budget must not even be added.
			EXPECT_LE(m_search.Node(n).cost, k.maxCost);
		}
		EXPECT_EQ(expanded, k.expanded) << k.maxCost << " at " << k.percent;
	}
}

TEST_F(CombatPathSearch, AUnitLeavesThroughOccupiedSlabsUntilTheFirstFreeOne)
{
	// The start slab and its ring are taken by others.
	for (int32_t j = 3; j <= 5; ++j)
		for (int32_t i = 3; i <= 5; ++i)
			Spawn("Unit", {SlabAt(i), SlabAt(j), 0}, VEX::efResting);
	ASSERT_TRUE(m_search.Search(From(4, 4)));
	int32_t firstFree = -1;
	for (uint32_t n = 0; n < m_search.NodeCount(); ++n) {
		const bool blocked = m_search.Node(n).Is(CombatPathNode::kBlocked);
		if (!blocked && firstFree < 0)
			firstFree = int32_t(n);
		// Occupied slabs are a way out and nothing more, so the node order matters: blocked nodes
		// come first, and none may follow a free one.
		EXPECT_FALSE(blocked && firstFree >= 0) << "node " << n << " added after the first free one";
	}
	ASSERT_GT(firstFree, 0);
	EXPECT_TRUE(m_search.Node(0).Is(CombatPathNode::kBlocked));
	// Out through the first ring slab expanded, (3, 4); the rest of the
	// ring is passed over once a free slab is found beyond it.
	uint32_t blockedExpanded = 0;
	for (uint32_t n = 0; n < m_search.NodeCount(); ++n)
		blockedExpanded +=
			m_search.Node(n).Is(CombatPathNode::kBlocked) && m_search.Node(n).Is(CombatPathNode::kExpanded);
	// The two are the start itself and (3, 4).
	EXPECT_EQ(blockedExpanded, 2u);
	EXPECT_EQ(m_search.Node(uint32_t(Find(m_search, 2, 4))).cost, 200u);
	EXPECT_EQ(m_search.Node(uint32_t(Find(m_search, 2, 4))).Parent(), 0u);
	// Four straight steps and three diagonal ones, 400 + 3 * 141, for example by (3, 4), (2, 3),
	// (3, 2), (4, 2), (5, 2) and (6, 3).
	EXPECT_EQ(m_search.Node(uint32_t(Find(m_search, 6, 4))).cost, 823u) << "around the ring";
	EXPECT_TRUE(m_search.FirstFree().IsValid());
	EXPECT_NE(m_search.FirstFree(), (Point{SlabAt(4), SlabAt(4), NZ}));

	VEX::CombatPathQuery q = From(4, 4);
	q.allowBlocked = true;
	ASSERT_TRUE(m_search.Search(q));
	// Slab (5, 5) is occupied, so finding it expanded shows that blocked slabs stay open to the
	// search after a free one was found.
	EXPECT_GE(Find(m_search, 5, 5), 0);
	EXPECT_GE(Find(m_search, 6, 5), 0);
}

TEST_F(CombatPathSearch, AGoalOnAReachedSlabEndsTheSearchAndTunnelsKeepTheirCost)
{
	// A wall east of column 5 and a ladder over it on row 4.
	Cells(kGround, 11, 0, 11, 30, 0);
	Tunnel({SlabAt(5), SlabAt(4), NZ}, {SlabAt(6), SlabAt(4), NZ}, 1);
	m_realm.m_tunnels->Add(nullptr, {SlabAt(5), SlabAt(5), NZ}, {SlabAt(6), SlabAt(5), NZ}, 70, 1, 1, 0);
	ASSERT_EQ(test::RunIn(L, "calls = 0 function GetTunnelCost(o, arg) calls = calls + 1 return 500 end"), "");
	auto calls = [this] {
		lua_getglobal(L, "calls");
		// The value is read before the pop, which leaves the Lua stack as it was.
		const lua_Integer n = lua_tointeger(L, -1);
		lua_pop(L, 1);
		return n;
	};
	VEX::CombatPathQuery q = From(4, 4, 4000);
	q.L = L;
	ASSERT_TRUE(m_search.Search(q));
	EXPECT_GT(calls(), 0);
	int32_t exit = Find(m_search, 6, 4);
	ASSERT_GE(exit, 0);
	EXPECT_TRUE(m_search.Node(uint32_t(exit)).Is(CombatPathNode::kTunnel));
	// 100 for the step to (5, 4) plus the 500 that the script returns.
	EXPECT_EQ(m_search.Node(uint32_t(exit)).cost, 600u) << "the scripted cost, not scaled";
	EXPECT_EQ(m_search.NodePos(uint32_t(exit)), (Point{SlabAt(6), SlabAt(4), NZ}));

	const Point goals[] = {{SlabAt(9), SlabAt(9), NZ}, {SlabAt(7), SlabAt(4), NZ}};
	q.goals = goals;
	// The counter is cleared first, so the zero below speaks for the search with goals alone: that
	// one doesn't ask the script for tunnel costs.
	ASSERT_EQ(test::RunIn(L, "calls = 0"), "");
	ASSERT_TRUE(m_search.Search(q));
	EXPECT_EQ(calls(), 0);
	ASSERT_GE(m_search.BestNode(), 0);
	// The first goal, (9, 9), is far outside the radius, so one reached goal of several is enough
	// for a distance of zero.
	EXPECT_EQ(m_search.BestDistance(), 0u);
	const CombatPathNode& best = m_search.Node(uint32_t(m_search.BestNode()));
	EXPECT_EQ(best.Voxel(), (PassPoint{14, 8, G}));
	// 100 to (5, 4) and 100 from (6, 4) to (7, 4); the ladder between them adds nothing.
	EXPECT_EQ(best.cost, 200u) << "over the ladder at its own cost";
	EXPECT_EQ(m_search.Node(best.Parent()).Voxel(), (PassPoint{12, 8, G}));

	const Point far[] = {{SlabAt(20), SlabAt(4), NZ}};
	q.goals = far;
	ASSERT_TRUE(m_search.Search(q));
	EXPECT_GT(m_search.BestDistance(), 0u);
	// Column 7 is 3600 from the start and column 8 is 4800, beyond the radius of 4000.
	EXPECT_EQ(m_search.Node(uint32_t(m_search.BestNode())).Voxel().x, 2 * 7) << "the nearest within the radius";
	ASSERT_EQ(test::RunIn(L, "calls, GetTunnelCost = nil"), "");
}

TEST_F(CombatPathSearch, NoMapLeavesNoNodes)
{
	VEX::Realm* realm = VEX::g_Realm;
	// The checks up to the restoring line must be EXPECT: a failed ASSERT would return early and
	// leave the global realm null for later tests.
	VEX::g_Realm = nullptr;
	EXPECT_FALSE(m_search.Search(From(4, 4)));
	EXPECT_EQ(m_search.NodeCount(), 0u);
	VEX::g_Realm = realm;
}

} // namespace combat_path_test
