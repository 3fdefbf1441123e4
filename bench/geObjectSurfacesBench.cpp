// Object surfaces, in the same run as their baselines:
//   - pass-cell blocking of 1,000 collision triangles (an object 60 m
//     across, 0 to 3 m high) over a 100 x 100 pass-cell box with the ground
//     grid and all 187 level grids passable (RasterizePassSurfaces), beside
//     the loop that measures every passable cell of every grid against every
//     triangle; items: cells of the box per grid;
//   - the ray test of one object (a cube of twelve collision triangles,
//     turned), with and without the precise surface walk, in nanoseconds per
//     ray.
#include "MOR/core/appConfig.h"
#include "MOR/math/crGeometry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geVoxelGrid.h"

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

namespace {

using MOR::Point;
using namespace VEX;

bool EnsureMap()
{
	// Runs once and keeps its result. The pool comes first, then the map; a map that already
	// exists is used as it is. CreateObjectPool answers with something other than null when it
	// fails.
	static const bool ready = [] {
		if (!MOR::ObjectPoolBase())
			ObjectPoolMem.m_value = 256 * 1024; // KiB
		if (MOR::CreateObjectPool())
			return false;
		if (!MapGridExists()) {
			MapSlotsBand.m_value = 0;
			MapInit({1000000, 1000000, 0});
		}
		return MapGridExists();
	}();
	return ready;
}

struct PassScene {
	Terrain terrain;
	std::vector<SurfaceTriangle> triangles;
	MOR::Box box;

	PassScene()
	{
		terrain.SetSize(121, 121, 0);
		// The results are not used: the calls are there so that each level has its grid before
		// Reset and Blocked reach the grids through the stored pointers.
		for (int32_t level = 0; level < Terrain::kPassLevels; ++level)
			terrain.GetPassLevelGrid(level);
		// Pass cells are 600 wide and the box starts at cell 10. The first corners spread over
		// 60000, which is 100 cells, and so cover the box up to cell 110.
		const int32_t x0 = terrain.m_passOrigin + 600 * 10;
		std::mt19937 random{38};
		std::uniform_int_distribution<int32_t> at(0, 60000), size(-1500, 1500), z(0, 3000);
		for (int i = 0; i < 1000; ++i) {
			const Point a{x0 + at(random), x0 + at(random), z(random)};
			// The other two corners lie at most 1500, or two and a half cells, from the first
			// along x and y. The fixed seed gives both benchmarks the same triangles.
			triangles.push_back({a, Point{a.x + size(random), a.y + size(random), z(random)},
				Point{a.x + size(random), a.y + size(random), z(random)}});
		}
		box = {{10, 10, MOR::nInvalidZ}, {110, 110, MOR::nInvalidZ}};
	}
	// Rasterizing turns passable cells to 0, so the grids are filled with 1 again before each
	// pass; without that a later pass would find cells already blocked and do less work.
	void Reset()
	{
		terrain.m_passGround->Fill(1);
		for (int32_t level = 0; level < Terrain::kPassLevels; ++level)
			terrain.LevelPassGrids()[level].load()->Fill(1);
	}
	// Counts the blocked cells of the level grids inside the box, leaving the ground grid out. The
	// maximum is exclusive, so the box is 100 cells each way.
	int64_t Blocked() const
	{
		int64_t blocked = 0;
		for (int32_t level = 0; level < Terrain::kPassLevels; ++level) {
			const PassGrid& grid = *const_cast<Terrain&>(terrain).LevelPassGrids()[level].load();
			for (int32_t y = box.min.y; y < box.max.y; ++y)
				for (int32_t x = box.min.x; x < box.max.x; ++x)
					blocked += grid.GetValue(x, y) == 0;
		}
		return blocked;
	}
};

PassScene& Scene()
{
	static PassScene scene;
	return scene;
}

void BM_RasterizePassSurfaces(benchmark::State& state)
{
	if (!EnsureMap()) {
		state.SkipWithError("no map");
		return;
	}
	PassScene& scene = Scene();
	for (auto _ : state) {
		state.PauseTiming();
		scene.Reset();
		state.ResumeTiming();
		RasterizePassSurfaces(scene.terrain, scene.triangles.data(), int32_t(scene.triangles.size()), scene.box);
	}
	state.counters["blocked"] = double(scene.Blocked());
	// One pass counts 100 * 100 cells for each level grid and the ground grid: 10,000 * 188 =
	// 1,880,000 items.
	state.SetItemsProcessed(state.iterations() * 100 * 100 * (Terrain::kPassLevels + 1));
}
BENCHMARK(BM_RasterizePassSurfaces)->Unit(benchmark::kMillisecond);

// The baseline: every passable cell of every grid against every triangle,
// with the same probe, spheroid and distance test.
void BM_RasterizePassSurfacesEveryTriangle(benchmark::State& state)
{
	if (!EnsureMap()) {
		state.SkipWithError("no map");
		return;
	}
	PassScene& scene = Scene();
	// Stretching z by width over height turns the spheroid into a sphere, so one plain distance
	// test is enough. With a width of 600 and a height of 1200, say, z is halved and the radius is
	// 300.
	const float ratio = float(PassSpheroidWidth.m_value) / float(PassSpheroidHeight.m_value);
	const float half = float(PassSpheroidWidth.m_value / 2);
	const int32_t offset = int32_t(PassSpheroidHeight.m_value / 2 + PassSpheroidCollisionOffsetZ.m_value);
	std::vector<std::array<MOR::Pointf, 3>> scaled;
	for (const SurfaceTriangle& t : scene.triangles) {
		std::array<MOR::Pointf, 3> s;
		for (int k = 0; k < 3; ++k)
			s[size_t(k)] = {float(t[size_t(k)].x), float(t[size_t(k)].y), float(t[size_t(k)].z) * ratio};
		scaled.push_back(s);
	}
	for (auto _ : state) {
		state.PauseTiming();
		scene.Reset();
		state.ResumeTiming();
		auto apply = [&](PassGrid& grid, int32_t levelZ) {
			for (int32_t y = scene.box.min.y; y < scene.box.max.y; ++y)
				for (int32_t x = scene.box.min.x; x < scene.box.max.x; ++x) {
					if (!grid.GetValue(x, y))
						continue;
					// The probe stands at the middle of the cell: cell 10 has its centre 6300 from
					// the origin.
					const int32_t cx = scene.terrain.m_passOrigin + 600 * x + 300;
					const int32_t cy = scene.terrain.m_passOrigin + 600 * y + 300;
					// Where no standing height is found, the cell is skipped and stays passable.
					int32_t z = FindVoxelStepZ({cx, cy, levelZ}, nullptr, true);
					if (z == MOR::nInvalidZ)
						continue;
					// The offset lifts the point from the standing height to the centre of the
					// spheroid. It is added before the scaling, so the probe and the triangles
					// share one stretched space.
					const MOR::Pointf probe{float(cx), float(cy), float(z + offset) * ratio};
					for (const auto& t : scaled) {
						const MOR::Pointf e1{t[1].x - t[0].x, t[1].y - t[0].y, t[1].z - t[0].z};
						const MOR::Pointf e2{t[2].x - t[0].x, t[2].y - t[0].y, t[2].z - t[0].z};
						const float a00 = e1.x * e1.x + e1.y * e1.y + e1.z * e1.z;
						const float a01 = e2.x * e1.x + e2.y * e1.y + e2.z * e1.z;
						const float a11 = e2.x * e2.x + e2.y * e2.y + e2.z * e2.z;
						// Squares are compared to avoid a root, and a triangle at exactly the
						// radius does not block. One triangle within reach settles the cell, so
						// the rest are not tried.
						if (MOR::TrianglePointDist2(probe, t[0], t[1], t[2], a00, a01, a11) < half * half) {
							grid.SetValue(x, y, 0);
							break;
						}
					}
				}
		};
		apply(*scene.terrain.m_passGround, MOR::nInvalidZ);
		for (int32_t level = 0; level < Terrain::kPassLevels; ++level)
			apply(*scene.terrain.LevelPassGrids()[level].load(), PassLevelToZ(level));
	}
	state.counters["blocked"] = double(scene.Blocked());
	state.SetItemsProcessed(state.iterations() * 100 * 100 * (Terrain::kPassLevels + 1));
}
// A pass can take up to 1,880,000 cells times 1,000 triangles, so it is run just once.
BENCHMARK(BM_RasterizePassSurfacesEveryTriangle)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TestRay(benchmark::State& state)
{
	if (!EnsureMap()) {
		state.SkipWithError("no map");
		return;
	}
	static Entity* cube = [] {
		auto* entity = new Entity;
		entity->m_numOwnStates = 1;
		entity->m_states.resize(1);
		entity->m_meshes.resize(1);
		const int32_t h = 1000;
		// The three low bits of i choose the side in x, y and z: corner 5 is {1000, -1000, 2000}.
		auto c = [&](int i) { return Point{i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? 2 * h : 0}; };
		// Each face names its corners counterclockwise as seen from outside, and the split into 0
		// 1 2 and 0 2 3 keeps that direction for both triangles.
		const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
		for (const auto& f : faces)
			for (const std::array<int, 3>& t : {std::array<int, 3>{f[0], f[1], f[2]}, {f[0], f[2], f[3]}})
				for (int v : t) {
					// The index is read before the vertex is added, so it names that new vertex.
					// Triangles share none, which gives 36 vertices for 12 triangles.
					entity->m_indices16.push_back(uint16_t(entity->m_vertices.size()));
					entity->m_vertices.push_back(c(v));
				}
		entity->m_surfaces.push_back({0, 0, 12, 0});
		// The maximum lies one past the farthest corner, 1001 against 1000, so that with an
		// exclusive maximum the corners are still inside.
		const MOR::Box box{{-h, -h, 0}, {h + 1, h + 1, 2 * h + 1}};
		entity->m_meshes[0].m_numSurfaces = 1;
		entity->m_meshes[0].m_box = entity->m_states[0].m_box = box;
		entity->m_meshes[0].m_surfaceTypes = 1;
		entity->m_surfaceTypes = 1;
		return entity;
	}();
	static GameObject* object = [] {
		GameObject* o = AllocateObjectRecord(0);
		o->m_enumFlags = efAlive | efVisible;
		o->SetStoredPos({500000, 500000, 0});
		o->m_angle = 1234;
		o->m_entity = ObjectArena::ToOffset(cube);
		o->SetStateField(0);
		return o;
	}();
	const bool precise = state.range(0) != 0;
	std::mt19937 random{7};
	// The origins reach 1500 to each side while the cube reaches 1000, so some of the rays pass it
	// by. The seed is set again on each run, giving both settings of precise the same 256 rays.
	std::uniform_int_distribution<int32_t> at(-1500, 1500);
	std::vector<Point> origins;
	for (int i = 0; i < 256; ++i)
		origins.push_back({500000 + at(random), 500000 + at(random), 5000});
	size_t i = 0;
	int64_t hits = 0;
	const float limit2 = 1e12f;
	for (auto _ : state) {
		Point hit;
		hits += object->TestRay(origins[i++ & 255], {0, 0, -1000}, hit, precise, &limit2);
		benchmark::DoNotOptimize(hit);
	}
	// The share of rays that hit, from 0 to 1.
	state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_TestRay)->Arg(0)->Arg(1);

} // namespace
