// Entities made of given triangles for the obstacle tests: a box's faces,
// or any triangles as surfaces of one type.
#pragma once
#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "MOR/math/crPoint.h"
#include "VEX/entities/geEntity.h"

namespace test {

using Triangle = std::array<MOR::Point, 3>;

// The twelve outward-facing triangles of a box's faces (max inclusive).
inline std::vector<Triangle> BoxTriangles(const MOR::Point& lo, const MOR::Point& hi)
{
	auto c = [&](int i) { return MOR::Point{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z}; };
	const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
	std::vector<Triangle> out;
	for (const auto& f : faces) {
		out.push_back({c(f[0]), c(f[1]), c(f[2])});
		out.push_back({c(f[0]), c(f[2]), c(f[3])});
	}
	return out;
}

// An entity of one state whose mesh holds the triangles as surfaces of
// the type, its box that of the vertices.
inline VEX::Entity* MakeTestEntity(std::vector<VEX::Entity*>& owned, const std::vector<Triangle>& triangles, uint8_t type)
{
	auto* entity = new VEX::Entity;
	owned.push_back(entity);
	entity->m_numOwnStates = 1;
	entity->m_states.resize(1);
	entity->m_meshes.resize(1);
	VEX::Entity::Mesh& mesh = entity->m_meshes[0];
	MOR::Box box{{INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MIN}};
	for (const Triangle& t : triangles) {
		for (const MOR::Point& p : t) {
			entity->m_indices16.push_back(uint16_t(entity->m_vertices.size()));
			entity->m_vertices.push_back(p);
			box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
			box.max = {std::max(box.max.x, p.x + 1), std::max(box.max.y, p.y + 1), std::max(box.max.z, p.z + 1)};
		}
		entity->m_surfaces.push_back({type, uint16_t(entity->m_surfaces.size()), 1, 0});
	}
	mesh.m_numSurfaces = uint16_t(entity->m_surfaces.size());
	mesh.m_box = box;
	mesh.m_surfaceTypes = 1u << type;
	VEX::Entity::State& state = entity->m_states[0];
	state.m_box = box;
	state.m_bsphereCenter = {(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2};
	const MOR::Point half{box.max.x - state.m_bsphereCenter.x, box.max.y - state.m_bsphereCenter.y,
		box.max.z - state.m_bsphereCenter.z};
	state.m_bsphereRadius = int32_t(half.Len()) + 1;
	return entity;
}

} // namespace test
