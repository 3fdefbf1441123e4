// Surface hashes of entity mesh descriptions (module geEntity). The float
// arithmetic here is single precision in the stated order (the file is built
// without fused multiply-adds), so a hash is the same on every build.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>

#include "MOR/core/crHash.h"
#include "VEX/collision/geCollision.h"
#include "VEX/entities/geEntityPersist.h"

namespace VEX {

namespace {

using Point = EntityPersist::Point;
static_assert(sizeof(Point) == 12 && sizeof(glm::vec4) == 16, "hashed as packed floats");

// Three vertices, x, y, z each: the bytes a surface hash covers.
using HashedTriangle = std::array<float, 9>;
static_assert(sizeof(HashedTriangle) == 36);

// Numbers by value (the two zeros alike) and every NaN above them all, so
// that the sorts below always have an order to keep.
int CompareFloats(float a, float b)
{
	if (a < b)
		return -1;
	if (a > b)
		return 1;
	const bool nanA = std::isnan(a), nanB = std::isnan(b);
	return nanA == nanB ? 0 : nanA ? 1 : -1;
}

int ComparePoints(const Point& a, const Point& b)
{
	int order = CompareFloats(a.x, b.x);
	if (!order)
		order = CompareFloats(a.y, b.y);
	if (!order)
		order = CompareFloats(a.z, b.z);
	return order;
}

// Whole world units of a file length (centimetres to millimetres), as a
// float; the no-z value stays the no-z value.
float ToWorldUnits(float c)
{
	const float v = c * 1000.0f * 0.01f;
	if (std::isnan(v))
		return 0;
	if (v >= 2147483648.0f)
		return float(INT32_MAX);
	if (v < -2147483648.0f)
		return float(INT32_MIN);
	return float(int32_t(v));
}

// The triangle of p0, p1, p2 starting at its least vertex, with the winding
// of the given order.
HashedTriangle Canonical(const Point& p0, const Point& p1, const Point& p2)
{
	const Point a = glm::cross(p1 - p0, p2 - p0);
	Point s[3] = {p0, p1, p2};
	for (int i = 1; i < 3; ++i)
		for (int j = i; j > 0 && ComparePoints(s[j], s[j - 1]) < 0; --j)
			std::swap(s[j], s[j - 1]);
	const Point b = glm::cross(s[1] - s[0], s[2] - s[0]);
	if (a.x * b.x + a.y * b.y + a.z * b.z < 0)
		std::swap(s[1], s[2]);
	return {s[0].x, s[0].y, s[0].z, s[1].x, s[1].y, s[1].z, s[2].x, s[2].y, s[2].z};
}

uint32_t HashTriangles(std::vector<HashedTriangle>& triangles)
{
	std::sort(triangles.begin(), triangles.end(), [](const HashedTriangle& a, const HashedTriangle& b) {
		for (int i = 0; i < 9; ++i)
			if (const int order = CompareFloats(a[i], b[i]))
				return order > 0;
		return false;
	});
	for (HashedTriangle& triangle : triangles)
		for (float& c : triangle)
			c = ToWorldUnits(c);
	return MOR::HashXXH32(triangles.data(), triangles.size() * sizeof(HashedTriangle));
}

// The low half of the XXH64 of the fields a collider's kind uses.
uint32_t HashCollider(const EntityPersist::ColliderDef& c)
{
	MOR::HashXXH64 hash;
	switch (c.m_kind) {
	case ckBox:
		hash.UpdateValue(c.m_center);
		hash.UpdateValue(c.m_extent);
		break;
	case ckObb:
		hash.UpdateValue(c.m_center);
		hash.UpdateValue(c.m_extent);
		hash.UpdateValue(c.m_rot);
		break;
	case ckSphere:
		hash.UpdateValue(c.m_center);
		hash.UpdateValue(c.m_radius);
		break;
	case ckCapsule:
		hash.UpdateValue(c.m_center);
		hash.UpdateValue(c.m_extent);
		hash.UpdateValue(c.m_radius);
		break;
	case ckMesh:
		hash.UpdateValue(c.m_center);
		hash.UpdateValue(c.m_rot);
		hash.Update(c.m_flags.data(), c.m_flags.size());
		// Whole triangles: what the writer writes, so a resave keeps the hash.
		hash.Update(c.m_triPoints.data(), (c.m_triPoints.size() - c.m_triPoints.size() % 3) * sizeof(Point));
		break;
	default:
		break;
	}
	return uint32_t(hash.Digest());
}

} // namespace

void CalcSurfaceHashes(const std::vector<EntityPersist::SurfaceDef>& surfaces, SurfaceHashes& values,
					   const EntityPersist::MeshDef* mesh)
{
	std::array<std::vector<HashedTriangle>, kHashedSurfaceTypes> lists;
	for (const EntityPersist::SurfaceDef& surface : surfaces) {
		// Only a surface's first triangle counts; one without a triangle adds nothing.
		if (surface.m_type < 0 || surface.m_type >= kHashedSurfaceTypes || surface.m_points.size() < 3)
			continue;
		const std::vector<Point>& p = surface.m_points;
		lists[size_t(surface.m_type)].push_back(Canonical(p[0], p[1], p[2]));
	}
	for (int32_t type = 0; type < kHashedSurfaceTypes; ++type)
		values[size_t(type)] = lists[size_t(type)].empty() ? 0 : HashTriangles(lists[size_t(type)]);
	if (!mesh)
		return;
	for (const EntityPersist::ColliderDef& collider : mesh->m_colliders)
		if (ParseColliderMask(collider.m_mask) & cmPassability)
			values[0] += HashCollider(collider);
}

} // namespace VEX
