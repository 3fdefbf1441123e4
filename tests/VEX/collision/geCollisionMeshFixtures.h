// Small meshes and height functions for the tree and mesh-collider tests.
#pragma once
#include "VEX/collision/geCollisionHeightField.h"
#include "VEX/collision/geCollisionTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace test {

using glm::vec2;
using glm::vec3;
using VEX::TriangleIndices;

struct Mesh {
	std::vector<vec3> vertices;
	std::vector<TriangleIndices> triangles;
};

// A box as 8 corners (bit 0 upper x, bit 1 upper y, bit 2 upper z) and 12
// triangles facing out; each face is split along the diagonal from its
// lowest-index corner.
inline Mesh Cube(vec3 lo = vec3(0.0f), vec3 hi = vec3(1.0f))
{
	Mesh m;
	for (int i = 0; i < 8; ++i)
		m.vertices.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
	static constexpr uint16_t kFaces[6][4] = {
		{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
	const vec3 centre = (lo + hi) * 0.5f;
	for (const auto& f : kFaces) {
		for (const TriangleIndices t : {TriangleIndices{{f[0], f[1], f[2]}}, TriangleIndices{{f[0], f[2], f[3]}}}) {
			TriangleIndices out = t;
			const vec3 a = m.vertices[t.v[0]], b = m.vertices[t.v[1]], c = m.vertices[t.v[2]];
			if (glm::dot(glm::cross(a - b, c - a), (a + b + c) / 3.0f - centre) < 0)
				std::swap(out.v[0], out.v[1]);
			m.triangles.push_back(out);
		}
	}
	return m;
}

inline Mesh Reversed(Mesh m)
{
	for (TriangleIndices& t : m.triangles)
		std::swap(t.v[0], t.v[1]);
	return m;
}

inline MOR::RCPtr<VEX::TriangleTree> MakeTree(const Mesh& m, bool topology = true)
{
	MOR::RCPtr<VEX::TriangleTree> tree = new VEX::TriangleTree;
	EXPECT_EQ(tree->Build(m.vertices, m.triangles), nullptr);
	if (topology)
		tree->CalcTopology();
	return tree;
}

// A terrain from corner heights on the 0.6 m grid, planar over each cell
// triangle as the height-field tree splits the cells, so that the tree's
// triangles lie exactly on it. Points are clamped to the grid.
struct GridTerrain {
	int width = 0, height = 0; // corners
	std::vector<float> corners;

	GridTerrain(int w, int h, float z) : width(w), height(h), corners(size_t(w) * size_t(h), z) {}
	float& At(int x, int y) { return corners[size_t(y) * size_t(width) + size_t(x)]; }
	float Corner(int x, int y) const
	{
		x = std::clamp(x, 0, width - 1);
		y = std::clamp(y, 0, height - 1);
		return corners[size_t(y) * size_t(width) + size_t(x)];
	}
	float Height(vec2 p) const
	{
		const float fx = std::clamp(p.x / 0.6f, 0.0f, float(width - 1)), fy = std::clamp(p.y / 0.6f, 0.0f, float(height - 1));
		const int ix = std::min(int(fx), width - 2), iy = std::min(int(fy), height - 2);
		const float u = fx - float(ix), v = fy - float(iy);
		const float h00 = Corner(ix, iy), h10 = Corner(ix + 1, iy), h01 = Corner(ix, iy + 1), h11 = Corner(ix + 1, iy + 1);
		if ((ix + iy) % 2 == 0) // diagonal P00-P11
			return u >= v ? h00 + (h10 - h00) * u + (h11 - h10) * v : h00 + (h11 - h01) * u + (h01 - h00) * v;
		// diagonal P01-P10
		return u + v <= 1 ? h00 + (h10 - h00) * u + (h01 - h00) * v : h11 + (h01 - h11) * (1 - u) + (h10 - h11) * (1 - v);
	}
	vec2 Size() const { return {float(width - 1) * 0.6f, float(height - 1) * 0.6f}; }
};

// A height-field tree over the terrain, with leaves of 0.9375 m.
inline MOR::RCPtr<VEX::HeightFieldTree> MakeField(const GridTerrain& terrain)
{
	MOR::RCPtr<VEX::HeightFieldTree> tree = new VEX::HeightFieldTree;
	tree->Build(
		terrain.Size(), {0.9375f, 0.9375f}, [&terrain](const vec2& p) { return terrain.Height(p); },
		[](const vec2&) { return vec3(0, 0, 1); });
	return tree;
}

// A closed sphere of radius about 10 with bumps, as latitude rings between
// two poles: 4k(k − 1) triangles facing out.
inline Mesh BumpySphere(int k)
{
	const int m = 2 * k;
	Mesh mesh;
	auto radius = [](float lat, float lon) { return 10 + 0.8f * std::sin(5 * lat) * std::cos(7 * lon); };
	mesh.vertices.push_back({0, 0, radius(1.5708f, 0)});
	for (int i = 1; i < k; ++i) {
		const float lat = 1.5708f - 3.14159265f * float(i) / float(k);
		for (int j = 0; j < m; ++j) {
			const float lon = 6.2831853f * float(j) / float(m), r = radius(lat, lon);
			mesh.vertices.push_back({r * std::cos(lat) * std::cos(lon), r * std::cos(lat) * std::sin(lon), r * std::sin(lat)});
		}
	}
	mesh.vertices.push_back({0, 0, -radius(-1.5708f, 0)});
	const uint16_t south = uint16_t(mesh.vertices.size() - 1);
	auto ring = [&](int i, int j) { return uint16_t(1 + (i - 1) * m + (j % m)); };
	auto add = [&](uint16_t a, uint16_t b, uint16_t c) { mesh.triangles.push_back({{a, b, c}}); };
	for (int j = 0; j < m; ++j) {
		add(0, ring(1, j), ring(1, j + 1));
		add(south, ring(k - 1, j + 1), ring(k - 1, j));
		for (int i = 1; i + 1 < k; ++i) {
			add(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
			add(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
		}
	}
	return mesh;
}

} // namespace test
