// The colliders whose shape is a tree of triangles: VEX::ColliderMesh (kind
// 5, an entity mesh over its TriangleTree) and VEX::ColliderHeightField (kind
// 6, the terrain over the world's HeightFieldTree). Both carry the other shape
// or the query segment into the tree's frame by their inverse transform and
// run the tree's walks there. They are never query shapes.
//
// Also here: the factory of colliders by kind, the operations that hand out
// the triangles that stand for a collider description, the sweep drivers of
// the two classes, and their debug drawing.
#pragma once
#include "VEX/collision/geCollisionHeightField.h"
#include "VEX/collision/geCollisionTree.h"

namespace VEX {

class ColliderMesh final : public Collider {
public:
	static constexpr int kKind = ckMesh;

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
	// The unnormalised face normal (A − B) × (C − A) of the hit triangle in
	// world space; zero for a hit without triangle.
	void GetHitNormal(glm::vec3& normal, const CollisionQuery& query, int hit) const override;

	MOR::RCPtr<TriangleTree> m_tree; // shared with the entity data
	ColliderTransform m_transform;   // tree frame to world
	ColliderTransform m_inverse;
};

class ColliderHeightField final : public Collider {
public:
	static constexpr int kKind = ckHeightField;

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
	// The surface normal at the hit's position in world space; zero outside
	// the tree's rectangle.
	void GetHitNormal(glm::vec3& normal, const CollisionQuery& query, int hit) const override;

	MOR::RCPtr<HeightFieldTree> m_tree; // shared with the world
	ColliderTransform m_transform;
	ColliderTransform m_inverse;
};

// A new collider of a kind from 1 to 6 in the object pool, with the flags,
// owner 0 and its empty shape; the caller initialises it at once. Null for
// other kinds or when the pool is exhausted.
Collider* MakeCollider(uint32_t kind, uint32_t flags);

// The sweeps of a shape, given in the tree's frame and moving by v, against a
// mesh or height-field collider: the merged contact intervals go to the
// callback in order of start. teStop when it stopped them, else teContinue.
int SweepMeshObb(const ColliderMesh& mesh, const Obb& obb, const glm::vec3& v, ContactCallback callback);
int SweepMeshSphere(const ColliderMesh& mesh, const Sphere& sphere, const glm::vec3& v, ContactCallback callback);
int SweepMeshCapsule(const ColliderMesh& mesh, const Capsule& capsule, const glm::vec3& v, ContactCallback callback);
int SweepHeightFieldObb(const ColliderHeightField& field, const Obb& obb, const glm::vec3& v, ContactCallback callback);
int SweepHeightFieldSphere(const ColliderHeightField& field, const Sphere& sphere, const glm::vec3& v,
	ContactCallback callback);
int SweepHeightFieldCapsule(const ColliderHeightField& field, const Capsule& capsule, const glm::vec3& v,
	ContactCallback callback);

// Cuts triangles by a plane, keeping the side where n·v + offset >= 0:
// corners keep their cyclic order, slivers without area are left out, and the
// output corners are welded by exact position. True when anything was cut
// away (or when the output would need more than 65,535 vertices: it is then
// left empty).
bool ClipTrianglesByPlane(const Plane& plane, std::span<const glm::vec3> vertices,
	std::span<const TriangleIndices> triangles, std::vector<glm::vec3>& outVertices,
	std::vector<TriangleIndices>& outTriangles);

// Queues the edges of the triangles that stand for a mesh or height-field
// description within area as debug segments.
void DebugDrawTriangles(const ColliderDesc& desc, const AABB& area, uint32_t colour, bool depthTest, int32_t duration);

} // namespace VEX
