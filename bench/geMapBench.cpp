// The map object grid against the plain alternatives, in the same run.
//
// Queries: box, circle and capsule queries over 100,000 objects spread over a
// 1 km square map, at 1% and 10% of the map's area, against a linear scan of
// the same objects testing each one's position and flags. Items: objects
// found.
//
// Changes: inserting and removing objects, and moving them to another
// position, against a grid of std::vector per cell (append; find, swap with
// the last and pop). Items: operations.
#include "MOR/core/appConfig.h"
#include "MOR/math/crPoly2D.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace VEX;

// Times the map's queries, inserts, removes and moves, each next to a plain counterpart working on
// the same positions. A single world of 100,000 objects is built on first use and shared; when it
// cannot be made, its list is empty and each benchmark skips itself. RunQueries and RunMoves hold
// the loops common to both sides, which pass in the operation to time. The benchmarks that change
// the map take their own objects out again, so running them first does not alter what the queries
// find.
constexpr int kObjects = 100000;
constexpr int32_t kMapSide = 1000000; // 1 km
constexpr uint32_t kWanted = efVisible;

bool EnsurePool()
{
	static const bool ready = [] {
		// The size is set only while there is no pool yet; one made earlier keeps its own. The
		// outcome, failure included, is remembered for later calls.
		if (!MOR::ObjectPoolBase())
			ObjectPoolMem.m_value = 256 * 1024; // KiB
		return MOR::CreateObjectPool() == nullptr;
	}();
	return ready;
}

// The map with its objects, made once; every object has efVisible.
struct World {
	std::vector<GameObject*> objects;

	World()
	{
		if (!EnsurePool())
			return;
		MapSlotsBand.m_value = 0;
		MapInit({kMapSide, kMapSide, 0});
		std::mt19937 random(11);
		std::uniform_int_distribution<int32_t> coordinate(0, kMapSide - 1);
		for (int i = 0; i < kObjects; ++i) {
			GameObject* object = AllocateObjectRecord(0);
			if (!object) { // a pool made smaller by an earlier benchmark: no world
				objects.clear();
				return;
			}
			// Flags and position come before the insert, which is given nothing but the object to
			// find its cell by.
			object->m_enumFlags = efAlive | efVisible;
			object->SetStoredPos({coordinate(random), coordinate(random), 0});
			MapInsertObject(object);
			objects.push_back(object);
		}
	}
};

World& TheWorld()
{
	static World world;
	return world;
}

// Query centres spread over the map, the same for grid and scan.
std::vector<MOR::Point> Centres(int32_t margin)
{
	std::mt19937 random(5);
	// Keeps the whole shape on the map, so it covers its full share of the area. The margin must
	// not exceed half of kMapSide, or the range would be inverted; the longest shape, the 10%
	// capsule, needs 429542.
	std::uniform_int_distribution<int32_t> coordinate(margin, kMapSide - margin);
	std::vector<MOR::Point> centres(64);
	for (MOR::Point& p : centres)
		p = {coordinate(random), coordinate(random), 0};
	return centres;
}

// The scans' version of the filter that the grid queries take as kWanted. Each object of the world
// passes, so the test costs time but rejects nothing.
bool Passes(const GameObject* object)
{
	const uint32_t flags = object->m_enumFlags;
	return (flags & efAlive) && (flags & kWanted);
}

// The shapes at a share of the map's area (1% or 10%).
struct Shapes {
	int32_t halfSide;                  // box
	int32_t radius;                    // circle
	int32_t capsuleRadius, halfLength; // capsule along x
};
// All three shapes get the same area, so each finds about the same number of objects: near 1,000
// at 1% and 10,000 at 10%.
Shapes ShapesFor(int64_t percent)
{
	const double area = double(kMapSide) * kMapSide * double(percent) / 100;
	Shapes s;
	s.halfSide = int32_t(std::sqrt(area) / 2);
	s.radius = int32_t(std::sqrt(area / M_PI));
	// One radius cannot serve both shares. With 60000 the round ends alone exceed 1% of the map
	// and the length would be negative; with 15000 a 10% capsule would be over 3 km long on a 1 km
	// map.
	s.capsuleRadius = percent == 1 ? 15000 : 60000;
	const double r = s.capsuleRadius;
	// The area is the two round ends, pi r^2 together, plus a rectangle 2r wide and twice
	// halfLength long. For 1%, (10^10 - 7.07 * 10^8) / 30000 / 2 gives 154885.
	s.halfLength = int32_t((area - M_PI * r * r) / (2 * r) / 2);
	return s;
}

template <class Query>
void RunQueries(benchmark::State& state, int32_t margin, Query query)
{
	World& world = TheWorld();
	if (world.objects.empty()) {
		state.SkipWithError("no object arena");
		return;
	}
	const std::vector<MOR::Point> centres = Centres(margin);
	size_t i = 0;
	int64_t found = 0;
	for (auto _ : state) {
		int64_t count = 0;
		query(centres[i++ & 63], world.objects, count);
		benchmark::DoNotOptimize(count);
		found += count;
	}
	state.SetItemsProcessed(found);
}

// --- Box ---------------------------------------------------------------------------------------

void BM_MapBoxQuery(benchmark::State& state)
{
	const Shapes s = ShapesFor(state.range(0));
	RunQueries(state, s.halfSide, [&](const MOR::Point& c, const std::vector<GameObject*>&, int64_t& count) {
		const MOR::Box box{{c.x - s.halfSide, c.y - s.halfSide, 0}, {c.x + s.halfSide, c.y + s.halfSide, 0}};
		// The comma expression counts the object and then returns esContinue, so the enumeration
		// goes on to the next one.
		MapEnumBox(box, [&count](GameObject*) { return ++count, esContinue; }, 0, kWanted);
	});
}
BENCHMARK(BM_MapBoxQuery)->Arg(1)->Arg(10);

void BM_ScanBoxQuery(benchmark::State& state)
{
	const Shapes s = ShapesFor(state.range(0));
	RunQueries(state, s.halfSide, [&](const MOR::Point& c, const std::vector<GameObject*>& objects, int64_t& count) {
		const int32_t x0 = c.x - s.halfSide, x1 = c.x + s.halfSide, y0 = c.y - s.halfSide, y1 = c.y + s.halfSide;
		for (const GameObject* object : objects) {
			const MOR::Point& p = object->m_pos;
			// Half-open on both axes, so the box spans exactly twice halfSide positions each way.
			// The position is tested first, so flags are read only for objects inside.
			if (x0 <= p.x && p.x < x1 && y0 <= p.y && p.y < y1 && Passes(object))
				++count;
		}
	});
}
BENCHMARK(BM_ScanBoxQuery)->Arg(1)->Arg(10);

// --- Circle ------------------------------------------------------------------------------------

void BM_MapCircleQuery(benchmark::State& state)
{
	const Shapes s = ShapesFor(state.range(0));
	RunQueries(state, s.radius, [&](const MOR::Point& c, const std::vector<GameObject*>&, int64_t& count) {
		MapEnumCircle({c, s.radius}, [&count](GameObject*) { return ++count, esContinue; }, 0, kWanted);
	});
}
BENCHMARK(BM_MapCircleQuery)->Arg(1)->Arg(10);

void BM_ScanCircleQuery(benchmark::State& state)
{
	const Shapes s = ShapesFor(state.range(0));
	// 64 bits are needed even at 1%: 56418 squared is about 3.18 * 10^9, beyond a signed 32-bit
	// integer.
	const int64_t r2 = int64_t(s.radius) * s.radius;
	RunQueries(state, s.radius, [&](const MOR::Point& c, const std::vector<GameObject*>& objects, int64_t& count) {
		for (const GameObject* object : objects) {
			const int64_t dx = object->m_pos.x - c.x, dy = object->m_pos.y - c.y;
			if (dx * dx + dy * dy <= r2 && Passes(object))
				++count;
		}
	});
}
BENCHMARK(BM_ScanCircleQuery)->Arg(1)->Arg(10);

// --- Capsule -----------------------------------------------------------------------------------

void BM_MapCapsuleQuery(benchmark::State& state)
{
	const Shapes s = ShapesFor(state.range(0));
	RunQueries(state, s.halfLength + s.capsuleRadius, [&](const MOR::Point& c, const std::vector<GameObject*>&, int64_t& count) {
		const MOR::Capsule capsule{{c.x - s.halfLength, c.y, 0}, {c.x + s.halfLength, c.y, 0}, s.capsuleRadius};
		MapEnumSegment(capsule, [&count](GameObject*) { return ++count, esContinue; }, 0, kWanted);
	});
}
BENCHMARK(BM_MapCapsuleQuery)->Arg(1)->Arg(10);

void BM_ScanCapsuleQuery(benchmark::State& state)
{
	const Shapes s = ShapesFor(state.range(0));
	const int64_t r2 = int64_t(s.capsuleRadius) * s.capsuleRadius;
	RunQueries(state, s.halfLength + s.capsuleRadius, [&](const MOR::Point& c, const std::vector<GameObject*>& objects, int64_t& count) {
		const MOR::Point p0{c.x - s.halfLength, c.y, 0}, p1{c.x + s.halfLength, c.y, 0};
		for (const GameObject* object : objects) {
			const MOR::Point at{object->m_pos.x, object->m_pos.y, MOR::nInvalidZ};
			if (MOR::SegmentPointDist2D2(p0, p1, at) <= r2 && Passes(object))
				++count;
		}
	});
}
BENCHMARK(BM_ScanCapsuleQuery)->Arg(1)->Arg(10);

// --- Changes -----------------------------------------------------------------------------------

constexpr int kMoved = 10000;

// The baseline: one std::vector of objects per cell of the same size.
struct VectorGrid {
	// The extra column and row take the remainder when the cell size does not divide the side
	// evenly. This must stay declared before cells, whose initializer reads it.
	int32_t width = kMapSide / kMapCellSize + 1;
	std::vector<std::vector<GameObject*>> cells = std::vector<std::vector<GameObject*>>(size_t(width) * width);

	std::vector<GameObject*>& CellOf(const MOR::Point& p) { return cells[size_t(p.y / kMapCellSize) * width + p.x / kMapCellSize]; }
	void Insert(GameObject* object) { CellOf(object->m_pos).push_back(object); }
	// The object must be in the cell that at falls in, as the found slot is overwritten. The last
	// object takes that slot, so removal costs one search but does not keep the cell's order.
	void Remove(GameObject* object, const MOR::Point& at)
	{
		std::vector<GameObject*>& cell = CellOf(at);
		auto it = std::find(cell.begin(), cell.end(), object);
		*it = cell.back();
		cell.pop_back();
	}
};

// kMoved objects of their own, at random positions of the map.
std::vector<GameObject*> MovedObjects()
{
	std::vector<GameObject*> objects;
	std::mt19937 random(3);
	std::uniform_int_distribution<int32_t> coordinate(0, kMapSide - 1);
	for (int i = 0; i < kMoved; ++i) {
		GameObject* object = AllocateObjectRecord(0);
		object->m_enumFlags = efAlive | efVisible;
		object->SetStoredPos({coordinate(random), coordinate(random), 0});
		objects.push_back(object);
	}
	return objects;
}

void BM_MapInsertRemove(benchmark::State& state)
{
	if (TheWorld().objects.empty())
		return state.SkipWithError("no object arena");
	std::vector<GameObject*> objects = MovedObjects();
	for (auto _ : state) {
		for (GameObject* object : objects)
			MapInsertObject(object);
		for (GameObject* object : objects)
			MapRemoveObject(object);
	}
	state.SetItemsProcessed(state.iterations() * 2 * kMoved);
	for (GameObject* object : objects)
		FreeObjectRecord(object);
}
BENCHMARK(BM_MapInsertRemove);

void BM_VectorGridInsertRemove(benchmark::State& state)
{
	if (TheWorld().objects.empty())
		return state.SkipWithError("no object arena");
	std::vector<GameObject*> objects = MovedObjects();
	VectorGrid grid;
	for (GameObject* object : TheWorld().objects) // as crowded as the map
		grid.Insert(object);
	for (auto _ : state) {
		for (GameObject* object : objects)
			grid.Insert(object);
		for (GameObject* object : objects)
			grid.Remove(object, object->m_pos);
	}
	state.SetItemsProcessed(state.iterations() * 2 * kMoved);
	for (GameObject* object : objects)
		FreeObjectRecord(object);
}
BENCHMARK(BM_VectorGridInsertRemove);

// Moves to positions 0..40 m away in x and y, most into another cell.
template <class Move>
void RunMoves(benchmark::State& state, std::vector<GameObject*>& objects, Move move)
{
	std::mt19937 random(9);
	std::uniform_int_distribution<int32_t> step(-40000, 40000);
	std::vector<MOR::Point> steps(4096);
	for (MOR::Point& p : steps)
		p = {step(random), step(random), 0};
	size_t i = 0;
	for (auto _ : state) {
		// The two indexes have different periods, so an object meets a different step on its next
		// round: object 0 takes step 0 and then step 1808, which is 10000 & 4095.
		GameObject* object = objects[i % kMoved];
		const MOR::Point from = object->m_pos, d = steps[i & 4095];
		// Clamped so that the cell index stays valid: 990000 plus 40000 ends at 999999.
		const MOR::Point to{std::clamp(from.x + d.x, 0, kMapSide - 1), std::clamp(from.y + d.y, 0, kMapSide - 1), 0};
		// The callback runs while the object still holds its old position. It may store the new
		// one itself, as the vector grid's does, since the line below then writes the same value
		// again.
		move(object, from, to);
		object->SetStoredPos(to);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}

void BM_MapMove(benchmark::State& state)
{
	if (TheWorld().objects.empty())
		return state.SkipWithError("no object arena");
	std::vector<GameObject*> objects = MovedObjects();
	for (GameObject* object : objects)
		MapInsertObject(object);
	RunMoves(state, objects, [](GameObject* object, const MOR::Point& from, const MOR::Point& to) {
		MapMoveObject(object, from, to);
	});
	for (GameObject* object : objects) {
		// Out of the map before the record is freed, or the map would keep a pointer to it.
		MapRemoveObject(object);
		FreeObjectRecord(object);
	}
}
BENCHMARK(BM_MapMove);

void BM_VectorGridMove(benchmark::State& state)
{
	if (TheWorld().objects.empty())
		return state.SkipWithError("no object arena");
	std::vector<GameObject*> objects = MovedObjects();
	VectorGrid grid;
	for (GameObject* object : TheWorld().objects)
		grid.Insert(object);
	for (GameObject* object : objects)
		grid.Insert(object);
	RunMoves(state, objects, [&grid](GameObject* object, const MOR::Point& from, const MOR::Point& to) {
		if (from.x / kMapCellSize == to.x / kMapCellSize && from.y / kMapCellSize == to.y / kMapCellSize)
			return;
		grid.Remove(object, from);
		// Insert picks the cell from the stored position, so this must come before it; Remove was
		// given the old position explicitly.
		object->SetStoredPos(to);
		grid.Insert(object);
	});
	for (GameObject* object : objects)
		FreeObjectRecord(object);
}
BENCHMARK(BM_VectorGridMove);

} // namespace
