// Destination locks among units and locks on an object map, and the path
// watch: which paths a changed box or tunnel sends back to the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/pathfinding/pfDestlock.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "VEX/world/geRealm.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace {

using namespace VEX;
using MOR::Point;
using Path = std::vector<Point>;
using test::Z;
constexpr uint32_t kUnitMask = 1u << ComponentBit::Path;

class DestlockTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		ASSERT_EQ(test::RunIn(L, "__enumflags = { Destlock = 0x800, LockUnit = 0x200 } "
								 "__componentflags = { Destlock = 2 }"),
				  "");
		MakeClass("Destlock");
		m_unitClass = MakeClass("LockUnit");
		test::RunIn(L, "__enumflags, __componentflags = nil");
		m_maxRadius = PathMaxUnitRadius.m_value;
	}
	void TearDown() override
	{
		PathMaxUnitRadius.m_value = m_maxRadius;
		ObjectMapTest::TearDown();
	}

	// A unit at pos with the lock radius; resting unless moving.
	GameObject* Unit(const Point& pos, int32_t radius = 300, bool resting = true)
	{
		GameObject* unit = GameObject::Create(m_unitClass, pos, kUnitMask);
		EXPECT_NE(unit, nullptr);
		unit->GetComponentPath()->m_destlockRadius = radius;
		if (resting)
			unit->SetEnumFlags(efResting);
		return unit;
	}
	// A lock at pos as a unit that stood ownerDist away placed it.
	GameObject* Lock(const Point& pos, int32_t radius, int32_t ownerDist)
	{
		GameObject* lock = CreateDestlock(pos, radius);
		EXPECT_NE(lock, nullptr);
		SetDestlockOwnerDist(lock, ownerDist);
		return lock;
	}
	// Gives the unit a searched path (end first) with the flags and updates
	// its lock.
	static void GivePath(GameObject* unit, const Path& path, uint32_t flags)
	{
		ComponentPath* component = unit->GetComponentPath();
		component->m_path = path;
		component->m_flags = (component->m_flags & ~(pfmDestlock | pfmDestlockSmart | pfStraightPath)) | flags;
		ComponentPath::UpdateDestlock(unit, component);
	}

	uint16_t m_unitClass = 0;
	int64_t m_maxRadius = 0;
};

TEST_F(DestlockTest, LocksBlockAskersNotNearerThanTheirOwnersOnTheSameLevel)
{
	const Point spot{20000, 20000, Z};
	struct Case {
		const char* name;
		Point lockAt;
		int32_t ownerDist;
		Point askerAt; // InvalidPoint: no asking unit
		bool free;
	} cases[] = {
		{"no asker, placed by a script", spot, 0, MOR::InvalidPoint, false},
		{"no asker, far owner", {20500, 20000, Z}, 1000000, MOR::InvalidPoint, false},
		{"asker nearer than the owner", spot, 5000, {23000, 20000, Z}, true},
		{"asker as near as the owner", spot, 3000, {23000, 20000, Z}, false},
		{"lock on another level", {20000, 20000, 1400}, 0, MOR::InvalidPoint, true},
		{"lock out of reach", {20801, 20000, Z}, 0, MOR::InvalidPoint, true},
		{"lock just in reach", {20800, 20000, Z}, 0, MOR::InvalidPoint, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		GameObject* lock = Lock(c.lockAt, 500, c.ownerDist);
		GameObject* asker = c.askerAt.IsValid() ? Unit(c.askerAt, 300, false) : nullptr;
		EXPECT_EQ(CanPlaceDestlock(spot, 300, asker, nullptr, false), c.free);
		EXPECT_TRUE(lock->IsOnMap());
		EXPECT_EQ(CanPlaceDestlock(spot, 300, asker, lock, false), true) << "the own lock never blocks";
		lock->Destroy(true);
		if (asker)
			asker->Destroy(true);
	}
}

TEST_F(DestlockTest, DisplacingTakesWeakerLocksOffTheMapAndTheirOwnersLoseThem)
{
	const Point spot{20000, 20000, Z};
	GameObject* far = Unit({26000, 20000, Z}, 300, false);
	GivePath(far, {spot, far->GetPos()}, pfHasPath | pfmDestlock);
	GameObject* lock = far->GetComponentPath()->m_destlock;
	ASSERT_NE(lock, nullptr);
	EXPECT_EQ(lock->GetPos(), spot);
	EXPECT_EQ(DestlockRadius(lock), 300);
	EXPECT_EQ(DestlockOwnerDist(lock), 6000);
	EXPECT_EQ(FindDestlockOwner(lock), far);

	// A nearer unit takes the spot: the weaker lock leaves the map but stays
	// its owner's, and nobody owns a lock off the map.
	GameObject* near = Unit({23000, 20000, Z}, 300, false);
	GivePath(near, {spot, near->GetPos()}, pfHasPath | pfmDestlock);
	ASSERT_NE(near->GetComponentPath()->m_destlock, nullptr);
	EXPECT_EQ(lock->GetPos(), ptInvalidPos);
	EXPECT_EQ(far->GetComponentPath()->m_destlock, lock);
	EXPECT_EQ(FindDestlockOwner(lock), nullptr);
	EXPECT_EQ(FindDestlockOwner(near->GetComponentPath()->m_destlock), near);

	// The far unit's next update finds the spot taken and drops its lock.
	ComponentPath::UpdateDestlock(far, far->GetComponentPath());
	EXPECT_EQ(far->GetComponentPath()->m_destlock, nullptr);
	EXPECT_FALSE(lock->IsAlive());
}

TEST_F(DestlockTest, UnitsLockOnlyNonStraightPathsAndSmartOnesOnlyNearTheirEnd)
{
	const Point from{20000, 20000, Z};
	struct Case {
		const char* name;
		uint32_t flags;
		int32_t length;
		bool locked;
	} cases[] = {
		{"always", pfHasPath | pfmDestlock, 30000, true},
		{"no path", pfmDestlock, 3000, false},
		{"straight", pfHasPath | pfStraightPath | pfmDestlock, 3000, false},
		{"smart, near", pfHasPath | pfmDestlockSmart, 9999, true},
		{"smart, at 10000", pfHasPath | pfmDestlockSmart, 10000, false},
		{"not asked for", pfHasPath, 3000, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		GameObject* unit = Unit(from, 300, false);
		ComponentPath* path = unit->GetComponentPath();
		path->m_path = {{from.x + c.length, from.y, Z}, from};
		path->m_flags |= c.flags;
		ComponentPath::UpdateDestlock(unit, path);
		GameObject* lock = path->m_destlock;
		EXPECT_EQ(lock != nullptr, c.locked);
		if (lock) {
			EXPECT_EQ(lock->GetPos(), (Point{from.x + c.length, from.y, Z}));
		}
		unit->Destroy(true);
		if (lock) {
			EXPECT_FALSE(lock->IsAlive()) << "a unit's lock goes with it";
		}
	}
}

TEST_F(DestlockTest, RestingUnitsBlockOnTheirLevelAndBlockersAreCollectedInTwoPasses)
{
	const Point spot{20000, 20000, Z};
	GameObject* resting = Unit({20500, 20000, Z}, 300);
	GameObject* walker = Unit({20400, 20000, Z}, 300, false);
	EXPECT_FALSE(CanPlaceDestlock(spot, 300, walker, nullptr, false));
	EXPECT_TRUE(CanPlaceDestlock(spot, 300, resting, nullptr, false)) << "the asker is no obstacle to itself";
	EXPECT_TRUE(CanPlaceDestlock({20000, 20000, 0}, 300, walker, nullptr, false)) << "another level";

	// Pass 1 compares heights exactly: the unit on the ground is no blocker
	// of a point with a height; pass 2 counts locks on any level.
	GameObject* high = Lock({19700, 20000, 1400}, 300, 0);
	std::vector<GameObject*> blockers;
	CollectDestlockBlockers({20000, 20000, 0}, 300, walker, blockers, false);
	EXPECT_EQ(blockers, (std::vector<GameObject*>{high}));
	blockers.clear();
	CollectDestlockBlockers(spot, 300, walker, blockers, false);
	EXPECT_EQ(blockers, (std::vector<GameObject*>{resting, high}));

	// With owners, a lock gives its unit, and a lock of a unit already
	// listed is left out; an ownerless lock is skipped.
	GameObject* owner = Unit({19600, 19400, Z}, 300, false);
	GivePath(owner, {{19600, 19700, Z}, owner->GetPos()}, pfHasPath | pfmDestlock);
	GameObject* lock = owner->GetComponentPath()->m_destlock;
	ASSERT_NE(lock, nullptr);
	blockers.clear();
	CollectDestlockBlockers(spot, 300, walker, blockers, true);
	EXPECT_EQ(blockers, (std::vector<GameObject*>{resting, owner}));
	owner->SetPos({19600, 19700, Z}, 0, 0);
	owner->SetEnumFlags(efResting);
	blockers.clear();
	CollectDestlockBlockers(spot, 300, walker, blockers, false);
	std::sort(blockers.begin(), blockers.end());
	std::vector<GameObject*> expected{resting, owner, high};
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(blockers, expected);
}

TEST_F(DestlockTest, WithoutReachOnlyTheCellOfThePointIsSearched)
{
	// Map cells are 9600 units wide: x 19100 and 19200 lie in two of them.
	PathMaxUnitRadius.m_value = -5;
	Lock({19100, 20000, Z}, 10000, 0);
	EXPECT_TRUE(CanPlaceDestlock({19200, 20000, Z}, 5, nullptr, nullptr, false));
	EXPECT_FALSE(CanPlaceDestlock({19000, 20000, Z}, 5, nullptr, nullptr, false));
	PathMaxUnitRadius.m_value = 1000;
	EXPECT_FALSE(CanPlaceDestlock({19200, 20000, Z}, 5, nullptr, nullptr, false));
}

// --- The path watch ------------------------------------------------------------------------

TEST_F(DestlockTest, APathCrossesABoxWhenTheBoxCornersLieOnBothSidesOfASegment)
{
	const MOR::Box box{{1000, 1000, Z}, {2000, 2000, Z}};
	struct Case {
		const char* name;
		Path path;
		bool crosses;
	} cases[] = {
		{"through the middle", {{0, 1500, Z}, {3000, 1500, Z}}, true},
		{"a later segment", {{5000, 5000, Z}, {3000, 3000, Z}, {1500, 0, Z}, {1500, 3000, Z}}, true},
		{"beside it, boxes overlapping", {{0, 4500, Z}, {4500, 0, Z}}, false},
		{"along an edge", {{1000, 0, Z}, {1000, 3000, Z}}, false},
		{"through the min corner", {{0, 0, Z}, {3000, 3000, Z}}, false},
		{"a single point inside", {{1500, 1500, Z}}, false},
		{"a tunnel jump over it", {{3000, 1500, Z}, MOR::InvalidPoint, {0, 1500, Z}}, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		GameObject* unit = Unit({0, 0, Z}, 0, false);
		ComponentPath* path = unit->GetComponentPath();
		path->m_path = c.path;
		path->UpdatePathBox();
		EXPECT_EQ(path->PathCrossesBox(box), c.crosses);
	}
	// A point at the end of the coordinate range, as a damaged save can hold:
	// the bound past it wraps, as 32-bit coordinates do, without an overflow.
	ComponentPath* edge = Unit({0, 0, Z}, 0, false)->GetComponentPath();
	edge->m_path = {{INT32_MAX, 5, Z}};
	edge->UpdatePathBox();
	EXPECT_EQ(edge->m_pathBox.min, (MOR::Point{INT32_MAX, 5, MOR::nInvalidZ}));
	EXPECT_EQ(edge->m_pathBox.max, (MOR::Point{INT32_MIN, 6, MOR::nInvalidZ}));
}

TEST_F(DestlockTest, ChangedBoxesAndTunnelsSendCrossingWatchedPathsBackToTheSearch)
{
	auto watched = [&](const Path& points, uint32_t flags) {
		GameObject* unit = Unit({0, 0, Z}, 0, false);
		ComponentPath* path = unit->GetComponentPath();
		path->m_path = points;
		path->m_flags |= flags;
		path->m_maxRange = 700;
		ComponentPath::UpdatePathWatch(unit, path, true);
		EXPECT_TRUE(IsPathWatched(unit));
		return unit;
	};
	auto stays = [](GameObject* unit) {
		const bool in = IsPathWatched(unit);
		EXPECT_EQ(in, (unit->GetComponentPath()->m_flags & pfWatched) != 0);
		EXPECT_EQ(unit->GetComponentPath()->m_maxRange, in ? 700 : -1);
		return in;
	};
	GameObject* crossing = watched({{0, 1500, Z}, {3000, 1500, Z}}, pfHasPath);
	GameObject* touching = watched({{0, 2000, Z}, {3000, 2000, Z}}, pfHasPath);
	GameObject* single = watched({{1500, 1500, Z}}, pfHasPath);
	GameObject* pathless = watched({{9000, 9000, Z}, {9500, 9000, Z}}, 0);

	InvalidatePathsInBox({{1000, 1000, Z}, {1000, 2000, Z}}); // empty
	InvalidatePathsInBox({{1000, 1000, 5}, {2000, 2000, 5}}); // empty in z
	EXPECT_TRUE(stays(crossing) && stays(pathless));

	InvalidatePathsInBox({{1000, 1000, Z}, {2000, 2000, Z}});
	EXPECT_FALSE(stays(crossing));
	EXPECT_TRUE(stays(touching));
	EXPECT_TRUE(stays(single));
	EXPECT_FALSE(stays(pathless));

	// A tunnel whose entrance a queued rebuild covers leaves the paths to the
	// rebuild; otherwise paths across its entrance cell go.
	Realm realm;
	g_Realm = &realm;
	GameObject* diagonal = watched({{3000, 4000, Z}, {5000, 6001, Z}}, pfHasPath);
	TunnelRecord tunnel;
	tunnel.entrance = {4000, 5000, Z};
	tunnel.exit = {8000, 5000, Z};
	realm.m_rebuildQueue.push_back({{{3000, 4000, Z}, {5000, 6000, Z}}, -1});
	InvalidatePathsAtTunnel(tunnel);
	EXPECT_TRUE(stays(diagonal));
	realm.m_rebuildQueue.clear();
	InvalidatePathsAtTunnel(tunnel);
	EXPECT_FALSE(stays(diagonal));
	g_Realm = nullptr;

	// A replaced record keeps its entry; a destroyed unit leaves.
	GameObject* replaced = touching->ChangeComponents(touching->m_componentMask | 1u << ComponentBit::CustomData);
	ASSERT_NE(replaced, touching);
	EXPECT_TRUE(IsPathWatched(replaced));
	EXPECT_FALSE(IsPathWatched(touching));
	replaced->Destroy(true);
	EXPECT_FALSE(IsPathWatched(replaced));
}

} // namespace
