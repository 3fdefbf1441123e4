// Entities of one state built in memory: mesh surface ranges of given
// types and box colliders that count for the surfaces.
#pragma once
#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"

namespace test {

using Triangle = std::array<MOR::Point, 3>;

struct Range {
	uint8_t type;
	std::vector<Triangle> triangles;
	uint32_t value = 0;
};

// An entity of one state whose mesh holds the ranges in order, with the box
// of their vertices.
inline VEX::Entity* MakeEntity(const std::vector<Range>& ranges)
{
	auto* entity = new VEX::Entity;
	entity->m_numOwnStates = 1;
	entity->m_states.resize(1);
	entity->m_meshes.resize(1);
	VEX::Entity::Mesh& mesh = entity->m_meshes[0];
	MOR::Box box{{INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MIN}};
	uint16_t first = 0;
	for (const Range& range : ranges) {
		for (const Triangle& t : range.triangles)
			for (const MOR::Point& p : t) {
				entity->m_indices16.push_back(uint16_t(entity->m_vertices.size()));
				entity->m_vertices.push_back(p);
				const int32_t z = p.IsValidZ() ? p.z : 0;
				box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, z)};
				box.max = {std::max(box.max.x, p.x + 1), std::max(box.max.y, p.y + 1), std::max(box.max.z, z + 1)};
			}
		entity->m_surfaces.push_back({range.type, first, uint16_t(range.triangles.size()), range.value});
		first = uint16_t(first + range.triangles.size());
		mesh.m_surfaceTypes |= 1u << range.type;
	}
	mesh.m_numSurfaces = uint16_t(entity->m_surfaces.size());
	mesh.m_box = box;
	uint64_t far2 = 0;
	for (const MOR::Point& p : entity->m_vertices) {
		const int64_t z = p.IsValidZ() ? p.z : 0;
		far2 = std::max(far2, uint64_t(int64_t(p.x) * p.x + int64_t(p.y) * p.y + z * z));
	}
	mesh.m_radius = int32_t(MOR::ISqrt64(far2)) + 1;
	entity->m_surfaceTypes = int32_t(mesh.m_surfaceTypes);
	entity->m_states[0].m_box = box;
	return entity;
}

// A box collider of the half extents (metres) that counts for surfaces.
inline void AddBoxCollider(VEX::Entity* entity, glm::vec3 extent)
{
	VEX::Entity::ColliderData collider;
	collider.m_desc.kind = VEX::ckBox;
	collider.m_desc.extent = extent;
	collider.m_mask = VEX::kBoxColliderBit;
	entity->m_meshes[0].m_colliders.push_back(collider);
}

} // namespace test
