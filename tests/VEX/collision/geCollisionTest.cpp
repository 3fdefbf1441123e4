/*
 * Checks the colliders and CollisionQuery against numbers worked by hand and, for sweeps, against
 * sampled contact. A query holds shapes, each a ColliderDesc with a motion, and a ShapeState
 * follows one of them during a cast. AddHit records hits; the query's flags decide whether a hit
 * is appended or replaces the one kept, and how far GetMaxFraction falls, which in turn limits
 * later swept box tests. Collider sweeps go without a query and hand an interval within [0, 1] to
 * a callback. Make puts colliders on the ordinary heap, while the last two tests create the object
 * pool first and work with it.
 */
#include "VEX/collision/geCollision.h"

#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/collision/geCollisionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using glm::vec3;
using test::ExpectNear;
using VEX::AABB;
using VEX::Collider;
using VEX::ColliderBox;
using VEX::ColliderCapsule;
using VEX::ColliderDesc;
using VEX::ColliderObb;
using VEX::ColliderSphere;
using VEX::CollisionQuery;
using VEX::Interval;
using VEX::kInf;

// Sine and cosine of 45 degrees, so the quaternion {0, 0, kHalfSqrt2, kHalfSqrt2} is a quarter
// turn about z.
const float kHalfSqrt2 = std::sqrt(0.5f);
// A quaternion holds the sine and cosine of half its angle; 0.3926991 is π/8, so this turns by 45
// degrees. A box of half size 1 turned this way has corners on the x axis at ±√2.
const MOR::Quat kTurnZ45{0, 0, std::sin(0.3926991f), std::cos(0.3926991f)};

// The extent holds half sizes for the two box kinds and, for a capsule, the vector from its centre
// to one end of its axis. Whatever a kind does not use stays zero or the default rotation.
ColliderDesc Desc(uint32_t kind, vec3 centre, vec3 extent = vec3(0.0f), float radius = 0, MOR::Quat rotation = {})
{
	ColliderDesc d;
	d.kind = kind;
	d.centre = centre;
	d.extent = extent;
	d.radius = radius;
	d.rotation = rotation;
	return d;
}
ColliderDesc BoxDesc(vec3 c, vec3 e) { return Desc(VEX::ckBox, c, e); }
ColliderDesc ObbDesc(vec3 c, vec3 e, MOR::Quat q) { return Desc(VEX::ckObb, c, e, 0, q); }
ColliderDesc SphereDesc(vec3 c, float r) { return Desc(VEX::ckSphere, c, vec3(0.0f), r); }
ColliderDesc CapsuleDesc(vec3 c, vec3 half, float r) { return Desc(VEX::ckCapsule, c, half, r); }

// A collider of the description's kind on the tests' own heap, not in the
// object pool.
struct GlobalDelete {
	void operator()(Collider* c) const
	{
		// A plain delete would go through the colliders' own operator delete, which belongs to the
		// object pool. Memory taken with ::new has to go back through the global one, so the
		// destructor is called by hand first.
		c->~Collider();
		::operator delete(c);
	}
};
using ColliderPtr = std::unique_ptr<Collider, GlobalDelete>;

ColliderPtr Make(const ColliderDesc& d)
{
	ColliderPtr c;
	switch (d.kind) {
	case VEX::ckBox: c.reset(::new ColliderBox); break;
	case VEX::ckObb: c.reset(::new ColliderObb); break;
	case VEX::ckSphere: c.reset(::new ColliderSphere); break;
	// Any kind not listed above becomes a capsule, a point included, so pass only descriptions of
	// the four solid kinds.
	default: c.reset(::new ColliderCapsule); break;
	}
	// The constructor takes no description; until Init runs the collider has no useful shape, and
	// a box is empty.
	c->Init(d);
	return c;
}

// A query of one shape moving from `from` by `motion`; the hits a collider
// reports for its segment, and the operation's answer.
struct OneShape {
	// Hits pile up in the query from one Cast to the next and each is expected to name the
	// collider just cast against, so use a fresh OneShape for every cast.
	CollisionQuery query;
	explicit OneShape(uint32_t flags, const ColliderDesc& shape, vec3 motion = vec3(0.0f))
	{
		query.m_flags = flags;
		query.m_shapes.push_back({shape, motion});
	}
	std::vector<float> Cast(const Collider& c, int* answer = nullptr)
	{
		CollisionQuery::ShapeState state(query, 0);
		const int a = c.RayCast(state);
		if (answer)
			*answer = a;
		std::vector<float> t;
		for (const auto& h : query.m_hits) {
			EXPECT_EQ(h.collider, &c);
			// A hit on a collider itself carries no triangle index, which is shown by -1.
			EXPECT_EQ(h.triangle, -1);
			t.push_back(h.t);
		}
		return t;
	}
};

// A point with a motion is the query's form of a line segment, from p to p plus the motion.
ColliderDesc PointShape(vec3 p) { return Desc(VEX::ckPoint, p); }

TEST(CollisionQuery, DefaultsAndInlineRoom)
{
	CollisionQuery q;
	EXPECT_EQ(q.m_flags, VEX::cqfSingleResult);
	EXPECT_EQ(q.m_maskAll, 0u);
	EXPECT_EQ(q.m_maskAny, 0xFFFFFFFFu);
	EXPECT_TRUE(q.m_shapes.empty());
	EXPECT_TRUE(q.m_hits.empty());
	// Up to 32 shapes and 256 hits stay inside the query object; more leave it.
	auto inside = [&](const void* p) { return p >= static_cast<const void*>(&q) && p < static_cast<const void*>(&q + 1); };
	// The default single result flag would keep one hit only; with no flags every hit is appended,
	// which is what fills the room.
	q.m_flags = 0;
	for (int i = 0; i < 33; ++i) {
		q.m_shapes.push_back({PointShape({float(i), 0, 0}), vec3(0.0f)});
		// At i = 31 the 32nd shape has just gone in, the last that fits inside the query.
		if (i == 31) {
			EXPECT_TRUE(inside(q.m_shapes.data()));
		}
	}
	CollisionQuery::ShapeState state(q, 32);
	for (int i = 0; i < 257; ++i) {
		CollisionQuery::Hit h;
		h.shape = 32;
		h.t = float(i);
		EXPECT_EQ(q.AddHit(state, h), VEX::teContinue);
		if (i == 255) {
			EXPECT_TRUE(inside(q.m_hits.data()));
		}
	}
	EXPECT_FALSE(inside(q.m_shapes.data()));
	EXPECT_FALSE(inside(q.m_hits.data()));
	ASSERT_EQ(q.m_hits.size(), 257u);
	// The last hit and the last shape are read back after the arrays have moved out of the query
	// object, to see that growth kept them in place.
	EXPECT_EQ(q.m_hits[256].t, 256);
	EXPECT_EQ(q.m_shapes[32].desc.centre.x, 32);
	EXPECT_EQ(q.GetMaxFraction(state), 1); // appending never finishes a shape
}

// AddHit's answers and the maximum fraction after each hit, by flags.
TEST(CollisionQuery, HitRecordingByFlags)
{
	const float inf = kInf;
	// An answer of 2 is teContinue and 0 ends the shape; a maximum fraction of 1 is no limit and
	// minus infinity means done. Single result alone is done at the first hit, though a later hit
	// still replaces it. With sorting added, the limit falls to each nearer hit, 0.7 then 0.4,
	// until one almost at the start, 0.00005, ends the shape. Without single result hits are
	// appended and the limit stays 1, sorted or not.
	struct Case {
		uint32_t flags;
		std::vector<float> t;          // hits reported in turn
		std::vector<int> answers;
		std::vector<float> maxFraction; // after each
		size_t hits;
		float kept; // t of the last hit kept
	} cases[] = {
		{VEX::cqfSingleResult, {0.7f, 0.4f}, {0, 0}, {-inf, -inf}, 1, 0.4f},
		{VEX::cqfSingleResult | VEX::cqfSorted, {0.7f, 0.4f, 0.00005f}, {2, 2, 0}, {0.7f, 0.4f, -inf}, 1, 0.00005f},
		{0, {0.7f, 0.4f, 0}, {2, 2, 2}, {1, 1, 1}, 3, 0},
		{VEX::cqfSorted, {0.7f}, {2}, {1}, 1, 0.7f},
	};
	for (const Case& c : cases) {
		CollisionQuery q;
		q.m_flags = c.flags;
		q.m_shapes.push_back({PointShape(vec3(0.0f)), vec3(1, 0, 0)});
		std::vector<CollisionQuery::ShapeState> states{{q, 0}, {q, 0}};
		states[1].m_slot = CollisionQuery::kPreviousSlot; // shares the first state's slot
		EXPECT_EQ(q.GetMaxFraction(states[0]), 1);
		for (size_t i = 0; i < c.t.size(); ++i) {
			CollisionQuery::Hit h;
			h.t = c.t[i];
			// Hits go to the two states in turn, and both must show the same limit after each,
			// whichever one took the hit.
			EXPECT_EQ(q.AddHit(states[i % 2], h), c.answers[i]) << c.flags << " hit " << i;
			EXPECT_EQ(q.GetMaxFraction(states[0]), c.maxFraction[i]) << c.flags << " hit " << i;
			EXPECT_EQ(q.GetMaxFraction(states[1]), c.maxFraction[i]) << c.flags << " hit " << i;
		}
		ASSERT_EQ(q.m_hits.size(), c.hits) << c.flags;
		EXPECT_EQ(q.m_hits.back().t, c.kept) << c.flags;
	}
}

TEST(ColliderRayCast, EntryExitAndTheirRules)
{
	const ColliderObb obb = [] {
		ColliderObb c;
		c.Init(ObbDesc({0, 0, 0}, {1, 1, 1}, kTurnZ45));
		return c;
	}();
	const ColliderObb straight = [] {
		ColliderObb c;
		c.Init(ObbDesc({0, 0, 0}, {1, 1, 1}, {}));
		return c;
	}();
	const float h = std::sqrt(2.0f); // the turned box reaches x = ±√2 on its diagonal
	// The segment runs from x = -4 to 4, so the turned box is entered at t = (4 - 1.4142) / 8 =
	// 0.3232 and left at 0.6768. In the grazing case the point is at y = -1, z = 1 at t = 0.5,
	// right on an edge, and entry and exit count as one hit. A start inside gives no entry, and
	// the exit is reported only with cqfFrontAndBack.
	struct Case {
		const char* what;
		uint32_t flags;
		vec3 from, motion;
		std::vector<float> hits;
		const ColliderObb* box = nullptr; // the turned one unless given
	} cases[] = {
		{"entry only", VEX::cqfSingleResult, {-4, 0, 0}, {8, 0, 0}, {(4 - h) / 8}},
		{"entry only without single result", 0, {-4, 0, 0}, {8, 0, 0}, {(4 - h) / 8}},
		{"front and back", VEX::cqfFrontAndBack, {-4, 0, 0}, {8, 0, 0}, {(4 - h) / 8, (4 + h) / 8}},
		{"grazing an edge", VEX::cqfFrontAndBack, {0, -3, -1}, {0, 4, 4}, {0.5f}, &straight},
		// In at 0.5, out at 0.50002: one crossing.
		{"a chord shorter than 1e-4", VEX::cqfFrontAndBack, {0, -3, -1.00008f}, {0, 4, 4}, {0.5f}, &straight},
		{"starting inside", 0, {0, 0, 0}, {4, 0, 0}, {}},
		{"starting inside, exit", VEX::cqfFrontAndBack, {0, 0, 0}, {4, 0, 0}, {h / 4}},
		{"ending before it", VEX::cqfFrontAndBack, {-4, 0, 0}, {2, 0, 0}, {}},
		{"sorted single result keeps the entry", VEX::cqfSingleResult | VEX::cqfSorted | VEX::cqfFrontAndBack,
			{-4, 0, 0}, {8, 0, 0}, {(4 - h) / 8}},
	};
	for (const Case& c : cases) {
		OneShape q(c.flags, PointShape(c.from), c.motion);
		const std::vector<float> got = q.Cast(c.box ? *c.box : obb);
		// The sizes must agree before the loop below may index both lists.
		ASSERT_EQ(got.size(), c.hits.size()) << c.what;
		for (size_t i = 0; i < got.size(); ++i)
			EXPECT_NEAR(got[i], c.hits[i], 1e-5f) << c.what;
	}
	// The other shapes follow the same rule.
	struct Shape {
		// The last capsule lies across the segment with its axis 0.3 to the side, so half the
		// chord is √(0.25 - 0.09) = 0.4 and the hits are at x = -0.4 and 0.4, t = 3.6 / 8 and 4.4
		// / 8.
		ColliderDesc desc;
		float entry, exit; // of the segment (-4, 0, 0) + t (8, 0, 0)
	} shapes[] = {
		{BoxDesc({0, 0, 0}, {1, 2, 2}), 3.0f / 8, 5.0f / 8},
		{SphereDesc({0, 0, 0}, 2), 2.0f / 8, 6.0f / 8},
		{CapsuleDesc({0, 0, 0}, {1, 0, 0}, 0.5f), 2.5f / 8, 5.5f / 8},
		{CapsuleDesc({0, 0.3f, 0}, {0, 0, 1}, 0.5f), 3.6f / 8, 4.4f / 8},
	};
	for (const Shape& s : shapes) {
		const auto collider = Make(s.desc);
		OneShape q(VEX::cqfFrontAndBack, PointShape({-4, 0, 0}), {8, 0, 0});
		// Starts at a value that is neither expected answer, so a cast that left it unset would
		// fail the check.
		int answer = -1;
		const std::vector<float> got = q.Cast(*collider, &answer);
		EXPECT_EQ(answer, VEX::teContinue);
		ASSERT_EQ(got.size(), 2u) << s.desc.kind;
		EXPECT_NEAR(got[0], s.entry, 1e-5f) << s.desc.kind;
		EXPECT_NEAR(got[1], s.exit, 1e-5f) << s.desc.kind;
		// A new query, since the first one already holds two hits. With single result the entry
		// alone is recorded and the answer turns to teStop.
		OneShape single(VEX::cqfSingleResult, PointShape({-4, 0, 0}), {8, 0, 0});
		EXPECT_EQ(single.Cast(*collider, &answer).size(), 1u);
		EXPECT_EQ(answer, VEX::teStop); // the shape is done
	}
}

TEST(CollidersOverlap, EitherOrderAndEveryPair)
{
	// Several pairs straddle the limit by a little. The box corner at (1, 1) is 0.7071 from the
	// sphere centre at (1.5, 1.5), between the radii 0.70 and 0.72; two turned boxes meet up to
	// 2√2 = 2.828, between 2.7 and 2.9. Exact touching counts as overlap, as with the shared face.
	// In the last pair the nearest ends, (10, 0, 0) and (12, 1, 0), are √5 = 2.236 apart, less
	// than the radii's sum of 3.
	struct Case {
		ColliderDesc a, b;
		bool overlap;
	} cases[] = {
		{BoxDesc({0, 0, 0}, {1, 1, 1}), BoxDesc({2, 0, 0}, {1, 1, 1}), true}, // shared face
		{BoxDesc({0, 0, 0}, {1, 1, 1}), BoxDesc({2.01f, 0, 0}, {1, 1, 1}), false},
		{BoxDesc({0, 0, 0}, {1, 1, 1}), SphereDesc({1.5f, 1.5f, 0}, 0.72f), true},
		{BoxDesc({0, 0, 0}, {1, 1, 1}), SphereDesc({1.5f, 1.5f, 0}, 0.70f), false},
		{BoxDesc({0, 0, 0}, {1, 1, 1}), ObbDesc({2.3f, 0, 0}, {1, 1, 1}, kTurnZ45), true},
		// Past 1 + √2 they are apart, but the box's bounds in the turned box's
		// frame still overlap it up to 2 + √2.
		{BoxDesc({0, 0, 0}, {1, 1, 1}), ObbDesc({3.5f, 0, 0}, {1, 1, 1}, kTurnZ45), false},
		{ObbDesc({0, 0, 0}, {1, 1, 1}, kTurnZ45), ObbDesc({2.7f, 0, 0}, {1, 1, 1}, kTurnZ45), true},
		{ObbDesc({0, 0, 0}, {1, 1, 1}, kTurnZ45), ObbDesc({2.9f, 0, 0}, {1, 1, 1}, kTurnZ45), false},
		{ObbDesc({0, 0, 0}, {1, 1, 1}, kTurnZ45), SphereDesc({2, 0, 0}, 0.6f), true},
		{ObbDesc({0, 0, 0}, {1, 1, 1}, kTurnZ45), SphereDesc({2, 0, 0}, 0.5f), false},
		{SphereDesc({0, 0, 0}, 1), SphereDesc({0, 3, 0}, 2), true},
		{SphereDesc({0, 0, 0}, 1), SphereDesc({0, 3.01f, 0}, 2), false},
		{CapsuleDesc({0, 0, 0}, {0, 0, 1}, 0.5f), BoxDesc({1, 0, 1.5f}, {0.5f, 0.5f, 1}), true},
		{CapsuleDesc({0, 0, 0}, {0, 0, 1}, 0.5f), BoxDesc({1.1f, 0, 1.5f}, {0.5f, 0.5f, 1}), false},
		{CapsuleDesc({0, 0, 0}, {0, 0, 1}, 0.5f), ObbDesc({1.2f, 0, 0}, {1, 1, 1}, kTurnZ45), true},
		{CapsuleDesc({0, 0, 0}, {0, 0, 1}, 0.5f), ObbDesc({2, 0, 0}, {1, 1, 1}, kTurnZ45), false},
		{CapsuleDesc({0, 0, 0}, {0, 0, 1}, 0.5f), SphereDesc({0, 0, 2.4f}, 1), true},
		{CapsuleDesc({0, 0, 0}, {0, 0, 1}, 0.5f), SphereDesc({0, 0, 2.6f}, 1), false},
		{CapsuleDesc({0, 0, 0}, {0, 0, 1}, 0.5f), CapsuleDesc({0.9f, 0, 0}, {0, 1, 0}, 0.5f), true},
		{CapsuleDesc({0, 0, 0}, {0, 0, 1}, 0.5f), CapsuleDesc({1.1f, 0, 0}, {0, 1, 0}, 0.5f), false},
		// Nearly parallel: the lines meet outside both segments.
		{CapsuleDesc({5, 0, 0}, {5, 0, 0}, 1), CapsuleDesc({17, 2, 0}, {5, 1, 0}, 2), true},
	};
	for (const Case& c : cases) {
		const auto a = Make(c.a), b = Make(c.b);
		// Both orders are asked because the two kinds are chosen at run time and the answer must
		// not depend on which comes first.
		EXPECT_EQ(VEX::CollidersOverlap(*a, *b), c.overlap) << c.a.kind << " " << c.b.kind << " at " << c.b.centre;
		EXPECT_EQ(VEX::CollidersOverlap(*b, *a), c.overlap) << c.b.kind << " " << c.a.kind << " at " << c.b.centre;
	}
	// A box made without a description overlaps nothing.
	const ColliderBox empty;
	AABB bounds;
	empty.GetBBox(bounds);
	EXPECT_TRUE(bounds.IsEmpty());
	// Each of these is huge and holds the origin, so nothing but the box's emptiness can make the
	// answer false.
	for (const ColliderDesc& d : {BoxDesc({0, 0, 0}, vec3(1e6f)), ObbDesc({0, 0, 0}, vec3(1e6f), kTurnZ45),
			 SphereDesc({0, 0, 0}, 1e6f), CapsuleDesc({0, 0, 0}, {0, 0, 1}, 1e6f)}) {
		const auto other = Make(d);
		EXPECT_FALSE(VEX::CollidersOverlap(empty, *other)) << d.kind;
		EXPECT_FALSE(VEX::CollidersOverlap(*other, empty)) << d.kind;
	}
}

// Sweep of a moving collider against a standing one: the interval handed to
// the callback.
Interval SweepOf(const Collider& standing, const Collider& moving, vec3 motion)
{
	// A marker that no expected interval equals, so a callback that never ran shows up in the
	// result as well as in the count.
	Interval got{-1, -1};
	int calls = 0;
	const int answer = standing.Sweep(moving, motion, [&](Interval t) {
		got = t;
		++calls;
		return VEX::teStop;
	});
	// The callback runs once even for a miss, which arrives as an empty interval. A pair of kinds
	// without a sweep test makes no call, so it must not be passed to this helper.
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(answer, VEX::teStop); // the callback's answer comes back
	return got;
}

TEST(ColliderSweep, IntervalsOfThePairs)
{
	// The intervals are cut to [0, 1]. The spheres start 5 apart, close at 10 and touch within 2,
	// giving (5 - 2) / 10 = 0.3 to 0.7. The pair overlapping at the start would have touched since
	// t = -0.75, but reports 0. The equal capsules meet at distance 0.5 + 0.5 + 0.2 = 1.2, so at t
	// = 1.8 / 3 = 0.6, and would part at 1.4, which becomes 1.
	struct Case {
		const char* what;
		ColliderDesc standing, moving;
		vec3 motion;
		Interval expected;
	} cases[] = {
		{"spheres", SphereDesc({0, 0, 0}, 1), SphereDesc({5, 0, 0}, 1), {-10, 0, 0}, {0.3f, 0.7f}},
		{"spheres overlapping at the start", SphereDesc({0, 0, 0}, 1), SphereDesc({1, 0, 0}, 1), {4, 0, 0}, {0, 0.25f}},
		{"spheres passing", SphereDesc({0, 0, 0}, 1), SphereDesc({5, 3, 0}, 1), {-10, 0, 0}, {kInf, -kInf}},
		{"equal capsules", CapsuleDesc({0, 0, 0}, {0.5f, 0, 0}, 0.1f), CapsuleDesc({3, 0, 0}, {0.5f, 0, 0}, 0.1f),
			{-3, 0, 0}, {0.6f, 1}},
		{"parallel capsules of two lengths", CapsuleDesc({0, 0, 0}, {0, 0, 1}, 0.5f),
			CapsuleDesc({0, 0, 10}, {0, 0, -2}, 0.5f), {0, 0, -10}, {0.6f, 1}},
		{"sphere at a capsule", CapsuleDesc({0, 0, 0}, {0, 0, 1}, 0.5f), SphereDesc({4, 0, 0.5f}, 0.5f), {-8, 0, 0},
			{0.375f, 0.625f}},
		{"boxes", BoxDesc({0, 0, 0}, {1, 1, 1}), BoxDesc({4, 0, 0}, {1, 1, 1}), {-4, 0, 0}, {0.5f, 1}},
		{"sphere at a box", SphereDesc({0, 0, 0}, 1), BoxDesc({4, 0, 0}, {1, 1, 1}), {-4, 0, 0}, {0.5f, 1}},
	};
	for (const Case& c : cases) {
		const auto standing = Make(c.standing), moving = Make(c.moving);
		const Interval t = SweepOf(*standing, *moving, c.motion);
		// An empty interval has infinite ends, and infinity minus infinity is not a number, so the
		// comparison with a tolerance below would fail even on a correct miss.
		if (c.expected.IsEmpty()) {
			EXPECT_TRUE(t.IsEmpty()) << c.what << " " << t;
			continue;
		}
		EXPECT_NEAR(t.lo, c.expected.lo, 1e-5f) << c.what;
		EXPECT_NEAR(t.hi, c.expected.hi, 1e-5f) << c.what;
	}
	// A pair without a test answers teContinue without a call.
	const auto box = Make(BoxDesc({0, 0, 0}, vec3(1))), sphere = Make(SphereDesc({0, 0, 0}, 1));
	// The order matters here: a standing sphere against a moving box is tested in the table above,
	// a standing box against a moving sphere is not. The callback's teStop would show if it were
	// called.
	EXPECT_EQ(box->Sweep(*sphere, {1, 0, 0}, [](Interval) { return VEX::teStop; }), VEX::teContinue);
}

// Random moving pairs against sampled contact: capsules at any angle and the
// oriented box's frames.
TEST(ColliderSweep, AgreesWithSampledContact)
{
	std::mt19937 rng(41);
	std::uniform_real_distribution<float> u(-1, 1);
	auto vec = [&](float s) { return vec3(u(rng), u(rng), u(rng)) * s; };
	auto check = [&](const Interval& got, auto touches, int id) {
		// Sampled over [0, 1] only, because collider sweeps report nothing outside it. Contact too
		// brief for the sampling to notice is accepted if the reported interval is shorter than
		// 0.02.
		const Interval ref = test::SampledContact(touches, 0, 1, 100);
		if (ref.IsEmpty()) {
			EXPECT_TRUE(got.IsEmpty() || got.hi - got.lo < 0.02f) << id << " " << got;
			return;
		}
		EXPECT_NEAR(got.lo, ref.lo, 1e-3f) << id << " " << got << " sampled " << ref;
		EXPECT_NEAR(got.hi, ref.hi, 1e-3f) << id << " " << got << " sampled " << ref;
	};
	for (int i = 0; i < 300; ++i) {
		const ColliderDesc a = CapsuleDesc(vec(0.3f), vec(1), 0.1f + std::fabs(u(rng)) * 0.4f);
		const ColliderDesc b = CapsuleDesc(vec(3), vec(1), 0.1f + std::fabs(u(rng)) * 0.4f);
		// Doubling the vector to a point near the origin brings the capsule there at t = 0.5, so
		// that many of the cases make contact.
		const vec3 m = (vec(0.5f) - b.centre) * 2.0f;
		check(SweepOf(*Make(a), *Make(b), m), [&](float t) {
			const vec3 c = b.centre + m * t;
			const float r = a.radius + b.radius;
			return test::SegmentSegmentDist2(a.centre - a.extent, a.centre + a.extent, c - b.extent, c + b.extent) <= r * r;
		}, i);

		const ColliderDesc obb = ObbDesc(vec(0.3f), vec3(0.2f) + glm::abs(vec(0.8f)), test::RandomRotation(rng));
		const VEX::Obb box{obb.rotation, obb.centre, obb.extent};
		const ColliderDesc sphere = SphereDesc(vec(3), 0.1f + std::fabs(u(rng)) * 0.5f);
		const vec3 m2 = (vec(0.5f) - sphere.centre) * 2.0f;
		// The sphere stands; the oriented box moves by -m2.
		check(SweepOf(*Make(sphere), *Make(obb), -m2), [&](float t) {
			// Only the relative motion matters, so the reference keeps the box still and moves the
			// sphere by m2. In the box's own frame the nearest point is a plain clamp.
			const vec3 p = box.WorldToLocal(sphere.centre + m2 * t);
			const vec3 q = box.LocalBox().Clamp(p);
			return glm::dot(p - q, p - q) <= sphere.radius * sphere.radius;
		}, 1000 + i);

		const ColliderDesc cap = CapsuleDesc(vec(3), vec(0.7f), 0.1f + std::fabs(u(rng)) * 0.4f);
		const vec3 m3 = (vec(0.5f) - cap.centre) * 2.0f;
		check(SweepOf(*Make(cap), *Make(obb), -m3), [&](float t) {
			const vec3 c = box.WorldToLocal(cap.centre + m3 * t);
			// The centre is a point and takes the full inverse transform, but the half axis is a
			// direction and must only be rotated, or the box's position would leak into it.
			const vec3 e = VEX::QuatRotate(box.GetInverseTransform().rotation, cap.extent);
			return test::SegmentBoxDist2(c - e, c + e, box.LocalBox()) <= cap.radius * cap.radius;
		}, 2000 + i);

		const ColliderDesc other = ObbDesc(vec(3), vec3(0.2f) + glm::abs(vec(0.6f)), test::RandomRotation(rng));
		const vec3 m4 = (vec(0.5f) - other.centre) * 2.0f;
		check(SweepOf(*Make(obb), *Make(other), m4), [&](float t) {
			// The standing box in the moving box's frame, where that one is
			// axis-aligned.
			const VEX::Obb moved{other.rotation, other.centre + m4 * t, other.extent};
			const VEX::ColliderTransform inv = moved.GetInverseTransform();
			// The standing box's rotation is applied first and the inverse of the moving box's
			// after it, hence this order of the product.
			const VEX::Obb local{VEX::QuatMul(inv.rotation, box.rotation), inv.TransformPoint(box.centre), box.half};
			return test::ObbBoxOverlap(local, moved.LocalBox());
		}, 3000 + i);
	}
}

TEST(ColliderOverlapsSweptBox, StandingMovingAndTheMaxFraction)
{
	// The shapes reach x = 0.5, the turned box 0.707, and the cell begins at 2. A motion of 1.2
	// brings even the turned box only to 1.907, while 1.6 brings the others to 2.1. Moving by
	// (1.6, 3) ends level with the cell in x but has by then risen past its top at y = 1; the
	// bounds of the whole path would overlap the cell, so the test has to follow the motion.
	const AABB cell{{2, -1, -1}, {3, 1, 1}};
	for (const ColliderDesc& d : {BoxDesc({0, 0, 0}, vec3(0.5f)), ObbDesc({0, 0, 0}, vec3(0.5f), kTurnZ45),
			 SphereDesc({0, 0, 0}, 0.5f), CapsuleDesc({0, 0, 0}, {0, 0.3f, 0}, 0.5f)}) {
		// Standing short of the cell, and moving into it.
		for (const auto& [motion, touches] : {std::pair{vec3(0.00005f, 0, 0), false}, std::pair{vec3(1.2f, 0, 0), false},
				 std::pair{vec3(1.6f, 0, 0), true}, std::pair{vec3(1.6f, 3, 0), false}}) {
			CollisionQuery q;
			q.m_shapes.push_back({d, motion});
			CollisionQuery::ShapeState state(q, 0);
			EXPECT_EQ(state.GetCollider()->OverlapsSweptBox(cell, state), touches) << d.kind << " by " << motion;
		}
		// Reaching the cell only at t = 0.75: not once a sorted hit at 0.5 is kept.
		CollisionQuery q;
		// Both flags are needed: single result alone would end the shape at the first hit, and
		// sorting alone would leave the limit at 1.
		q.m_flags = VEX::cqfSingleResult | VEX::cqfSorted;
		q.m_shapes.push_back({d, {2, 0, 0}});
		CollisionQuery::ShapeState state(q, 0);
		// With no hit yet the whole motion counts. The turned box gets to the cell earlier than
		// the others, at (2 - 0.707) / 2 = 0.646, which is still after the hit at 0.5 added next.
		EXPECT_TRUE(state.GetCollider()->OverlapsSweptBox(cell, state)) << d.kind;
		CollisionQuery::Hit hit;
		hit.t = 0.5f;
		q.AddHit(state, hit);
		EXPECT_FALSE(state.GetCollider()->OverlapsSweptBox(cell, state)) << d.kind;
	}
	// A standing shape that already overlaps.
	CollisionQuery q;
	// No motion at all, so this must be answered as a standing overlap: the sphere spans x from
	// 1.7 to 2.7 and the cell starts at 2.
	q.m_shapes.push_back({SphereDesc({2.2f, 0, 0}, 0.5f), vec3(0.0f)});
	CollisionQuery::ShapeState state(q, 0);
	EXPECT_TRUE(state.GetCollider()->OverlapsSweptBox(cell, state));
	CollisionQuery p;
	p.m_shapes.push_back({PointShape({0, 0, 0}), vec3(1.0f)});
	EXPECT_EQ(CollisionQuery::ShapeState(p, 0).GetCollider(), nullptr); // a point has none
}

TEST(Collider, DescriptionsBoundsPointsPlanesAndNormals)
{
	// The plane {0, 0, 2}, -2 gives 2z - 2 without dividing by the normal's length, so the box
	// with z from 0 to 6 ranges from -2 to 10. A point on the surface counts as inside: the
	// capsule holds (0, 0.5, 2), exactly its radius from the axis end, but not (0, 0.5, 2.01).
	struct Case {
		ColliderDesc desc;
		AABB bounds;
		vec3 inside, outside;
		Interval planeRange;      // from the plane z = 1 scaled by 2
		vec3 hitFrom, hitNormal;  // a point moving in x hits at ...
	} cases[] = {
		{BoxDesc({1, 2, 3}, {1, 2, 3}), {{0, 0, 0}, {2, 4, 6}}, {2, 4, 6}, {2.01f, 4, 6}, {-2, 10}, {-1, 2, 3}, {-1, 0, 0}},
		{ObbDesc({0, 0, 0}, {1, 1, 1}, {0, 0, kHalfSqrt2, kHalfSqrt2}), {vec3(-1), vec3(1)}, vec3(0.99f), {1, 1, 1.01f},
			{-4, 0}, {-3, 0.5f, 0}, {-1, 0, 0}},
		{SphereDesc({0, 0, 1}, 2), {{-2, -2, -1}, {2, 2, 3}}, {0, 2, 1}, {0, 2.01f, 1}, {-4, 4}, {-5, 0, 1}, {-1, 0, 0}},
		{CapsuleDesc({0, 0, 1}, {0, 0, 1}, 0.5f), {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 2.5f}}, {0, 0.5f, 2},
			{0, 0.5f, 2.01f}, {-3, 3}, {-5, 0, 1.5f}, {-1, 0, 0}},
	};
	for (const Case& c : cases) {
		const auto collider = Make(c.desc);
		EXPECT_EQ(collider->GetKind(), int(c.desc.kind));
		ColliderDesc back;
		collider->GetDesc(back);
		EXPECT_EQ(back.kind, c.desc.kind);
		// Compared with a tolerance, unlike the kind and the radius, which must come back exactly.
		ExpectNear(back.centre, c.desc.centre);
		ExpectNear(back.extent, c.desc.extent);
		EXPECT_EQ(back.radius, c.desc.radius);
		AABB b;
		collider->GetBBox(b);
		ExpectNear(b.min, c.bounds.min);
		ExpectNear(b.max, c.bounds.max);
		EXPECT_TRUE(collider->ContainsPoint(c.inside)) << c.desc.kind;
		EXPECT_FALSE(collider->ContainsPoint(c.outside)) << c.desc.kind;
		float lo, hi;
		collider->GetPlaneDistanceRange(lo, hi, {{0, 0, 2}, -2});
		EXPECT_NEAR(lo, c.planeRange.lo, 1e-5f) << c.desc.kind;
		EXPECT_NEAR(hi, c.planeRange.hi, 1e-5f) << c.desc.kind;
		// The normal where a point moving in +x first meets the collider.
		OneShape q(VEX::cqfSingleResult, PointShape(c.hitFrom), {10, 0, 0});
		// The normal below is worked out from the recorded hit, so the cast has to come first and
		// must have found something.
		ASSERT_EQ(q.Cast(*collider).size(), 1u) << c.desc.kind;
		vec3 n;
		collider->GetHitNormal(n, q.query, 0);
		ExpectNear(n, c.hitNormal);
	}
	// The oriented box's normal is turned with the box.
	const auto turned = Make(ObbDesc({0, 0, 0}, {1, 1, 1}, kTurnZ45));
	// The start at y = 0.2 keeps the point off the corner on the x axis, where two faces meet and
	// the normal would be ambiguous. It strikes the slanted face at x = -(1.414 - 0.2) = -1.214.
	OneShape q(VEX::cqfSingleResult, PointShape({-5, 0.2f, 0}), {10, 0, 0});
	ASSERT_EQ(q.Cast(*turned).size(), 1u);
	vec3 n;
	turned->GetHitNormal(n, q.query, 0);
	ExpectNear(n, {-kHalfSqrt2, kHalfSqrt2, 0}); // the face from the left corner up
}

TEST(Collider, OwnersAreArenaOffsets)
{
	// A null return means the pool is ready. Each test that needs the pool asks for it itself, so
	// either can run alone.
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	VEX::GameObject* object = VEX::AllocateObjectRecord(0);
	ASSERT_NE(object, nullptr);
	ColliderSphere c;
	EXPECT_EQ(c.m_owner, 0u);
	EXPECT_EQ(c.GetOwner(), nullptr);
	c.SetOwner(object);
	// The owner is kept as a 32-bit distance from the pool's base instead of a pointer, so only
	// objects inside the pool can be owners. Zero is taken to mean no owner, and GetOwner turns it
	// back into null.
	EXPECT_EQ(c.m_owner, uint32_t(reinterpret_cast<char*>(object) - MOR::ObjectPoolBase()));
	EXPECT_EQ(c.GetOwner(), object);
	c.SetOwner(nullptr);
	EXPECT_EQ(c.m_owner, 0u);
	VEX::FreeObjectRecord(object);
}

TEST(Collider, ComesFromTheObjectPool)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	// Read after the pool exists and before the allocation, so that the two comparisons below
	// measure this one collider.
	const int64_t before = MOR::ObjectPoolFreeBytes();
	Collider* c = new ColliderCapsule;
	ASSERT_NE(c, nullptr);
	EXPECT_LT(MOR::ObjectPoolFreeBytes(), before);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 8, 0u);
	// A plain delete is right here, unlike for colliders from Make: this one was made with the
	// class's own new, and the free byte count must return to exactly what it was.
	delete c;
	EXPECT_EQ(MOR::ObjectPoolFreeBytes(), before);
}

} // namespace
