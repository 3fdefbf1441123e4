// Line of fire: parameters and targets read from scripts, attack positions,
// the penetration walk, the seeded choice among equal lines, CheckLOF's
// result tables, area-attack targets and DebugLOS.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "VEX/collision/geCollision.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "game/tactics/Covers.h"
#include "game/tactics/VisibilityLOF.h"
#include "tests/game/tactics/visibilityTestSupport.h"

namespace {

using namespace VEX;
using MOR::nInvalidZ;
using MOR::Point;
using test::SlabAt;

// Script text that builds the point, for pasting coordinates computed here into a Lua chunk.
std::string P(int32_t x, int32_t y, int32_t z)
{
	return "point(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) + ")";
}

// Species "Human": a "Head" sphere of radius 300 at the Head spot (1000 up)
// and a "Torso" capsule from the Hips (500 up) to the Neck (900 up); target
// spots Head and Hips.
class LOFTest : public test::VisibilityMapTest {
protected:
	// The base goes first because Expect needs its Lua state. UpdateUnitColliders then turns the
	// table into the collider and target sets that the units of the tests are matched against by
	// species.
	void SetUp() override
	{
		VisibilityMapTest::SetUp();
		m_entity = MakeSpotEntity(
			{{test::vsHead, {0, 0, 1000}}, {test::vsNeck, {0, 0, 900}}, {test::vsHips, {0, 0, 500}}});
		Expect("UnitColliders = { Human = { BodyParts = { "
			   "  { id = 'Head', TargetSpots = {'Head'}, Colliders = { "
			   "    {Type = 'Sphere', Spot = 'Head', Radius = 300, TargetSpot = 'Head'} } }, "
			   "  { id = 'Torso', TargetSpots = {'Hips'}, Colliders = { "
			   "    {Type = 'Capsule', Spot1 = 'Hips', Spot2 = 'Neck', Radius = 250, TargetSpot = 'Hips'} } } } } } "
			   "UpdateUnitColliders()");
	}
	// The colliders made by DefendedObject are freed here, before the base tears down the fixture.
	// The exchange empties each slot as its collider is deleted, so the object is not left
	// pointing at freed memory.
	void TearDown() override
	{
		for (GameObject* object : m_componentObjects)
			if (ComponentCollider* c = object->GetComponentCollider())
				for (ComponentCollider::Slot& slot : c->m_slots)
					delete std::exchange(slot.m_collider, nullptr);
		// Lua fills the missing values of a multiple assignment with nil, so the single nil clears
		// every name in the list. It has to run while the base still holds the state.
		test::RunIn(L, "lofp, s, a, u1, u2, t, w, g_Units, g_Animals = nil");
		VisibilityMapTest::TearDown();
	}
	// Goes through the global lofp, so the table stays reachable after the pop; the next call
	// replaces it. The script text must be a Lua expression, usually a table constructor.
	LOFParams Read(const std::string& table)
	{
		EXPECT_EQ(test::RunIn(L, ("lofp = " + table).c_str()), "") << table;
		lua_getglobal(L, "lofp");
		LOFParams lp;
		ReadLOFParams(L, -1, lp);
		lua_pop(L, 1);
		return lp;
	}
	// An object of a class of its own, with the class flags.
	GameObject* SpawnOfClass(const char* cls, const Point& pos, uint32_t classFlags)
	{
		MakeClass(cls);
		// The flags are added to those the class has, and before the object is spawned.
		CStaticClass::Get(MOR::StrID(cls))->m_classFlags |= classFlags;
		return Spawn(cls, pos, efVisible);
	}
	// An object whose collider component holds one obstructing collider and
	// the penetrating defense.
	GameObject* DefendedObject(int32_t defense)
	{
		GameObject* o = Spawn("CombatObject", {5000, 5000, 0}, efVisible);
		// ChangeComponents returns the object to use from here on, so the old pointer is replaced.
		// The existing mask is or'ed in to keep the components the object already has.
		o = o->ChangeComponents(o->m_componentMask | 1u << ComponentBit::Collider);
		ComponentCollider* c = o->GetComponentCollider();
		c->m_slots[0].m_collider = MakeCollider(ckBox, cmObstruction);
		c->m_penetratingDefense = defense;
		// Recorded so that TearDown can delete the collider put into the slot above.
		m_componentObjects.push_back(o);
		return o;
	}
	// The owner of the last wall made, a global of the name.
	GameObject* LastWallOwner(const char* name)
	{
		// Takes the newest entry of m_colliders, so it must be called right after the Wall or
		// Block it is meant for, before another collider is made.
		GameObject* owner = m_colliders.back().first->GetOwner();
		owner->SetEnumFlags(owner->m_enumFlags | efVisible);
		PushObjectTable(L, owner);
		lua_setglobal(L, name);
		return owner;
	}
	GameObject* Human(int32_t i, int32_t j, const char* name)
	{
		// The invalid z marks a unit standing on the ground rather than at a height of its own.
		return SpawnSoldier({SlabAt(i), SlabAt(j), nInvalidZ}, "Human", m_entity, name);
	}

	Entity* m_entity = nullptr;
	std::vector<GameObject*> m_componentObjects;
};

TEST_F(LOFTest, ParametersFallBackFieldByField)
{
	struct Case {
		const char* table;
		// Plain function pointers are enough because the lambdas capture nothing.
		bool (*holds)(const LOFParams&);
	} cases[] = {
		{"{}", [](const LOFParams& p) {
			 // These are the values an empty table leaves. A negative range also falls back to
			 // 169200, but 0 is kept as given and 1e30, too large for an integer, reads as 0. A
			 // missing stance is 1, while the unknown stance 7 becomes 0.
			 return p.attackArea.maxRange == 169200 && p.stance == 1 && p.losStance == 1 && p.aimIK &&
				 p.outputCollisionsNorm && p.penetrationClass == -1 && p.maxPiercedObjects == 0 &&
				 p.attackArea.coneAngle == -1 && !p.stepPos.IsValid() && p.seed == 0;
		 }},
		{"{range = -5}", [](const LOFParams& p) { return p.attackArea.maxRange == 169200; }},
		{"{range = 0}", [](const LOFParams& p) { return p.attackArea.maxRange == 0; }},
		{"{range = 1e30}", [](const LOFParams& p) { return p.attackArea.maxRange == 0; }},
		{"{stance = 7}", [](const LOFParams& p) { return p.stance == 0 && p.losStance == 0; }},
		{"{stance = 'Crouch', los_stance = 'Prone'}", [](const LOFParams& p) { return p.stance == 2 && p.losStance == 3; }},
		{"{stance = 'Crouch'}", [](const LOFParams& p) { return p.losStance == 2; }},
		{"{aimIK = 0}", [](const LOFParams& p) { return p.aimIK; }},
		{"{aimIK = false}", [](const LOFParams& p) { return !p.aimIK; }},
		{"{prediction = true}", [](const LOFParams& p) { return p.prediction && !p.outputCollisionsNorm; }},
		{"{prediction = true, output_collisions_norm = true}", [](const LOFParams& p) { return p.outputCollisionsNorm; }},
		{"{penetration_class = '3', max_pierced_objects = 2.7, max_penetration_range = 5000}",
			[](const LOFParams& p) {
				// A numeric string is accepted as a number, and 2.7 is cut to 2.
				return p.penetrationClass == 3 && p.maxPiercedObjects == 2 && p.maxPenetrationRange == 5000;
			}},
		{"{ignore_smoke = 1, seed = -3}", [](const LOFParams& p) { return !p.ignoreSmoke && p.seed == -3; }},
		// An explicit origin without an attacker is also where the shot is
		// fired from.
		{"{attack_pos = point(600, 600, 1500)}",
			[](const LOFParams& p) {
				return p.attackPos == Point{600, 600, 1500} && p.stepPos == p.attackPos && !p.obj;
			}},
		{"{cone_angle = 5400, angle = 10800, min_range_2d = 300, range = 2000}",
			[](const LOFParams& p) {
				return p.attackArea.coneAngle == 5400 && p.attackArea.heading == 10800 &&
					p.attackArea.minRange2D == 300 && p.attackArea.maxRange == 2000;
			}},
	};
	// Flags take only booleans, and another value leaves the default: aimIK = 0 stays true and
	// ignore_smoke = 1 stays false. los_stance follows stance unless it is given itself.
	for (const Case& c : cases)
		EXPECT_TRUE(c.holds(Read(c.table))) << c.table;
	// With an attacker: its stance, slab and facing; the weapon's methods
	// answer what the table leaves out.
	GameObject* s = Human(3, 4, "s");
	s->SetAngle(5400, 0, 0);
	Spawn("CombatObject", {SlabAt(3), SlabAt(4), nInvalidZ}, efVisible, "w");
	// The weapon has only this one method, so the penetration class comes from it while the
	// pierced-object count keeps its 0.
	Expect("s.stance = 'Crouch' w.weapon = {GetPenetrationClass = function(self) return 4 end}");
	const LOFParams byObject =
		Read("{obj = s, weapon_visual = w, ignore_colliders = {s, 5, {}}, additional_colliders = s}");
	EXPECT_EQ(byObject.penetrationClass, 4);
	EXPECT_EQ(byObject.maxPiercedObjects, 0);
	EXPECT_EQ(byObject.stance, 2);
	EXPECT_EQ(byObject.losStance, 2);
	EXPECT_EQ(byObject.stepPos, (Point{SlabAt(3), SlabAt(4), nInvalidZ}));
	EXPECT_EQ(byObject.occupiedPos, byObject.stepPos);
	EXPECT_EQ(byObject.objAngle, 5400);
	// The number and the empty table in the list are dropped, leaving the unit.
	EXPECT_EQ(byObject.ignoreColliders.size(), 1u);
	// A single object is accepted in place of a list.
	EXPECT_EQ(byObject.additionalColliders.size(), 1u);
	// The object itself as the parameters.
	lua_getglobal(L, "s");
	LOFParams lp;
	ReadLOFParams(L, -1, lp);
	lua_pop(L, 1);
	// When an object is passed as the parameters it becomes its own attacker, and its stance field
	// set above is read like a table's.
	EXPECT_EQ(lp.obj, s);
	EXPECT_EQ(lp.stance, 2);
	EXPECT_EQ(lp.attackArea.maxRange, 169200);
}

TEST_F(LOFTest, TargetListsFillOneSlotPerElement)
{
	GameObject* s = Human(3, 4, "s");
	// The empty table stands for an element that is neither a point nor an object; it must still
	// take its place so that results line up with the script's list.
	Expect("lofp = {point(1000, 1000, 0), s, {}}");
	lua_getglobal(L, "lofp");
	TargetBodyList bodies;
	EXPECT_TRUE(ReadLOFTargets(L, -1, bodies, 0));
	lua_pop(L, 1);
	ASSERT_EQ(bodies.size(), 3u);
	// Slots count from 0, one below the Lua index of the element.
	for (int32_t i = 0; i < 3; ++i)
		EXPECT_EQ(bodies[size_t(i)].resultSlot, i);
	EXPECT_EQ(bodies[0].position, (Point{1000, 1000, 0}));
	EXPECT_EQ(bodies[1].object, s);
	EXPECT_EQ(bodies[2].object, nullptr);
	// A single value is no list; other values add nothing.
	bodies.clear();
	lua_getglobal(L, "s");
	// False only says the value was no list; the unit is still added as a body, which is the one
	// counted below.
	EXPECT_FALSE(ReadLOFTargets(L, -1, bodies, 0));
	lua_pushinteger(L, 5);
	EXPECT_FALSE(ReadLOFTargets(L, -1, bodies, 0));
	// Both the unit and the integer are still on the stack.
	lua_pop(L, 2);
	EXPECT_EQ(bodies.size(), 1u);
}

TEST_F(LOFTest, GeneratorDrawsWithArithmeticShifts)
{
	int64_t state = 0;
	// The exact numbers are fixed because a changed generator would change which line a given seed
	// picks.
	EXPECT_EQ(LOFRandomDraw(state), 0x21F5A9B2BCD060C4ull);
	// The state is passed by reference and moves on with each draw, so the same call now gives
	// another number.
	EXPECT_EQ(LOFRandomDraw(state), 0x17F523F7BFEDE29Cull);
	// Three equal torso lines and an eye line: one torso line remains, the
	// same one for the same seed, and the seeds do not all pick alike.
	LineOfFireList lines;
	for (int32_t k = 0; k < 4; ++k) {
		LineOfFire line;
		line.bodyPart = MOR::StrID("Torso");
		line.spotIndex = k;
		line.eye = k == 0;
		line.targetDistance = 100;
		lines.push_back(line);
	}
	LOFParams lp;
	std::set<int32_t> picks;
	for (int64_t seed = 0; seed < 16; ++seed) {
		int32_t first = -1;
		for (int repeat = 0; repeat < 2; ++repeat) {
			// The grouping shrinks the list and takes the generator's state by name, so each
			// repeat starts from a fresh copy of both.
			LineOfFireList copy = lines;
			int64_t s = seed;
			GroupLinesOfFire(copy, lp, s);
			ASSERT_EQ(copy.size(), 1u);
			EXPECT_FALSE(copy[0].eye);
			if (repeat == 0)
				first = copy[0].spotIndex;
			EXPECT_EQ(copy[0].spotIndex, first) << seed;
		}
		picks.insert(first);
	}
	// A choice that ignored the seed would leave a single entry here.
	EXPECT_GT(picks.size(), 1u);
	// With all segments wanted nothing is grouped, and even the eye line stays.
	lp.outputAllSegments = true;
	int64_t s = 0;
	GroupLinesOfFire(lines, lp, s);
	EXPECT_EQ(lines.size(), 4u);
}

// One segment along x from 0 toward a point at 3000; hits at the given
// distances through the given objects.
TEST_F(LOFTest, PenetrationRulesStopTheShot)
{
	GameObject* wall = DefendedObject(5);
	GameObject* plain = Spawn("CombatObject", {6000, 6000, 0}, efVisible);
	GameObject* smoke = SpawnOfClass("SmokeCloud", {7000, 7000, 0}, cfSmokeObj);
	HitSegment S;
	// Distances are measured from x = 0, so the target point lies at 3000, well before the
	// segment's end at 100000.
	S.start = S.origin = {0, 0, 1000};
	S.end = {100000, 0, 1000};
	S.targetPoint = {3000, 0, 1000};
	TargetBody body;
	// The target is a bare point, which is why the target hits in the table carry no object and
	// are known only by isTarget.
	body.InitFromPoint(S.targetPoint);
	// The sight values are zero throughout, so the differences between the rows come from the hits
	// and the parameters.
	const uint8_t los[2] = {0, 0};
	struct Hit {
		GameObject* object;
		int32_t distance;
		bool isTarget = false;
	};
	struct Case {
		// A targetDistance of -1 means the shot did not arrive, and a stopDistance of -1 that
		// nothing stopped it. In the first row defense 5 exceeds class 3 and the shot ends at
		// 1000; in the second 5 is enough, so it reaches 3000 with no hit recorded there. The hit
		// that stops the shot is included in consideredHits.
		const char* name;
		int32_t penetrationClass, maxPierced, maxRange;
		bool ignoreSmoke;
		std::vector<Hit> hits;
		int32_t targetDistance, stopDistance, lastObstacle;
		bool grazing;
		int32_t consideredHits;
	} cases[] = {
		{"defense above the class blocks", 3, 9, 100000, false, {{wall, 1000}}, -1, 1000, 1000, false, 1},
		{"class at the defense passes", 5, 1, 100000, false, {{wall, 1000}}, 3000, -1, 1000, false, 1},
		{"beyond the penetration range", 5, 2, 2000, false, {{wall, 1000}, {plain, 2500}}, -1, 2500, 2500, false, 2},
		{"one pierced too many", 5, 1, 100000, false, {{wall, 1000}, {plain, 2500}}, -1, 2500, 2500, false, 2},
		{"smoke grazes the target", 0, 0, 0, false, {{smoke, 500}, {nullptr, 3000, true}}, 3000, 3000, -1, true, 2},
		{"unless smoke is ignored", 0, 0, 0, true, {{smoke, 500}, {nullptr, 3000, true}}, 3000, 3000, -1, false, 2},
	};
	for (const Case& c : cases) {
		LOFParams lp;
		lp.penetrationClass = c.penetrationClass;
		lp.maxPiercedObjects = c.maxPierced;
		lp.maxPenetrationRange = c.maxRange;
		lp.ignoreSmoke = c.ignoreSmoke;
		SegmentHits hits;
		for (const Hit& h : c.hits) {
			SegmentHit hit;
			hit.object = h.object;
			hit.distance = h.distance;
			hit.isTarget = h.isTarget;
			hits.push_back(hit);
		}
		LineOfFire line;
		// The two integers bound the hits to walk, from 0 up to but not including the count.
		EvaluateLineOfFire(line, lp, body, S, hits.data(), 0, int32_t(hits.size()), los, false, {});
		EXPECT_EQ(line.targetDistance, c.targetDistance) << c.name;
		EXPECT_EQ(line.stopDistance, c.stopDistance) << c.name;
		// Smoke is no obstacle, so its rows keep -1 here even though the shot passed through it at
		// 500.
		EXPECT_EQ(line.lastObstacleDistance, c.lastObstacle) << c.name;
		EXPECT_EQ(line.grazing, c.grazing) << c.name;
		EXPECT_EQ(line.consideredHits, c.consideredHits) << c.name;
		if (c.hits[0].object == smoke) {
			// Smoke is passed over whether or not the parameters ignore it; ignoreSmoke only
			// decides whether what follows counts as grazed.
			EXPECT_TRUE(hits[0].ignored) << c.name;
			EXPECT_EQ(hits[0].grazing, !c.ignoreSmoke) << c.name;
		}
	}
	// Forced: the blocking wall before the target is passed over.
	LOFParams lp;
	// The same class and wall stopped the shot at 1000 in the first row, so only the forced flag
	// makes the difference.
	lp.penetrationClass = 3;
	SegmentHits hits;
	hits.push_back({});
	hits[0].object = wall;
	hits[0].distance = 1000;
	LineOfFire line;
	EvaluateLineOfFire(line, lp, body, S, hits.data(), 0, 1, los, true, {});
	EXPECT_EQ(line.targetDistance, 3000);
	// The hit stays in the list and is marked instead of being removed.
	EXPECT_TRUE(hits[0].ignored);
	// An adjacent cover object before the target does not stop the shot.
	LOFObjectList adjacent;
	adjacent.push_back(plain);
	hits[0].object = plain;
	// The forced run above set this mark on the same hit, so it is cleared before the next check
	// reads it.
	hits[0].ignored = 0;
	// The hit passes through the adjacent list and not through force, which is off here;
	// adjacentIgnored records that this happened.
	EvaluateLineOfFire(line, LOFParams{}, body, S, hits.data(), 0, 1, los, false, adjacent);
	EXPECT_TRUE(line.adjacentIgnored);
	EXPECT_EQ(line.targetDistance, 3000);
}

TEST_F(LOFTest, LinesCompareRuleByRule)
{
	// A positive result prefers the first line and a negative one the second. The fields are
	// changed one after another without a reset, so each sign flip shows that the new rule
	// outranks those tried before it.
	LineOfFire a, b;
	a.targetDistance = b.targetDistance = 100;
	a.los = b.los = 3;
	EXPECT_EQ(CompareLinesOfFire(a, b), 0);
	b.attackPosition = 1;
	EXPECT_GT(CompareLinesOfFire(a, b), 0); // the lower attack position
	// More enemy hits win over the lower attack position.
	b.enemyHits = 1;
	EXPECT_LT(CompareLinesOfFire(a, b), 0);
	// Fewer allies hit win over more enemies hit: 1 against 2 brings a back although b hits an
	// enemy.
	a.allyHits = 1;
	b.allyHits = 2;
	EXPECT_GT(CompareLinesOfFire(a, b), 0);
	a.lastObstacleDistance = 1200; // exactly 1200 decides nothing
	b.lastObstacleDistance = 1300;
	EXPECT_GT(CompareLinesOfFire(a, b), 0);
	// Below 1200 the distance starts to count against the line: 1100 loses to 1300, despite fewer
	// ally hits.
	a.lastObstacleDistance = 1100;
	EXPECT_LT(CompareLinesOfFire(a, b), 0);
	// Being the eye line as well does not bring a back.
	a.eye = true;
	EXPECT_LT(CompareLinesOfFire(a, b), 0);
}

TEST_F(LOFTest, AttackPositionsByStanceCoverAndRoom)
{
	Human(5, 5, "s");
	// The cover has to be in place before the positions are built, since the step-out position
	// depends on it.
	CoverMap::SetCover(PackStancePos({SlabAt(5), SlabAt(5), nInvalidZ}, 0),
		Byte(CoverHigh, CoverPass, CoverNone, CoverNone));
	auto build = [&](const char* table) {
		LOFParams lp = Read(table);
		AttackPositionList out;
		BuildAttackPositions(L, lp, out);
		return std::vector<AttackPosition>(out.begin(), out.end());
	};
	const Point own{SlabAt(5), SlabAt(5), nInvalidZ};
	// Three positions result: crouched on the own slab, standing one tile to the side of the
	// cover, and standing up with a line of sight required.
	std::vector<AttackPosition> crouch = build("{obj = s, stance = 'Crouch'}");
	ASSERT_EQ(crouch.size(), 3u);
	EXPECT_EQ(crouch[0].stance, 2);
	EXPECT_EQ(crouch[0].slabPos, own);
	EXPECT_EQ(crouch[1].stance, 1);
	EXPECT_EQ(crouch[1].slabPos, (Point{SlabAt(6), SlabAt(5), nInvalidZ}));
	// With 5400 to a quarter turn, 7200 allows 60 degrees to either side of 16200, which points
	// along -y.
	EXPECT_EQ(crouch[1].coneAngle, 7200);
	EXPECT_EQ(crouch[1].direction, 16200);
	EXPECT_EQ(crouch[2].stance, 1);
	EXPECT_TRUE(crouch[2].requiresLOS);
	EXPECT_FALSE(crouch[0].requiresLOS);
	// A unit that already stands needs no extra stand-up position, so the own slab and the
	// step-out remain; without covers or at an emplacement only the own slab does.
	EXPECT_EQ(build("{obj = s, stance = 'Standing'}").size(), 2u);
	EXPECT_EQ(build("{obj = s, stance = 'Standing', can_use_covers = false}").size(), 1u);
	EXPECT_EQ(build("{obj = s, stance = 'Crouch', emplacement_weapon = true}").size(), 1u);
	// As the scripts see them.
	Expect("s.stance = 'Crouch' local d = GetAttackDummies(s) "
		   "check(#d == 3 and d[1].stance == 'Crouch' and d[1].anim == -1 and d[1].obj == s and d[1].cone_angle == nil "
		   "and d[2].stance == 'Standing' and d[2].cone_angle == 7200 and d[2].angle == 16200 and d[3].angle == nil)");
	Expect("check(select('#', GetAttackDummies({attack_pos = point(600, 600, 0)})) == 0)",
		"VEX::l_GetAttackDummies: lof_params.obj");
	// Prone with room only toward +y (sector 2): the body can lie there, so
	// it fires into the opposite sector 6; the crouch fires everywhere else.
	for (const auto& [i, j] : {std::pair{4, 4}, {5, 4}, {6, 4}, {4, 5}, {6, 5}, {4, 6}, {6, 6}})
		Cells(test::kGround, 2 * i, 2 * j, 2 * i, 2 * j, 0);
	// Of the eight neighbouring slabs only (5, 6) is still walkable.
	std::vector<AttackPosition> prone = build("{obj = s, stance = 'Prone'}");
	ASSERT_EQ(prone.size(), 2u);
	// Sectors are bits: 1 << 6 is 64, and the crouch gets the other seven, 255 - 64 = 191, so the
	// two positions together cover each direction once.
	EXPECT_EQ(prone[0].sectorMask, 64);
	EXPECT_EQ(prone[1].stance, 2);
	EXPECT_EQ(prone[1].sectorMask, 191);
	// A large animal fires from its body's slabs, standing nowhere, without
	// aiming.
	Expect("s.body_type = 'Large animal'");
	// The same script stance gave 1 for a human body; here it is overridden.
	for (const AttackPosition& a : build("{obj = s, stance = 'Standing'}")) {
		EXPECT_EQ(a.stance, 0);
		EXPECT_FALSE(a.aimIK);
	}
}

// The single target lies 6600 - 600 = 6000 from the origin, so the second check's range of 2000
// leaves both elements outside the attack area. One target is answered with the result table
// itself, a list with a table per element.
TEST_F(LOFTest, CheckLOFNeedsAnAttackerOrAnOrigin)
{
	Expect("check(select('#', CheckLOF(point(6000, 600, 1000), {stance = 'Crouch'})) == 0)",
		"VEX::l_CheckLOF: lof_params.obj");
	// A target that is no point, object or list gives no result and no error message.
	Expect("check(select('#', CheckLOF(5, {attack_pos = point(600, 600, 1000)})) == 0)");
	// An origin alone: no attacker in the answer, the default stance.
	Expect("local r = CheckLOF(point(6600, 600, 1000), {attack_pos = point(600, 600, 1000), clamp_to_target = true}) "
		   "check(r.obj == nil and r.stance == 'Standing' and r.stuck == false and #r.lof == 1 "
		   "and r.lof[1].distance == 6000 and r.lof[1].stuck_pos == nil and r.clear_attacks == 0)");
	// A list answers per element, also for an element without lines.
	Expect("local r = CheckLOF({point(6600, 600, 1000), point(6600, 600, 1000)}, "
		   "{attack_pos = point(600, 600, 1000), range = 2000}) "
		   "check(#r == 2 and r[1].outside_attack_area and r[2].outside_attack_area_lof.target_pos == point(6600, 600, 1000))");
}

// The attacker at tile 2 fires along y = tile 5 at a unit on tile 12, through
// allies standing on tiles 5 and 8.
TEST_F(LOFTest, CheckLOFCountsAlliesSmokeAndTheTarget)
{
	// All four stand on row 5, so a shot along the row meets u1, then u2, then t.
	Human(2, 5, "a");
	Human(5, 5, "u1");
	Human(8, 5, "u2");
	Human(12, 5, "t");
	Expect("local team = {team_mask = 1, ally_mask = 1} a.team, u1.team, u2.team = team, team, team "
		   "u1.session_id = 'first' g_Units = {a, u1, u2, t}");
	// The origin's height of 1000 equals that of the Head spots, so the shot runs level through
	// the centre of each head sphere. Five objects may be pierced, enough for both allies.
	const std::string params = "{obj = a, attack_pos = " + P(SlabAt(2), SlabAt(5), 1000) +
		", ignore_los = true, forced_hit_on_eye_contact = false, max_pierced_objects = 5, "
		"max_penetration_range = 100000, output_collisions = true, output_ignored_hits = true, target_spot_group = 'Head'}";
	// Both allies count as hits, so the target is third in the 1-based list. With sight ignored
	// los is reported as -1, and two allies give 'multiple' instead of one unit's id.
	Expect(("local r = CheckLOF(t, " + params + ") local l = r.lof[1] "
		   "check(#r.lof == 1 and l.target_spot_group == 'Head' and l.target_spot == 'Head' and l.allyHit == 'multiple' "
		   "and l.ally_hits_count == 2 and l.target_hit_idx == 3 and r.los == -1 and r.ignore_los "
		   "and #l.hits == 3 and l.hits[1].obj == u1 and l.hits[1].ally_hit and l.hits[3].is_target)")
			   .c_str());
	// Only u1 is left as an ally in the line, so allyHit carries its session_id.
	Expect("u2.team = nil g_Units = {a, u1, t}");
	Expect(("local r = CheckLOF(t, " + params + ") check(r.lof[1].allyHit == 'first')").c_str());
	// Smoke between the attacker and its target: ignored, listed, and the
	// hits behind it graze.
	Expect("g_Units = {a, t}");
	// Wall makes its owner from m_wallClass, so the class and its smoke flag are set up before the
	// wall is placed.
	m_wallClass = MakeClass("SmokeCloud");
	CStaticClass::Get(MOR::StrID("SmokeCloud"))->m_classFlags |= cfSmokeObj;
	// The wall spans row 5 and reaches 3000, well above the shot at 1000, so the shot can't pass
	// beside or over it.
	Wall({SlabAt(4), SlabAt(4), 0}, {SlabAt(4) + 200, SlabAt(6), 3000});
	LastWallOwner("w");
	// target_hit_idx leaves out ignored hits: the smoke fills l.hits[1] and the target l.hits[2],
	// yet the index is 1. u1 and u2 still stand on the row, but without an entry in g_Units they
	// are not hit.
	Expect(("local r = CheckLOF(t, " + params + ") local l = r.lof[1] "
		   "check(l.target_hit_idx == 1 and r.clear_attacks == 1 and l.target_grazing_hit and r.target_grazing_hit "
		   "and l.hits[1].obj == w and l.hits[1].ignored and l.hits[1].grazing and l.hits[2].grazing)")
			   .c_str());
}

TEST_F(LOFTest, AreaAttackTargetsAreTheObjectsItReaches)
{
	// The calls below search the map grid for objects, so it must exist first.
	ASSERT_TRUE(MapGridExists());
	Expect("check(select('#', GetAreaAttackTargets(point(600, 600, 0), 'Standing', false)) == 0)",
		"VEX::l_GetAreaAttackTargets: Invalid Number of Arguments");
	Expect("check(select('#', GetAreaAttackTargets(point(600, 600, 0), 'Standing', 5, 1000)) == 0)",
		"VEX::l_GetAreaAttackTargets: Expected boolean or nil");
	// A unit behind a half wall is seen only at its upper point; a visible
	// barrel in the open fully; a hidden one never.
	MakeClass("Soldier", "{__ancestors = {HittableObject = true, Unit = true, CombatObject = true}}");
	Human(8, 5, "u1");
	// At 700 the wall stays below the Head spot at 1000 but above the Hips at 500, which leaves
	// only the upper part of u1 in view.
	Wall({SlabAt(7), 0, 0}, {SlabAt(7) + 200, 18000, 700});
	// The barrel takes over the global u2, which the checks below compare against.
	GameObject* barrel = Spawn("Destroyable", {SlabAt(3), SlabAt(9), nInvalidZ}, efVisible, "u2");
	ASSERT_NE(barrel, nullptr);
	Entity* barrelEntity = MakeSpotEntity({});
	// The entity has no spots, so this box is what gives the barrel an extent.
	barrelEntity->m_states[0].m_box = {{-300, -300, 0}, {300, 300, 900}};
	SetEntity(barrel, barrelEntity);
	// The same body without efVisible, so only the missing flag can keep it out of the answer.
	SetEntity(Spawn("Destroyable", {SlabAt(3), SlabAt(10), nInvalidZ}, 0), barrelEntity);
	// The call is left open so that each check can add its own arguments and the closing bracket.
	// Both targets lie toward +x from tile 2, which is why the cone around 10800 finds neither.
	const std::string from = "GetAreaAttackTargets(" + P(SlabAt(2), SlabAt(5), 0) + ", 'Standing', false, 12000";
	// The two lists run in parallel, and their order is not relied on.
	Expect(("local objs, kinds = " + from + ") "
		   "check(#objs == 2 and #kinds == 2) "
		   "for k, o in ipairs(objs) do check((o == u1 and kinds[k] == 1) or (o == u2 and kinds[k] == 2)) end")
			   .c_str());
	// A cone pointing away leaves both out.
	Expect(("check(#" + from + ", 0, 5400, 10800) == 0)").c_str());
	// The cover object the attacker stands at is left out when asked.
	m_wallClass = uint16_t(CStaticClass::IndexOf(MOR::StrID("Destroyable")));
	// Slab 3 is right beside the attacker's slab 2, which makes the block the cover it stands at.
	Block(3, 5, 3, 5, 3000);
	SetEntity(LastWallOwner("w"), barrelEntity);
	// Without the extra arguments the cover is a target like other objects; this shows that the
	// next check leaves out something that was there.
	Expect(("local objs = " + from + ") local found = false "
		   "for _, o in ipairs(objs) do found = found or o == w end check(found)")
			   .c_str());
	// The arguments add no minimum range, -1 for no cone, the slab the attacker occupies and the
	// flag that drops its cover.
	Expect(("local objs = " + from + ", 0, -1, 0, point(" + std::to_string(SlabAt(2)) + ", " +
			   std::to_string(SlabAt(5)) + "), true) "
		   "for _, o in ipairs(objs) do check(o ~= w) end")
			   .c_str());
}

TEST_F(LOFTest, DebugLOSListsEveryRayWithItsHits)
{
	const std::string args = P(SlabAt(8), SlabAt(5), 0) + ", " + P(SlabAt(2), SlabAt(5), 0);
	// A ray that meets nothing has no hits field at all, so scripts must test for nil and not for
	// an empty list.
	Expect(("local rays = DebugLOS(" + args + ") check(#rays == 12) "
		   "for _, r in ipairs(rays) do check(r.hits == nil and r.pos1 and r.pos2) end")
			   .c_str());
	// The wall stands between tiles 2 and 8 and runs along y for 18000, so each of the 12 rays has
	// to cross it.
	Wall({SlabAt(5), 0, 0}, {SlabAt(5) + 200, 18000, 3000});
	LastWallOwner("w");
	// Rays that are blocked are still listed, so the count stays 12.
	Expect(("local rays = DebugLOS(" + args + ") check(#rays == 12) "
		   "for _, r in ipairs(rays) do check(r.hits and r.hits[1].obj == w and r.hits[1].distance > 0) end")
			   .c_str());
	// Empty lists give an empty table rather than nil.
	Expect("check(#DebugLOS({}, {}) == 0)");
}

} // namespace
