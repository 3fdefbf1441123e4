// The ring searches for lockable and random passable cells against a
// brute-force scan of every cell, in the same run.
//
// Field: a 1024 x 1024 pass grid with 25% of its cells blocked at random
// and 200 destination locks of radius 3000 (so a lock covers about five
// rings around its cell). Lockable cells: from a lock's own cell (the
// answer a few rings away) and from the middle of an 80 x 80 blocked square
// (the answer 40 rings away). Random cells: the whole grid, and a ring of
// 6000 (10 cells) around a point. Items: searches.
//
// The scan visits every cell, keeping the accepted one first in ring order
// (lockable) or picking among all accepted ones by the seed (random).
//
// The searches file their locks in the map object grid, which the lock
// benchmarks of another file also set up: each set-up replaces the other's
// map, so run the two files' benchmarks in separate filters.
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/pathfinding/pfDestlock.h"
#include "VEX/pathfinding/pfPassableSearch.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using MOR::Point;
using namespace VEX;

constexpr int32_t Z = MOR::nInvalidZ;
constexpr int32_t kSide = 1024;
constexpr int32_t kLockRadius = 3000, kQueryRadius = 300;

struct Field {
	std::unique_ptr<PassGrid> grid;
	PathContext context;
	std::vector<PassVoxel> lockCells;
	PassVoxel blockedCentre{};
};

GameObject* NewLock(const Point& at)
{
	GameObject* lock = AllocateObjectRecord(1u << ComponentBit::CustomData);
	lock->m_enumFlags = efAlive;
	InitComponents(lock);
	lock->SetStoredPos(at);
	MapInsertObject(lock);
	lock->SetEnumFlags(efDestlock);
	lock->GetComponentCustomData()->m_dwCustom[0] = kLockRadius;
	return lock;
}

Field* Setup()
{
	static Field* field = [] {
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool())
			return static_cast<Field*>(nullptr);
		auto* f = new Field;
		g_PassOrigin = 0;
		f->grid = std::make_unique<PassGrid>(kSide, kSide, 1);
		std::mt19937 random(29);
		std::uniform_int_distribution<int32_t> cell(0, kSide - 1);
		for (int32_t y = 0; y < kSide; ++y)
			for (int32_t x = 0; x < kSide; ++x)
				if (random() % 4 == 0)
					f->grid->SetValue(x, y, 0);
		const int32_t mid = kSide / 2;
		for (int32_t y = mid - 40; y < mid + 40; ++y)
			for (int32_t x = mid - 40; x < mid + 40; ++x)
				f->grid->SetValue(x, y, 0);
		f->blockedCentre = {int16_t(mid), int16_t(mid), PassVoxel::kGroundLevelCode};
		f->context.m_passGround = f->grid.get();
		MapSlotsBand.m_value = 0;
		MapInit({kSide * 600, kSide * 600, 0});
		for (int i = 0; i < 200; ++i) {
			const PassVoxel v{int16_t(cell(random)), int16_t(cell(random)), PassVoxel::kGroundLevelCode};
			NewLock(PassVoxelToWorld(v));
			f->lockCells.push_back(v);
		}
		return f;
	}();
	return field;
}

// The position of a cell in the ring order around c: ring first, then the
// place along the ring (top, right, bottom, left side).
uint64_t RingKey(const PassVoxel& c, int32_t x, int32_t y)
{
	const int32_t dx = x - c.x, dy = y - c.y;
	const int64_t r = std::max(std::abs(dx), std::abs(dy));
	int64_t along;
	if (r == 0)
		along = 0;
	else if (dy == -r && dx < r)
		along = dx + r;
	else if (dx == r && dy < r)
		along = 2 * r + dy + r;
	else if (dy == r && dx > -r)
		along = 4 * r + r - dx;
	else
		along = 6 * r + r - dy;
	return uint64_t(r) << 32 | uint64_t(along);
}

PassVoxel ScanForLockable(const Field& f, const PassVoxel& start)
{
	uint64_t best = UINT64_MAX;
	PassVoxel found = kInvalidVoxel;
	for (int32_t y = 0; y < kSide; ++y)
		for (int32_t x = 0; x < kSide; ++x) {
			const uint64_t key = RingKey(start, x, y);
			const PassVoxel v{int16_t(x), int16_t(y), PassVoxel::kGroundLevelCode};
			if (key < best && f.context.IsPassable(*f.grid, v) &&
				CanPlaceDestlock(PassVoxelToWorld(v), kQueryRadius, nullptr, nullptr, false)) {
				best = key;
				found = v;
			}
		}
	return found;
}

PassVoxel ScanForRandom(const Field& f, uint64_t seed, const Point& centre, int32_t maxDistance)
{
	std::vector<PassVoxel> accepted;
	for (int32_t y = 0; y < kSide; ++y)
		for (int32_t x = 0; x < kSide; ++x) {
			const PassVoxel v{int16_t(x), int16_t(y), PassVoxel::kGroundLevelCode};
			if (!f.context.IsPassable(*f.grid, v))
				continue;
			if (centre != MOR::InvalidPoint) {
				const Point at = PassVoxelToWorld(v);
				const int64_t dx = at.x - centre.x, dy = at.y - centre.y;
				if (dx * dx + dy * dy > int64_t(maxDistance) * maxDistance)
					continue;
			}
			accepted.push_back(v);
		}
	return accepted.empty() ? kInvalidVoxel : accepted[seed % accepted.size()];
}

enum Start { kAtLock, kInBlock };

template <bool Scan>
void BM_Lockable(benchmark::State& state)
{
	Field* f = Setup();
	if (!f) {
		state.SkipWithError("no object pool");
		return;
	}
	const DestlockQuery query{nullptr, nullptr, kQueryRadius};
	size_t i = 0, found = 0;
	for (auto _ : state) {
		const PassVoxel start = state.range(0) == kAtLock ? f->lockCells[i++ % f->lockCells.size()] : f->blockedCentre;
		const PassVoxel v = Scan ? ScanForLockable(*f, start) : FindDestlockableInRings(&f->context, start, query, true);
		found += !v.IsInvalid();
		benchmark::DoNotOptimize(found);
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
void BM_FindDestlockableInRings(benchmark::State& state) { BM_Lockable<false>(state); }
void BM_FindDestlockableByScan(benchmark::State& state) { BM_Lockable<true>(state); }
BENCHMARK(BM_FindDestlockableInRings)->Arg(kAtLock)->Arg(kInBlock);
BENCHMARK(BM_FindDestlockableByScan)->Arg(kAtLock)->Arg(kInBlock)->Unit(benchmark::kMillisecond);

// Arg 0: the whole grid; else a ring of that many units around a point.
template <bool Scan>
void BM_Random(benchmark::State& state)
{
	Field* f = Setup();
	if (!f) {
		state.SkipWithError("no object pool");
		return;
	}
	const int32_t max = int32_t(state.range(0));
	const Point centre = max ? Point{150000, 150000, Z} : MOR::InvalidPoint;
	uint64_t seed = 0, found = 0;
	for (auto _ : state) {
		++seed;
		const PassVoxel v = Scan ? ScanForRandom(*f, seed, centre, max ? max : INT32_MAX)
								 : FindRandomPassable({}, &f->context, seed, centre, 0, max ? max : INT32_MAX);
		found += !v.IsInvalid();
		benchmark::DoNotOptimize(found);
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
void BM_FindRandomPassable(benchmark::State& state) { BM_Random<false>(state); }
void BM_FindRandomPassableByScan(benchmark::State& state) { BM_Random<true>(state); }
BENCHMARK(BM_FindRandomPassable)->Arg(0)->Arg(6000);
BENCHMARK(BM_FindRandomPassableByScan)->Arg(0)->Arg(6000)->Unit(benchmark::kMillisecond);

} // namespace
