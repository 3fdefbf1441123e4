// The path search over a small map: outcomes, paths around walls and through
// tunnels, the shortcuts, straight walks, the tunnel map and the nearest
// passable point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crTask.h"
#include "MOR/core/appConfig.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "testSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace {

using MOR::Point;
using VEX::PassVoxel;
using Path = std::vector<Point>;
using test::Z;
using test::kGround;
const Point kMarker = MOR::InvalidPoint;

// The centre of ground cell (x, y): the pass origin is 300.
Point Cell(int32_t x, int32_t y) { return {x * 600 + 600, y * 600 + 600, Z}; }
PassVoxel V(int16_t x, int16_t y, int16_t level = kGround) { return {x, y, level}; }

// A 33 x 33 vertex map (31 x 31 pass cells), flat at height 0, all passable;
// one class costing 10 per cell with a node budget of 4000.
class PathSearchTest : public ::testing::Test {
public:
	void SetUp() override
	{
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		m_savedOrigin = VEX::g_PassOrigin;
		m_savedPlayable = VEX::g_PlayableBox;
		VEX::g_GameSession = &m_session;
		m_realm.m_terrain = std::make_unique<VEX::Terrain>();
		m_terrain = m_realm.m_terrain.get();
		m_terrain->SetSize(33, 33, 0);
		std::fill_n(m_terrain->m_heights, 33 * 33, uint16_t(0));
		m_realm.m_tunnels = std::make_unique<VEX::TunnelMap>(m_terrain);
		VEX::g_Realm = &m_realm;
		VEX::SetWalkableSurfaceZService([](const Point&) { return 0; });
		Configure("{ land = 10, depth = 4000, min_depth = 4000 }");
		m_grid = m_terrain->m_passGround.get();
		m_grid->Fill(1);
	}
	void TearDown() override
	{
		VEX::SetWalkableSurfaceZService(nullptr);
		VEX::g_Realm = nullptr;
		VEX::g_GameSession = nullptr;
		test::RunIn(L, "pathfind_pass_types, pathfind = nil");
		VEX::ReadPathfindConfig(L);
		VEX::g_PassOrigin = m_savedOrigin;
		VEX::g_PlayableBox = m_savedPlayable;
	}
	// Reads one pathfinding class from a script row and sizes the pool.
	void Configure(const char* row)
	{
		const std::string code = std::string("pathfind_pass_types = {'land'} pathfind = {") + row + "}";
		ASSERT_EQ(test::RunIn(L, code.c_str()), "");
		VEX::ReadPathfindConfig(L);
		m_context = &VEX::g_PathContext[0];
		m_context->BindPassGrids(m_terrain);
		m_pathfinder = std::make_unique<VEX::AStarPathfinder>(&m_realm);
		m_pathfinder->AllocNodes();
	}
	void Block(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
	{
		for (int32_t y = y0; y <= y1; ++y)
			for (int32_t x = x0; x <= x1; ++x)
				m_grid->SetValue(x, y, 0);
	}
	uint32_t Find(const Point& start, const Path& dests, Path& path, uint32_t flags = 0, int32_t maxRange = 0,
				  int32_t minRange = 0, const Point& restrictCentre = MOR::InvalidPoint, int32_t restrictRadius = 0)
	{
		return m_pathfinder->FindPath(start, dests, m_context, flags, restrictCentre, restrictRadius, maxRange,
									  minRange, nullptr, path, false);
	}
	// Every corner of a path (end first, tunnel markers between exit and
	// entrance) lies on a passable cell, and every leg between two corners
	// is a straight walk both ways: a unit walking it crosses the cells of
	// both lines.
	void ExpectPassableCorners(const Path& path)
	{
		for (size_t i = 0; i < path.size(); ++i) {
			if (path[i] == kMarker)
				continue;
			const PassVoxel v = VEX::VoxelOf(path[i]);
			EXPECT_TRUE(m_context->IsPassableVoxel(v)) << "corner " << i;
			if (i + 1 < path.size() && path[i + 1] != kMarker) {
				const PassVoxel next = VEX::VoxelOf(path[i + 1]);
				EXPECT_EQ(VEX::WalkStraight(v, next, *m_context), next) << "leg " << i;
				EXPECT_EQ(VEX::WalkStraight(next, v, *m_context), v) << "leg " << i << " walked back";
			}
		}
	}

	lua_State* L = test::MainLuaState();
	VEX::GameSession m_session;
	VEX::Realm m_realm;
	VEX::Terrain* m_terrain = nullptr;
	VEX::PassGrid* m_grid = nullptr;
	VEX::PathContext* m_context = nullptr;
	std::unique_ptr<VEX::AStarPathfinder> m_pathfinder;
	int32_t m_savedOrigin = 0;
	MOR::Box m_savedPlayable;
};

TEST_F(PathSearchTest, OutcomesOfTheSearch)
{
	struct Case {
		const char* name;
		void (*map)(PathSearchTest&);
		Point start;
		Path dests;
		uint32_t result;
		Path path; // empty: not compared beyond emptiness of the result
		Point restrictCentre = MOR::InvalidPoint;
		int32_t restrictRadius = 0;
	};
	auto open = [](PathSearchTest&) {};
	// A 5 x 5 pocket in the corner: cells 0..4, walls on column and row 5.
	auto pocket = [](PathSearchTest& t) {
		t.Block(5, 0, 5, 5);
		t.Block(0, 5, 5, 5);
	};
	// A 3 x 3 block around cell (20, 1): its centre's nearest passable
	// cells lie two cells away.
	auto block = [](PathSearchTest& t) { t.Block(19, 0, 21, 2); };
	const Case cases[] = {
		{"collinear cells collapse", open, Cell(1, 1), {Cell(25, 1)}, VEX::pfrFound, {Cell(25, 1), Cell(1, 1)}},
		{"no destination", open, Cell(1, 1), {}, 0, {}},
		{"start outside the map", open, {-5, 600, Z}, {Cell(3, 3)}, 0, {}},
		{"destinations outside the map", open, Cell(1, 1), {{40000, 600, Z}, {600, -1, Z}}, 0, {}},
		{"enclosed pocket", pocket, Cell(2, 2), {Cell(20, 20)}, VEX::pfrStranded, {}},
		{"pocket in a restrict circle", pocket, Cell(4, 4), {Cell(7, 4)}, 0, {}, Cell(4, 4), 2000},
		{"impassable destination", block, Cell(1, 1), {Cell(20, 1)}, VEX::pfrFound | VEX::pfrPartial,
		 {Cell(18, 1), Cell(1, 1)}},
	};
	for (const Case& c : cases) {
		m_grid->Fill(1);
		c.map(*this);
		Path path{{1, 2, 3}};
		EXPECT_EQ(Find(c.start, c.dests, path, 0, 0, 0, c.restrictCentre, c.restrictRadius), c.result) << c.name;
		if (!c.path.empty())
			EXPECT_EQ(path, c.path) << c.name;
		else
			EXPECT_TRUE(path.empty()) << c.name;
	}

	// An impassable start without a tunnel.
	m_grid->Fill(1);
	Block(1, 1, 1, 1);
	Path path;
	EXPECT_EQ(Find(Cell(1, 1), {Cell(9, 9)}, path), 0u);
}

TEST_F(PathSearchTest, PathsGoAroundWallsAndAreReproducible)
{
	Block(10, 0, 10, 25);
	Path first, second;
	ASSERT_EQ(Find(Cell(2, 5), {Cell(20, 5)}, first), VEX::pfrFound);
	ASSERT_GE(first.size(), 3u);
	EXPECT_EQ(first.front(), Cell(20, 5));
	EXPECT_EQ(first.back(), Cell(2, 5));
	ExpectPassableCorners(first);
	EXPECT_EQ(Find(Cell(2, 5), {Cell(20, 5)}, second), VEX::pfrFound);
	EXPECT_EQ(first, second);

	// The same search as a plain uniform-cost search, and with only the end
	// point wanted.
	Configure("{ land = 10, depth = 4000, min_depth = 4000, heuristic_start_depth = 100000 }");
	Path uniform;
	EXPECT_EQ(Find(Cell(2, 5), {Cell(20, 5)}, uniform), VEX::pfrFound);
	EXPECT_EQ(uniform.front(), Cell(20, 5));
	ExpectPassableCorners(uniform);
	Path end;
	EXPECT_EQ(m_pathfinder->FindPath(Cell(2, 5), {Cell(20, 5)}, m_context, 0, MOR::InvalidPoint, 0, 0, 0, nullptr,
									 end, true),
			  VEX::pfrFound);
	EXPECT_EQ(end, Path{Cell(20, 5)});
}

TEST_F(PathSearchTest, PathsWindThroughAMaze)
{
	// Walls on every fourth column, open at alternating ends: the smoothing
	// must not step into a wall's end while it cuts the corners around it.
	for (int32_t x = 3, wall = 0; x < 30; x += 4, ++wall)
		Block(x, wall % 2 ? 1 : 0, x, wall % 2 ? 30 : 29);
	Path path;
	ASSERT_EQ(Find(Cell(0, 0), {Cell(30, 30)}, path), VEX::pfrFound);
	EXPECT_EQ(path.front(), Cell(30, 30));
	EXPECT_EQ(path.back(), Cell(0, 0));
	ExpectPassableCorners(path);
}

TEST_F(PathSearchTest, SmoothedLegsNeverCrossClosedCells)
{
	// The corners a smoothing by forward walks alone takes here, (8, 2),
	// (6, 5) and (4, 8), lie on one line, and its leg cuts through the
	// closed cell (7, 4).
	const char* window[] = {"..#.......", "...###....", ".........#", ".....#....", "###.##.#..",
							".##.#....#", ".........#", "...#..##..", ".........#", "#....##..."};
	for (int32_t y = 0; y < 10; ++y)
		for (int32_t x = 0; x < 10; ++x)
			m_grid->SetValue(x, y, window[y][x] == '.');
	Path path;
	ASSERT_EQ(Find(Cell(4, 8), {Cell(8, 2)}, path), VEX::pfrFound);
	EXPECT_GT(path.size(), 2u);
	ExpectPassableCorners(path);

	// Random grids, a quarter to a third of their cells closed, between
	// random free cells.
	std::mt19937 rng(7);
	for (int32_t grid = 0; grid < 6; ++grid) {
		m_grid->Fill(1);
		for (int32_t y = 0; y < 31; ++y)
			for (int32_t x = 0; x < 31; ++x)
				if (int32_t(rng() % 100) < 25 + grid * 2)
					m_grid->SetValue(x, y, 0);
		for (int32_t search = 0; search < 20; ++search) {
			const int32_t x0 = int32_t(rng() % 31), y0 = int32_t(rng() % 31);
			const int32_t x1 = int32_t(rng() % 31), y1 = int32_t(rng() % 31);
			m_grid->SetValue(x0, y0, 1);
			m_grid->SetValue(x1, y1, 1);
			if (Find(Cell(x0, y0), {Cell(x1, y1)}, path) == VEX::pfrFound) {
				SCOPED_TRACE(testing::Message() << "grid " << grid << ": " << x0 << "," << y0 << " -> " << x1 << "," << y1);
				ExpectPassableCorners(path);
			}
		}
	}
}

TEST_F(PathSearchTest, PathsCrossTheBordersOfTheOpenCellTiles)
{
	// 130 x 90 cells: the tiles of 64 x 64 cells the search builds its open
	// cells in end inside the map both ways. A wall on column 64 with one
	// gap: first where four tiles meet, then on the last row; the second
	// search must not keep the first one's cells.
	m_terrain->SetSize(132, 92, 0);
	std::fill_n(m_terrain->m_heights, 132 * 92, uint16_t(0));
	Configure("{ land = 10, depth = 20000, min_depth = 20000 }");
	m_grid = m_terrain->m_passGround.get();
	for (const int32_t gap : {63, 89}) {
		m_grid->Fill(1);
		Block(64, 0, 64, 89);
		m_grid->SetValue(64, gap, 1);
		Path path;
		ASSERT_EQ(Find(Cell(2, 2), {Cell(120, 85)}, path), VEX::pfrFound) << gap;
		EXPECT_EQ(path.front(), Cell(120, 85));
		EXPECT_EQ(path.back(), Cell(2, 2));
		ExpectPassableCorners(path);
	}
}

TEST_F(PathSearchTest, ABudgetOfZeroLeavesOnlyTheShortcuts)
{
	Configure("{ land = 10, depth = 0, min_depth = 0 }");
	Path path;
	EXPECT_EQ(Find(Cell(2, 2), {Cell(25, 25)}, path), 0u);
	const Point inCell{Cell(2, 2).x + 100, Cell(2, 2).y, Z};
	EXPECT_EQ(Find(Cell(2, 2), {inCell}, path), VEX::pfrFound);
	EXPECT_EQ(path, (Path{inCell, Cell(2, 2)})) << "a destination in the start's cell";
	EXPECT_EQ(Find(Cell(2, 2), {Cell(2, 2)}, path), VEX::pfrFound);
	EXPECT_EQ(path, Path{Cell(2, 2)}) << "the start itself";
	EXPECT_EQ(Find(Cell(2, 2), {Cell(9, 9)}, path), VEX::pfrFound);
	EXPECT_EQ(path, (Path{Cell(9, 9), Cell(2, 2)})) << "one straight walk within 10000";
}

TEST_F(PathSearchTest, ANegativeDepthIsTheLargestBudget)
{
	// Depths are taken unsigned: -1 asks for the deepest search the node
	// pool allows, not for a pool of three nodes.
	Configure("{ land = 10, depth = -1, min_depth = 4000 }");
	EXPECT_EQ(VEX::GetMaxPathDepth(), VEX::kMaxPathDepth);
	Block(10, 0, 10, 25);
	Path path;
	EXPECT_EQ(Find(Cell(2, 5), {Cell(20, 5)}, path), VEX::pfrFound);
}

TEST_F(PathSearchTest, RangeModeStopsShortOfTheDestination)
{
	const Point start = Cell(2, 5), dest{start.x + 3000, start.y, Z};
	Path path;
	ASSERT_EQ(Find(start, {dest}, path, 0, 2000), VEX::pfrFound);
	EXPECT_EQ(path, (Path{{dest.x - 1999, dest.y, Z}, start}));
	EXPECT_EQ(Find(start, {dest}, path, 0, 4000), VEX::pfrFound);
	EXPECT_EQ(path, Path{start}) << "already in range";

	// Beyond the straight walks: the search ends in range of a far
	// destination behind a wall.
	Block(10, 0, 10, 25);
	const Point far = Cell(28, 5);
	ASSERT_EQ(Find(start, {far}, path, 0, 2000), VEX::pfrFound);
	EXPECT_EQ(path.back(), start);
	const int64_t dx = path.front().x - far.x, dy = path.front().y - far.y;
	EXPECT_LE(dx * dx + dy * dy, 2000 * 2000);
	ExpectPassableCorners(path);
}

TEST_F(PathSearchTest, TunnelsAreOneWayEdgesMarkedInThePath)
{
	Block(10, 0, 10, 30);
	const Point entrance = Cell(9, 5), exit = Cell(11, 5);
	m_realm.m_tunnels->Add(nullptr, entrance, exit, 0, 1, 0, 0);
	Path path;
	ASSERT_EQ(Find(Cell(2, 5), {Cell(20, 5)}, path), VEX::pfrFound);
	EXPECT_EQ(path, (Path{Cell(20, 5), exit, kMarker, entrance, Cell(2, 5)}));
	EXPECT_EQ(Find(Cell(20, 5), {Cell(2, 5)}, path), VEX::pfrStranded) << "no way back";

	Configure("{ land = 10, depth = 4000, min_depth = 4000, tunnel_mask = 2 }");
	EXPECT_EQ(Find(Cell(2, 5), {Cell(20, 5)}, path), VEX::pfrStranded) << "a type the class may not use";
}

TEST_F(PathSearchTest, StraightWalksAndLineSteps)
{
	Configure("{ land = 10, large_unit_pass_radius = 1, large_unit_collision_cost = 50 }");
	Block(8, 0, 8, 4); // cells beside it cost 50
	m_terrain->GetPassLevelGrid(2)->Fill(1);
	struct Case {
		PassVoxel from, to, result;
	};
	const Case cases[] = {
		{V(3, 3), V(3, 3), V(3, 3)},          // to itself
		{V(3, 3), V(3, 3, 2), V(3, 3)},       // between levels: the start
		{V(3, 3), V(5, 6), V(5, 6)},          // free
		{V(3, 2), V(12, 2), V(7, 2)},         // stops at the first dearer cell
		{V(7, 2), V(7, 0), V(7, 0)},          // from a dear cell, cells as dear pass
		{V(5, 6), V(9, 1), V(7, 5)},          // the minor step's cell is tested too
	};
	for (const Case& c : cases)
		EXPECT_EQ(VEX::WalkStraight(c.from, c.to, *m_context), c.result)
			<< c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;

	EXPECT_EQ(VEX::StepAlongLine(V(0, 0), V(4, 2), 2), V(2, 1));
	EXPECT_EQ(VEX::StepAlongLine(V(0, 0), V(4, 2), 9), V(4, 2));

	Path path;
	VEX::AppendPathPoint(path, {0, 0, Z});
	VEX::AppendPathPoint(path, {10, 10, Z});
	VEX::AppendPathPoint(path, {20, 20, 7});
	EXPECT_EQ(path, (Path{{0, 0, Z}, {20, 20, 7}})) << "collinear in x and y";
	path.push_back(kMarker);
	VEX::AppendPathPoint(path, {40, 40, Z});
	EXPECT_EQ(path.size(), 4u) << "nothing merges across a marker";
}

TEST_F(PathSearchTest, LongStraightWalksStopAtTheFirstClosedCellEitherWay)
{
	// Every cell costs the same: stretches between minor steps are scanned
	// as runs, which must still stop at the first closed cell in walk order.
	m_grid->SetValue(10, 20, 0);
	m_grid->SetValue(20, 10, 0);
	m_grid->SetValue(3, 8, 0);
	m_grid->SetValue(4, 25, 0);
	struct Case {
		PassVoxel from, to, result;
	};
	const Case cases[] = {
		{V(10, 2), V(10, 28), V(10, 20)}, // up a column
		{V(10, 28), V(10, 2), V(10, 20)}, // down it
		{V(2, 10), V(28, 10), V(20, 10)}, // along a row
		{V(28, 10), V(2, 10), V(20, 10)}, // back
		{V(3, 1), V(4, 29), V(3, 8)},     // nearly upright: the first of two closed cells
		{V(4, 29), V(3, 1), V(4, 25)},    // and the first the other way
		{V(11, 0), V(11, 30), V(11, 30)}, // a free column, edge to edge
		{V(0, 11), V(30, 12), V(30, 12)}, // a free row with one minor step
		{V(5, 5), V(5, 40), V(5, 31)},    // out of the grid: the first cell outside
	};
	for (const Case& c : cases)
		EXPECT_EQ(VEX::WalkStraight(c.from, c.to, *m_context), c.result)
			<< c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
}

TEST_F(PathSearchTest, WalksFromOneStartMatchSingleWalks)
{
	// Walks to targets swept round the start, so that each line nearly
	// follows the last: those reusing the last walk's free cells must stop
	// where single walks stop, with uniform costs and with dearer cells.
	for (int32_t x = 3; x < 31; x += 4)
		Block(x, x % 8 == 3 ? 1 : 0, x, x % 8 == 3 ? 30 : 29);
	for (int32_t i = 0; i < 40; ++i)
		m_grid->SetValue((i * 17 + 5) % 31, (i * 11 + 2) % 31, 0);
	std::vector<PassVoxel> targets;
	for (int16_t y = -3; y < 34; ++y)
		for (int16_t x = -3; x < 34; ++x)
			targets.push_back(V(x, y));
	for (const char* row : {"{ land = 10 }", "{ land = 10, large_unit_pass_radius = 1, large_unit_collision_cost = 50 }"}) {
		Configure(row);
		for (const PassVoxel from : {V(1, 1), V(14, 16), V(29, 2)}) {
			auto angle = [&](const PassVoxel& v) { return std::atan2(double(v.y - from.y), double(v.x - from.x)); };
			std::stable_sort(targets.begin(), targets.end(),
							 [&](const PassVoxel& a, const PassVoxel& b) { return angle(a) < angle(b); });
			VEX::StraightWalks walks(*m_context, from);
			for (const PassVoxel& to : targets)
				ASSERT_EQ(walks.To(to), VEX::WalkStraight(from, to, *m_context))
					<< row << " " << from.x << "," << from.y << " -> " << to.x << "," << to.y;
		}
	}

	// Where every cell costs the same, a leg between open cells is clear
	// when the walks both ways reach: the line back is drawn from the far
	// end.
	Configure("{ land = 10, large_unit_pass_radius = 0 }");
	for (const PassVoxel from : {V(1, 1), V(14, 16), V(29, 2)})
		for (const PassVoxel& to : targets) {
			if (!m_context->IsPassableVoxel(to))
				continue;
			ASSERT_EQ(VEX::IsClearLeg(from, to, *m_context),
					  VEX::WalkStraight(from, to, *m_context) == to && VEX::WalkStraight(to, from, *m_context) == from)
				<< from.x << "," << from.y << " -> " << to.x << "," << to.y;
		}
}

TEST_F(PathSearchTest, NearestPassablePoints)
{
	const Point p{3100, 3250, 500};
	EXPECT_EQ(VEX::FindNearestPassable(m_context, p, 1000, 0, 0, nullptr), (Point{3100, 3250, Z}))
		<< "a passable point itself, on the ground without z";

	// Aligned: a point 100 off a slab centre gets the centre.
	const Point slab{1800 + 100, 1800, Z};
	EXPECT_EQ(VEX::FindNearestPassable(m_context, slab, 1000, VEX::pfmVoxelAligned, 0, nullptr), (Point{1800, 1800, Z}));

	// Only one far cell passes: a bounded radius misses it, a negative one
	// finds it.
	m_grid->Fill(0);
	m_grid->SetValue(28, 28, 1);
	EXPECT_EQ(VEX::FindNearestPassable(m_context, Cell(1, 1), 3000, 0, 0, nullptr), MOR::InvalidPoint);
	EXPECT_EQ(VEX::FindNearestPassable(m_context, Cell(1, 1), -1, 0, 0, nullptr), (Point{17100, 17100, Z}));
}

TEST_F(PathSearchTest, PassablePointsInShells)
{
	auto all = [](const Point&) { return 1; };
	const Point p = Cell(5, 5);
	EXPECT_EQ(VEX::FindPassablePointInShells(m_context, p, 10000, 0, all), p) << "the start cell, p itself";

	// The nearest accepted cell; among equals the first met (top row first).
	auto eastOf9 = [](const Point& q) { return q.x >= Cell(9, 0).x ? 1 : 0; };
	EXPECT_EQ(VEX::FindPassablePointInShells(m_context, p, 10000, 0, eastOf9), Cell(9, 5));
	EXPECT_EQ(VEX::FindPassablePointInShells(m_context, p, 10000, 1300, all), Cell(4, 3))
		<< "cells nearer than the minimum are refused";
	EXPECT_EQ(VEX::FindPassablePointInShells(m_context, p, 1000, 2000, all), MOR::InvalidPoint);

	// Answers of -1 only end the search at once; -2 and values outside the
	// answers go on.
	int calls = 0;
	auto outOfRange = [&](const Point&) { return ++calls, -1; };
	EXPECT_EQ(VEX::FindPassablePointInShells(m_context, p, 10000, 0, outOfRange), MOR::InvalidPoint);
	EXPECT_EQ(calls, 1);
	auto ignoreNear = [&](const Point& q) { return q.x == Cell(7, 0).x && q.y == Cell(0, 5).y ? 1 : q.x < 4000 ? 7 : -2; };
	EXPECT_EQ(VEX::FindPassablePointInShells(m_context, p, 10000, 0, ignoreNear), Cell(7, 5));

	// One far cell: out of reach of a bounded search, found by an unbounded one.
	m_grid->Fill(0);
	m_grid->SetValue(28, 28, 1);
	EXPECT_EQ(VEX::FindPassablePointInShells(m_context, p, 3000, 0, all), MOR::InvalidPoint);
	EXPECT_EQ(VEX::FindPassablePointInShells(m_context, p, INT32_MAX, 0, all), Cell(28, 28));
}

TEST_F(PathSearchTest, PassablePointsInShellsAcrossLevels)
{
	// A point on level 2 (two levels above the ground at height 0): its own
	// level's shell comes first, the ground from the shell of the level gap.
	struct Case {
		int16_t levelCell;
		Point expected;
	};
	const Point onLevel{Cell(5, 5).x, Cell(5, 5).y, 1400};
	const Case cases[] = {
		{7, {Cell(7, 5).x, Cell(7, 5).y, 1400}}, // shell 2 on the level
		{8, Cell(5, 5)},                          // shell 3: the ground wins in shell 2
	};
	auto all = [](const Point&) { return 1; };
	for (const Case& c : cases) {
		VEX::PassGrid* level = m_terrain->GetPassLevelGrid(2);
		level->Fill(0);
		level->SetValue(c.levelCell, 5, 1);
		EXPECT_EQ(VEX::FindPassablePointInShells(m_context, onLevel, 10000, 0, all), c.expected) << c.levelCell;
	}
}

// --- Path task -------------------------------------------------------------------------------

// Units with path components searched by the path task through the realm's
// pathfinder.
class PathTaskTest : public PathSearchTest {
public:
	void SetUp() override
	{
		PathSearchTest::SetUp();
		auto pathfinder = std::make_unique<VEX::AStarPathfinder>(&m_realm);
		pathfinder->AllocNodes();
		m_realm.m_pathfinder = std::move(pathfinder);
	}
	void TearDown() override
	{
		VEX::PathTask::StopAndWait();
		VEX::GameTaskThreads.Set(0);
		for (VEX::GameObject* unit : m_units) {
			unit->ReleaseDestroyed();
			VEX::FreeObjectRecord(unit);
		}
		m_realm.m_pathfinder.reset();
		PathSearchTest::TearDown();
	}
	VEX::GameObject* NewUnit()
	{
		VEX::GameObject* unit = VEX::AllocateObjectRecord(1u << VEX::ComponentBit::Path);
		unit->m_enumFlags = VEX::efAlive;
		VEX::InitComponents(unit);
		m_units.push_back(unit);
		return unit;
	}
	static uint32_t Result(VEX::GameObject* unit) { return unit->GetComponentPath()->LoadResult(); }
	static VEX::PathRequest Request(const Point& start, const Point& dest)
	{
		VEX::PathRequest request;
		request.start = start;
		request.dests = {dest};
		return request;
	}

	std::vector<VEX::GameObject*> m_units;
};

TEST_F(PathTaskTest, TheRingHoldsUnitsUntilTheTaskTakesThem)
{
	// No workers: queued runs of the task happen only where this thread
	// runs them.
	VEX::PathTask& task = VEX::PathTask::Instance();
	for (int i = 0; i < 513; ++i)
		NewUnit();
	const Path straight{Cell(25, 1), Cell(1, 1)};
	for (int i = 0; i < 512; ++i)
		task.Enqueue(m_units[size_t(i)], Request(Cell(1, 1), Cell(25, 1)));
	EXPECT_EQ(task.Waiting(), 511u) << "the first unit is the task's";
	EXPECT_EQ(Result(m_units[0]), VEX::pfrQueued);

	// A unit destroyed while it waits is marked done without a search.
	m_units[1]->m_enumFlags &= ~VEX::efAlive;

	// The full ring makes the request run the task until it takes a unit.
	// This one's request comes from its component, copied as it is queued.
	VEX::ComponentPath* last = m_units[512]->GetComponentPath();
	last->m_start = Cell(1, 1);
	last->m_dests = {Cell(25, 1)};
	task.Enqueue(m_units[512]);
	last->m_dests = {Cell(1, 20)};
	EXPECT_EQ(Result(m_units[0]), VEX::pfrQueued | VEX::pfrDone | VEX::pfrFound);
	EXPECT_EQ(m_units[0]->GetComponentPath()->m_path, straight);
	EXPECT_EQ(Result(m_units[2]), VEX::pfrQueued);
	EXPECT_EQ(task.Waiting(), 511u);

	VEX::PathTask::StopAndWait();
	EXPECT_TRUE(task.IsIdle());
	EXPECT_EQ(task.Waiting(), 0u);
	EXPECT_EQ(Result(m_units[1]), VEX::pfrQueued | VEX::pfrDone);
	EXPECT_TRUE(m_units[1]->GetComponentPath()->m_path.empty());
	for (size_t i = 2; i < m_units.size(); ++i)
		ASSERT_EQ(m_units[i]->GetComponentPath()->m_path, straight) << i;
}

TEST_F(PathTaskTest, QueuedSearchesMatchSearchesOnTheGameThread)
{
	Block(10, 0, 10, 25);
	Block(14, 5, 14, 30);
	struct Search {
		Point start, dest;
	};
	std::vector<Search> searches;
	for (int i = 0; i < 30; ++i)
		searches.push_back({Cell(i % 9, (i * 7) % 31), Cell(20 + i % 11, (i * 13) % 31)});
	std::vector<Path> expected;
	for (const Search& s : searches) {
		Path path;
		Find(s.start, {s.dest}, path);
		expected.push_back(path);
	}
	VEX::GameTaskThreads.Set(2);
	for (const Search& s : searches)
		VEX::PathTask::Instance().Enqueue(NewUnit(), Request(s.start, s.dest));
	VEX::PathTask::StopAndWait();
	for (size_t i = 0; i < searches.size(); ++i) {
		EXPECT_TRUE(Result(m_units[i]) & VEX::pfrDone) << i;
		EXPECT_EQ(m_units[i]->GetComponentPath()->m_path, expected[i]) << i;
	}
}

// --- Tunnel map -------------------------------------------------------------------------------

TEST_F(PathSearchTest, TunnelMapRunsBitsAndOwners)
{
	VEX::TunnelMap& map = *m_realm.m_tunnels;
	alignas(8) static char ownerA, ownerB;
	auto* a = reinterpret_cast<VEX::GameObject*>(&ownerA);
	auto* b = reinterpret_cast<VEX::GameObject*>(&ownerB);
	const Point entrance = Cell(21, 3);
	map.Add(a, entrance, Cell(5, 5), 1, 1, 0, 0);
	map.Add(a, entrance, {Cell(2, 2).x, Cell(2, 2).y, 1400}, 2, 1, 0, 0);
	map.Add(b, entrance, Cell(4, 5), 3, 2, 0, 0);
	const VEX::TunnelMap::Bucket* bucket = nullptr;
	size_t first = 0, count = 0;
	ASSERT_TRUE(map.GetTunnelsAt(V(21, 3), bucket, first, count));
	ASSERT_EQ(count, 3u);
	EXPECT_EQ((*bucket)[first].weight, 3) << "ground x 4 first";
	EXPECT_EQ((*bucket)[first + 1].weight, 1);
	EXPECT_EQ((*bucket)[first + 2].weight, 2) << "level 2 last";

	VEX::TunnelRecord r;
	ASSERT_TRUE(map.Find(entrance, MOR::InvalidPoint, 1, 0, r));
	EXPECT_EQ(r.weight, 1) << "the first match of the run";
	EXPECT_FALSE(map.Find(entrance, MOR::InvalidPoint, 4, 0, r));
	EXPECT_TRUE(map.Update(b, entrance, Cell(4, 5), 9, 2, 1, 7));
	EXPECT_TRUE(m_context->HasTunnelAt(V(21, 3))) << "active on impassable ground now";

	VEX::TunnelMap::OnObjectReplaced(b, nullptr);
	ASSERT_TRUE(map.FindByOwner(nullptr, r));
	EXPECT_EQ(r.param, 7) << "the destroyed owner's tunnel stays";

	// Two levels in one cell: the bit stays while one remains.
	const Point upper{entrance.x, entrance.y, 2100};
	map.Add(a, upper, Cell(6, 6), 0, 1, 0, 0);
	EXPECT_EQ(map.RemoveByOwner(a, 1), 3);
	EXPECT_TRUE(map.MayHaveTunnelAt(21, 3));
	EXPECT_EQ(map.Remove(nullptr, entrance, Cell(4, 5), 0xFF), 1);
	EXPECT_TRUE(map.IsDisabled()) << "the last tunnel went";
	EXPECT_FALSE(m_context->HasTunnelAt(V(21, 3)));

	// A corner cell keeps its bit while its bucket holds tunnels.
	map.Add(a, Cell(20, 20), Cell(1, 1), 0, 1, 0, 0);
	map.Add(a, Cell(21, 20), Cell(1, 1), 0, 1, 0, 0);
	EXPECT_FALSE(map.IsDisabled());
	EXPECT_EQ(map.GetPresenceGrid()->m_width, 31) << "sized again";
	EXPECT_EQ(map.Remove(a, Cell(20, 20), Cell(1, 1), 1), 1);
	EXPECT_TRUE(map.MayHaveTunnelAt(20, 20));
	EXPECT_EQ(map.Remove(a, Cell(21, 20), Cell(1, 1), 1), 1);
	EXPECT_TRUE(map.IsDisabled());
}

} // namespace
