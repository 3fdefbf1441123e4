// Drives the triangle tree over one input read as a mesh, the way entity
// files hand meshes to it: a vertex count byte, that many vertices of three
// floats (any bits: infinities and not-a-numbers included), then triangles
// of three 16-bit indices from the rest. A mesh the tree refuses must leave
// it empty; any mesh it takes must go through topology, containment, rays,
// sweeps, mirroring, clipping and triangulation without a crash or a read
// out of bounds. Shared by the libFuzzer target and a unit test.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "VEX/collision/geCollisionMesh.h"
#include "VEX/entities/geEntity.h"

namespace fuzz {

inline void ExerciseTriangleTree(const uint8_t* data, size_t size)
{
	if (size == 0)
		return;
	const size_t count = data[0];
	size_t at = 1;
	std::vector<glm::vec3> vertices;
	for (size_t i = 0; i < count && at + 12 <= size; ++i, at += 12) {
		glm::vec3 v;
		memcpy(&v, data + at, 12);
		vertices.push_back(v);
	}
	std::vector<VEX::TriangleIndices> triangles;
	for (; at + 6 <= size; at += 6) {
		VEX::TriangleIndices t;
		memcpy(&t, data + at, 6);
		triangles.push_back(t);
	}

	MOR::RCPtr<VEX::TriangleTree> tree = new VEX::TriangleTree;
	if (tree->Build(vertices, triangles)) {
		if (tree->HasNodes() || !tree->m_vertices.empty())
			abort();
		return;
	}
	tree->CalcTopology();
	tree->m_topology |= VEX::TriangleTree::Closed; // reach the containment walks too

	const glm::vec3 centre = tree->m_bbox.Centre();
	const glm::vec3 points[] = {centre, tree->m_bbox.min, vertices.empty() ? centre : vertices[0]};
	for (const glm::vec3& p : points)
		tree->ContainsPoint(p);

	VEX::CollisionQuery query;
	query.m_flags = VEX::cqfFrontAndBack;
	VEX::ColliderDesc point;
	point.kind = VEX::ckPoint;
	point.centre = tree->m_bbox.min - 1.0f;
	query.m_shapes.push_back({point, (tree->m_bbox.max - tree->m_bbox.min) + 2.0f});
	VEX::CollisionQuery::ShapeState state(query, 0);
	tree->RayCast({&state, nullptr, state.m_segment, 0}, 1, tree->m_bbox);
	for (const auto& hit : query.m_hits) {
		VEX::Triangle t;
		if (!tree->FindTriangle(hit.node, hit.triangle, t))
			abort();
	}

	VEX::ContactIntervals intervals;
	VEX::TriangleTree::SweepWalk<VEX::Sphere> walk{tree->m_bbox, {centre, 0.5f}, {1, 1, 1}, &intervals};
	if (tree->HasNodes())
		tree->SweepSphere(walk, 1, tree->m_bbox);

	VEX::ColliderDesc mesh;
	mesh.kind = VEX::ckMesh;
	mesh.tree = tree.get();
	VEX::ColliderDesc out;
	VEX::ColliderDesc::Mirror(out, mesh);
	out.ReleaseTree();
	const VEX::Plane cut{{0.3f, -0.5f, 1}, -centre.z};
	VEX::ColliderDesc::TransformMesh(out, mesh, MOR::Matrix3::Identity(), &cut);
	out.ReleaseTree();
	VEX::Entity::ColliderData::IntersectBox(
		mesh, [](const glm::vec3&, const glm::vec3&, const glm::vec3&) { return int(VEX::esContinue); },
		{glm::vec3(-1e30f), glm::vec3(1e30f)});
}

} // namespace fuzz
