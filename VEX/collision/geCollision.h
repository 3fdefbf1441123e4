// Colliders and collision queries.
//
// A collider is one solid shape of the collision world, in float metres in
// world space: an axis-aligned box, an oriented box, a sphere, a capsule, a
// triangle mesh or the terrain's height field. Queries test their shapes
// against colliders only through the virtual operations of VEX::Collider, and
// the four convex shape classes double as the query shapes themselves.
//
// A collision query (VEX::CollisionQuery) is a value object on the caller's
// stack: it holds the query shapes, the flags and masks that pick colliders,
// and the hits, recorded by the rules of its flags. The collision world runs
// it; while it runs, one shape state per shape carries that shape's collider,
// its segment and its hit slot into the collider operations.
#pragma once
#include <cstdint>
#include <variant>
#include <vector>

#include "MOR/memory/crObjectPool.h"
#include "VEX/collision/geCollisionMath.h"

namespace VEX {

class Collider;
class GameObject;
class TriangleTree;
class HeightFieldTree;

// Shape kinds; scripts name 0 to 4 "point", "box", "obb", "sphere", "capsule".
enum EColliderKind : uint32_t {
	ckPoint = 0, // a query shape only
	ckBox = 1,
	ckObb = 2,
	ckSphere = 3,
	ckCapsule = 4,
	ckMesh = 5,
	ckHeightField = 6,
	ckNone = 7, // a new description; a transformed description of any other kind
};

// Collision-mask bits: the groups a collider belongs to, and what a query
// asks for.
enum ECollisionMask : uint32_t {
	cmTerrain = 0x1,
	cmPassability = 0x2,
	cmVisibility = 0x4,
	cmObstruction = 0x8,
	cmDynInvisible = 0x10,
	cmCameraMask = 0x20,
	cmSeenByCMT = 0x40,
	cmActionCamera = 0x80,
	cmInteraction = 0x100,
	cmCoverMask = 0x200,
	cmDefaultObject = cmPassability | cmVisibility | cmObstruction | cmInteraction | cmCoverMask,
};
static_assert(cmDefaultObject == 0x30E);

// Query flags.
enum ECollisionQueryFlags : uint32_t {
	// Each shape keeps one hit in its own slot: the first found, or with
	// cqfSorted the nearest.
	cqfSingleResult = 1,
	// With cqfSingleResult a shape searches only at or below its present
	// hit's t; in any case hits end sorted by shape, then t.
	cqfSorted = 2,
	// Ray casts and sweeps also report the exit crossing.
	cqfFrontAndBack = 4,
	// A moving shape is also tested standing at its start (a hit at t = 0).
	cqfResultIfStartInside = 8,
};

// Answers of tree walks, collider operations and their callbacks.
enum TreeEnum : int {
	teStop = 0,         // the whole walk or query ends
	teSkipChildren = 1, // node visitors: not below this node (elsewhere as teContinue)
	teContinue = 2,
};

// The shape description shared by colliders, entity collider data and query
// shapes, in float metres.
struct ColliderDesc {
	uint32_t kind = ckNone;
	// The point; the centre of a box, oriented box, sphere or capsule; the
	// position of a mesh or height field.
	glm::vec3 centre{0.0f};
	// Half extents of a box or oriented box; the half axis of a capsule,
	// whose segment runs from centre - extent to centre + extent.
	glm::vec3 extent{0.0f};
	float radius = 0;
	float scale = 1; // of a mesh or height field
	MOR::Quat rotation;
	// The TriangleTree of a mesh or the HeightFieldTree of a height field;
	// null for the other kinds. A description borrows its tree, except the
	// one TransformMesh makes, which holds a reference for its owner
	// (ReleaseTree).
	void* tree = nullptr;

	TriangleTree* GetTriangleTree() const { return kind == ckMesh ? static_cast<TriangleTree*>(tree) : nullptr; }
	HeightFieldTree* GetHeightFieldTree() const
	{
		return kind == ckHeightField ? static_cast<HeightFieldTree*>(tree) : nullptr;
	}
	// Drops the reference a mesh description holds on its tree.
	void ReleaseTree();

	// The description d placed by a rigid transform with uniform scale. Boxes
	// stay boxes (kind 1) whenever the result is axis-aligned; meshes and
	// height fields take the placement as theirs; other kinds give kind 7.
	static void Transform(ColliderDesc& out, const ColliderDesc& d, const glm::vec3& position, const MOR::Quat& rotation,
		float scale);
	// d reflected in the plane y = 0 (kinds 0 to 5; others give kind 7).
	static void Mirror(ColliderDesc& out, const ColliderDesc& d);
	// A mesh description's triangles through the matrix m (winding kept
	// outward when m mirrors), cut by the plane when one is given (keeping
	// n·v + offset >= 0), as a new mesh in a new tree that out holds a
	// reference to; kind 7 when no triangle is left.
	static void TransformMesh(ColliderDesc& out, const ColliderDesc& d, const MOR::Matrix3& m, const Plane* plane);
	// The shape of d as a welded triangle mesh in d's placement, with its
	// topology flags (TriangleTree::ETopologyFlags). False, with the lists
	// empty, when it needs more vertices than 16-bit indices reach.
	static bool BuildTriangleMesh(const ColliderDesc& d, std::vector<glm::vec3>& vertices,
		std::vector<TriangleIndices>& triangles, int32_t& flags);
	// The bounds of d (empty for kind 7 and unknown kinds).
	static AABB GetBBox(const ColliderDesc& d);
};

class CollisionQuery {
public:
	// A query shape of kind 0 to 4 standing at its description moved by
	// t·sweep, t from 0 to 1.
	struct Shape {
		ColliderDesc desc;
		glm::vec3 sweep{0.0f};
	};

	struct Hit {
		uint32_t shape = 0;   // index in the shape list
		float t = 0;          // fraction of the sweep (0 for standing shapes)
		int32_t triangle = -1; // within a tree node, for mesh and height-field hits
		uint32_t node = 0;    // tree node key of that triangle
		glm::vec3 data{0.0f}; // filled by the tree walks
		const Collider* collider = nullptr;
	};

	// One shape's state during a run; defined below.
	struct ShapeState;

	// A state whose slot is this uses the slot of the state just before it in
	// the same array (a moving shape's standing test shares its hit).
	static constexpr int32_t kPreviousSlot = -2;

	CollisionQuery() = default;
	CollisionQuery(const CollisionQuery&) = delete;
	CollisionQuery& operator=(const CollisionQuery&) = delete;

	// The upper bound on t for a shape: 1 before its first hit; then, with
	// cqfSorted, its hit's t; -inf once the shape is finished (without
	// cqfSorted, or at a hit within 1e-4 of t = 0): it is skipped everywhere.
	float GetMaxFraction(const ShapeState& state) const;
	// Records a hit and answers teStop when this shape is done, else
	// teContinue.
	int AddHit(ShapeState& state, const Hit& hit);

	uint32_t m_flags = cqfSingleResult;
	uint32_t m_maskAll = 0;          // a collider's flags must hold all of these
	uint32_t m_maskAny = 0xFFFFFFFF; // and at least one of these
	// Inline room: queries of up to 32 shapes and 256 hits allocate nothing.
	MOR::fat_vector<Shape, 32> m_shapes;
	MOR::fat_vector<Hit, 256> m_hits;
};

// The contact callback of Sweep gets the contact interval clipped to [0, 1]
// (possibly empty, which it ignores) and answers teStop or teContinue.
using ContactCallback = MOR::FunctionRef<int(Interval)>;

// Abstract collider. Colliders live in the object pool, so that the broad
// phase and owner links hold them as 32-bit arena references; the flags never
// change during a collider's life (a change of flags replaces the collider).
// Operations that do not apply to a pair of kinds answer that there is no
// contact.
class Collider : public MOR::LocalPoolAllocated<MOR::PoolTag("Collider"), 8> {
public:
	virtual ~Collider() = default;

	// From a description of the collider's own kind.
	virtual void Init(const ColliderDesc& desc) = 0;
	virtual void GetDesc(ColliderDesc& desc) const = 0;
	virtual int GetKind() const = 0;
	virtual void GetBBox(AABB& box) const = 0;
	// Does this query shape, moving along its state's motion from t = 0 up to
	// its maximum fraction, touch the box?
	virtual bool OverlapsSweptBox(const AABB& box, const CollisionQuery::ShapeState& state) const = 0;
	// Reports where the state's segment (a moving point) enters and, with
	// cqfFrontAndBack, leaves this collider. teStop or teContinue.
	virtual int RayCast(CollisionQuery::ShapeState& state) const = 0;
	virtual bool ContainsPoint(const glm::vec3& p) const = 0;
	// Only through CollidersOverlap: other is of the same or a lower kind.
	virtual bool Overlaps(const Collider& other) const = 0;
	// Least and greatest signed distance of the shape's points from the plane.
	virtual void GetPlaneDistanceRange(float& lo, float& hi, const Plane& plane) const = 0;
	// other (of the same or a lower kind) moves by motion while this collider
	// stands; the contact interval goes once to the callback, whose answer is
	// returned. Pairs without a test answer teContinue without calling it.
	virtual int Sweep(const Collider& other, const glm::vec3& motion, ContactCallback callback) const = 0;
	// Surface normal at the query's hit of index hit.
	virtual void GetHitNormal(glm::vec3& normal, const CollisionQuery& query, int hit) const = 0;

	// The owner is kept as its offset in the object arena (0 none).
	void SetOwner(const GameObject* object);
	GameObject* GetOwner() const;
	// Queues the shape for the debug drawing for duration ms, in the colour
	// of its kind, depth-tested by "collision.debugZTest".
	void DebugDraw(int32_t duration) const;

	uint32_t m_flags = 0; // the collision-mask bits this collider belongs to
	uint32_t m_owner = 0; // the owning game object's arena offset, 0 none
};

// Overlap of two colliders of any kinds: the one of higher kind answers.
bool CollidersOverlap(const Collider& a, const Collider& b);

class ColliderBox final : public Collider {
public:
	static constexpr int kKind = ckBox;

	void Init(const ColliderDesc& desc) override;
	void GetDesc(ColliderDesc& desc) const override;
	int GetKind() const override { return kKind; }
	void GetBBox(AABB& box) const override { box = m_box; }
	bool OverlapsSweptBox(const AABB& box, const CollisionQuery::ShapeState& state) const override;
	int RayCast(CollisionQuery::ShapeState& state) const override;
	bool ContainsPoint(const glm::vec3& p) const override { return m_box.ContainsPoint(p, 0); }
	bool Overlaps(const Collider& other) const override;
	void GetPlaneDistanceRange(float& lo, float& hi, const Plane& plane) const override;
	int Sweep(const Collider& other, const glm::vec3& motion, ContactCallback callback) const override;
	void GetHitNormal(glm::vec3& normal, const CollisionQuery& query, int hit) const override;

	AABB m_box; // empty until Init
};

class ColliderObb final : public Collider {
public:
	static constexpr int kKind = ckObb;

	void Init(const ColliderDesc& desc) override;
	void GetDesc(ColliderDesc& desc) const override;
	int GetKind() const override { return kKind; }
	void GetBBox(AABB& box) const override { box = m_obb.GetBBox(); }
	bool OverlapsSweptBox(const AABB& box, const CollisionQuery::ShapeState& state) const override;
	int RayCast(CollisionQuery::ShapeState& state) const override;
	bool ContainsPoint(const glm::vec3& p) const override;
	bool Overlaps(const Collider& other) const override;
	void GetPlaneDistanceRange(float& lo, float& hi, const Plane& plane) const override;
	int Sweep(const Collider& other, const glm::vec3& motion, ContactCallback callback) const override;
	void GetHitNormal(glm::vec3& normal, const CollisionQuery& query, int hit) const override;

	Obb m_obb;
};

class ColliderSphere final : public Collider {
public:
	static constexpr int kKind = ckSphere;

	void Init(const ColliderDesc& desc) override;
	void GetDesc(ColliderDesc& desc) const override;
	int GetKind() const override { return kKind; }
	void GetBBox(AABB& box) const override;
	bool OverlapsSweptBox(const AABB& box, const CollisionQuery::ShapeState& state) const override;
	int RayCast(CollisionQuery::ShapeState& state) const override;
	bool ContainsPoint(const glm::vec3& p) const override;
	bool Overlaps(const Collider& other) const override;
	void GetPlaneDistanceRange(float& lo, float& hi, const Plane& plane) const override;
	int Sweep(const Collider& other, const glm::vec3& motion, ContactCallback callback) const override;
	void GetHitNormal(glm::vec3& normal, const CollisionQuery& query, int hit) const override;

	Sphere m_sphere{glm::vec3(0.0f), -1}; // empty until Init
};

class ColliderCapsule final : public Collider {
public:
	static constexpr int kKind = ckCapsule;

	void Init(const ColliderDesc& desc) override;
	void GetDesc(ColliderDesc& desc) const override;
	int GetKind() const override { return kKind; }
	void GetBBox(AABB& box) const override { box = m_capsule.GetBBox(); }
	bool OverlapsSweptBox(const AABB& box, const CollisionQuery::ShapeState& state) const override;
	int RayCast(CollisionQuery::ShapeState& state) const override;
	bool ContainsPoint(const glm::vec3& p) const override;
	bool Overlaps(const Collider& other) const override;
	void GetPlaneDistanceRange(float& lo, float& hi, const Plane& plane) const override;
	int Sweep(const Collider& other, const glm::vec3& motion, ContactCallback callback) const override;
	void GetHitNormal(glm::vec3& normal, const CollisionQuery& query, int hit) const override;

	Capsule m_capsule;
};

// The ray casts of the oriented box and the sphere, by name.
int RayCastObb(const Collider& collider, const Obb& obb, CollisionQuery::ShapeState& state);
int RayCastSphere(const Collider& collider, const Sphere& sphere, CollisionQuery::ShapeState& state);

struct CollisionQuery::ShapeState {
	// Builds the state of query shape `shape`: its collider (none for a
	// point) from the description, its segment from the centre and sweep.
	ShapeState(CollisionQuery& query, int shape);

	// The shape's own collider, held by value so that states can be copied
	// and moved within their array; null for a point. The variant's index is
	// the shape kind.
	const Collider* GetCollider() const;

	std::variant<std::monostate, ColliderBox, ColliderObb, ColliderSphere, ColliderCapsule> m_collider;
	Ray m_segment; // start point and motion
	int32_t m_shape;
	CollisionQuery* m_query;
	int32_t m_slot = -1; // index of its hit in the hit list; -1 none yet, or kPreviousSlot
};

} // namespace VEX
