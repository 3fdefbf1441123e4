// Object surfaces: the world and entity-space walks, masks and radii, the
// ray, segment and footprint tests, the grid rebuilds objects ask for, pass
// cells blocked by collision triangles, and the selection shape scripts get.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "MOR/core/crHash.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/world/geTerrain.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace {

using MOR::Box;
using MOR::Point;
using test::AddBoxCollider;
using test::MakeEntity;
using test::Range;
using test::Triangle;
using test::Z;

// One triangle as the walk handed it out, its corners in callback order, so a test can check the
// winding as well as the positions.
struct Walked {
	Triangle t;
	uint32_t value;
};

// The fixture owns the entities through m_entities, while an object holds its entity just as an
// arena offset. An entity can therefore be shared by several objects, or swapped on one object in
// mid test, and still live until the fixture is destroyed.
class ObjectSurfacesTest : public test::MapTest {
protected:
	VEX::Entity* Make(const std::vector<Range>& ranges)
	{
		m_entities.emplace_back(MakeEntity(ranges));
		return m_entities.back().get();
	}
	// Builds an object on top of Unfiled and adds flags to those it already has, so a case that
	// must be invisible has to pass its own flags in place of the default efVisible.
	VEX::GameObject* With(VEX::Entity* entity, const Point& pos, uint32_t components = 0,
		uint32_t flags = VEX::efVisible)
	{
		VEX::GameObject* object = Unfiled(components);
		object->m_enumFlags |= flags;
		object->SetStoredPos(pos);
		object->m_entity = entity ? VEX::ObjectArena::ToOffset(entity) : 0;
		// An object without an entity gets offset 0 together with the invalid state; with an
		// entity it shows state 0, the one whose surfaces and box the tests fill in.
		object->SetStateField(entity ? 0 : VEX::InvalidState);
		return object;
	}
	static std::vector<Walked> Walk(VEX::GameObject* object, int32_t type, size_t stopAfter = SIZE_MAX)
	{
		std::vector<Walked> out;
		object->EnumSurfaces(
			type,
			[&](const Point& a, const Point& b, const Point& c, uint32_t value) {
				out.push_back({{a, b, c}, value});
				return out.size() < stopAfter;
			},
			false);
		return out;
	}
	// Hangs the children on parent in order (all with Attach records).
	static void Attach(VEX::GameObject* parent, std::initializer_list<VEX::GameObject*> children)
	{
		// link points at the field to write next: first the parent's m_firstChild, then the
		// m_nextSibling of the child just hung, so the first child needs no special case. For
		// Attach(root, {walk, height}), root's first child becomes walk and walk's next sibling
		// height; the last child's own sibling link is left as it was.
		uint32_t* link = &parent->GetComponentAttach()->m_firstChild;
		for (VEX::GameObject* child : children) {
			child->GetComponentAttach()->m_parent = VEX::ObjectArena::ToOffset(parent);
			*link = VEX::ObjectArena::ToOffset(child);
			link = &child->GetComponentAttach()->m_nextSibling;
		}
	}

	// ComponentBit values are bit numbers, and Unfiled takes a mask, hence the shifts.
	static constexpr uint32_t kAttach = 1u << VEX::ComponentBit::Attach;
	static constexpr uint32_t kExtra = 1u << VEX::ComponentBit::ExtraTransform;
	std::vector<std::unique_ptr<VEX::Entity>> m_entities;
};

// --- Walks ------------------------------------------------------------------------------------

TEST_F(ObjectSurfacesTest, WorldWalkSkewsMirrorsAndKeepsUnboundedZ)
{
	// The first corner has only an x and the second only a y, so each expected z shows the effect
	// of one skew alone. The third carries the unbounded z, which must come out as Z in all cases,
	// without the object's height of 100 added.
	const Triangle local{{{1500, 0, 0}, {0, 1499, 0}, {-1500, 0, Z}}};
	VEX::Entity* entity = Make({{0, {local}, 7}});
	const Point at{10000, 20000, 100};
	struct Case {
		const char* name;
		bool mirrored;
		int16_t skew;
		Triangle expected;
	} cases[] = {
		{"plain", false, 0, {{{11500, 20000, 100}, {10000, 21499, 100}, {8500, 20000, Z}}}},
		// The products 1500 and 1499 round half away from zero to 2 and 1; an
		// unbounded z is not skewed.
		{"skewed", false, 1, {{{11500, 20000, 102}, {10000, 21499, 101}, {8500, 20000, Z}}}},
		// y negated and the first two corners swapped, so the winding stays.
		{"mirrored", true, 0, {{{10000, 18501, 100}, {11500, 20000, 100}, {8500, 20000, Z}}}},
	};
	for (const Case& c : cases) {
		VEX::GameObject* object = With(entity, at, kExtra);
		object->GetComponentExtraTransform()->m_skewX = c.skew;
		object->GetComponentExtraTransform()->m_skewY = c.skew;
		if (c.mirrored)
			object->m_gameFlags |= VEX::gofMirrored;
		const auto walked = Walk(object, 0);
		ASSERT_EQ(walked.size(), 1u) << c.name;
		EXPECT_EQ(walked[0].t, c.expected) << c.name;
		EXPECT_EQ(walked[0].value, 7u) << c.name;
	}
	VEX::GameObject* object = With(entity, at, kExtra);
	object->GetComponentExtraTransform()->m_skewX = -1;
	const Triangle negative{{{-1500, 0, 0}, {0, 0, 0}, {0, 1, 0}}};
	// Two negative factors must lift the corner: -1500 times a skew of -1 gives 1500, which in
	// thousandths rounds from 1.5 to 2 and is added to the object's height of 100. The entity is
	// replaced on the existing object, so its skew record stays.
	object->m_entity = VEX::ObjectArena::ToOffset(Make({{0, {negative}}}));
	EXPECT_EQ(Walk(object, 0)[0].t[0].z, 100 + 2);
}

TEST_F(ObjectSurfacesTest, ClipPlaneCutsKeepsOrPasses)
{
	// A wall from z 0 to 1000 in the plane y = 0.
	const Triangle wall{{{0, 0, 0}, {1000, 0, 0}, {0, 0, 1000}}};
	VEX::Entity* entity = Make({{0, {wall}}});
	// Normal (0, 0, 1) and D 16384: kept where z >= ~0.5 m.
	const uint64_t above = uint64_t(16384) << 32;
	struct Case {
		const char* name;
		// The two low 16-bit fields hold the normal's x and y, and its z follows from unit length,
		// so zeros there mean straight up. With both at 32767 the squares add up to about 2, no z
		// can complete the normal, and the triangle passes whole. Bit 63 also lets it pass whole,
		// although the rest of that value is the same as in the cutting case.
		uint64_t plane;
		bool whole;
	} cases[] = {
		{"none", 0, true},
		{"zero plane", uint64_t(1) << 63 | above, true},
		{"normal longer than one", 32767 | uint64_t(32767) << 16, true},
		{"cut", above, false},
	};
	for (const Case& c : cases) {
		VEX::GameObject* object = With(entity, {5000, 5000, 0}, kExtra);
		object->GetComponentExtraTransform()->m_clipPlane = c.plane;
		const auto walked = Walk(object, 0);
		if (c.whole) {
			ASSERT_EQ(walked.size(), 1u) << c.name;
			EXPECT_EQ(walked[0].t[2], (Point{5000, 5000, 1000})) << c.name;
			continue;
		}
		// Without this check a walk that dropped the whole wall would pass, since the loop below
		// would have nothing to look at. The bound of 499 leaves one unit of rounding below the
		// cut at about 500.
		ASSERT_FALSE(walked.empty()) << c.name;
		for (const Walked& w : walked)
			for (const Point& p : w.t)
				EXPECT_GE(p.z, 499) << c.name;
	}
}

TEST_F(ObjectSurfacesTest, LargeEntityWalksTheTrianglesOfItsEntitySpaceWalk)
{
	// 200 triangles, 600 vertices: more than the walk keeps in place.
	std::vector<Triangle> triangles;
	for (int32_t i = 0; i < 200; ++i)
		triangles.push_back({{{i * 10, 0, 0}, {i * 10, 100, 5}, {i * 10 + 5, 0, 9}}});
	VEX::Entity* entity = Make({{2, triangles}});
	VEX::GameObject* object = With(entity, {3000, 4000, 50});
	std::vector<Triangle> expected;
	entity->EnumStateSurfaces(0, 2, [&](const Point& a, const Point& b, const Point& c) {
		// The object is neither turned, mirrored nor skewed, so adding its position is the whole
		// transform from entity to world space.
		auto w = [](const Point& p) { return Point{p.x + 3000, p.y + 4000, p.z + 50}; };
		expected.push_back({w(a), w(b), w(c)});
		return true;
	});
	std::vector<Triangle> walked;
	for (const Walked& w : Walk(object, 2))
		walked.push_back(w.t);
	// Guards the comparison below, which two empty lists would also satisfy. That comparison
	// covers the order of the triangles too, not just the set.
	EXPECT_EQ(expected.size(), 200u);
	EXPECT_EQ(walked, expected);
}

TEST_F(ObjectSurfacesTest, CollisionWalkHandsColliderTrianglesAfterTheMeshWalkStopped)
{
	VEX::Entity* entity = Make({{0, {{{{0, 0, 0}, {100, 0, 0}, {0, 100, 0}}}, {{{0, 0, 5}, {100, 0, 5}, {0, 100, 5}}}}, 3}});
	AddBoxCollider(entity, {1, 1, 1});
	VEX::GameObject* object = With(entity, {5000, 5000, 0});
	size_t mesh = 0, colliders = 0;
	// The mesh triangles carry value 3, which tells them apart from the collider's. Returning
	// false at the first one must skip the second mesh triangle but not the collider, so the
	// counts are 1 and 12, the latter being six faces of two triangles.
	object->EnumSurfaces(
		0,
		[&](const Point& a, const Point&, const Point&, uint32_t value) {
			if (value == 3)
				return ++mesh, false;
			++colliders;
			EXPECT_LE(std::abs(a.x - 5000), 1000);
			return true;
		},
		false);
	EXPECT_EQ(mesh, 1u);
	EXPECT_EQ(colliders, 12u); // a box's faces as triangles
	// The entity-space walk does the same, in metres turned to millimetres.
	size_t local = 0;
	// The callback returns false just at the first triangle, which ends the mesh part after one of
	// its two. The collider's 12 still follow, giving 13; a walk that ignored the stop would give
	// 14.
	entity->EnumStateSurfaces(0, 0, [&](const Point& a, const Point&, const Point&) {
		++local;
		EXPECT_LE(std::abs(a.x), 1000);
		return local != 1;
	});
	EXPECT_EQ(local, 13u);
}

// --- Masks and radii --------------------------------------------------------------------------

TEST_F(ObjectSurfacesTest, MasksFollowTheAttachTreeWithoutPoolingBits)
{
	const Triangle t{{{0, 0, 0}, {100, 0, 0}, {0, 100, 0}}};
	VEX::GameObject* root = With(nullptr, {1000, 1000, 0}, kAttach);
	VEX::GameObject* walk = With(Make({{2, {t}}}), {1000, 1000, 0}, kAttach);
	VEX::GameObject* height = With(Make({{4, {t}}}), {1000, 1000, 0}, kAttach);
	Attach(root, {walk, height});
	EXPECT_EQ(root->GetSurfacesMask(false), 0);
	// Types 2 and 4 give bits 0x4 and 0x10, together 0x14. The root has no entity, so its mask is
	// empty until the attached objects are included.
	EXPECT_EQ(root->GetSurfacesMask(true), 0x14);
	EXPECT_FALSE(root->HasAnySurfaces(0x10, false));
	EXPECT_TRUE(root->HasAnySurfaces(0x10, true));
	// The tree as a whole has both types, but no single object does, and all the bits asked for
	// must be found on one object. Asking for 0x4 alone succeeds through the first child.
	EXPECT_FALSE(root->HasAllSurfaces(0x14, true));
	EXPECT_TRUE(root->HasAllSurfaces(0x4, true));
	// An empty mask is not met by just any object: the root, which has no surfaces, answers false,
	// while the child with an entity answers true.
	EXPECT_FALSE(root->HasAllSurfaces(0, false));
	EXPECT_TRUE(walk->HasAllSurfaces(0, false));
}

TEST_F(ObjectSurfacesTest, RadiusOfATiltedObjectComesFromItsWorldTriangles)
{
	VEX::Entity* entity = Make({{2, {{{{-3000, 0, 0}, {3000, 0, 0}, {0, 400, 0}}}}}});
	VEX::GameObject* object = With(entity, {20000, 20000, 0});
	// Upright, turned or not, the entity's own figure applies.
	const int32_t upright = entity->CalcSurfacesRadius2D(0, 4);
	EXPECT_EQ(object->GetSurfacesRadius2D(4), upright);
	EXPECT_EQ(object->GetSurfacesRadius2D(1), 0);
	// Angles count 21600 to the full turn, so 5400 is a quarter. About the upright axis it leaves
	// the radius alone; the same angle stays set for the tilted axes below.
	object->m_angle = 5400;
	EXPECT_EQ(object->GetSurfacesRadius2D(4), upright);
	// A quarter turn about x stands the short corner up; about y the long
	// edge.
	object->m_axis[0] = 4096, object->m_axis[2] = 0;
	// Turned about x, the 400 of the short corner goes into z and the long edge still spans 3000
	// each way. Turned about y, the long edge goes into z instead and the 400 is what remains in
	// the plane. Axis components use 4096 for one.
	EXPECT_EQ(object->GetSurfacesRadius2D(4), 3000);
	object->m_axis[0] = 0, object->m_axis[1] = 4096;
	EXPECT_NEAR(object->GetSurfacesRadius2D(4), 400, 1);
	EXPECT_EQ(object->GetMaxSurfacesRadius2D(), object->GetSurfacesRadius2D(4));
}

TEST(ObjectSurfaceConfig, DefaultsReadBack)
{
	const std::pair<const VEX::LuaInt*, int64_t> cases[] = {
		{&VEX::WalkableMaxRadius, 3000},
		{&VEX::PassSpheroidWidth, 1500},
		{&VEX::PassSpheroidHeight, 2500},
		{&VEX::PassSpheroidCollisionOffsetZ, 100},
		{&VEX::PassLargeSpheroidWidth, 6000},
		{&VEX::PassLargeSpheroidHeight, 0},
		{&VEX::PassVoxelTileSpheroidWidth, 1500},
		{&VEX::PassVoxelTileSpheroidHeight, 2500},
		{&VEX::PassVoxelTileSpheroidCollisionOffsetZ, 100},
	};
	for (const auto& [var, value] : cases) {
		EXPECT_EQ(var->m_value, value) << var->m_name;
		// The lookup by name must return the very variable, not an equal copy, for scripts and
		// code to work on the same value.
		EXPECT_EQ(VEX::FindLuaVar(var->m_name), var);
	}
	// The argument is the first value that no longer fits in 32 bits, so a root that narrowed it
	// would return 0.
	EXPECT_EQ(MOR::ISqrt64(uint64_t(1) << 32), 65536u);
}

// --- Ray, segment and footprint ---------------------------------------------------------------

// A cube of 2000 at (20000, 20000, 0) whose top face is its "collision"
// surface, the box reaching 1000 higher.
class SurfaceProbeTest : public ObjectSurfacesTest {
protected:
	void SetUp() override
	{
		ObjectSurfacesTest::SetUp();
		const Triangle top1{{{-1000, -1000, 1000}, {1000, -1000, 1000}, {1000, 1000, 1000}}};
		const Triangle top2{{{-1000, -1000, 1000}, {1000, 1000, 1000}, {-1000, 1000, 1000}}};
		entity = Make({{0, {top1, top2}}});
		// The box is raised above the surfaces so that a hit height tells which was struck: 1000
		// for the triangles, 2000 for the box.
		entity->m_states[0].m_box = {{-1000, -1000, 0}, {1000, 1000, 2000}};
		object = With(entity, {20000, 20000, 0});
		object->m_radius = 2000;
	}
	VEX::Entity* entity = nullptr;
	VEX::GameObject* object = nullptr;
};

TEST_F(SurfaceProbeTest, RayHitsTheBoxThenTheNearestTriangleWithinTheLimit)
{
	Point hit;
	// From above: the box top at 2000, then the surface at 1000 (precise or
	// not, the collision surfaces count).
	ASSERT_TRUE(object->TestRay({20000, 20000, 5000}, {0, 0, -1000}, hit, false, nullptr));
	EXPECT_EQ(hit, (Point{20000, 20000, 1000}));
	// Beside the surfaces but through the box: the box hit.
	ASSERT_TRUE(object->TestRay({20500, 20500, 5000}, {0, 0, -1000}, hit, false, nullptr));
	// The new entity's one triangle lies 5000 away from the origin in x and y, out of the ray's
	// path. The box, set again by hand because it belongs to the entity's state, is then all there
	// is to hit.
	object->m_entity = VEX::ObjectArena::ToOffset(Make({{0, {{{{5000, 5000, 0}, {5001, 5000, 0}, {5000, 5001, 0}}}}}}));
	object->GetEntity()->m_states[0].m_box = {{-1000, -1000, 0}, {1000, 1000, 2000}};
	ASSERT_TRUE(object->TestRay({20500, 20500, 5000}, {0, 0, -1000}, hit, false, nullptr));
	EXPECT_EQ(hit, (Point{20500, 20500, 2000}));
	// Starting inside the box: its exit.
	ASSERT_TRUE(object->TestRay({20500, 20500, 500}, {0, 0, 1000}, hit, false, nullptr));
	EXPECT_EQ(hit, (Point{20500, 20500, 2000}));
	// A limit short of the box, the terrain in front of it, or a ray away.
	const float limit2 = 1000.0f * 1000.0f;
	EXPECT_FALSE(object->TestRay({20500, 20500, 5000}, {0, 0, -1000}, hit, false, &limit2));
	// Terrain at 4000 is 1000 along the ray and the box top 3000, so the terrain comes first and
	// the object reports no hit.
	realm.terrainRayHit = {20500, 20500, 4000};
	EXPECT_FALSE(object->TestRay({20500, 20500, 5000}, {0, 0, -1000}, hit, false, nullptr));
	// The terrain answer is cleared first, so that the last miss can come just from the ray
	// pointing away from the box.
	realm.terrainRayHit = VEX::ptInvalidPos;
	EXPECT_FALSE(object->TestRay({20500, 20500, 5000}, {0, 0, 1000}, hit, false, nullptr));
}

TEST_F(SurfaceProbeTest, SegmentHitsOnlyAgainstTheNormalAndStopsAtAnyHitWithoutOutputs)
{
	const Point above{20000, 20000, 3000}, below{20000, 20000, 500};
	for (bool world : {true, false}) {
		Point hit, triangle[3];
		// The top's normal points up: a segment going up meets its front.
		EXPECT_FALSE(object->IntersectSegment(above, below, 1, &hit, triangle, world)) << world;
		ASSERT_TRUE(object->IntersectSegment(below, above, 1, &hit, triangle, world)) << world;
		EXPECT_EQ(hit, (Point{20000, 20000, 1000})) << world;
		// The hit lies on the diagonal shared by both triangles, and the first one is reported.
		// Its corners are in world space whichever way the test was asked to run, as is the hit
		// point.
		EXPECT_EQ(triangle[0], (Point{19000, 19000, 1000})) << world;
		EXPECT_TRUE(object->IntersectSegment(below, above, 1, nullptr, nullptr, world)) << world;
	}
	// Types the entity lacks answer at once.
	EXPECT_FALSE(object->IntersectSegment({20000, 20000, 500}, {20000, 20000, 3000}, 4, nullptr, nullptr, true));
}

TEST_F(SurfaceProbeTest, ThrownArcMeetsTheTopWhereItComesDown)
{
	// Launched level from 3 m up, landing beside the cube's far edge.
	const Point start{18000, 20000, 3000}, end{21000, 20000, 0};
	for (bool world : {true, false}) {
		Point hit, triangle[3];
		// Launched level, the arc drops 3000 over a distance of 3000, so its height is 3000 - 3000
		// * (dx / 3000)^2. It reaches 1000 at dx = 3000 * sqrt(2 / 3), about 2449, which gives x =
		// 20449. Unlike the straight segment going down, the falling arc does meet the
		// upward-facing top.
		ASSERT_TRUE(object->IntersectParabola(start, end, 0, 1, &hit, triangle, world)) << world;
		EXPECT_NEAR(hit.z, 1000, 2) << world;
		EXPECT_NEAR(hit.x, 20449, 3) << world;
		EXPECT_TRUE(object->IntersectParabola(start, end, 0, 1, nullptr, nullptr, world)) << world;
	}
	// Falling short of the cube.
	EXPECT_FALSE(object->IntersectParabola(start, {18500, 20000, 0}, 0, 1, nullptr, nullptr, true));
}

TEST_F(SurfaceProbeTest, PointInsideFootprintExcludesEdges)
{
	// Each triangle is tested on its own with its edges left out. A point on the shared diagonal
	// is thus in neither triangle, although it lies well within the square.
	const std::pair<Point, bool> cases[] = {
		{{20300, 20200, Z}, true},
		{{20500, 20500, Z}, false}, // on the shared diagonal
		{{21000, 20000, Z}, false}, // on the outer edge
		{{23000, 20000, Z}, false},
	};
	for (const auto& [p, inside] : cases)
		EXPECT_EQ(object->IsPointInside2D(p, 1), inside) << p.x << ", " << p.y;
	EXPECT_FALSE(object->IsPointInside2D({20300, 20200, Z}, 4));
}

// --- Grid rebuilds ----------------------------------------------------------------------------

TEST_F(ObjectSurfacesTest, InvalidationQueuesTheKindsTheObjectApplies)
{
	const Triangle t{{{-500, -500, 0}, {500, -500, 0}, {0, 500, 0}}};
	VEX::Entity* walkOnly = Make({{2, {t}}});
	struct Case {
		const char* name;
		uint32_t flags;
		int32_t mask; // -1: nothing queued
	} cases[] = {
		{"grids and walkable", VEX::efVisible | VEX::efApplyToGrids | VEX::efWalkable, 0x415},
		{"walkable only", VEX::efVisible | VEX::efWalkable, -1},
		{"grids only", VEX::efVisible | VEX::efApplyToGrids, -1},
		{"invisible", VEX::efApplyToGrids | VEX::efWalkable, -1},
	};
	for (const Case& c : cases) {
		realm.rebuilds.clear();
		// Passing 0 keeps the default efVisible from being added, so visibility comes from the
		// case's own flags.
		VEX::GameObject* object = With(walkOnly, {10000, 10000, 0}, 0, 0);
		object->m_enumFlags |= c.flags;
		object->InvalidateSurfaces(-1, nullptr, false);
		if (c.mask < 0) {
			EXPECT_TRUE(realm.rebuilds.empty()) << c.name;
			continue;
		}
		ASSERT_EQ(realm.rebuilds.size(), 1u) << c.name;
		// The entity has surfaces of type 2 alone, yet the request carries bits 0, 2, 4 and 10:
		// the queued mask is wider than the entity's own.
		EXPECT_EQ(realm.rebuilds[0].second, c.mask) << c.name;
		EXPECT_EQ(realm.rebuilds[0].first.min.x, 9500) << c.name;
	}
	// The attach tree of an invisible object stays out as well.
	realm.rebuilds.clear();
	VEX::GameObject* parent = With(walkOnly, {10000, 10000, 0}, kAttach, VEX::efApplyToGrids);
	VEX::GameObject* child = With(walkOnly, {10000, 10000, 0}, kAttach, VEX::efVisible | VEX::efApplyToGrids | VEX::efWalkable);
	Attach(parent, {child});
	parent->InvalidateSurfaces(-1, nullptr, true);
	EXPECT_TRUE(realm.rebuilds.empty());
	parent->m_enumFlags |= VEX::efVisible;
	parent->InvalidateSurfaces(-1, nullptr, true);
	// By the cases above, a parent with efApplyToGrids but not efWalkable asks for nothing itself.
	// The one request is accounted for by its child, which is reached now that the parent is
	// visible.
	EXPECT_EQ(realm.rebuilds.size(), 1u);
}

TEST_F(ObjectSurfacesTest, ApplyCollectsPerTypeAndDropsTrianglesPastTheMapEdge)
{
	const Triangle near{{{0, 0, 0}, {500, 0, 0}, {0, 500, 0}}};
	const Triangle far{{{3000, 0, 0}, {3500, 0, 0}, {3000, 500, 0}}};
	VEX::Entity* entity = Make({{2, {near, far}, 1}, {8, {near}}});
	const uint32_t flags = VEX::efVisible | VEX::efApplyToGrids | VEX::efWalkable;
	// One set of lists serves all the cases while the expected counts are for one object each, so
	// ApplySurfaces has to start from empty lists on every call.
	VEX::SurfaceLists lists;
	struct Case {
		const char* name;
		Point at;
		uint64_t gameFlags;
		// At 3200 from the map's edge, the near triangle ends 2700 short of it. The far one runs
		// from 200 inside to 300 outside and is dropped whole, leaving one of two. An object under
		// construction keeps its type 2 triangles but adds none of type 8.
		size_t walk, holes;
	} cases[] = {
		{"inside", {10000, 10000, 0}, 0, 2, 1},
		{"across the edge", {kMapSize.x - 3200, 10000, 0}, 0, 1, 1},
		{"under construction", {10000, 10000, 0}, VEX::gofUnderConstruction, 2, 0},
	};
	for (const Case& c : cases) {
		VEX::GameObject* object = With(entity, c.at, 0, flags);
		object->m_gameFlags |= c.gameFlags;
		object->ApplySurfaces({}, lists, -1);
		EXPECT_EQ(lists.triangles[2].size(), c.walk) << c.name;
		EXPECT_EQ(lists.triangles[8].size(), c.holes) << c.name;
		// The values run parallel to the triangles, so a dropped triangle must not leave its value
		// behind.
		EXPECT_EQ(lists.values[2].size(), c.walk) << c.name;
	}
	VEX::GameObject* plain = With(entity, {10000, 10000, 0}, 0, VEX::efVisible);
	plain->ApplySurfaces({}, lists, -1);
	EXPECT_EQ(lists.total, 0);
}

// Pass cells of level 0 against flat collision triangles, with the default
// spheroid: its centre 1350 above the step, z scaled by 0.6, radius 750.
TEST_F(ObjectSurfacesTest, PassCellsBlockWhereTheSpheroidTouches)
{
	VEX::Terrain terrain;
	terrain.SetSize(65, 65, 0);
	terrain.m_passGround->Fill(0);
	VEX::PassGrid* level = terrain.GetPassLevelGrid(0);
	const int32_t cell = 20;
	const int32_t cx = terrain.m_passOrigin + 600 * cell + 300, cy = cx;
	// A cell is blocked when gap^2 + (0.6 * above)^2 is less than 750^2; touching exactly does not
	// count, hence 749 against 750. At 1150 above, the scaled height is 690 and leaves sqrt(562500
	// - 476100), about 293.9, so 293 blocks and 295 does not. At 1350 the scaled height of 810 is
	// already out of reach.
	struct Case {
		int32_t above; // the triangle's height above the spheroid's centre
		int32_t gap;   // its nearest corner's distance in x
		bool blocked;
	} cases[] = {
		{0, 749, true}, {0, 750, false}, {-600, 0, true}, {1150, 293, true}, {1150, 295, false}, {1350, 0, false},
	};
	for (const Case& c : cases) {
		// The grid is refilled for each case because 1 means passable and a blocked cell would
		// stay 0 into the next one.
		level->Fill(1);
		const int32_t z = 1350 + c.above;
		// Its nearest point to the cell centre is a corner.
		const VEX::SurfaceTriangle t{{{cx + c.gap, cy, z}, {cx + c.gap + 9000, cy - 9000, z}, {cx + c.gap + 9000, cy + 9000, z}}};
		// Cells outside the target box are left alone.
		VEX::RasterizePassSurfaces(terrain, &t, 1, {{0, 0, Z}, {cell, cell, Z}});
		// The upper corner of the target box is exclusive: a box ending at 20 covers cells up to
		// 19, so cell 20 keeps its 1 even where the triangle touches it.
		EXPECT_EQ(level->GetValue(cell, cell), 1u);
		VEX::RasterizePassSurfaces(terrain, &t, 1, {{0, 0, Z}, {64, 64, Z}});
		EXPECT_EQ(level->GetValue(cell, cell) == 0, c.blocked) << c.above << " " << c.gap;
	}
	// The lowest 16-bit value stands for no level and maps to the unbounded z; other levels are
	// 700 apart, so level 3 is at 2100.
	EXPECT_EQ(VEX::PassLevelToZ(-32768), Z);
	EXPECT_EQ(VEX::PassLevelToZ(3), 2100);
}

// --- Selection shape --------------------------------------------------------------------------

TEST_F(ObjectSurfacesTest, SelectionShapeOutlinesTheBoundaryCounterClockwise)
{
	const Point a{0, 0, 0}, b{1000, 0, 0}, c{1000, 1000, 0}, d{0, 1000, 0};
	struct Case {
		const char* name;
		std::vector<Triangle> triangles;
		// Counts include the closing point that repeats the first. The quad has 5 because the
		// diagonal shared by its triangles is no boundary. Two separate triangles still give 4,
		// since just one outline is returned. The first case is wound clockwise on purpose, to
		// show that the output's direction does not depend on the input's.
		size_t points;
	} cases[] = {
		{"triangle", {{a, c, b}}, 4},
		{"quad", {{a, b, c}, {a, c, d}}, 5},
		{"islands", {{a, b, c}, {{{5000, 0, 0}, {6000, 0, 0}, {5000, 900, 0}}}}, 4},
		{"none", {}, 0},
	};
	for (const Case& cs : cases) {
		VEX::Entity* entity = Make({{7, cs.triangles}});
		std::vector<Point> points;
		// Starts nonzero so that the 0 expected for an empty shape proves the call wrote it.
		uint64_t hash = 1;
		entity->CalcSelectionShape(0, 7, points, hash);
		ASSERT_EQ(points.size(), cs.points) << cs.name;
		if (points.empty()) {
			EXPECT_EQ(hash, 0u) << cs.name;
			continue;
		}
		EXPECT_EQ(points.front(), points.back()) << cs.name;
		// The shoelace sum gives twice the signed area, which is positive just when the outline
		// runs counterclockwise.
		int64_t area = 0;
		for (size_t i = 0; i + 1 < points.size(); ++i)
			area += int64_t(points[i].x) * points[i + 1].y - int64_t(points[i + 1].x) * points[i].y;
		EXPECT_GT(area, 0) << cs.name;
		EXPECT_EQ(hash, MOR::HashXXH64::Of(points.data(), points.size() * sizeof(Point))) << cs.name;
	}
}

// The script functions read an entity of the registry by name.
class SurfaceScripts : public test::ScriptLibTest {
protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr); // where entities live, also when this suite runs alone
		const Point a{0, 0, 0}, b{1000, 0, 0}, c{1000, 1000, 0}, d{0, 1000, 0};
		// The two types have different outlines, a triangle for 7 and a square for 0, so the point
		// count tells a script test which type was used.
		VEX::Entity* entity = MakeEntity({{7, {{a, b, c}}}, {0, {{a, b, c}, {a, c, d}}}});
		VEX::AddEntity(MOR::StrID("SurfaceScriptsFixture"), entity);
	}
	static void TearDownTestSuite() { VEX::ClearEntities(); }
	void SetUp() override { VEX::RegisterLuaModules(L); }
};

TEST_F(SurfaceScripts, ShapesAndHashesOfARegisteredEntity)
{
	// The hash of no data under this seed is what GetSurfacesHash must return when the mask
	// selects nothing. It is cast to a signed value because Lua integers are signed 64-bit.
	const std::string empty = std::to_string(int64_t(MOR::HashXXH64::Of(nullptr, 0, 0x12345678)));
	// Adds a state name for the hash function to resolve, keeping any EntityStates table already
	// there. The mask 0x7FF800 used with it has bits 11 to 22, none of which the entity's types 0
	// and 7 match. GetSelectionShape, by contrast, takes the state as a number and rejects a name.
	ASSERT_EQ(test::RunIn(L, "EntityStates = EntityStates or {} EntityStates.surface_fixture_state = 0"), "");
	RunCases({
		{"local p, h = GetSelectionShape('SurfaceScriptsFixture', 0) check(#p == 4 and p[1] == p[4] and h ~= 0)", ""},
		{"local p = GetSelectionShape('SurfaceScriptsFixture', 0, 0) check(#p == 5 and IsPoint(p[1]))", ""},
		{"local p, h = GetSelectionShape('SurfaceScriptsFixture', 0, 4) check(#p == 0 and h == 0)", ""},
		{"check(GetSelectionShape('SurfaceScriptsFixture', 'idle') == nil)", "VEX::l_GetSelectionShape: Expected number"},
		{"check(GetSelectionShape('SurfaceScriptsFixture') == nil)",
			"VEX::l_GetSelectionShape: Invalid Number of Arguments"},
		{("check(GetSurfacesHash('SurfaceScriptsFixture', 0, 0) == " + empty + ")").c_str(), ""},
		{("check(GetSurfacesHash('SurfaceScriptsFixture', 'surface_fixture_state', 0x7FF800) == " + empty + ")").c_str(), ""},
		{("check(GetSurfacesHash('SurfaceScriptsFixture') ~= " + empty + ")").c_str(), ""},
		{"check(select('#', GetSurfacesHash('SurfaceScriptsFixture', 0, 'x')) == 0)",
			"VEX::l_GetSurfacesHash: Expected number"},
	});
	test::RunIn(L, "EntityStates.surface_fixture_state = nil");
}

// Objects of classes derived from "CollideLuaObject" take their box and
// their answer from the scripts.
class ScriptCollidedTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		test::ObjectMapTest::SetUp();
		VEX::RegisterLuaModules(L);
	}
	void TearDown() override
	{
		// The globals are removed before the base fixture is torn down, so that later tests on the
		// same Lua state do not find these handlers.
		test::RunIn(L, "CollideLuaObjectGetBBox = nil CollideLuaObjectTestRay = nil rays = nil");
		test::ObjectMapTest::TearDown();
	}
};

TEST_F(ScriptCollidedTest, ScriptsAnswerForDerivedClasses)
{
	MakeClass("CollideLuaObject");
	// A class lists its indirect ancestors as well as its parent, which is how the bottom class is
	// recognised as derived from CollideLuaObject two levels up.
	MakeClass("ScriptShapeMiddle", "{__ancestors = {CollideLuaObject = true}}");
	const uint16_t bottom =
		MakeClass("ScriptShapeBottom", "{__ancestors = {ScriptShapeMiddle = true, CollideLuaObject = true}}");
	VEX::GameObject* object = VEX::GameObject::Create(bottom, {20000, 20000, 0});
	ASSERT_NE(object, nullptr);
	struct Case {
		const char* box;
		// Just the boolean true counts as a hit: 1, though true in a Lua condition, does not, and
		// a script error is taken as a miss instead of reaching the caller. With an empty or
		// missing box the ray function is not called at all, hence the expected count of 0.
		const char* answer;
		bool hit;
		int rays; // calls of CollideLuaObjectTestRay
	} cases[] = {
		{"box(-1000, -1000, 0, 1000, 1000, 2000)", "true", true, 1},
		{"box(-1000, -1000, 0, 1000, 1000, 2000)", "1", false, 1},
		{"box(-1000, -1000, 0, 1000, 1000, 2000)", "error('no')", false, 1},
		{"box(0, 0, 0, 0, 0, 0)", "true", false, 0},
		{"nil", "true", false, 0},
	};
	for (const Case& c : cases) {
		// The assert inside the script checks that the origin arrives relative to the object:
		// 20500 - 20000 gives x = 500. Should it fail, the error would read as a miss, which the
		// first case would expose because it expects a hit.
		ASSERT_EQ(test::RunIn(L, (std::string("rays = 0 function CollideLuaObjectGetBBox(o) return ") + c.box +
									 " end function CollideLuaObjectTestRay(o, origin, dir) rays = rays + 1 "
									 "assert(origin == point(500, 0, 5000) and dir == point(0, 0, -1000)) return " +
									 c.answer + " end")
									.c_str()),
			"");
		Point hit{};
		EXPECT_EQ(object->TestRay({20500, 20000, 5000}, {0, 0, -1000}, hit, true, nullptr), c.hit) << c.box << c.answer;
		if (c.hit) {
			// The script answers yes or no without giving a position; the point reported is where
			// the ray enters the box, at its top of 2000.
			EXPECT_EQ(hit, (Point{20500, 20000, 2000}));
		}
		ASSERT_EQ(test::RunIn(L, ("assert(rays == " + std::to_string(c.rays) + ")").c_str()), "") << c.box << c.answer;
	}
	object->Destroy(false);
}

} // namespace
