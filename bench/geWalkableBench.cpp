// The walkable-surface lookup against its plain alternatives, in the same
// run, on a 96 km² map with a sloped terrain.
//
// Flat cells: lookups (no object wanted) under a large level roof, whose
// cells the fast grid holds as heights, against Terrain::GetHeight at the
// same points. List cells: lookups with the object over five ramps of 100
// triangles each (500 in all), against a scan of every one of those
// triangles testing the point and taking the highest plane. Tile builds:
// rebuilding the tile that holds the ramps; items are tiles.
#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace {

using namespace VEX;

constexpr int32_t kSide = 96000;
constexpr int32_t Z = MOR::nInvalidZ;

struct World {
	Realm realm;
	GameSession session;
	std::vector<WalkableTriangle> ramps; // the ramps' world triangles, for the scan
	bool ready = false;

	World()
	{
		if (!MOR::ObjectPoolBase())
			ObjectPoolMem.m_value = 256 * 1024; // KiB
		if (MOR::CreateObjectPool())
			return;
		if (!MapGridExists()) {
			MapSlotsBand.m_value = 0;
			MapInit({1000000, 1000000, 0});
		}
		realm.m_terrain = std::make_unique<Terrain>();
		Terrain& t = *realm.m_terrain;
		t.SetSize(kSide / 600 + 1, kSide / 600 + 1, 0);
		for (int32_t y = 0; y < t.m_height; ++y)
			for (int32_t x = 0; x < t.m_width; ++x)
				t.m_heights[y * t.m_width + x] = uint16_t(500 + (x * 7 + y * 3) % 40);
		g_GameSession = &session;
		g_Realm = &realm;
		InitWalkables(&realm);

		// A level roof over most of tile (1, 1) and five ramps in tile (0, 0),
		// each of 10 x 5 quads of 1200 units rising 300 a quad.
		Place(Entity({{19200, 19200, 6000}, {38400, 19200, 6000}, {38400, 38400, 6000}, {19200, 38400, 6000}},
					 {0, 1, 2, 0, 2, 3}));
		for (int r = 0; r < 5; ++r) {
			std::vector<MOR::Point> v;
			std::vector<uint16_t> tri;
			const int32_t y0 = 600 + r * 3600;
			for (int32_t j = 0; j <= 5; ++j)
				for (int32_t i = 0; i <= 10; ++i)
					v.push_back({600 + i * 1200, y0 + j * 600, 2000 + i * 300 + r * 100});
			for (int32_t j = 0; j < 5; ++j)
				for (int32_t i = 0; i < 10; ++i) {
					const uint16_t a = uint16_t(j * 11 + i);
					tri.insert(tri.end(), {a, uint16_t(a + 1), uint16_t(a + 12), a, uint16_t(a + 12), uint16_t(a + 11)});
				}
			for (size_t k = 0; k < tri.size(); k += 3) {
				WalkableTriangle t{v[tri[k]], v[tri[k + 1]], v[tri[k + 2]], 0, 0, 0, nullptr};
				MOR::Point n;
				int64_t d;
				CalcTrianglePlane(t.P0, t.P1, t.P2, n, d);
				if (n.z > 0)
					std::swap(t.P0, t.P1), n = {-n.x, -n.y, -n.z}, d = -d;
				t.A = int32_t(-int64_t(n.x) * 16384 / n.z), t.B = int32_t(-int64_t(n.y) * 16384 / n.z);
				t.C = int32_t(-(d / n.z));
				ramps.push_back(t);
			}
			Place(Entity(v, tri));
		}
		InvalidateWalkables({{0, 0, Z}, {kSide, kSide, Z}});
		UpdateWalkables();
		ready = true;
	}

	static VEX::Entity* Entity(const std::vector<MOR::Point>& vertices, const std::vector<uint16_t>& triangles)
	{
		auto* e = new VEX::Entity;
		e->m_meshes.emplace_back();
		e->m_meshes[0].m_radius = 40000;
		e->m_meshes[0].m_numSurfaces = 1;
		e->m_vertices = vertices;
		e->m_indices16 = triangles;
		VEX::Entity::Surface walk;
		walk.m_type = 2;
		walk.m_numTriangles = uint16_t(triangles.size() / 3);
		e->m_surfaces = {walk};
		e->m_states.emplace_back();
		e->m_numOwnStates = e->m_numStates = 1;
		return e;
	}
	static void Place(VEX::Entity* entity)
	{
		GameObject* object = AllocateObjectRecord(0);
		object->m_enumFlags = efAlive | efVisible | efWalkable;
		object->SetStoredPos({0, 0, 0});
		object->m_entity = ObjectArena::ToOffset(entity);
		object->SetStateField(0);
		MapInsertObject(object);
	}
};

World& TheWorld()
{
	static World world;
	return world;
}

std::vector<MOR::Point> Points(int32_t x0, int32_t y0, int32_t w, int32_t h)
{
	std::mt19937 random(3);
	std::uniform_int_distribution<int32_t> x(x0, x0 + w - 1), y(y0, y0 + h - 1);
	std::vector<MOR::Point> points(1024);
	for (MOR::Point& p : points)
		p = {x(random), y(random), Z};
	return points;
}

template <class Query>
void Run(benchmark::State& state, const std::vector<MOR::Point>& points, Query query)
{
	if (!TheWorld().ready) {
		state.SkipWithError("no object arena");
		return;
	}
	size_t i = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(query(points[i++ & 1023]));
	state.SetItemsProcessed(state.iterations());
}

const std::vector<MOR::Point> kFlat = Points(20400, 20400, 16800, 16800);
const std::vector<MOR::Point> kRamps = Points(600, 600, 12000, 17400);

void BM_WalkableZFlat(benchmark::State& state)
{
	Run(state, kFlat, [](MOR::Point p) { return GetWalkableSurfaceZ(p, nullptr); });
}
BENCHMARK(BM_WalkableZFlat);

void BM_TerrainHeightFlat(benchmark::State& state)
{
	Run(state, kFlat, [](const MOR::Point& p) { return TheWorld().realm.m_terrain->GetHeight(p); });
}
BENCHMARK(BM_TerrainHeightFlat);

void BM_WalkableZList(benchmark::State& state)
{
	Run(state, kRamps, [](MOR::Point p) {
		GameObject* object = nullptr;
		return GetWalkableSurfaceZ(p, &object);
	});
}
BENCHMARK(BM_WalkableZList);

void BM_ScanTrianglesList(benchmark::State& state)
{
	Run(state, kRamps, [](const MOR::Point& p) {
		const World& world = TheWorld();
		int32_t z = world.realm.m_terrain->GetHeight(p);
		for (const WalkableTriangle& t : world.ramps)
			if (t.Contains(p.x, p.y))
				z = std::max(z, t.HeightAt(p.x, p.y));
		return z;
	});
}
BENCHMARK(BM_ScanTrianglesList);

void BM_BuildWalkableTile(benchmark::State& state)
{
	if (!TheWorld().ready) {
		state.SkipWithError("no object arena");
		return;
	}
	for (auto _ : state) {
		BuildWalkableTile(0, 0);
		UpdateWalkables(); // frees the replaced tile
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildWalkableTile);

} // namespace
