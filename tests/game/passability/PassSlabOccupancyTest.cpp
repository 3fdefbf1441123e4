// Slab occupancy: which resting unit or target dummy stands on a slab, and
// the script questions built on it.
#include <gtest/gtest.h>

#include <string>

#include "game/passability/PassSlab.h"
#include "tests/game/tacticalTestSupport.h"

namespace slab_occupancy_test {

using MOR::Point;
using test::SlabAt;
// Places units and target dummies on the test map and asks which of them occupies a position,
// first through VEX::FindPosOccupant and then through the Lua functions built on slab occupancy.
// The native tests probe the exact reach of an occupant, the reach of a large animal and the
// precedence of a dummy. The script test links a unit to its dummy and checks that the answers
// name the unit.
constexpr int32_t NZ = MOR::nInvalidZ;

class SlabOccupancy : public test::TacticalMapTest {};

TEST_F(SlabOccupancy, RestingUnitsAndDummiesCoverTheirTileWithinTwoLevels)
{
	const Point q{SlabAt(5), SlabAt(5), 1400};
	struct Case {
		const char* what;
		const char* cls;
		uint32_t flags;
		Point at;
		bool occupies;
	} cases[] = {
		{"a resting unit 600 away", "Unit", VEX::efResting, {q.x + 600, q.y, 1400}, true},
		{"a resting unit 601 away", "Unit", VEX::efResting, {q.x, q.y - 601, 1400}, false},
		{"a moving unit on the spot", "Unit", 0, q, false},
		{"a dummy two levels above", "TargetDummy", 0, {q.x, q.y, 2800}, true},
		{"a dummy 1401 above", "TargetDummy", 0, {q.x, q.y, 2801}, false},
		{"a dummy 1400 below", "TargetDummy", 0, {q.x, q.y, 0}, true},
		{"a resting unit 1401 below", "Unit", VEX::efResting, {q.x, q.y, -1}, false},
	};
	for (const Case& k : cases) {
		VEX::GameObject* object = Spawn(k.cls, k.at, k.flags);
		// q lies at 1400 and a level is 700 high, so both limits are inclusive: 600 sideways and
		// 1400 up or down still count, 601 and 1401 do not.
		EXPECT_EQ(VEX::FindPosOccupant(q, nullptr, 0), k.occupies ? object : nullptr) << k.what;
		EXPECT_EQ(VEX::FindPosOccupant(q, &object, 1), nullptr) << k.what << ", ignored";
		// Each object goes before the next case spawns, otherwise it could answer the next query
		// in place of that case's object.
		object->Destroy(false);
	}
}

TEST_F(SlabOccupancy, ALargeAnimalCoversTheTilesAheadAndBehindAndADummyWinsOverAUnit)
{
	VEX::GameObject* animal = Spawn("TargetDummyLargeAnimal", {6600, 6600, 0});
	struct Case {
		int32_t angle;
		Point q;
		bool covered;
	} cases[] = {
		{0, {5400, 6600, 0}, true},   {0, {6600, 6600, 0}, true},  {0, {7800, 6600, 0}, true},
		{0, {8400, 6600, 0}, true},   {0, {8401, 6600, 0}, false}, {0, {6600, 7800, 0}, false},
		{2700, {5400, 5400, 0}, true}, {2700, {7800, 7800, 0}, true}, {2700, {6000, 6000, 0}, true},
		{2700, {7200, 7200, 0}, true}, {2700, {6000, 6001, 0}, false}, {2700, {7800, 6600, 0}, false},
	};
	for (const Case& k : cases) {
		// At angle 0 the animal reaches along x: the centre ahead is 6600 + 1200 = 7800 and its
		// tile ends at 8400, so 8401 is free. At 2700, an eighth of a turn, the reach lies on the
		// diagonal, so (7800, 7800) is covered and (7800, 6600) is not.
		animal->SetAngle(k.angle, 0, 0);
		EXPECT_EQ(VEX::FindPosOccupant(k.q, nullptr, 0) == animal, k.covered) << k.angle << ": " << k.q.x << ", " << k.q.y;
	}
	animal->Destroy(false);

	// Whichever the enumeration meets first, the dummy is the answer.
	const Point a{SlabAt(2), SlabAt(2), 0}, b{SlabAt(8), SlabAt(8), 0};
	Spawn("Unit", a, VEX::efResting);
	VEX::GameObject* first = Spawn("TargetDummy", a);
	VEX::GameObject* second = Spawn("TargetDummy", b);
	Spawn("Unit", b, VEX::efResting);
	EXPECT_EQ(VEX::FindPosOccupant(a, nullptr, 0), first);
	EXPECT_EQ(VEX::FindPosOccupant(b, nullptr, 0), second);
	EXPECT_EQ(VEX::FindPosOccupant({b.x, b.y, NZ}, nullptr, 0), second) << "z from the terrain";
}

TEST_F(SlabOccupancy, ScriptsAskWhoStandsWhereAndWhetherAUnitMayStandThere)
{
	const int32_t c = SlabAt(4);
	VEX::GameObject* dummy = Spawn("TargetDummy", {c, c, 0}, 0, "d");
	// This unit is not resting, so it does not occupy the slab itself; only its dummy d does.
	Spawn("Unit", {c, c, NZ}, 0, "u");
	Spawn("Unit", {SlabAt(6), c, 0}, VEX::efResting, "o");
	// Slab i has its own cell at 2 * i, so this blocks the ground of slab (9, 9). CanOccupy(u,
	// S(9), S(9)) is then refused although nobody stands there.
	Cells(test::kGround, 2 * 9, 2 * 9, 2 * 9, 2 * 9, 0);
	// The links go both ways: d.obj lets GetOccupiedBy answer u where d was found, and with
	// u.target_dummy set, ignoring u leaves d out as well, so u may occupy the slab its own dummy
	// covers.
	ASSERT_EQ(test::RunIn(L, "u.target_dummy = d d.obj = u o.obj = o S = function(i) return i * 1200 + 600 end"), "");
	const std::string checks =
		"check(IsOccupied(S(4), S(4)) == true and IsOccupied(S(4), S(4), 0) == true and IsOccupied(S(5), S(4)) == false) "
		"check(IsOccupied(point(S(6), S(4), 700)) == true) "
		"check(GetOccupiedBy(S(4), S(4)) == u and GetOccupiedBy(point(S(6), S(4))) == o) "
		"check(select('#', GetOccupiedBy(S(4), S(4), nil, u)) == 0 and select('#', GetOccupiedBy(point(S(4), S(4)), u)) == 0) "
		"check(select('#', GetOccupiedBy(S(5), S(4))) == 0) "
		"check(CanOccupy(u) == true and CanOccupy(o, S(4), S(4)) == false and CanOccupy(u, point(S(6), S(4))) == false) "
		"check(CanOccupy(u, S(9), S(9)) == false and CanOccupy(nil) == false and CanOccupy(nil, S(5), S(5)) == true) "
		"check(CanOccupy(u, 'x') == true)";
	EXPECT_EQ(test::RunIn(L, checks.c_str()), "");
	EXPECT_NE(test::RunIn(L, "IsOccupied(1200.0, 5)").find("'point' expected"), std::string::npos);
	EXPECT_NE(test::RunIn(L, "GetOccupiedBy('a')").find("'point' expected"), std::string::npos);
	dummy->Destroy(false);
	// With the dummy gone the slab is free, even though u is still standing on it.
	EXPECT_EQ(test::RunIn(L, "check(IsOccupied(S(4), S(4)) == false) S = nil"), "");
}

} // namespace slab_occupancy_test
