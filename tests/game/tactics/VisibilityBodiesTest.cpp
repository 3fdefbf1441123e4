// Target bodies and segment hits: GetBodyHitArea's results and reports, the
// body test's choice of collider and its skipped bodies, the obstacle test
// against walls and hidden landmines, and the stored area-attack hit
// positions.
#include <gtest/gtest.h>

#include "VEX/collision/geCollision.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "game/tactics/VisibilityBodies.h"
#include "tests/game/tactics/visibilityTestSupport.h"

namespace {

using namespace VEX;
using MOR::Point;
using test::VisSpot;

// Species "Human": a "Head" sphere of radius 300 at the Head spot (1000 up)
// and a "Torso" capsule of radius 250 from the Hips spot (500 up) to the
// Neck spot (900 up); target spots Head and Hips. s is a Human at (2000,
// 2000, 0).
class BodyHitTest : public test::VisibilityMapTest {
protected:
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
		m_soldier = SpawnSoldier({2000, 2000, 0}, "Human", m_entity, "s");
		ASSERT_NE(m_soldier, nullptr);
	}
	void TearDown() override
	{
		test::RunIn(L, "s, s2 = nil");
		VisibilityMapTest::TearDown();
	}
	TargetBody Body(GameObject* object)
	{
		TargetBody body;
		body.InitFromObject(L, object);
		return body;
	}
	static HitSegment Segment(const Point& a, const Point& b)
	{
		HitSegment s;
		s.start = s.origin = a;
		s.end = s.targetPoint = b;
		return s;
	}

	Entity* m_entity = nullptr;
	GameObject* m_soldier = nullptr;
};

TEST_F(BodyHitTest, GetBodyHitAreaNamesTheNearestPartOrReports)
{
	Expect("local part, p = GetBodyHitArea(point(1000, 2000, 1000), point(3000, 2000, 1000), s) "
		   "check(part == 'Head' and p == point(1700, 2000, 1000))");
	Expect("local part, p = GetBodyHitArea(point(1000, 2000, 1000), point(3000, 2000, 1000), {obj = s}) "
		   "check(part == 'Head' and p == point(1700, 2000, 1000))");
	// From inside the sphere: the start itself.
	Expect("local part, p = GetBodyHitArea(point(2150, 2000, 1150), point(3000, 2000, 1150), s) "
		   "check(part == 'Head' and p == point(2150, 2000, 1150))");
	// Inside both: at equal distance the later collider wins.
	Expect("check(GetBodyHitArea(point(2100, 2000, 1000), point(3000, 2000, 1000), s) == 'Torso')");
	// Through the torso only.
	Expect("local part, p = GetBodyHitArea(point(1000, 2000, 700), point(3000, 2000, 700), s) "
		   "check(part == 'Torso' and p == point(1750, 2000, 700))");
	Expect("check(select('#', GetBodyHitArea(point(1000, 3000, 1000), point(3000, 3000, 1000), s)) == 0)");
	Expect("check(select('#', GetBodyHitArea(point(1000, 2000, 1000), point(3000, 2000, 1000), point(1, 2, 3))) == 0)",
		"VEX::l_GetBodyHitArea: target_dummy.obj");
	Expect("check(select('#', GetBodyHitArea(point(1000, 2000, 1000), point(3000, 2000, 1000), {})) == 0)",
		"VEX::l_GetBodyHitArea: target_dummy.obj");
	Expect("check(select('#', GetBodyHitArea(point(-2147483648, 0, 0), point(3000, 2000, 1000), s)) == 0)",
		"VEX::l_GetBodyHitArea: p1->IsValid()");
	Expect("check(select('#', GetBodyHitArea(point(0, 0, 0), point(0, -2147483648, 0), s)) == 0)",
		"VEX::l_GetBodyHitArea: p2->IsValid()");
	Expect("local ok, e = pcall(GetBodyHitArea, 1, point(0, 0, 0), s) check(not ok and e:find(\"'point' expected\"))");
	Expect("local ok, e = pcall(GetBodyHitArea, point(0, 0, 0), 's', s) check(not ok and e:find(\"'point' expected\"))");
}

TEST_F(BodyHitTest, BodiesAreHitAtTheirCollidersUnlessSkipped)
{
	GameObject* other = SpawnSoldier({8000, 2000, 0}, "Human", m_entity, "s2");
	GameObject* ghost = SpawnSoldier({5000, 2000, 0}, "Ghost", m_entity, "s3"); // no collider set
	const TargetBody bodies[] = {Body(m_soldier), Body(ghost), Body(other)};
	EXPECT_EQ(bodies[0].species, MOR::StrID("Human"));
	EXPECT_EQ(bodies[0].spots.size(), 2u);
	EXPECT_FALSE(bodies[0].perSpotAreaCheck);

	// Along x at head height: both Humans, each at its head, the ghost never.
	const HitSegment along = Segment({0, 2000, 1000}, {10000, 2000, 1000});
	SegmentHits hits;
	CollideSegmentsWithBodies(L, hits, &along, 1, bodies, 3, nullptr, nullptr);
	ASSERT_EQ(hits.size(), 2u);
	EXPECT_EQ(hits[0].object, m_soldier);
	EXPECT_EQ(hits[0].distance, 1700);
	EXPECT_EQ(hits[0].sequence, 1000000);
	EXPECT_EQ(hits[0].bodyPart, MOR::StrID("Head"));
	EXPECT_EQ(hits[0].targetSpot, VisSpot(test::vsHead));
	EXPECT_EQ(hits[1].object, other);
	EXPECT_EQ(hits[1].sequence, 1000001);
	EXPECT_EQ(hits[1].distance, 7700);

	// The attacker's own body is never hit.
	hits.clear();
	CollideSegmentsWithBodies(L, hits, &along, 1, bodies, 3, m_soldier, nullptr);
	ASSERT_EQ(hits.size(), 1u);
	EXPECT_EQ(hits[0].object, other);

	// Aimed at the first body's torso: hit at the aimed point when no torso
	// collider is nearer, never at its head; with ignore_target_hit not at
	// all, while other rays still hit it.
	TargetBody targets[] = {Body(m_soldier)};
	HitSegment aimed = Segment({0, 2000, 1000}, {2000, 2000, 700});
	aimed.target = 0;
	aimed.bodyPart = MOR::StrID("Torso");
	aimed.targetSpot = VisSpot(test::vsHips);
	hits.clear();
	CollideSegmentsWithBodies(L, hits, &aimed, 1, bodies, 1, nullptr, targets);
	ASSERT_EQ(hits.size(), 1u);
	EXPECT_TRUE(hits[0].isTarget);
	EXPECT_EQ(hits[0].bodyPart, MOR::StrID("Torso"));
	EXPECT_EQ(hits[0].distance, 1769); // the torso capsule, nearer than the aimed point
	aimed.bodyPart = MOR::StrID("Legs"); // a part without colliders
	hits.clear();
	CollideSegmentsWithBodies(L, hits, &aimed, 1, bodies, 1, nullptr, targets);
	ASSERT_EQ(hits.size(), 1u);
	EXPECT_EQ(hits[0].distance, 2022); // at the aimed point
	EXPECT_EQ(hits[0].bodyPart, MOR::StrID("Legs"));
	targets[0].ignoreTargetHit = true;
	const HitSegment both[] = {aimed, along};
	hits.clear();
	CollideSegmentsWithBodies(L, hits, both, 2, bodies, 1, nullptr, targets);
	ASSERT_EQ(hits.size(), 1u);
	EXPECT_EQ(hits[0].segment, 1u);
	test::RunIn(L, "s3 = nil");
}

TEST_F(BodyHitTest, HittableAttackersGetTeamRelations)
{
	ASSERT_EQ(test::RunIn(L, "s.team = {team_mask = 1}"), "");
	GameObject* attacker = SpawnSoldier({8000, 8000, 0}, "Human", m_entity, "a");
	ASSERT_EQ(test::RunIn(L, "a.team = {ally_mask = 0, enemy_mask = 1}"), "");
	const TargetBody body = Body(m_soldier);
	const HitSegment along = Segment({0, 2000, 1000}, {10000, 2000, 1000});
	SegmentHits hits;
	CollideSegmentsWithBodies(L, hits, &along, 1, &body, 1, attacker, nullptr);
	ASSERT_EQ(hits.size(), 1u);
	EXPECT_EQ(hits[0].relation, 2);
	test::RunIn(L, "a = nil");
}

TEST_F(BodyHitTest, ObstacleHitsFollowTheQueryAndMayDropHiddenLandmines)
{
	Wall({5000, 0, 0}, {5200, 20000, 3000});
	// A landmine's part: a collider on an invisible object attached to it.
	const uint16_t mineClass = MakeClass("Landmine");
	GameObject* mine = GameObject::Create(mineClass, {7000, 3000, 0}, 1u << ComponentBit::Attach);
	GameObject* part = GameObject::Create(mineClass, {7000, 3000, 0}, 1u << ComponentBit::Attach);
	ASSERT_TRUE(mine && part);
	ASSERT_EQ(mine->Attach(part, -1, false, false), nullptr);
	Wall({6900, 2900, 0}, {7100, 3100, 200});
	m_colliders.back().first->SetOwner(part);
	part->m_enumFlags &= ~efVisible;

	const HitSegment segments[] = {Segment({1000, 1000, 1000}, {9000, 1000, 1000}),
		Segment({6000, 3000, 100}, {8000, 3000, 100})};
	const uint64_t rays = GetLOSProfileStats().lastRayCount;
	for (const bool skip : {false, true}) {
		SegmentHits hits;
		CollideSegmentsWithObstacles(hits, segments, 2, cqfSorted | cqfSingleResult, cmObstruction, skip, nullptr);
		ASSERT_EQ(hits.size(), skip ? 1u : 2u) << skip;
		EXPECT_EQ(hits[0].segment, 0u);
		EXPECT_EQ(hits[0].distance, 4000);
		EXPECT_EQ(hits[0].normal[0], -999); // -1000 + 0.1, truncated
		EXPECT_EQ(hits[0].targetSpot, -1);
		if (!skip) {
			EXPECT_EQ(hits[1].object, mine); // the landmine stands for its part
			EXPECT_EQ(hits[1].sequence, 1);
			EXPECT_EQ(hits[1].distance, 900);
		}
	}
	EXPECT_EQ(GetLOSProfileStats().lastRayCount, rays + 4);
}

TEST_F(BodyHitTest, AreaAttackHitPositionsKeepOnlyValidPoints)
{
	Expect("SetAreaAttackProneHitPos({point(1, 2, 3), 5, point(-2147483648, 0, 0), point(4, 5, 6)}) "
		   "SetAreaAttackStandingHitPos({point(7, 8, 9)})");
	ASSERT_EQ(GetAreaAttackProneHitPos().size(), 2u);
	EXPECT_EQ(GetAreaAttackProneHitPos()[1], (Point{4, 5, 6}));
	EXPECT_EQ(GetAreaAttackStandingHitPos().size(), 1u);
	Expect("SetAreaAttackProneHitPos('x')");
	EXPECT_TRUE(GetAreaAttackProneHitPos().empty());
}

} // namespace
