/*
 * Tests the game objects' attachment, spot, transform, ground height, surface, sound, particle and
 * saving code on a small map with one hand-built entity. The fixture swaps its own names, spots
 * and axes into the shared entity tables before a test and swaps the former ones back after it.
 * Test bodies mostly create objects through New, link them with Attach and compare positions,
 * angles or scales worked out by hand; two tests instead pin a running hash of many LocalToWorld
 * results. Tests that touch further globals, such as the realm, path contexts, random seed or
 * sound banks, put them back or clear them before they end.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crRandom.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geRealmRebuild.h"
#include "VEX/world/geWalkable.h"
#include "tests/VEX/entities/entityRenderTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

#include <gtest/gtest.h>

namespace {

using namespace VEX;

using test::kAttach;
constexpr uint32_t kExtra = 1u << ComponentBit::ExtraTransform;
// Spot types are asked for as the base plus the type's number in SetUp's m_spotTypes, which is
// also its place in the state's m_spotRanges: 1 for Hand, 2 for Muzzle.
constexpr int32_t kHand = kSpotTypeBase + 1, kMuzzle = kSpotTypeBase + 2;

// Objects on a map whose entity has, in state 1, three "Hand" spots at
// (100, 0, 0), (0, 100, 0) and (-100, 0, 0) (spots 1..3, 3 turned by 5400
// about z) and one "Muzzle" spot at (0, 0, 50) (spot 4).
class ObjectSpotTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		EntityTables& tables = GetEntityTables();
		// m_saved starts out empty, so each swap parks the shared table there and leaves an empty
		// one to fill. The spot type count is a plain number and is copied instead.
		std::swap(m_saved.m_stateNames, tables.m_stateNames);
		std::swap(m_saved.m_spotNames, tables.m_spotNames);
		std::swap(m_saved.m_spotTypes, tables.m_spotTypes);
		std::swap(m_saved.m_spotOffsets, tables.m_spotOffsets);
		std::swap(m_saved.m_spotAxes, tables.m_spotAxes);
		m_saved.m_spotTypeCount = tables.m_spotTypeCount;
		// The state index is not saved; it is emptied here and again in TearDown, so that no entry
		// made under one set of names is met under the other.
		tables.m_stateIndex.Clear();
		tables.m_stateNames = {MOR::StrID("idle"), MOR::StrID("stand")};
		// Spots refer to their names by position in this list, and position 0 is the empty name.
		// Hand is 2 and Muzzle 3 here, one more than their spot type numbers.
		tables.m_spotNames = {MOR::StrID::empty, MOR::StrID("Origin"), MOR::StrID("Hand"), MOR::StrID("Muzzle")};
		tables.m_spotTypes.Set(MOR::StrID("Origin"), 0);
		tables.m_spotTypes.Set(MOR::StrID("Hand"), 1);
		tables.m_spotTypes.Set(MOR::StrID("Muzzle"), 2);
		tables.m_spotTypeCount = 3;
		tables.m_spotOffsets = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, {0, 0, 50}};
		tables.m_spotAxes = {{0, 0, 4096}};

		// Entities live in the object arena, where offsets reach them.
		entity = new Entity;
		entity->m_name = MOR::StrID("SpotTestEntity");
		entity->m_meshes.resize(1);
		entity->m_states.resize(1);
		Entity::State& state = entity->m_states[0];
		state.m_name = MOR::StrID("stand");
		state.m_spotBegin = 1, state.m_spotEnd = 5;
		// A range packs the first spot into the low 16 bits and the end, which is not included,
		// into the high ones. range(1, 4) is 1 | 4 << 16 = 0x40001 and covers spots 1, 2 and 3;
		// range(0, 0) is empty, so Origin has no spot in this state.
		auto range = [](uint32_t first, uint32_t end) { return first | end << 16; };
		state.m_spotRanges = {range(0, 0), range(1, 4), range(4, 5)};
		state.m_box = {{-100, -100, 0}, {100, 100, 200}};
		entity->m_numOwnStates = 1;
		entity->m_stateMapSize = 2;
		// The map goes from the state number to a position in m_states counted from one, with 0
		// for a state the entity lacks. State 1 maps to 1, which is m_states[0].
		entity->m_stateMap = {0, 1};
		const uint16_t names[] = {0, 2, 2, 2, 3};
		entity->m_spots.resize(5);
		for (uint16_t i = 0; i < 5; ++i) {
			Entity::Attach& spot = entity->m_spots[i];
			spot.m_name = names[i];
			// The offset is an index into m_spotOffsets, not a position: spot 2 takes entry 2, (0,
			// 100, 0).
			spot.m_offset = i;
			// The low ten bits hold the scale in percent and the bits above them the matrix index,
			// here the value for no matrix.
			spot.m_scaleMatrix = kNoSpotMatrix << 10 | 100;
		}
		// Angles count 21600 to the full turn, so 5400 is a quarter.
		entity->m_spots[3].m_angle = 5400;
	}
	void TearDown() override
	{
		// The base fixture goes first: objects made by New hold an arena offset to the entity,
		// which must stay alive until they have been dealt with.
		ObjectMapTest::TearDown();
		delete entity;
		EntityTables& tables = GetEntityTables();
		std::swap(m_saved.m_stateNames, tables.m_stateNames);
		std::swap(m_saved.m_spotNames, tables.m_spotNames);
		std::swap(m_saved.m_spotTypes, tables.m_spotTypes);
		std::swap(m_saved.m_spotOffsets, tables.m_spotOffsets);
		std::swap(m_saved.m_spotAxes, tables.m_spotAxes);
		tables.m_spotTypeCount = m_saved.m_spotTypeCount;
		tables.m_stateIndex.Clear();
	}

	// A live root object at pos, with the test entity in state 1 unless bare.
	GameObject* New(const MOR::Point& pos, uint32_t mask = kAttach, bool bare = false)
	{
		// The mask chooses the components the record is allocated with, so a test that needs one
		// has to ask for it here. Entity and state are set before the components are initialised,
		// and the position before the object is put on the map. A position of ptInvalidPos is
		// accepted as well and gives an object off the map.
		GameObject* object = AllocateObjectRecord(mask);
		object->m_enumFlags = efAlive | efRoot;
		if (!bare) {
			object->m_entity = ObjectArena::ToOffset(entity);
			object->SetStateField(1);
		}
		InitComponents(object);
		object->SetStoredPos(pos);
		EXPECT_TRUE(MapInsertObject(object));
		return object;
	}
	// Gathers the direct children in the order of the parent's list; grandchildren are not
	// included.
	static std::vector<GameObject*> Children(GameObject* parent)
	{
		std::vector<GameObject*> children;
		parent->ForEachChild([&](GameObject* child) { children.push_back(child); });
		return children;
	}
	// Gives the object's attach offset block, or null while it has none. The object must have the
	// attach component, since its record is read without a check.
	static const AttachOffset* Block(GameObject* object)
	{
		return ObjectArena::FromOffset<AttachOffset>(object->GetComponentAttach()->m_offsetBlock);
	}

	Entity* entity = nullptr;

private:
	EntityTables m_saved;
};

// Attach returns null on success and an error text otherwise. The chain a, b, c is built first, so
// that a loop can be tried through the parent and through the grandparent.
TEST_F(ObjectSpotTest, AttachRefusesLoopsAndObjectsWithoutTheAttachRecord)
{
	GameObject* a = New({1000, 1000, 0});
	GameObject* b = New({2000, 1000, 0});
	GameObject* c = New({3000, 1000, 0});
	GameObject* bare = New({4000, 1000, 0}, 0);
	ASSERT_EQ(a->Attach(b, -1, false, false), nullptr);
	ASSERT_EQ(b->Attach(c, -1, false, false), nullptr);
	const struct {
		GameObject* parent;
		GameObject* child;
		const char* error;
	} cases[] = {
		{a, nullptr, "Invalid Parameter"},
		{a, a, "Invalid Parameter"},
		{c, a, "Invalid Parameter"}, // a is c's grandparent
		{b, a, "Invalid Parameter"},
		{a, bare, "Failed"},
		{bare, c, "Failed"},
	};
	for (const auto& k : cases) {
		const char* error = k.parent->Attach(k.child, -1, false, false);
		// A null result becomes the empty string, so an attach that wrongly succeeds shows up as a
		// mismatch with the expected text.
		EXPECT_STREQ(error ? error : "", k.error);
	}
	// The refused calls must leave the links as they were. c was also offered to the object
	// without the record, and still hangs on b.
	EXPECT_EQ(b->GetParent(), a);
	EXPECT_EQ(c->GetParent(), b);
	EXPECT_EQ(a->GetParent(), nullptr);
}

TEST_F(ObjectSpotTest, ChildrenAreListedInAttachOrderWithAppendAndReversedWithout)
{
	// Without append a new child goes to the front of the list, so attaching 0, 1, 2 lists 2, 1,
	// 0.
	for (bool append : {true, false}) {
		GameObject* parent = New({1000, 1000, 0});
		GameObject* children[] = {New({0, 0, 0}), New({0, 0, 0}), New({0, 0, 0})};
		for (GameObject* child : children)
			ASSERT_EQ(parent->Attach(child, -1, append, false), nullptr);
		const std::vector<GameObject*> order = Children(parent);
		const std::vector<GameObject*> expected =
			append ? std::vector<GameObject*>{children[0], children[1], children[2]}
				   : std::vector<GameObject*>{children[2], children[1], children[0]};
		EXPECT_EQ(order, expected) << append;
		// The same link again changes nothing; another parent takes the
		// child out of this one's list.
		children[1]->m_gameFlags &= ~gofDirtyTransform;
		EXPECT_EQ(parent->Attach(children[1], -1, append, false), nullptr);
		// The flag was cleared just before, so finding it still clear shows that the repeated
		// attach returned early and did not merely arrive at the same link.
		EXPECT_FALSE(children[1]->m_gameFlags & gofDirtyTransform);
		GameObject* other = New({5000, 1000, 0});
		ASSERT_EQ(other->Attach(children[1], -1, append, false), nullptr);
		EXPECT_EQ(Children(parent).size(), 2u);
		EXPECT_EQ(Children(other), std::vector<GameObject*>{children[1]});
		// An attached object is not a root; the flag New gave it is gone, and Detach sets it again
		// in the next test.
		EXPECT_FALSE(children[1]->m_enumFlags & efRoot);
	}
}

TEST_F(ObjectSpotTest, AttachedObjectsStandOnTheSpotWithTheOffsetAndFollowTheParent)
{
	GameObject* parent = New({1000, 1000, 0});
	GameObject* child = New({7000, 7000, 0});
	child->SetAttachOffset({50, 0, 0});
	ASSERT_EQ(parent->Attach(child, 1, false, false), nullptr);
	const int32_t t = child->GetObjectTime();
	// Spot 1 lies 100 along x from the parent and the offset adds 50: 1000 + 100 + 50 = 1150. The
	// stored position is moved there too, so the old 7000 is gone.
	EXPECT_EQ(child->GetPos(), (MOR::Point{1150, 1000, 0}));
	EXPECT_EQ(child->GetVisualPos(t), (MOR::Point{1150, 1000, 0}));
	// A duration of 0 makes the move take effect at once, so the position can be read at the same
	// time t.
	parent->SetPos({2000, 1000, 0}, t, 0);
	EXPECT_EQ(child->GetVisualPos(t), (MOR::Point{2150, 1000, 0}));
	parent->SetAngle(5400, t, 0);
	// The quarter turn takes the 150 along x to 150 along y, so both the spot and the offset turn
	// with the parent.
	EXPECT_EQ(child->GetVisualPos(t), (MOR::Point{2000, 1150, 0}));

	// Detaching with keep world leaves it where it was seen, turned as seen;
	// without, it keeps its stored attach point.
	const MOR::Point seen = child->GetVisualPos(t);
	const int32_t seenAngle = child->GetVisualAngle(t);
	parent->Detach(child, true);
	EXPECT_EQ(child->GetParent(), nullptr);
	EXPECT_TRUE(child->m_enumFlags & efRoot);
	EXPECT_EQ(child->GetComponentAttach()->m_spot, -1);
	// Detaching drops the offset block and sets the spot back to -1, so the offset of 50 plays no
	// part in the attach to spot 2 below.
	EXPECT_EQ(Block(child), nullptr);
	EXPECT_EQ(child->GetVisualPos(t), seen);
	EXPECT_EQ(child->GetAngle(), seenAngle);

	ASSERT_EQ(parent->Attach(child, 2, false, false), nullptr);
	const MOR::Point stored = child->GetPos();
	parent->Detach(child, false);
	EXPECT_EQ(child->GetPos(), stored);
	// Detaching what does not hang there does nothing.
	parent->Detach(child, true);
	EXPECT_EQ(child->GetPos(), stored);
}

// Seen from the parent, the child is (4000, 2000) away. Turned back a quarter that is (2000,
// -4000), and halved for the scale of 200 percent it is (1000, -2000), which spot 1 and the
// derived offset must make up between them. Whole-number rounding on the way accounts for the
// tolerance of 2.
TEST_F(ObjectSpotTest, AttachKeepingTheWorldTransformDerivesTheOffset)
{
	GameObject* parent = New({1000, 1000, 0});
	parent->SetAngle(5400, 0, 0);
	parent->SetScaleField(200);
	GameObject* child = New({5000, 3000, 0});
	child->SetAngle(1000, 0, 0);
	const int32_t t = child->GetObjectTime();
	ASSERT_EQ(parent->Attach(child, 1, false, true), nullptr);
	const MOR::Point seen = child->GetVisualPos(t);
	EXPECT_NEAR(seen.x, 5000, 2);
	EXPECT_NEAR(seen.y, 3000, 2);
	// The remainder makes an angle that is a whole turn more count as the same.
	EXPECT_NEAR(child->GetVisualAngle(t) % 21600, 1000, 2);
}

// An angle of 0, a zero axis and a zero offset with the invalid z are what an object without a
// block has, so setting them allocates nothing. The first value that differs makes the block.
TEST_F(ObjectSpotTest, AttachOffsetBlocksAreMadeOnlyForValuesThatNeedThem)
{
	GameObject* child = New({1000, 1000, 0});
	child->SetAttachAngle(0);
	child->SetAttachAxis({0, 0, 0});
	child->SetAttachOffset({0, 0, MOR::nInvalidZ});
	EXPECT_EQ(Block(child), nullptr);
	child->SetAttachAngle(21600 + 60);
	ASSERT_NE(Block(child), nullptr);
	// Whole turns are taken off and the sign is kept: 21660 becomes 60, and -21660 below becomes
	// -60, not 21540.
	EXPECT_EQ(Block(child)->m_angle, 60);
	// The new block starts with the vertical axis, 4096 being one. The zero axis passed earlier
	// left no trace.
	EXPECT_EQ((MOR::Point{Block(child)->m_axis[0], Block(child)->m_axis[1], Block(child)->m_axis[2]}),
			  (MOR::Point{0, 0, 4096}));
	child->SetAttachAngle(-21600 - 60);
	EXPECT_EQ(Block(child)->m_angle, -60);
}

TEST_F(ObjectSpotTest, TheAttachScaleMultipliesParentChildAndSpot)
{
	GameObject* parent = New({1000, 1000, 0});
	GameObject* child = New({1000, 1000, 0});
	GameObject* grandchild = New({1000, 1000, 0});
	parent->SetScaleField(50);
	child->SetScaleField(200);
	ASSERT_EQ(parent->Attach(child, 1, false, false), nullptr);
	ASSERT_EQ(child->Attach(grandchild, 2, false, false), nullptr);
	// Percentages multiply down the chain: parent 50, child 200 and spot 100 give 100. The
	// grandchild's own scale and its spot are both 100, so it has the same.
	EXPECT_EQ(child->GetComponentAttach()->m_cachedScale, 100);
	EXPECT_EQ(grandchild->GetComponentAttach()->m_cachedScale, 100);
	entity->m_spots[1].m_scaleMatrix = kNoSpotMatrix << 10 | 300;
	// The scale is cached in the attach record, and writing to the entity's spot does not refresh
	// it. The update runs from the parent down through the grandchild: 50 percent of 200 percent
	// of 300 percent is 300.
	parent->UpdateAttachScale();
	EXPECT_EQ(child->GetComponentAttach()->m_cachedScale, 300);
	EXPECT_EQ(grandchild->GetComponentAttach()->m_cachedScale, 300);
	EXPECT_EQ(child->GetSpotScale(2), 300);
}

// Code that shares this random state sees a different sequence whenever it is stepped, so a range
// of one spot must leave it alone.
TEST_F(ObjectSpotTest, RandomSpotsStepTheSharedStateOnlyForRangesOfSeveral)
{
	GameObject* object = New({1000, 1000, 0});
	const int64_t seed = MOR::AsyncGetSeed();
	MOR::AsyncSetSeed(12345);
	EXPECT_EQ(object->GetRandomSpot(1, kMuzzle), 4);
	EXPECT_EQ(MOR::AsyncGetSeed(), 12345);
	int64_t state = 12345;
	for (int i = 0; i < 20; ++i) {
		state = MOR::AsyncRandStep(state);
		// The state is stepped first and its remainder is then added to the first spot: remainder
		// 2 gives 1 + 2 = 3. The state is signed, and the cast keeps the remainder from turning
		// negative.
		EXPECT_EQ(object->GetRandomSpot(1, kHand), 1 + int32_t(uint64_t(state) % 3));
		EXPECT_EQ(MOR::AsyncGetSeed(), state);
	}
	// No spot of the type nor of the base type; no entity.
	EXPECT_EQ(object->GetRandomSpot(1, kSpotTypeBase), -1);
	EXPECT_EQ(New({0, 0, 0}, kAttach, true)->GetRandomSpot(1, kHand), -1);
	MOR::AsyncSetSeed(seed);
}

// For (1100, 1100, 0) the local point is (100, 100, 0), exactly 100 from spot 1 and from spot 2,
// and the lower number wins. (800, 1000) is (-200, 0) locally, 100 from spot 3, and its invalid z
// does not upset the comparison.
TEST_F(ObjectSpotTest, NearestSpotsCompareInTheLocalFrameAndKeepTheLowerIndexOnTies)
{
	GameObject* object = New({1000, 1000, 0});
	const struct {
		MOR::Point p;
		int32_t spot;
	} cases[] = {
		{{1100, 1100, 0}, 1}, // as near to 1 as to 2
		{{1000, 1150, 0}, 2},
		{{800, 1000, MOR::nInvalidZ}, 3},
	};
	for (const auto& k : cases)
		EXPECT_EQ(object->GetNearestSpot(1, kHand, k.p), k.spot) << k.p.x << ' ' << k.p.y;
	// Turned a quarter, spot 1 stands at +y.
	object->SetAngle(5400, 0, 0);
	// Spot 1 is now at (1000, 1100, 0), 50 from the point. Before the turn the same point chose
	// spot 2, so the answer depends on the object's angle.
	EXPECT_EQ(object->GetNearestSpot(1, kHand, {1000, 1150, 0}), 1);
	EXPECT_EQ(object->GetNearestSpotPlaneZ(1, kSpotTypeBase + 2, 40), 4);
}

TEST_F(ObjectSpotTest, LocalPointsRoundTripThroughSkewMirrorAndChain)
{
	GameObject* object = New({1000, 1000, 0}, kAttach | kExtra);
	// A skew of 500 adds half of the local x to z, so x = 1000 ends 500 higher. WorldToLocal has
	// to take that off again to get back to z = 0.
	object->GetComponentExtraTransform()->m_skewX = 500;
	MOR::Point p{1000, 0, 0};
	object->LocalToWorld(&p, 0, 1, false, false);
	EXPECT_EQ(p, (MOR::Point{2000, 1000, 500}));
	MOR::Point local;
	object->WorldToLocal(local, p, 0, false);
	EXPECT_EQ(local, (MOR::Point{1000, 0, 0}));

	GameObject* parent = New({5000, 5000, 0});
	GameObject* child = New({0, 0, 0});
	ASSERT_EQ(parent->Attach(child, -1, false, false), nullptr);
	parent->SetMirrored(true);
	MOR::Point q{0, 100, 0};
	parent->LocalToWorld(&q, 0, 1, false, false);
	// Mirroring flips the local y, so 100 lands at 5000 - 100.
	EXPECT_EQ(q, (MOR::Point{5000, 4900, 0}));
	child->SetMirrored(true);
	q = {0, 100, 0};
	child->LocalToWorld(&q, 0, 1, false, false);
	// The child stands at the parent's origin, and its own flip undoes the parent's: 100 to -100
	// and back to 100, hence 5100.
	EXPECT_EQ(q, (MOR::Point{5000, 5100, 0}));

	// Off the map every point is the invalid position.
	GameObject* away = New(ptInvalidPos);
	MOR::Point r[2] = {{1, 2, 3}, {4, 5, 6}};
	away->LocalToWorld(r, 0, 2, false, false);
	EXPECT_EQ(r[0], ptInvalidPos);
	EXPECT_EQ(r[1], ptInvalidPos);
}

// Every path of LocalToWorld over a spread of inputs, pinned by a hash of the
// results: axes unit, not unit, vertical either way and zero; angles on and
// off the quarter turns and out of the stored range; stored, interpolated and
// chained scales up to where the product wraps negative; skew and mirror; and
// points at the ends of the coordinate range.
TEST_F(ObjectSpotTest, LocalToWorldResultsArePinned)
{
	constexpr uint32_t kInterp = 1u << ComponentBit::Interpolation;
	std::vector<GameObject*> made;
	// These objects are not put on the map and not made by New, so they are collected and freed by
	// hand at the end of the test.
	auto make = [&](uint32_t mask, const MOR::Point& pos) {
		GameObject* object = AllocateObjectRecord(mask);
		object->m_enumFlags = efAlive | efRoot;
		InitComponents(object);
		object->SetStoredPos(pos);
		made.push_back(object);
		return object;
	};
	constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
	// 46341 squared is 2147488281, just past INT32_MAX, while 46340 squared still fits, so this
	// point sits where a 32-bit product begins to overflow.
	const MOR::Point points[] = {{0, 0, 0}, {1, -1, 1}, {-500, -300, 0}, {700, 400, 900}, {99, -99, 199},
		{123456, -654321, 77777}, {kMax, kMax, kMax - 1}, {kMin + 1, kMin + 1, kMin + 1}, {kMax, kMin + 1, 0},
		{46341, -46341, 46340}, {3, 5, MOR::nInvalidZ}, {-2000000, 1000000, MOR::nInvalidZ}};
	constexpr int kCount = int(std::size(points));
	// 4096 is the unit length. (0, 1000, 3972) is within a tenth of it while off the vertical, (3,
	// 4, 0) is only 5 long, and one axis uses both ends of the 16-bit range.
	const MOR::Point axes[] = {{0, 0, 4096}, {0, 0, -4096}, {0, 0, 0}, {0, 0, 7}, {4096, 0, 0}, {0, -1, 0},
		{0, 1000, 3972}, {1000, -3000, 500}, {-32768, 32767, 1}, {3, 4, 0}};
	const int16_t angles[] = {0, 1, 1234, 5400, 10800, 16200, 21599, -1, -5400, 32767, -32768};
	const uint32_t scales[] = {100, 0, 1, 37, 150, 1023};
	const int16_t skews[] = {0, 500, -32768, 32767};

	// Coordinates enter the hash one after another, so it depends on their order as well as their
	// values. Adding, removing or reordering a point, axis, angle, scale or case changes the
	// pinned number even when LocalToWorld still gives the same results.
	uint64_t hash = 14695981039346656037ull;
	auto mix = [&](const MOR::Point* out, int count) {
		for (int i = 0; i < count; ++i)
			for (int32_t v : {out[i].x, out[i].y, out[i].z})
				hash = (hash ^ uint32_t(v)) * 1099511628211ull;
	};
	// LocalToWorld overwrites its points in place, so each run works on a copy. With 12 points the
	// step of 5 checks 0, 5 and 10 singly: the origin, a large mixed point and one with the
	// invalid z.
	auto run = [&](GameObject* object, int32_t time, bool noScale) {
		MOR::Point out[kCount];
		std::copy(points, points + kCount, out);
		object->LocalToWorld(out, time, kCount, false, noScale);
		mix(out, kCount);
		// One point at a time gives the same as the batch.
		for (int i = 0; i < kCount; i += 5) {
			MOR::Point one = points[i];
			object->LocalToWorld(&one, time, 1, false, noScale);
			EXPECT_EQ(one, out[i]) << i;
		}
	};

	// Root objects: the stored axis, angle and scale.
	GameObject* root = make(kAttach | kExtra, {5000, -7000, 300});
	// The 10 axes, 11 angles and 6 scales make 660 cases, and the counter spreads the other
	// choices over them by remainder. Case 9 has the first axis, angle 1, scale 37 and skew 500,
	// is mirrored because 9 is divisible by 3, and is scaled because it is not divisible by 7.
	int cases = 0;
	for (const MOR::Point& axis : axes)
		for (int16_t angle : angles)
			for (uint32_t scale : scales) {
				root->m_axis[0] = int16_t(axis.x), root->m_axis[1] = int16_t(axis.y), root->m_axis[2] = int16_t(axis.z);
				root->m_angle = angle;
				root->SetScaleField(scale);
				const int16_t skew = skews[cases % 4];
				root->GetComponentExtraTransform()->m_skewX = skew;
				// The negation and division are done as int: a skew of -32768 gives 32768 / 3 =
				// 10922, which fits the 16-bit field again.
				root->GetComponentExtraTransform()->m_skewY = int16_t(-skew / 3);
				if (cases % 3 == 0)
					root->SetGameFlags(gofMirrored);
				else
					root->ClearGameFlags(gofMirrored);
				run(root, 0, cases % 7 == 0);
				++cases;
			}
	// Origins at the ends of the range, and on the ground.
	for (const MOR::Point& pos : {MOR::Point{kMax, kMax, kMax - 1}, MOR::Point{kMin + 1, kMin + 1, kMin + 1},
			 MOR::Point{100, 200, MOR::nInvalidZ}}) {
		// The rest of the transform is still that of the last case, number 659: axis (3, 4, 0),
		// angle -32768, scale 1023, skew 32767 and not mirrored.
		root->SetStoredPos(pos);
		run(root, 0, false);
	}

	// Interpolated scales, then a chain of three whose product overflows.
	GameObject* chain[3];
	for (GameObject*& object : chain)
		object = make(kAttach | kInterp, {-3000, 2000, 50});
	// This links the three into a chain, so a run on chain[2] goes through the transforms and
	// scales of both objects above it.
	Attach(chain[0], {chain[1]});
	Attach(chain[1], {chain[2]});
	chain[0]->m_axis[0] = 1000, chain[0]->m_axis[2] = 2000, chain[0]->m_angle = 3000;
	chain[2]->m_angle = 700;
	for (uint16_t from : {uint16_t(0), uint16_t(100), uint16_t(999), uint16_t(20000), uint16_t(65535)})
		for (int32_t time : {0, 250, 999, 1000})
			for (GameObject* object : chain) {
				// One object at a time gets the new scales and all three are then run, so a change
				// high in the chain is also hashed as its descendants see it. Values set in
				// earlier rounds stay in place and are part of the pinned result.
				ComponentInterpolation* interp = object->GetComponentInterpolation();
				interp->m_fromScale = from;
				interp->m_start[ComponentInterpolation::Scale] = 0;
				interp->m_duration[ComponentInterpolation::Scale] = 1000;
				// The end scale stays below 1024: 20000 ends at 544 and 65535 at 1023, so these
				// change over time, while 0, 100 and 999 end where they started.
				object->SetScaleField(uint32_t(from) % 1024);
				for (GameObject* target : chain)
					run(target, time, false);
			}
	EXPECT_EQ(hash, 0xf889f3854e703a23u) << std::hex << hash;
	for (GameObject* object : made)
		FreeObjectRecord(object);
}

// Eight corners at a time over random transforms, pinned by a hash: random
// axes (vertical ones included), angles, stored and interpolated scales,
// mirror, origins and points from small to the ends of the range, with and
// without the open visual position and the scale.
TEST_F(ObjectSpotTest, RandomCornerBatchesArePinned)
{
	constexpr uint32_t kInterp = 1u << ComponentBit::Interpolation;
	std::mt19937_64 random(103);
	// The engine's sequence is fixed by the C++ standard, but the results of the standard
	// distributions are not, so numbers are cut to a range with a plain remainder.
	auto pick = [&](uint64_t n) { return int64_t(random() % n); };
	// Mixes sizes: within 2000 of zero, about a million either way, any 32-bit value, the last
	// thousand values at either end, and multiples of 100. The multiples are computed in 64 bits,
	// reach about 3.36 billion and are cut to 32 bits by the cast.
	auto coord = [&]() -> int32_t {
		switch (pick(6)) {
		case 0: return int32_t(pick(4001) - 2000);
		case 1: return int32_t(pick(1 << 21) - (1 << 20));
		case 2: return int32_t(uint32_t(random()));
		case 3: return int32_t(INT32_MAX - pick(1000));
		case 4: return int32_t(INT32_MIN + pick(1000));
		default: return int32_t(100 * (pick(1 << 26) - (1 << 25)));
		}
	};
	// Braces evaluate their items from left to right, so x, y and z are drawn in that order. With
	// ground set no number is drawn for z, which shifts all later draws.
	auto point = [&](bool ground) { return MOR::Point{coord(), coord(), ground ? MOR::nInvalidZ : coord()}; };

	GameObject* root = AllocateObjectRecord(kAttach);
	GameObject* moving = AllocateObjectRecord(kAttach | kInterp);
	for (GameObject* object : {root, moving}) {
		object->m_enumFlags = efAlive | efRoot;
		InitComponents(object);
	}
	uint64_t hash = 14695981039346656037ull;
	for (int round = 0; round < 4000; ++round) {
		// Rounds 3, 7, 11 and so on take the interpolating object, a quarter of the 4000. Both
		// objects are reused, so each round sets axis, angle, scale, mirror flag and position
		// anew.
		GameObject* object = round % 4 == 3 ? moving : root;
		const bool vertical = pick(4) == 0;
		object->m_axis[0] = vertical ? 0 : int16_t(random());
		object->m_axis[1] = vertical ? 0 : int16_t(random());
		object->m_axis[2] = int16_t(random());
		object->m_angle = pick(8) == 0 ? 0 : int16_t(random());
		object->SetScaleField(uint32_t(pick(4) == 0 ? 100 : pick(1024)));
		if (pick(2))
			object->SetGameFlags(gofMirrored);
		else
			object->ClearGameFlags(gofMirrored);
		object->SetStoredPos(pick(3) == 0 ? point(pick(4) == 0) : MOR::Point{int32_t(pick(20000)), int32_t(pick(20000)), 0});
		if (object == moving) {
			ComponentInterpolation* interp = object->GetComponentInterpolation();
			// The object moves from the map's zero point to the position just stored, and its
			// scale starts anywhere in 16 bits.
			interp->m_fromPos = {0, 0, 0};
			interp->m_fromScale = uint16_t(random());
			// Both channels run from 0 to 1000 while the times drawn below go up to 1499, so about
			// a third of these rounds fall after the end.
			for (int channel : {ComponentInterpolation::Pos, ComponentInterpolation::Scale})
				interp->m_start[channel] = 0, interp->m_duration[channel] = 1000;
		}
		MOR::Point corners[8];
		for (MOR::Point& p : corners)
			p = point(pick(8) == 0);
		object->LocalToWorld(corners, int32_t(pick(1500)), 8, pick(2) != 0, pick(5) == 0);
		for (const MOR::Point& p : corners)
			for (int32_t v : {p.x, p.y, p.z})
				hash = (hash ^ uint32_t(v)) * 1099511628211ull;
	}
	EXPECT_EQ(hash, 0x7a96af9c88f55326u) << std::hex << hash;
	FreeObjectRecord(root);
	FreeObjectRecord(moving);
}

TEST_F(ObjectSpotTest, RelativeBoxesCoverAtLeastAUnitAndAreInvalidOffTheMap)
{
	GameObject* object = New({1000, 1000, 0});
	MOR::Box box;
	object->GetRelativeBox(box, {{10, 20, 30}, {10, 20, 30}}, 0, false);
	// A box whose corners coincide is widened by one unit on each axis, so that it is not empty.
	EXPECT_EQ(box, (MOR::Box{{1010, 1020, 30}, {1011, 1021, 31}}));
	object->GetRelativeBox(box, {{10, 20, 30}, {5, 25, 30}}, 0, false);
	// The corners may come in any order and are sorted per axis: x from 10 and 5 to 5 and 10. The
	// box has an extent in x and y, so z stays flat at 30 and is not widened.
	EXPECT_EQ(box, (MOR::Box{{1005, 1020, 30}, {1010, 1025, 30}}));
	object->GetObjectBBox(box);
	// The entity's box for state 1, 100 to each side and 200 high, placed at (1000, 1000, 0).
	EXPECT_EQ(box, (MOR::Box{{900, 900, 0}, {1100, 1100, 200}}));
	GameObject* away = New(ptInvalidPos);
	away->GetRelativeBox(box, {{0, 0, 0}, {10, 10, 10}}, 0, false);
	EXPECT_EQ(box, (MOR::Box{ptInvalidPos, ptInvalidPos}));
}

TEST_F(ObjectSpotTest, TheGroundOfObjectsOnSurfacesIsTheHigherOfWaterAndTerrain)
{
	GameObject* object = New({1000, 1000, 0});
	realm.terrainHeight = 300;
	realm.waterHeight = 500;
	// Without gofOnSurface the water at 500 is ignored and the terrain decides.
	EXPECT_EQ(object->GetGroundZ({1000, 1000, 0}), 300);
	object->SetGameFlags(gofOnSurface);
	EXPECT_EQ(object->GetGroundZ({1000, 1000, 0}), 500);
	realm.waterHeight = 100;
	EXPECT_EQ(object->GetGroundZ({1000, 1000, 0}), 300);
}

TEST_F(ObjectSpotTest, ObjectsFollowingAPassGridStandAtItsStepHeight)
{
	GameObject* object = New({1000, 1000, 0});
	realm.terrainHeight = 300;
	// The contexts, origin and playable box are globals used beyond this test, so copies are kept
	// and written back at the end.
	const std::vector<PathContext> saved = g_PathContext;
	const int32_t savedOrigin = g_PassOrigin;
	const MOR::Box savedPlayable = g_PlayableBox;
	g_PassOrigin = 0;
	g_PlayableBox = {{0, 0, MOR::nInvalidZ}, {6000, 6000, MOR::nInvalidZ}};
	PassGrid ground(10, 10, 1);
	g_PathContext.assign(1, PathContext{});
	// The context only points at the grid on this stack frame, so it has to be out of
	// g_PathContext before the test returns.
	g_PathContext[0].m_passGround = &ground;
	// The height equals x, a plane along which linear interpolation gives back x exactly. A level
	// surface could not tell an interpolated height from that of the nearest cell.
	SetWalkableSurfaceZService([](const MOR::Point& p) { return p.x; });
	object->SetGameFlags(Gof(18));
	EXPECT_EQ(object->GetGroundZ({1000, 1000, 0}), 1000) << "interpolated between cell centres";
	g_PathContext.clear();
	// The height service is still installed and would answer 1000; getting the terrain's 300 shows
	// that without a context it is not asked.
	EXPECT_EQ(object->GetGroundZ({1000, 1000, 0}), 300) << "no class: the walkable height";
	SetWalkableSurfaceZService(nullptr);
	g_PathContext = saved;
	g_PassOrigin = savedOrigin;
	g_PlayableBox = savedPlayable;
}

TEST_F(ObjectSpotTest, ObjectsAdjustingTheirZStandOnTheStepOfTheirVoxelLevel)
{
	GameObject* object = New({1000, 1000, 0});
	realm.terrainHeight = 300;
	object->SetGameFlags(gofAdjustZ | Gof(18));
	EXPECT_EQ(object->GetGroundZ({1000, 1000, 1500}), 1400) << "no stair: the floor of the level, before the pass grid";
	object->SetGameFlags(gofOnSurface);
	// The flags set earlier are still on, so this checks the order of the rules: gofOnSurface is
	// looked at before the voxel level, and the result is the terrain's 300.
	EXPECT_EQ(object->GetGroundZ({1000, 1000, 1500}), 300) << "surfaces first";
}

// What a rebuild's surface re-application asked of the object surfaces.
struct AppliedSurfaces {
	GameObject* object;
	MOR::Box vertices, types, pass;
	int32_t mask;
};
// The hook installed by the test captures nothing, so it reports through this list, which is
// emptied before each case.
std::vector<AppliedSurfaces> s_applied;

TEST_F(ObjectSpotTest, RebuildsApplyTheSurfacesOfTheObjectsThatReachTheBox)
{
	// The local realm hides the fixture's member of the same name for the rest of the test. The
	// global pointer must go back to the saved one before the local realm is destroyed.
	Realm* savedRealm = g_Realm;
	Realm realm;
	realm.m_terrain = std::make_unique<Terrain>();
	realm.m_terrain->SetSize(129, 129, 0); // 76800 units, pass origin 300
	realm.m_maxSurfRadius2D = 2000;
	g_Realm = &realm;
	const ApplyObjectSurfacesFn installed = SetApplyObjectSurfaces([](GameObject* object, const MOR::Box& vertices, const MOR::Box& types,
							  const MOR::Box& pass, int32_t mask) {
		s_applied.push_back({object, vertices, types, pass, mask});
	});
	entity->m_states[0].m_bsphereRadius = 500;
	entity->m_surfaceTypes = 1 << 4 | 1 << 0; // "Height" and "Collision" surfaces

	auto placed = [&](MOR::Point pos, uint32_t flags) {
		GameObject* object = New(pos);
		object->SetEnumFlags(flags);
		return object;
	};
	// Widened by 750, the box below spans 8850 to 12750 in x and 8850 to 11550 in y. With a radius
	// of 500, the object at 13400 begins at 12900 and is out, while the one at 12900 begins at
	// 12400 and is in. (9000, 9000) lies outside the plain box but inside the widened one.
	GameObject* near = placed({10000, 10000, 0}, efVisible | efApplyToGrids);
	GameObject* walkable = placed({10600, 10000, 0}, efVisible | efWalkable);
	placed({10000, 10000, 0}, efApplyToGrids);                  // not visible
	placed({13400, 10000, 0}, efVisible | efApplyToGrids);      // its radius stops short of the widened box
	placed({12900, 10000, 0}, efVisible | efApplyToGrids);      // its radius reaches the box, its surfaces do not
	GameObject* colliding = placed({9000, 9000, 0}, efVisible | efApplyToGrids | efCollision);
	// Objects count out to the pass margin (750) around the box.
	const MOR::Box box{{9600, 9600, MOR::nInvalidZ}, {12000, 10800, MOR::nInvalidZ}};

	struct Case {
		int32_t mask;
		std::vector<GameObject*> applied;
	};
	for (const Case& c : std::initializer_list<Case>{
			 {esHeight, {near, walkable, colliding}},
			 {esCollision, {colliding}}, // the Collision kind only counts with efCollision
			 {esTerrain, {}},
		 }) {
		s_applied.clear();
		ReapplySurfacesInBox(box, c.mask);
		std::vector<GameObject*> applied;
		for (const AppliedSurfaces& a : s_applied) {
			applied.push_back(a.object);
			EXPECT_EQ(a.mask, c.mask);
			// 129 vertices over 76800 units make cells of 600, so 9600 is vertex 16, 12000 is 20
			// and 10800 is 18. The box passed on is the one asked for, not the widened one.
			EXPECT_EQ(a.vertices, (MOR::Box{{16, 16, MOR::nInvalidZ}, {20, 18, MOR::nInvalidZ}}));
			EXPECT_EQ(a.pass, realm.m_terrain->WorldBoxToPassBox(box));
		}
		// The order in which objects are visited is not part of what is tested, so both lists are
		// sorted by address before comparing.
		std::sort(applied.begin(), applied.end());
		std::vector<GameObject*> expected = c.applied;
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(applied, expected) << c.mask;
	}
	SetApplyObjectSurfaces(installed);
	g_Realm = savedRealm;
	realm.m_terrain.reset(); // a realm without terrain has no map to tear down
}

TEST_F(ObjectSpotTest, SpotsOnAnimatedBonesMoveWithThePhase)
{
	EntityTables& tables = GetEntityTables();
	// SetUp does not swap these three tables, so the test keeps full copies and restores them
	// itself.
	const auto bones = tables.m_bones;
	const auto matrices = tables.m_spotMatrices;
	const auto cache = tables.m_spotTransformCache;
	tables.m_bones = {MOR::StrID::empty, MOR::StrID("hand")};
	tables.m_spotMatrices = {MOR::Matrix4::Identity()};
	Entity::State& stand = entity->m_states[0];
	stand.m_duration = 1000;
	test::Animate(stand);
	entity->m_spots[1].m_bone = 1;
	// Without the no-matrix value above the low ten bits, this selects matrix 0, the identity put
	// in above, at a scale of 100 percent.
	entity->m_spots[1].m_scaleMatrix = 100;

	GameObject* object = New({1000, 1000, 0});
	GameObject::SpotLoc loc;
	// Phase 500 is half of the state's 1000, and the angle of 2700 is half of a quarter turn.
	ASSERT_TRUE(object->GetSpotLoc(1, 500, 1, loc, 0, false, false));
	EXPECT_EQ(loc.pos, (MOR::Point{1500, 501, 1000}));
	EXPECT_NEAR(loc.angle, 2700, 1);
	// Through the spot cache, interpolated between the state's ends.
	loc = {};
	ASSERT_TRUE(object->GetSpotLoc(1, 500, 1, loc, 0, false, true));
	EXPECT_EQ(loc.pos, (MOR::Point{1500, 501, 1000}));
	// The cached call added one entry; the uncached call before it added none.
	EXPECT_EQ(tables.m_spotTransformCache.size(), cache.size() + 1);

	stand.m_renderData.Reset();
	tables.m_bones = bones;
	tables.m_spotMatrices = matrices;
	tables.m_spotTransformCache = cache;
}

TEST_F(ObjectSpotTest, SpotLocationsFollowTheChainsMirroringLockAndScale)
{
	GameObject* parent = New({1000, 1000, 0});
	GameObject* child = New({0, 0, 0});
	// Attached at spot -1 the child stands at the parent's origin, so (1000, 1000, 0) is the base
	// for the child's spots below, not its own (0, 0, 0).
	ASSERT_EQ(parent->Attach(child, -1, false, false), nullptr);
	GameObject::SpotLoc loc;

	// Mirroring counts up the chain: an even count sees the spot as it is.
	for (bool childMirrored : {false, true}) {
		parent->SetMirrored(true);
		child->SetMirrored(childMirrored);
		ASSERT_TRUE(parent->GetRelativeAttachSpotLoc(1, 0, child, 2, loc, false));
		EXPECT_EQ(loc.pos, (MOR::Point{0, childMirrored ? 100 : -100, 0})) << childMirrored;
	}
	parent->SetMirrored(false);
	child->SetMirrored(false);

	// The parent turned a quarter: the child's spot turns with it unless the
	// child's orientation is locked.
	parent->SetAngle(5400, 0, 0);
	ASSERT_TRUE(child->GetSpotLoc(1, 0, 1, loc, 0, false, false));
	// Spot 1's 100 along x points along y after the parent's quarter turn. With the lock below it
	// stays along x and the angle is 0, while the position still comes from the parent.
	EXPECT_EQ(loc.pos, (MOR::Point{1000, 1100, 0}));
	child->SetGameFlags(gofLockedOrientation);
	ASSERT_TRUE(child->GetSpotLoc(1, 0, 1, loc, 0, false, false));
	EXPECT_EQ(loc.pos, (MOR::Point{1100, 1000, 0}));
	EXPECT_EQ(loc.angle, 0);

	// Off the map: around the origin. Relative to itself: scaled by its own
	// scale. Spot -1: the transform unchanged and false.
	GameObject* away = New(ptInvalidPos);
	ASSERT_TRUE(away->GetSpotLoc(1, 0, 1, loc, 0, false, false));
	EXPECT_EQ(loc.pos, (MOR::Point{100, 0, 0}));
	away->SetScaleField(200);
	ASSERT_TRUE(away->GetRelativeAttachSpotLoc(1, 0, away, 1, loc, false));
	EXPECT_EQ(loc.pos, (MOR::Point{200, 0, 0}));
	EXPECT_FALSE(away->GetRelativeAttachSpotLoc(1, 0, away, -1, loc, false));
	// The call returns false but still fills in the location, so a caller that ignores the result
	// gets the plain transform.
	EXPECT_EQ(loc.pos, (MOR::Point{0, 0, 0}));
	// A spot's own turn adds to the orientation.
	ASSERT_TRUE(away->GetRelativeAttachSpotLoc(1, 0, away, 3, loc, false));
	EXPECT_EQ(loc.angle, 5400);
}

} // namespace

namespace {

using namespace VEX;

// Following an arc takes both records: the interpolation holds the running move and the curvature
// the circle it follows.
constexpr uint32_t kMotion = 1u << ComponentBit::Interpolation | 1u << ComponentBit::Curvature;

TEST_F(ObjectSpotTest, EntityChangesKeepOrReplaceTheStateAndInvalidateOnlyChangedSurfaces)
{
	// The new name becomes state number 2. It goes into the fixture's own table, so TearDown's
	// swap removes it again.
	GetEntityTables().m_stateNames.push_back(MOR::StrID("walk"));
	// A second entity with only "walk" (state 2), on a mesh with a walk
	// surface.
	Entity* other = new Entity;
	other->m_meshes.resize(1);
	other->m_meshes[0].m_numSurfaces = 1;
	other->m_surfaces.push_back({2, 0, 1, 0});
	other->m_states.resize(1);
	other->m_states[0].m_name = MOR::StrID("walk");
	other->m_numOwnStates = 1;
	other->m_stateMapSize = 3;
	// States 0 and 1 are missing from this entity, and state 2 is its m_states[0].
	other->m_stateMap = {0, 0, 1};

	GameObject* object = New({1000, 1000, 0});
	auto invalidations = [&] { return geometry.surfaceInvalidations.size(); };
	size_t seen = invalidations();
	// InvalidState asks to keep the present state where the entity has it. Nothing changes here or
	// in the next call, so no surface is invalidated.
	object->SetEntityAndState(entity, InvalidState);
	EXPECT_EQ(invalidations(), seen);
	object->SetEntityAndState(entity, 1);
	EXPECT_EQ(invalidations(), seen);

	// State 1 does not exist in the other entity, so the object ends in the one it does have,
	// number 2.
	object->SetEntityAndState(other, InvalidState);
	EXPECT_EQ(object->GetEntity(), other);
	EXPECT_EQ(object->GetState(), 2u);
	EXPECT_EQ(invalidations(), seen + 2);
	seen = invalidations();

	object->SetEntityAndState(nullptr, InvalidState);
	EXPECT_EQ(object->GetEntity(), nullptr);
	EXPECT_EQ(object->GetState(), 0u);
	EXPECT_EQ(invalidations(), seen + 2);

	// An unknown name without the error entity leaves none.
	object->SetEntityAndState(entity, 1);
	object->SetEntityByName(MOR::StrID("NoSuchEntityForSpotTest"));
	EXPECT_EQ(object->GetEntity(), nullptr);
	// The object was moved off this entity above, so nothing on the map refers to it when it is
	// deleted.
	delete other;
}

TEST_F(ObjectSpotTest, AMoveThatTurnsAQuarterFollowsAQuarterCircle)
{
	GameObject* object = New({1000, 1000, 0}, kAttach | kMotion);
	object->SetCurvature(true);
	// The turn and the move share their start and duration, and the turn is set first, so it is
	// already under way when SetPos begins the move.
	object->SetAngle(5400, 0, 1000);
	object->SetPos({2000, 2000, 0}, 0, 1000);
	// The record's fields are packed: read them by value.
	const ComponentCurvature* curve = object->GetComponentCurvature();
	const int32_t arc = curve->m_arcAngle, cx = curve->m_arcCenterX, cy = curve->m_arcCenterY;
	const int32_t r0 = curve->m_arcStartRadius, r1 = curve->m_arcEndRadius;
	EXPECT_EQ(arc, 5400);
	// A quarter turn from heading along x to heading along y fits a circle around (1000, 2000):
	// the start lies 1000 below the centre and the end 1000 to its right, so both radii are 1000.
	EXPECT_EQ(cx, 1000);
	EXPECT_EQ(cy, 2000);
	EXPECT_EQ(r0, 1000);
	EXPECT_EQ(r1, 1000);
	// Half-way the object is on the circle.
	const MOR::Point half = object->GetVisualPos(500);
	// On the arc the midpoint is near (1707, 1293). A straight move would pass (1500, 1500), only
	// about 707 from the centre, and fail.
	EXPECT_NEAR(std::hypot(half.x - 1000, half.y - 2000), 1000, 2);
	object->SetCurvature(false);
	const int32_t offArc = curve->m_arcAngle, offRadius = curve->m_arcStartRadius;
	EXPECT_EQ(offArc, 0);
	EXPECT_EQ(offRadius, 0);
}

TEST_F(ObjectSpotTest, TheMoveSpeedFollowsTheMoveStatesStepAndTime)
{
	GameObject* object = New({1000, 1000, 0}, kAttach | 1u << ComponentBit::Path);
	Entity::State& state = entity->m_states[0];
	state.m_duration = 2000;
	state.m_stepVector = {0, 3000, 0};
	ComponentPath* path = object->GetComponentPath();
	path->m_moveAnim = 1;
	// The modifier counts in thousandths, 1000 being full speed. The speed is per second: 3000 *
	// 1000 / 2000 = 1500, and half of that is 750.
	path->m_moveAnimSpeed = 500; // the speed modifier
	object->UpdateMoveSpeed();
	EXPECT_EQ(path->m_stepLen, 3000);
	EXPECT_EQ(path->m_speed, 750); // 3000 over 2000 ms at half speed
	EXPECT_TRUE(path->m_flags & pfDirty);
}

} // namespace

#include "BT/particles/btParticles.h"
#include "tests/BT/particles/particleHarness.h"
#include "tests/testSupport.h"
#include "VEX/objects/geClass.h"
#include "MOR/sound/geSound.h"

namespace {

using namespace VEX;

constexpr uint32_t kCustomData = 1u << ComponentBit::CustomData;
constexpr uint32_t kSound = 1u << ComponentBit::Sound;

TEST_F(ObjectSpotTest, ParticleSystemsNeedTheClassFlagAndCustomData)
{
	const uint16_t plain = MakeClass("SpotTestPlain"), particles = MakeClass("SpotTestParticles");
	Class(particles)->m_classFlags |= cfParticles;
	test::LuaState lua;
	// The loader returns an error text, and the empty string means that both systems were read.
	ASSERT_EQ(test::ReloadParticleSystems(lua, "{ { id = 'GameSmoke', game_time_animated = true }, { id = 'UiSparks' } }"),
			  "");
	const struct {
		uint16_t cls;
		uint32_t mask;
		const char* name;
		bool result, realTime;
	} cases[] = {
		{plain, kCustomData, "GameSmoke", false, false},
		{particles, 0, "GameSmoke", false, false},
		{particles, kCustomData, "", true, false},
		{particles, kCustomData, "NoSuchSystem", false, false},
		{particles, kCustomData, "GameSmoke", true, false},
		{particles, kCustomData, "UiSparks", true, true},
	};
	for (const auto& k : cases) {
		GameObject* object = New({1000, 1000, 0}, kAttach | k.mask, true);
		object->m_classIndex = k.cls;
		// The flag is set beforehand on each object, so GameSmoke, which is animated in game time,
		// has to clear it, while UiSparks must leave it on.
		object->SetGameFlags(gofRealTimeAnim);
		EXPECT_EQ(object->SetParSystem(MOR::StrID(k.name)), k.result) << k.name;
		if (ComponentCustomData* data = object->GetComponentCustomData(); data && k.cls == particles) {
			// The name is stored even when the call returns false: NoSuchSystem is refused and
			// still found here.
			EXPECT_EQ(data->m_string, MOR::StrID(k.name));
			EXPECT_EQ(data->m_dwCustom[0], 0u) << k.name;
			if (k.result && *k.name) {
				EXPECT_EQ(bool(object->m_gameFlags & gofRealTimeAnim), k.realTime) << k.name;
			}
		}
	}
	BT::ClearParticleSystemDefs();
}

TEST_F(ObjectSpotTest, SoundsTakeTheirDefaultsFromBankAndType)
{
	SoundType voices;
	voices.m_name = "SpotTestVoices";
	voices.m_radius2 = 9.0f;
	voices.m_fadeTime = 300;
	SoundType* type = AddSoundType(voices);
	SoundBank silent;
	silent.m_name = "SpotTestSilent";
	silent.m_type = type;
	silent.m_flags = SoundBank::kNoFile;
	AddSoundBank(silent);
	SoundBank steps;
	steps.m_name = "SpotTestSteps";
	steps.m_type = type;
	steps.m_volume = 800;
	// No weight for silence and a single file leave step1.wav as the one possible pick, so the
	// random choice cannot change the result.
	steps.m_silenceFrequency = 0;
	steps.m_files = {"step1.wav"};
	steps.m_frequencies = {1};
	AddSoundBank(steps);

	// Without the sound component there is nowhere to store the sound, and the call fails even for
	// a known bank.
	EXPECT_FALSE(New({1000, 1000, 0}, kAttach, true)->SetSound("SpotTestSteps", nullptr, 1000, -1, 0, -1));
	GameObject* object = New({1000, 1000, 0}, kAttach | kSound, true);
	// This points into the object's own record, so it shows the result of each later SetSound
	// without being fetched again.
	const ComponentSound* sound = object->GetComponentSound();

	// A bank without a file of its own stores no name and drops the file bit
	// the caller asked for.
	ASSERT_TRUE(object->SetSound("SpotTestSilent", nullptr, 1000, -1, 1, -1));
	EXPECT_EQ(sound->m_name, nullptr);
	EXPECT_EQ(sound->m_length, -1);
	EXPECT_FALSE(sound->m_flags & 0x200);
	EXPECT_TRUE(sound->m_flags & ComponentSound::kBankReference);
	EXPECT_TRUE(object->m_enumFlags & efAudible);

	ASSERT_TRUE(object->SetSound("SpotTestSteps", nullptr, 500, -1, 1, -1));
	EXPECT_STREQ(sound->m_name, "step1.wav");
	EXPECT_TRUE(sound->m_flags & 0x200);
	// The volume asked for is a share of the bank's, in thousandths: 800 * 500 / 1000 = 400.
	EXPECT_EQ(sound->m_volume, 400);
	EXPECT_EQ(sound->m_fadeTime, 300) << "a bank fades in as its type";
	EXPECT_EQ(sound->m_length, -1) << "no such file";
	EXPECT_EQ(sound->m_radius2, 9.0f);

	// A file of a type: the type's fade; a radius given in units.
	ASSERT_TRUE(object->SetSound("horn.wav", "SpotTestVoices", 700, -1, 0, 4000));
	EXPECT_STREQ(sound->m_name, "horn.wav");
	EXPECT_EQ(sound->m_fadeTime, 300);
	// The radius is stored squared and in thousands of units: 4000 gives 4 * 4 = 16. With -1, as
	// above, the type's 9 is used.
	EXPECT_EQ(sound->m_radius2, 16.0f);
	EXPECT_EQ(sound->m_volume, 700);

	EXPECT_FALSE(object->SetSound("horn.wav", "NoSuchType", 700, -1, 0, -1));
	// A failed call does not keep the former sound: horn.wav played before, and now the name is
	// null and the object is no longer audible.
	EXPECT_FALSE(object->m_enumFlags & efAudible);
	EXPECT_EQ(sound->m_name, nullptr);
	EXPECT_FALSE(object->SetSound("NoSuchBank", nullptr, 700, -1, 0, -1));
	ClearSoundBanks();
}

} // namespace

#include "MOR/streams/crBlock.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObjectPersist.h"

namespace {

using namespace VEX;

// The entity registry of the spot tests: their one entity.
class OneEntity final : public IEntityModel {
public:
	explicit OneEntity(Entity* entity) : m_entity(entity) {}
	// Compares with the name of the one entity it was given, which it does not own, and returns
	// null for others so that a lookup of an unknown name fails.
	Entity* FindEntity(MOR::StrID name) override { return name == m_entity->m_name ? m_entity : nullptr; }
	int32_t GetColorizationMaterialCount(Entity*) override { return 0; }
	int32_t GetSpotTypeCount() override { return 3; }

private:
	Entity* m_entity;
};

TEST_F(ObjectSpotTest, AnAttachSpotIsSavedByItsOrdinalAmongSameNamedSpots)
{
	OneEntity model(entity);
	SetEntityModel(&model);
	std::vector<MOR::StrID> typeNames = {MOR::StrID("Origin"), MOR::StrID("Hand"), MOR::StrID("Muzzle")};
	// The swap lends the test's type names to the shared table, and the same swap at the end takes
	// them back.
	std::swap(typeNames, GetEntityTables().m_spotTypeNames);
	GameObject* parent = New({1000, 1000, 0});
	GameObject* child = New({1000, 1000, 0});
	ASSERT_EQ(parent->Attach(child, 3, false, false), nullptr); // the third "Hand"

	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	MOR::RCPtr<MOR::PersistWriteStream> out;
	ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::FourCC("test"), kSaveGameVersion, 0x1000, 0), nullptr);
	// Only the parent is passed in. Its child is written along with it, as the reading below shows
	// by finding it attached.
	ASSERT_EQ(WriteObjectRef(*out, parent), nullptr);
	ASSERT_EQ(out->Finish(), nullptr);

	// As saved, then with the parent's state down to two hands.
	for (int32_t expected : {3, 2}) {
		// This shortens Hand to spots 1 and 2, as the end 3 is not included. The saved third Hand
		// no longer exists, and the child goes to the last one left, spot 2.
		if (expected == 2)
			entity->m_states[0].m_spotRanges[1] = 1 | 3 << 16;
		MOR::RCPtr<MOR::PersistReadStream> in;
		ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::FourCC("test"), 0x1000, 0), nullptr);
		GameObject* read = nullptr;
		ASSERT_EQ(ReadObjectRef(*in, read), nullptr);
		ASSERT_NE(read, nullptr);
		EXPECT_EQ(read->GetEntity(), entity);
		GameObject* readChild = nullptr;
		read->ForEachChild([&](GameObject* c) { readChild = c; });
		ASSERT_NE(readChild, nullptr);
		EXPECT_EQ(readChild->GetComponentAttach()->m_spot, expected);
		// Objects read back are not on the map yet; like those made by New they have to be
		// inserted, parent and child each.
		EXPECT_TRUE(MapInsertObject(read));
		EXPECT_TRUE(MapInsertObject(readChild));
	}
	// The model is a local variable, so the global pointer to it must be cleared before the test
	// returns.
	SetEntityModel(nullptr);
	std::swap(typeNames, GetEntityTables().m_spotTypeNames);
}

} // namespace
