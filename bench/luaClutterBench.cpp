// Clutter instances and entity surface voxels against their plain
// alternatives, in the same run.
//
// Patch: generating every instance of one 38400 x 38400 patch with grass
// everywhere and two definitions of the class (one aligned to the terrain),
// against a loop that draws, block by block, the same count of uniform
// random points in the block. Items are instances.
//
// Voxels: the slab voxels of a 200-triangle entity state (a ramp, a floor
// and walls), against testing every triangle for every voxel of the bounds
// without stopping at the first hit. Items are voxels tested.
#include "MOR/math/crSegmentBox.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geVoxelGrid.h"
#include "VEX/world/luaClutter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace VEX;

struct Patch {
	Terrain terrain;
	Clutter clutter;
	MOR::Point pos{31 * 600, 31 * 600, 0};
	uint32_t cls = MOR::StrID("BenchGrass").m_id;
	std::map<std::pair<int32_t, int32_t>, int64_t> perBlock; // instances per 4 x 4-cell block

	Patch()
	{
		terrain.SetSize(Clutter::kPatchSize / 600 + 1, Clutter::kPatchSize / 600 + 1, 0);
		for (int32_t y = 0; y < terrain.m_height; ++y)
			for (int32_t x = 0; x < terrain.m_width; ++x)
				terrain.m_heights[y * terrain.m_width + x] = uint16_t(500 + (x * 7 + y * 3) % 40);
		terrain.m_grass->Fill(100);
		pos.z = terrain.GetHeight(pos);
		for (bool align : {false, true}) {
			ClutterObjectDef def;
			def.m_class = MOR::StrID("BenchGrass");
			def.m_footprint = 0.18f;
			def.m_density = 1.0f;
			def.m_alignToTerrain = align;
			def.m_scaleMin = 80;
			def.m_scaleMax = 120;
			def.m_color1 = 0xFF204060;
			def.m_color2 = 0xFFA0C0E0;
			clutter.AddObjectDef(def);
		}
		clutter.GenerateInstances(terrain, pos, cls, false, [&](const ClutterInstance& i) {
			++perBlock[{(i.pos.x + pos.x) / 2400, (i.pos.y + pos.y) / 2400}];
		});
	}
};

Patch& ThePatch()
{
	static const bool pool = MOR::ObjectPoolBase() || !MOR::CreateObjectPool();
	(void)pool;
	static Patch patch;
	return patch;
}

void BM_ClutterPatchGenerate(benchmark::State& state)
{
	Patch& p = ThePatch();
	int64_t items = 0;
	for (auto _ : state) {
		int64_t sum = 0;
		p.clutter.GenerateInstances(p.terrain, p.pos, p.cls, false, [&](const ClutterInstance& i) {
			sum += i.pos.x + i.pos.y + i.pos.z + i.angle + i.axis.x + i.scale + i.color;
			++items;
		});
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(items);
}
BENCHMARK(BM_ClutterPatchGenerate)->Unit(benchmark::kMillisecond);

void BM_ClutterPatchUniformPointsBaseline(benchmark::State& state)
{
	Patch& p = ThePatch();
	int64_t items = 0;
	std::mt19937 random(12345);
	for (auto _ : state) {
		int64_t sum = 0;
		for (const auto& [block, count] : p.perBlock) {
			std::uniform_int_distribution<int32_t> x(block.first * 2400, block.first * 2400 + 2399);
			std::uniform_int_distribution<int32_t> y(block.second * 2400, block.second * 2400 + 2399);
			for (int64_t n = 0; n < count; ++n)
				sum += x(random) + y(random);
			items += count;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(items);
}
BENCHMARK(BM_ClutterPatchUniformPointsBaseline)->Unit(benchmark::kMillisecond);

// --- Surface voxels ------------------------------------------------------------------------

using Triangle = std::array<MOR::Point, 3>;

// A ramp of 100 triangles rising over 6 m, a floor of 60 and four walls of
// 10 each: 200 walk triangles.
std::vector<Triangle> Shape()
{
	std::vector<Triangle> out;
	for (int32_t i = 0; i < 50; ++i) {
		const int32_t x0 = i * 120, x1 = x0 + 120, z0 = i * 120, z1 = z0 + 120;
		out.push_back({{{x0, 0, z0}, {x1, 0, z1}, {x1, 2400, z1}}});
		out.push_back({{{x0, 0, z0}, {x1, 2400, z1}, {x0, 2400, z0}}});
	}
	for (int32_t i = 0; i < 30; ++i) {
		const int32_t x0 = -3600 + i * 240, x1 = x0 + 240;
		out.push_back({{{x0, 3000, 100}, {x1, 3000, 100}, {x1, 6600, 100}}});
		out.push_back({{{x0, 3000, 100}, {x1, 6600, 100}, {x0, 6600, 100}}});
	}
	for (int32_t w = 0; w < 4; ++w)
		for (int32_t i = 0; i < 5; ++i) {
			const int32_t y0 = -3600 + w * 1800 + i * 300, y1 = y0 + 300, x = -4200 + w * 100;
			out.push_back({{{x, y0, 0}, {x, y1, 0}, {x, y1, 2800}}});
			out.push_back({{{x, y0, 0}, {x, y1, 2800}, {x, y0, 2800}}});
		}
	return out;
}

struct VoxelShape {
	Entity entity;
	std::vector<Triangle> triangles = Shape();

	VoxelShape()
	{
		entity.m_numOwnStates = 1;
		entity.m_states.resize(1);
		entity.m_meshes.resize(1);
		for (const Triangle& t : triangles)
			for (const MOR::Point& p : t) {
				entity.m_indices16.push_back(uint16_t(entity.m_vertices.size()));
				entity.m_vertices.push_back(p);
			}
		entity.m_surfaces.push_back({2, 0, uint16_t(triangles.size()), 0});
		entity.m_meshes[0].m_numSurfaces = 1;
		entity.m_meshes[0].m_surfaceTypes = 1u << 2;
		entity.m_surfaceTypes = 1 << 2;
	}
};

VoxelShape& TheShape()
{
	static VoxelShape shape;
	return shape;
}

void BM_MapEntitySurfaceVoxels(benchmark::State& state)
{
	VoxelShape& s = TheShape();
	std::vector<MOR::Point> out;
	for (auto _ : state) {
		MapEntitySurfaceVoxels(s.entity, 0, 0x4, 0, out);
		benchmark::DoNotOptimize(out.data());
	}
	state.counters["voxels"] = double(out.size());
}
BENCHMARK(BM_MapEntitySurfaceVoxels)->Unit(benchmark::kMicrosecond);

void BM_MapEntitySurfaceVoxelsEveryTriangleBaseline(benchmark::State& state)
{
	VoxelShape& s = TheShape();
	MOR::Point vmin{INT32_MAX, INT32_MAX, INT32_MAX}, vmax{INT32_MIN, INT32_MIN, INT32_MIN};
	for (const Triangle& t : s.triangles)
		for (const MOR::Point& p : t) {
			vmin = {std::min(vmin.x, p.x / 1200), std::min(vmin.y, p.y / 1200), std::min(vmin.z, p.z / 700)};
			vmax = {std::max(vmax.x, p.x / 1200), std::max(vmax.y, p.y / 1200), std::max(vmax.z, p.z / 700)};
		}
	std::vector<MOR::Point> out;
	for (auto _ : state) {
		out.clear();
		for (int32_t i = vmin.x - 2; i <= vmax.x + 2; ++i)
			for (int32_t j = vmin.y - 2; j <= vmax.y + 2; ++j)
				for (int32_t k = vmin.z - 2; k <= vmax.z + 2; ++k) {
					bool hit = false;
					for (const Triangle& t : s.triangles)
						hit |= MOR::IntersectTriangleBox({i * 1200, j * 1200, k * 700 + 350}, {599, 599, 349}, t[0],
														 t[1], t[2]);
					if (hit)
						out.push_back({i, j, k});
				}
		benchmark::DoNotOptimize(out.data());
	}
	state.counters["voxels"] = double(out.size());
}
BENCHMARK(BM_MapEntitySurfaceVoxelsEveryTriangleBaseline)->Unit(benchmark::kMicrosecond);

} // namespace
