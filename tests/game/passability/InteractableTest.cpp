// Interaction positions: the slabs around an object within its range and
// floor window whose sight line meets only the object (or a part the
// scripts map to it), the fallback on impassable ground, and the batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VEX/objects/luaGameObject.h"
#include "game/passability/Interactable.h"
#include "tests/game/tactics/coversTestSupport.h"

namespace interactable_test {

using MOR::Point;
using test::SlabAt;
constexpr int32_t NZ = MOR::nInvalidZ;

// Puts doors and colliders into the test's physics world and turns the found positions into a
// sorted text, so that a whole result can be compared with one string.
class Interaction : public test::CoverMapTest {
protected:
	void SetUp() override
	{
		CoverMapTest::SetUp();
		m_doorClass = MakeClass("Door");
	}
	void TearDown() override
	{
		// A single nil clears all four globals, as Lua fills up missing values with nil. It has to
		// run before the base TearDown, while L is still usable.
		test::RunIn(L, "o, w, ResolveInteractableObject, ResolveInteractableVisualObjects = nil");
		CoverMapTest::TearDown();
	}
	// A door at pos (on the ground without z) as the global name, with a box
	// collider 600 wide and 1000 high around its position.
	VEX::GameObject* Door(const char* name, const Point& pos)
	{
		VEX::GameObject* door = VEX::GameObject::Create(m_doorClass, pos, 0);
		EXPECT_NE(door, nullptr);
		if (pos.z == NZ)
			door->m_gameFlags |= VEX::gofOnTerrain;
		// The box needs real numbers, so a door without z gets its collider from the ground height
		// of 0 up.
		const int32_t z = pos.z == NZ ? 0 : pos.z;
		Box(door, {pos.x - 300, pos.y - 300, z}, {pos.x + 300, pos.y + 300, z + 1000});
		VEX::PushObjectTable(L, door);
		lua_setglobal(L, name);
		return door;
	}
	// A box collider from a to b owned by owner (may be null).
	void Box(VEX::GameObject* owner, const Point& a, const Point& b)
	{
		VEX::ColliderDesc d;
		d.kind = VEX::ckBox;
		// The physics world counts in thousands of map units and the extent is half the size, so
		// both factors are 0.001 / 2. A door's box of 600 by 600 by 1000 gets the extent (0.3,
		// 0.3, 0.5).
		d.centre = glm::vec3(a.x + b.x, a.y + b.y, a.z + b.z) * 0.0005f;
		d.extent = glm::vec3(b.x - a.x, b.y - a.y, b.z - a.z) * 0.0005f;
		VEX::Collider* collider = VEX::MakeCollider(VEX::ckBox, VEX::cmDefaultObject);
		collider->Init(d);
		collider->SetOwner(owner);
		// The entry is stored first because AddCollider is given the second member of the stored
		// entry itself.
		m_colliders.push_back({collider, 0});
		m_world->AddCollider(collider, m_colliders.back().second);
	}
	// The tiles (i, j) of the positions, sorted, as text.
	static std::string Tiles(const std::vector<VEX::InteractJob>& results)
	{
		// Integer division turns a slab centre back into its index, 6600 / 1200 = 5. A height is
		// appended only if the position has one, as in "4,5:700".
		std::vector<std::string> tiles;
		for (const VEX::InteractJob& r : results)
			tiles.push_back(std::to_string(r.position.x / 1200) + "," + std::to_string(r.position.y / 1200) +
							(r.position.z == NZ ? "" : ":" + std::to_string(r.position.z)));
		// The order is that of text, so "10,1" comes before "4,4"; expected strings must be
		// written that way.
		std::sort(tiles.begin(), tiles.end());
		std::string text;
		for (const std::string& t : tiles)
			text += (text.empty() ? "" : " ") + t;
		return text;
	}
	std::string Positions(VEX::GameObject* object)
	{
		std::vector<VEX::InteractJob> results;
		VEX::GetInteractPositions(L, &object, 1, results);
		return Tiles(results);
	}
	uint16_t m_doorClass = 0;
	// Collects log output during a test, so that a test can prove that its calls logged nothing.
	test::LogCapture m_log;
};

TEST_F(Interaction, TheSlabsWithinRangeSeeTheObjectUnlessSomethingElseIsInTheWay)
{
	VEX::GameObject* door = Door("o", {SlabAt(5), SlabAt(5), NZ});
	// The range is taken per axis: (4, 4) is 1697 away on the diagonal but 1200 along each axis.
	// Range 1 therefore gives 3 by 3 slabs, and range 2 below gives 5 by 5.
	EXPECT_EQ(Positions(door), "4,4 4,5 4,6 5,4 5,5 5,6 6,4 6,5 6,6") << "range 1: within 1500 of its tile's centre";
	ASSERT_EQ(test::RunIn(L, "o.range_in_tiles = 2"), "");
	std::vector<VEX::InteractJob> results;
	VEX::GetInteractPositions(L, &door, 1, results);
	EXPECT_EQ(results.size(), 25u);
	ASSERT_EQ(test::RunIn(L, "o.range_in_tiles = nil"), "");

	// A wall between (6, 5) and the door; a collider of no object before
	// (4, 5).
	Wall({7150, SlabAt(5) - 100, 0}, {7200, SlabAt(5) + 100, 2000});
	Box(nullptr, {5950, SlabAt(5) - 100, 0}, {6000, SlabAt(5) + 100, 2000});
	EXPECT_EQ(Positions(door), "4,4 4,6 5,4 5,5 5,6 6,4 6,6");
	// The scripts map the wall back to the door: that slab sees it again.
	ASSERT_EQ(test::RunIn(L, "function ResolveInteractableObject(obj) return obj, {o} end"), "");
	// Slab (4, 5) stays out: the collider before it has no owner, so there is no object that the
	// scripts could map to the door.
	EXPECT_EQ(Positions(door), "4,4 4,6 5,4 5,5 5,6 6,4 6,5 6,6");
}

TEST_F(Interaction, OnlySlabFloorsNearTheObjectsFloorCount)
{
	// The ground's slabs within [-350, 1700] of z + 350; without any the
	// object, on no pass slab, gets at most the nearest passable one.
	for (const auto& [z, seen] : {std::pair{1350, true}, {1351, false}, {-700, true}, {-701, false}}) {
		// With the ground at 0, 1350 + 350 is exactly 1700 and 1351 is one too high; -700 + 350 is
		// exactly -350 and -701 is one too low.
		VEX::GameObject* door = VEX::GameObject::Create(m_doorClass, {SlabAt(5), SlabAt(5), z}, 0);
		std::vector<VEX::InteractJob> results;
		VEX::GetInteractPositions(L, &door, 1, results);
		// Outside the window the check accepts no result or one, but never more.
		EXPECT_EQ(results.size(), seen ? 9u : std::min<size_t>(results.size(), 1)) << z;
		EXPECT_EQ(Tiles(results).find("4,4") != std::string::npos, seen) << z;
		door->Destroy(false);
	}
}

TEST_F(Interaction, AnObjectWithoutPositionsOnImpassableGroundGetsTheNearestPassableOne)
{
	VEX::GameObject* door = Door("o", {SlabAt(5), SlabAt(5), NZ});
	// Range 0 leaves the object's own slab as the one candidate, so a single blocked sight line
	// empties the result.
	ASSERT_EQ(test::RunIn(L, "o.range_in_tiles = 0"), "");
	Wall({SlabAt(5) - 100, SlabAt(5) - 100, 1100}, {SlabAt(5) + 100, SlabAt(5) + 100, 1200});
	EXPECT_EQ(Positions(door), "") << "on passable ground, its one slab blocked from sight";
	Block(5, 5, 5, 5, 0);
	std::vector<VEX::InteractJob> results;
	VEX::GetInteractPositions(L, &door, 1, results);
	ASSERT_EQ(results.size(), 1u);
	EXPECT_EQ(results[0].object, door);
	// Squares are compared, so the limit is a distance of 2400, two slabs.
	EXPECT_LE(results[0].position.Dist2({SlabAt(5), SlabAt(5), NZ}), uint64_t(2400 * 2400));
	EXPECT_FALSE(VEX::IsPassSlabAt({SlabAt(5), SlabAt(5), NZ}, nullptr));
}

TEST_F(Interaction, VisualPartsAddTheirSurroundingsAndBatchesGiveWhatOneTaskGives)
{
	VEX::GameObject* door = Door("o", {SlabAt(3), SlabAt(3), NZ});
	Spawn("TargetDummy", {SlabAt(3), SlabAt(9), NZ}, 0, "d");
	VEX::GameObject* part = Door("w", {SlabAt(9), SlabAt(3), NZ});
	ASSERT_EQ(test::RunIn(L, "function ResolveInteractableVisualObjects(obj) return {w, o} end "
							 "TargetDummies = {[w] = d}"),
			  "");
	const std::string tiles = Positions(door);
	EXPECT_NE(tiles.find("3,3"), std::string::npos);
	EXPECT_NE(tiles.find("3,9"), std::string::npos) << "around the part's dummy";
	EXPECT_EQ(tiles.find("9,3"), std::string::npos) << "the part itself is replaced";
	EXPECT_NE(Positions(part).find("9,3"), std::string::npos) << "its own position first";
	// The function would add w and o to every object, so it is removed before the batches are
	// compared.
	ASSERT_EQ(test::RunIn(L, "ResolveInteractableVisualObjects = nil"), "");

	std::vector<VEX::GameObject*> doors;
	for (int32_t j = 0; j < 6; ++j)
		for (int32_t i = 0; i < 6; ++i)
			doors.push_back(VEX::GameObject::Create(m_doorClass, {SlabAt(2 * i + 1), SlabAt(2 * j + 1), 0}, 0));
	std::vector<VEX::InteractJob> inline_, batched;
	// The trailing 1 asks for a single task; the call below leaves the number to its default.
	VEX::GetInteractPositions(L, doors.data(), int32_t(doors.size()), inline_, 1);
	VEX::GetInteractPositions(L, doors.data(), int32_t(doors.size()), batched);
	// This has to be an ASSERT, since the loop below indexes both lists with the length of the
	// first.
	ASSERT_EQ(inline_.size(), batched.size());
	// More than four positions per door on average, so the comparison can't pass on empty or
	// nearly empty lists.
	EXPECT_GT(inline_.size(), 36u * 4);
	for (size_t i = 0; i < inline_.size(); ++i) {
		// Results are compared index by index: splitting the work must change neither the
		// positions nor their order.
		EXPECT_EQ(inline_[i].objectIndex, batched[i].objectIndex) << i;
		EXPECT_EQ(inline_[i].position, batched[i].position) << i;
	}
}

TEST_F(Interaction, ScriptsGetPointsForOneObjectAndARunPerObjectOfAList)
{
	Door("o", {SlabAt(5), SlabAt(5), NZ});
	Door("w", {SlabAt(1), SlabAt(1), NZ});
	test::RunIn(L, "w.range_in_tiles = 0");
	Block(1, 1, 1, 1, 0);
	Block(1, 1, 2, 2, 0);
	// The empty table in the list is skipped without an entry, while o is listed twice and gets a
	// run each time. An object without positions gives false. A list with a number in it, an empty
	// list and a missing argument return no value at all.
	const std::string checks =
		"local p = GetInteractablePos(o) "
		"check(#p == 9 and IsPoint(p[1])) "
		"local l = GetInteractablePos({o, {}, w, o}) "
		"check(#l == 3 and #l[1] == 9 and #l[3] == 9, 'one entry per object read') "
		"check(l[2] == false or #l[2] == 1, 'w: none, or the nearest passable') "
		"check(select('#', GetInteractablePos({o, 5})) == 0 and select('#', GetInteractablePos({})) == 0) "
		"check(select('#', GetInteractablePos(5)) == 0 and select('#', GetInteractablePos()) == 0)";
	EXPECT_EQ(test::RunIn(L, checks.c_str()), "");
	// The wrong arguments above must be turned down silently.
	EXPECT_EQ(m_log.TakeLines(), "");
}

} // namespace interactable_test
