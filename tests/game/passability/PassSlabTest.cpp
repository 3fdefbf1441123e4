// Pass slabs natively: where a unit stands, the steps between slabs, the
// stair walk height, snapping, the box and border walks, the tunnel bucket
// walk, the pass spheroid and segment rasterising.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VEX/collision/geCollisionMesh.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "game/passability/PassSlab.h"
#include "tests/game/passability/passSlabTestSupport.h"

namespace {

using MOR::Point;
using test::kGround;
using test::SlabAt;
constexpr int32_t NZ = MOR::nInvalidZ;
constexpr Point kNone = VEX::ptInvalidPos;

std::string Text(const Point& p)
{
	auto c = [](int32_t v) { return v == NZ ? std::string("-") : std::to_string(v); };
	return "(" + c(p.x) + ", " + c(p.y) + ", " + c(p.z) + ")";
}

class PassSlabs : public test::PassSlabMapTest {};

TEST_F(PassSlabs, PointsOfOneTileShareItsSlabAndTileZeroIsDoubleWidth)
{
	const Point slab{600, 600, NZ}; // the ground below level 0 passes
	for (const Point& p : {Point{1, 1, 10}, Point{1199, 1199, 699}, Point{-1, 5, 300}, Point{-1199, 1199, NZ}})
		EXPECT_EQ(VEX::GetPassSlabPos(p, nullptr), slab) << Text(p);
	EXPECT_EQ(VEX::GetPassSlabPos({1200, 600, NZ}, nullptr), (Point{1800, 600, NZ}));
	EXPECT_EQ(VEX::GetPassSlabPos({0, 0, INT32_MIN}, nullptr), kNone);
}

TEST_F(PassSlabs, AQueryFallsToTheLevelAboveThenToTheTerrainNearItsLevel)
{
	const int32_t c = SlabAt(3);
	struct Case {
		const char* what;
		int32_t level; // the one grid cell set of slab (3, 3), or -1
		bool groundOpen;
		int32_t height; // of the terrain
		Point query, slab;
	} cases[] = {
		{"its own level", 2, true, 0, {c, c, 1400}, {c, c, 1400}},
		{"only the level above", 3, true, 0, {c + 500, c, 1500}, {c, c, 2100}},
		{"two levels above: the terrain", 4, true, 0, {c, c, 1400}, {c, c, NZ}},
		{"the terrain 1400 below", -1, true, 0, {c, c, 1400}, {c, c, NZ}},
		{"the terrain 2100 below", -1, true, 0, {c, c, 2100}, kNone},
		{"nothing passes", -1, false, 0, {c, c, 700}, kNone},
		{"2D on open ground", 1, true, 0, {c, c, NZ}, {c, c, NZ}},
		{"2D on a roof at the terrain's level", 2, false, 1500, {c, c, NZ}, {c, c, 1400}},
		{"2D on a roof one level up", 3, false, 1500, {c, c, NZ}, {c, c, 2100}},
		{"2D under a roof two levels up", 4, false, 1500, {c, c, NZ}, kNone},
	};
	for (const Case& k : cases) {
		ResetPass();
		SetHeight(k.height);
		if (k.level >= 0)
			Cells(k.level, 6, 6, 6, 6, 1);
		if (!k.groundOpen)
			Cells(kGround, 6, 6, 6, 6, 0);
		EXPECT_EQ(VEX::GetPassSlabPos(k.query, nullptr), k.slab) << k.what;
	}
}

TEST_F(PassSlabs, AUsableTunnelEntranceBeatsTheGridAndComesBackAsStored)
{
	const int32_t c = SlabAt(3);
	const Point entrance{c + 50, c + 10, 720}, exit{c + 1200, c, 2100};
	VEX::PathContext noTunnels = VEX::g_PathContext[0];
	noTunnels.tunnel_mask = 0;
	struct Case {
		const char* what;
		uint32_t flags;
		const VEX::PathContext* context;
		bool levelOpen;
		Point slab;
	} cases[] = {
		{"over an open cell", 1, nullptr, true, entrance},
		{"over a blocked cell", 1, nullptr, false, entrance},
		{"without flag bit 0", 2, nullptr, true, {c, c, 700}},
		{"without flag bit 0, blocked", 2, nullptr, false, {c, c, NZ}},
		{"a class with tunnel mask 0", 1, &noTunnels, false, {c, c, NZ}},
	};
	for (const Case& k : cases) {
		ResetPass();
		Tunnel(entrance, exit, k.flags);
		Cells(1, 6, 6, 6, 6, k.levelOpen);
		EXPECT_EQ(VEX::GetPassSlabPos({c, c, 700}, k.context), k.slab) << k.what;
		EXPECT_EQ(VEX::IsPassSlabAt({c, c, 700}, k.context), k.levelOpen || k.slab == entrance) << k.what;
	}
}

TEST_F(PassSlabs, IsPassSlabAtTestsThePointsOwnCell)
{
	const int32_t c = SlabAt(2);
	Cells(kGround, 5, 4, 5, 4, 0); // the cell right of slab 2's, in its tile
	EXPECT_TRUE(VEX::IsPassSlabAt({c + 299, c, NZ}, nullptr));
	EXPECT_FALSE(VEX::IsPassSlabAt({c + 300, c, NZ}, nullptr));
	EXPECT_EQ(VEX::GetPassSlabPos({c + 300, c, NZ}, nullptr), (Point{c, c, NZ}));
	EXPECT_FALSE(VEX::IsPassSlabAt({c, c, 0}, nullptr)) << "level 0 has no cell set";
	Tunnel({c + 400, c, NZ}, {c, c, 700}, 1);
	EXPECT_TRUE(VEX::IsPassSlabAt({c + 300, c, NZ}, nullptr));
}

TEST_F(PassSlabs, StepsGoOverTwoRawCellsOnOneLevelElseThroughATunnelToExactlyTheExit)
{
	const int32_t c = SlabAt(2), n = SlabAt(3); // slab cells 4 and 6
	VEX::GameObject* ladder = Put({c, c, NZ});
	struct Cell {
		int32_t x, y;
	};
	struct Case {
		const char* what;
		Point a, b;
		std::vector<Cell> blocked;
		bool step;
	} cases[] = {
		{"open ground", {c, c, NZ}, {n, c, NZ}, {}, true},
		{"a wall cell between", {c, c, NZ}, {n, c, NZ}, {{5, 4}}, false},
		{"one cell away, over two", {c, c, NZ}, {c + 600, c, NZ}, {{6, 4}}, false},
		{"a diagonal with one side open", {c, c, NZ}, {n, n, NZ}, {{4, 5}}, true},
		{"a diagonal with both sides blocked", {c, c, NZ}, {n, n, NZ}, {{4, 5}, {5, 4}}, false},
		{"the same slab", {c, c, NZ}, {c, c, NZ}, {}, true},
		{"three cells away", {c, c, NZ}, {n + 600, c, NZ}, {}, false},
		{"different z: no grid step", {c, c, NZ}, {n, c, 0}, {}, false},
	};
	for (const Case& k : cases) {
		ResetPass();
		for (const Cell& cell : k.blocked)
			Cells(kGround, cell.x, cell.y, cell.x, cell.y, 0);
		VEX::GameObject* object = ladder;
		EXPECT_EQ(VEX::CanStepBetweenPassSlabs(k.a, k.b, ~0u, nullptr, &object), k.step) << k.what;
		if (k.step) {
			EXPECT_EQ(object, nullptr) << k.what;
		}
	}
	// Through a wall and up a level only by a tunnel to exactly the exit.
	ResetPass();
	Cells(kGround, 5, 0, 5, 30, 0);
	const Point top{n, c, 700};
	Tunnel({c, c, NZ}, top, 0, ladder, 4);
	VEX::GameObject* object = nullptr;
	EXPECT_FALSE(VEX::CanStepBetweenPassSlabs({c, c, NZ}, top, ~0u, nullptr, &object)) << "exit blocked, no flag 0";
	Cells(1, 6, 4, 6, 4, 1);
	EXPECT_TRUE(VEX::CanStepBetweenPassSlabs({c, c, NZ}, top, ~0u, nullptr, &object));
	EXPECT_EQ(object, ladder);
	EXPECT_FALSE(VEX::CanStepBetweenPassSlabs({c, c, NZ}, top, 3, nullptr)) << "type outside the mask";
	EXPECT_FALSE(VEX::CanStepBetweenPassSlabs({c, c, NZ}, top, 0, nullptr)) << "mask 0";
	EXPECT_FALSE(VEX::CanStepBetweenPassSlabs({c, c, NZ}, {n, c, 701}, ~0u, nullptr)) << "not exactly the exit";
}

TEST_F(PassSlabs, AStairRises700Per1200AgainstItsFacingWithinItsLevel)
{
	const uint16_t stairClass = MakeClass("StairSlab");
	const int32_t c = SlabAt(5);
	VEX::GameObject* stair = VEX::GameObject::Create(stairClass, {c, c, 2450}); // floor 2100, step 2100
	ASSERT_NE(stair, nullptr);
	struct Case {
		int32_t angle;
		bool mirrored;
		Point offset; // from the stair
		int32_t z;
	} cases[] = {
		{0, false, {0, 0, 0}, 2100},
		{0, false, {0, -600, 0}, 1750},
		{0, false, {0, -1200, 0}, 1400}, // 1200 along the facing: 700 less
		{0, false, {0, -1800, 0}, 1400}, // never below the floor's level below
		{0, false, {300, 600, 0}, 2100}, // never above the floor
		{0, true, {0, 1200, 0}, 1400},
		{5400, false, {1200, 0, 0}, 1400},
		{10800, false, {0, 600, 0}, 1750},
	};
	for (const Case& k : cases) {
		stair->m_angle = int16_t(k.angle);
		stair->m_gameFlags = k.mirrored ? stair->m_gameFlags | VEX::gofMirrored : stair->m_gameFlags & ~VEX::gofMirrored;
		const Point p{c + k.offset.x, c + k.offset.y, 2100};
		EXPECT_EQ(VEX::GetSlabWalkZ(stair, p), k.z) << k.angle << " " << Text(k.offset);
	}
	VEX::GameObject* plain = VEX::GameObject::Create(MakeClass("Plank"), {c, c, 2450});
	EXPECT_EQ(VEX::GetSlabWalkZ(plain, {c, c, 2100}), NZ) << "no entity, no spots";
}

// --- Snapping -------------------------------------------------------------------------------------

TEST_F(PassSlabs, APointOnItsSlabSnapsWithoutASearchAndOneUnitOffNeedsARadius)
{
	const int32_t c = SlabAt(3);
	EXPECT_EQ(VEX::SnapPosToPassSlab({c, c, NZ}, nullptr, 0), (Point{c, c, NZ}));
	EXPECT_EQ(VEX::SnapPosToPassSlab({c + 1, c, NZ}, nullptr, 0), kNone);
	EXPECT_EQ(VEX::SnapPosToPassSlab({c + 1, c, NZ}, nullptr, 900), (Point{c, c, NZ}));
	EXPECT_EQ(VEX::SnapPosToPassSlab({c + 1, c, INT32_MIN}, nullptr, 900), kNone);
	// A blocked slab: the nearest standable part of a neighbour, within reach.
	Slab(kGround, 3, 3, 0);
	EXPECT_EQ(VEX::SnapPosToPassSlab({c + 500, c, NZ}, nullptr, 900), (Point{SlabAt(4), c, NZ}));
	EXPECT_EQ(VEX::SnapPosToPassSlab({c - 500, c, NZ}, nullptr, 900), (Point{SlabAt(2), c, NZ}));
}

TEST_F(PassSlabs, SnapTiesGoToTheLowerLevelThenTheLowerRowAndAGridSlabBeforeTheTerrain)
{
	const int32_t c = SlabAt(3);
	// Levels 0 and 1 of a blocked ground slab, the terrain at 350 between.
	SetHeight(350);
	Slab(kGround, 3, 3, 0);
	Slab(0, 3, 3, 1);
	Slab(1, 3, 3, 1);
	EXPECT_EQ(VEX::SnapPosToPassSlab({c + 1, c, NZ}, nullptr, 900), (Point{c, c, 0}));
	// A level 0 slab and the ground under it, both at the point's height.
	ResetPass();
	Slab(0, 3, 3, 1);
	EXPECT_EQ(VEX::SnapPosToPassSlab({c + 1, c, NZ}, nullptr, 900), (Point{c, c, 0}));
	// The slab below and the one to the left, their own cells 901 away each.
	ResetPass();
	Slab(kGround, 3, 3, 0);
	Slab(kGround, 4, 3, 0);
	Slab(kGround, 3, 4, 0);
	EXPECT_EQ(VEX::SnapPosToPassSlab({c, c, NZ}, nullptr, 1200), (Point{c, SlabAt(2), NZ}));
}

TEST_F(PassSlabs, ClampingStaysOutOfABlockedCornerOfTheTile)
{
	const int32_t c = SlabAt(3); // cell 6
	Cells(kGround, 7, 7, 7, 7, 0);
	EXPECT_EQ(VEX::ClampToPassSlab({c + 900, c + 900, 0}, {c, c, NZ}, nullptr), (Point{c + 599, c + 299, 0}))
		<< "the corner cell blocked: along the side cell, x first on a tie";
	EXPECT_EQ(VEX::ClampToPassSlab({c + 900, c + 400, 0}, {c, c, NZ}, nullptr), (Point{c + 599, c + 299, 0}));
	EXPECT_EQ(VEX::ClampToPassSlab({c + 400, c + 900, 0}, {c, c, NZ}, nullptr), (Point{c + 299, c + 599, 0}));
	Cells(kGround, 6, 7, 7, 7, 0);
	Cells(kGround, 7, 6, 7, 6, 0);
	EXPECT_EQ(VEX::ClampToPassSlab({c + 900, c + 900, 0}, {c, c, NZ}, nullptr), (Point{c + 299, c + 299, 0}))
		<< "both sides blocked: the slab's own cell";
	EXPECT_EQ(VEX::ClampToPassSlab({c - 900, c + 100, 0}, {c, c, NZ}, nullptr), (Point{c - 600, c + 100, 0}));
}

TEST_F(PassSlabs, ASegmentStartSnappedMoreThan300BehindTheSegmentGivesWayToTheNeighbourNearestIt)
{
	const int32_t c = SlabAt(3), far = c + 3000;
	struct Case {
		Point a, b, slab;
	} cases[] = {
		{{c + 300, c, NZ}, {far, c, NZ}, {c, c, NZ}},
		{{c + 301, c, NZ}, {far, c, NZ}, {SlabAt(4), c, NZ}},
		{{c + 301, c, NZ}, {c - 3000, c, NZ}, {c, c, NZ}}, // inside the extent
		{{c, c + 301, NZ}, {c + 100, c + 3000, NZ}, {c, SlabAt(4), NZ}},
	};
	for (const Case& k : cases)
		EXPECT_EQ(VEX::SnapPosToPassSlabSegment(k.a, k.b, 0, nullptr), k.slab) << Text(k.a) << Text(k.b);
	// Behind, with no neighbour nearer: kept.
	Slab(kGround, 4, 3, 0);
	Cells(kGround, 6, 0, 30, 5, 0);
	Cells(kGround, 6, 7, 30, 30, 0);
	Cells(kGround, 0, 0, 5, 30, 0);
	EXPECT_EQ(VEX::SnapPosToPassSlabSegment({c + 301, c, NZ}, {far, c, NZ}, 0, nullptr), (Point{c, c, NZ}));
}

// --- Walks ----------------------------------------------------------------------------------------

struct Seen {
	Point p;
	bool tunnel;
	friend bool operator==(const Seen&, const Seen&) = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& s) { return out << Text(s.p) << (s.tunnel ? "T" : ""); }

std::vector<Seen> Walk(const MOR::Box& box)
{
	std::vector<Seen> seen;
	VEX::ForEachPassSlabInBox(box, [&](const Point& p, const VEX::TunnelRecord* t) { seen.push_back({p, t != nullptr}); });
	return seen;
}

TEST_F(PassSlabs, TheBoxWalkGivesLevelsAscendingThenTheTerrainThenTunnelsOffTheGrid)
{
	const int32_t a = SlabAt(1), b = SlabAt(2), c = SlabAt(3);
	Cells(kGround, 0, 0, 30, 30, 0);
	Cells(kGround, 2, 2, 4, 2, 1); // slabs 1 and 2 of row 1
	Cells(2, 6, 2, 6, 2, 1);
	Cells(0, 5, 2, 5, 2, 1); // a cell between slab cells
	const Point twice{c, a, 700};
	Tunnel(twice, {c, b, 700}, 1);
	Tunnel(twice, {c, c, 700}, 1);         // the same entrance cell: reported once
	Tunnel({b, a, NZ}, {b, b, NZ}, 1);     // on the grid: reported by the grid walk
	Tunnel({a + 10, a, NZ}, {a, b, NZ}, 2); // without flag bit 0
	Tunnel({c + 20, a + 5, NZ}, {c, b, NZ}, 1);
	const MOR::Box box{{a - 600, a - 600, 0}, {c + 600, a + 600, 1401}};
	// Tunnels in their stored order: the ground's first.
	EXPECT_EQ(Walk(box), (std::vector<Seen>{{{c, a, 1400}, false},
											{{a, a, NZ}, false},
											{{b, a, NZ}, false},
											{{c + 20, a + 5, NZ}, true},
											{twice, true}}));
	const MOR::Box flat{{a - 600, a - 600, NZ}, {c + 600, a + 600, NZ}};
	EXPECT_EQ(Walk(flat), (std::vector<Seen>{{{a, a, NZ}, false}, {{b, a, NZ}, false}, {{c + 20, a + 5, NZ}, true}}));
}

TEST_F(PassSlabs, TheTunnelBucketWalkGivesTheQualifyingEntrancesOfTheBoxBucketByBucket)
{
	// Buckets are 20 cells (12000 units) a side; the map has two across.
	const Point near{1000, 1000, NZ}, far{13000, 1000, 700}, above{13000, 1000, 3000};
	Tunnel(near, {1600, 1000, NZ}, 1);
	Tunnel(far, {13600, 1000, NZ}, 1);
	Tunnel(above, {13600, 1000, NZ}, 1);
	const Point other{13000, 1600, NZ};
	Tunnel(other, {1600, 1000, NZ}, 0, nullptr, 2);
	auto entrances = [&](const MOR::Box& box, uint32_t mask, uint32_t flags) {
		std::vector<Point> seen;
		m_realm.m_tunnels->ForEachEntranceInBox(box, mask, flags,
												[&](const VEX::TunnelRecord& r) { seen.push_back(r.entrance); });
		return seen;
	};
	const MOR::Box all{{0, 0, 0}, {19200, 19200, 2100}};
	EXPECT_EQ(entrances(all, ~0u, 1), (std::vector<Point>{near, far}));
	EXPECT_EQ(entrances(all, ~0u, 0), (std::vector<Point>{near, other, far})) << "a bucket's ground entrances first";
	EXPECT_EQ(entrances(all, 2, 0), (std::vector<Point>{other}));
	EXPECT_EQ(entrances({{0, 0, 0}, {13000, 19200, 2100}}, ~0u, 1), (std::vector<Point>{near}));
	EXPECT_EQ(entrances({{12000, 0, NZ}, {19200, 19200, NZ}}, ~0u, 0), (std::vector<Point>{other})) << "a 2D box";
}

TEST_F(PassSlabs, BordersAreTheSidesWhereTheNextSlabInsideTheBoxIsCutOff)
{
	// The box walks slabs 2..5 (cells 4..10) of rows 1..3 (cells 2..6);
	// slab (4, 2) is blocked, so are the cell left of slab 2 and the cell
	// between slabs (2, 2) and (2, 3).
	Slab(kGround, 4, 2, 0);
	Cells(kGround, 3, 0, 3, 30, 0);
	Cells(kGround, 4, 5, 4, 5, 0);
	struct Border {
		Point centre;
		int32_t dx, dy;
		bool operator==(const Border&) const = default;
	};
	std::vector<Border> seen;
	const MOR::Box box{{SlabAt(2) - 600, SlabAt(1) - 600, NZ}, {SlabAt(5) + 600, SlabAt(3) + 599, NZ}};
	VEX::ForEachPassSlabBorder(box, [&](const Point& p, int32_t dx, int32_t dy) { seen.push_back({p, dx, dy}); });
	const std::vector<Border> expected{
		{{SlabAt(4), SlabAt(1), NZ}, 0, 1},  // row 1: the way up to the blocked slab
		{{SlabAt(2), SlabAt(2), NZ}, 0, 1},  // row 2, run of slabs 2..3: one of two cells up clear
		{{SlabAt(3), SlabAt(2), NZ}, 1, 0},  // its east end
		{{SlabAt(5), SlabAt(2), NZ}, -1, 0}, // run of slab 5: its west end
		{{SlabAt(2), SlabAt(3), NZ}, 0, -1}, // row 3
		{{SlabAt(4), SlabAt(3), NZ}, 0, -1},
	};
	ASSERT_EQ(seen.size(), expected.size());
	for (size_t i = 0; i < seen.size(); ++i)
		EXPECT_TRUE(seen[i] == expected[i]) << i << ": " << Text(seen[i].centre) << " " << seen[i].dx << "," << seen[i].dy;
}

// --- Spheroid and segments ------------------------------------------------------------------------

TEST_F(PassSlabs, ThePassSpheroidMeetsGridObjectsWithTheTileSizesOnlyAtACentre)
{
	VEX::CollisionWorld::Create({kMapSize.x, kMapSize.y, NZ});
	std::shared_ptr<VEX::CollisionWorld> world = VEX::GetCollisionWorld();
	ASSERT_TRUE(world);
	// A post 1 m square 2 m east of slab (3, 3)'s centre, from 0 to 3 m.
	const int32_t c = SlabAt(3);
	VEX::GameObject* post = Put({c + 2000, c, 0}, VEX::efApplyToGrids);
	VEX::ColliderDesc d;
	d.kind = VEX::ckBox;
	d.centre = glm::vec3((c + 2000) * 0.001f, c * 0.001f, 1.5f);
	d.extent = glm::vec3(0.5f, 0.5f, 1.5f);
	VEX::Collider* collider = VEX::MakeCollider(VEX::ckBox, VEX::cmObstruction);
	collider->Init(d);
	collider->SetOwner(post);
	uint64_t key = 0;
	world->AddCollider(collider, key);
	const int64_t savedTile = VEX::PassVoxelTileSpheroidWidth.m_value, saved = VEX::PassSpheroidWidth.m_value;
	VEX::PassVoxelTileSpheroidWidth.m_value = 3200; // reaches the post's face at 1.5 m
	EXPECT_TRUE(VEX::CollidePassSpheroidAt({c, c, 0}));
	EXPECT_FALSE(VEX::CollidePassSpheroidAt({c + 1, c, 0})) << "the general width of 1500";
	VEX::PassSpheroidWidth.m_value = 3200;
	EXPECT_TRUE(VEX::CollidePassSpheroidAt({c + 1, c, 0}));
	EXPECT_FALSE(VEX::CollidePassSpheroidAt({c + 1, c, 3100})) << "above the post";
	post->m_enumFlags &= ~VEX::efApplyToGrids;
	EXPECT_FALSE(VEX::CollidePassSpheroidAt({c + 1, c, 0})) << "not applied to the grids";
	VEX::PassVoxelTileSpheroidWidth.m_value = savedTile;
	VEX::PassSpheroidWidth.m_value = saved;
	world->RemoveCollider(collider, key);
	delete collider;
	world.reset();
	VEX::CollisionWorld::OnMapDone();
}

std::vector<Point> Offered(const Point& p1, const Point& p2, size_t acceptAt, Point& result)
{
	std::vector<Point> offered;
	result = VEX::RasterizeSegmentPassSlabs(p1, p2, [&](const Point& slab) {
		offered.push_back(slab);
		return offered.size() == acceptAt;
	});
	return offered;
}

TEST_F(PassSlabs, RasterisingOffersTheSlabsNearTheSegmentUntilOneIsTakenOrAStepFails)
{
	const int32_t y = SlabAt(2);
	Point result;
	// One tile: the snapped start at most once.
	EXPECT_EQ(Offered({SlabAt(2) + 10, y, NZ}, {SlabAt(2) + 300, y + 200, NZ}, 0, result),
			  (std::vector<Point>{{SlabAt(2), y, NZ}}));
	EXPECT_EQ(result, kNone);
	EXPECT_EQ(Offered({SlabAt(2) + 10, y, NZ}, {SlabAt(2) + 300, y, NZ}, 1, result).size(), 1u);
	EXPECT_EQ(result, (Point{SlabAt(2), y, NZ}));
	// Along x: the third slab taken.
	EXPECT_EQ(Offered({SlabAt(1), y, NZ}, {SlabAt(6), y, NZ}, 3, result).size(), 3u);
	EXPECT_EQ(result, (Point{SlabAt(3), y, NZ}));
	// A wall between slabs 3 and 4 ends the walk, whatever comes after it.
	Cells(kGround, 7, 0, 7, 30, 0);
	EXPECT_EQ(Offered({SlabAt(1), y, NZ}, {SlabAt(6), y, NZ}, 4, result).size(), 3u);
	EXPECT_EQ(result, kNone);
	ResetPass();
	// Through the corner of tiles (1, 1) and (2, 2), nearly along x: the walk
	// steps in x first, to tile (2, 1), 600 from the segment; tile (1, 2)
	// lies 602 from it.
	EXPECT_EQ(Offered({1799, 2398, NZ}, {5999, 2405, NZ}, 0, result),
			  (std::vector<Point>{{1800, 1800, NZ}, {3000, 1800, NZ}, {3000, 3000, NZ}, {4200, 3000, NZ}, {5400, 3000, NZ}}));
	// Leftward from tile 0, whose far x edge is 0 though it reaches -1199:
	// the walk leaves p2's column at once and stops after as many tiles as
	// the tiles between the ends allow.
	EXPECT_LE(Offered({100, SlabAt(1), NZ}, {-1000, SlabAt(5), NZ}, 0, result).size(), 5u);
	EXPECT_EQ(result, kNone);
	// Along y, one column.
	EXPECT_EQ(Offered({SlabAt(2), SlabAt(1), NZ}, {SlabAt(2) + 500, SlabAt(3), NZ}, 0, result),
			  (std::vector<Point>{{SlabAt(2), SlabAt(1), NZ}, {SlabAt(2), SlabAt(2), NZ}, {SlabAt(2), SlabAt(3), NZ}}));
}

} // namespace
