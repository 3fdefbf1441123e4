// Units on a small flat map: path requests, the movement step, ground
// orientation and collision avoidance.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "MOR/core/crHash.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geNetHashLog.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaThreads.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "MOR/core/appRegistry.h"
#include "tests/VEX/pathfinding/pathMapTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

extern "C" {
#include <lua.h>
}

namespace {

using namespace VEX;
using MOR::Point;
using Path = std::vector<Point>;
using test::Z;
const Point kMarker = MOR::InvalidPoint;
constexpr uint32_t kUnitMask = 1u << ComponentBit::Path | 1u << ComponentBit::Interpolation;

// The centre of ground pass cell (x, y): the pass origin is 300.
Point Cell(int32_t x, int32_t y) { return {x * 600 + 600, y * 600 + 600, Z}; }

int32_t WrapAngle(int32_t a) { return a > 10800 ? a - 21600 : a; }

// Units of one class on the flat path map.
class UnitPathTest : public test::PathMapTest {
protected:
	void SetUp() override
	{
		PathMapTest::SetUp();
		m_class = MakeClass("PathUnit");
	}
	void TearDown() override
	{
		NetEnableUpdateHash.m_value = false;
		NetResetHashLog(0);
		PathMapTest::TearDown();
	}

	// A unit on the ground at pos walking 1000 units per second.
	GameObject* Unit(const Point& pos, uint32_t flags = 0)
	{
		GameObject* unit = GameObject::Create(m_class, pos, kUnitMask);
		EXPECT_NE(unit, nullptr);
		unit->m_gameFlags = unit->m_gameFlags | gofOnTerrain;
		ComponentPath* path = unit->GetComponentPath();
		path->m_flags |= flags;
		path->m_speed = 1000;
		return unit;
	}
	void PushUnit(GameObject* unit)
	{
		lua_newtable(L);
		lua_pushlightuserdata(L, unit);
		lua_rawseti(L, -2, 1);
		lua_pushboolean(L, 1);
		lua_pushlightuserdata(L, unit);
		lua_rawset(L, -3);
	}
	// The request of the unit to one point with the arguments that follow
	// (pushed by extra); searched tells whether it searched.
	int32_t Request(GameObject* unit, const Point& dest, void (*extra)(lua_State*) = nullptr, bool* searched = nullptr)
	{
		lua_settop(L, 0);
		PushUnit(unit);
		LuaPushPoint(L, dest);
		if (extra)
			extra(L);
		return RequestArgs(searched);
	}
	int32_t RequestArgs(bool* searched = nullptr)
	{
		GameObject* unit = nullptr;
		ComponentPath* path = nullptr;
		Point pos;
		bool impassable = false, didSearch = false;
		const int32_t result = RequestPath(L, unit, path, pos, impassable, didSearch);
		if (searched)
			*searched = didSearch;
		lua_settop(L, 0);
		return result;
	}
	static Point Pos(GameObject* unit)
	{
		Point p = unit->GetVisualPos(unit->GetObjectTime());
		p.z = Z;
		return p;
	}
	// Steps until the step's end, n times; the 2D lengths of the moves.
	std::vector<int32_t> Walk(GameObject* unit, int n)
	{
		std::vector<int32_t> legs;
		ComponentPath* path = unit->GetComponentPath();
		for (int i = 0; i < n; ++i) {
			const Point from = Pos(unit);
			const int32_t r = StepPath(unit, path, from);
			if (r < 0)
				break;
			GameTimeScheduler.m_time += r;
			legs.push_back(RoundedLength(Dist2D2(from, Pos(unit))));
		}
		return legs;
	}

	uint16_t m_class = 0;
};

TEST_F(UnitPathTest, FinishingPassesWaitsAndTunnelsAndDistancesFillAMissingHeight)
{
	GameObject* unit = Unit(Cell(2, 2));
	ComponentPath* path = unit->GetComponentPath();
	path->m_path = {Cell(5, 2), Cell(2, 2)};
	path->m_flags |= pfHasPath;
	for (const int32_t result : {0, 250, pfTunnel}) {
		EXPECT_EQ(FinishPath(result, unit, path, Cell(2, 2), false), result);
		EXPECT_EQ(path->m_path.size(), 2u);
		EXPECT_FALSE(unit->m_enumFlags & efResting);
	}
	EXPECT_EQ(FinishPath(pfFailed, unit, path, Cell(2, 2), false), pfFailed);
	EXPECT_TRUE(path->m_path.empty());
	EXPECT_TRUE(unit->m_enumFlags & efResting);

	SetWalkableSurfaceZService([](const Point&) { return 400; });
	EXPECT_EQ(PathDist2({0, 0, Z}, {300, 0, Z}), 90000u);
	EXPECT_EQ(PathDist2({0, 0, Z}, {300, 0, 0}), 90000u + 160000u);
	EXPECT_EQ(PathDist2({300, 0, 100}, {0, 0, Z}), 90000u + 90000u);
}

TEST_F(UnitPathTest, RequestsAnswerArrivalsAndRefusalsWithoutASearch)
{
	{
		SCOPED_TRACE("a request while a search is queued");
		GameObject* unit = Unit(Cell(2, 2));
		m_context->task_sleep = 70;
		unit->GetComponentPath()->StoreResult(pfrQueued);
		EXPECT_EQ(Request(unit, Cell(9, 2)), 70);
		EXPECT_TRUE(unit->GetComponentPath()->m_dests.empty());
		m_context->task_sleep = 0;
		unit->GetComponentPath()->StoreResult(0);
	}
	// From (1200, 1200), a cell corner off the slab centres.
	constexpr int32_t kNotFinished = 1;
	struct Case {
		const char* name;
		uint32_t flags;
		Point dest;
		void (*extra)(lua_State*);
		int32_t result;
	} cases[] = {
		{"standing on the destination", 0, Cell(1, 1), nullptr, pfFinished},
		{"within range", 0, Cell(2, 1), [](lua_State* L) { lua_pushinteger(L, 700); }, pfFinished},
		{"off the slab centres", pfmVoxelAligned, Cell(1, 1), nullptr, kNotFinished},
		{"a range below the minimal one", 0, Cell(9, 1),
		 [](lua_State* L) { lua_pushinteger(L, 100), lua_pushinteger(L, 200); }, pfFailed},
		{"an invalid destination", 0, MOR::InvalidPoint, nullptr, pfFailed},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		GameObject* unit = Unit(Cell(1, 1), c.flags);
		bool searched = false;
		const int32_t result = Request(unit, c.dest, c.extra, &searched);
		if (c.result == kNotFinished) {
			EXPECT_NE(result, pfFinished);
			EXPECT_TRUE(searched);
		} else {
			EXPECT_EQ(result, c.result);
			EXPECT_FALSE(searched);
			EXPECT_EQ((unit->m_enumFlags & efResting) != 0, c.result == pfFinished);
		}
	}
	{
		SCOPED_TRACE("an impassable start");
		Block(2, 2, 2, 2);
		GameObject* unit = Unit(Cell(2, 2));
		EXPECT_EQ(Request(unit, Cell(9, 2)), pfImpassable);
		EXPECT_EQ(Request(Unit(Cell(2, 2), pfmImpassableSource), Cell(9, 2)), 0);
	}
	{
		SCOPED_TRACE("a straight line across impassable ground");
		Block(5, 0, 5, 30);
		GameObject* unit = Unit(Cell(2, 2));
		bool searched = true;
		EXPECT_EQ(Request(unit, Cell(9, 2), [](lua_State* L) { lua_pushstring(L, "sl"); }, &searched), 0);
		EXPECT_FALSE(searched);
		const ComponentPath* path = unit->GetComponentPath();
		EXPECT_EQ(path->m_path, (Path{Cell(9, 2), Cell(2, 2)}));
		EXPECT_EQ(path->m_flags & (pfStraightPath | pfHasPath | pfWatched), pfStraightPath | pfHasPath);
	}
}

TEST_F(UnitPathTest, ARepeatedRequestKeepsItsPathWhileTheTargetMovesLittle)
{
	GameObject* unit = Unit(Cell(2, 2));
	bool searched = false;
	EXPECT_EQ(Request(unit, Cell(20, 2), nullptr, &searched), 0);
	EXPECT_TRUE(searched);
	EXPECT_EQ(unit->GetComponentPath()->m_path, (Path{Cell(20, 2), Cell(2, 2)}));
	EXPECT_TRUE(unit->GetComponentPath()->m_flags & pfWatched);
	EXPECT_EQ(Request(unit, Cell(20, 2), nullptr, &searched), 0);
	EXPECT_FALSE(searched);
	EXPECT_EQ(Request(unit, Cell(20, 3), nullptr, &searched), 0);
	EXPECT_TRUE(searched);

	// 10800 units away: a shift of 2160 keeps the path, one of 2400 not.
	unit = Unit(Cell(2, 2));
	GameObject* target = Unit(Cell(20, 2));
	auto follow = [&](const Point& at, bool expectSearch) {
		target->SetPos(at, 0, 0);
		lua_settop(L, 0);
		PushUnit(unit);
		PushUnit(target);
		bool didSearch = false;
		EXPECT_EQ(RequestArgs(&didSearch), 0);
		EXPECT_EQ(didSearch, expectSearch) << at.x << " " << at.y;
	};
	follow(Cell(20, 2), true);
	follow({Cell(20, 2).x, Cell(20, 2).y + 2160, Z}, false);
	follow({Cell(20, 2).x, Cell(20, 2).y + 2400, Z}, true);
}

TEST_F(UnitPathTest, StepsWalkLegsOfAtMost500)
{
	GameObject* unit = Unit(Cell(2, 2));
	ASSERT_EQ(Request(unit, {Cell(2, 2).x + 2300, Cell(2, 2).y, Z}), 0);
	EXPECT_EQ(Walk(unit, 10), (std::vector<int32_t>{500, 500, 500, 400, 400}));
	EXPECT_EQ(StepPath(unit, unit->GetComponentPath(), Pos(unit)), pfFinished);
	EXPECT_TRUE(unit->m_enumFlags & efResting);

	// A unit that does not move waits; one that jumps takes a point a call.
	GameObject* standing = Unit(Cell(2, 4));
	standing->GetComponentPath()->m_speed = 0;
	ASSERT_EQ(Request(standing, Cell(9, 4)), 0);
	EXPECT_EQ(StepPath(standing, standing->GetComponentPath(), Pos(standing)), 1000000);
	GameObject* jumping = Unit(Cell(2, 6));
	jumping->GetComponentPath()->m_speed = -1;
	ASSERT_EQ(Request(jumping, Cell(4, 6)), 0);
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(StepPath(jumping, jumping->GetComponentPath(), Pos(jumping)), 1);
	EXPECT_EQ(Pos(jumping), (Point{Cell(2, 6).x + 1200, Cell(2, 6).y, Z}));
}

TEST_F(UnitPathTest, AUnitMovedByOthersLeavesItsPathAndATunnelEntranceHandsOver)
{
	GameObject* unit = Unit(Cell(2, 2));
	unit->m_gameFlags = unit->m_gameFlags | gofSyncObject;
	NetResetHashLog(1);
	NetEnableUpdateHash.m_value = true;
	ComponentPath* path = unit->GetComponentPath();
	ASSERT_EQ(Request(unit, Cell(20, 2)), 0);
	Walk(unit, 1);
	unit->SetPos(Cell(2, 9), GameTimeScheduler.m_time, 0);
	EXPECT_EQ(StepPath(unit, path, Pos(unit)), pfOutOfPath);
	EXPECT_TRUE(path->m_path.empty());
	EXPECT_FALSE(path->m_flags & pfHasPath);
	EXPECT_NE(GetNetHashLog().m_ring[0].find("Pathfind:"), std::string::npos);

	path->m_path = {Cell(20, 9), Cell(12, 9), kMarker, Cell(2, 9)};
	path->m_flags |= pfHasPath;
	EXPECT_EQ(StepPath(unit, path, Cell(2, 9)), pfTunnel);
	EXPECT_EQ(path->m_path, (Path{Cell(20, 9), Cell(12, 9)}));
}

TEST_F(UnitPathTest, OnlyCornersBetweenTheTurnAnglesAreSmoothed)
{
	// The unit stands at p, 800 before the corner s; the leg after turns by
	// the angle.
	struct Case {
		int32_t angle;
		bool smoothed;
	} cases[] = {{200, false}, {5400, true}, {8000, false}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.angle);
		GameObject* unit = Unit(Cell(2, 2), pfmOrient);
		ComponentPath* path = unit->GetComponentPath();
		const Point p = Cell(5, 5), s{p.x + 800, p.y, Z};
		const Point b{s.x + MOR::Cos(c.angle) * 3000 / 4096, s.y + MOR::Sin(c.angle) * 3000 / 4096, Z};
		path->m_path = {b, s, p};
		EXPECT_EQ(AdvancePath(unit, path, p), 0);
		// Unsmoothed: half the 800; smoothed: cut 1000 before the corner,
		// which is within reach, so the corner itself is dropped.
		const Point half{p.x + 400, p.y, Z};
		EXPECT_EQ(path->m_path.back(), c.smoothed ? s : half);
		EXPECT_EQ(path->m_path.size(), c.smoothed ? 2u : 3u);
	}
}

TEST_F(UnitPathTest, ACornerTooFarForItsArcSwingsOntoTheMiddleOfTheNextLeg)
{
	// Heading east 1000 before the corner q; the next leg of 500 turns by 60
	// degrees, too short for an arc from here. The leg after it leads on
	// east (a swing onto the middle m of the next leg) or back west (none).
	struct Case {
		int32_t after;
		bool swings;
	} cases[] = {{1000, true}, {-1000, false}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.after);
		const Point p = Cell(5, 5);
		GameObject* unit = Unit(p, pfmOrient);
		ComponentPath* path = unit->GetComponentPath();
		const Point q{p.x + 1000, p.y, Z}, n{q.x + 250, q.y + 433, Z}, k{n.x + c.after, n.y, Z};
		const Point m{q.x + 125, q.y + 216, Z};
		path->m_path = {k, n, q};
		MoveStep(unit, path, p);
		EXPECT_EQ(path->m_path, (Path{k, n, c.swings ? m : q}));
		if (c.swings) {
			EXPECT_NEAR(unit->GetAngle(), 1440, 10) << "turned by the swing's angle, not the corner's";
		}
	}
}

TEST_F(UnitPathTest, GroundNormalsAreUprightOnFlatGroundAndTurnsFollowingTheGroundTakeSixSteps)
{
	const Point offsets[3] = {{600, 600, 0}, {600, -600, 0}, {0, -400, 0}};
	EXPECT_EQ(ComputeGroundNormal(Cell(5, 5), 1234, offsets), (Point{0, 0, 4096}));
	EXPECT_EQ(ComputeUnitGroundNormal(nullptr, Cell(5, 5), 0), (Point{0, 0, 4096}));

	GameObject* unit = Unit(Cell(5, 5), pfmOrient | pfmGroundOrient);
	ComponentPath* path = unit->GetComponentPath();
	path->m_collisionRadius = 300;
	ASSERT_EQ(Request(unit, Cell(5, 20)), 0);
	int steps = 0;
	int32_t last = unit->GetAngle();
	while (unit->GetAngle() != 5400 && steps < 20) {
		ASSERT_GT(StepPath(unit, path, Pos(unit)), 0);
		GameTimeScheduler.m_time = std::max(path->m_nextStepTime, GameTimeScheduler.m_time.load() + 1);
		const int32_t turned = std::abs(unit->GetAngle() - last);
		EXPECT_LE(turned, 900) << steps;
		last = unit->GetAngle();
		++steps;
	}
	EXPECT_GE(steps, 6);
	EXPECT_EQ(unit->GetAngle(), 5400);
}

class AvoidanceTest : public UnitPathTest {
protected:
	// A moving unit with the obstacle flag and radius 300 on a path to dest.
	GameObject* Mover(const Point& at, const Point& dest, uint32_t flags = 0)
	{
		GameObject* unit = Unit(at, flags);
		unit->SetEnumFlags(efPathExecObstacle);
		ComponentPath* path = unit->GetComponentPath();
		path->m_collisionRadius = 300;
		path->m_path = {dest, at};
		path->m_flags |= pfHasPath;
		return unit;
	}
	// A's path after avoidance on its way east.
	Path Avoid(GameObject* a)
	{
		ComponentPath* path = a->GetComponentPath();
		AdvancePath(a, path, Pos(a));
		AvoidCollisions(a, path, Pos(a));
		return path->m_path;
	}
};

TEST_F(AvoidanceTest, HeadOnUnitsTurnAsideWhereTheLinesArePassable)
{
	// The direction of the detour A puts in front of its path, B coming
	// head-on 900 ahead: the straight way overlaps B and loses.
	auto detour = [this](int32_t row) {
		const Point a0 = Cell(5, row), b0{a0.x + 900, a0.y, Z};
		GameObject* a = Mover(a0, Cell(25, row));
		Mover(b0, Cell(1, row));
		ComponentPath::UpdatePathWatch(a, a->GetComponentPath(), false);
		const Path path = Avoid(a);
		EXPECT_GE(path.size(), 3u);
		const Point d = path.back();
		// The path watch sees the detour leg, off the straight line.
		const Point& e = path[path.size() - 2];
		const Point m{int32_t((int64_t(d.x) + e.x) / 2), int32_t((int64_t(d.y) + e.y) / 2), Z};
		EXPECT_TRUE(a->GetComponentPath()->PathCrossesBox({{m.x - 50, m.y - 50, Z}, {m.x + 50, m.y + 50, Z}}));
		return WrapAngle(MOR::Atan2(int64_t(d.y) - a0.y, int64_t(d.x) - a0.x));
	};
	const int32_t open = detour(15);
	EXPECT_TRUE(open == 1200 || open == 2400 || open == 3600) << open;
	// With the cells on the +y side blocked, A turns the other way.
	Block(0, 21, 30, 22);
	EXPECT_EQ(detour(20), -open);

	// Blocked rows on both sides leave no way around: A keeps its line.
	Block(0, 9, 30, 9);
	Block(0, 11, 30, 11);
	const Point c0 = Cell(5, 10);
	GameObject* c = Mover(c0, Cell(25, 10));
	Mover({c0.x + 900, c0.y, Z}, Cell(1, 10));
	for (const Point& p : Avoid(c))
		EXPECT_EQ(p.y, c0.y);
}

TEST_F(AvoidanceTest, UnitsWithoutRadiusOrOnAnotherLevelAreNoObstacles)
{
	const Point a0 = Cell(5, 15), b0{a0.x + 900, a0.y, Z};
	GameObject* a = Mover(a0, Cell(25, 15));
	GameObject* b = Mover(b0, Cell(1, 15));
	b->GetComponentPath()->m_collisionRadius = 0;
	const Path straight{Cell(25, 15), {a0.x + 500, a0.y, Z}};
	EXPECT_EQ(Avoid(a), straight);

	GameObject* c = Mover(Cell(5, 20), Cell(25, 20));
	GameObject* d = Mover({Cell(5, 20).x + 900, Cell(5, 20).y, 1400}, Cell(1, 20));
	d->m_gameFlags = d->m_gameFlags & ~gofOnTerrain;
	EXPECT_EQ(Avoid(c), (Path{Cell(25, 20), {Cell(5, 20).x + 500, Cell(5, 20).y, Z}}));
}

// Units beyond the map's edge are filed apart from the grid cells; one
// coming head-on just across the edge still makes A turn aside.
TEST_F(AvoidanceTest, AUnitBeyondTheMapEdgeIsAnObstacle)
{
	const Point a0{Cell(5, 0).x, 300, Z}, b0{a0.x + 900, -100, Z};
	GameObject* a = Mover(a0, {Cell(25, 0).x, 300, Z});
	Mover(b0, {Cell(1, 0).x, -100, Z});
	const Path path = Avoid(a);
	ASSERT_GE(path.size(), 3u);
	EXPECT_GT(path.back().y, a0.y);
}

// A looks again once the units around it were made anew in the opposite
// order, so that each one's place among A's obstacles has changed: the
// obstacles A looks at first for each direction are then others than last
// time, and its detour is still the one it took.
TEST_F(AvoidanceTest, ADetourDoesNotDependOnTheObstaclesLookedAtFirst)
{
	const Point a0 = Cell(5, 15);
	const std::array<std::pair<Point, Point>, 4> others{{{{a0.x + 900, a0.y, Z}, Cell(1, 15)},
														 {{a0.x + 700, a0.y + 500, Z}, Cell(1, 17)},
														 {{a0.x + 700, a0.y - 500, Z}, Cell(1, 13)},
														 {{a0.x + 1100, a0.y + 200, Z}, Cell(1, 16)}}};
	GameObject* a = Mover(a0, Cell(25, 15));
	const Path before = a->GetComponentPath()->m_path;
	std::vector<GameObject*> units;
	for (const auto& [at, dest] : others)
		units.push_back(Mover(at, dest));
	const Path first = Avoid(a);
	ASSERT_GE(first.size(), 3u);
	a->GetComponentPath()->m_path = before;
	EXPECT_EQ(Avoid(a), first);

	for (GameObject* unit : units)
		unit->Destroy(false);
	FreeDestroyedObjects();
	for (auto it = others.rbegin(); it != others.rend(); ++it)
		Mover(it->first, it->second);
	a->GetComponentPath()->m_path = before;
	EXPECT_EQ(Avoid(a), first);
}

// A way back farther along than the legs avoidance measures at once: A's
// path runs east in 14 legs of 700, B comes head-on, and A's detour leads
// back to the point 8000 along its way.
TEST_F(AvoidanceTest, AWayBackBeyondManyLegsLiesOnThePath)
{
	const Point a0 = Cell(5, 15);
	GameObject* a = Mover(a0, Cell(25, 15));
	ComponentPath* path = a->GetComponentPath();
	path->m_path.clear();
	for (int32_t k = 14; k >= 0; --k)
		path->m_path.push_back({a0.x + 700 * k, a0.y, Z});
	Mover({a0.x + 900, a0.y, Z}, Cell(1, 15));
	AdvancePath(a, path, Pos(a));
	int32_t reached = 0, index = -1;
	const Point back = ComponentPath::PointAlongPath(a, path, 8000, reached, index);
	ASSERT_EQ(reached, 8000);
	AvoidCollisions(a, path, Pos(a));
	ASSERT_EQ(path->m_path.size(), size_t(index) + 3);
	EXPECT_EQ(path->m_path[size_t(index) + 1], back);
}

// The cut-off a direction's rating stops at: for every cost on either side
// of each step of the score, the clearance given costs that much and the one
// above it less.
TEST(AvoidanceScoreTest, CostlyClearanceIsTheLargestThatCostsAsMuch)
{
	for (const int64_t radius : {0, 1, 299, 600, 4095, 1 << 20})
		for (int64_t k = 1; k <= 4097; ++k)
			for (const int64_t cost : {8 * ((int64_t(1) << 24) / k) - 1, 8 * ((int64_t(1) << 24) / k),
									   8 * ((int64_t(1) << 24) / k) + 1}) {
				if (cost < 1)
					continue;
				const int64_t c = AvoidCostlyClearance(cost, radius);
				if (c == INT64_MIN) {
					EXPECT_LT(AvoidOverlapScore(-(radius + 1) * 2, radius), cost) << radius << " " << cost;
					continue;
				}
				ASSERT_LT(c, 0);
				EXPECT_GE(AvoidOverlapScore(c, radius), cost) << radius << " " << cost;
				EXPECT_TRUE(c == -1 || AvoidOverlapScore(c + 1, radius) < cost) << radius << " " << cost;
			}
}

// Crowds drawn from a fixed seed around a unit at the centre of each region,
// among blocked cells: units of several radii, some without one, some on
// another level, some in the middle of a move, on paths of one to three
// legs. Every unit with a radius and one leg looks for its detour, and
// again once some units changed; their hash is pinned, so that any change to
// the detours avoidance picks shows.
TEST_F(AvoidanceTest, CrowdDetoursStayAsPinned)
{
	uint32_t seed = 12345;
	auto draw = [&seed](int32_t lo, int32_t hi) {
		seed = seed * 1103515245u + 12345u;
		return lo + int32_t((seed >> 8) % uint32_t(hi - lo + 1));
	};
	auto near = [&draw](const Point& c, int32_t r) { return Point{c.x + draw(-r, r), c.y + draw(-r, r), Z}; };
	MOR::HashXXH64 hash;
	int detours = 0, crowds = 0;
	for (int round = 0; round < 6; ++round) {
		std::vector<GameObject*> units;
		m_grid->Fill(1);
		for (const int32_t cx : {3300, 9300, 15300})
			for (const int32_t cy : {3300, 9300, 15300}) {
				const Point c{cx, cy, Z};
				GameObject* centre = Mover(c, near(c, 2800));
				centre->GetComponentPath()->m_collisionRadius = draw(100, 500);
				centre->GetComponentPath()->m_speed = draw(300, 2500);
				units.push_back(centre);
				for (int i = draw(0, 4); i > 0; --i) {
					const int32_t x = (cx - 2700) / 600 + draw(0, 8), y = (cy - 2700) / 600 + draw(0, 8);
					if (std::abs(x * 600 + 600 - cx) > 600 || std::abs(y * 600 + 600 - cy) > 600)
						Block(x, y, x, y);
				}
				const int32_t spread = draw(1000, 1800);
				for (int i = draw(16, 56); i > 0; --i) {
					GameObject* unit = Mover(near(c, spread), near(c, draw(0, 1) ? 600 : 2800));
					ComponentPath* p = unit->GetComponentPath();
					p->m_collisionRadius = std::array<int32_t, 6>{0, 150, 300, 300, 300, 450}[size_t(draw(0, 5))];
					p->m_speed = 500 * draw(1, 3);
					for (int k = draw(0, 2); k > 0; --k)
						p->m_path.insert(p->m_path.begin(), near(c, 2800));
					if (draw(0, 3) == 0)
						unit->SetPos(near(unit->GetPos(), 400), 0, draw(100, 900));
					if (draw(0, 15) == 0) {
						unit->m_gameFlags = unit->m_gameFlags & ~gofOnTerrain;
						unit->SetPos({unit->GetPos().x, unit->GetPos().y, 1400}, 0, 0);
					}
					units.push_back(unit);
				}
			}
		// Every unit looks twice: between the looks, later in time, some
		// units change their destination or speed, or are moved.
		for (int look = 0; look < 2; ++look) {
			if (look == 1) {
				GameTimeScheduler.m_time += 150;
				for (GameObject* unit : units)
					switch (draw(0, 5)) {
					case 0: unit->GetComponentPath()->m_path.front() = near(unit->GetPos(), 1500); break;
					case 1: unit->GetComponentPath()->m_speed += 100; break;
					case 2: unit->SetPos(near(unit->GetPos(), 200), GameTimeScheduler.m_time, 0); break;
					default: break;
					}
			}
			for (size_t i = 0; i < units.size(); ++i) {
				ComponentPath* path = units[i]->GetComponentPath();
				if (path->m_collisionRadius < 100 || path->m_path.size() != 2)
					continue;
				const Path before = path->m_path;
				AdvancePath(units[i], path, Pos(units[i]));
				const Path straight = path->m_path;
				path->m_path = before;
				const Path after = Avoid(units[i]);
				hash.Update(after.data(), after.size() * sizeof(Point));
				detours += after != straight;
				++crowds;
				path->m_path = before;
			}
		}
		GameTimeScheduler.m_time = 0;
		for (GameObject* unit : units)
			unit->Destroy(false);
		FreeDestroyedObjects();
	}
	EXPECT_GT(detours, crowds / 10);
	EXPECT_EQ(hash.Digest(), 6839303336023000798u) << detours << " of " << crowds;
}

// B comes head-on at A, and A turns aside; once B changed so that it leaves
// A's way, A looking again at the same time goes straight.
TEST_F(AvoidanceTest, AUnitThatChangedIsSeenAnew)
{
	struct Change {
		const char* name;
		bool turn; // B's path turns 300 ahead of it
		void (*apply)(GameObject* b, const Point& b0);
	};
	const Change changes[] = {
		{"destination moved in place", false,
		 [](GameObject* b, const Point& b0) { b->GetComponentPath()->m_path.front() = {b0.x, b0.y + 6000, Z}; }},
		{"turn point moved in place", true,
		 [](GameObject* b, const Point& b0) { b->GetComponentPath()->m_path[1] = {b0.x + 300, b0.y + 1200, Z}; }},
		{"unit moved", false, [](GameObject* b, const Point& b0) { b->SetPos({b0.x, b0.y + 1800, Z}, 0, 0); }},
	};
	int32_t row = 3;
	for (const Change& change : changes) {
		row += 6;
		const Point a0 = Cell(5, row), b0{a0.x + 900, a0.y, Z};
		GameObject* a = Mover(a0, Cell(25, row));
		GameObject* b = Mover(b0, Cell(1, row));
		if (change.turn)
			b->GetComponentPath()->m_path.insert(b->GetComponentPath()->m_path.begin() + 1, {b0.x - 300, b0.y, Z});
		const Path before = a->GetComponentPath()->m_path;
		const Path straight{Cell(25, row), {a0.x + 500, a0.y, Z}};
		ASSERT_NE(Avoid(a), straight) << change.name;
		a->GetComponentPath()->m_path = before;
		change.apply(b, b0);
		EXPECT_EQ(Avoid(a), straight) << change.name;
	}
}

TEST_F(UnitPathTest, ScriptsReadTheFlagsAndTheTurnAnglesRefreshTheirCosines)
{
	EXPECT_EQ(test::RunIn(L, "assert(const.pfmDestlock == 0x1000000 and const.pfDebug == -2147483648 and "
							 "const.pfSmartDestlockDist == 10000 and GetEngineVar('const.', 'PathMaxZTolerance') == 500)"),
			  "");
	EXPECT_EQ(test::RunIn(L, "SetEngineVar('const.', 'PathTurnMinAngle', 600)"), "");
	EXPECT_EQ(g_PathTurnMinCos, MOR::Sin(600 + 5400));
	EXPECT_EQ(test::RunIn(L, "SetEngineVar('const.', 'PathTurnMinAngle', 300)"), "");
	EXPECT_EQ(g_PathTurnMinCos, MOR::Sin(300 + 5400));
}

} // namespace
