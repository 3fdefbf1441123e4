#pragma once
// The skirmish map: its height, type and grass grids, the terrain types'
// textures and the grass tuft that the clutter grows on the grass.
//
// The map is 108 cells of 600 mm a side. A plain at 5 m holds a low hill in
// the north-west, a dip in the south-east whose bottom lies below the water
// level that Map.lua marks, a flat lot in the north-east for the building and
// two spawn areas, south-west and north-east, joined by dirt paths. The
// places below are those of Map.lua: the two must agree, and Map.Check reads
// them back from the loaded map.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "MOR/fs/fsPath.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/world/geTerrain.h"
#include "tools/content/contentFiles.h"
#include "tools/meshFileWriter.h"

namespace BT {

// Vertices per side: 108 cells of 600 mm, a little under 65 m.
inline constexpr uint32_t kSkirmishMapVertices = 109;
inline constexpr char kSkirmishMapFolder[] = "Maps/Skirmish/";

namespace skirmish {

constexpr int32_t kCell = 600;                                    // mm
constexpr int32_t kSide = int32_t(kSkirmishMapVertices - 1) * kCell; // 64800 mm
constexpr int32_t kPlainZ = 5000;                                 // mm; room below for the dip
constexpr float kHillX = 13200, kHillY = 49200, kHillRadius = 13000, kHillHeight = 3000;
constexpr float kDipX = 45600, kDipY = 16800, kDipRadius = 9000, kDipDepth = 1800;
constexpr float kWaterZ = 4400; // mm; Map.lua marks the water at this level (a multiple of 8)
// The building's lot and the spawn areas (x, y, w, h in mm), kept flat.
constexpr float kLot[4] = {40800, 42000, 14400, 12000};
constexpr float kSpawns[2][4] = {{2400, 2400, 9600, 7200}, {56400, 55200, 6000, 7200}};

// Type values: the rank of each type's idx in Map.lua's TerrainTexturesLoad.
enum Type : uint8_t { kGrass, kDirt, kRock, kSand, kWetSand, kTypeCount };

// --- Noise: value noise on an integer lattice, periodic when asked ---------------------------

inline uint32_t Hash(int32_t x, int32_t y, uint32_t seed)
{
	uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
	h ^= h >> 13;
	h *= 0x5BD1E995u;
	return h ^ (h >> 15);
}

inline float Lattice(int32_t x, int32_t y, uint32_t seed, int32_t period)
{
	if (period > 0) {
		x = ((x % period) + period) % period;
		y = ((y % period) + period) % period;
	}
	return float(Hash(x, y, seed) & 0xFFFF) / 65535.0f;
}

// Smooth value noise in [0, 1] at (x, y) lattice units; the lattice repeats
// every `period` units when period > 0.
inline float Noise(float x, float y, uint32_t seed, int32_t period = 0)
{
	const float fx = std::floor(x), fy = std::floor(y);
	const int32_t ix = int32_t(fx), iy = int32_t(fy);
	const float tx = x - fx, ty = y - fy;
	const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
	const float a = Lattice(ix, iy, seed, period), b = Lattice(ix + 1, iy, seed, period);
	const float c = Lattice(ix, iy + 1, seed, period), d = Lattice(ix + 1, iy + 1, seed, period);
	return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Octaves of Noise, each twice as fine and half as strong; in [0, 1].
inline float Fbm(float x, float y, uint32_t seed, int32_t octaves, int32_t period = 0)
{
	float sum = 0, weight = 0, amplitude = 1;
	for (int32_t o = 0; o < octaves; ++o) {
		sum += amplitude * Noise(x, y, seed + uint32_t(o) * 101u, period);
		weight += amplitude;
		amplitude *= 0.5f;
		x *= 2, y *= 2;
		if (period > 0)
			period *= 2;
	}
	return sum / weight;
}

// Round pebbles: in a lattice of n cells per unit, a third of the cells hold
// a pebble of random size round a random point; the value is 1 at a pebble's
// centre, falling to 0 at its rim. Tiles when n is whole.
inline float Pebbles(float u, float v, int32_t n, uint32_t seed)
{
	const float x = u * float(n), y = v * float(n);
	const int32_t cx = int32_t(std::floor(x)), cy = int32_t(std::floor(y));
	float best = 0;
	for (int32_t dy = -1; dy <= 1; ++dy)
		for (int32_t dx = -1; dx <= 1; ++dx) {
			const int32_t i = ((cx + dx) % n + n) % n, j = ((cy + dy) % n + n) % n;
			const uint32_t h = Hash(i, j, seed);
			if (h % 3 != 0)
				continue;
			const float px = float(cx + dx) + float((h >> 8) & 0xFF) / 255.0f;
			const float py = float(cy + dy) + float((h >> 16) & 0xFF) / 255.0f;
			const float radius = 0.25f + 0.25f * float(h >> 24) / 255.0f;
			best = std::max(best, 1.0f - std::hypot(x - px, y - py) / radius);
		}
	return best;
}

// --- The ground ------------------------------------------------------------------------------

inline float Distance(float x0, float y0, float x1, float y1) { return std::hypot(x1 - x0, y1 - y0); }

// How far (mm) a point lies outside a rectangle {x, y, w, h}; 0 inside.
inline float OutsideRect(float x, float y, const float (&r)[4])
{
	const float dx = std::max({r[0] - x, 0.0f, x - (r[0] + r[2])});
	const float dy = std::max({r[1] - y, 0.0f, y - (r[1] + r[3])});
	return std::hypot(dx, dy);
}

// A smooth bump: 1 at the centre, 0 from the radius on.
inline float Bump(float distance, float radius)
{
	return distance >= radius ? 0.0f : 0.5f + 0.5f * std::cos(3.14159265f * distance / radius);
}

// 0 on the lot and the spawn areas, rising to 1 over 6 m around them: the
// plain's gentle swell keeps off the places that must stay flat.
inline float AwayFromFlats(float x, float y)
{
	float nearest = OutsideRect(x, y, kLot);
	for (const auto& spawn : kSpawns)
		nearest = std::min(nearest, OutsideRect(x, y, spawn));
	return std::clamp(nearest / 6000.0f, 0.0f, 1.0f);
}

// The ground height (mm) at a world point.
inline float GroundZ(float x, float y)
{
	const float swell = (Fbm(x / 16000.0f, y / 16000.0f, 11, 3) - 0.5f) * 500.0f * AwayFromFlats(x, y);
	return float(kPlainZ) + swell + kHillHeight * Bump(Distance(x, y, kHillX, kHillY), kHillRadius) -
		kDipDepth * Bump(Distance(x, y, kDipX, kDipY), kDipRadius);
}

// How far (mm) a point lies from the dirt paths: from the south-west spawn
// past the hill's foot to the lot, and from the lot to the north-east spawn.
inline float PathDistance(float x, float y)
{
	static constexpr float kPoints[][2] = {{7200, 6000}, {15600, 17400}, {27600, 28200}, {38400, 38400},
										   {43200, 42000}, {52800, 54000}, {58200, 57600}};
	float nearest = 1e9f;
	for (size_t i = 0; i + 1 < std::size(kPoints); ++i) {
		const float ax = kPoints[i][0], ay = kPoints[i][1], bx = kPoints[i + 1][0], by = kPoints[i + 1][1];
		const float dx = bx - ax, dy = by - ay;
		const float t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
		nearest = std::min(nearest, Distance(x, y, ax + t * dx, ay + t * dy));
	}
	return nearest;
}

// The painted type of the cell whose centre is (x, y).
inline Type CellType(float x, float y)
{
	const float wobble = (Fbm(x / 2400.0f, y / 2400.0f, 23, 2) - 0.5f) * 2.0f; // -1..1
	const float dip = Distance(x, y, kDipX, kDipY);
	if (GroundZ(x, y) < kWaterZ + 150)
		return kWetSand;
	if (dip < kDipRadius - 200 + 900 * wobble)
		return kSand;
	if (Distance(x, y, kHillX, kHillY) < 5400 + 1500 * wobble)
		return kRock;
	if (PathDistance(x, y) < 1300 + 400 * wobble || OutsideRect(x, y, kLot) < 1800 + 600 * wobble)
		return kDirt;
	return kGrass;
}

// --- Textures --------------------------------------------------------------------------------

constexpr uint32_t kTextureSide = 256;

struct Rgb {
	float r, g, b;
};

inline Rgb Mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// One type's look: its base colour and its surface height (for the normal
// map), both tiling, and its roughness, per texel in [0, 1) units.
struct TypeLook {
	Rgb (*color)(float u, float v);
	float (*height)(float u, float v);
	float roughness;
	float bumpiness;
};

inline float GrassHeight(float u, float v) { return Fbm(u * 64, v * 64, 101, 2, 64); }
inline Rgb GrassColor(float u, float v)
{
	// Blades as fine noise, over soft patches of drier grass: the patches
	// stay faint, so that the tiling shows no grid across the map.
	const float patches = Fbm(u * 3, v * 3, 102, 3, 3), blades = GrassHeight(u, v);
	const Rgb lush{0.17f, 0.29f, 0.09f}, dry{0.27f, 0.31f, 0.12f};
	const Rgb base = Mix(lush, dry, std::clamp((patches - 0.4f) * 1.5f, 0.0f, 1.0f));
	const float shade = 0.8f + 0.4f * blades;
	return {base.r * shade, base.g * shade, base.b * shade};
}

inline float DirtHeight(float u, float v)
{
	return 0.5f * Fbm(u * 8, v * 8, 201, 3, 8) + 0.5f * Pebbles(u, v, 24, 203);
}
inline Rgb DirtColor(float u, float v)
{
	const float tone = Fbm(u * 6, v * 6, 202, 4, 6);
	const Rgb dark{0.22f, 0.15f, 0.09f}, light{0.36f, 0.27f, 0.17f};
	const Rgb base = Mix(dark, light, tone);
	const float pebble = Pebbles(u, v, 24, 203);
	return Mix(base, Rgb{0.42f, 0.39f, 0.35f}, std::min(1.0f, pebble * 2.5f) * 0.8f);
}

inline float RockHeight(float u, float v)
{
	// Ridged noise: cracks where the noise crosses its middle.
	const float ridge = 1.0f - std::abs(Fbm(u * 6, v * 6, 301, 4, 6) * 2 - 1);
	return 0.5f * Fbm(u * 3, v * 3, 302, 3, 3) + 0.5f * ridge * ridge;
}
inline Rgb RockColor(float u, float v)
{
	const float tone = Fbm(u * 5, v * 5, 303, 4, 5), crack = 1.0f - std::abs(Fbm(u * 6, v * 6, 301, 4, 6) * 2 - 1);
	const Rgb base = Mix(Rgb{0.26f, 0.25f, 0.24f}, Rgb{0.48f, 0.46f, 0.42f}, tone);
	const float shade = 0.55f + 0.45f * std::pow(crack, 0.5f);
	return {base.r * shade, base.g * shade, base.b * shade};
}

inline float SandHeight(float u, float v)
{
	// Ripples along one direction, bent by noise, over a fine grain.
	const float bend = Fbm(u * 3, v * 3, 401, 2, 3);
	return 0.7f * (0.5f + 0.5f * std::sin((u * 12 + bend * 2) * 2 * 3.14159265f)) + 0.3f * Noise(u * 128, v * 128, 402, 128);
}
inline Rgb SandColor(float u, float v)
{
	const float tone = Fbm(u * 4, v * 4, 403, 3, 4), grain = Noise(u * 128, v * 128, 402, 128);
	const Rgb base = Mix(Rgb{0.55f, 0.47f, 0.31f}, Rgb{0.70f, 0.62f, 0.44f}, tone);
	const float shade = 0.9f + 0.2f * grain;
	return {base.r * shade, base.g * shade, base.b * shade};
}

inline float WetSandHeight(float u, float v) { return 0.4f * Fbm(u * 4, v * 4, 501, 3, 4); }
inline Rgb WetSandColor(float u, float v)
{
	// Sand soaked dark, under a film of water that takes the sky's blue.
	const float tone = Fbm(u * 4, v * 4, 502, 3, 4);
	return Mix(Rgb{0.10f, 0.13f, 0.15f}, Rgb{0.17f, 0.19f, 0.20f}, tone);
}

inline const std::array<TypeLook, kTypeCount>& TypeLooks()
{
	static const std::array<TypeLook, kTypeCount> looks = {{
		{GrassColor, GrassHeight, 0.92f, 3.0f},
		{DirtColor, DirtHeight, 0.88f, 4.0f},
		{RockColor, RockHeight, 0.75f, 6.0f},
		{SandColor, SandHeight, 0.90f, 2.0f},
		{WetSandColor, WetSandHeight, 0.12f, 1.0f},
	}};
	return looks;
}

inline uint8_t Byte(float v) { return uint8_t(std::clamp(std::lround(v * 255.0f), 0L, 255L)); }

// Writes an RGBA8 image with its whole chain of levels, each the 2 x 2 mean
// of the one above; normal maps are made unit length again at each level.
inline void WriteMippedDds(CContentWriter& out, const std::string& path, uint32_t top, std::vector<uint8_t> texels,
						   bool normals)
{
	std::vector<std::vector<uint8_t>> levels;
	uint32_t side = top;
	levels.push_back(std::move(texels));
	while (side > 1) {
		const std::vector<uint8_t>& above = levels.back();
		const uint32_t half = side / 2;
		std::vector<uint8_t> level(size_t(half) * half * 4);
		for (uint32_t y = 0; y < half; ++y)
			for (uint32_t x = 0; x < half; ++x) {
				float sum[4] = {};
				for (uint32_t k = 0; k < 4; ++k) {
					const uint8_t* t = &above[((size_t(y) * 2 + k / 2) * side + x * 2 + k % 2) * 4];
					for (int c = 0; c < 4; ++c)
						sum[c] += float(t[c]) / 255.0f / 4.0f;
				}
				if (normals) {
					const float nx = sum[0] * 2 - 1, ny = sum[1] * 2 - 1, nz = sum[2] * 2 - 1;
					const float length = std::max(1e-4f, std::sqrt(nx * nx + ny * ny + nz * nz));
					sum[0] = nx / length * 0.5f + 0.5f, sum[1] = ny / length * 0.5f + 0.5f;
					sum[2] = nz / length * 0.5f + 0.5f;
				}
				uint8_t* t = &level[(size_t(y) * half + x) * 4];
				for (int c = 0; c < 4; ++c)
					t[c] = Byte(sum[c]);
			}
		levels.push_back(std::move(level));
		side = half;
	}
	std::vector<MOR::TImageLevel> views;
	for (size_t k = 0; k < levels.size(); ++k)
		views.push_back({levels[k].data(), (top >> k) * 4});
	MOR::TImageHeader header;
	header.m_width = header.m_height = top;
	header.m_format = MOR::fmt_unorm8_c4;
	header.m_levels = int8_t(levels.size());
	const std::string folder = path.substr(0, path.rfind('/') + 1);
	const char* error = FS::CreatePath(folder.c_str());
	error = error ? error : MOR::SaveImageDDS(path.c_str(), header, views.data());
	if (error)
		out.Fail(path, error);
}

// The base colour ("_bc"), normal ("_nm") and roughness-metal ("_rm") maps of
// one type under Textures/Map/.
inline void WriteTypeTextures(CContentWriter& out, const std::string& name, const TypeLook& look)
{
	constexpr uint32_t n = kTextureSide;
	std::vector<float> heights(size_t(n) * n);
	std::vector<uint8_t> color(size_t(n) * n * 4), normal(size_t(n) * n * 4), rm(size_t(n) * n * 4);
	for (uint32_t y = 0; y < n; ++y)
		for (uint32_t x = 0; x < n; ++x) {
			const float u = (float(x) + 0.5f) / float(n), v = (float(y) + 0.5f) / float(n);
			const size_t i = size_t(y) * n + x;
			heights[i] = look.height(u, v);
			const Rgb c = look.color(u, v);
			color[i * 4] = Byte(c.r), color[i * 4 + 1] = Byte(c.g), color[i * 4 + 2] = Byte(c.b), color[i * 4 + 3] = 255;
		}
	for (uint32_t y = 0; y < n; ++y)
		for (uint32_t x = 0; x < n; ++x) {
			const auto h = [&](uint32_t px, uint32_t py) { return heights[size_t(py % n) * n + px % n]; };
			const float dx = (h(x + 1, y) - h(x + n - 1, y)) * look.bumpiness;
			const float dy = (h(x, y + 1) - h(x, y + n - 1)) * look.bumpiness;
			const float length = std::sqrt(dx * dx + dy * dy + 1);
			const size_t i = (size_t(y) * n + x) * 4;
			normal[i] = Byte(-dx / length * 0.5f + 0.5f), normal[i + 1] = Byte(-dy / length * 0.5f + 0.5f);
			normal[i + 2] = Byte(1 / length * 0.5f + 0.5f), normal[i + 3] = 255;
			// Rough where the surface rises, a little smoother in its hollows.
			const float rough = std::clamp(look.roughness + (heights[size_t(y) * n + x] - 0.5f) * 0.1f, 0.0f, 1.0f);
			rm[i] = Byte(rough), rm[i + 1] = 0, rm[i + 2] = 0, rm[i + 3] = 255;
		}
	const std::string base = "Textures/Map/Terrain" + name;
	WriteMippedDds(out, base + "_bc.dds", n, std::move(color), false);
	WriteMippedDds(out, base + "_nm.dds", n, std::move(normal), true);
	WriteMippedDds(out, base + "_rm.dds", n, std::move(rm), false);
}

// --- The grass tuft ---------------------------------------------------------------------------

// A hand-high tuft of thin blades, each a three-sided spike leaning out from
// the tuft's middle: closed, so that no culling mode hides a side. There is
// no texture: the clutter gives every copy its own green.
constexpr int32_t kTuftBlades = 9;
constexpr float kTuftReach = 0.16f; // m; no blade point lies farther from the axis
constexpr float kTuftTop = 0.30f;   // m; nor higher

inline MeshFile GrassTuftMesh()
{
	MeshFile file;
	MeshFileSubMesh& sub = file.subMeshes.emplace_back();
	sub.layout = MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"normal", MOR::fmt_float32_c3}});
	const auto unit = [](uint32_t h) { return float(h & 0xFFFF) / 65535.0f; };
	float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
	for (int32_t i = 0; i < kTuftBlades; ++i) {
		// Turned by the golden angle from the last, so that the blades
		// spread evenly round the tuft.
		const float turn = 2.3999632f * float(i) + 0.4f * (unit(Hash(i, 1, 601)) - 0.5f);
		const float out[2] = {std::cos(turn), std::sin(turn)}, side[2] = {-out[1], out[0]};
		const float from = 0.01f + 0.035f * unit(Hash(i, 2, 601));
		const float height = 0.17f + 0.11f * unit(Hash(i, 3, 601));
		const float lean = height * (0.2f + 0.2f * unit(Hash(i, 4, 601)));
		const float half = 0.012f + 0.006f * unit(Hash(i, 5, 601)), thick = 0.006f;
		const float foot[2] = {out[0] * from, out[1] * from};
		const float corners[4][3] = {
			{foot[0] - side[0] * half, foot[1] - side[1] * half, 0},
			{foot[0] + side[0] * half, foot[1] + side[1] * half, 0},
			{foot[0] - out[0] * thick, foot[1] - out[1] * thick, 0},
			{foot[0] + out[0] * lean, foot[1] + out[1] * lean, height},
		};
		float middle[3] = {};
		for (const auto& c : corners)
			for (int k = 0; k < 3; ++k)
				middle[k] += c[k] / 4;
		for (const auto& face : {std::array<int, 3>{0, 1, 3}, std::array<int, 3>{1, 2, 3}, std::array<int, 3>{2, 0, 3}}) {
			const float* p[3] = {corners[face[0]], corners[face[1]], corners[face[2]]};
			const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
			const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
			float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
			// Counter-clockwise seen from outside.
			if (n[0] * (p[0][0] - middle[0]) + n[1] * (p[0][1] - middle[1]) + n[2] * (p[0][2] - middle[2]) < 0) {
				std::swap(p[1], p[2]);
				for (float& v : n)
					v = -v;
			}
			// Bent towards the sky, so that a tuft shades like the meadow
			// under it rather than like a stack of thin walls.
			n[2] += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
			const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
			for (float& v : n)
				v /= length;
			for (const float* corner : p) {
				const uint16_t index = uint16_t(sub.vertices.size() / 24);
				const float at[3] = {corner[0], corner[1], corner[2]};
				PutMeshValue(sub.vertices, at);
				PutMeshValue(sub.vertices, n);
				sub.indices.push_back(index);
				for (int k = 0; k < 3; ++k) {
					lo[k] = std::min(lo[k], corner[k]);
					hi[k] = std::max(hi[k], corner[k]);
				}
			}
		}
	}
	float radius2 = 0;
	for (int k = 0; k < 3; ++k) {
		file.boxMin[k] = sub.box[k] = lo[k];
		file.boxMax[k] = sub.box[k + 3] = hi[k];
		sub.sphere[k] = (lo[k] + hi[k]) / 2;
		radius2 += (hi[k] - lo[k]) * (hi[k] - lo[k]) / 4;
	}
	sub.sphere[3] = std::sqrt(radius2);
	return file;
}

} // namespace skirmish

// The names of the terrain types, in the order of their type values.
inline constexpr const char* kSkirmishTypeNames[] = {"Grass", "Dirt", "Rock", "Sand", "WetSand"};

// "height.grid": one little-endian 16-bit value per vertex, row 0 first, in
// steps of 2 mm. "type.grid": one terrain type per cell. "grass.grid": the
// grass density, 0-100, per 2400 mm cell. Then each type's textures and the
// grass tuft's mesh.
inline void WriteMapContent(CContentWriter& out)
{
	using namespace skirmish;
	constexpr int32_t side = int32_t(kSkirmishMapVertices), cells = side - 1;
	std::string heights(size_t(side) * side * 2, '\0');
	for (int32_t y = 0; y < side; ++y)
		for (int32_t x = 0; x < side; ++x) {
			const float z = GroundZ(float(x * kCell), float(y * kCell));
			const uint16_t stored = uint16_t(std::clamp(std::lround(z / 2), 0L, 0xFFFFL));
			const size_t i = (size_t(y) * side + x) * 2;
			heights[i] = char(stored & 0xFF), heights[i + 1] = char(stored >> 8);
		}
	out.File(std::string(kSkirmishMapFolder) + "height.grid", heights);

	std::string types(size_t(cells) * cells, '\0');
	for (int32_t y = 0; y < cells; ++y)
		for (int32_t x = 0; x < cells; ++x)
			types[size_t(y) * cells + x] = char(CellType((float(x) + 0.5f) * kCell, (float(y) + 0.5f) * kCell));
	out.File(std::string(kSkirmishMapFolder) + "type.grid", types);

	// A grass cell covers 4 x 4 type cells: its density is the share of them
	// that are grass, none on the lot, where the building's floors stand.
	// The grid keeps its cells in the object pool, which a tool makes itself.
	if (!MOR::ObjectPoolBase())
		if (const char* error = MOR::CreateObjectPool())
			out.Fail("the object pool", error);
	constexpr int32_t grassCells = kSide / 2400;
	MOR::HierarchicalGrid<16, 8> grass(grassCells, grassCells);
	for (int32_t gy = 0; gy < grassCells; ++gy)
		for (int32_t gx = 0; gx < grassCells; ++gx) {
			int32_t count = 0;
			for (int32_t k = 0; k < 16; ++k)
				count += types[size_t(gy * 4 + k / 4) * cells + size_t(gx * 4 + k % 4)] == char(kGrass);
			const float cx = float(gx) * 2400 + 1200, cy = float(gy) * 2400 + 1200;
			const bool lot = OutsideRect(cx, cy, kLot) < 1200;
			grass.SetValue(gx, gy, lot ? 0u : uint32_t(count * 100 / 16));
		}
	if (const char* error = VEX::SaveGridFile(&grass, (std::string(kSkirmishMapFolder) + "grass.grid").c_str()))
		out.Fail(std::string(kSkirmishMapFolder) + "grass.grid", error);

	for (int32_t t = 0; t < kTypeCount; ++t)
		WriteTypeTextures(out, kSkirmishTypeNames[t], TypeLooks()[size_t(t)]);

	// Its entity (content/Entities/Map/GrassTuft.ent) bounds it by
	// kTuftReach and kTuftTop.
	const MeshFile tuft = GrassTuftMesh();
	for (int k = 0; k < 3; ++k)
		if (tuft.boxMin[k] < (k == 2 ? 0.0f : -kTuftReach) || tuft.boxMax[k] > (k == 2 ? kTuftTop : kTuftReach))
			out.Fail("Meshes/GrassTuft.qdm", "a blade reaches out of the entity's bounds");
	out.File("Meshes/GrassTuft.qdm", WriteMeshFile(tuft));
}

} // namespace BT
