// Unit body colliders and target spots: the rebuild from the scripts'
// tables with its skipped entries, spot lists, team relations and world
// positions of entity spots.
#include <gtest/gtest.h>

#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "game/tactics/Visibility.h"
#include "tests/game/tactics/visibilityTestSupport.h"

namespace {

using namespace VEX;
using MOR::Point;
using test::VisSpot;

class UnitCollidersTest : public test::VisibilityMapTest {};

std::vector<int32_t> SpotsOf(const MOR::fat_vector<int32_t, 64>& list) { return {list.begin(), list.end()}; }

TEST_F(UnitCollidersTest, RebuildSkipsMalformedEntriesAndStoresSharedSpotsOnce)
{
	// The bad Head entries come before the good one, so a rejected entry that still stored its
	// spot would show up: the one-spot capsule would put Neck ahead of Head in the species' list.
	Expect("const.DefaultTargetSpots = {'Head', 'Nope', 'Hips'} "
		   "UnitColliders = { Human = { BodyParts = { "
		   "  { id = 'Head', TargetSpots = {'Head', 'Nope'}, Colliders = { "
		   "    {Type = 'Sphere', Spot = 'Head', Radius = 0}, "                 // no radius
		   "    {Type = 'Capsule', Spot1 = 'Neck', Spot2 = 'Neck', Radius = 50}, " // one spot
		   "    {Type = 'sphere', Spot = 'Head', Radius = 100}, "               // unknown type
		   "    {Type = 'Sphere', Spot = 'Nope', Radius = 100}, "               // no spot
		   "    7, "                                                             // no table
		   "    {Type = 'Sphere', Spot = 'Head', Radius = 150, TargetSpot = 'Head'} } }, "
		   "  { id = 'Torso', Colliders = { "
		   "    {Type = 'Capsule', Spot1 = 'Neck', Spot2 = 'Hips', Radius = 200}, "
		   "    {Type = 'Capsule', Spot1 = 'Hips', Spot2 = 'Neck', Radius = 210.7} } }, "
		   "  'junk' } }, "
		   "  [1] = { BodyParts = {} }, Skipped = 5 } "
		   "UpdateUnitColliders()");
	const TargetSpotSet* defaults = FindTargetSpotSet(MOR::StrID());
	ASSERT_NE(defaults, nullptr);
	EXPECT_EQ(SpotsOf(defaults->spots), (std::vector<int32_t>{VisSpot(test::vsHead), VisSpot(test::vsHips)}));
	EXPECT_EQ(defaults->bodyParts.size(), 2u);
	// bodyParts runs parallel to spots. The default set belongs to no body part, so its ids are
	// the empty StrID.
	EXPECT_EQ(defaults->bodyParts[1], MOR::StrID());

	const UnitColliderSet* human = FindUnitColliderSet(MOR::StrID("Human"));
	ASSERT_NE(human, nullptr);
	EXPECT_EQ(SpotsOf(human->spots),
		(std::vector<int32_t>{VisSpot(test::vsHead), VisSpot(test::vsNeck), VisSpot(test::vsHips)}));
	// Five of Head's six entries are dropped and both Torso capsules are kept, 1 + 2 = 3; the
	// 'junk' body part adds nothing.
	ASSERT_EQ(human->colliders.size(), 3u);
	const UnitCollider& head = human->colliders[0];
	EXPECT_EQ(head.type, ucSphere);
	EXPECT_EQ(head.radius, 150);
	// spot1 and spot2 are indices into the set's spots list, not spot types. A sphere has no
	// second end, which is stored as -1.
	EXPECT_EQ(head.spot1, 0);
	EXPECT_EQ(head.spot2, -1);
	EXPECT_EQ(head.bodyPart, MOR::StrID("Head"));
	// Unlike spot1, targetSpot holds the spot type itself, so it must not be used to index spots.
	EXPECT_EQ(head.targetSpot, VisSpot(test::vsHead));
	// The two capsules share their spots' entries.
	EXPECT_EQ(human->colliders[1].type, ucCapsule);
	EXPECT_EQ(human->colliders[1].spot1, 1);
	EXPECT_EQ(human->colliders[1].spot2, 2);
	// The second capsule names the same ends in reverse, so it reuses entries 2 and 1 and the list
	// stays at three spots.
	EXPECT_EQ(human->colliders[2].spot1, 2);
	EXPECT_EQ(human->colliders[2].spot2, 1);
	// A fractional radius is cut, not rounded: 210.7 becomes 210.
	EXPECT_EQ(human->colliders[2].radius, 210);
	// This capsule names no TargetSpot, which reads as 0.
	EXPECT_EQ(human->colliders[2].targetSpot, 0);
	EXPECT_EQ(human->colliders[2].bodyPart, MOR::StrID("Torso"));

	// Target spots come from each body part's own TargetSpots: Head's list loses 'Nope', and Torso
	// has no list and so adds none.
	const TargetSpotSet* humanTargets = FindTargetSpotSet(MOR::StrID("Human"));
	ASSERT_NE(humanTargets, nullptr);
	EXPECT_EQ(SpotsOf(humanTargets->spots), (std::vector<int32_t>{VisSpot(test::vsHead)}));
	EXPECT_EQ(humanTargets->bodyParts[0], MOR::StrID("Head"));

	// A number key names the species of its text; a value that is no table
	// makes none.
	ASSERT_NE(FindUnitColliderSet(MOR::StrID("1")), nullptr);
	// An empty BodyParts still makes a species, so callers can find a set that has no colliders.
	EXPECT_TRUE(FindUnitColliderSet(MOR::StrID("1"))->colliders.empty());
	EXPECT_EQ(FindUnitColliderSet(MOR::StrID("Skipped")), nullptr);

	// Without EntitySpots both stores end empty.
	Expect("EntitySpots = nil UpdateUnitColliders()");
	// The rebuild does not keep the earlier sets when it has no spot names to resolve.
	EXPECT_TRUE(UnitColliderSets().Empty());
	EXPECT_TRUE(TargetSpotSets().Empty());
}

TEST_F(UnitCollidersTest, SpotListsSkipUnknownNamesAndReturnTheListLength)
{
	SpotList spots;
	ASSERT_EQ(test::RunIn(L, "spot_list = {'Head', 'nope', 'Hips'}"), "");
	lua_getglobal(L, "spot_list");
	// The result is the length of the script's list, 3, while only two spots are stored, so it
	// can't stand in for spots.size().
	EXPECT_EQ(ReadSpotList(L, spots), 3);
	EXPECT_EQ(SpotsOf(spots), (std::vector<int32_t>{VisSpot(test::vsHead), VisSpot(test::vsHips)}));
	lua_pop(L, 1);
	lua_pushinteger(L, 5);
	// A value that is no table gives 0 and also clears the two spots left from the read before.
	EXPECT_EQ(ReadSpotList(L, spots), 0);
	EXPECT_TRUE(spots.empty());
	// The integer pushed above is still on the stack.
	lua_settop(L, 0);
	test::RunIn(L, "spot_list = nil");
}

TEST_F(UnitCollidersTest, TeamRelationsPreferAllies)
{
	GameObject* observer = Spawn("Unit", {3000, 3000, 0}, 0, "u");
	GameObject* other = Spawn("Unit", {6000, 3000, 0}, 0, "o");
	struct Case {
		// Each row assigns both teams anew, so no mask carries over from the row before.
		const char* teams;
		int32_t relation;
	} cases[] = {
		{"u.team = {ally_mask = 1, enemy_mask = 1} o.team = {team_mask = 1}", 1},
		{"u.team = {ally_mask = 2, enemy_mask = 1} o.team = {team_mask = 3}", 1},
		{"u.team = {ally_mask = 2, enemy_mask = 1} o.team = {team_mask = 1}", 2},
		{"u.team = {ally_mask = 2, enemy_mask = 4} o.team = {team_mask = 1}", 0},
		{"u.team = {ally_mask = 1} o.team = nil", 0},
		{"u.team = 'x' o.team = {team_mask = 1}", 0},
	};
	// 1 is an ally, 2 an enemy and 0 neither; overlapping bits are enough. In the second row 2 & 3
	// is not zero, so the ally mask matches before the enemy mask counts; in the third 2 & 1 is 0
	// and the enemy mask 1 & 1 decides.
	for (const Case& c : cases) {
		ASSERT_EQ(test::RunIn(L, c.teams), "");
		EXPECT_EQ(GetTeamRelation(L, observer, other), c.relation) << c.teams;
		// GetTeamRelation has to leave the stack balanced on every path, including a missing team
		// or one that is no table.
		EXPECT_EQ(lua_gettop(L), 0);
	}
}

TEST_F(UnitCollidersTest, SpotsAreScaledMirroredTurnedAndMoved)
{
	Entity* entity = MakeSpotEntity({{test::vsHead, {100, 200, 300}}});
	// This is the spot's index within the entity's state, the form CalcEntitySpotsWorld takes; -1
	// means the state has no such spot.
	const int32_t head = FirstSpotOfType(entity, 0, VisSpot(test::vsHead));
	ASSERT_EQ(head, 0);
	EXPECT_EQ(FirstSpotOfType(entity, 0, VisSpot(test::vsHips)), -1);
	Point out;
	// Angle 0 leaves the tilted axis unused.
	CalcEntitySpotsWorld(entity, 0, 0, {1000, 1000, 500}, {4096, 0, 0}, 0, 200, true, &head, 1, &out);
	// Scale 200 doubles the offset to (200, 400, 600) and mirroring negates y, giving (1000 + 200,
	// 1000 - 400, 500 + 600).
	EXPECT_EQ(out, (Point{1200, 600, 1100}));
	CalcEntitySpotsWorld(entity, 0, 0, {1000, 1000, 500}, {0, 0, 4096}, 5400, 100, false, &head, 1, &out);
	// 5400 is a quarter turn, which takes the offset (100, 200) to (-200, 100); z keeps its 300.
	EXPECT_EQ(out, (Point{800, 1100, 800}));
	// A ground-marker z is the walkable surface (0 on the fixture map).
	CalcEntitySpotsWorld(entity, 0, 0, {1000, 1000, MOR::nInvalidZ}, {0, 0, 4096}, 0, 100, false, &head, 1, &out);
	EXPECT_EQ(out, (Point{1100, 1200, 300}));

	// Mirrored twice along the attach chain is not mirrored.
	const uint16_t cls = MakeClass("SpotHolder");
	GameObject* parent = GameObject::Create(cls, {3000, 3000, 0}, 1u << ComponentBit::Attach);
	GameObject* child = GameObject::Create(cls, {3000, 3000, 0}, 1u << ComponentBit::Attach);
	ASSERT_TRUE(parent && child);
	// Attach answers null on success.
	ASSERT_EQ(parent->Attach(child, -1, false, false), nullptr);
	SetEntity(child, entity);
	const int32_t type = VisSpot(test::vsHead);
	// The child is mirrored in both rounds, so only the parent's flag changes the sign of y: one
	// mirror gives -200, two cancel to 200.
	for (const auto& [mirrorParent, y] : {std::pair{false, -200}, std::pair{true, 200}}) {
		parent->SetMirrored(mirrorParent);
		child->SetMirrored(true);
		// The object version takes spot types, where the entity version above takes spot indices.
		CalcObjectSpotsWorld(child, 0, 0, {0, 0, 0}, 0, &type, 1, &out);
		EXPECT_EQ(out, (Point{100, y, 300})) << mirrorParent;
	}
}

} // namespace
