/*
 * Checks colliders and their plain descriptions against results worked out by hand. Small helpers
 * fill a ColliderDesc, the factory turns it into a live collider, and the tests put rays, overlaps
 * and sweeps to it. Two fixtures place a cube mesh and a flat terrain away from the origin, so
 * that a mix-up of local and world space shows; the cube is also compared with a box filling the
 * same space. The later tests use the descriptions mostly without a collider: transforming,
 * mirroring, clipping, triangulating, bounding and drawing them. Descriptions carry raw tree
 * pointers, so each tree has to outlive those made from it.
 */
#include "VEX/collision/geCollisionMesh.h"

#include "BT/debug/btDelayedRenderer.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "tests/VEX/collision/geCollisionMeshFixtures.h"
#include "tests/VEX/collision/geCollisionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using glm::vec2;
using glm::vec3;
using test::Cube;
using test::ExpectNear;
using test::GridTerrain;
using test::MakeField;
using test::MakeTree;
using VEX::AABB;
using VEX::Collider;
using VEX::ColliderDesc;
using VEX::CollisionQuery;
using VEX::Interval;
using VEX::TriangleIndices;
using VEX::TriangleTree;

MOR::Quat TurnZ(float degrees)
{
	// A quaternion holds the sine and cosine of half the angle, hence 360 and not 180: 90° gives h
	// = π/4 and the quaternion (0, 0, 0.707, 0.707), in the order x, y, z, w.
	const float h = degrees * 3.14159265f / 360;
	return {0, 0, std::sin(h), std::cos(h)};
}

// What extent means depends on the kind: half the edge lengths for a box, but half the axis, as a
// vector, for a capsule, whose radius then reaches past both ends. A sphere leaves it zero and
// uses the radius.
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

// Stores the tree pointer without taking a reference, so the caller's RCPtr must stay alive while
// the description is in use.
ColliderDesc Placed(uint32_t kind, void* tree, vec3 position, MOR::Quat rotation = {}, float scale = 1)
{
	ColliderDesc d = Desc(kind, position, vec3(0.0f), 0, rotation);
	d.scale = scale;
	d.tree = tree;
	return d;
}

struct PoolDelete {
	void operator()(Collider* c) const { delete c; }
};
using ColliderPtr = std::unique_ptr<Collider, PoolDelete>;

ColliderPtr Make(const ColliderDesc& d)
{
	// The pool has to exist before the factory runs. Repeated calls are expected, since each
	// collider made here asks for it again.
	MOR::CreateObjectPool();
	ColliderPtr c(VEX::MakeCollider(d.kind, VEX::cmDefaultObject));
	// EXPECT records a failure but does not return, so the check below still has to keep Init off
	// a null pointer.
	EXPECT_NE(c, nullptr);
	if (c)
		c->Init(d);
	return c;
}

// The hits of one query shape against a collider.
struct OneShape {
	// Cast leaves its hits in here, and GetHitNormal later reads both the hit and the shape from
	// it, so the query must be kept until the normals have been asked for.
	CollisionQuery query;
	OneShape(uint32_t flags, const ColliderDesc& shape, vec3 motion)
	{
		query.m_flags = flags;
		query.m_shapes.push_back({shape, motion});
	}
	int Cast(const Collider& c)
	{
		// Shape 0 is the one the constructor pushed.
		CollisionQuery::ShapeState state(query, 0);
		return c.RayCast(state);
	}
};

TEST(ColliderFactory, MakesEachKindEmptyWithItsFlags)
{
	MOR::CreateObjectPool();
	// Runs past both ends of the valid kinds 1 to 6: 0, 7 and 8 must give null.
	for (uint32_t kind = 0; kind < 9; ++kind) {
		ColliderPtr c(VEX::MakeCollider(kind, 0x30E));
		if (kind == 0 || kind > 6) {
			EXPECT_EQ(c, nullptr) << kind;
			continue;
		}
		ASSERT_NE(c, nullptr) << kind;
		EXPECT_EQ(c->GetKind(), int(kind));
		EXPECT_EQ(c->m_flags, 0x30Eu);
		EXPECT_EQ(c->m_owner, 0u);
		// A collider fresh from the factory has no geometry yet, which for four of the six kinds
		// shows as an empty box.
		AABB box;
		c->GetBBox(box);
		if (kind != VEX::ckObb && kind != VEX::ckCapsule) { // those wait for Init
			EXPECT_TRUE(box.IsEmpty()) << kind;
		}
	}
}

// A unit cube mesh placed at (10, 0, 0), turned 90° about z and scaled by 2:
// in the world it fills [8, 10] × [0, 2] × [0, 2].
class PlacedCube : public ::testing::Test {
protected:
	// Members are built in this order and destroyed in reverse: the tree must come first because
	// the mesh takes its pointer. The far corner (1, 1, 1) scales to (2, 2, 2), turns to (-2, 2,
	// 2) and lands on (8, 2, 2).
	MOR::RCPtr<TriangleTree> tree = MakeTree(Cube());
	ColliderPtr mesh = Make(Placed(VEX::ckMesh, tree.get(), {10, 0, 0}, TurnZ(90), 2));
	// Centre (9, 1, 1) with half edges of 1 fills the same space as the placed mesh, which makes
	// it the reference for the overlap and sweep tests.
	ColliderPtr box = Make(Desc(VEX::ckBox, {9, 1, 1}, vec3(1.0f)));
};

TEST_F(PlacedCube, PlacementBoundsRaysAndPoints)
{
	AABB bounds;
	mesh->GetBBox(bounds);
	ExpectNear(bounds.min, {8, 0, 0}, 1e-5f);
	ExpectNear(bounds.max, {10, 2, 2}, 1e-5f);
	ColliderDesc d;
	mesh->GetDesc(d);
	EXPECT_EQ(d.kind, VEX::ckMesh);
	EXPECT_EQ(d.tree, tree.get());
	EXPECT_EQ(d.scale, 2);
	// Also shows that GetDesc, called just before, handed out the pointer without adding a
	// reference.
	EXPECT_EQ(tree->RefCount(), 2); // the test's and the collider's

	EXPECT_TRUE(mesh->ContainsPoint({9, 1, 1}));
	EXPECT_FALSE(mesh->ContainsPoint({11, 1, 1}));
	float lo, hi;
	// The normal has length 2 and is not normalised, so the distance is 2z - 1: -1 at z = 0 and 3
	// at z = 2.
	mesh->GetPlaneDistanceRange(lo, hi, {{0, 0, 2}, -1});
	EXPECT_NEAR(lo, -1, 1e-5);
	EXPECT_NEAR(hi, 3, 1e-5);

	// From x = 5 the ray meets the face x = 8 after 3 of its 10 units, t = 0.3. Its y and z differ
	// so that it misses the diagonal shared by the face's two triangles, where two hits could
	// compete.
	OneShape ray(VEX::cqfSingleResult | VEX::cqfSorted, Desc(VEX::ckPoint, {5, 1.3f, 0.7f}), {10, 0, 0});
	EXPECT_EQ(ray.Cast(*mesh), VEX::teContinue);
	ASSERT_EQ(ray.query.m_hits.size(), 1u);
	const CollisionQuery::Hit hit = ray.query.m_hits[0];
	EXPECT_NEAR(hit.t, 0.3f, 1e-5);
	EXPECT_EQ(hit.collider, mesh.get());
	vec3 n;
	mesh->GetHitNormal(n, ray.query, 0);
	ExpectNear(glm::normalize(n), {-1, 0, 0});
	EXPECT_NEAR(glm::length(n), 2, 1e-4); // twice the local triangle's area, times the scale
	// A hit that names no triangle must give a zero normal and not keep the value n had before.
	ray.query.m_hits[0].triangle = -1;
	mesh->GetHitNormal(n, ray.query, 0);
	EXPECT_EQ(n, vec3(0.0f));
}

TEST_F(PlacedCube, OverlapsLikeTheSolidBox)
{
	// The near misses follow from reach. A half edge of 0.5 turned by 45° reaches 0.707 along x,
	// so from 10.6 it gets to 9.89, inside the face x = 10, but from 10.8 just to 10.09. The
	// capsule above the cube ends its axis at z = 2.5: radius 0.6 reaches down to 1.9, below the
	// top at 2, and radius 0.4 stops at 2.1.
	struct Case {
		ColliderDesc shape;
		bool overlaps;
	} cases[] = {
		{Desc(VEX::ckSphere, {9, 1, 1}, {}, 0.1f), true},   // inside, touching no face
		{Desc(VEX::ckSphere, {7.9f, 1, 1}, {}, 0.2f), true}, // across the face x = 8
		{Desc(VEX::ckSphere, {7.5f, 1, 1}, {}, 0.2f), false},
		{Desc(VEX::ckBox, {9, 1, 1}, vec3(0.2f)), true}, // inside
		{Desc(VEX::ckBox, {10.5f, 2.5f, 1}, vec3(0.6f)), true},
		{Desc(VEX::ckBox, {11, 1, 1}, vec3(0.5f)), false},
		{Desc(VEX::ckObb, {10.6f, 1, 1}, vec3(0.5f), 0, TurnZ(45)), true},
		{Desc(VEX::ckObb, {10.8f, 1, 1}, vec3(0.5f), 0, TurnZ(45)), false},
		{Desc(VEX::ckCapsule, {9, 1, 1}, {0, 0, 0.3f}, 0.1f), true},
		{Desc(VEX::ckCapsule, {9, 1, 3}, {0, 0, 0.5f}, 0.6f), true},
		{Desc(VEX::ckCapsule, {9, 1, 3}, {0, 0, 0.5f}, 0.4f), false},
	};
	for (const Case& c : cases) {
		const ColliderPtr other = Make(c.shape);
		EXPECT_EQ(VEX::CollidersOverlap(*mesh, *other), c.overlaps) << c.shape.kind << " at " << c.shape.centre;
		// The same table run against the plain box confirms the expected answers independently of
		// the mesh code.
		EXPECT_EQ(VEX::CollidersOverlap(*box, *other), c.overlaps) << "box: " << c.shape.centre;
	}
}

// A closed mesh cube sweeps like the box it bounds: same first contact.
TEST_F(PlacedCube, SweepsMeetTheMeshWhereTheyMeetTheBox)
{
	// The fixed seed gives the oriented box the same rotation on each run.
	std::mt19937 rng(7);
	struct Case {
		ColliderDesc shape;
		vec3 motion;
	} cases[] = {
		{Desc(VEX::ckSphere, {6, 1.2f, 0.8f}, {}, 0.5f), {4, 0, 0}},
		{Desc(VEX::ckSphere, {9.5f, 4, 3}, {}, 0.3f), {-1, -4, -2}},
		{Desc(VEX::ckBox, {9, 1, 4}, vec3(0.25f)), {0.3f, 0.2f, -4}},
		{Desc(VEX::ckObb, {12, 1, 1}, {0.5f, 0.2f, 0.3f}, 0, test::RandomRotation(rng)), {-4, 0.5f, 0}},
		{Desc(VEX::ckCapsule, {9, -2, 1}, {0.4f, 0, 0.4f}, 0.2f), {0, 4, 0}},
	};
	for (const Case& c : cases) {
		const ColliderPtr moving = Make(c.shape);
		// The collider of the higher kind runs the sweep: against the box a
		// moving sphere, oriented box or capsule stands while the box moves
		// the other way.
		auto first = [&](const Collider& target) {
			// Triangles may report their intervals in any order, so the callback keeps the
			// smallest start and answers teContinue to see them all. Empty intervals, with lo
			// above hi, are skipped; with no contact the result stays kInf.
			float start = VEX::kInf;
			auto earliest = [&](Interval t) {
				if (t.lo <= t.hi)
					start = std::min(start, t.lo);
				return int(VEX::teContinue);
			};
			// Swapping the roles negates the motion, which leaves the relative movement and so the
			// times unchanged. The first sphere has its front at x = 6.5 and needs 1.5 of its 4
			// units to reach the face at 8, t = 0.375, whichever of the two moves. Equal kinds
			// take the second branch.
			if (moving->GetKind() > target.GetKind())
				moving->Sweep(target, -c.motion, earliest);
			else
				target.Sweep(*moving, c.motion, earliest);
			return start;
		};
		const float onBox = first(*box), onMesh = first(*mesh);
		// Guards the comparison below: a case that misses the box would prove nothing about the
		// mesh.
		ASSERT_LT(onBox, 1) << c.shape.centre;
		EXPECT_NEAR(onMesh, onBox, 1e-3) << c.shape.kind << " at " << c.shape.centre;
	}
	// A path beside the mesh gives no interval at all.
	const ColliderPtr beside = Make(Desc(VEX::ckSphere, {6, 4, 1}, {}, 0.5f));
	int calls = 0;
	// The sphere spans y from 3.5 to 4.5 while the mesh ends at y = 2. The comma expression counts
	// the call and then returns the answer to carry on.
	EXPECT_EQ(mesh->Sweep(*beside, {4, 0, 0}, [&](Interval) { return ++calls, int(VEX::teContinue); }), VEX::teContinue);
	EXPECT_EQ(calls, 0);
}

// Flat ground at height 1 over 12 m, placed at (100, 0, 0).
class PlacedGround : public ::testing::Test {
protected:
	// 21 corners make 20 cells of 0.6 m, hence 12 m. The terrain is declared first because the
	// tree is built from it, and the tree before the collider that refers to it.
	GridTerrain terrain{21, 21, 1};
	MOR::RCPtr<VEX::HeightFieldTree> tree = MakeField(terrain);
	ColliderPtr field = Make(Placed(VEX::ckHeightField, tree.get(), {100, 0, 0}));
};

TEST_F(PlacedGround, RaysPointsNormalsAndBounds)
{
	AABB bounds;
	field->GetBBox(bounds);
	// Flat ground still gets a box with some thickness, 0.01 to either side of its height.
	ExpectNear(bounds.min, {100, 0, 0.99f}, 1e-4f);
	ExpectNear(bounds.max, {112, 12, 1.01f}, 1e-4f);
	// Ground is solid downwards: below the surface counts as inside. The last of the three points
	// would be inside in the field's own coordinates, so it catches a lost placement.
	EXPECT_TRUE(field->ContainsPoint({103, 3, 0.5f}));
	EXPECT_FALSE(field->ContainsPoint({103, 3, 1.5f}));
	EXPECT_FALSE(field->ContainsPoint({3, 3, 0.5f}));

	OneShape ray(VEX::cqfSingleResult, Desc(VEX::ckPoint, {103.1f, 3.1f, 5}), {0, 0, -10});
	ray.Cast(*field);
	ASSERT_EQ(ray.query.m_hits.size(), 1u);
	// Falling from z = 5 by 10 units, the ray reaches the ground at z = 1 after 4 of them.
	EXPECT_NEAR(ray.query.m_hits[0].t, 0.4f, 1e-5);
	vec3 n;
	field->GetHitNormal(n, ray.query, 0);
	EXPECT_EQ(n, vec3(0, 0, 1));
	// The normal is looked up from where the query's shape is at the time of the hit, so changing
	// the shape after the cast changes the answer; off the field it is zero.
	ray.query.m_shapes[0].desc.centre.x = 50; // the same hit, away from the field
	field->GetHitNormal(n, ray.query, 0);
	EXPECT_EQ(n, vec3(0.0f));

	float lo, hi;
	// This plane measures x - 100, so the placed field spans 0 to 12.
	field->GetPlaneDistanceRange(lo, hi, {{1, 0, 0}, -100});
	EXPECT_NEAR(lo, 0, 1e-4);
	EXPECT_NEAR(hi, 12, 1e-3);
}

TEST_F(PlacedGround, OverlapsAndSweeps)
{
	// Each answer comes from the lowest point against z = 1: the first sphere reaches 1.3 - 0.4 =
	// 0.9 and overlaps, the second stops at 1.1. The capsule's axis ends at z = 1.5, so radius 0.6
	// gets to 0.9 and radius 0.4 to 1.1.
	struct Case {
		ColliderDesc shape;
		bool overlaps;
	} cases[] = {
		{Desc(VEX::ckSphere, {103, 3, 1.3f}, {}, 0.4f), true},
		{Desc(VEX::ckSphere, {103, 3, 1.5f}, {}, 0.4f), false},
		{Desc(VEX::ckSphere, {103, 3, -5}, {}, 0.1f), true}, // deep below
		{Desc(VEX::ckBox, {103, 3, 1.2f}, vec3(0.3f)), true},
		{Desc(VEX::ckObb, {103, 3, 1.5f}, vec3(0.3f), 0, TurnZ(30)), false},
		{Desc(VEX::ckCapsule, {103, 3, 2}, {0.5f, 0, 0.5f}, 0.6f), true},
		{Desc(VEX::ckCapsule, {103, 3, 2}, {0.5f, 0, 0.5f}, 0.4f), false},
	};
	for (const Case& c : cases) {
		const ColliderPtr other = Make(c.shape);
		// The field goes second here, while the cube test passes the mesh first, so both argument
		// orders are covered.
		EXPECT_EQ(VEX::CollidersOverlap(*other, *field), c.overlaps) << c.shape.kind << " at " << c.shape.centre;
	}
	// Falling onto the ground: contact when the lowest point reaches z = 1.
	struct Fall {
		ColliderDesc shape;
		float bottom; // below the centre
	} falls[] = {
		{Desc(VEX::ckSphere, {103.3f, 3.3f, 3}, {}, 0.5f), 0.5f},
		{Desc(VEX::ckBox, {103.3f, 3.3f, 3}, vec3(0.2f)), 0.2f},
		{Desc(VEX::ckCapsule, {103.3f, 3.3f, 3}, {0, 0, 0.3f}, 0.2f), 0.5f},
	};
	for (const Fall& f : falls) {
		const ColliderPtr moving = Make(f.shape);
		std::vector<Interval> got;
		// Unlike the overlap test, a sweep treats the ground as a surface: the interval ends once
		// the shape's top has gone through. The sphere touches at (3 - 0.5 - 1) / 4 = 0.375 and
		// leaves at (3 + 0.5 - 1) / 4 = 0.625.
		field->Sweep(*moving, {0, 0, -4}, [&](Interval t) { return got.push_back(t), int(VEX::teContinue); });
		ASSERT_EQ(got.size(), 1u) << f.shape.kind;
		EXPECT_NEAR(got[0].lo, (3 - f.bottom - 1) / 4, 1e-3) << f.shape.kind;
		EXPECT_NEAR(got[0].hi, (3 + f.bottom - 1) / 4, 1e-3) << f.shape.kind; // and passes through
	}
}

// --- Descriptions --------------------------------------------------------------------

TEST(ColliderDescription, TransformKeepsAxisAlignedBoxesBoxes)
{
	ColliderDesc out;
	const ColliderDesc box = Desc(VEX::ckBox, {1, 0, 0}, {1, 0.5f, 0.25f});
	// Scale comes first, then the turn, then the shift: the centre (1, 0, 0) goes to (2, 0, 0),
	// (0, 2, 0) and (10, 2, 0). The quarter turn swaps the doubled x and y extents, and they must
	// stay positive.
	ColliderDesc::Transform(out, box, {10, 0, 0}, TurnZ(90), 2);
	EXPECT_EQ(out.kind, VEX::ckBox);
	ExpectNear(out.centre, {10, 2, 0}, 1e-5f);
	ExpectNear(out.extent, {1, 2, 0.5f}, 1e-5f);
	// At 45° the edges no longer follow the axes, so the kind has to change to an oriented box.
	ColliderDesc::Transform(out, box, {10, 0, 0}, TurnZ(45), 1);
	EXPECT_EQ(out.kind, VEX::ckObb);
	// An oriented box turned back onto the axes is a box.
	ColliderDesc::Transform(out, Desc(VEX::ckObb, {0, 0, 0}, {1, 2, 3}, 0, TurnZ(45)), {0, 0, 5}, TurnZ(-45), 1);
	EXPECT_EQ(out.kind, VEX::ckBox);
	ExpectNear(out.extent, {1, 2, 3}, 1e-5f);
	ExpectNear(out.centre, {0, 0, 5});
	// 45° and -30° leave a turn of 15°, which an axis-aligned box cannot express.
	ColliderDesc::Transform(out, Desc(VEX::ckObb, {0, 0, 0}, {1, 2, 3}, 0, TurnZ(45)), {0, 0, 5}, TurnZ(-30), 1);
	EXPECT_EQ(out.kind, VEX::ckObb);
	// The other kinds.
	ColliderDesc::Transform(out, Desc(VEX::ckCapsule, {1, 0, 0}, {1, 0, 0}, 0.5f), {0, 0, 1}, TurnZ(90), 2);
	EXPECT_EQ(out.kind, VEX::ckCapsule);
	// The axis is a direction, so it is scaled and turned but not shifted, while the centre gets
	// all three. The radius just scales, from 0.5 to 1.
	ExpectNear(out.centre, {0, 2, 1}, 1e-5f);
	ExpectNear(out.extent, {0, 2, 0}, 1e-5f);
	EXPECT_EQ(out.radius, 1);
	// For a mesh the given placement replaces the description's own: (5, 5, 5) is dropped and not
	// carried through the transform. A null tree is accepted here.
	ColliderDesc::Transform(out, Placed(VEX::ckMesh, nullptr, {5, 5, 5}), {1, 2, 3}, TurnZ(90), 3);
	EXPECT_EQ(out.kind, VEX::ckMesh);
	EXPECT_EQ(out.centre, vec3(1, 2, 3));
	EXPECT_EQ(out.scale, 3);
	// A kind outside the known ones turns into ckNone.
	ColliderDesc::Transform(out, Desc(9, {1, 1, 1}), {0, 0, 0}, {}, 1);
	EXPECT_EQ(out.kind, VEX::ckNone);
}

TEST(ColliderDescription, MirrorReflectsInTheXzPlane)
{
	ColliderDesc out;
	ColliderDesc::Mirror(out, Desc(VEX::ckCapsule, {1, 2, 3}, {0.5f, 0.5f, 1}, 0.3f));
	EXPECT_EQ(out.centre, vec3(1, -2, 3));
	EXPECT_EQ(out.extent, vec3(0.5f, -0.5f, 1));
	// A turn by 350° about z mirrors to one by -350°, that is 10°.
	ColliderDesc::Mirror(out, Desc(VEX::ckObb, {1, 2, 3}, vec3(1.0f), 0, TurnZ(350)));
	EXPECT_EQ(out.centre, vec3(1, -2, 3));
	// Compares a rotated axis and not the quaternions, because q and -q are the same rotation: the
	// mirrored 350° turn has the opposite signs of TurnZ(10).
	ExpectNear(VEX::QuatRotate(out.rotation, {1, 0, 0}), VEX::QuatRotate(TurnZ(10), {1, 0, 0}));
	ColliderDesc::Mirror(out, Desc(VEX::ckObb, {0, 0, 0}, vec3(1.0f), 0, TurnZ(30)));
	ExpectNear(VEX::QuatRotate(out.rotation, {1, 0, 0}), VEX::QuatRotate(TurnZ(-30), {1, 0, 0}));
	// A mirrored mesh keeps its faces outward.
	auto tree = MakeTree(Cube({0, 1, 0}, {1, 2, 1}));
	// Reflection alone would reverse the winding and turn the cube inside out, so the mirrored
	// tree needs its corners reordered too. The result is a new tree that the description holds,
	// to be given back with ReleaseTree before out is used again.
	ColliderDesc::Mirror(out, Placed(VEX::ckMesh, tree.get(), {0, 0, 0}));
	ASSERT_EQ(out.kind, VEX::ckMesh);
	TriangleTree* mirrored = out.GetTriangleTree();
	ExpectNear(mirrored->m_bbox.min, {0, -2, 0});
	// First the flags as carried over, then the same flags worked out afresh from the mirrored
	// triangles.
	EXPECT_EQ(mirrored->m_topology, tree->m_topology);
	mirrored->CalcTopology();
	EXPECT_EQ(mirrored->m_topology, tree->m_topology); // still 15: not inside out
	out.ReleaseTree();
	// A height field has no mirrored form and gives ckNone, so there is no tree to release.
	ColliderDesc::Mirror(out, Desc(VEX::ckHeightField, {}));
	EXPECT_EQ(out.kind, VEX::ckNone);
}

TEST(ColliderDescription, ClippingAMesh)
{
	auto tree = MakeTree(Cube());
	const ColliderDesc cube = Placed(VEX::ckMesh, tree.get(), {0, 0, 0});
	ColliderDesc out;
	const VEX::Plane keepAll{{0, 0, 1}, 1};
	// The plane keeps the side where its distance is positive. Here that is z + 1, at least 1 over
	// the whole cube, so nothing is cut and the flags survive.
	ColliderDesc::TransformMesh(out, cube, MOR::Matrix3::Identity(), &keepAll);
	ASSERT_EQ(out.kind, VEX::ckMesh);
	EXPECT_EQ(out.GetTriangleTree()->m_topology, tree->m_topology);
	EXPECT_EQ(out.GetTriangleTree()->m_triangles.size(), 12u);
	out.ReleaseTree();

	const VEX::Plane upperHalf{{0, 0, 1}, -0.5f};
	ColliderDesc::TransformMesh(out, cube, MOR::Matrix3::Identity(), &upperHalf);
	ASSERT_EQ(out.kind, VEX::ckMesh);
	// Refers into the tree that out holds, so it must not be used after ReleaseTree below.
	const TriangleTree& cut = *out.GetTriangleTree();
	// The cut leaves a hole where the lower half was, so the Closed flag goes while the others
	// stay.
	EXPECT_EQ(cut.m_topology, tree->m_topology & ~TriangleTree::Closed);
	EXPECT_NEAR(cut.m_bbox.min.z, 0.5f, 1e-6);
	// Each side has two triangles: one loses two corners and stays a single triangle, the other
	// loses one and becomes a quadrilateral, split in two. With the bottom gone that makes 2 + 12
	// = 14.
	EXPECT_EQ(cut.m_triangles.size(), 2u + 4 * 3); // the top, and each side cut to three
	out.ReleaseTree();

	const VEX::Plane above{{0, 0, 1}, -2};
	ColliderDesc::TransformMesh(out, cube, MOR::Matrix3::Identity(), &above);
	EXPECT_EQ(out.kind, VEX::ckNone);
	// Taken literally this plane is at distance -2 from each point and would drop the whole mesh;
	// the mesh coming back shows that it is skipped.
	const VEX::Plane noNormal{{0, 0, 0}, -2}; // ignored
	ColliderDesc::TransformMesh(out, cube, MOR::Matrix3::Identity(), &noNormal);
	EXPECT_EQ(out.kind, VEX::ckMesh);
	out.ReleaseTree();
}

TEST(ColliderDescription, ClipKeepsCornerOrderAndLeavesSliversOut)
{
	const std::vector<vec3> v = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
	const std::vector<TriangleIndices> t = {{{0, 1, 2}}};
	// The flag is the function's return value and tells whether anything was removed, not whether
	// anything is left: the last two cases return true with no triangles.
	struct Case {
		VEX::Plane plane;
		bool cut;
		size_t triangles;
	} cases[] = {
		{{{1, 0, 0}, 1}, false, 1},   // all kept
		{{{-1, 0, 0}, 1}, true, 2},   // corner 1 cut off: a quadrilateral
		{{{1, 0, 0}, -1}, true, 1},   // corners 0 and 2 cut off
		{{{1, 0, 0}, -3}, true, 0},   // all dropped
		{{{1, 0, 0}, -2}, true, 0},   // only a corner on the plane: dropped
	};
	for (const Case& c : cases) {
		std::vector<vec3> outV;
		std::vector<TriangleIndices> outT;
		EXPECT_EQ(VEX::ClipTrianglesByPlane(c.plane, v, t, outV, outT), c.cut) << c.plane.normal << c.plane.offset;
		ASSERT_EQ(outT.size(), c.triangles);
		for (const TriangleIndices& k : outT) {
			// The facing used throughout is cross(a - b, c - a). For the source triangle that is
			// (-2, 0, 0) × (0, 2, 0) = (0, 0, -4), and pieces with their corners in another order
			// would flip the sign.
			const vec3 n = glm::cross(outV[k.v[0]] - outV[k.v[1]], outV[k.v[2]] - outV[k.v[0]]);
			EXPECT_LT(n.z, 0); // the source's facing, -z
			for (uint16_t i : k.v)
				EXPECT_GE(c.plane.Distance(outV[i]), -1e-6);
		}
	}
}

TEST(ColliderDescription, IntersectBoxHandsOverTheTrianglesOfEachShape)
{
	const AABB everywhere{vec3(-1000.0f), vec3(1000.0f)};
	// Round shapes use 12 sectors. A hemisphere has 3 bands of 2 triangles per sector, 72 in all,
	// so a sphere has 144; a capsule adds 24 for the cylinder between its caps.
	struct Case {
		ColliderDesc shape;
		int triangles;
	} cases[] = {
		{Desc(VEX::ckBox, {0, 0, 0}, vec3(1.0f)), 12},
		{Desc(VEX::ckObb, {0, 0, 0}, vec3(1.0f), 0, TurnZ(30)), 12},
		{Desc(VEX::ckSphere, {1, 2, 3}, {}, 0.5f), 144},
		{Desc(VEX::ckCapsule, {1, 2, 3}, {0.3f, 0, 1}, 0.5f), 72 + 24 + 72},
	};
	for (const Case& c : cases) {
		int count = 0;
		const int answer = VEX::Entity::ColliderData::IntersectBox(
			c.shape,
			[&](const vec3& a, const vec3& b, const vec3& d) {
				++count;
				// Faces point away from the centre.
				const vec3 n = glm::cross(a - b, d - a);
				// Zero has to pass as well as positive values, since a triangle without area has
				// no facing.
				EXPECT_GE(glm::dot(n, (a + b + d) / 3.0f - c.shape.centre), -1e-5f) << c.shape.kind;
				return int(VEX::esContinue);
			},
			everywhere);
		// The answer is 1 when the walk runs to its end and 0 when the callback stops it. A box
		// that misses the shape also gives 1, with no callback made.
		EXPECT_EQ(answer, 1);
		EXPECT_EQ(count, c.triangles) << c.shape.kind;
		// Stopped by the callback, and missing the box.
		count = 0;
		EXPECT_EQ(VEX::Entity::ColliderData::IntersectBox(
					  c.shape, [&](const vec3&, const vec3&, const vec3&) { return ++count, int(VEX::esStop); }, everywhere),
			0);
		EXPECT_EQ(count, 1);
		count = 0;
		EXPECT_EQ(VEX::Entity::ColliderData::IntersectBox(
					  c.shape, [&](const vec3&, const vec3&, const vec3&) { return ++count, int(VEX::esContinue); },
					  {{50, 50, 50}, {60, 60, 60}}),
			1);
		EXPECT_EQ(count, 0);
	}
	// Sphere corners lie on the sphere.
	VEX::Entity::ColliderData::IntersectBox(
		Desc(VEX::ckSphere, {1, 2, 3}, {}, 0.5f),
		[&](const vec3& a, const vec3&, const vec3&) {
			EXPECT_NEAR(glm::length(a - vec3(1, 2, 3)), 0.5f, 1e-5);
			return int(VEX::esContinue);
		},
		everywhere);
}

TEST(ColliderDescription, TriangleMeshesOfShapes)
{
	std::vector<vec3> vertices;
	std::vector<TriangleIndices> triangles;
	// Starts at a value no result here has, so that the flags checked below must have been written
	// by the call.
	int32_t flags = -1;
	// A box welds to 8 corners and 12 outward triangles: a closed convex
	// solid, which its own topology confirms.
	ASSERT_TRUE(ColliderDesc::BuildTriangleMesh(Desc(VEX::ckBox, {1, 1, 1}, vec3(0.5f)), vertices, triangles, flags));
	EXPECT_EQ(vertices.size(), 8u);
	EXPECT_EQ(triangles.size(), 12u);
	EXPECT_EQ(flags, 15);
	MOR::RCPtr<TriangleTree> tree = new TriangleTree;
	// Build returns null on success.
	ASSERT_EQ(tree->Build(vertices, triangles), nullptr);
	tree->CalcTopology();
	EXPECT_EQ(tree->m_topology, 15);
	// Spheres and capsules weld into closed convex solids as well: every
	// triangle has an area (the pole's corners are one vertex), and their
	// own topology agrees with the flags they claim.
	struct Round {
		ColliderDesc shape;
		size_t vertices, triangles; // 12 sectors; 3 bands a hemisphere, the top one a fan
	} rounds[] = {
		{Desc(VEX::ckSphere, {0, 0, 0}, {}, 1), 62, 120},
		{Desc(VEX::ckSphere, {1, 2, 3}, {}, 0.5f), 62, 120},
		{Desc(VEX::ckCapsule, {0, 0, 0}, {0, 0, 1}, 0.5f), 74, 144},
		{Desc(VEX::ckCapsule, {1, 2, 3}, {0.3f, -0.2f, 1}, 0.5f), 74, 144},
	};
	for (const Round& r : rounds) {
		SCOPED_TRACE(r.shape.kind);
		// The vectors still hold the previous shape; the exact sizes below show that they are
		// replaced and not appended to.
		ASSERT_TRUE(ColliderDesc::BuildTriangleMesh(r.shape, vertices, triangles, flags));
		EXPECT_EQ(flags, 15);
		EXPECT_EQ(vertices.size(), r.vertices);
		// Fewer than the 144 that IntersectBox hands over for a sphere: the band at each pole is a
		// fan of 12 instead of 24, so 2 × (12 + 24 + 24) = 120. The vertices are 5 rings of 12 and
		// 2 poles, 62; a capsule has one ring more, 74.
		EXPECT_EQ(triangles.size(), r.triangles);
		// Counts triangles whose cross product, twice the area, is close to zero.
		size_t flat = 0;
		for (const TriangleIndices& t : triangles)
			flat += glm::length(glm::cross(vertices[t.v[1]] - vertices[t.v[0]], vertices[t.v[2]] - vertices[t.v[0]])) <= 1e-4f;
		EXPECT_EQ(flat, 0u);
		MOR::RCPtr<TriangleTree> round = new TriangleTree;
		ASSERT_EQ(round->Build(vertices, triangles), nullptr);
		round->CalcTopology();
		EXPECT_EQ(round->m_topology, flags);
	}
	// A mesh gives its placed vertices and its flags.
	ASSERT_TRUE(ColliderDesc::BuildTriangleMesh(Placed(VEX::ckMesh, tree.get(), {0, 0, 5}), vertices, triangles, flags));
	EXPECT_EQ(vertices.size(), 8u);
	// The tree is the box built above, whose lower side is at z = 0.5; the placement lifts it by
	// 5.
	EXPECT_NEAR(vertices[0].z, 5.5f, 1e-6);
	EXPECT_EQ(flags, 15);
	// A terrain of more corners than 16-bit indices reach is refused.
	GridTerrain big(270, 270, 0);
	auto field = MakeField(big);
	// 270 × 270 is 72900 corners, more than the 65536 a 16-bit index can tell apart. On refusal
	// the outputs are emptied, so the mesh from the call before does not linger.
	EXPECT_FALSE(ColliderDesc::BuildTriangleMesh(Placed(VEX::ckHeightField, field.get(), {}), vertices, triangles, flags));
	EXPECT_TRUE(vertices.empty());
	EXPECT_TRUE(triangles.empty());
	// An empty description is not a refusal: it succeeds with no triangles and flags of 0.
	ASSERT_TRUE(ColliderDesc::BuildTriangleMesh(Desc(VEX::ckNone, {}), vertices, triangles, flags));
	EXPECT_TRUE(triangles.empty());
	EXPECT_EQ(flags, 0);
}

TEST(ColliderDescription, Bounds)
{
	auto tree = MakeTree(Cube());
	GridTerrain terrain(11, 11, 2);
	auto field = MakeField(terrain);
	struct Case {
		ColliderDesc d;
		AABB box;
	} cases[] = {
		{Desc(VEX::ckPoint, {1, 2, 3}), {{1, 2, 3}, {1, 2, 3}}},
		{Desc(VEX::ckBox, {1, 2, 3}, {1, 1, 2}), {{0, 1, 1}, {2, 3, 5}}},
		{Desc(VEX::ckObb, {0, 0, 0}, {1, 1, 1}, 0, TurnZ(90)), {{-1, -1, -1}, {1, 1, 1}}},
		{Desc(VEX::ckSphere, {1, 2, 3}, {}, 1), {{0, 1, 2}, {2, 3, 4}}},
		{Desc(VEX::ckCapsule, {0, 0, 0}, {0, 0, 1}, 0.5f), {{-0.5f, -0.5f, -1.5f}, {0.5f, 0.5f, 1.5f}}},
		{Placed(VEX::ckMesh, tree.get(), {1, 0, 0}, {}, 2), {{1, 0, 0}, {3, 2, 2}}},
		{Placed(VEX::ckHeightField, field.get(), {0, 0, 1}), {{0, 0, 2.99f}, {6, 6, 3.01f}}}, // flat: ±0.005 twice
	};
	for (const Case& c : cases) {
		// Computed from the description alone, without making a collider. The capsule's half axis
		// of 1 plus its radius of 0.5 gives ±1.5 along z, and the mesh's unit cube, scaled by 2
		// and moved to x = 1, spans 1 to 3.
		const AABB b = ColliderDesc::GetBBox(c.d);
		ExpectNear(b.min, c.box.min, 1e-5f);
		ExpectNear(b.max, c.box.max, 1e-5f);
	}
	EXPECT_TRUE(ColliderDesc::GetBBox(Desc(VEX::ckNone, {})).IsEmpty());
}

TEST(ColliderDescription, DebugDrawingQueuesEveryEdge)
{
	auto tree = MakeTree(Cube());
	// The queue is shared, so the lock is held from the first count to the final resize; entries
	// added by another thread in between would spoil both.
	std::lock_guard lock(BT::DelayedRenderer::Lock());
	auto& entries = BT::DelayedRenderer::Instance().m_entries;
	const size_t before = entries.size();
	VEX::DebugDrawTriangles(Placed(VEX::ckMesh, tree.get(), {}), {vec3(-10.0f), vec3(10.0f)}, 0xFF8080FF, true, 0);
	// 12 triangles with 3 segments each. Edges shared by two triangles are queued twice.
	ASSERT_EQ(entries.size(), before + 36);
	EXPECT_EQ(entries.back().m_shape, BT::DelayedShape::Segment);
	EXPECT_EQ(entries.back().m_color, 0xFF8080FFu);
	EXPECT_EQ(entries.back().m_endTime, 0);
	// Takes the test's own segments off again and leaves the queue as it was found.
	entries.resize(before);
}

} // namespace
