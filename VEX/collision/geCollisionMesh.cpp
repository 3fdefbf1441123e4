/*
 * Puts two tree-backed shapes, a triangle mesh and a height field, into the world as colliders.
 * Init takes the tree from the descriptor and caches the placement and its inverse. Ray, point,
 * overlap and sweep queries are carried into the tree's frame through the inverse, while bounds,
 * plane distances and normals come back out through the placement. A sweep picks the local form of
 * the other collider, and one shared driver then walks the tree, merges the contact intervals and
 * reports them in order. A factory for collider kinds and a wireframe drawer close the code.
 */
#include "VEX/collision/geCollisionMesh.h"

#include "VEX/entities/geEntity.h"
#include "VEX/world/geDebugShapes.h"

#include <algorithm>
#include <cmath>

namespace VEX {

using glm::vec2;
using glm::vec3;

namespace {

// The cast is unchecked, so it relies on kKind belonging to exactly one class; a mismatch gives
// null, which lets callers chain these tests.
template <class T>
const T* As(const Collider& c)
{
	return c.GetKind() == T::kKind ? static_cast<const T*>(&c) : nullptr;
}

// Where a query's hit shape stood at the hit: start + t·motion.
vec3 HitPosition(const CollisionQuery& query, int hit)
{
	const CollisionQuery::Hit& h = query.m_hits[hit];
	const CollisionQuery::Shape& s = query.m_shapes[h.shape];
	return s.desc.centre + s.sweep * h.t;
}

// One bit per axis, set when that component is negative: (1, -2, -3) gives 0 | 2 | 4 = 6. A zero
// component counts as positive.
uint8_t DirectionSigns(const vec3& d) { return uint8_t((d.x < 0 ? 1 : 0) | (d.y < 0 ? 2 : 0) | (d.z < 0 ? 4 : 0)); }

// The rotation is normalised here, so the descriptor that GetDesc gives back can hold a different
// quaternion from the one passed to Init.
ColliderTransform Placement(const ColliderDesc& d) { return {QuatNormalize(d.rotation), d.centre, d.scale}; }

// An oriented box of the world carried into a collider's frame.
Obb ToLocal(const ColliderTransform& inverse, const Obb& obb)
{
	// Only the uniform scale lets a box stay a box here. With a collider scale of 2 the inverse
	// scale is 0.5, so a half extent of 1 becomes 0.5 in the collider's frame.
	return {QuatMul(inverse.rotation, obb.rotation), inverse.TransformPoint(obb.centre), obb.half * inverse.scale};
}

// The other collider as an oriented box, when it is a box or one.
bool AsObb(const Collider& other, Obb& out)
{
	// A box from (0, 0, 0) to (2, 4, 6) becomes centre (1, 2, 3) with half extents (1, 2, 3). When
	// the answer is false, out is left as it was.
	if (const auto* box = As<ColliderBox>(other)) {
		out = {MOR::Quat{}, box->m_box.Centre(), (box->m_box.max - box->m_box.min) * 0.5f};
		return true;
	}
	if (const auto* obb = As<ColliderObb>(other)) {
		out = obb->m_obb;
		return true;
	}
	return false;
}

// One name for each shape type lets the sweep driver, a template, bound its shape without knowing
// which it is.
AABB BoundsOf(const Obb& obb) { return obb.GetBBox(); }
AABB BoundsOf(const Sphere& s) { return {s.centre - s.radius, s.centre + s.radius}; }
AABB BoundsOf(const Capsule& c) { return c.GetBBox(); }

// The sweep drivers: gather the intervals of the tree's sweep walk, merge
// them (a gap during which the shape's centre stays inside counts as
// contact) and hand them on in order.
template <class Tree, class Shape, class Walk, class Inside>
int DriveSweep(const Tree* tree, const Shape& shape, const vec3& v, ContactCallback callback, Walk walk, Inside inside)
{
	if (!tree || !tree->HasNodes())
		return teContinue;
	// The bounds start at the shape's resting place and must be extended by v before the walk, or
	// the walk would be given only the start of the motion.
	typename Tree::template SweepWalk<Shape> record{BoundsOf(shape), shape, v, nullptr};
	record.sweptBox.ExtendByVector(v);
	ContactIntervals intervals;
	// The walk record only borrows this list, which lives on the stack, so the record must not be
	// used after this call.
	record.intervals = &intervals;
	walk(*tree, record);
	// With contacts [0.1, 0.2] and [0.6, 0.7] the centre is tested at t = 0.4; if it is inside
	// there, the callback sees the single interval [0.1, 0.7]. Triangles alone would miss that
	// stretch, because a shape deep inside touches none.
	MergeContactIntervals(intervals, [&](float t) { return inside(*tree, shape.centre + v * t); });
	for (const Interval& t : intervals)
		if (callback(t) == teStop)
			return teStop;
	return teContinue;
}

bool InsideMesh(const TriangleTree& tree, const vec3& p) { return tree.ContainsPoint(p); }
bool BelowSurface(const HeightFieldTree& tree, const vec3& p) { return tree.IsBelowSurface(p); }

// Sphere and capsule tests of the triangles of a mesh under their bounds:
// stops at the first triangle that touches.
template <class Test>
bool AnyTriangle(const TriangleTree& tree, const AABB& bounds, Test test)
{
	// A touching triangle answers teStop, so a walk that ends with teStop means a hit was found,
	// and one that runs to its end means none.
	return tree.ForEachTriangle([&](const TriangleIndices& t) { return test(tree.GetTriangle(t)) ? teStop : teContinue; },
			   &bounds) == teStop;
}

template <class Test>
bool AnyCellTriangle(const HeightFieldTree& tree, const AABB& bounds, Test test)
{
	// The return inside the loop leaves the whole lambda, so one touching triangle ends the cell
	// walk as well as the loop over this cell.
	return tree.EnumerateCells(bounds, [&](const vec2& corner) {
		for (const Triangle& t : tree.GetCellTriangles(corner))
			if (test(t))
				return teStop;
		return teContinue;
	}) == teStop;
}

} // namespace

// --- Mesh ------------------------------------------------------------------------------

void ColliderMesh::Init(const ColliderDesc& d)
{
	m_tree = d.GetTriangleTree();
	m_transform = Placement(d);
	// Must follow the line above. The queries use this cached copy, so any change to m_transform
	// has to renew it too.
	m_inverse = m_transform.Inverse();
}

void ColliderMesh::GetDesc(ColliderDesc& d) const
{
	d.kind = ckMesh;
	d.centre = m_transform.position;
	d.scale = m_transform.scale;
	d.rotation = m_transform.rotation;
	// A plain pointer: the descriptor does not keep the tree alive. Fields not set here keep
	// whatever d held before.
	d.tree = m_tree.get();
}

void ColliderMesh::GetBBox(AABB& box) const
{
	// The box is turned first and then bounded again, so the result can be larger than the placed
	// mesh: a cube of half extent 1 turned 45 degrees about z gets about 1.41 in x and y.
	box = m_tree && !m_tree->m_vertices.empty() ? m_transform.TransformBox(m_tree->m_bbox).GetBBox() : AABB{};
}

bool ColliderMesh::OverlapsSweptBox(const AABB& box, const CollisionQuery::ShapeState&) const
{
	// Compares bounds only, so true means a possible contact and not a proven one.
	AABB bounds;
	GetBBox(bounds);
	return bounds.Intersects(box);
}

int ColliderMesh::RayCast(CollisionQuery::ShapeState& state) const
{
	if (!m_tree || !m_tree->HasNodes())
		return teContinue;
	// Carrying the ray into the tree's frame once spares placing each triangle in the world.
	const Ray local = m_inverse.TransformRay(state.m_segment);
	return m_tree->RayCast({&state, this, local, DirectionSigns(local.direction)}, 1, m_tree->m_bbox);
}

bool ColliderMesh::ContainsPoint(const vec3& p) const { return m_tree && m_tree->ContainsPoint(m_inverse.TransformPoint(p)); }

bool ColliderMesh::Overlaps(const Collider& other) const
{
	if (!m_tree)
		return false;
	const TriangleTree& tree = *m_tree;
	Obb obb;
	// The box test is left entirely to the tree. Sphere and capsule look for a touching triangle
	// first, then ask whether their centre is inside, which catches a shape enclosed by the mesh
	// without reaching its surface.
	if (AsObb(other, obb))
		return tree.OverlapsObb(ToLocal(m_inverse, obb));
	if (const auto* sphere = As<ColliderSphere>(other)) {
		// Lengths need the inverse scale as well: a radius of 3 against a mesh of scale 2 is 1.5
		// in the tree's frame.
		const Sphere s{m_inverse.TransformPoint(sphere->m_sphere.centre), sphere->m_sphere.radius * m_inverse.scale};
		return AnyTriangle(tree, BoundsOf(s), [&](const Triangle& t) { return t.OverlapsSphere(s); }) ||
			tree.ContainsPoint(s.centre);
	}
	if (const auto* capsule = As<ColliderCapsule>(other)) {
		const Capsule c = m_inverse.TransformCapsule(capsule->m_capsule);
		return AnyTriangle(tree, c.GetBBox(), [&](const Triangle& t) { return t.OverlapsCapsule(c); }) ||
			tree.ContainsPoint(c.centre);
	}
	// Another mesh or a height field matches none of the cases above and counts as no overlap.
	return false;
}

void ColliderMesh::GetPlaneDistanceRange(float& lo, float& hi, const Plane& plane) const
{
	// Over the placed vertices, so that the distances are those of the
	// world whatever the scale.
	lo = kInf;
	// Without a tree or vertices the range stays (+inf, -inf), which is empty. Vertices are
	// enough, since distance to a plane is linear over a triangle and so has its extremes at the
	// corners.
	hi = -kInf;
	if (!m_tree)
		return;
	for (const vec3& v : m_tree->m_vertices) {
		const float d = plane.Distance(m_transform.TransformPoint(v));
		lo = std::min(lo, d);
		hi = std::max(hi, d);
	}
}

int ColliderMesh::Sweep(const Collider& other, const vec3& motion, ContactCallback callback) const
{
	// The motion is turned and scaled but not shifted. A motion of (4, 0, 0) against an unturned
	// mesh of scale 2 becomes (2, 0, 0), and t = 0.5 is the same moment in both frames, so the
	// intervals reach the callback unconverted.
	const vec3 v = m_inverse.TransformVector(motion);
	Obb obb;
	if (AsObb(other, obb))
		return SweepMeshObb(*this, ToLocal(m_inverse, obb), v, callback);
	if (const auto* sphere = As<ColliderSphere>(other))
		return SweepMeshSphere(*this,
			{m_inverse.TransformPoint(sphere->m_sphere.centre), sphere->m_sphere.radius * m_inverse.scale}, v, callback);
	if (const auto* capsule = As<ColliderCapsule>(other))
		return SweepMeshCapsule(*this, m_inverse.TransformCapsule(capsule->m_capsule), v, callback);
	return teContinue;
}

void ColliderMesh::GetHitNormal(vec3& normal, const CollisionQuery& query, int hit) const
{
	normal = vec3(0.0f);
	const CollisionQuery::Hit& h = query.m_hits[hit];
	Triangle t;
	// A negative triangle index or a failed lookup leaves the zero vector, which callers must be
	// ready for.
	if (!m_tree || h.triangle < 0 || !m_tree->FindTriangle(h.node, h.triangle, t))
		return;
	// Same winding rule as Triangle::GetPlane. The result is not unit length: it grows with the
	// triangle's area and the scale.
	normal = QuatRotate(m_transform.rotation, glm::cross(t.a - t.b, t.c - t.a) * m_transform.scale);
}

// Here and in the two sweeps below, the shape and v must already be in the mesh's frame; Sweep
// does that conversion.
int SweepMeshObb(const ColliderMesh& mesh, const Obb& obb, const vec3& v, ContactCallback callback)
{
	return DriveSweep(
		mesh.m_tree.get(), obb, v, callback,
		[](const TriangleTree& tree, const auto& walk) { tree.SweepObb(walk, 1, tree.m_bbox); }, InsideMesh);
}

int SweepMeshSphere(const ColliderMesh& mesh, const Sphere& sphere, const vec3& v, ContactCallback callback)
{
	return DriveSweep(
		mesh.m_tree.get(), sphere, v, callback,
		[](const TriangleTree& tree, const auto& walk) { tree.SweepSphere(walk, 1, tree.m_bbox); }, InsideMesh);
}

int SweepMeshCapsule(const ColliderMesh& mesh, const Capsule& capsule, const vec3& v, ContactCallback callback)
{
	return DriveSweep(
		mesh.m_tree.get(), capsule, v, callback,
		[](const TriangleTree& tree, const auto& walk) { tree.SweepCapsule(walk, 1, tree.m_bbox); }, InsideMesh);
}

// --- Height field ---------------------------------------------------------------------------

void ColliderHeightField::Init(const ColliderDesc& d)
{
	m_tree = d.GetHeightFieldTree();
	m_transform = Placement(d);
	m_inverse = m_transform.Inverse();
}

void ColliderHeightField::GetDesc(ColliderDesc& d) const
{
	d.kind = ckHeightField;
	d.centre = m_transform.position;
	d.scale = m_transform.scale;
	d.rotation = m_transform.rotation;
	d.tree = m_tree.get();
}

void ColliderHeightField::GetBBox(AABB& box) const
{
	// As with the mesh, bounding the turned box again can overstate the extent; a field without
	// nodes gives the default, empty box.
	box = m_tree && m_tree->HasNodes() ? m_transform.TransformBox(m_tree->GetBBox()).GetBBox() : AABB{};
}

bool ColliderHeightField::OverlapsSweptBox(const AABB& box, const CollisionQuery::ShapeState&) const
{
	AABB bounds;
	GetBBox(bounds);
	return bounds.Intersects(box);
}

int ColliderHeightField::RayCast(CollisionQuery::ShapeState& state) const
{
	if (!m_tree || !m_tree->HasNodes())
		return teContinue;
	const Ray local = m_inverse.TransformRay(state.m_segment);
	return m_tree->RayCast({&state, this, local, DirectionSigns(local.direction)}, 1, m_tree->m_rect);
}

bool ColliderHeightField::ContainsPoint(const vec3& p) const
{
	// A height field encloses no volume, so being below its surface stands for being inside.
	return m_tree && m_tree->IsBelowSurface(m_inverse.TransformPoint(p));
}

bool ColliderHeightField::Overlaps(const Collider& other) const
{
	if (!m_tree || !m_tree->HasNodes())
		return false;
	const HeightFieldTree& tree = *m_tree;
	Obb obb;
	if (AsObb(other, obb)) {
		const Obb local = ToLocal(m_inverse, obb);
		// A shape sunk wholly under the ground may touch no triangle, so its centre is tested as
		// well; the sphere and capsule cases do the same.
		return tree.IsBelowSurface(local.centre) ||
			AnyCellTriangle(tree, local.GetBBox(), [&](const Triangle& t) { return t.OverlapsObb(local); });
	}
	if (const auto* sphere = As<ColliderSphere>(other)) {
		const Sphere s{m_inverse.TransformPoint(sphere->m_sphere.centre), sphere->m_sphere.radius * m_inverse.scale};
		return tree.IsBelowSurface(s.centre) ||
			AnyCellTriangle(tree, BoundsOf(s), [&](const Triangle& t) { return t.OverlapsSphere(s); });
	}
	if (const auto* capsule = As<ColliderCapsule>(other)) {
		const Capsule c = m_inverse.TransformCapsule(capsule->m_capsule);
		return tree.IsBelowSurface(c.centre) ||
			AnyCellTriangle(tree, c.GetBBox(), [&](const Triangle& t) { return t.OverlapsCapsule(c); });
	}
	return false;
}

void ColliderHeightField::GetPlaneDistanceRange(float& lo, float& hi, const Plane& plane) const
{
	lo = kInf;
	hi = -kInf;
	if (!m_tree || !m_tree->HasNodes())
		return;
	const HeightFieldTree& tree = *m_tree;
	const Rect& r = tree.m_rect;
	// Both ends are included: a side of 10 with cells of 5 visits 0, 5 and 10. Positions are
	// computed from the index, so rounding does not build up, and the cell size must be positive
	// for the loops to end.
	for (int j = 0; r.min.y + float(j) * tree.m_cellSize.y <= r.max.y; ++j) {
		for (int i = 0; r.min.x + float(i) * tree.m_cellSize.x <= r.max.x; ++i) {
			const vec2 p = r.min + vec2(float(i), float(j)) * tree.m_cellSize;
			const float d = plane.Distance(m_transform.TransformPoint({p.x, p.y, tree.Height(p)}));
			lo = std::min(lo, d);
			hi = std::max(hi, d);
		}
	}
}

int ColliderHeightField::Sweep(const Collider& other, const vec3& motion, ContactCallback callback) const
{
	const vec3 v = m_inverse.TransformVector(motion);
	Obb obb;
	// The three sweeps called here expect the field's frame, and t keeps its meaning as it does
	// for the mesh.
	if (AsObb(other, obb))
		return SweepHeightFieldObb(*this, ToLocal(m_inverse, obb), v, callback);
	if (const auto* sphere = As<ColliderSphere>(other))
		return SweepHeightFieldSphere(*this,
			{m_inverse.TransformPoint(sphere->m_sphere.centre), sphere->m_sphere.radius * m_inverse.scale}, v, callback);
	if (const auto* capsule = As<ColliderCapsule>(other))
		return SweepHeightFieldCapsule(*this, m_inverse.TransformCapsule(capsule->m_capsule), v, callback);
	return teContinue;
}

void ColliderHeightField::GetHitNormal(vec3& normal, const CollisionQuery& query, int hit) const
{
	normal = vec3(0.0f);
	if (!m_tree || !m_tree->m_normal)
		return;
	// This is the shape's centre at the hit and not the contact point, so the normal is that of
	// the ground at the centre's x and y in the field's frame.
	const vec3 p = m_inverse.TransformPoint(HitPosition(query, hit));
	const Rect& r = m_tree->m_rect;
	// Written as a negated conjunction so that a NaN coordinate, which fails every comparison, is
	// turned away along with points off the field.
	if (!(r.min.x <= p.x && p.x <= r.max.x && r.min.y <= p.y && p.y <= r.max.y))
		return;
	normal = QuatRotate(m_transform.rotation, m_tree->Normal({p.x, p.y}) * m_transform.scale);
}

// BelowSurface bridges the gaps in these sweeps, so a shape that dives under the ground and comes
// up again can be reported as one contact.
int SweepHeightFieldObb(const ColliderHeightField& field, const Obb& obb, const vec3& v, ContactCallback callback)
{
	return DriveSweep(
		field.m_tree.get(), obb, v, callback,
		[](const HeightFieldTree& tree, const auto& walk) { tree.SweepObb(walk, 1, tree.m_rect); }, BelowSurface);
}

int SweepHeightFieldSphere(const ColliderHeightField& field, const Sphere& sphere, const vec3& v, ContactCallback callback)
{
	return DriveSweep(
		field.m_tree.get(), sphere, v, callback,
		[](const HeightFieldTree& tree, const auto& walk) { tree.SweepSphere(walk, 1, tree.m_rect); }, BelowSurface);
}

int SweepHeightFieldCapsule(const ColliderHeightField& field, const Capsule& capsule, const vec3& v,
	ContactCallback callback)
{
	return DriveSweep(
		field.m_tree.get(), capsule, v, callback,
		[](const HeightFieldTree& tree, const auto& walk) { tree.SweepCapsule(walk, 1, tree.m_rect); }, BelowSurface);
}

// --- Making and drawing ------------------------------------------------------------------------

Collider* MakeCollider(uint32_t kind, uint32_t flags)
{
	// The caller receives the only pointer to the new object. Only its flags are filled in here,
	// so Init must follow before a mesh or height field has a tree to test.
	Collider* c = nullptr;
	switch (kind) {
	case ckBox: c = new ColliderBox; break;
	case ckObb: c = new ColliderObb; break;
	case ckSphere: c = new ColliderSphere; break;
	case ckCapsule: c = new ColliderCapsule; break;
	case ckMesh: c = new ColliderMesh; break;
	case ckHeightField: c = new ColliderHeightField; break;
	// An unknown kind yields null instead of a fallback shape, so callers need to check.
	default: return nullptr;
	}
	if (c)
		c->m_flags = flags;
	return c;
}

void DebugDrawTriangles(const ColliderDesc& desc, const AABB& area, uint32_t colour, bool depthTest, int32_t duration)
{
	IDebugShapes& shapes = DebugShapes();
	Entity::ColliderData::IntersectBox(
		desc,
		[&](const vec3& a, const vec3& b, const vec3& c) {
			// Each triangle draws its own three edges, so an edge shared by two drawn triangles is
			// added twice.
			shapes.AddSegment(a, b, colour, depthTest, depthTest, duration);
			shapes.AddSegment(b, c, colour, depthTest, depthTest, duration);
			shapes.AddSegment(c, a, colour, depthTest, depthTest, duration);
			// The answer never asks to stop, so drawing does not end early.
			return int(esContinue);
		},
		area);
}

} // namespace VEX
