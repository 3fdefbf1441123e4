// Obstacle tests: pass voxels and clearance, column runs, spheroids and
// distances against object boxes and surfaces, segments against the terrain
// and objects, the pass-field walk and the scripts' functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/input/appWindow.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/collision/geObstacleCollision.h"
#include "VEX/collision/geObstacleSweep.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/values/luaValueTypes.h"
#include "tests/VEX/collision/obstacleTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "testSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace {

using MOR::Box;
using MOR::Point;
using VEX::PassPoint;
using test::Z;
using test::kGround;

// --- Pass voxels, column runs, clearance ------------------------------------------------------

TEST(PassVoxel, WorldPointsTruncateTowardZeroFromTheOrigin)
{
	const int32_t saved = VEX::g_PassOrigin;
	VEX::g_PassOrigin = 6000;
	struct Case {
		Point p;
		PassPoint voxel;
	};
	for (const Case& c : std::initializer_list<Case>{
			 {VEX::ptInvalidPos, {kGround, kGround, kGround}},
			 {{6000, 6000, Z}, {0, 0, kGround}},
			 {{6000 - 599, 7200, 1399}, {0, 2, 1}},
			 {{6000 - 600, 6000 + 599, 1400}, {-1, 0, 2}},
			 {{6000, 6000, -700}, {0, 0, -1}},
		 }) {
		PassPoint out;
		EXPECT_EQ(VEX::WorldToPassVoxel(out, c.p), c.voxel) << c.p.x << ", " << c.p.y << ", " << c.p.z;
		EXPECT_EQ(out, c.voxel);
	}
	VEX::g_PassOrigin = saved;
}

class PassGridTest : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(MOR::CreateObjectPool(), nullptr); }
};

TEST_F(PassGridTest, ColumnRunsStopAtTheFirstDifferingRowOrTile)
{
	VEX::PassGrid grid(128, 128, 1);
	ASSERT_TRUE(grid.SetTileUniform(grid.TileIndex(0, 64), 0)); // column tile 0, rows 64..127: zeros
	grid.SetValue(70, 40, 0);                                   // a block tile with one zero
	struct Case {
		int32_t column, row, end;
		uint32_t value;
		int32_t stop;
	};
	for (const Case& c : std::initializer_list<Case>{
			 {0, 10, 100, 1, 64},   // into a uniform tile of zeros
			 {0, 64, -1, 0, 128},   // zeros to the grid's height
			 {0, 10, 50, 1, 50},    // the run reaches the end row
			 {70, 0, 128, 1, 40},   // stops inside a block word
			 {70, 40, 128, 0, 41},  // a run of one zero
			 {70, 41, 128, 1, 128}, // whole words of ones, then a uniform tile
			 {71, 33, 100, 1, 100}, // a neighbour column of the block is all ones
		 }) {
		int32_t row = c.row;
		EXPECT_EQ(grid.ScanColumnRun(c.column, row, c.end), c.value) << c.column << " from " << c.row;
		EXPECT_EQ(row, c.stop) << c.column << " from " << c.row;
	}
}

TEST_F(PassGridTest, ClearanceNeedsTheWholeSquareInsideAndFree)
{
	VEX::PassGrid ground(20, 20, 1), level(20, 20, 1);
	level.SetValue(10, 12, 0);
	VEX::PassLayer layer;
	layer.large_unit_collision_cost = 555;
	layer.large_unit_pass_radius = 2;
	layer.m_costs = {100, 300};
	std::atomic<VEX::PassGrid*> levels[VEX::Terrain::kPassLevels] = {};
	levels[3] = &level;
	layer.m_passGround = &ground;
	layer.m_passLevels = levels;
	struct Case {
		PassPoint voxel;
		int32_t cost;
	};
	for (const Case& c : std::initializer_list<Case>{
			 {{2, 2, kGround}, 100},  // the square touches the border
			 {{1, 5, kGround}, 555},  // one column outside
			 {{17, 17, kGround}, 100},
			 {{18, 5, kGround}, 555},
			 {{10, 10, 3}, 555},      // a blocked cell in the square
			 {{10, 15, 3}, 100},
			 {{10, 10, 4}, 555},      // a level without a pass grid
			 {{10, 10, 187}, 555},    // past the levels
			 {{10, 10, -5}, 555},
		 })
		EXPECT_EQ(layer.CheckClearance(c.voxel), c.cost) << c.voxel.x << ", " << c.voxel.y << ", " << c.voxel.level;

	// A negative radius reads the centre cell alone, outside the grid its
	// out-of-range value.
	layer.large_unit_pass_radius = -1;
	EXPECT_EQ(layer.CheckClearance({10, 12, 3}), 555);
	EXPECT_EQ(layer.CheckClearance({10, 11, 3}), 100);
	EXPECT_EQ(layer.CheckClearance({-1, 11, 3}), 100);
	ground.m_default = 0;
	EXPECT_EQ(layer.CheckClearance({-1, 11, kGround}), 555);

	// Pass-type grids give the cost of their code's pass type.
	const std::vector<int32_t> savedTypes = VEX::g_PassGridTypes;
	VEX::g_PassGridTypes = {0, 0, 1};
	MOR::HierarchicalGrid<64, 2> types(10, 10, 0);
	types.SetValue(5, 5, 2);
	layer.large_unit_pass_radius = 0;
	layer.m_passTypeGround = &types;
	layer.m_passTypeGridsMatter = true;
	EXPECT_EQ(layer.CheckClearance({10, 10, kGround}), 300); // cell (5, 5) of 1200 units
	EXPECT_EQ(layer.CheckClearance({12, 10, kGround}), 100);
	VEX::g_PassGridTypes = savedTypes;
}

TEST_F(PassGridTest, PassabilityIsTheBitUnlessAPassTypeIsImpassable)
{
	VEX::PassGrid pass(10, 10, 1), clearance(10, 10, 1);
	pass.SetValue(4, 4, 0);
	clearance.SetValue(7, 7, 0);
	VEX::PassLayer layer;
	layer.large_unit_collision_cost = -1;
	layer.large_unit_pass_radius = 1;
	layer.m_passGround = &clearance;
	for (bool impassable : {false, true}) {
		layer.m_hasImpassableType = impassable;
		EXPECT_FALSE(layer.IsPassable(pass, {4, 4, kGround}));
		EXPECT_TRUE(layer.IsPassable(pass, {2, 2, kGround}));
		EXPECT_EQ(layer.IsPassable(pass, {7, 8, kGround}), !impassable) << "the square holds a blocked cell";
		EXPECT_FALSE(layer.IsPassable(pass, {10, 2, kGround})) << "outside the grid";
		EXPECT_FALSE(layer.IsPassable(pass, {2, -1, kGround}));
	}
}

// --- Objects --------------------------------------------------------------------------------

using test::Triangle;
using test::BoxTriangles;
using test::MakeTestEntity;

class ObstacleTest : public test::MapTest {
protected:
	void TearDown() override
	{
		test::MapTest::TearDown();
		for (VEX::Entity* entity : m_entities)
			delete entity;
	}

	VEX::Entity* MakeEntity(const std::vector<Triangle>& triangles, uint8_t type = 0)
	{
		return MakeTestEntity(m_entities, triangles, type);
	}
	VEX::GameObject* PutWith(VEX::Entity* entity, const Point& pos,
							 uint32_t flags = VEX::efCollision | VEX::efVisible)
	{
		VEX::GameObject* object = Put(pos, flags);
		object->m_entity = VEX::ObjectArena::ToOffset(entity);
		object->SetStateField(0);
		return object;
	}

	std::vector<VEX::Entity*> m_entities;
};

TEST_F(ObstacleTest, SpheroidBoxTestGrowsTheBoxByHalfTheRadii)
{
	// The box covers x -500 .. 501 (exclusive) around the object.
	VEX::GameObject* object = PutWith(MakeEntity(BoxTriangles({-500, -500, 0}, {500, 500, 1000})), {10000, 10000, 0});
	struct Case {
		int32_t x;
		bool touches;
	};
	for (const Case& c : std::initializer_list<Case>{{501 + 49, true}, {501 + 50, false}, {-550, true}, {-551, false}}) {
		const Point centre{10000 + c.x, 10000, 500};
		EXPECT_EQ(VEX::CollideSpheroidWithObjectBox(object, 0, nullptr, centre, 100, 100, nullptr), c.touches) << c.x;
	}
	// A predicted position moves the box; an invalid centre never touches.
	const Point predicted{20000, 10000, 0};
	EXPECT_TRUE(VEX::CollideSpheroidWithObjectBox(object, 0, &predicted, {20000 + 540, 10000, 500}, 100, 100, nullptr));
	EXPECT_FALSE(VEX::CollideSpheroidWithObjectBox(object, 0, nullptr, {10000 + 540, INT32_MIN, 500}, 100, 100, nullptr));
	// Laid on its side about x, the box reaches from y 0 to -1001 and z -500
	// to 501 around the object; the spheroid's half-height then matters
	// only when it reaches a face beyond the nearer grown box.
	object->m_axis[0] = 4096, object->m_axis[2] = 0;
	object->m_angle = 5400;
	struct Tilted {
		int32_t y, a, b;
		bool touches;
	};
	for (const Tilted& c : std::initializer_list<Tilted>{
			 {-500, 100, 100, true}, {300, 100, 100, false}, {120, 300, 100, true}, {160, 300, 100, false}}) {
		const Point centre{10000, 10000 + c.y, 0};
		EXPECT_EQ(VEX::CollideSpheroidWithObjectBox(object, 0, nullptr, centre, c.a, c.b, nullptr), c.touches) << c.y;
	}
	object->m_axis[0] = 0, object->m_axis[2] = 4096;
	object->m_angle = 0;
	// A velocity grows the box on both sides.
	const Point velocity{200, 0, Z};
	EXPECT_TRUE(VEX::CollideSpheroidWithObjectBox(object, 0, nullptr, {10000 - 740, 10000, 500}, 100, 100, &velocity));
}

TEST_F(ObstacleTest, SpheroidAgainstSurfacesScalesZByItsShape)
{
	// A floor of two upward triangles at z 0 inside a mesh box up to 1000.
	VEX::Entity* entity = MakeEntity({{{{-2000, -2000, 0}, {2000, -2000, 0}, {2000, 2000, 0}}},
		{{{-2000, -2000, 0}, {2000, 2000, 0}, {-2000, 2000, 0}}}, {{{0, 0, 1000}, {1, 0, 1000}, {0, 1, 1000}}}});
	entity->m_meshes[0].m_box.max.z = entity->m_states[0].m_box.max.z = 1001;
	VEX::GameObject* object = PutWith(entity, {10000, 10000, 0});
	struct Case {
		int32_t a, b, z;
		int32_t count;
	};
	for (const Case& c : std::initializer_list<Case>{{300, 100, 99, 1}, {300, 100, 101, 0}, {100, 100, 99, 1},
			 {100, 300, 299, 1}, {100, 300, 301, 0}}) {
		int32_t count = 0;
		MOR::Pointf normals;
		VEX::CollideSpheroidWithObject(object, {10000, 10000, c.z}, c.a, c.b, {0, 0, 0}, 0, count, &normals);
		EXPECT_EQ(count, c.count) << c.a << ", " << c.b << " at " << c.z;
		EXPECT_EQ(normals.z > 0, c.count > 0) << "the floor's normal points up";
	}
	// Another surface type is not tested.
	int32_t count = 0;
	VEX::CollideSpheroidWithObject(object, {10000, 10000, 50}, 100, 100, {0, 0, 0}, 2, count);
	EXPECT_EQ(count, 0);
}

TEST_F(ObstacleTest, ASpheroidInsideAClosedSurfaceCollidesWhenItHasRoom)
{
	VEX::GameObject* object = PutWith(MakeEntity(BoxTriangles({-1000, -1000, 0}, {1000, 1000, 2000})), {10000, 10000, 0});
	struct Case {
		int32_t radius;
		int32_t count;
	};
	// Far from every face; a radius of 1001 leaves no room in the box.
	for (const Case& c : std::initializer_list<Case>{{100, 1}, {900, 1}}) {
		int32_t count = 0;
		VEX::CollideSpheroidWithObject(object, {10000, 10000, 1000}, c.radius, c.radius, {0, 0, 0}, 0, count);
		EXPECT_EQ(count, c.count) << c.radius;
	}
	EXPECT_EQ(VEX::CountSpheroidCollisions({10000, 10000, 1000}, 100, 100, {0, 0, 0}), 1);
	object->ClearEnumFlags(VEX::efCollision);
	EXPECT_EQ(VEX::CountSpheroidCollisions({10000, 10000, 1000}, 100, 100, {0, 0, 0}), 0) << "only colliding objects";
}

TEST_F(ObstacleTest, TheNearestSurfacePointFacesTheQuery)
{
	// A floor at z 0 reaching from x -1000 to 3000, past the map's edge.
	VEX::Entity* floor = MakeEntity({{{{-2000, -2000, 0}, {2000, -2000, 0}, {2000, 2000, 0}}},
		{{{-2000, -2000, 0}, {2000, 2000, 0}, {-2000, 2000, 0}}}});
	floor->m_meshes[0].m_box.max.z = floor->m_states[0].m_box.max.z = 500;
	PutWith(floor, {1000, 5000, 0});
	struct Case {
		Point p;
		int32_t radius;
		bool found;
		Point nearest, normal;
	};
	for (const Case& c : std::initializer_list<Case>{
			 {{1500, 5500, 300}, 400, true, {1500, 5500, 0}, {0, 0, 4096}},
			 {{1500, 5500, -300}, 400, true, {1500, 5500, 0}, {0, 0, -4096}},
			 {{-500, 5500, 300}, 400, true, {-500, 5500, 0}, {0, 0, 4096}}, // at a negative x
			 {{1500, 5500, 300}, 300, false, {}, {}},
			 {{1500, 5500, 0}, 0, false, {}, {}},
		 }) {
		Point nearest, normal;
		ASSERT_EQ(VEX::NearestCollisionToPoint(c.p, c.radius, nearest, normal), c.found) << c.p.x << ", " << c.p.z;
		if (c.found) {
			// The float closest point truncates to within a unit.
			EXPECT_NEAR(nearest.x, c.nearest.x, 1) << c.p.x << ", " << c.p.z;
			EXPECT_NEAR(nearest.y, c.nearest.y, 1) << c.p.x << ", " << c.p.z;
			EXPECT_EQ(nearest.z, c.nearest.z) << c.p.x << ", " << c.p.z;
			EXPECT_EQ(normal, c.normal) << c.p.x << ", " << c.p.z;
		}
	}
}

TEST_F(ObstacleTest, DistanceToTheBoxCountsItsCellsInTheObjectsFrame)
{
	// Cells x 0 .. 1000, y 0 .. 100, z 0 .. 100.
	VEX::Entity* entity = MakeEntity(BoxTriangles({0, 0, 0}, {1000, 100, 100}));
	VEX::GameObject* object = PutWith(entity, {10000, 10000, 0});
	struct Case {
		Point p;
		int32_t distance;
	};
	for (const Case& c : std::initializer_list<Case>{{{10500, 10050, 50}, 0}, {{11001, 10050, 50}, 1},
			 {{11000, 10050, 50}, 0}, {{9997, 10050, 50}, 3}, {{10500, 10050, 104}, 4}, {{10500, 10050, Z}, 0},
			 {{11003, 10104, 50}, 5}}) {
		EXPECT_EQ(VEX::DistanceToObjectBox(object, nullptr, c.p, nullptr), c.distance) << c.p.x << ", " << c.p.y;
	}
	const Point grow{10, 10, 10};
	EXPECT_EQ(VEX::DistanceToObjectBox(object, nullptr, {11011, 10050, 50}, &grow), 1);
	const Point predicted{20000, 10000, 0};
	EXPECT_EQ(VEX::DistanceToObjectBox(object, &predicted, {21003, 10050, 50}, nullptr), 3);

	// Turned a quarter left, the box reaches along +y: a point to the left
	// of the position is inside it.
	object->m_angle = 5400;
	EXPECT_EQ(VEX::DistanceToObjectBox(object, nullptr, {10000 - 50, 10500, 50}, nullptr), 0);
	object->m_angle = 0;
	EXPECT_EQ(VEX::DistanceToObjectBox(object, nullptr, {10000 - 50, 10500, 50}, nullptr), 403);

	EXPECT_EQ(VEX::DistanceToObjectBox(object, &VEX::ptInvalidPos, {0, 0, 0}, nullptr), 0x7FFFFFFF);
	object->m_entity = 0;
	EXPECT_EQ(VEX::DistanceToObjectBox(object, nullptr, {0, 0, 0}, nullptr), 0x7FFFFFFF);
}

TEST_F(ObstacleTest, SegmentsAgainstObjectsKeepWhatTheirModeAsks)
{
	VEX::Entity* cube = MakeEntity(BoxTriangles({-500, -500, 0}, {500, 500, 1000}));
	VEX::GameObject* near = PutWith(cube, {10000, 10000, 0});
	VEX::GameObject* far = PutWith(cube, {14000, 10000, 0});
	// Segment 0 crosses both cubes, segment 1 misses them, segment 2 ends
	// inside the far one.
	const std::vector<Point> segments{{8000, 10000, 400}, {16000, 10000, 400}, {8000, 20000, 500},
		{16000, 20000, 500}, {16000, 10000, 300}, {14000, 10000, 300}};
	auto run = [&](int32_t mode, std::vector<Point>& hits, std::vector<VEX::GameObject*>& objects, int32_t& n,
				   uint64_t skip = 0) {
		std::vector<Point> points = segments;
		n = int32_t(points.size());
		hits.assign(3, Point{});
		objects.assign(3, near);
		int32_t count = -1;
		const bool result =
			VEX::CollideSegmentsTerrainAndObjects(points.data(), n, 0, mode, count, hits.data(), objects.data(), skip);
		return std::pair{result, count};
	};
	std::vector<Point> hits;
	std::vector<VEX::GameObject*> objects;
	int32_t n = 0;

	auto [any, anyCount] = run(VEX::smAny, hits, objects, n);
	EXPECT_TRUE(any);
	EXPECT_EQ(anyCount, 1);
	EXPECT_NE(hits[0], VEX::ptInvalidPos);

	auto [nearest, nearestCount] = run(VEX::smNearestObj, hits, objects, n);
	EXPECT_TRUE(nearest);
	EXPECT_EQ(nearestCount, 5) << "every face crossing counts";
	EXPECT_EQ(hits[0], (Point{9500, 10000, 400}));
	EXPECT_EQ(objects[0], near);
	EXPECT_EQ(hits[1], VEX::ptInvalidPos);
	EXPECT_EQ(objects[1], nullptr);
	EXPECT_EQ(hits[2], (Point{14500, 10000, 300}));
	EXPECT_EQ(objects[2], far);

	auto [first, firstCount] = run(VEX::smFirst, hits, objects, n);
	EXPECT_TRUE(first);
	EXPECT_EQ(firstCount, 2) << "one hit per segment";

	auto [passing, passingCount] = run(VEX::smPassing, hits, objects, n);
	EXPECT_TRUE(passing);
	EXPECT_EQ(n, 2) << "only the missing segment is left";

	auto [skipped, skippedCount] = run(VEX::smNearestObj, hits, objects, n, VEX::gofGameSpecific0);
	EXPECT_TRUE(skipped);
	near->m_gameFlags |= VEX::gofGameSpecific0;
	far->m_gameFlags |= VEX::gofGameSpecific0;
	std::tie(skipped, skippedCount) = run(VEX::smNearestObj, hits, objects, n, VEX::gofGameSpecific0);
	EXPECT_FALSE(skipped);
	EXPECT_EQ(skippedCount, 0);

	// With a radius the swept segment touches what the thin one misses.
	near->m_gameFlags = far->m_gameFlags = 0;
	std::vector<Point> passBy{{8000, 10600, 500}, {12000, 10600, 500}};
	int32_t count = 0, two = 2;
	EXPECT_FALSE(VEX::CollideSegmentsTerrainAndObjects(passBy.data(), two, 0, VEX::smAny, count, hits.data(), nullptr));
	EXPECT_TRUE(VEX::CollideSegmentsTerrainAndObjects(passBy.data(), two, 200, VEX::smAny, count, hits.data(), nullptr));
}

// A realm of flat terrain at height 1000 made current.
class TerrainObstacleTest : public ObstacleTest {
protected:
	void SetUp() override
	{
		ObstacleTest::SetUp();
		VEX::g_GameSession = &m_session;
		m_realm.m_terrain = std::make_unique<VEX::Terrain>();
		VEX::Terrain& terrain = *m_realm.m_terrain;
		terrain.SetSize(65, 65, 0);
		std::fill_n(terrain.m_heights, 65 * 65, uint16_t(500));
		VEX::g_Realm = &m_realm;
		VEX::InitWalkables(&m_realm);
	}
	void TearDown() override
	{
		VEX::DoneWalkables(&m_realm);
		VEX::g_Realm = nullptr;
		VEX::g_GameSession = nullptr;
		m_realm.m_terrain.reset();
		ObstacleTest::TearDown();
	}

	VEX::GameSession m_session;
	VEX::Realm m_realm;
	std::unique_ptr<VEX::Terrain> m_stash; // the terrain while a case runs without one
};

TEST_F(TerrainObstacleTest, TheTerrainTraceFindsWhereALineEntersTheGround)
{
	const VEX::Terrain& terrain = *VEX::GetTerrain();
	struct Case {
		Point start, dir;
		int flags;
		bool hit;
	};
	for (const Case& c : std::initializer_list<Case>{
			 {{3000, 3000, 2000}, {6000, 0, -2000}, 0x8, true},
			 {{3000, 3000, 2000}, {6000, 0, -900}, 0x8, false}, // ends above the ground
			 {{3000, 3000, 2000}, {6000, 0, -900}, 0x0, true},  // the ray goes on
			 {{3000, 3000, 2000}, {0, 0, -2000}, 0x8, true},    // vertical
			 {{3000, 3000, 1000}, {0, 0, -2000}, 0x8, false},   // starts on the surface
			 {{3000, 3000, 2000}, {0, 0, 0}, 0x8, false},
			 {{3000, 3000, 2000}, {6000, 0, -2000}, 0x19, true}, // the walkable ground
		 }) {
		Point hit{};
		EXPECT_EQ(terrain.TraceSegment(c.start, c.dir, hit, c.flags), int(c.hit)) << c.dir.z << " flags " << c.flags;
		if (c.hit) {
			EXPECT_NEAR(hit.z, 1000, 1) << c.dir.z << " flags " << c.flags;
		}
	}
}

// The cut split by split as it is defined: each corner's height read from
// the terrain, a piece dropped when its corners all lie above or all below
// the slab, the edges' lengths measured at every level; each final piece
// goes through the cut unsplit (depth 6).
void PlainSlice(const Point& a, const Point& b, const Point& c, int32_t depth, VEX::ObstacleTriangles& out)
{
	const VEX::Terrain* terrain = VEX::GetTerrain();
	auto above = [&](const Point& p) { return !p.IsValidZ() ? 0 : terrain ? p.z - terrain->GetHeight(p) : p.z; };
	auto length = [](const Point& u, const Point& v) {
		const int64_t dx = int64_t(u.x) - v.x, dy = int64_t(u.y) - v.y;
		return int64_t(MOR::ISqrt64(uint64_t(dx * dx + dy * dy)));
	};
	const int64_t ab = length(a, b), ac = length(a, c), bc = length(b, c), longest = std::max({ab, ac, bc});
	if (depth >= 6 || longest <= 150) {
		VEX::SliceTriangleToSlab(a, b, c, 6, nullptr, out);
		return;
	}
	const int32_t h[3] = {above(a), above(b), above(c)};
	if (std::min({h[0], h[1], h[2]}) > VEX::kSlabTop || std::max({h[0], h[1], h[2]}) < VEX::kSlabBottom)
		return;
	const Point *u = &a, *w = &b, *far = &c;
	if (ab != longest) {
		if (ac == longest)
			w = &c, far = &b;
		else
			u = &b, w = &c, far = &a;
	}
	const Point m{int32_t((int64_t(u->x) + w->x) / 2), int32_t((int64_t(u->y) + w->y) / 2),
				  u->IsValidZ() && w->IsValidZ() ? int32_t((int64_t(u->z) + w->z) / 2) : MOR::nInvalidZ};
	PlainSlice(*far, m, *u, depth + 1, out);
	PlainSlice(*far, m, *w, depth + 1, out);
}

// Gathering splits a triangle without reading heights when its corners (no
// terrain) or the terrain's range under it (terrain) keep it whole in the
// slab: the pieces, and so what Collide sweeps, stay the same bit for bit,
// whatever the terrain does between the corners.
TEST_F(TerrainObstacleTest, SlicingWithoutHeightsKeepsEveryPiece)
{
	VEX::Terrain& terrain = *m_realm.m_terrain;
	std::mt19937 random(66);
	auto uniform = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
	struct Case {
		const char* name;
		int32_t bumps;   // terrain vertices between 500 and 500 + bumps (halved heights)
		int32_t zLo, zHi; // corner z above 1000
		bool terrain;
	} cases[] = {
		{"flat, inside", 0, -50, 2000, true},          {"flat, across", 0, -400, 2600, true},
		{"gentle", 20, -20, 1960, true},                {"rough", 400, -600, 2800, true},
		{"no terrain, inside", 0, -50, 2000, false},   {"no terrain, across", 0, -400, 2600, false},
	};
	for (const Case& c : cases) {
		for (int32_t i = 0; i < 65 * 65; ++i)
			terrain.m_heights[i] = uint16_t(500 + uniform(0, c.bumps));
		if (!c.terrain)
			m_realm.m_terrain.swap(m_stash);
		ASSERT_EQ(VEX::GetTerrain() != nullptr, c.terrain);
		for (int n = 0; n < 300; ++n) {
			const int32_t size = n % 3 == 0 ? 150 : n % 3 == 1 ? 1500 : 6000;
			auto corner = [&] {
				const Point p{uniform(-300, 38000), uniform(-300, 38000), 0};
				return n % 50 == 7 ? Point{p.x, p.y, MOR::nInvalidZ} : Point{p.x, p.y, 1000 + uniform(c.zLo, c.zHi)};
			};
			const Point a = corner();
			Point b = corner(), d = corner();
			b.x = a.x + (b.x % size), b.y = a.y + (b.y % size);
			d.x = a.x + (d.x % size), d.y = a.y - (d.y % size);
			VEX::ObstacleTriangles fast, plain;
			VEX::SliceTriangleToSlab(a, b, d, n % 7 == 0 ? 3 : 0, nullptr, fast);
			PlainSlice(a, b, d, n % 7 == 0 ? 3 : 0, plain);
			ASSERT_EQ(fast.size(), plain.size()) << c.name << " #" << n;
			for (size_t k = 0; k < fast.size(); ++k)
				ASSERT_EQ(memcmp(&fast[k], &plain[k], sizeof fast[k]), 0) << c.name << " #" << n << " piece " << k;
		}
		if (!c.terrain)
			m_realm.m_terrain.swap(m_stash);
	}
}

TEST_F(TerrainObstacleTest, SegmentsMeetTheTerrainFirst)
{
	auto make = [](std::initializer_list<Point> points) { return std::vector<Point>(points); };
	// Both segments go into the ground: passing leaves none.
	std::vector<Point> down = make({{3000, 3000, 2000}, {3000, 9000, 0}, {6000, 3000, 2000}, {6000, 9000, 0}});
	int32_t n = 4, count = -1;
	Point hits[2];
	EXPECT_FALSE(VEX::CollideSegmentsTerrainAndObjects(down.data(), n, 0, VEX::smPassing, count, hits, nullptr));
	EXPECT_EQ(n, 0);
	// One in the ground, one above it.
	std::vector<Point> mixed = make({{3000, 3000, 2000}, {3000, 9000, 0}, {6000, 3000, 2000}, {6000, 9000, 1500}});
	n = 4;
	EXPECT_TRUE(VEX::CollideSegmentsTerrainAndObjects(mixed.data(), n, 0, VEX::smPassing, count, hits, nullptr));
	EXPECT_EQ(n, 2);
	EXPECT_EQ(mixed[0], (Point{6000, 3000, 2000})) << "the passing segment moved into the first place";
	// First hits: the terrain answers alone.
	mixed = make({{3000, 3000, 2000}, {3000, 9000, 0}, {6000, 3000, 2000}, {6000, 9000, 1500}});
	n = 4;
	EXPECT_TRUE(VEX::CollideSegmentsTerrainAndObjects(mixed.data(), n, 0, VEX::smFirst, count, hits, nullptr));
	EXPECT_EQ(count, 0);
	EXPECT_NEAR(hits[0].z, 1000, 1);
	EXPECT_EQ(hits[1], VEX::ptInvalidPos);
	n = 4;
	EXPECT_TRUE(VEX::CollideSegmentsTerrainAndObjects(mixed.data(), n, 0, VEX::smAny, count, hits, nullptr));
}

// --- The pass-field walk ----------------------------------------------------------------------

class PassWalkTest : public PassGridTest {
protected:
	void SetUp() override
	{
		PassGridTest::SetUp();
		m_savedOrigin = VEX::g_PassOrigin;
		VEX::g_PassOrigin = 0;
		m_savedContext.swap(VEX::g_PathContext);
		VEX::g_PathContext.resize(1);
		VEX::g_PathContext[0].m_passGround = &m_ground;
	}
	void TearDown() override
	{
		VEX::g_PathContext.swap(m_savedContext);
		VEX::g_PassOrigin = m_savedOrigin;
	}
	// The world point of a pass cell's centre on the ground.
	static Point Cell(int x, int y) { return {x * 600 + 300, y * 600 + 300, Z}; }

	VEX::PassGrid m_ground{20, 20, 1};
	int32_t m_savedOrigin = 0;
	std::vector<VEX::PassLayer> m_savedContext;
};

TEST_F(PassWalkTest, TheWalkStopsBeforeTheFirstBlockedVoxel)
{
	const Point from = Cell(2, 2);
	EXPECT_EQ(VEX::WalkPassField(from, {0, 0, 0}), from);
	EXPECT_EQ(VEX::WalkPassField(from, {6000, 0, Z}), (Point{7500, 1500, Z})) << "free all the way";
	m_ground.SetValue(7, 2, 0);
	EXPECT_EQ(VEX::WalkPassField(from, {6000, 0, Z}), Cell(6, 2));
	m_ground.SetValue(3, 2, 0);
	EXPECT_EQ(VEX::WalkPassField(from, {6000, 0, Z}), from) << "the first sample is blocked";
	m_ground.SetValue(3, 2, 1);
	m_ground.SetValue(7, 2, 1);
	m_ground.SetValue(12, 2, 0);
	EXPECT_EQ(VEX::WalkPassField(from, {5800, 0, Z}), from) << "the destination is blocked";
	EXPECT_EQ(VEX::WalkPassField(from, {20000, 0, Z}), Cell(11, 2)) << "the walk leaves the grid";

	VEX::g_PathContext.clear();
	EXPECT_EQ(VEX::WalkPassField(from, {6000, 0, Z}), from) << "no pathfinding class";
}

TEST_F(PassWalkTest, ADiagonalStepNeedsOneFreeSideVoxel)
{
	const Point from = Cell(2, 2), delta{1800, 1800, Z};
	m_ground.SetValue(2, 3, 0);
	EXPECT_EQ(VEX::WalkPassField(from, delta), Cell(5, 5)) << "one side free";
	m_ground.SetValue(3, 2, 0);
	EXPECT_EQ(VEX::WalkPassField(from, delta), from) << "both sides blocked";
}

// --- Script functions -------------------------------------------------------------------------

class ObstacleScriptTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		test::ObjectMapTest::SetUp();
		VEX::RegisterLuaModules(L);
		m_class = MakeClass("ObstacleTestUnit");
	}
	void TearDown() override
	{
		test::RunIn(L, "obj, other = nil, nil");
		test::ObjectMapTest::TearDown();
		for (VEX::Entity* entity : m_entities)
			delete entity;
	}
	// A live object of the class on the map as the global name.
	VEX::GameObject* Global(const char* name, const Point& pos, VEX::Entity* entity)
	{
		VEX::GameObject* object = Put(pos, VEX::efCollision | VEX::efVisible);
		object->m_classIndex = m_class;
		object->m_entity = VEX::ObjectArena::ToOffset(entity);
		VEX::PushCObject(L, object);
		lua_setglobal(L, name);
		return object;
	}
	VEX::Entity* Cube() { return MakeTestEntity(m_entities, BoxTriangles({-500, -500, 0}, {500, 500, 1000}), 0); }
	// Runs the chunk and checks the one report it logs ("" for none).
	void Run(const char* code, const char* report)
	{
		log.Take();
		EXPECT_EQ(test::RunIn(L, code), "") << code;
		const std::string out = log.TakeLines();
		if (*report)
			EXPECT_EQ(out.find(std::string("[LUA ERROR] ") + report + "\n"), 0u) << code << "\n" << out;
		else
			EXPECT_EQ(out.find("[LUA ERROR]"), std::string::npos) << code << "\n" << out;
	}

	uint16_t m_class = 0;
	std::vector<VEX::Entity*> m_entities;
	test::LogCapture log;
};

TEST_F(ObstacleScriptTest, ArgumentsAreCheckedAndReportedUnderTheNativeNames)
{
	Global("obj", {10000, 10000, 0}, Cube());
	Global("other", {10000, 10000, 0}, Cube());
	struct Case {
		const char* code;
		const char* report;
	};
	for (const Case& c : std::initializer_list<Case>{
			 {"local r = CollideSphere(point(0, 0, 0), 10, point(0, 0, 0), 4)\n"
			  "check(r == 0 and tostring(r) == '0', 'an integer 0')",
				 "VEX::l_CollideSphere: Invalid Number of Arguments"},
			 {"check(CollideSphere(point(0, 0, 0), 10, point(0, 0, 0)) == false)", ""},
			 {"check(CollideSphere(point(10000, 10000, 500), 100, point(0, 0, 0)) == true)", ""},
			 {"check(CollideSpheroid(obj, 500, 100, 100, point(0, 0, 0)) == true)", ""},
			 {"check(CollideSpheroid(5, 500, 100, 100, point(0, 0, 0)) == 0)",
				 "VEX::l_CollideSpheroid: Expected luaGameObject"},
			 {"check(select('#', NearestCollisionToPoint(point(10000, 10000, 500), 0)) == 0)", ""},
			 {"check(CollideSpheroidAndObject(obj, other, 0, 100, 100) == 0)",
				 "VEX::l_CollideSpheroidAndObject: Invalid Number of Arguments"},
			 {"check(CollideSpheroidAndObject(obj, other, 500, 100, 100, point(0, 0, 0), 'ignored') == true)", ""},
			 {"check(CollideSphereAndObject(obj, point(10000, 10000, 500), 100, 7) == 0)",
				 "VEX::l_CollideSphereAndObject: Expected point"},
			 {"check(CollidePF(point(0, 0), 1) == nil)", "VEX::l_CollidePF: Expected point"},
			 {"check(CollidePF(point(100, 100), point(0, 0, 0)) == point(100, 100))", ""},
			 {"check(DistanceToObjBBox(obj, point(10600, 10000, 500)) == 100)", ""},
			 {"check(DistanceToObjBBox(obj, point(10600, 10000, 500), nil, point(50, 50, 50)) == 50)", ""},
			 {"check(DistanceToObjBBox(obj, point(10500, 10000, 500), point(100, 0, 0)) == 100)", ""},
			 {"check(DistanceToObjBBox(false, point(0, 0)) == 0x7FFFFFFF)", ""},
			 {"check(DistanceToObjPredictedBBox(obj, point(20000, 10000, 0), point(20600, 10000, 500), "
			  "point(0, 0, 0)) == 100)",
				 ""},
			 {"check(DistanceToObjPredictedBBox(obj, point(0, 0), point(0, 0)) == 0)",
				 "VEX::l_DistanceToObjPredictedBBox: Invalid Number of Arguments"},
			 {"check(CollideSpheroidAndObjectPredictedBBox(obj, {}, point(0, 0), point(0, 0), 1, 1, "
			  "point(0, 0, 0)) == 0)",
				 "VEX::l_CollideSpheroidAndObjectPredictedBBox: Expected string or number"},
		 })
		Run(c.code, c.report);
}

TEST_F(ObstacleScriptTest, TheBoxTestGrowsByTheOptionalNumber)
{
	// other stands 555 from the centre, 54 beyond the box's end (501): half
	// a radius of 100 reaches 50 beyond it, a growth of 5 another 5.
	Global("obj", {10000, 10000, 0}, Cube());
	Global("other", {10000 + 501 + 54, 10000, 0}, Cube());
	Run("check(CollideSpheroidAndObjectBBox(obj, 0, other, 500, 100, 100) == false)", "");
	Run("check(CollideSpheroidAndObjectBBox(obj, 0, other, 500, 100, 100, 0) == false)", "");
	Run("check(CollideSpheroidAndObjectBBox(obj, 0, other, 500, 100, 100, 5) == true)", "");
	Run("check(CollideSpheroidAndObjectBBox(obj, 0, other, 500, 100) == 0)",
		"VEX::l_CollideSpheroidAndObjectBBox: Invalid Number of Arguments");
	Run("check(CollideSpheroidAndObjectPredictedBBox(obj, 0, point(10000, 10000, 0), point(10555, 10000, 500), "
		"100, 100, point(5, 5, 5)) == true)",
		"");
}

TEST_F(ObstacleScriptTest, PositionContainersHoldThreeFloats)
{
	ASSERT_EQ(test::RunIn(L, "c = CollideRealPosContainer()"), "");
	lua_getglobal(L, "c");
	auto* floats = static_cast<float*>(lua_touserdata(L, -1));
	ASSERT_NE(floats, nullptr);
	ASSERT_EQ(lua_rawlen(L, -1), 12u);
	EXPECT_EQ(floats[0], 0.0f);
	floats[0] = 1, floats[1] = 2.5f, floats[2] = -3;
	lua_pop(L, 1);
	Run("check(RealPosContainerToString(c) == '1.0000, 2.5000, -3.0000')\n"
		"local d = CloneRealPosContainer(c)\n"
		"check(d ~= c and RealPosContainerToString(d) == '1.0000, 2.5000, -3.0000')\n"
		"check(RealPosContainerToString(5) == '' and RealPosContainerToString(c, c) == '')\n"
		"check(select('#', CloneRealPosContainer(5)) == 0 and select('#', CloneRealPosContainer()) == 0)\n"
		"check(RealPosContainerToString(point(1, 2, 3)) == '', 'a point value is no container')",
		"");
	// A light userdata proves nothing about what it points to.
	lua_pushlightuserdata(L, floats);
	lua_setglobal(L, "light");
	Run("check(RealPosContainerToString(light) == '' and CloneRealPosContainer(light) == nil)", "");
	test::RunIn(L, "c, light = nil, nil");
}

// --- Moving circles through flat obstacles ------------------------------------------------------

using VEX::Vec2f;

TEST(ObstacleSweep, AVertexBacksTheMoverOffUntilItHasRoom)
{
	struct Case {
		Vec2f vertex;
		float r;
		Vec2f end;
	};
	// Met 25 ahead by a vertex beside the path: still within r + 5 after one
	// step back, so too little room is left and the mover stays.
	const float beside = 25 + std::sqrt(100.0f * 100 - 99.0f * 99);
	for (const Case& c : {Case{{beside, 99}, 100, {0, 0}}, Case{{150, 0}, 50, {90, 0}}, Case{{150, 200}, 50, {200, 0}}}) {
		Vec2f end{200, 0}, dir;
		const bool hit = VEX::SweepCirclePoint2D({0, 0}, c.r, end, dir, c.vertex);
		EXPECT_EQ(hit, c.end.x != 200) << c.vertex.x;
		EXPECT_NEAR(end.x, c.end.x, 0.01) << c.vertex.x;
		EXPECT_NEAR(end.y, c.end.y, 0.01) << c.vertex.x;
	}
}

TEST(ObstacleSweep, EdgesAndCirclesStopTheMoverShortOfThem)
{
	Vec2f end{0, 100}, dir;
	// Clipped at the offset edge, then backed off until 1 unit clear.
	EXPECT_TRUE(VEX::SweepCircleEdge2D({0, -100}, 10, end, dir, {-50, 0}, {50, 0}));
	EXPECT_NEAR(end.y, -20, 0.01);
	EXPECT_EQ(dir.x, -100);
	EXPECT_EQ(dir.y, 0);

	// Contact at 100 - 30, then 1 unit back.
	const VEX::ObstacleTriangles none;
	// A circle counts when the move ends within reach of it; each hit
	// shortens the move for the next circle.
	VEX::ObstacleCircles circles{{100, 0, 20, nullptr}, {75, 0, 20, nullptr}, {200, 0, 20, nullptr}};
	int32_t triangle = 5, circle = 5;
	end = {100, 0};
	EXPECT_TRUE(VEX::SweepCircle2D({0, 0}, 10, end, dir, triangle, circle, none, circles));
	EXPECT_EQ(triangle, -1);
	EXPECT_EQ(circle, 1);
	EXPECT_NEAR(end.x, 44, 0.01);
	// A circle already touching the start leaves no travel at all.
	circles = {{12, 0, 2, nullptr}};
	end = {12, 0};
	EXPECT_TRUE(VEX::SweepCircle2D({0, 0}, 10, end, dir, triangle, circle, none, circles));
	EXPECT_EQ(end.x, 0);

	// Circles overlapping the start shrink to just miss it, never below 0.
	circles = {{15, 0, 10, nullptr}, {5, 0, 10, nullptr}, {50, 0, 10, nullptr}};
	VEX::ShrinkOverlappingCircles(circles, {0, 0}, 10);
	EXPECT_NEAR(circles[0].radius, 4.999, 1e-4);
	EXPECT_EQ(circles[1].radius, 0);
	EXPECT_EQ(circles[2].radius, 10);
}

TEST(ObstacleSweep, FreePositionsKeepClearOfEdgesAndInsides)
{
	const VEX::ObstacleTriangles triangles{{{0, 0}, {100, 0}, {0, 100}, nullptr}};
	const VEX::ObstacleTriangles degenerate{{{0, 0}, {0, 0}, {100, 0}, nullptr}};
	struct Case {
		Vec2f p;
		float r;
		const VEX::ObstacleTriangles* set;
		bool free;
	};
	for (const Case& c : {Case{{50, -10}, 10, &triangles, true}, Case{{50, -10}, 10.5f, &triangles, false},
						  Case{{10, 10}, 1, &triangles, false}, Case{{50, 20}, 1, &degenerate, true}})
		EXPECT_EQ(VEX::IsPositionFree2D(c.p, c.r, *c.set), c.free) << c.p.x << " " << c.p.y << " " << c.r;
}

// Runs of triangles and the band around the move only spare tests: a sweep
// and a free test over clusters of small and long triangles (far from the
// origin, where floats are coarse) give the same bits as the plain loop over
// every triangle in its box.
TEST(ObstacleSweep, RunsAndTheMovesBandLeaveEveryResultAsItIs)
{
	std::mt19937 random(66);
	auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
	auto plainSweep = [](Vec2f s, float r, Vec2f& e, Vec2f& dir, int32_t& triangle, int32_t& circle,
						 const VEX::ObstacleTriangles& triangles, const VEX::ObstacleCircles& circles) {
		triangle = circle = -1;
		const int32_t k = int32_t(r) + 2;
		const Box box{{int32_t(std::min(s.x, e.x)) - k, int32_t(std::min(s.y, e.y)) - k, MOR::nInvalidZ},
					  {int32_t(std::max(s.x, e.x)) + k, int32_t(std::max(s.y, e.y)) + k, MOR::nInvalidZ}};
		bool any = false;
		for (size_t i = 0; i < triangles.size(); ++i) {
			const VEX::ObstacleTriangle& t = triangles[i];
			if (!t.OverlapsBox(box))
				continue;
			bool hit = VEX::SweepCirclePoint2D(s, r, e, dir, t.a);
			hit = VEX::SweepCirclePoint2D(s, r, e, dir, t.b) || hit;
			hit = VEX::SweepCirclePoint2D(s, r, e, dir, t.c) || hit;
			hit = VEX::SweepCircleEdge2D(s, r, e, dir, t.a, t.b) || hit;
			hit = VEX::SweepCircleEdge2D(s, r, e, dir, t.a, t.c) || hit;
			hit = VEX::SweepCircleEdge2D(s, r, e, dir, t.b, t.c) || hit;
			if (hit)
				triangle = int32_t(i), any = true;
		}
		for (size_t j = 0; j < circles.size(); ++j) {
			if (!circles[j].OverlapsBox(box) || !VEX::SweepCircleCircle2D(s, r, e, dir, circles[j]))
				continue;
			triangle = -1, circle = int32_t(j), any = true;
			const float d = std::hypot(e.x - s.x, e.y - s.y);
			if (d <= 1) {
				e = s;
				return true;
			}
			e = {s.x + (e.x - s.x) * ((d - 1) / d), s.y + (e.y - s.y) * ((d - 1) / d)};
		}
		return any;
	};
	int hits = 0, blocked = 0;
	for (const float origin : {0.0f, 3.0e6f}) {
		for (int scene = 0; scene < 40; ++scene) {
			VEX::ObstacleTriangles triangles;
			VEX::ObstacleRuns runs;
			const VEX::ObstacleCircles circles{{origin + uniform(0, 40000), origin + uniform(0, 40000), 900, nullptr}};
			for (int cluster = 0; cluster < 30; ++cluster) {
				const Vec2f at{origin + uniform(0, 40000), origin + uniform(0, 40000)};
				const float size = cluster % 5 == 0 ? 30000 : cluster % 2 ? 1500 : 6000;
				const size_t first = triangles.size();
				Vec2f lo{INFINITY, INFINITY}, hi{-INFINITY, -INFINITY};
				for (int n = 0; n < 12; ++n) {
					VEX::ObstacleTriangle t{};
					for (Vec2f* v : {&t.a, &t.b, &t.c}) {
						*v = {at.x + uniform(0, size), at.y + uniform(0, size)};
						lo = {std::min(lo.x, v->x), std::min(lo.y, v->y)}, hi = {std::max(hi.x, v->x), std::max(hi.y, v->y)};
					}
					triangles.push_back(t);
				}
				// Every third cluster is left out of the runs.
				if (cluster % 3)
					runs.push_back({uint32_t(first), uint32_t(triangles.size()), lo, hi});
			}
			for (int move = 0; move < 40; ++move) {
				const Vec2f s{origin + uniform(0, 40000), origin + uniform(0, 40000)};
				const Vec2f e0 = move % 8 == 0 ? s : Vec2f{s.x + uniform(-30000, 30000), s.y + uniform(-30000, 30000)};
				const float r = move % 4 == 0 ? 0 : uniform(10, 3000);
				Vec2f e = e0, dir{}, plainEnd = e0, plainDir{};
				int32_t triangle, circle, plainTriangle, plainCircle;
				const bool hit = VEX::SweepCircle2D(s, r, e, dir, triangle, circle, triangles, circles, &runs);
				const bool plain = plainSweep(s, r, plainEnd, plainDir, plainTriangle, plainCircle, triangles, circles);
				ASSERT_EQ(hit, plain) << scene << " " << move;
				ASSERT_EQ(std::memcmp(&e, &plainEnd, sizeof e), 0) << scene << " " << move;
				ASSERT_EQ(std::memcmp(&dir, &plainDir, sizeof dir), 0) << scene << " " << move;
				ASSERT_EQ(triangle, plainTriangle) << scene << " " << move;
				ASSERT_EQ(circle, plainCircle) << scene << " " << move;
				hits += hit;
				const bool free = VEX::IsPositionFree2D(e0, r, triangles, &runs);
				ASSERT_EQ(free, VEX::IsPositionFree2D(e0, r, triangles)) << scene << " " << move;
				blocked += !free;
			}
		}
	}
	// Both outcomes are common enough to mean something.
	EXPECT_GT(hits, 400);
	EXPECT_GT(blocked, 400);
}

TEST(ObstacleSweep, SurfaceTrianglesAreCutToTheHeightSlab)
{
	struct Case {
		int32_t za, zb, zc;
		size_t triangles;
	};
	// Without a terrain the heights are the z values themselves.
	for (const Case& c : {Case{0, 0, 2001, 2}, Case{2001, 2001, 2001, 0}, Case{-51, -51, -51, 0}, Case{0, 100, 2000, 1},
						  Case{-51, 0, 0, 2}}) {
		VEX::ObstacleTriangles out;
		VEX::SliceTriangleToSlab({0, 0, c.za}, {100, 0, c.zb}, {0, 100, c.zc}, 0, nullptr, out);
		ASSERT_EQ(out.size(), c.triangles) << c.za << " " << c.zb << " " << c.zc;
		for (const VEX::ObstacleTriangle& t : out)
			for (Vec2f v : {t.a, t.b, t.c})
				EXPECT_TRUE(v.x >= 0 && v.x <= 1000 && v.y >= 0 && v.y <= 1000) << "tenths of the world";
	}
	// A long triangle is split at its longest edge until the edges are short.
	VEX::ObstacleTriangles out;
	VEX::SliceTriangleToSlab({0, 0, 0}, {300, 0, 0}, {0, 100, 0}, 0, nullptr, out);
	EXPECT_GT(out.size(), 2u);
	float area = 0;
	for (const VEX::ObstacleTriangle& t : out) {
		area += std::fabs((t.b.x - t.a.x) * (t.c.y - t.a.y) - (t.c.x - t.a.x) * (t.b.y - t.a.y)) / 2;
		for (auto [u, v] : {std::pair{t.a, t.b}, std::pair{t.a, t.c}, std::pair{t.b, t.c}})
			EXPECT_LE(std::hypot(u.x - v.x, u.y - v.y), 1510);
	}
	EXPECT_NEAR(area, 3000 * 1000 / 2, 1);
}

TEST(ObstacleSweep, TerrainSquaresTooSteepToWalkAreObstacles)
{
	struct Case {
		int32_t h[2][2];
		size_t triangles;
	};
	for (const Case& c : {Case{{{0, 0}, {0, 601}}, 2}, Case{{{0, 424}, {424, 848}}, 0}, Case{{{0, 600}, {0, 600}}, 0},
						  Case{{{0, 0}, {601, 0}}, 1}, Case{{{0, 300}, {300, 849}}, 2}}) {
		VEX::ObstacleTriangles out;
		VEX::AppendTerrainStepSquare(600, 1200, c.h, out);
		ASSERT_EQ(out.size(), c.triangles) << c.h[1][1];
		if (!out.empty()) {
			EXPECT_EQ(out[0].a.x, 6000);
		}
	}
}

class MoveScriptTest : public ObstacleScriptTest {
protected:
	// A unit (class "Unit", class flag 0x100) of the radius with a mesh but
	// no collision surfaces.
	VEX::GameObject* Unit(const char* name, const Point& pos, int32_t radius)
	{
		if (!m_unitClass) {
			m_unitClass = MakeClass("Unit");
			Class(m_unitClass)->m_classFlags |= 0x100;
		}
		VEX::GameObject* object = Global(name, pos, MakeTestEntity(m_entities, BoxTriangles({-50, -50, 0}, {50, 50, 50}), 1));
		object->m_classIndex = m_unitClass;
		object->m_radius = radius;
		return object;
	}
	// The point a script left in the globals px and py.
	std::pair<double, double> GlobalXY()
	{
		lua_getglobal(L, "px");
		lua_getglobal(L, "py");
		const std::pair<double, double> xy{lua_tonumber(L, -2), lua_tonumber(L, -1)};
		lua_pop(L, 2);
		return xy;
	}
	void TearDown() override
	{
		test::RunIn(L, "unit, wall, calls = nil, nil, nil");
		ObstacleScriptTest::TearDown();
	}
	uint16_t m_unitClass = 0;
};

TEST_F(MoveScriptTest, CollideStartsFromAContainerCloseToThePosition)
{
	Run("local c = CollideRealPosContainer()\n"
		"check(Collide(point(1000, 1000), 0, point(0, 0), 1, false, false, c) == point(1000, 1000))\n"
		"check(RealPosContainerToString(c) == '1000.0000, 1000.0000, 0.0000')\n"
		"check(Collide(point(1002, 1000), 0, point(100, 0), 1, false, false, c) == point(1100, 1000))\n"
		"check(Collide(point(1103, 1000), 0, point(100, 0), 1, false, false, c) == point(1203, 1000))\n"
		"check(RealPosContainerToString(c) == '1203.0000, 1000.0000, 0.0000')\n"
		"check(select('#', Collide(point(5, 5), 3, point(1, 0))) == 1)",
		"");
	Run("check(Collide(point(1, 1), 0, point(1, 0), 0) == point(0, 0, 0))", "VEX::l_Collide: scale must not be 0");
	Run("check(Collide(point(1, 1), 0) == point(0, 0, 0))", "VEX::l_Collide: Expected point");
	Run("check(Collide(point(1, 1), 0, point(1, 0), 1, {}) == point(0, 0, 0))", "VEX::l_Collide: Expected string");
}

TEST_F(MoveScriptTest, CollideStopsAtUnitsThatPassTheFilter)
{
	Unit("unit", {1000, 1000, 0}, 100);
	// In tenths with scale 10: the unit is a circle of 1000 at (10000, 10000),
	// the mover one of 100; contact at 8900, then 1 unit back (and a slide
	// past it when asked: a boolean sixth argument is no filter).
	Run("local p, circle, obj = Collide(point(5000, 10000), 10, point(4000, 0), 10, true, true)\n"
		"check(p:x() == 8899 and p:y() < 9120 and circle == false and obj == unit, 'slid')\n"
		"calls = 0\n"
		"local n = select('#', Collide(point(5000, 10000), 10, point(4000, 0), 10, true, false, nil,\n"
		"    function(o) calls = calls + 1 return o ~= unit end))\n"
		"check(n == 1 and calls == 1)\n"
		"check(Collide(point(5000, 10000), 10, point(4000, 0), 10, 'Unit', false, nil, function() return 1 end)\n"
		"    == point(8899, 10000))\n"
		"check(Collide(point(5000, 10000), 10, point(4000, 0), 10, true) == point(8899, 10000))\n"
		"check(Collide(point(5000, 10000), 10, point(4000, 0), 10, false) == point(9000, 10000))",
		"");
	log.Take();
	Run("check(Collide(point(5000, 10000), 10, point(4000, 0), 10, true, false, nil, function() error('no', 0) end)\n"
		"    == point(9000, 10000))",
		"no");
}

TEST_F(MoveScriptTest, CollideSlidesAlongAWallForTheWholeMove)
{
	// A thin wall across x = 10000 (99500 .. 100500 in tenths), y 9000 .. 11000.
	Global("wall", {10000, 10000, 0}, MakeTestEntity(m_entities, BoxTriangles({-50, -1000, 0}, {50, 1000, 1000}), 0));
	ASSERT_EQ(test::RunIn(L, "p, hitTriangle, obj = Collide(point(95000, 100000), 10, point(10000, 0), 10, false, true)\n"
							 "px, py = p:x(), p:y()\n"
							 "check(hitTriangle == true and obj == wall)"),
			  "");
	const auto [x, y] = GlobalXY();
	EXPECT_LE(x, 99400);
	EXPECT_NEAR(std::hypot(x - 95000, y - 100000), 10000, 2) << x << " " << y;
	// Without the slide it stops short of the wall.
	Run("check(Collide(point(95000, 100000), 10, point(10000, 0), 10) == point(99390, 100000))", "");
}

// A unit met on its far side turns the slide forward, past the move's length
// (here from x 39967 to x 86815, y 35895 in world units): a wall more than
// the move's reach from the move still stops it.
TEST_F(MoveScriptTest, ALongSlideMeetsObstaclesPastTheMovesReach)
{
	Unit("unit", {40030, 2910, 0}, 100);
	Global("wall", {82130, 32606, 0}, MakeTestEntity(m_entities, BoxTriangles({-200, -3000, 0}, {200, 3000, 1000}), 0));
	ASSERT_EQ(test::RunIn(L, "p, hitTriangle, obj = Collide(point(50000, 30000), 10, point(350000, 0), 10, true, true)\n"
							 "px, py = p:x(), p:y()\n"
							 "check(hitTriangle == false and obj == unit)"),
			  "");
	const auto [x, y] = GlobalXY();
	EXPECT_GT(x, 780000) << y;
	EXPECT_LT(x, 819300 - 100) << y;
}

TEST_F(MoveScriptTest, CollideUnitsMeetsUnitsNearTheMoversHeight)
{
	VEX::GameObject* unit = Unit("unit", {1000, 1000, 0}, 100);
	Run(
		"check(CollideUnits({unit}, point(800, 1000, 249), 50, point(300, 0), false) == point(50, 0))\n"
		"check(CollideUnits({unit}, point(800, 1000, 250), 50, point(300, 0), false) == point(300, 0))\n"
		"check(CollideUnits({unit}, point(800, 1000, -249), 50, point(300, 0), false) == point(50, 0))\n"
		"check(CollideUnits({unit}, point(1000, 1000, 0), 50, point(300, 0), nil) == point(300, 0), 'itself')",
		"");
	Run("check(CollideUnits({unit}, point(800, 1000, 0), 50, point(300, 0)) == point(0, 0, 0))",
		"VEX::l_CollideUnits: Invalid Number of Arguments");
	// A collision height brings a unit far below back into reach.
	ASSERT_EQ(test::RunIn(L, "unit.collision_height = 1000"), "");
	Run("check(CollideUnits({unit}, point(800, 1000, 1100), 50, point(300, 0), false) == point(50, 0))", "");
	// Sliding past a unit met head-on keeps the whole move's length.
	Run("local d = CollideUnits({unit}, point(800, 1000, 0), 50, point(300, 0), true)\n"
		"check(d ~= point(50, 0) and d ~= point(300, 0))",
		"");
	(void)unit;
}

TEST_F(MoveScriptTest, TeleportPointsStepBackAlongTheDirection)
{
	// Without a terrain no candidate is inside the map: the last one tried.
	Run("check(GetTeleportPoint(point(1000, 1000), 10, point(0, 0)) == point(0, 0))\n"
		"check(GetTeleportPoint(point(1000, 1000), 10, point(1200, 0)) == point(200, 0))\n"
		"check(GetTeleportPoint(point(1000, 1000), 10, point(0, 1000), 'Unit') == point(0, 0))",
		"");
	Run("check(GetTeleportPoint(5, 10, point(1200, 0)) == point(0, 0, 0))", "VEX::l_GetTeleportPoint: Expected point");
}

TEST_F(MoveScriptTest, SegmentQueriesReadTheirListsAndMeetTheWall)
{
	Global("wall", {10000, 10000, 0}, MakeTestEntity(m_entities, BoxTriangles({-50, -1000, 0}, {50, 1000, 1000}), 0));
	struct Case {
		const char* code;
		const char* report;
	};
	for (const Case& c : std::initializer_list<Case>{
			 {"check(CollideSegmentsAll(point(0, 0, 0), point(1, 0, 0), point(2, 0, 0)) == 0)",
				 "VEX::LuaCollideSegmentsHelper: segments_points >= 2 && segments_points % 2 == 0"},
			 {"local t = {} for i = 1, 129 do t[i] = point(i, 0, 0) end\n"
			  "check(select('#', CollideSegmentsAll(t)) == 0)",
				 "CollideSegments: arguments (table)"},
			 {"check(select('#', CollideSegmentsAll(point(0, 0, 0), point(1, 0, 0), nil)) == 0)",
				 "CollideSegments: arguments (read point)"},
			 {"check(select('#', CollideSegmentsAll(1, 2, 3, 4, 5, 6, 7, 'x', 9)) == 0)",
				 "CollideSegments: arguments (read point\tvalue)"},
			 {"check(CollideSegmentsAll(1, 2, 3, 4, 5, 6, 7, 8) == false, 'two points read')", ""},
			 {"check(CollideSegmentRadius(5, point(0, 0, 0), 7) == 0)",
				 "VEX::l_CollideSegmentRadius: Invalid Number of Arguments"},
			 {"check(CollideCylinder(5, point(0, 0, 0), 7) == 0)", "VEX::l_CollideCylinder: Invalid Number of Arguments"},
			 {"local hit, t = CollideSegmentsAny(point(9000, 10000, 500), point(11000, 10000, 500))\n"
			  "check(hit == true and t[1]:x() >= 9940 and t[1]:x() <= 9960)\n"
			  "check(CollideSegmentsAny(point(9000, 12000, 500), point(11000, 12000, 500)) == false, 'beside')",
				 ""},
			 {"check(CollideSegmentsAnyPassing(point(9000, 10000, 500), point(11000, 10000, 500),\n"
			  "    point(9000, 12000, 500), point(11000, 12000, 500)) == true)\n"
			  "check(CollideSegmentsAnyPassing(point(9000, 10000, 500), point(11000, 10000, 500),\n"
			  "    point(9000, 10500, 500), point(11000, 10500, 500)) == false)",
				 ""},
			 {"local hit, t, n = CollideSegmentsAll(point(9000, 10000, 500), point(11000, 10000, 500),\n"
			  "    point(9000, 12000, 500), point(11000, 12000, 500))\n"
			  "check(hit == true and #t == 2 and t[2] == false and n == 1)",
				 ""},
			 {"local hit, at, obj = CollideSegmentsObj(point(9000, 10000, 500), point(11000, 10000, 500))\n"
			  "check(hit == true and obj == wall)",
				 ""},
			 {"local t = CollidePointSetsAll({point(9000, 10000, 500), point(9000, 12000, 500)},\n"
			  "    {point(11000, 10000, 500), point(11000, 12000, 500), point(9500, 12000, 500)})\n"
			  "check(#t == 6 and t[1] and t[2] and not t[3] and t[4] and not t[5] and not t[6])",
				 ""},
			 {"check(CollideCylinder(100, point(9000, 11100, 500), point(11000, 11100, 500)) == true)\n"
			  "check(CollideCylinder(50, point(9000, 11100, 500), point(11000, 11100, 500)) == false)",
				 ""},
			 {"local hit, at, obj, n = CollideSegmentRadius(10, point(9000, 10000, 500), point(11000, 10000, 500))\n"
			  "check(hit == true and obj == wall and at:x() >= 9900 and at:x() < 9960)",
				 ""},
		 })
		Run(c.code, c.report);
}


// --- Cursor target ----------------------------------------------------------------------------

// A camera whose eye and cursor ray the test sets (metres); it notes the
// pixel it was asked about.
class StandInCamera final : public VEX::ICursorCamera {
public:
	bool GetEye(MOR::Pointf& out) override
	{
		out = eye;
		return present;
	}
	bool ScreenToWorldRay(const Point& pixel, MOR::Pointf& point, MOR::Pointf& out) override
	{
		asked = pixel;
		point = ray, out = eye;
		return unprojects;
	}
	bool present = true, unprojects = true;
	MOR::Pointf eye{10, 0, 10}, ray{};
	Point asked{-1, -1, -1};
};

class CursorScriptTest : public MoveScriptTest {
protected:
	void SetUp() override
	{
		MoveScriptTest::SetUp();
		VEX::SetCursorCamera(&m_camera);
		VEX::GameObject* object = Put({10000, 10000, 0}, VEX::efVisible); // bare: nothing of it is hit
		object->m_classIndex = m_class;
		VEX::PushCObject(L, object);
		lua_setglobal(L, "obj");
	}
	void TearDown() override
	{
		VEX::SetCursorCamera(nullptr);
		VEX::SetWalkableSurfaceZService(nullptr);
		test::RunIn(L, "adjusted, target = nil, nil");
		MoveScriptTest::TearDown();
	}
	// GetOffsetCursorPos(obj, h, maxAngle, band): the number of results and
	// the two points.
	int Target(int32_t h, int32_t maxAngle, int32_t band, Point& adjusted, Point& target)
	{
		const std::string code = "n = select('#', GetOffsetCursorPos(obj, " + std::to_string(h) + ", " +
								 std::to_string(maxAngle) + ", " + std::to_string(band) + "))\n" +
								 "adjusted, target = GetOffsetCursorPos(obj, " + std::to_string(h) + ", " +
								 std::to_string(maxAngle) + ", " + std::to_string(band) + ")";
		EXPECT_EQ(test::RunIn(L, code.c_str()), "");
		lua_getglobal(L, "n");
		const int n = int(lua_tointeger(L, -1));
		lua_pop(L, 1);
		for (auto [name, out] : {std::pair{"adjusted", &adjusted}, std::pair{"target", &target}}) {
			lua_getglobal(L, name);
			const Point* p = VEX::LuaToPoint(L, -1);
			*out = p ? *p : VEX::ptInvalidPos;
			lua_pop(L, 1);
		}
		return n;
	}
	StandInCamera m_camera;
};

TEST_F(CursorScriptTest, NoCameraOrRayGivesNoResultsAndBadArgumentsNil)
{
	Point adjusted, target;
	m_camera.present = false;
	EXPECT_EQ(Target(0, 5400, 1000, adjusted, target), 0) << "no camera";
	m_camera.present = true;
	m_camera.eye.x = std::nanf("");
	EXPECT_EQ(Target(0, 5400, 1000, adjusted, target), 0) << "not set up";
	m_camera.eye.x = 10;
	m_camera.unprojects = false;
	EXPECT_EQ(Target(0, 5400, 1000, adjusted, target), 0) << "the pixel does not unproject";
	EXPECT_EQ(m_camera.asked, (Point{0, 0, MOR::nInvalidZ})) << "no main window";

	// Out of focus the window's last recorded cursor is asked about.
	VEX::AppWindow window;
	window.m_cursorPos = {5, 7, MOR::nInvalidZ};
	VEX::g_MainWindow = &window;
	Target(0, 5400, 1000, adjusted, target);
	VEX::g_MainWindow = nullptr;
	EXPECT_EQ(m_camera.asked, window.m_cursorPos);

	Run("check(GetOffsetCursorPos(5, 1, 2, 3) == nil)", "VEX::l_GetOffsetCursorPos: Expected luaGameObject");
	Run("check(GetOffsetCursorPos(obj, 1, 2) == nil)", "VEX::l_GetOffsetCursorPos: Invalid Number of Arguments");
}

TEST_F(CursorScriptTest, TheTargetIsTheRaysCrossingOfTheObjectsHeightOrWhatItHits)
{
	// The eye 10 m up at y = 0, looking down onto the ground at y = 12000.
	m_camera.ray = {10, 6, 5};
	Point adjusted, target;
	ASSERT_EQ(Target(0, 5400, 2000, adjusted, target), 2);
	EXPECT_EQ(target, (Point{10000, 12000, 0})) << "nothing hit: the crossing of the object's height";
	EXPECT_EQ(adjusted, target) << "h = 0";
	// A block 1400 .. 1600 high whose near side the ray crosses at 1583,
	// seen from the object at 79 degrees: hit within the band of 2000 unless
	// the elevation is limited to 45 degrees (the ray's top then at 909).
	Global("wall", {10000, 10200, 0}, MakeTestEntity(m_entities, BoxTriangles({-100, -100, 1400}, {100, 100, 1600}), 0));
	ASSERT_EQ(Target(0, 5400, 2000, adjusted, target), 2);
	EXPECT_EQ(target.y, 10100) << "its near side";
	EXPECT_NEAR(target.z, 1583, 1);
	ASSERT_EQ(Target(0, 2700, 2000, adjusted, target), 2);
	EXPECT_EQ(target, (Point{10000, 12000, 0}));
	// A level ray stands in the object's own x and y.
	m_camera.ray = {5, 0, 10};
	ASSERT_EQ(Target(0, 5400, 2000, adjusted, target), 2);
	EXPECT_EQ(target, (Point{10000, 10000, 0}));
}

TEST_F(CursorScriptTest, TheAdjustedTargetSlidesTowardsTheCameraWhileWithinHOfTheWalkableSurface)
{
	// The ray meets the object's height h = 300 at the object; the walkable
	// surface lies at 250 everywhere.
	m_camera.ray = {10, 5, 5.15f};
	VEX::SetWalkableSurfaceZService([](const Point&) { return 250; });
	Point adjusted, target;
	ASSERT_EQ(Target(300, 5400, 1000, adjusted, target), 2);
	EXPECT_EQ(target, (Point{10000, 10000, 300}));
	// The cut of the step from 50 to 398 above the surface, where the height
	// reaches h: s = 500 + 500 (300 - 398) / (398 - 50) = 360 of 13931.
	EXPECT_EQ(adjusted, (Point{10000, 9742, 551}));
	ASSERT_EQ(Target(-300, 5400, 1000, adjusted, target), 2);
	EXPECT_EQ(adjusted, target) << "a negative h: an empty band";
}

} // namespace
