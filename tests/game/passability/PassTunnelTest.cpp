// Slab tunnels: costs, the buffers' join and de-duplication, the rebuild's
// boxes, detection on small pass-grid maps, the slab pass queries and the
// pass type update.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MOR/tasks/crTask.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/objects/luaGameObject.h"
#include "game/passability/PassTunnel.h"
#include "game/passability/PassType.h"
#include "tests/game/passability/passSlabTestSupport.h"
#include "tests/testSupport.h"

namespace {

using MOR::Box;
using MOR::Point;
using test::kGround;
using test::SlabAt;
// Ground ends of tunnels carry this z instead of a height, so the expected entries on the ground
// are built with it.
constexpr int32_t NZ = MOR::nInvalidZ;

// A point without z prints "-", so a ground end never compares equal to an end with the explicit
// height 0.
std::string Text(const Point& p)
{
	return std::to_string(p.x) + "," + std::to_string(p.y) + "," + (p.z == NZ ? std::string("-") : std::to_string(p.z));
}

// One PlaceSlabTunnelFromC call as text: "Class x,y,z>x,y,z cost modifier extra".
std::vector<std::string> g_placed;

// Registered in SetUp as the script global PlaceSlabTunnelFromC. Each call appends one line to
// g_placed, so the vector also keeps the order of the placements. An argument that does not read
// as a point shows up as "?" instead of being dereferenced.
int RecordPlacement(lua_State* L)
{
	const Point* from = VEX::LuaToPoint(L, 2);
	const Point* to = VEX::LuaToPoint(L, 3);
	g_placed.push_back(std::string(lua_tostring(L, 1)) + " " + (from ? Text(*from) : "?") + ">" + (to ? Text(*to) : "?") +
					   " " + std::to_string(lua_tointeger(L, 4)) + " " + std::to_string(lua_tointeger(L, 5)) + " " +
					   std::to_string(lua_tointeger(L, 6)));
	// No values go back to the caller on the Lua stack.
	return 0;
}

// Must build exactly the text RecordPlacement writes, with the last number fixed at 0. A walk from
// slab (2, 2) to (3, 3) at cost 14 reads "SlabTunnelWalk 3000,3000,->4200,4200,- 14 0 0".
std::string Entry(const char* kind, const Point& from, const Point& to, int cost, int modifier = 0)
{
	return std::string(kind) + " " + Text(from) + ">" + Text(to) + " " + std::to_string(cost) + " " +
		   std::to_string(modifier) + " 0";
}

// Compares whole strings, so a tunnel with the right ends but another cost or modifier counts as
// absent.
bool Has(const std::vector<std::string>& placed, const std::string& entry)
{
	return std::find(placed.begin(), placed.end(), entry) != placed.end();
}

// The costs: walk 10, stairs 12 (+3), drop k 20 + k, climb k 30 + k, jump
// over k 40 + k, jump across k 50 + k, difficult terrain 7; the queue holds
// 4096; placements are recorded.
class PassTunnels : public test::PassSlabMapTest {
protected:
	// The order matters: the base class comes first, then the script globals, and only then
	// LoadSlabTunnelCosts, which calls GetSpecialMoveAPCost to fill the global kind table.
	void SetUp() override
	{
		PassSlabMapTest::SetUp();
		ASSERT_EQ(test::RunIn(L, "local costs = { Walk = 10, StairsModifier = 3, DifficultTerrainModifier = 7 } "
								 "for k = 1, 4 do costs['Drop' .. k] = 20 + k costs['Climb' .. k] = 30 + k end "
								 "for k = 1, 2 do costs['JumpOver' .. k] = 40 + k costs['JumpAcross' .. k] = 50 + k end "
								 "function GetSpecialMoveAPCost(name) return costs[name] end "
								 "function GetTunnelBuildQueueLength() return 4096 end "
								 "passability_boxes = {} "
								 "function AddTunnelObjectPassability(box) passability_boxes[#passability_boxes + 1] = box end"),
				  "");
		lua_register(L, "PlaceSlabTunnelFromC", RecordPlacement);
		g_placed.clear();
		// These limits are globals that outlive the test, and a test may change them, so TearDown
		// writes the saved values back.
		m_savedZ = VEX::MaxSlabMoveTilesZ.m_value;
		m_savedTiles = VEX::MaxSlabMoveTiles.m_value;
		VEX::LoadSlabTunnelCosts(L);
		ResetPass();
		VEX::GetSlabPassData().Clear();
	}
	void TearDown() override
	{
		// The base TearDown runs last, because the lines before it still use the Lua state.
		VEX::MaxSlabMoveTilesZ.m_value = m_savedZ;
		VEX::MaxSlabMoveTiles.m_value = m_savedTiles;
		VEX::GetSlabPassData().Clear();
		// One nil on the right side clears all the listed globals, since Lua fills the missing
		// values with nil.
		test::RunIn(L, "GetSpecialMoveAPCost, GetTunnelBuildQueueLength, PlaceSlabTunnelFromC, "
					   "AddTunnelObjectPassability, passability_boxes = nil");
		PassSlabMapTest::TearDown();
	}
	// The tunnels a whole-map rebuild places, sorted.
	std::vector<std::string> Rebuild()
	{
		// Clearing first makes the result belong to this call alone. Only the returned copy is
		// sorted; g_placed keeps the raw placement order for tests that compare it.
		g_placed.clear();
		VEX::RebuildSlabTunnels(L, nullptr);
		std::vector<std::string> placed = g_placed;
		std::sort(placed.begin(), placed.end());
		return placed;
	}
	// A collider of an object applied to the grids: a box of the half
	// extents (world units) whose bottom centre is at.
	void Obstacle(const Point& at, int32_t hx, int32_t hy, int32_t hz)
	{
		// The first obstacle creates the collision world and later ones share it. TearDown does
		// not remove it, so a test that places obstacles has to end with DropObstacles.
		if (!VEX::GetCollisionWorld())
			VEX::CollisionWorld::Create({19200, 19200, NZ});
		VEX::GameObject* owner = Put(at, VEX::efApplyToGrids | VEX::efVisible);
		VEX::ColliderDesc d;
		d.kind = VEX::ckBox;
		// The collider works in thousandths of world units, and its centre is lifted by hz so that
		// the box stands on at. With z 0 and hz 375 the centre is at 0.375 and the box spans
		// heights 0 to 750.
		d.centre = glm::vec3(at.x * 0.001f, at.y * 0.001f, (at.z + hz) * 0.001f);
		d.extent = glm::vec3(hx * 0.001f, hy * 0.001f, hz * 0.001f);
		VEX::Collider* collider = VEX::MakeCollider(VEX::ckBox, VEX::cmObstruction);
		collider->Init(d);
		collider->SetOwner(owner);
		uint64_t key = 0;
		VEX::GetCollisionWorld()->AddCollider(collider, key);
		// The key is kept with the collider because RemoveCollider needs it later.
		m_colliders.push_back({collider, key});
	}
	// Each collider leaves the world before it is deleted, so the world never holds a dangling
	// pointer. The fixture owns the colliders through m_colliders.
	void DropObstacles()
	{
		if (std::shared_ptr<VEX::CollisionWorld> world = VEX::GetCollisionWorld()) {
			for (auto& [collider, key] : m_colliders) {
				world->RemoveCollider(collider, key);
				delete collider;
			}
			// Gives up this function's own reference before OnMapDone, so that it does not keep
			// the world alive past that call.
			world.reset();
			VEX::CollisionWorld::OnMapDone();
		}
		m_colliders.clear();
	}
	// A StairSlab object without entity at pos.
	VEX::GameObject* Stair(const Point& pos)
	{
		static uint16_t stairClass = 0;
		stairClass = MakeClass("StairSlab");
		VEX::GameObject* stair = VEX::GameObject::Create(stairClass, pos, 0);
		EXPECT_NE(stair, nullptr);
		if (stair)
			stair->SetEnumFlags(VEX::efVisible);
		// Null when the creation failed; the expectation above has then already marked the test as
		// failed.
		return stair;
	}

	int64_t m_savedZ = 0, m_savedTiles = 0;
	std::vector<std::pair<VEX::Collider*, uint64_t>> m_colliders;
};

// --- Costs and placement ------------------------------------------------------------------------------

TEST_F(PassTunnels, WalkCostsGrowByTheDiagonalFactorRoundedAwayFromZero)
{
	// The negative case mirrors the positive one, 10 to 14 and -10 to -14, and a cost of 1 stays 1
	// on the diagonal.
	struct Case {
		int32_t cost;
		int32_t orthogonal, diagonal;
	} const cases[] = {{10, 10, 14}, {5, 5, 7}, {-10, -10, -14}, {0, 0, 0}, {1, 1, 1}};
	// From a, b is one slab away along x only, while c is one away on both axes, which makes a to
	// c the diagonal step.
	const Point a{SlabAt(2), SlabAt(2), NZ}, b{SlabAt(3), SlabAt(2), NZ}, c{SlabAt(3), SlabAt(3), NZ};
	for (const Case& k : cases) {
		EXPECT_EQ(VEX::DiagonalTunnelCost(k.cost, a, b), k.orthogonal) << k.cost;
		EXPECT_EQ(VEX::DiagonalTunnelCost(k.cost, a, c), k.diagonal) << k.cost;
	}
	// Room for 16 entries, above the seven expected below, so capacity plays no part here.
	VEX::TunnelBuffer buffer(16);
	VEX::AddWalkTunnels(buffer, a, c, VEX::kTunnelMaskAll);
	VEX::AddWalkTunnels(buffer, a, b, VEX::kTunnelMaskStairs); // no walk bit: nothing
	// Stairs add both directions with the cost 10, and the 3 travels as a separate modifier
	// instead of being added to the cost.
	VEX::AddStairsTunnels(buffer, a, b);
	VEX::AddJumpOverTunnel(buffer, 1, a, b, 2); // jump over 1 (41) + drop 2 (22)
	// The same distance of 2 gives JumpAcross1 (51) when straight and JumpAcross2 (52) when
	// diagonal. The diagonal call also falls one level, which adds drop 1: 52 + 21 = 73.
	VEX::AddJumpAcrossTunnel(buffer, a, {SlabAt(4), SlabAt(2), NZ}, 2, 0, VEX::kTunnelMaskAll);
	VEX::AddJumpAcrossTunnel(buffer, a, {SlabAt(4), SlabAt(4), NZ}, 2, 1, VEX::kTunnelMaskAll);
	VEX::AddJumpAcrossTunnel(buffer, a, {SlabAt(5), SlabAt(2), NZ}, 3, 0, VEX::kTunnelMaskJumpsOver); // no bit
	std::vector<VEX::TunnelBuildEntry> entries;
	const VEX::TunnelBuffer* buffers[] = {&buffer};
	VEX::JoinTunnelBuffers(buffers, 4096, entries);
	VEX::PlaceSlabTunnels(L, entries);
	const std::vector<std::string> expected = {
		Entry("SlabTunnelWalk", a, c, 14),
		Entry("SlabTunnelWalk", c, a, 14),
		Entry("SlabTunnelStairs", a, b, 10, 3),
		Entry("SlabTunnelStairs", b, a, 10, 3),
		Entry("SlabTunnelJumpOver1", a, b, 63),
		Entry("SlabTunnelJumpAcross1", a, {SlabAt(4), SlabAt(2), NZ}, 51),
		Entry("SlabTunnelJumpAcross2", a, {SlabAt(4), SlabAt(4), NZ}, 52 + 21),
	};
	// Compared unsorted: entries must be placed in the order they were added, and the two calls
	// whose mask lacks the needed bit must leave nothing behind.
	EXPECT_EQ(g_placed, expected);
}

TEST_F(PassTunnels, WaterEndsAddHalfTheDifficultTerrainModifierEach)
{
	ASSERT_EQ(test::RunIn(L, "pathfind_pass_types = {'land', 'water'} pathfind_water_pass_type = 'water'"), "");
	// The config is read from the script globals set just above, and the pass grids are bound
	// again afterwards so that they go with the new pass types.
	VEX::ReadPathfindConfig(L);
	m_context->BindPassGrids(m_realm.m_terrain.get());
	// Water 1000 deep over the tiles of slabs (2, 2) and (3, 2).
	m_realm.m_terrain->m_water->SetValue(2, 2, 502);
	m_realm.m_terrain->m_water->SetValue(3, 2, 502);
	const Point wet{SlabAt(2), SlabAt(2), NZ}, wet2{SlabAt(3), SlabAt(2), NZ}, dry{SlabAt(2), SlabAt(3), NZ};
	// The halving comes after the wet ends are summed: one end gives 7 / 2 = 3, two ends give 14 /
	// 2 = 7 and not 3 + 3 = 6.
	EXPECT_EQ(VEX::GetWaterEndsModifier(wet, dry), 3);
	EXPECT_EQ(VEX::GetWaterEndsModifier(wet, wet2), 7);
	EXPECT_EQ(VEX::GetWaterEndsModifier(dry, dry), 0);
	VEX::TunnelBuffer buffer(4);
	VEX::AddWalkTunnels(buffer, wet, dry, VEX::kTunnelMaskWalk);
	// One walk call adds an entry per direction; the second one, dry to wet, must carry the same
	// modifier as the first.
	ASSERT_EQ(buffer.Entries().size(), 2u);
	EXPECT_EQ(buffer.Entries()[1].modifier, 3);
	// Water, pass types and config are put back here because the TearDown of PassTunnels does not
	// touch them.
	m_realm.m_terrain->m_water->SetValue(2, 2, 0);
	m_realm.m_terrain->m_water->SetValue(3, 2, 0);
	test::RunIn(L, "pathfind_water_pass_type = nil pathfind_pass_types = {'land'}");
	VEX::ReadPathfindConfig(L);
}

TEST_F(PassTunnels, ACostThatIsNoNumberKeepsTheLoadedOne)
{
	// Three kinds of answer: a string for Walk, a raised Lua error for Drop1 (nil + 1), and 3.7
	// for every other name.
	ASSERT_EQ(test::RunIn(L, "function GetSpecialMoveAPCost(name) if name == 'Walk' then return 'x' end "
							 "if name == 'Drop1' then return nil + 1 end return 3.7 end"),
			  "");
	test::LogCapture log;
	VEX::LoadSlabTunnelCosts(L);
	// The first two keep what SetUp loaded, 10 and 21, while Drop2 goes from 22 to floor(3.7) = 3.
	// The changed costs stay in the global table until the next SetUp loads its own.
	EXPECT_EQ(VEX::g_SlabTunnelKinds[VEX::stkWalk].cost, 10);
	EXPECT_EQ(VEX::g_SlabTunnelKinds[VEX::stkDrop1].cost, 21);
	EXPECT_EQ(VEX::g_SlabTunnelKinds[VEX::stkDrop1 + 1].cost, 3) << "floats are floored";
	EXPECT_EQ(VEX::g_DifficultTerrainModifier, 3);
	EXPECT_NE(log.Take().find("GetSpecialMoveAPCost"), std::string::npos);
	// The queue length is clamped at both ends, 1e12 to the maximum and -3 to 0, and the passed
	// default 5 is used only when the function does not exist.
	ASSERT_EQ(test::RunIn(L, "function GetTunnelBuildQueueLength() return 1e12 end"), "");
	EXPECT_EQ(VEX::ReadTunnelBuildQueueLength(L, 5), VEX::kMaxTunnelBuildQueueLength);
	ASSERT_EQ(test::RunIn(L, "function GetTunnelBuildQueueLength() return -3 end"), "");
	EXPECT_EQ(VEX::ReadTunnelBuildQueueLength(L, 5), 0);
	ASSERT_EQ(test::RunIn(L, "GetTunnelBuildQueueLength = nil"), "");
	EXPECT_EQ(VEX::ReadTunnelBuildQueueLength(L, 5), 5);
}

// An entry goes when a later one with the same ends costs no more. In {5, 3, 4} the 5 falls to the
// 3, the 3 survives because the 4 is dearer, and the 4 survives because nothing follows it.
TEST(PassTunnelQueue, LaterEntriesAtLeastAsCheapReplaceEarlierOnesWithTheSameEnds)
{
	const VEX::SlabTunnelKind& walk = VEX::g_SlabTunnelKinds[VEX::stkWalk];
	const VEX::SlabTunnelKind& drop = VEX::g_SlabTunnelKinds[VEX::stkDrop1];
	// Points b and c differ only in z, which is enough to make their tunnels different.
	const Point a{600, 600, NZ}, b{1800, 600, NZ}, c{1800, 600, 700};
	struct Case {
		const char* name;
		std::vector<int32_t> costs; // all from a to b
		std::vector<int32_t> kept;
	} const cases[] = {
		{"equal costs", {5, 5}, {1}},
		{"earlier cheaper", {3, 5}, {0, 1}},
		{"five three four", {5, 3, 4}, {1, 2}},
		{"falling", {5, 4, 3}, {2}},
	};
	for (const Case& k : cases) {
		std::vector<VEX::TunnelBuildEntry> entries;
		// Kinds alternate between walk and drop, so the cases also show that the kind is not part
		// of the comparison: in {5, 5} a drop replaces a walk.
		for (size_t i = 0; i < k.costs.size(); ++i)
			entries.push_back({i % 2 ? &drop : &walk, a, b, k.costs[i], 0, 0});
		// Both extra entries are later and cheaper than the rest. If z or the direction were
		// ignored, they would wipe out the a to b entries.
		entries.push_back({&walk, a, c, 1, 0, 0}); // other ends: untouched
		entries.push_back({&walk, b, a, 1, 0, 0});
		VEX::DeduplicateTunnels(entries);
		std::vector<int32_t> kept;
		// A replaced entry is not erased but gets a null kind, so indexes into the vector stay
		// valid after the call.
		for (size_t i = 0; i < k.costs.size(); ++i)
			if (entries[i].kind)
				kept.push_back(int32_t(i));
		EXPECT_EQ(kept, k.kept) << k.name;
		EXPECT_TRUE(entries[k.costs.size()].kind && entries[k.costs.size() + 1].kind) << k.name;
	}
}

// Each buffer receives two entries. At capacity 3 the join yields both walks and the first stairs
// entry; at 10 it yields all four; at 0 nothing.
TEST(PassTunnelQueue, TheJoinKeepsTheFirstAppendsInWorkBoxOrderUpToTheCapacity)
{
	const Point a{600, 600, NZ}, b{1800, 600, NZ}, c{3000, 600, NZ};
	for (const int32_t capacity : {0, 1, 2, 3, 10}) {
		VEX::TunnelBuffer first(capacity), second(capacity);
		VEX::AddWalkTunnels(first, a, b, VEX::kTunnelMaskAll);
		VEX::AddStairsTunnels(second, b, c);
		// The order of this array stands for the work box order, and it decides which entries are
		// cut at the capacity.
		const VEX::TunnelBuffer* buffers[] = {&first, &second};
		std::vector<VEX::TunnelBuildEntry> entries;
		VEX::JoinTunnelBuffers(buffers, capacity, entries);
		ASSERT_EQ(entries.size(), size_t(std::min(capacity, 4))) << capacity;
		for (size_t i = 0; i < entries.size(); ++i)
			EXPECT_EQ(entries[i].kind, &VEX::g_SlabTunnelKinds[i < 2 ? VEX::stkWalk : VEX::stkStairs]) << capacity;
	}
}

// --- Boxes -----------------------------------------------------------------------------------------

TEST(PassTunnelBoxes, BoxesSnapToSlabCentresAndSplitIntoWorkBoxesOfFourSlabs)
{
	// The map is 32 slabs of 1200 on a side, which makes 8 x 8 work boxes of four slabs, 4800
	// each.
	const int32_t W = 38400, H = 38400;
	struct Case {
		Box box;
		Box normalised;
		int32_t nx, ny;
		// The x where the first work box ends and the second begins; not checked when there is a
		// single column. A range from 600 to 6600 is five slabs wide and is halved at 3600 instead
		// of being cut into four and one.
		int32_t splitX;
	} const cases[] = {
		{{{0, 0, NZ}, {4800, 4800, NZ}}, {{600, 600, 0}, {5400, 5400, NZ}}, 1, 1, 0},
		{{{0, 0, NZ}, {4801, 4801, NZ}}, {{600, 600, 0}, {6600, 6600, NZ}}, 2, 2, 3600},
		{{{0, 0, NZ}, {1, 1, NZ}}, {{600, 600, 0}, {1800, 1800, NZ}}, 1, 1, 0},
		{{{-5000, -5000, NZ}, {W + 5000, H + 5000, NZ}}, {{0, 0, NZ}, {W, H, NZ}}, 8, 8, 4800},
		{{{5, 5, 10}, {1, 1, 0}}, {{0, 0, NZ}, {W, H, NZ}}, 8, 8, 4800}, // invalid: the whole map
	};
	for (const Case& k : cases) {
		// The upper end goes up to a slab line and then to the next centre: 4800 gives 5400, 4801
		// gives 6600, and 1 gives 1800, so even a tiny box covers a slab.
		const Box n = VEX::NormaliseSlabTunnelBox(&k.box, W, H);
		EXPECT_EQ(n, k.normalised) << Text(k.box.min) << " " << Text(k.box.max);
		std::vector<Box> work;
		VEX::SplitSlabTunnelBox(n, work);
		ASSERT_EQ(work.size(), size_t(k.nx * k.ny)) << Text(k.box.max);
		if (k.nx > 1) {
			// Neighbours share their edge, with no gap between them. Boxes are stored row by row
			// with x running fastest, so index nx is the first box of the second row.
			EXPECT_EQ(work[0].max.x, k.splitX);
			EXPECT_EQ(work[1].min.x, k.splitX);
			EXPECT_EQ(work[size_t(k.nx)].min.y, work[0].max.y);
			EXPECT_EQ(work.back().max, n.max);
		}
	}
	// Growth is 3600, three slabs, on each side and is cut at the map's edge: 600 - 3600 becomes
	// 0, and 1800 + 3600 gives 5400.
	EXPECT_EQ(VEX::GrowSlabTunnelBox({{600, 600, 0}, {1800, 1800, NZ}}, W, H), (Box{{0, 0, NZ}, {5400, 5400, NZ}}));
	// A map of 1000 x 1000 slabs: 250 x 250 work boxes, capped at 32 x 32.
	std::vector<Box> work;
	VEX::SplitSlabTunnelBox({{0, 0, NZ}, {1200000, 1200000, NZ}}, work);
	EXPECT_EQ(work.size(), 1024u);
	// Even with the cap the first row still reaches the map's far edge, so the boxes become larger
	// than four slabs and no part of the map is left out.
	EXPECT_EQ(work[31].max.x, 1200000);
	EXPECT_EQ(work[32].min.x, 0);
}

// --- Detection --------------------------------------------------------------------------------------

TEST_F(PassTunnels, AFloorEdgeAboveTheGroundGivesDropsDownAndClimbsBack)
{
	// The kind follows the height difference: 700 - 0 gives drop 1 and climb 1, while 3 * 700 -
	// 400 = 1700 gives drop 2 and climb 2.
	struct Case {
		int32_t level, ground;
		const char* drop;
		const char* climb;
	} const cases[] = {{1, 0, "SlabTunnelDrop1", "SlabTunnelClimb1"}, {3, 400, "SlabTunnelDrop2", "SlabTunnelClimb2"}};
	for (const Case& k : cases) {
		ResetPass();
		SetHeight(k.ground);
		for (int32_t j = 5; j <= 7; ++j)
			for (int32_t i = 5; i <= 7; ++i)
				Slab(k.level, i, j, 1);
		const std::vector<std::string> placed = Rebuild();
		// Slab 7 is the last one of the 5 to 7 floor, so slab 8 beside it is open ground. The
		// ground end has no z even when the terrain is 400 high.
		const Point edge{SlabAt(7), SlabAt(6), k.level * 700}, ground{SlabAt(8), SlabAt(6), NZ};
		// Taken from the last digit of the class name: "SlabTunnelDrop2" gives 2, hence costs 22
		// and 32.
		const int cost = std::string(k.drop).back() - '0';
		EXPECT_TRUE(Has(placed, Entry(k.drop, edge, ground, 20 + cost))) << k.level;
		EXPECT_TRUE(Has(placed, Entry(k.climb, ground, edge, 30 + cost))) << k.level;
		// An inner slab of the floor is never a source.
		const std::string inner = Text({SlabAt(6), SlabAt(6), k.level * 700}) + ">";
		// The ">" in the searched text limits the match to entries that start at the inner slab.
		EXPECT_TRUE(std::none_of(placed.begin(), placed.end(),
								 [&](const std::string& e) { return e.find(inner) != std::string::npos; }))
			<< k.level;
	}
}

TEST_F(PassTunnels, ALowObstacleOnABorderGivesAJumpOverPairAndNoWalk)
{
	// Ground cells of column 11 (between slabs 5 and 6) blocked for rows
	// 5..15; a box 750 high on the line between the slabs.
	Cells(kGround, 11, 5, 11, 15, 0);
	// Five boxes of 1200 along y close up into one wall from y 3600 to 9600, so there is no
	// opening beside the tested pair.
	for (int32_t j = 3; j <= 7; ++j)
		Obstacle({SlabAt(5) + 600, SlabAt(j), 0}, 100, 600, 375);
	const Point a{SlabAt(5), SlabAt(5), NZ}, b{SlabAt(6), SlabAt(5), NZ};
	std::vector<std::string> placed = Rebuild();
	EXPECT_TRUE(Has(placed, Entry("SlabTunnelJumpOver1", a, b, 41)));
	EXPECT_TRUE(Has(placed, Entry("SlabTunnelJumpOver1", b, a, 41)));
	EXPECT_FALSE(Has(placed, Entry("SlabTunnelWalk", a, b, 10)));
	// Has would also accept duplicates; the count shows that the tunnel is placed once.
	EXPECT_EQ(std::count(placed.begin(), placed.end(), Entry("SlabTunnelJumpOver1", a, b, 41)), 1);
	// With no height allowance the same wall can no longer be jumped. TearDown restores the limit.
	VEX::MaxSlabMoveTilesZ.m_value = 0;
	placed = Rebuild();
	EXPECT_TRUE(std::none_of(placed.begin(), placed.end(),
							 [](const std::string& e) { return e.starts_with("SlabTunnelJumpOver"); }));
	DropObstacles();
}

TEST_F(PassTunnels, AGapOfOneSlabIsJumpedAcrossStraightAndDiagonally)
{
	// Three separate slabs on level 1 with slab 5 missing between them on each axis, so a to b is
	// a straight gap and a to c a diagonal one.
	Slab(1, 4, 4, 1);
	Slab(1, 6, 4, 1);
	Slab(1, 6, 6, 1);
	const Point a{SlabAt(4), SlabAt(4), 700}, b{SlabAt(6), SlabAt(4), 700}, c{SlabAt(6), SlabAt(6), 700};
	const std::vector<std::string> placed = Rebuild();
	EXPECT_TRUE(Has(placed, Entry("SlabTunnelJumpAcross1", a, b, 51)));
	EXPECT_TRUE(Has(placed, Entry("SlabTunnelJumpAcross1", b, a, 51)));
	EXPECT_TRUE(Has(placed, Entry("SlabTunnelJumpAcross2", a, c, 52)));
	EXPECT_TRUE(Has(placed, Entry("SlabTunnelJumpAcross2", c, a, 52)));
	// The same slab also drops to the ground diagonally, at the plain cost of 21: the diagonal
	// factor is not applied to drops.
	EXPECT_TRUE(Has(placed, Entry("SlabTunnelDrop1", a, {SlabAt(5), SlabAt(5), NZ}, 21)));
}

TEST_F(PassTunnels, ThePlacedSetIsTheSameOnEveryRunAndAnyNumberOfWorkers)
{
	// Slabs scattered over levels 1 to 3, together with a blocked ground column, spread tunnels
	// over many places, so a dependence on timing would have a chance to show.
	for (int32_t j = 1; j <= 12; j += 3)
		for (int32_t i = 1; i <= 12; i += 2)
			Slab(1 + (i + j) % 3, i, j, 1);
	Cells(kGround, 14, 3, 14, 25, 0);
	// The task system is shared by the whole process, so its thread count is saved here and set
	// back at the end.
	const int32_t threads = MOR::GameTasks.ThreadCount();
	MOR::GameTasks.SetThreadCount(0, 0x200000);
	const std::vector<std::string> inline0 = Rebuild();
	// Without this, two empty results would compare equal and prove nothing.
	ASSERT_FALSE(inline0.empty());
	// Copied now because the next Rebuild clears g_placed.
	const std::vector<std::string> placedOrder = g_placed;
	MOR::GameTasks.SetThreadCount(4, 0x200000);
	for (int run = 0; run < 3; ++run) {
		EXPECT_EQ(Rebuild(), inline0) << run;
		// Relies on the Rebuild call in the line before having refilled g_placed. The order has to
		// match as well, not just the sorted set.
		EXPECT_EQ(g_placed, placedOrder) << "placement order, run " << run;
	}
	MOR::GameTasks.SetThreadCount(threads, 0x200000);
}

TEST_F(PassTunnels, CapacityZeroPlacesNothingAndTheAddPassabilityCallGetsTheGrownBox)
{
	Slab(1, 4, 4, 1);
	ASSERT_EQ(test::RunIn(L, "function GetTunnelBuildQueueLength() return 0 end"), "");
	// The slab above would give drops and climbs, so an empty result comes from the capacity
	// alone.
	EXPECT_TRUE(Rebuild().empty());
	const Box box{{0, 0, NZ}, {1, 1, NZ}};
	VEX::RebuildSlabTunnels(L, &box);
	lua_getglobal(L, "passability_boxes");
	// Each of the two rebuilds has reported one box, even though nothing could be placed; the
	// second entry belongs to the call with the small box.
	EXPECT_EQ(lua_rawlen(L, -1), 2u);
	lua_rawgeti(L, -1, 2);
	const Box* grown = VEX::LuaToBox(L, -1);
	ASSERT_NE(grown, nullptr);
	// The box 0 to 1 is first snapped to 600 to 1800 and then grown by 3600 and cut at 0, which
	// gives 0 to 5400.
	EXPECT_EQ(*grown, (Box{{0, 0, NZ}, {5400, 5400, NZ}}));
	lua_pop(L, 2);
}

TEST_F(PassTunnels, TheRebuildRemovesTheTunnelObjectsWithAnEndInTheBox)
{
	const uint16_t cls = MakeClass("SlabTunnelWalk", "{__ancestors = {SlabTunnel = true}}");
	// Creates a tunnel object at the entrance and registers a tunnel it owns, both in slab row 2.
	auto make = [&](int32_t from, int32_t to) {
		VEX::GameObject* o = VEX::GameObject::Create(cls, {SlabAt(from), SlabAt(2), NZ}, 0);
		Tunnel({SlabAt(from), SlabAt(2), NZ}, {SlabAt(to), SlabAt(2), NZ}, 1, o);
		return o;
	};
	VEX::GameObject* exitInside = make(6, 3);
	VEX::GameObject* bothOutside = make(6, 7);
	// Covers just slab (3, 2). Grown by 3600 it would also take in slab 6 at x 7800, so the
	// survival of the second object shows that removal goes by the box before it is grown.
	const Box box{{SlabAt(3) - 600, SlabAt(2) - 600, NZ}, {SlabAt(3) + 600, SlabAt(2) + 600, NZ}};
	VEX::RebuildSlabTunnels(L, &box);
	EXPECT_FALSE(exitInside->IsAlive());
	EXPECT_TRUE(bothOutside->IsAlive());
}

// --- Queries ------------------------------------------------------------------------------------------

TEST_F(PassTunnels, ScriptQueriesAnswerFromTheLastRebuildAndReportBadArguments)
{
	// The step height lies 175 below the stair's own z: 1050 gives 875, and 2800 gives 2625.
	VEX::GameObject* near = Stair({SlabAt(2), SlabAt(2), 1050});
	Stair({SlabAt(12), SlabAt(12), 1050});
	VEX::GameObject* high = Stair({SlabAt(9), SlabAt(9), 2800});
	VEX::PushObjectTable(L, high);
	lua_setglobal(L, "high");
	test::LogCapture log;
	// The boxed rebuild replaces the stored answers: slab (2, 2) at 3000 lies inside the grown
	// box, 0 to 5400, and is found again, while slab (12, 12) at 15000 is lost. A miss returns no
	// values at all, which select('#') tells apart from a returned nil.
	ASSERT_EQ(test::RunIn(L, "assert(GetStairsStepZ(high) == 2625) "
							 "RebuildSlabTunnels() "
							 "local z, o = GetSlabPassC(point(2 * 1200 + 600, 2 * 1200 + 600, 700)) "
							 "assert(z == 875 and o) "
							 "assert(GetSlabPassC(point(12 * 1200 + 600, 12 * 1200 + 600, 700)) == 875) "
							 "RebuildSlabTunnels(box(0, 0, 1, 1)) "
							 "assert(GetSlabPassC(point(2 * 1200 + 600, 2 * 1200 + 600, 700)) == 875) "
							 "assert(select('#', GetSlabPassC(point(12 * 1200 + 600, 12 * 1200 + 600, 700))) == 0) "
							 "assert(select('#', GetSlabPassC(5)) == 0) "
							 "RebuildSlabTunnels(5) "
							 "assert(GetStairsStepZ() == nil)"),
			  "");
	const std::string reported = log.Take();
	// Bad arguments do not raise a Lua error, which would have failed the script above; they are
	// reported in the log.
	for (const char* text : {"VEX::l_GetSlabPassDataC: Expected point", "VEX::l_RebuildSlabTunnels: Expected box",
							 "VEX::l_GetStairsStepZ: Invalid Number of Arguments"})
		EXPECT_NE(reported.find(text), std::string::npos) << text << "\n" << reported;
	// A destroyed stair reads as no entry.
	near->Destroy(false, L);
	// No rebuild runs after the destruction, so the stored entry itself must notice that its
	// object is gone.
	ASSERT_EQ(test::RunIn(L, "assert(select('#', GetSlabPassC(point(2 * 1200 + 600, 2 * 1200 + 600, 700))) == 0)"),
			  "");
	test::RunIn(L, "high = nil");
}

TEST_F(PassTunnels, PassLineAndCapsuleTestsMeetOnlyGridObjects)
{
	const int32_t c = SlabAt(5);
	// The box spans 300 to each side of the slab's centre and is 1000 high, so a line shifted by
	// 3000 passes it with room to spare.
	Obstacle({c, c, 0}, 300, 300, 500);
	lua_pushinteger(L, c);
	lua_setglobal(L, "c");
	// True means free. A line of no length passes even inside the box, points and plain numbers
	// are both accepted, and an argument of the wrong type answers false without raising an error.
	ASSERT_EQ(test::RunIn(L, "local p = point(c, c, 0) "
							 "assert(CheckHeroPassLine(p, p) == true) "
							 "assert(CheckHeroPassLine(point(c - 2400, c, 0), point(c + 2400, c, 0)) == false) "
							 "assert(CheckHeroPassLine(c - 2400, c, 0, c + 2400, c) == false) "
							 "assert(CheckHeroPassLine(c - 2400, c + 3000, 0, c + 2400, c + 3000) == true) "
							 "assert(CheckHeroPassLine(c - 2400, c, 'x', c + 2400, c) == false) "
							 "local axis = point(0, 0, 100) "
							 "assert(CheckPassCapsule(p, axis, 300) == false) "
							 "assert(CheckPassCapsule(p, axis, 300, nil) == CheckPassCapsule(p, axis, 300)) "
							 "assert(CheckPassCapsule(c, c, 0, 0, 0, 100, 300) == false) "
							 "assert(CheckPassCapsule(c + 3000, c, 0, 0, 0, 100, 300) == true) "
							 "assert(CheckPassCapsule(p, axis, 300, 'x') == false) "
							 "c = nil"),
			  "");
	// The body's capsules: half axes of 600 - 750 clamp to 50, so the
	// line ends' bodies reach 800 beyond the midpoint.
	EXPECT_FALSE(VEX::CheckPassLine({c - 1400, c, 0}, {c - 200, c, 0}, 1500, 2500, 100));
	// The midpoint is c - 1800, so the body reaches c - 1000 and stays short of the box face at c
	// - 300. In the call before, the midpoint c - 800 lets it reach c, inside the box.
	EXPECT_TRUE(VEX::CheckPassLine({c - 2400, c, 0}, {c - 1200, c, 0}, 1500, 2500, 100));
	VEX::GameObject* owner = nullptr;
	// Finds the obstacle's owner through the map, as Obstacle does not return it; esStop ends the
	// search at the first object.
	VEX::MapEnumBox({{c - 1, c - 1, NZ}, {c + 1, c + 1, NZ}}, [&](VEX::GameObject* o) { owner = o; return VEX::esStop; },
					0, 0);
	ASSERT_NE(owner, nullptr);
	VEX::GameObject* const ignore[] = {owner};
	// The line runs straight through the box and passes only because its owner is on the ignore
	// list.
	EXPECT_TRUE(VEX::CheckPassLine({c - 2400, c, 0}, {c + 2400, c, 0}, 1500, 2500, 100, ignore));
	DropObstacles();
}

// --- Pass types -----------------------------------------------------------------------------------------

class PassTypes : public test::PassSlabMapTest {
protected:
	void SetUp() override
	{
		PassSlabMapTest::SetUp();
		// The place in the list is the value written to the grid: land 0, AmbientLifeAvoid 1,
		// FireTerrain 2. The packed helper puts x and y into 22 bits each and z above them;
		// without z it stores 2^19 - 1, which reads as the ground.
		ASSERT_EQ(test::RunIn(L, "pathfind_pass_types = {'land', 'AmbientLifeAvoid', 'FireTerrain'} "
								 "function packed(x, y, z) return (x & 0x3FFFFF) | ((y & 0x3FFFFF) << 22) | "
								 "((z or (1 << 19) - 1) << 44) end"),
				  "");
		VEX::ReadPathfindConfig(L);
		m_context->BindPassGrids(m_realm.m_terrain.get());
	}
	void TearDown() override
	{
		test::RunIn(L, "g_VisitRepulsors, g_FireAreas, packed = nil");
		PassSlabMapTest::TearDown();
	}
	// The marked cells of a level's pass-type grid as "x,y=type".
	std::vector<std::string> Marked(int32_t level)
	{
		std::vector<std::string> out;
		const VEX::PassTypeGrid* grid = m_realm.m_terrain->FindPassTypeGrid(level);
		// A level whose grid does not exist counts as having no marks.
		if (!grid)
			return out;
		for (int32_t y = 0; y < grid->m_height; ++y)
			for (int32_t x = 0; x < grid->m_width; ++x)
				if (const uint32_t v = grid->GetValue(x, y))
					out.push_back(std::to_string(x) + "," + std::to_string(y) + "=" + std::to_string(v));
		return out;
	}
};

TEST_F(PassTypes, RepulsorsAndFireAreasMarkTheCellsAroundTheirPositions)
{
	// Pass cell (5, 8) is world (3600, 5400); (0, 0) is (600, 600).
	const int32_t ground = VEX::Terrain::kGroundLevel;
	// Besides plain marks, the table covers these rules: z 1400 selects level 2, apply_pass 0
	// still marks because 0 is true in Lua, fire wins over a repulsor on the same cells, and
	// entries of the wrong type are skipped.
	struct Case {
		const char* setup;
		int32_t level;
		const char* type; // of the cells around pass cell (5, 8), or none
	} const cases[] = {
		{"g_FireAreas = {{fire_positions = {point(3600, 5400)}}}", ground, "2"},
		{"g_FireAreas = {{fire_positions = {point(3600, 5400, 1400)}}}", 2, "2"},
		{"g_VisitRepulsors = {{apply_pass = false, area_positions = {packed(3600, 5400)}}}", ground, nullptr},
		{"g_VisitRepulsors = {{apply_pass = 0, area_positions = {packed(3600, 5400)}}}", ground, "1"},
		{"g_VisitRepulsors = {{apply_pass = true, area_positions = {packed(3600, 5400, 1400)}}}", 2, "1"},
		{"g_VisitRepulsors = {{apply_pass = true, area_positions = {packed(3600, 5400)}}} "
		 "g_FireAreas = {{fire_positions = {point(3600, 5400)}}}",
		 ground, "2"},
		{"g_VisitRepulsors = {5, {apply_pass = 1, area_positions = 'x'}} g_FireAreas = {{fire_positions = {1}}}",
		 ground, nullptr},
		{"g_FireAreas = {{fire_positions = {point(600, 600)}}}", ground, nullptr}, // the outer ring
	};
	// One position marks a block of 2 x 2 cells of the type grid. The cells are listed row by row,
	// as Marked emits them, since the vectors are compared in order.
	auto around = [](const char* type) {
		std::vector<std::string> cells;
		if (type)
			for (const char* cell : {"2,3=", "3,3=", "2,4=", "3,4="})
				cells.push_back(std::string(cell) + type);
		return cells;
	};
	for (const Case& k : cases) {
		// Drops the previous case's areas so that they do not leak into this one. The call without
		// a box must also clear the old marks, as later cases expect an empty ground.
		ASSERT_EQ(test::RunIn(L, "g_VisitRepulsors, g_FireAreas = nil"), "");
		ASSERT_EQ(test::RunIn(L, k.setup), "") << k.setup;
		ASSERT_EQ(test::RunIn(L, "UpdatePassType()"), "");
		EXPECT_EQ(Marked(k.level), around(k.type)) << k.setup;
	}
	// A box clears only its own cells and marks only positions inside it.
	ASSERT_EQ(test::RunIn(L, "g_FireAreas = {{fire_positions = {point(3600, 5400), point(9000, 9000)}}} "
							 "g_VisitRepulsors = nil UpdatePassType() "
							 "g_FireAreas = {{fire_positions = {point(3600, 5400), point(15000, 15000)}}} "
							 "UpdatePassType(box(3700, 3700, 12000, 12000))"),
			  "");
	// The mark at (3600, 5400) lies just outside the box, which starts at 3700, and so survives.
	// The one at 9000 is inside and no longer listed, so it goes, and 15000 is beyond the box and
	// is not marked.
	EXPECT_EQ(Marked(ground), around("2"));
}

TEST_F(PassTypes, AMissingPassTypeMarksNothingWithOneLogLine)
{
	ASSERT_EQ(test::RunIn(L, "pathfind_pass_types = {'land'} "
							 "g_FireAreas = {{fire_positions = {point(3600, 5400)}}}"),
			  "");
	// Loads the list without the two types; SetUp had loaded all three.
	VEX::ReadPathfindConfig(L);
	test::LogCapture log;
	ASSERT_EQ(test::RunIn(L, "UpdatePassType()"), "");
	EXPECT_TRUE(Marked(VEX::Terrain::kGroundLevel).empty());
	const std::string text = log.Take();
	EXPECT_NE(text.find("AmbientLifeAvoid, FireTerrain"), std::string::npos) << text;
	// The first and last match being the same means that the text does not occur twice, so both
	// missing names share one report.
	EXPECT_EQ(text.find("Error]"), text.rfind("Error]")) << "one line\n" << text;
}

} // namespace
