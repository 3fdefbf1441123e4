/*
 * Checks the collision world on several levels: the octree's cell codes, chunk lists and block
 * pool, queries with their flags and masks, and the colliders that game objects and terrain put
 * into it. A collider is made, initialised and added with a key that records its place; adding it
 * again with the same key updates it, and removal needs that key. Queries are judged against
 * hand-computed t values, against the same shape queried alone, or against a second world whose
 * octree is a single list. The object pool must exist before a collider or an octree is made.
 * Colliders belong to the test or the object component, so they have to outlive their last use by
 * a query.
 */
#include "VEX/collision/geCollisionWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crPersist.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/entities/geEntity.h"
#include "VEX/world/geTerrain.h"
#include "MOR/core/appConfig.h"
#include "VEX/script/luaSharedLib.h"
#include "fuzz/geEntityFileExercise.h"
#include "tests/VEX/collision/geCollisionTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

using glm::vec3;
using VEX::AABB;
using VEX::Collider;
using VEX::CollisionOctree;
using VEX::CollisionQuery;
using VEX::CollisionWorld;

// The largest int32_t, given as a map's height; the world then takes its own height of 131.07 m.
constexpr int32_t kUnbounded = 0x7FFFFFFF;

// Colliders made for a test and the key slots that register them.
struct Colliders {
	// The world's lists hold references and do not own the colliders, so a world must not be
	// queried once this has run. In a test that declares its world first, this destructor runs
	// before the world's.
	~Colliders()
	{
		for (Collider* c : list)
			delete c;
	}
	// Makes, initialises and keeps a collider; the pointer returned is borrowed from the list. The
	// extent is a half size: centre 20 with extent 1 spans 19 to 21.
	Collider* Add(uint32_t kind, uint32_t flags, const vec3& centre, const vec3& extent, float radius = 0)
	{
		VEX::ColliderDesc d;
		d.kind = kind;
		d.centre = centre;
		d.extent = extent;
		d.radius = radius;
		// Only the oriented box is turned. The two numbers are the sine and cosine of 22.5
		// degrees, so the quaternion has unit length without normalising.
		d.rotation = kind == VEX::ckObb ? MOR::Quat{0, 0, 0.38268343f, 0.92387953f} : MOR::Quat{};
		Collider* c = VEX::MakeCollider(kind, flags);
		c->Init(d);
		list.push_back(c);
		return c;
	}
	std::vector<Collider*> list;
};

// A moving point from one point to another.
CollisionQuery::Shape Ray(vec3 from, vec3 to)
{
	CollisionQuery::Shape s;
	s.desc.kind = VEX::ckPoint;
	s.desc.centre = from;
	// The sweep is the whole way and not a direction, so a hit's t is a fraction of it: from x = 0
	// to 100, a face at x = 19 gives t = 0.19. Equal end points give a standing point.
	s.sweep = to - from;
	return s;
}

class CollisionWorldTest : public ::testing::Test {
protected:
	// A null result means success. Chunks and colliders are referred to by offsets into the arena,
	// so the pool comes before either.
	void SetUp() override { ASSERT_EQ(MOR::CreateObjectPool(), nullptr); }

	// A 64 m square world, 131.07 m high, as a map of that size makes it.
	static std::shared_ptr<CollisionWorld> MakeWorld(float cells = 64)
	{
		const AABB box{{0, 0, 0}, {64, 64, 131.07f}};
		// The second argument is the size of the smallest cell. With 64 cells per axis it is 1 x 1
		// x 2.048 m, which six halvings of the box reach.
		return std::make_shared<CollisionWorld>(box, (box.max - box.min) / cells);
	}
	static AABB Box(vec3 min, vec3 max) { return {min, max}; }
};

// --- Broad phase ---------------------------------------------------------------------------

TEST_F(CollisionWorldTest, AnUnboundedMapIs131MetresHighWithSixLevels)
{
	// Map sizes are in thousandths of a metre: 64000 becomes 64 in the world box.
	VEX::CollisionWorld::Create({64000, 32000, kUnbounded});
	std::shared_ptr<CollisionWorld> world = VEX::GetCollisionWorld();
	ASSERT_TRUE(world);
	EXPECT_EQ(world->GetOctree().GetWorldBox().max, vec3(64, 32, 131.07f));
	EXPECT_EQ(world->GetOctree().GetDepth(), 6);
	// The local pointer still holds the world here, so what is checked is that the current world
	// is cleared, not that the object is gone.
	VEX::CollisionWorld::OnMapDone();
	EXPECT_FALSE(VEX::GetCollisionWorld());
}

TEST_F(CollisionWorldTest, CellCodesFollowTheMidPlanes)
{
	auto world = MakeWorld();
	// Codes start at 1 for the root, and a child is parent * 8 + octant, with bit 0 for upper x,
	// bit 1 for upper y and bit 2 for upper z. The root's mid-planes are x = 32, y = 32 and z =
	// 65.535.
	const CollisionOctree& octree = world->GetOctree();
	struct Case {
		AABB box;
		uint32_t code;
	} cases[] = {
		{Box({31, 1, 1}, {33, 2, 2}), 1},            // straddles x = 32
		{Box({1, 1, 60}, {2, 2, 70}), 1},            // straddles the z mid-plane
		{Box({15, 40, 30}, {17, 50, 35}), 8 + 2},    // octant 2, then straddling
		{Box({-5, -5, -5}, {-4, -4, -4}), 0},        // outside
		{Box({0, 0, 0}, {32, 64, 131.07f}), 1},      // the whole lower x half touches 32 only
		{Box({0, 0, 0}, {32, 32, 65.535f}), 8},      // ends on the mid-planes: lower halves
	};
	for (const Case& c : cases)
		EXPECT_EQ(octree.GetCellCode(c.box), c.code) << c.box.min << c.box.max;

	// Six levels down, the codes run from 8^6 = 2^18 up to, but not including, 2^19. This box fits
	// one smallest cell: 10 to 11 in x and y, 8.192 to 10.24 in z.
	const uint32_t deep = octree.GetCellCode(Box({10.1f, 10.1f, 10.1f}, {10.2f, 10.2f, 10.2f}));
	EXPECT_GE(deep, 1u << 18);
	EXPECT_LT(deep, 1u << 19);

	// A collider outside the world stays unregistered.
	Colliders colliders;
	uint64_t key = 0;
	world->AddCollider(colliders.Add(VEX::ckBox, VEX::cmObstruction, {-10, -10, -10}, {1, 1, 1}), key);
	// A key of 0 stands for "not registered", so a collider outside leaves its slot as it was.
	EXPECT_EQ(key, 0u);
	EXPECT_TRUE(world->GetOctree().Empty());
}

TEST_F(CollisionWorldTest, ANewNodeBringsItsAncestorsWithTheirChildBits)
{
	CollisionOctree octree;
	octree.Setup({{0, 0, 0}, {64, 64, 64}}, {1, 1, 1});
	// 83 = 10 * 8 + 3 and 10 = 1 * 8 + 2, so node 10 must get child bit 3 and the root child bit
	// 2.
	ASSERT_NE(octree.FindNode(83, true), nullptr); // octal 123
	ASSERT_NE(octree.FindNode(10), nullptr);
	ASSERT_NE(octree.FindNode(1), nullptr);
	EXPECT_EQ(octree.FindNode(10)->m_children, 1u << 3);
	EXPECT_EQ(octree.FindNode(1)->m_children, 1u << 2);
	EXPECT_EQ(octree.NodeCount(), 3u);
	// Without the create flag a lookup of the neighbour 84 only reports that it is absent.
	EXPECT_EQ(octree.FindNode(84, false), nullptr);
}

// The list's occupancy as text, one group per chunk ("o" entry, "." free),
// with a check that every link's union is the union of what follows it.
std::string Occupancy(const CollisionOctree::Node& node)
{
	std::string text;
	// links[0] is the node's own link and links[k] the one inside chunk k - 1, so there is one
	// link more than there are chunks.
	std::vector<const CollisionOctree::Link*> links{&node.m_list};
	std::vector<uint32_t> own;
	for (uint32_t ref = node.m_list.m_first; ref;) {
		const CollisionOctree::Chunk* chunk = CollisionOctree::ChunkAt(ref);
		text += text.empty() ? "" : " ";
		uint32_t masks = 0;
		for (int i = 0; i < 7; ++i) {
			text += chunk->m_entries[i] ? 'o' : '.';
			// The masks of free slots are gathered too: bits left behind by a removed entry would
			// make the union check fail unless the unions still carried them.
			masks |= chunk->m_masks[i];
		}
		own.push_back(masks);
		links.push_back(&chunk->m_rest);
		ref = chunk->m_rest.m_first;
	}
	// Walks from the last link to the first. Nothing follows the last one, so its union must be 0;
	// each step forward adds one chunk's masks. With entries 1 to 8 the expected unions are 0,
	// 0xFE and 0x1FE.
	uint32_t behind = 0;
	for (size_t k = own.size() + 1; k-- > 0;) {
		if (links[k]->m_union != behind)
			return "bad union: " + text;
		if (k > 0)
			behind |= own[k - 1];
	}
	return text;
}

TEST_F(CollisionWorldTest, ChunkListsFillDownwardsGrowAtTheFrontAndCompact)
{
	CollisionOctree octree;
	octree.Setup({{0, 0, 0}, {64, 64, 64}}, {1, 1, 1});
	// A fresh octree has no nodes, so the root is created here. No other node is made while the
	// reference is in use.
	CollisionOctree::Node& node = *octree.FindNode(1, true);
	// The list never reads the colliders, so plain numbers stand for them.
	for (uint32_t i = 1; i <= 7; ++i)
		ASSERT_TRUE(octree.InsertEntry(node, i, 1u << i));
	const CollisionOctree::Chunk* first = CollisionOctree::ChunkAt(node.m_list.m_first);
	// Slots fill from 6 down to 0, so entry 1 sits in slot 6 and entry 7 in slot 0.
	for (int slot = 0; slot < 7; ++slot)
		EXPECT_EQ(first->m_entries[slot], uint32_t(7 - slot)) << slot;
	// Bits 1 to 7 together are 0xFE.
	EXPECT_EQ(node.m_list.m_union, 0xFEu);

	// The eighth entry finds the chunk full. A new chunk goes in front, takes it in slot 6, and
	// links to the old chunk with the union of the seven masks there.
	ASSERT_TRUE(octree.InsertEntry(node, 8, 1u << 8));
	const CollisionOctree::Chunk* front = CollisionOctree::ChunkAt(node.m_list.m_first);
	EXPECT_EQ(front->m_entries[6], 8u);
	EXPECT_EQ(front->m_rest.m_first, VEX::ObjectArena::ToOffset(first));
	EXPECT_EQ(front->m_rest.m_union, 0xFEu);
	EXPECT_EQ(Occupancy(node), "......o ooooooo");

	// 28 entries fill four chunks exactly. The front one now holds 28 down to 22 and the last one
	// 7 down to 1, which fixes where the holes below appear.
	for (uint32_t i = 9; i <= 28; ++i)
		ASSERT_TRUE(octree.InsertEntry(node, i, 1u << i));
	EXPECT_EQ(Occupancy(node), "ooooooo ooooooo ooooooo ooooooo");
	// Holes everywhere until 14 slots are free; then they are packed away.
	for (uint32_t i : {2u, 4u, 6u, 9u, 11u, 13u, 16u, 18u, 20u, 23u, 25u, 27u, 1u})
		octree.Unregister(1, i, 1u << i);
	// Thirteen slots are free, one short of two chunks, so the list still has its four chunks. The
	// last chunk reads 7, 5, 3 and then two free slots, as both 2 and 1 are gone.
	EXPECT_EQ(Occupancy(node), "o.o.o.o o.o.o.o o.o.o.o o.o.o..");
	// The fourteenth free slot triggers the packing: the 14 entries left fill two chunks exactly.
	octree.Unregister(1, 3, 1u << 3);
	EXPECT_EQ(Occupancy(node), "ooooooo ooooooo");
	std::vector<uint32_t> entries;
	uint32_t masks = 0;
	CollisionOctree::ForEachEntry(node.m_list, [&](uint32_t ref, uint32_t mask) {
		entries.push_back(ref);
		masks |= mask;
	});
	// Packing may change the order of the entries, so only the set is compared.
	std::sort(entries.begin(), entries.end());
	EXPECT_EQ(entries, (std::vector<uint32_t>{5, 7, 8, 10, 12, 14, 15, 17, 19, 21, 22, 24, 26, 28}));
	// After packing the union must be that of the surviving masks alone, without the bits of the
	// 14 removed entries.
	EXPECT_EQ(node.m_list.m_union, masks);

	// A chunk whose entries are all gone goes back to the pool.
	for (uint32_t i : entries)
		octree.Unregister(1, i, 1u << i);
	EXPECT_EQ(node.m_list.m_first, 0u);
	EXPECT_EQ(node.m_list.m_union, 0u);
}

TEST_F(CollisionWorldTest, TheChunkPoolRefillsBelowHalfASlabAndNeverHandsABlockOutTwice)
{
	VEX::CollisionChunkPool pool;
	// The first request finds nothing free, so a slab of 256 blocks is made and one of them handed
	// out.
	std::vector<void*> blocks{pool.Alloc()};
	EXPECT_EQ(pool.TotalBlocks(), 256u);
	EXPECT_EQ(pool.FreeBlocks(), 255u);
	while (blocks.size() < 129)
		blocks.push_back(pool.Alloc());
	// The check comes before a block is taken: the 129th request still saw 128 free, which is not
	// below half a slab. The next one sees 127 and brings the second slab.
	EXPECT_EQ(pool.TotalBlocks(), 256u) << "127 free: no refill yet";
	blocks.push_back(pool.Alloc());
	EXPECT_EQ(pool.TotalBlocks(), 512u);

	// Dirty blocks come back zeroed, and every block is out once at most.
	for (void* b : blocks)
		std::memset(b, 0xAB, 64);
	for (void* b : blocks)
		ASSERT_TRUE(pool.Free(b));
	std::set<void*> out;
	// A thousand requests exceed the 512 blocks that exist, so this also runs through further
	// refills. No block is given back meanwhile, so a repeated address would be one block handed
	// out twice.
	for (int i = 0; i < 1000; ++i) {
		auto* block = static_cast<const uint8_t*>(pool.Alloc());
		ASSERT_NE(block, nullptr);
		ASSERT_TRUE(out.insert(const_cast<uint8_t*>(block)).second) << i;
		ASSERT_EQ(std::count(block, block + 64, 0), 64) << i;
	}
}

// A collider moved within its cell keeps its entry; queries find it where it
// now stands, not where it was registered.
TEST_F(CollisionWorldTest, AColliderMovedWithinItsCellIsFoundWhereItNowStands)
{
	auto world = MakeWorld();
	Colliders c;
	uint64_t key = 0;
	Collider* sphere = c.Add(VEX::ckSphere, VEX::cmObstruction, {10.5f, 10.5f, 1}, {}, 0.2f);
	world->AddCollider(sphere, key);
	const uint64_t registered = key;
	VEX::ColliderDesc moved;
	// Start from the collider's present description, so that only the centre changes and the
	// radius stays 0.2.
	sphere->GetDesc(moved);
	moved.centre = {10.3f, 10.7f, 1};
	sphere->Init(moved);
	// Adding with a key that is already set is an update. The sphere now spans 10.1 to 10.5 in x
	// and 10.5 to 10.9 in y, still inside the cell from 10 to 11, so the key must not change.
	world->AddCollider(sphere, key);
	ASSERT_EQ(key, registered) << "the same cell";
	// The ray at 10.15 passes 0.15 from the new centre, within the radius, but misses the old span
	// of 10.3 to 10.7. It would find nothing if the old bounds were still in use.
	for (float x : {10.15f, 10.45f}) {
		CollisionQuery q;
		q.m_flags = VEX::cqfSingleResult | VEX::cqfSorted;
		q.m_shapes.push_back(Ray({x, 0, 1}, {x, 64, 1}));
		ASSERT_TRUE(world->Collide(q)) << x;
		EXPECT_EQ(q.m_hits[0].collider, sphere);
	}
	world->RemoveCollider(sphere, key);
}

// --- Queries -------------------------------------------------------------------------------

TEST_F(CollisionWorldTest, FlagsAndMasksChooseWhichHitsAQueryKeeps)
{
	auto world = MakeWorld();
	Colliders c;
	std::vector<uint64_t> keys(8);
	// Three boxes along the ray's path, the far one first in the lists.
	Collider* far = c.Add(VEX::ckBox, VEX::cmObstruction, {40, 10, 10}, {1, 1, 1});
	Collider* mid = c.Add(VEX::ckSphere, VEX::cmObstruction, {30, 10, 10}, {}, 1);
	Collider* near = c.Add(VEX::ckBox, VEX::cmTerrain, {20, 10, 10}, {1, 1, 1});
	// It stands in the ray's path at 24 to 26, but with no flag bits it shares none with any
	// m_maskAny, not even ~0u.
	Collider* never = c.Add(VEX::ckBox, 0, {25, 10, 10}, {1, 1, 1});
	for (size_t i = 0; i < c.list.size(); ++i)
		world->AddCollider(c.list[i], keys[i]);

	struct Case {
		uint32_t flags, all, any;
		// For an unsorted single result just the number of hits is fixed; which collider is
		// reported is left open.
		std::vector<std::pair<const Collider*, float>> hits; // null collider: any one
	} cases[] = {
		{VEX::cqfSingleResult, 0, ~0u, {{nullptr, -1}}},
		{VEX::cqfSingleResult | VEX::cqfSorted, 0, ~0u, {{near, 0.19f}}},
		{VEX::cqfSorted, 0, ~0u, {{near, 0.19f}, {mid, 0.29f}, {far, 0.39f}}},
		{VEX::cqfSorted | VEX::cqfFrontAndBack, 0, ~0u,
			{{near, 0.19f}, {near, 0.21f}, {mid, 0.29f}, {mid, 0.31f}, {far, 0.39f}, {far, 0.41f}}},
		{VEX::cqfSorted, 0, VEX::cmTerrain | VEX::cmObstruction, {{near, 0.19f}, {mid, 0.29f}, {far, 0.39f}}},
		{VEX::cqfSorted, VEX::cmObstruction, ~0u, {{mid, 0.29f}, {far, 0.39f}}},
		{VEX::cqfSorted, 0, 0, {}},
	};
	for (const Case& k : cases) {
		CollisionQuery q;
		q.m_flags = k.flags;
		q.m_maskAll = k.all;
		q.m_maskAny = k.any;
		// The ray is 100 m long, so t is x / 100: the sphere from 29 to 31 is entered at 0.29 and
		// left at 0.31.
		q.m_shapes.push_back(Ray({0, 10, 10}, {100, 10, 10}));
		EXPECT_EQ(world->Collide(q), !k.hits.empty());
		ASSERT_EQ(q.m_hits.size(), k.hits.size()) << k.flags;
		for (size_t i = 0; i < k.hits.size(); ++i) {
			EXPECT_NE(q.m_hits[i].collider, never);
			if (k.hits[i].first) {
				EXPECT_EQ(q.m_hits[i].collider, k.hits[i].first) << k.flags << " hit " << i;
				EXPECT_NEAR(q.m_hits[i].t, k.hits[i].second, 1e-5f) << k.flags << " hit " << i;
			}
		}
	}

	// A standing point reports what holds it; a shape starting inside gets
	// t = 0 only when asked to.
	CollisionQuery standing;
	standing.m_flags = 0;
	// The point lies 0.5 from the sphere's centre, within its radius of 1. With no sweep there is
	// no crossing, only containment.
	standing.m_shapes.push_back(Ray({30.5f, 10, 10}, {30.5f, 10, 10}));
	ASSERT_TRUE(world->Collide(standing));
	EXPECT_EQ(standing.m_hits[0].collider, mid);
	for (uint32_t flags : {uint32_t(VEX::cqfSorted), VEX::cqfSorted | VEX::cqfResultIfStartInside}) {
		CollisionQuery inside;
		inside.m_flags = flags | VEX::cqfSingleResult;
		// The ray starts in the middle of the near box. Without the start-inside flag the next hit
		// is the sphere's face at x = 29, and (29 - 20) / 20 = 0.45; the box with no flags between
		// them is passed over.
		inside.m_shapes.push_back(Ray({20, 10, 10}, {40, 10, 10}));
		world->Collide(inside);
		ASSERT_EQ(inside.m_hits.size(), 1u);
		if (flags & VEX::cqfResultIfStartInside)
			EXPECT_EQ(inside.m_hits[0].t, 0) << "starts inside";
		else
			EXPECT_NEAR(inside.m_hits[0].t, 0.45f, 1e-5f) << "the next collider";
	}

	// A collider reaching below the world box is found there too.
	uint64_t buried = 0;
	// The sphere reaches down to z = -0.5 while the world box ends at 0. The ray at -0.25 runs
	// wholly below the box and passes 0.25 above the sphere's lowest point.
	world->AddCollider(c.Add(VEX::ckSphere, VEX::cmObstruction, {50, 50, 0.5f}, {}, 1), buried);
	CollisionQuery below;
	below.m_shapes.push_back(Ray({45, 50, -0.25f}, {55, 50, -0.25f}));
	EXPECT_TRUE(world->Collide(below));
	keys.push_back(buried);
	for (size_t i = 0; i < c.list.size(); ++i)
		world->RemoveCollider(c.list[i], keys[i]);
}

TEST_F(CollisionWorldTest, ManyShapesAndHitsLeaveTheInlineRoom)
{
	auto world = MakeWorld();
	Colliders c;
	std::vector<uint64_t> keys(20);
	// The boxes stand 3 m apart in x and reach from -40 to 60 in y, so each of the 40 rays at y =
	// 0.5 to 39.5 enters all 20: 800 hits.
	for (int i = 0; i < 20; ++i)
		world->AddCollider(c.Add(VEX::ckBox, VEX::cmObstruction, {2.0f + i * 3, 10, 10}, {0.5f, 50, 0.5f}), keys[i]);
	CollisionQuery q;
	q.m_flags = VEX::cqfSorted;
	for (int s = 0; s < 40; ++s)
		q.m_shapes.push_back(Ray({0, s + 0.5f, 10}, {64, s + 0.5f, 10}));
	ASSERT_TRUE(world->Collide(q));
	ASSERT_EQ(q.m_hits.size(), 800u);
	// Hits are ordered by shape first and by t within a shape. The test is strict because the
	// boxes do not touch, so one ray cannot have two equal t.
	for (size_t i = 1; i < q.m_hits.size(); ++i)
		ASSERT_TRUE(std::tie(q.m_hits[i - 1].shape, q.m_hits[i - 1].t) < std::tie(q.m_hits[i].shape, q.m_hits[i].t));
	for (int i = 0; i < 20; ++i)
		world->RemoveCollider(c.list[size_t(i)], keys[size_t(i)]);
}

// Hundreds of shapes in one query (standing and moving points, spheres and
// boxes, some moving along an axis or in a plane) find what each finds alone:
// with every crossing, and with the nearest, whose hits move the shapes'
// limits while the walk goes on.
TEST_F(CollisionWorldTest, EachOfManyShapesFindsWhatItFindsAlone)
{
	auto world = MakeWorld();
	Colliders c;
	std::mt19937 random(71);
	std::uniform_real_distribution<float> pos(0, 64), size(0.2f, 2.0f), d(-30, 30);
	std::vector<uint64_t> keys(300, 0);
	for (int i = 0; i < 300; ++i) {
		const vec3 centre{pos(random), pos(random), pos(random) * 0.1f};
		const vec3 extent{size(random), size(random), size(random)};
		// A fifth of the colliders have only the visibility flag, which the mask of the queries
		// below leaves out.
		world->AddCollider(c.Add(1 + uint32_t(i % 4), i % 5 ? VEX::cmObstruction : VEX::cmVisibility, centre, extent,
							   size(random)),
			keys[size_t(i)]);
	}
	std::vector<CollisionQuery::Shape> shapes;
	for (int s = 0; s < 400; ++s) {
		CollisionQuery::Shape shape;
		shape.desc.kind = s % 8 == 0 ? VEX::ckSphere : s % 8 == 1 ? VEX::ckBox : VEX::ckPoint;
		shape.desc.centre = {pos(random), pos(random), pos(random) * 0.1f};
		shape.desc.extent = {0.3f, 0.3f, 0.3f};
		shape.desc.radius = 0.4f;
		const vec3 sweep{d(random), d(random), d(random) * 0.1f};
		// Every fifth shape stands still. A multiple of 3 loses its y motion and a multiple of 4
		// its z motion, so shape 3 moves in a plane and shape 12 along x alone.
		shape.sweep = s % 5 == 0 ? vec3(0.0f) : vec3(sweep.x, s % 3 ? sweep.y : 0.0f, s % 4 ? sweep.z : 0.0f);
		shapes.push_back(shape);
	}
	using HitKey = std::tuple<const Collider*, float>;
	// An unsorted single result is left out: its choice among several hits may differ between the
	// joint and the lone query.
	const uint32_t flagSets[] = {0, VEX::cqfSingleResult | VEX::cqfSorted,
		VEX::cqfSingleResult | VEX::cqfSorted | VEX::cqfFrontAndBack};
	for (const uint32_t flags : flagSets) {
		CollisionQuery all;
		all.m_flags = flags;
		all.m_maskAny = VEX::cmObstruction;
		for (const CollisionQuery::Shape& shape : shapes)
			all.m_shapes.push_back(shape);
		world->Collide(all);
		std::vector<std::vector<HitKey>> together(shapes.size());
		for (const CollisionQuery::Hit& h : all.m_hits)
			together[h.shape].emplace_back(h.collider, h.t);
		size_t found = 0;
		for (size_t s = 0; s < shapes.size(); ++s) {
			CollisionQuery one;
			one.m_flags = flags;
			one.m_maskAny = VEX::cmObstruction;
			one.m_shapes.push_back(shapes[s]);
			world->Collide(one);
			std::vector<HitKey> alone;
			for (const CollisionQuery::Hit& h : one.m_hits)
				alone.emplace_back(h.collider, h.t);
			std::sort(alone.begin(), alone.end());
			std::sort(together[s].begin(), together[s].end());
			// The t values are compared exactly: sharing the walk with other shapes may not change
			// even their last bit.
			ASSERT_EQ(together[s], alone) << "flags " << flags << ", shape " << s;
			found += !alone.empty();
		}
		// Two empty results are equal too, so more than 100 of the 400 shapes must have hit
		// something for the comparison to mean anything.
		EXPECT_GT(found, shapes.size() / 4) << "flags " << flags;
	}
	for (int i = 0; i < 300; ++i)
		world->RemoveCollider(c.list[size_t(i)], keys[size_t(i)]);
}

// Random colliders of every convex kind in a world with its octree and in one
// whose octree is a single list (the brute-force reference): every query in
// every flag combination gives the same hits, up to the choice of "some" hit
// of an unsorted single result.
void ExpectTheOctreeFindsWhatABruteForceListFinds(int count, int queries)
{
	std::mt19937 random(35);
	std::uniform_real_distribution<float> pos(-4, 68), size(0.05f, 1.5f), unit(-1, 1);
	const AABB box{{0, 0, 0}, {64, 64, 16}};
	// With a cell as large as the box there is nothing to split, so the second world keeps its
	// colliders in the root's list.
	CollisionWorld tree(box, (box.max - box.min) / 64.0f), brute(box, box.max - box.min);
	ASSERT_EQ(brute.GetOctree().GetDepth(), 0);
	Colliders c;
	std::vector<uint64_t> treeKeys(size_t(count), 0), bruteKeys(size_t(count), 0);
	const uint32_t masks[] = {VEX::cmObstruction, VEX::cmVisibility, VEX::cmObstruction | VEX::cmCameraMask, VEX::cmTerrain};
	for (int i = 0; i < count; ++i) {
		const uint32_t kind = 1 + uint32_t(i % 4);
		// Centres range 4 m past the box in x and y, so some colliders straddle its border and
		// some may lie outside, with keys that stay 0.
		const vec3 centre{pos(random), pos(random), pos(random) * 0.25f};
		const vec3 extent{size(random), size(random), size(random)};
		Collider* collider = c.Add(kind, masks[i % 4], centre, kind == VEX::ckCapsule ? extent * 0.5f : extent, size(random));
		tree.AddCollider(collider, treeKeys[size_t(i)]);
		brute.AddCollider(collider, bruteKeys[size_t(i)]);
	}

	using HitKey = std::tuple<uint32_t, const Collider*, float>;
	auto keysOf = [](const CollisionQuery& q) {
		std::vector<HitKey> keys;
		for (const auto& h : q.m_hits)
			keys.emplace_back(h.shape, h.collider, h.t);
		std::sort(keys.begin(), keys.end());
		return keys;
	};
	for (int i = 0; i < queries; ++i) {
		// The flags repeat every 16 queries, the mask and shape count every 3 and the standing
		// shapes every 7. These share no factor, so the cases mix instead of moving in step.
		const uint32_t flags = uint32_t(i % 16);
		auto fill = [&](CollisionQuery& q) {
			// Seeded with the query's number on each call, so a, b and the full query get
			// identical shapes without sharing generator state.
			std::mt19937 shapes{uint32_t(i)};
			std::uniform_real_distribution<float> p(0, 64), d(-20, 20), r(0.05f, 1.0f);
			q.m_flags = flags;
			q.m_maskAny = i % 3 ? ~0u : uint32_t(VEX::cmObstruction);
			for (int s = 0; s < 1 + i % 3; ++s) {
				CollisionQuery::Shape shape;
				shape.desc.kind = uint32_t(shapes() % 5);
				shape.desc.centre = {p(shapes), p(shapes), p(shapes) * 0.25f};
				shape.desc.extent = {r(shapes), r(shapes), r(shapes)};
				shape.desc.radius = r(shapes);
				shape.desc.rotation = MOR::Quat{0, 0.38268343f, 0, 0.92387953f};
				shape.sweep = i % 7 == 0 ? vec3(0.0f) : vec3(d(shapes), d(shapes), d(shapes) * 0.25f);
				q.m_shapes.push_back(shape);
			}
		};
		CollisionQuery a, b;
		fill(a);
		fill(b);
		tree.Collide(a);
		brute.Collide(b);
		if ((flags & VEX::cqfSingleResult) && !(flags & VEX::cqfSorted)) {
			// Some hit per shape, one of those every crossing would give.
			CollisionQuery all;
			fill(all);
			all.m_flags &= ~uint32_t(VEX::cqfSingleResult);
			brute.Collide(all);
			const std::vector<HitKey> every = keysOf(all);
			std::set<uint32_t> shapesHit;
			for (const HitKey& k : every)
				shapesHit.insert(std::get<0>(k));
			// The octree must give one hit for each shape that touches anything and none for the
			// rest.
			ASSERT_EQ(a.m_hits.size(), shapesHit.size()) << "query " << i;
			for (const HitKey& k : keysOf(a))
				ASSERT_TRUE(std::binary_search(every.begin(), every.end(), k)) << "query " << i;
		} else if (flags & VEX::cqfSingleResult) {
			// Two colliders may be met at the same t and either may win, so shape and t are
			// compared but not the collider.
			ASSERT_EQ(a.m_hits.size(), b.m_hits.size()) << "query " << i;
			for (size_t h = 0; h < a.m_hits.size(); ++h) {
				ASSERT_EQ(a.m_hits[h].shape, b.m_hits[h].shape) << "query " << i;
				ASSERT_EQ(a.m_hits[h].t, b.m_hits[h].t) << "query " << i;
			}
		} else {
			ASSERT_EQ(keysOf(a), keysOf(b)) << "query " << i;
		}
	}
	for (int i = 0; i < count; ++i) {
		tree.RemoveCollider(c.list[size_t(i)], treeKeys[size_t(i)]);
		brute.RemoveCollider(c.list[size_t(i)], bruteKeys[size_t(i)]);
	}
	// Removal sets a key back to 0, and a collider that was never registered already has 0, so the
	// whole vector must be zero.
	EXPECT_EQ(std::count(treeKeys.begin(), treeKeys.end(), 0u), count);
}

TEST_F(CollisionWorldTest, TheOctreeFindsWhatABruteForceListFinds)
{
	ExpectTheOctreeFindsWhatABruteForceListFinds(2000, 320);
}

// A suite name of its own lets a test filter pick or skip the long run.
class CollisionWorldSlow : public CollisionWorldTest {};

TEST_F(CollisionWorldSlow, TheOctreeFindsWhatABruteForceListFindsAmongTenThousandColliders)
{
	ExpectTheOctreeFindsWhatABruteForceListFinds(10000, 1000);
}

// Worker queries run while the map ends: they finish on the world they
// started with or find none, and nothing is freed under them.
TEST_F(CollisionWorldTest, MapEndWaitsForTheQueriesInFlight)
{
	for (int round = 0; round < 3; ++round) {
		VEX::CollisionWorld::Create({64000, 64000, kUnbounded});
		Colliders c;
		std::vector<uint64_t> keys(200);
		{
			// The pointer lives only in this block, so this thread does not keep the world alive
			// when the map ends.
			auto world = VEX::GetCollisionWorld();
			// Four spheres share each whole y from 0 to 49 (i / 4 is an integer division), and the
			// workers' rays run through exactly these y, so a query on the living world does hit.
			for (int i = 0; i < 200; ++i)
				world->AddCollider(c.Add(VEX::ckSphere, VEX::cmObstruction, {float(i % 60), float(i / 4), 5}, {}, 0.5f),
					keys[size_t(i)]);
		}
		std::atomic<bool> stop{false};
		std::atomic<int> started{0}, hits{0};
		std::vector<std::thread> workers;
		for (int t = 0; t < 3; ++t)
			workers.emplace_back([&, t] {
				for (int n = 0; !stop; ++n) {
					CollisionQuery q;
					q.m_flags = 0;
					q.m_shapes.push_back(Ray({0, float((n + t) % 50), 5}, {64, float((n + t) % 50), 5}));
					hits += VEX::CollideWorld(q);
					// Counted after the query returns, so the waits below measure finished
					// queries.
					++started;
				}
			});
		// Ends the map only once queries are running, so that some are likely to be in flight.
		while (started < 30)
			std::this_thread::yield();
		VEX::CollisionWorld::OnMapDone();
		// The world's lists are gone: the colliders may go too.
		for (Collider*& collider : c.list) {
			delete collider;
			// The destructor of Colliders deletes the same list again; on a null pointer that does
			// nothing.
			collider = nullptr;
		}
		const int after = started;
		// Each of the three workers can have at most one query begun before the count was read, so
		// most of these 30 run with the map already ended.
		while (started < after + 30)
			std::this_thread::yield();
		stop = true;
		for (auto& w : workers)
			w.join();
		EXPECT_GT(hits, 0);
	}
}

// --- Colliders of game objects -------------------------------------------------------------

// Objects with the sample entities' colliders on a map with its collision
// world; "Unit" has a mesh (0x2), an oriented box (0x8) and a capsule (0x2).
class ObjectCollidersTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		// The base fixture comes first and the entities before any object, since Unit looks its
		// entity up by name.
		ObjectMapTest::SetUp();
		fuzz::BuildSampleEntities();
		VEX::CollisionWorld::Create({kMapSize.x, kMapSize.y, kUnbounded});
		world = VEX::GetCollisionWorld();
	}
	void TearDown() override
	{
		// The fixture's own hold on the world is dropped before the base ends the map; the
		// entities go last, after the objects that refer to them.
		world.reset();
		ObjectMapTest::TearDown();
		fuzz::ResetEntities();
		VEX::g_LoadingGame = false;
	}

	VEX::GameObject* Unit(const MOR::Point& pos)
	{
		VEX::GameObject* object = VEX::AllocateObjectRecord(1u << VEX::ComponentBit::Collider);
		object->m_enumFlags = VEX::efAlive;
		VEX::InitComponents(object);
		object->SetStoredPos(pos);
		object->m_entity = VEX::ObjectArena::ToOffset(VEX::FindEntity(MOR::StrID("Unit")));
		object->SetStateField(0);
		EXPECT_TRUE(VEX::MapInsertObject(object));
		return object;
	}
	// One number per slot. An empty slot reads as 0, the same as a collider without flags would.
	static std::vector<uint32_t> Flags(const VEX::ComponentCollider& component)
	{
		std::vector<uint32_t> flags;
		for (const auto& slot : component.m_slots)
			flags.push_back(slot.m_collider ? slot.m_collider->m_flags : 0);
		return flags;
	}

	std::shared_ptr<CollisionWorld> world;
};

TEST_F(ObjectCollidersTest, EffectiveFlagsFollowTheAllowedMask)
{
	VEX::GameObject* object = Unit({10000, 10000, 0});
	VEX::ComponentCollider& component = *object->GetComponentCollider();
	// This is -17: each bit but 0x10 is allowed. The entry 0x2 therefore becomes 0x42 below,
	// gaining 0x40, while 0x10 could not get through.
	EXPECT_EQ(uint32_t(component.m_collisionMask), 0xFFFFFFEFu);
	VEX::UpdateObjectColliders(object, -1);
	// (entry | cmDynInvisible | cmSeenByCMT) & allowed.
	EXPECT_EQ(Flags(component), (std::vector<uint32_t>{0x42, 0x48, 0x42, 0}));
	for (int i = 0; i < 3; ++i) {
		// The low 32 bits of the word are the code of the node that holds the collider; 0 would
		// mean it is in no list.
		EXPECT_NE(uint32_t(component.m_slots[i].m_worldWord), 0u) << i;
		EXPECT_EQ(VEX::ColliderComponent::IndexOf(component.m_slots[i].m_collider), i);
		EXPECT_EQ(component.m_slots[i].m_collider->GetOwner(), object);
	}

	// Kept only to compare addresses; it must not be followed once the update has replaced the
	// collider.
	Collider* const mesh = component.m_slots[0].m_collider;
	component.m_collisionMask = int32_t(~uint32_t(VEX::cmObstruction | VEX::cmDynInvisible | VEX::cmSeenByCMT));
	VEX::UpdateObjectColliders(object, -1);
	EXPECT_EQ(Flags(component), (std::vector<uint32_t>{0x2, 0, 0x2, 0})) << "the oriented box has no flags left";
	EXPECT_NE(component.m_slots[0].m_collider, mesh) << "new flags, new collider";

	CollisionQuery q;
	q.m_maskAny = VEX::cmObstruction;
	// A vertical segment through the place of the oriented box, which has no collider at this
	// moment.
	q.m_shapes.push_back(Ray({10.1f, 10.2f, 5}, {10.1f, 10.2f, -5}));
	EXPECT_FALSE(world->Collide(q));

	component.m_collisionMask = -17;
	VEX::UpdateObjectColliders(object, -1);
	EXPECT_EQ(Flags(component), (std::vector<uint32_t>{0x42, 0x48, 0x42, 0}));
	q.m_hits.clear();
	ASSERT_TRUE(world->Collide(q));
	EXPECT_EQ(q.m_hits[0].collider, component.m_slots[1].m_collider);

	// Scripts' change of one entry's flags; out-of-range entries are ignored.
	VEX::ColliderComponent::SetEntryMask(component, object, 2, VEX::cmInteraction);
	// The component has four slots, 0 to 3, so 4 is the first index out of range.
	VEX::ColliderComponent::SetEntryMask(component, object, 4, VEX::cmInteraction);
	// The entry has exactly the mask it was given; 0x40 is not added to it as it is to the others.
	EXPECT_EQ(Flags(component), (std::vector<uint32_t>{0x42, 0x48, VEX::cmInteraction, 0}));

	// Off the map the colliders go.
	VEX::MapRemoveObject(object);
	// An invalid position is what tells the update that the object is off the map and that its
	// slots must be emptied.
	object->SetStoredPos(VEX::ptInvalidPos);
	VEX::UpdateObjectColliders(object, -1);
	EXPECT_EQ(Flags(component), (std::vector<uint32_t>{0, 0, 0, 0}));
	EXPECT_TRUE(world->GetOctree().FindNode(1) == nullptr || world->GetOctree().FindNode(1)->m_list.m_union == 0);
}

TEST_F(ObjectCollidersTest, AMoveWithinTheCellKeepsTheListsAndCountsAChange)
{
	VEX::GameObject* object = Unit({10000, 10000, 0});
	VEX::UpdateObjectColliders(object, -1);
	VEX::ComponentCollider& component = *object->GetComponentCollider();
	const uint64_t word = component.m_slots[1].m_worldWord;
	const CollisionOctree::Node* node = world->GetOctree().FindNode(uint32_t(word));
	ASSERT_NE(node, nullptr);
	// A copy, since the node's own link is what might change under the update.
	const CollisionOctree::Link before = node->m_list;
	const uint64_t version = world->GetVersion();

	// The map is told both the old and the new position, so this comes before the stored one
	// changes. The step is 1 mm, small enough to stay in the cell.
	VEX::MapMoveObject(object, object->GetPos(), {10001, 10000, 0});
	object->SetStoredPos({10001, 10000, 0});
	VEX::UpdateObjectColliders(object, -1);
	EXPECT_EQ(component.m_slots[1].m_worldWord, word);
	EXPECT_EQ(node->m_list.m_first, before.m_first);
	EXPECT_EQ(node->m_list.m_union, before.m_union);
	// The lists are unchanged although the shape moved, so the version is the one sign of the move
	// for whoever keeps results.
	EXPECT_GT(world->GetVersion(), version);
}

TEST_F(ObjectCollidersTest, AnObjectOnTheGroundTakesItsZOnce)
{
	VEX::GameObject* object = Unit({10000, 10000, MOR::nInvalidZ});
	realm.terrainHeight = 1500;
	// Asking for the transform resolves the invalid z from the terrain, 1500 to 1.5 m, and also
	// writes it into the stored position.
	EXPECT_NEAR(VEX::GetObjectTransform(object).position.z, 1.5f, 1e-6f);
	EXPECT_EQ(object->GetPos().z, 1500);
	realm.terrainHeight = 0;
	// The terrain has dropped to 0 but the stored z is valid by now, so it is kept and not looked
	// up again.
	EXPECT_EQ(VEX::ResolvePosZ(object), 1500);
}

// A stream over a string, for the component's record.
class StringWriter final : public MOR::PersistStream<1> {
public:
	const char* Finish() override { return nullptr; }
	uint64_t GetStreamSize() override { return bytes.size(); }
	const char* WriteRaw(const void* data, size_t n) override
	{
		bytes.append(static_cast<const char*>(data), n);
		return nullptr;
	}
	std::string bytes;
};
class StringReader final : public MOR::PersistStream<0> {
public:
	explicit StringReader(std::string text) : bytes(std::move(text)) {}
	const char* Finish() override { return nullptr; }
	uint64_t GetStreamSize() override { return bytes.size(); }
	uint64_t Remaining() override { return bytes.size() - at; }
	const char* ReadRaw(void* dst, size_t n) override
	{
		// Refuses a read past the end before copying, so the position stays within the text and
		// Remaining cannot wrap round.
		if (n > Remaining())
			return Fail("end");
		std::memcpy(dst, bytes.data() + at, n);
		at += n;
		return nullptr;
	}
	std::string bytes;
	size_t at = 0;
};

TEST_F(ObjectCollidersTest, TheComponentSavesItsAllowedMaskAlone)
{
	VEX::GameObject* object = Unit({10000, 10000, 0});
	VEX::ComponentCollider& component = *object->GetComponentCollider();
	component.m_collisionMask = 0x1234;
	const VEX::ObjectComponentDesc& table = VEX::ObjectComponents();
	StringWriter out;
	ASSERT_EQ(table.write[VEX::ComponentBit::Collider](out, &component, object), nullptr);
	// Four bytes, low byte first, and nothing else. The length is given because the text contains
	// zero bytes.
	EXPECT_EQ(out.bytes, std::string("\x34\x12\0\0", 4));
	// Cleared so that the value found afterwards can only come from the record.
	component.m_collisionMask = 0;
	StringReader in(out.bytes);
	ASSERT_EQ(table.read[VEX::ComponentBit::Collider](in, &component, object), nullptr);
	EXPECT_EQ(component.m_collisionMask, 0x1234);
	// Half of the four bytes: the reader's error must come out of the component's read function.
	StringReader cut(out.bytes.substr(0, 2));
	EXPECT_NE(table.read[VEX::ComponentBit::Collider](cut, &component, object), nullptr);
}

TEST_F(ObjectCollidersTest, TheFirstHeightChangeGivesTheTerrainItsCollider)
{
	MakeClass("TerrainCollision");
	VEX::Terrain terrain;
	// 160 by 80 steps between the samples, each 0.6 m.
	terrain.SetSize(161, 81, 0); // 96 x 48 m
	std::fill(terrain.m_heights, terrain.m_heights + 161 * 81, uint16_t(1000)); // 2 m

	VEX::g_LoadingGame = true;
	terrain.InvalidateHeightAll();
	EXPECT_EQ(world->GetTerrainObject(), nullptr) << "a saved game's load rebuilds everything afterwards";
	VEX::g_LoadingGame = false;

	terrain.InvalidateHeightAll();
	VEX::GameObject* object = world->GetTerrainObject();
	ASSERT_NE(object, nullptr);
	EXPECT_TRUE(VEX::IsOfClass(object, VEX::TerrainCollisionClassName()));
	const auto& slot = object->GetComponentCollider()->m_slots[0];
	ASSERT_NE(slot.m_collider, nullptr);
	EXPECT_EQ(slot.m_collider->GetKind(), VEX::ckHeightField);
	EXPECT_EQ(slot.m_collider->m_flags, uint32_t(VEX::cmTerrain));
	EXPECT_NE(uint32_t(slot.m_worldWord), 0u);

	// Segments: the terrain answers with its point but no object, and is
	// never hit by the object query.
	VEX::GameObject* unit = Unit({20000, 20000, 3000});
	VEX::UpdateObjectColliders(unit, -1);
	// Points go in pairs, one segment each: a vertical one far from the unit, from 10 m down to -1
	// m, and one with equal ends inside the unit's box.
	const MOR::Point points[] = {{30000, 30000, 10000}, {30000, 30000, -1000}, {20100, 20200, 3500}, {20100, 20200, 3500}};
	MOR::Point out[2];
	// Filled beforehand, so a null in the first place shows that the call wrote it.
	VEX::GameObject* objects[2] = {unit, unit};
	CollisionQuery query;
	query.m_maskAny = VEX::cmTerrain | VEX::cmObstruction;
	EXPECT_EQ(VEX::CollideSegmentList(points, 4, out, query, objects, 0), 2);
	// The flat ground at 2 m comes back as z = 2000 in map units.
	EXPECT_EQ(out[0], (MOR::Point{30000, 30000, 2000}));
	EXPECT_EQ(objects[0], nullptr);
	EXPECT_EQ(objects[1], unit) << "a standing point inside the oriented box";
	// The same vertical segment crosses nothing but terrain, so for the object query it is a miss:
	// no hits, an invalid point and a null object.
	EXPECT_EQ(VEX::CollideSegmentsObjects(points, 2, out, VEX::cqfSingleResult, objects), 0);
	EXPECT_EQ(out[0], VEX::ptInvalidPos);
	EXPECT_EQ(objects[0], nullptr);
}

// A world still current when the process exits, its terrain object alive:
// the exit neither empties it through the pointer being destroyed nor loops.
TEST_F(ObjectCollidersTest, AWorldStillCurrentAtExitLetsTheProcessEnd)
{
	const auto run = [this] {
		VEX::SetObjectGeometry(nullptr); // the collider updates of the engine
		MakeClass("TerrainCollision");
		VEX::Terrain terrain;
		terrain.SetSize(9, 9, 0);
		terrain.InvalidateHeightAll();
		if (!world->GetTerrainObject())
			std::exit(2);
		// Drops the fixture's hold. std::exit does not unwind the stack or run TearDown, so the
		// world is still the current one when static objects are destroyed.
		world.reset();
		fuzz::ResetEntities(); // the fixture's, which no teardown frees here
		std::exit(0);
	};
	// The lambda runs in a child process, so its exit and its changes to global state do not reach
	// the other tests.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ObjectCollidersTest, ScriptsSeeTheDebugSettings)
{
	VEX::RegisterEngineVarFunctions(L);
	EXPECT_EQ(test::RunIn(L, "check(GetEngineVar(\"collision.\", \"debug\") == 0 and GetEngineVar(\"collision.\", \"debugShowAttaches\") == 1)"), "");
	// One nil clears all four names, as Lua fills the missing values of an assignment with nil.
	test::RunIn(L, "SetEngineVar, GetEngineVar, TouchEngineVar, EnumEngineVars = nil");
}

} // namespace
