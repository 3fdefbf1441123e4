#pragma once
// The building's and the props' meshes and textures. Every piece is built of
// boxes on the slab grid (1.2 m tiles, 0.7 m levels); each entity has a mesh
// file of its own name, since the renderer finds a mesh's material by the
// mesh file's base name. The meshes lie directly in "Meshes/" and the
// materials in "Materials/": a resource name drops that folder, and only a
// name without a '/' gets it back. The entities (content/Entities/Building,
// Props) and materials (content/Materials/Building*, Props*) are written by
// hand and must agree with the sizes here.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/content/contentFiles.h"
#include "tools/meshFileWriter.h"

namespace BT {

// An axis-aligned box in metres, in the mesh's own space.
struct ContentBox {
	float min[3];
	float max[3];
};

// One mesh of boxes with the reference vertex layout (position, normal, one
// UV set). A face's UVs are its two in-plane coordinates divided by
// imageMetres, so that a texture keeps its scale across pieces of any size.
inline MeshFile BoxesMesh(const std::vector<ContentBox>& boxes, float imageMetres)
{
	MeshFile file;
	MeshFileSubMesh& sub = file.subMeshes.emplace_back();
	sub.layout = MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"normal", MOR::fmt_float32_c3}, {"tc1", MOR::fmt_float32_c2}});
	float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
	for (const ContentBox& b : boxes) {
		for (int c = 0; c < 3; ++c) {
			lo[c] = std::min(lo[c], b.min[c]);
			hi[c] = std::max(hi[c], b.max[c]);
		}
		for (int axis = 0; axis < 3; ++axis)
			for (int side = 0; side < 2; ++side) {
				const int u = (axis + 1) % 3, v = (axis + 2) % 3;
				const uint16_t first = uint16_t(sub.vertices.size() / sub.layout.m_strides[0]);
				const float corners[4][2] = {{b.min[u], b.min[v]}, {b.max[u], b.min[v]}, {b.max[u], b.max[v]}, {b.min[u], b.max[v]}};
				for (const auto& corner : corners) {
					float pos[3], normal[3] = {0, 0, 0};
					pos[axis] = side ? b.max[axis] : b.min[axis];
					pos[u] = corner[0];
					pos[v] = corner[1];
					normal[axis] = side ? 1.0f : -1.0f;
					// Floors take x and y; a wall face its run along the
					// ground and its height, down the image.
					const float h = axis == 2 ? pos[0] : axis == 0 ? pos[1] : pos[0];
					const float w = axis == 2 ? pos[1] : -pos[2];
					const float tc[2] = {h / imageMetres, w / imageMetres};
					PutMeshValue(sub.vertices, pos);
					PutMeshValue(sub.vertices, normal);
					PutMeshValue(sub.vertices, tc);
				}
				// Counter-clockwise seen from outside.
				const uint16_t quad[6] = {0, 1, 2, 0, 2, 3}, flipped[6] = {0, 2, 1, 0, 3, 2};
				for (uint16_t i : side ? quad : flipped)
					sub.indices.push_back(uint16_t(first + i));
			}
	}
	float radius2 = 0;
	for (int c = 0; c < 3; ++c) {
		file.boxMin[c] = sub.box[c] = lo[c];
		file.boxMax[c] = sub.box[c + 3] = hi[c];
		sub.sphere[c] = (lo[c] + hi[c]) / 2;
		radius2 += (hi[c] - lo[c]) * (hi[c] - lo[c]) / 4;
	}
	sub.sphere[3] = std::sqrt(radius2);
	return file;
}

// The pieces, each named as its entity; sizes in metres around the object's
// position (the wall pieces stand on it, the floor pieces hang below it).
struct ContentPiece {
	const char* path;
	std::vector<ContentBox> boxes;
};

inline std::vector<ContentPiece> BuildingPieces()
{
	// A wall piece straddles a tile edge along y (its angle turns it onto x
	// edges): 1.2 m long, one level high, 0.2 m thick.
	const ContentBox wall{{-0.1f, -0.6f, 0}, {0.1f, 0.6f, 0.7f}};
	std::vector<ContentBox> window = {
		{{-0.1f, -0.6f, 0}, {0.1f, 0.6f, 0.08f}},      // sill
		{{-0.1f, -0.6f, 0.62f}, {0.1f, 0.6f, 0.7f}},   // lintel
		{{-0.1f, -0.6f, 0.08f}, {0.1f, -0.45f, 0.62f}}, // posts
		{{-0.1f, 0.45f, 0.08f}, {0.1f, 0.6f, 0.62f}},
		{{-0.03f, -0.45f, 0.33f}, {0.03f, 0.45f, 0.37f}}, // mullion bars
		{{-0.03f, -0.02f, 0.08f}, {0.03f, 0.02f, 0.62f}},
	};
	// A doorway of a whole storey: posts, a lintel above head height and the
	// leaf standing open against the inside of the wall.
	std::vector<ContentBox> door = {
		{{-0.1f, -0.6f, 0}, {0.1f, -0.5f, 2.1f}},
		{{-0.1f, 0.5f, 0}, {0.1f, 0.6f, 2.1f}},
		{{-0.1f, -0.5f, 1.98f}, {0.1f, 0.5f, 2.1f}},
		{{0.1f, 0.6f, 0.02f}, {0.96f, 0.65f, 1.96f}},
	};
	// A stair piece rises one level toward +y over one tile, its treads
	// from 1.05 m to 0.35 m below its position (as the pass rule reads a
	// stair); its body goes one level further down.
	std::vector<ContentBox> stair;
	for (int k = 0; k < 4; ++k)
		stair.push_back({{-0.55f, -0.6f + 0.3f * float(k), -1.75f}, {0.55f, -0.3f + 0.3f * float(k), -1.05f + 0.175f * float(k + 1)}});
	return {
		{"Meshes/FloorSlab.qdm", {{{-0.6f, -0.6f, -0.15f}, {0.6f, 0.6f, 0}}}},
		{"Meshes/GroundFloorSlab.qdm", {{{-0.6f, -0.6f, -0.1f}, {0.6f, 0.6f, 0.02f}}}},
		// The roof rises 3 cm over the walls' tops it rests on, so that the
		// two never draw in one plane.
		{"Meshes/RoofPlaneSlab.qdm", {{{-0.6f, -0.6f, -0.2f}, {0.6f, 0.6f, 0.03f}}}},
		{"Meshes/WallSlab.qdm", {wall}},
		{"Meshes/SlabWallWindow.qdm", window},
		{"Meshes/SlabWallDoor.qdm", door},
		{"Meshes/StairSlab.qdm", stair},
		// The corner pillar closes the square the two walls leave at a
		// corner, both storeys and the roof's edge high.
		{"Meshes/BuildingPillar.qdm", {{{-0.1f, -0.1f, 0}, {0.1f, 0.1f, 4.4f}}}},
		{"Meshes/LowWall.qdm", {{{-0.15f, -0.6f, 0}, {0.15f, 0.6f, 0.8f}}}},
		{"Meshes/Crate.qdm",
		 {{{-0.45f, -0.45f, 0}, {0.45f, 0.45f, 0.9f}}, {{-0.47f, -0.47f, 0.86f}, {0.47f, 0.47f, 0.92f}}}},
		// A post of 3 m with the lamp head on top.
		{"Meshes/LampPost.qdm",
		 {{{-0.12f, -0.12f, 0}, {0.12f, 0.12f, 0.3f}},
		  {{-0.05f, -0.05f, 0.3f}, {0.05f, 0.05f, 2.9f}},
		  {{-0.2f, -0.2f, 2.9f}, {0.2f, 0.2f, 3.1f}}}},
	};
}

// A deterministic value in 0..255 for a texel and a seed.
inline uint32_t ContentNoise(uint32_t x, uint32_t y, uint32_t seed)
{
	uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
	h ^= h >> 13;
	h *= 0x5bd1e995u;
	h ^= h >> 15;
	return h & 0xff;
}

// The materials' base colour images, 128 texels a side, one per surface
// kind: a colour, a grain of noise and a pattern of its own.
inline void WriteBuildingTextures(CContentWriter& out)
{
	constexpr uint32_t side = 128;
	struct Surface {
		const char* path;
		uint8_t r, g, b;
		uint32_t noise;   // amplitude of the speckle
		int pattern;      // 0 none, 1 planks, 2 blocks, 3 crate boards, 4 tiles
	};
	const Surface surfaces[] = {
		{"Textures/Building/Plaster_bc.dds", 214, 204, 184, 14, 0},
		{"Textures/Building/Concrete_bc.dds", 150, 150, 146, 26, 2},
		{"Textures/Building/Wood_bc.dds", 120, 80, 46, 20, 1},
		{"Textures/Building/Roof_bc.dds", 128, 58, 44, 18, 4},
		{"Textures/Props/Crate_bc.dds", 176, 132, 78, 22, 3},
		{"Textures/Props/Stone_bc.dds", 132, 124, 112, 34, 2},
		{"Textures/Props/Metal_bc.dds", 58, 62, 66, 10, 0},
	};
	std::vector<uint8_t> texels(side * side * 4);
	uint32_t seed = 1;
	for (const Surface& s : surfaces) {
		for (uint32_t y = 0; y < side; ++y)
			for (uint32_t x = 0; x < side; ++x) {
				int shade = int(ContentNoise(x, y, seed) * s.noise / 255) - int(s.noise / 2);
				switch (s.pattern) {
				case 1: // planks along x with a grain
					shade += (y % 32 == 0) ? -40 : int(ContentNoise(0, y / 2, seed + 7) % 24) - 12;
					break;
				case 2: // blocks of 64 x 32, rows offset by half
					if (y % 32 == 0 || (x + (y / 32 % 2) * 32) % 64 == 0)
						shade -= 36;
					break;
				case 3: // boards with a dark frame and a cross
					if (x < 10 || y < 10 || x >= side - 10 || y >= side - 10 || x == y || x == side - 1 - y ||
						(x + 1 == y) || (x + 2 == side - y))
						shade -= 50;
					else if (y % 24 == 0)
						shade -= 30;
					break;
				case 4: // rows of tiles, coarse enough to stay clear of the one level's aliasing
					if (y % 32 < 2 || (x + (y / 32 % 2) * 16) % 32 < 2)
						shade -= 18;
					break;
				default: break;
				}
				uint8_t* t = &texels[(y * side + x) * 4];
				t[0] = uint8_t(std::clamp(int(s.r) + shade, 0, 255));
				t[1] = uint8_t(std::clamp(int(s.g) + shade, 0, 255));
				t[2] = uint8_t(std::clamp(int(s.b) + shade, 0, 255));
				t[3] = 255;
			}
		out.Rgba8Dds(s.path, side, side, texels.data());
		++seed;
	}
}

inline void WriteBuildingContent(CContentWriter& out)
{
	for (const ContentPiece& piece : BuildingPieces())
		out.File(piece.path, WriteMeshFile(BoxesMesh(piece.boxes, 1.2f)));
	WriteBuildingTextures(out);
}

} // namespace BT
