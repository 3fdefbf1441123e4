// Obstacle tests against 10, 100 and 1,000 objects (cubes of twelve
// collision triangles, 1 to 3 m wide, in a 200 m square), in nanoseconds per
// query, against the brute-force loop over every object's triangles with the
// same per-triangle test in the same run:
//   - a spheroid of 0.5 to 2 m (CountSpheroidCollisions), beside a loop that
//     measures it against every triangle of every object;
//   - a 20 m segment keeping its nearest hit (CollideSegmentsTerrainAndObjects
//     in mode 4, no terrain), beside a loop that crosses it with every
//     triangle;
//   - a move of Collide's (the obstacles within its reach gathered, with
//     each object's triangles as a boxed run, then a 0.5 m circle swept
//     through them with SweepCircle2D, no terrain), beside the same
//     gathering with every gathered triangle swept, without the runs or the
//     box prefilter; and the two sweeps alone over obstacles gathered
//     beforehand.
// Items: queries.
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/math/crGeometry.h"
#include "MOR/math/crPointf.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/collision/geObstacleCollision.h"
#include "VEX/collision/geObstacleSweep.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using MOR::Point;
using MOR::Pointf;
using namespace VEX;

constexpr int32_t kArea = 200000; // 200 m square

Entity* CubeEntity(int32_t half)
{
	auto* entity = new Entity;
	entity->m_numOwnStates = 1;
	entity->m_states.resize(1);
	entity->m_meshes.resize(1);
	auto c = [&](int i) { return Point{i & 1 ? half : -half, i & 2 ? half : -half, i & 4 ? 2 * half : 0}; };
	const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
	for (const auto& f : faces)
		for (const std::array<int, 3>& t : {std::array<int, 3>{f[0], f[1], f[2]}, {f[0], f[2], f[3]}}) {
			for (int v : t) {
				entity->m_indices16.push_back(uint16_t(entity->m_vertices.size()));
				entity->m_vertices.push_back(c(v));
			}
			entity->m_surfaces.push_back({0, uint16_t(entity->m_surfaces.size()), 1, 0});
		}
	const MOR::Box box{{-half, -half, 0}, {half + 1, half + 1, 2 * half + 1}};
	entity->m_meshes[0].m_numSurfaces = uint16_t(entity->m_surfaces.size());
	entity->m_meshes[0].m_box = entity->m_states[0].m_box = box;
	entity->m_meshes[0].m_surfaceTypes = 1;
	entity->m_states[0].m_bsphereCenter = {0, 0, half};
	entity->m_states[0].m_bsphereRadius = half * 2;
	return entity;
}

// N cubes in a 200 m square of a map grid of the run's own: the grid is made
// when a benchmark run starts and torn down, with every object filed in it,
// when the run ends. An earlier benchmark's map or objects (the saved-game
// ones load a small map) can then neither hide the cubes nor be met by them.
struct Scene {
	Point origin{100000, 400000, 0};
	std::vector<GameObject*> objects;
	std::vector<Point> centres, segments;
	bool ready = false;

	explicit Scene(int count)
	{
		if (!MOR::ObjectPoolBase())
			ObjectPoolMem.m_value = 256 * 1024; // KiB
		if (MOR::CreateObjectPool())
			return;
		MapSlotsBand.m_value = 0;
		MapInit({1000000, 1000000, 0}); // a grid left by another run goes first
		if (!MapGridExists())
			return;
		ready = true;
		static const std::vector<Entity*> sizes = {CubeEntity(500), CubeEntity(1000), CubeEntity(1500)};
		std::mt19937 random{uint32_t(count)};
		std::uniform_int_distribution<int32_t> at(0, kArea - 1), pick(0, 2), angle(0, 21599);
		for (int i = 0; i < count; ++i) {
			GameObject* object = AllocateObjectRecord(0);
			object->m_enumFlags = efAlive | efVisible | efCollision;
			object->SetStoredPos({origin.x + at(random), origin.y + at(random), 0});
			object->m_angle = int16_t(angle(random));
			object->m_entity = ObjectArena::ToOffset(sizes[size_t(pick(random))]);
			object->SetStateField(0);
			MapInsertObject(object);
			objects.push_back(object);
		}
		std::uniform_int_distribution<int32_t> z(0, 3000), dir(-20000, 20000);
		for (int i = 0; i < 256; ++i) {
			const Point p{origin.x + at(random), origin.y + at(random), z(random)};
			centres.push_back(p);
			segments.push_back(p);
			segments.push_back({p.x + dir(random), p.y + dir(random), z(random)});
		}
	}
	~Scene()
	{
		if (ready)
			MapDoneCallbacks.Fire(); // frees the objects with the grid
	}
	Scene(const Scene&) = delete;
	Scene& operator=(const Scene&) = delete;
};

Pointf F(const Point& p) { return {float(p.x), float(p.y), float(p.z)}; }

// The brute force: every object's triangles, each measured.
template <class Test>
int32_t EveryTriangle(const Scene& scene, Test test)
{
	int32_t hits = 0;
	for (GameObject* object : scene.objects)
		object->EnumSurfaces(
			0,
			[&](const Point& a, const Point& b, const Point& c, uint32_t) {
				hits += test(F(a), F(b), F(c));
				return true;
			},
			false);
	return hits;
}

constexpr int32_t kRadius[] = {500, 1000, 2000};

void BM_CollideSpheroid(benchmark::State& state)
{
	const Scene scene(int(state.range(0)));
	if (!scene.ready) {
		state.SkipWithError("no map");
		return;
	}
	size_t i = 0;
	for (auto _ : state) {
		const Point& c = scene.centres[i % scene.centres.size()];
		const int32_t r = kRadius[i++ % 3];
		benchmark::DoNotOptimize(CountSpheroidCollisions(c, r, r, {0, 0, 0}));
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CollideSpheroid)->Arg(10)->Arg(100)->Arg(1000);

void BM_CollideSpheroidBruteForce(benchmark::State& state)
{
	const Scene scene(int(state.range(0)));
	if (!scene.ready) {
		state.SkipWithError("no map");
		return;
	}
	size_t i = 0;
	for (auto _ : state) {
		const Pointf c = F(scene.centres[i % scene.centres.size()]);
		const float r = float(kRadius[i++ % 3]);
		benchmark::DoNotOptimize(EveryTriangle(scene, [&](const Pointf& a, const Pointf& b, const Pointf& d) {
			const Pointf e0 = b - a, e1 = d - a;
			return MOR::TrianglePointDist2(c, a, b, d, Dot(e0, e0), Dot(e0, e1), Dot(e1, e1)) < r * r;
		}));
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CollideSpheroidBruteForce)->Arg(10)->Arg(100)->Arg(1000);

void BM_CollideSegment(benchmark::State& state)
{
	const Scene scene(int(state.range(0)));
	if (!scene.ready) {
		state.SkipWithError("no map");
		return;
	}
	size_t i = 0;
	for (auto _ : state) {
		const size_t k = 2 * (i++ % (scene.segments.size() / 2));
		Point points[2] = {scene.segments[k], scene.segments[k + 1]};
		Point hit;
		int32_t n = 2, count = 0;
		benchmark::DoNotOptimize(CollideSegmentsTerrainAndObjects(points, n, 0, smNearest, count, &hit, nullptr));
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CollideSegment)->Arg(10)->Arg(100)->Arg(1000);

void BM_CollideSegmentBruteForce(benchmark::State& state)
{
	const Scene scene(int(state.range(0)));
	if (!scene.ready) {
		state.SkipWithError("no map");
		return;
	}
	size_t i = 0;
	for (auto _ : state) {
		const size_t k = 2 * (i++ % (scene.segments.size() / 2));
		const Pointf s = F(scene.segments[k]), e = F(scene.segments[k + 1]);
		benchmark::DoNotOptimize(EveryTriangle(scene, [&](const Pointf& a, const Pointf& b, const Pointf& c) {
			Pointf at;
			return MOR::IntersectLineTriangle(s, e, a, b, c, at) && Dot(at - s, e - s) >= 0 &&
				Dot(at - e, s - e) >= 0;
		}));
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CollideSegmentBruteForce)->Arg(10)->Arg(100)->Arg(1000);

// What Collide gathers for a move: the triangles, the circles and the runs of
// triangles cut from each object.
struct Obstacles {
	ObstacleTriangles triangles;
	ObstacleCircles circles;
	ObstacleRuns runs;
};

// The obstacles within Collide's reach of the segment k (world units).
void Gather(const Scene& scene, size_t k, Obstacles& out)
{
	const Point p0 = scene.segments[k], p1 = scene.segments[k + 1];
	const Point d{p1.x - p0.x, p1.y - p0.y, MOR::nInvalidZ};
	const int32_t reach = int32_t(500 + d.Len()) + 15000;
	const MOR::Box box{{std::min(p0.x, p1.x) - reach, std::min(p0.y, p1.y) - reach, MOR::nInvalidZ},
					   {std::max(p0.x, p1.x) + reach, std::max(p0.y, p1.y) + reach, MOR::nInvalidZ}};
	out.triangles.clear();
	out.circles.clear();
	out.runs.clear();
	ObstacleGather gather{box, &out.triangles, p0, MOR::StrID::empty, nullptr, 0, &out.circles, &out.runs};
	GatherObstaclesAlong(p0, {p1.x, p1.y, p0.z}, reach, gather);
}

// A 0.5 m circle swept along the segment k by sweep, at scale 10 (obstacles
// and the sweep in tenths).
template <class Sweep>
Vec2f Sweep05(const Scene& scene, size_t k, Sweep sweep)
{
	const Point p0 = scene.segments[k], p1 = scene.segments[k + 1];
	const Vec2f start{float(p0.x) * 10, float(p0.y) * 10};
	Vec2f end{float(p1.x) * 10, float(p1.y) * 10}, dir;
	sweep(start, 5000.0f, end, dir);
	return end;
}

// The sweep Collide runs, and the brute force: every triangle's corners and
// edges and every circle, with no box prefilter and no runs.
void Prefiltered(const Obstacles& o, Vec2f s, float r, Vec2f& e, Vec2f& dir)
{
	int32_t triangle, circle;
	SweepCircle2D(s, r, e, dir, triangle, circle, o.triangles, o.circles, &o.runs);
}
void Everything(const Obstacles& o, Vec2f s, float r, Vec2f& e, Vec2f& dir)
{
	for (const ObstacleTriangle& t : o.triangles) {
		SweepCirclePoint2D(s, r, e, dir, t.a);
		SweepCirclePoint2D(s, r, e, dir, t.b);
		SweepCirclePoint2D(s, r, e, dir, t.c);
		SweepCircleEdge2D(s, r, e, dir, t.a, t.b);
		SweepCircleEdge2D(s, r, e, dir, t.a, t.c);
		SweepCircleEdge2D(s, r, e, dir, t.b, t.c);
	}
	for (const ObstacleCircle& c : o.circles)
		SweepCircleCircle2D(s, r, e, dir, c);
}

// One move of Collide's per query: gathering, then the sweep.
template <auto SweepFn>
void CollideMove(benchmark::State& state)
{
	const Scene scene(int(state.range(0)));
	if (!scene.ready) {
		state.SkipWithError("no map");
		return;
	}
	Obstacles obstacles;
	size_t i = 0;
	for (auto _ : state) {
		const size_t k = 2 * (i++ % (scene.segments.size() / 2));
		Gather(scene, k, obstacles);
		benchmark::DoNotOptimize(Sweep05(scene, k, [&](Vec2f s, float r, Vec2f& e, Vec2f& dir) {
			SweepFn(obstacles, s, r, e, dir);
		}));
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
void BM_CollideMove(benchmark::State& state) { CollideMove<Prefiltered>(state); }
void BM_CollideMoveBruteForce(benchmark::State& state) { CollideMove<Everything>(state); }
BENCHMARK(BM_CollideMove)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_CollideMoveBruteForce)->Arg(10)->Arg(100)->Arg(1000);

// The sweeps alone, over each segment's obstacles gathered once (circles
// left out).
template <auto SweepFn>
void CollideSweep(benchmark::State& state)
{
	const Scene scene(int(state.range(0)));
	if (!scene.ready) {
		state.SkipWithError("no map");
		return;
	}
	std::vector<Obstacles> lists(scene.segments.size() / 2);
	for (size_t k = 0; k < lists.size(); ++k) {
		Gather(scene, 2 * k, lists[k]);
		lists[k].circles.clear();
	}
	size_t i = 0;
	for (auto _ : state) {
		const size_t k = i++ % lists.size();
		benchmark::DoNotOptimize(Sweep05(scene, 2 * k, [&](Vec2f s, float r, Vec2f& e, Vec2f& dir) {
			SweepFn(lists[k], s, r, e, dir);
		}));
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
void BM_CollideSweep(benchmark::State& state) { CollideSweep<Prefiltered>(state); }
void BM_CollideSweepBruteForce(benchmark::State& state) { CollideSweep<Everything>(state); }
BENCHMARK(BM_CollideSweep)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_CollideSweepBruteForce)->Arg(10)->Arg(100)->Arg(1000);

} // namespace
