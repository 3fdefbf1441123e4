// Destination-lock tests and the path watch against the plain alternatives,
// in the same run.
//
// Locks: CanPlaceDestlock among 100 resting units and 100 locks spread over a
// 96 km² map, at 64 query points, against a loop over the same 200 objects
// doing the same tests. Items: queries.
//
// Watch: PathCrossesBox of 1000 paths of 50 points (random walks of 600-unit
// steps) against 64 rebuild boxes of 4800 x 4800, against the same segment
// test on every segment without the bounding-box dismissal. Items: paths
// tested.
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/pathfinding/pfDestlock.h"
#include "VEX/pathfinding/pfUnitPath.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using MOR::Point;
using namespace VEX;

constexpr int32_t Z = MOR::nInvalidZ;
constexpr int32_t kMapSide = 96000;
// Used for the resting units, the locks and the queries alike, so a query and a unit conflict
// within 300 + 300 = 600 units of each other.
constexpr int32_t kRadius = 300;

// Shared by both lock benchmarks, so they answer the same queries. `objects` holds the 200
// possible blockers but not `asker`, and nothing here frees the records.
struct Field {
	std::vector<GameObject*> objects;
	std::vector<Point> queries;
	GameObject* asker = nullptr;
};

GameObject* NewObject(uint32_t mask, const Point& at, uint32_t flags)
{
	GameObject* object = AllocateObjectRecord(mask);
	object->m_enumFlags = efAlive;
	InitComponents(object);
	object->SetStoredPos(at);
	MapInsertObject(object);
	object->SetEnumFlags(flags);
	return object;
}

Field* Setup()
{
	// Built on the first call and kept for the process. A failed set-up is kept too: every later
	// call returns the same null, and the benchmarks skip themselves.
	static Field* field = [] {
		// CreateObjectPool returns nonzero on failure. It is tried only when no pool exists yet,
		// since another benchmark in the process may have made one.
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool())
			return static_cast<Field*>(nullptr);
		auto* f = new Field;
		MapSlotsBand.m_value = 0;
		MapInit({kMapSide, kMapSide, 0});
		// The fixed seed repeats the same draws in each run, so changing the number or order of
		// draws below changes the whole field.
		std::mt19937 random(17);
		std::uniform_int_distribution<int32_t> coordinate(0, kMapSide - 1), distance(0, 20000);
		for (int i = 0; i < 100; ++i) {
			GameObject* unit = NewObject(1u << ComponentBit::Path, {coordinate(random), coordinate(random), Z}, efResting);
			unit->GetComponentPath()->m_destlockRadius = kRadius;
			f->objects.push_back(unit);
			GameObject* lock =
				NewObject(1u << ComponentBit::CustomData, {coordinate(random), coordinate(random), Z}, efDestlock);
			lock->GetComponentCustomData()->m_dwCustom[0] = kRadius;
			lock->GetComponentCustomData()->m_dwCustom[1] = uint32_t(distance(random));
			f->objects.push_back(lock);
		}
		f->asker = NewObject(1u << ComponentBit::Path, {kMapSide / 2, kMapSide / 2, Z}, 0);
		// 64 is a power of two, which lets the benchmarks wrap their index with `& 63`. Change
		// both together.
		for (int i = 0; i < 64; ++i)
			f->queries.push_back({coordinate(random), coordinate(random), Z});
		return f;
	}();
	return field;
}

// The same answer by looking at every object.
bool BruteForceCanPlace(const std::vector<GameObject*>& objects, const Point& point, int32_t radius, GameObject* unit)
{
	// A lock refuses only an asker that is at least as far from the point as the lock's owner
	// distance. A nearer asker passes it, and a tie goes to the lock.
	const int32_t asker = RoundedLength(Dist2D2(DestlockPos(unit), point));
	const int32_t level = DestlockLevel(point);
	for (GameObject* object : objects) {
		if (!object->IsAlive() || !(object->m_enumFlags & (efResting | efDestlock)))
			continue;
		const Point at = DestlockPos(object);
		const uint64_t d2 = Dist2D2(point, at);
		if (object->m_enumFlags & efDestlock) {
			const int64_t reach = int64_t(radius) + DestlockRadius(object);
			// The squares are compared in 64 bits and the limit is inclusive. With a reach of 600,
			// a lock exactly 600 away still conflicts (360000 >= 360000), while one 601 away does
			// not (361201).
			if (uint64_t(reach * reach) >= d2 && DestlockLevel(at) == level && asker >= DestlockOwnerDist(object))
				return false;
		} else if (object != unit) {
			const ComponentPath* path = object->GetComponentPath();
			// The -1 does not rule out a unit without a path component by itself, because its
			// square is 1 and would match at distance 0 or 1. The `path &&` below does that.
			const int64_t reach = path ? int64_t(radius) + path->m_destlockRadius : -1;
			if (path && uint64_t(reach * reach) >= d2 && DestlockLevel(at) == level)
				return false;
		}
	}
	return true;
}

void BM_CanPlaceDestlock(benchmark::State& state)
{
	Field* f = Setup();
	if (!f) {
		state.SkipWithError("no object pool");
		return;
	}
	size_t i = 0, free = 0;
	for (auto _ : state) {
		free += CanPlaceDestlock(f->queries[i++ & 63], kRadius, f->asker, nullptr, false);
		benchmark::DoNotOptimize(free);
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CanPlaceDestlock);

void BM_CanPlaceDestlockBruteForce(benchmark::State& state)
{
	Field* f = Setup();
	if (!f) {
		state.SkipWithError("no object pool");
		return;
	}
	size_t i = 0, free = 0;
	for (auto _ : state) {
		free += BruteForceCanPlace(f->objects, f->queries[i++ & 63], kRadius, f->asker);
		benchmark::DoNotOptimize(free);
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CanPlaceDestlockBruteForce);

// --- The path watch ------------------------------------------------------------------------

struct Paths {
	std::unique_ptr<ComponentPath[]> paths;
	std::vector<MOR::Box> boxes;
	static constexpr int kCount = 1000;
};

// These paths belong to no game object, so unlike Setup this needs neither the object pool nor the
// map.
Paths& WatchedPaths()
{
	static Paths p = [] {
		Paths out;
		out.paths = std::make_unique<ComponentPath[]>(Paths::kCount);
		std::mt19937 random(23);
		// Each axis moves by up to 600 per step, so the 49 segments take a path at most 29400
		// units from its start on either axis, possibly off the map.
		std::uniform_int_distribution<int32_t> coordinate(0, kMapSide - 1), step(-600, 600);
		for (int i = 0; i < Paths::kCount; ++i) {
			ComponentPath& path = out.paths[size_t(i)];
			Point at{coordinate(random), coordinate(random), Z};
			for (int k = 0; k < 50; ++k) {
				path.m_path.push_back(at);
				at.x += step(random), at.y += step(random);
			}
			// Must follow the last push_back, since the box dismissal is only right when the box
			// covers all the points.
			path.UpdatePathBox();
		}
		for (int i = 0; i < 64; ++i) {
			const Point low{coordinate(random), coordinate(random), Z};
			out.boxes.push_back({low, {low.x + 4800, low.y + 4800, Z}});
		}
		return out;
	}();
	return p;
}

// The same side test on every segment, without looking at the path's box.
bool CrossesEverySegment(const std::vector<Point>& path, const MOR::Box& box)
{
	// Starts at the second point, so a path of fewer than two points crosses nothing.
	for (size_t i = 1; i < path.size(); ++i) {
		const Point& a = path[i - 1];
		const Point& b = path[i];
		if (!(std::min(a.x, b.x) < box.max.x && std::min(a.y, b.y) < box.max.y && box.min.x < std::max(a.x, b.x) &&
			  box.min.y < std::max(a.y, b.y)))
			continue;
		const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
		// The sign tells which side of the segment's line a corner lies on, and 0 means on it.
		// Once the bounds overlap, corners on opposite sides mean a crossing. For a segment from
		// (0, 0) to (600, 600) and a box from (100, 200) to (400, 300), the low corner gives
		// -60000 and (400, 200) gives 120000, so it crosses.
		auto side = [&](int64_t x, int64_t y) { return dy * (x - a.x) - dx * (y - a.y); };
		const int64_t s0 = side(box.min.x, box.min.y);
		for (const int64_t s : {side(box.max.x, box.min.y), side(box.max.x, box.max.y), side(box.min.x, box.max.y)})
			if ((s0 < 0 && s > 0) || (s0 > 0 && s < 0))
				return true;
	}
	return false;
}

void BM_PathCrossesBox(benchmark::State& state)
{
	Paths& p = WatchedPaths();
	size_t b = 0, crossing = 0;
	for (auto _ : state) {
		// One iteration tests a single box against all 1000 paths, hence the factor kCount in the
		// item count.
		const MOR::Box& box = p.boxes[b++ & 63];
		for (int i = 0; i < Paths::kCount; ++i)
			crossing += p.paths[size_t(i)].PathCrossesBox(box);
		benchmark::DoNotOptimize(crossing);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * Paths::kCount);
}
BENCHMARK(BM_PathCrossesBox);

void BM_PathCrossesBoxEverySegment(benchmark::State& state)
{
	Paths& p = WatchedPaths();
	size_t b = 0, crossing = 0;
	for (auto _ : state) {
		const MOR::Box& box = p.boxes[b++ & 63];
		for (int i = 0; i < Paths::kCount; ++i)
			crossing += CrossesEverySegment(p.paths[size_t(i)].m_path, box);
		benchmark::DoNotOptimize(crossing);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * Paths::kCount);
}
BENCHMARK(BM_PathCrossesBoxEverySegment);

} // namespace
