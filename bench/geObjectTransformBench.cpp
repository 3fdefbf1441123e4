// Moves and visual positions of objects: SetPos on a synchronised object with
// the sync hash log off against the same call on an unsynchronised one, and
// with the log on (its lines live on the stack: the ring's strings grow only
// when it moves on); GetVisualPos of moving objects against a plain loop of
// linear interpolations over the same points.
#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geNetHashLog.h"
#include "VEX/objects/geObject.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace VEX;

constexpr uint32_t kInterp = 1u << ComponentBit::Interpolation;

bool EnsurePool()
{
	static const bool ready = [] {
		if (MOR::ObjectPoolBase())
			return true;
		ObjectPoolMem.m_value = 256 * 1024;
		return MOR::CreateObjectPool() == nullptr;
	}();
	return ready;
}

GameObject* NewObject(uint32_t mask)
{
	GameObject* object = AllocateObjectRecord(mask);
	object->m_enumFlags = efAlive;
	InitComponents(object);
	object->SetStoredPos({0, 0, 0});
	return object;
}

// Moves file an object in the map grid when one exists: it leaves the grid
// before its record goes, or a later teardown of the grid frees it again.
void ReleaseObject(GameObject* object)
{
	MapRemoveObject(object);
	object->ReleaseDestroyed();
	FreeObjectRecord(object);
}

// Arg 0: unsynchronised; 1: synchronised, log off; 2: synchronised, log on.
void BM_SetPos(benchmark::State& state)
{
	if (!EnsurePool()) {
		state.SkipWithError("no object pool");
		return;
	}
	GameObject* object = NewObject(kInterp);
	if (state.range(0) > 0)
		object->SetGameFlags(gofSyncObject);
	NetEnableUpdateHash.m_value = state.range(0) == 2;
	NetResetHashLog(2);
	int32_t x = 0;
	for (auto _ : state) {
		x ^= 100;
		object->SetPos({x, 0, 0}, 0, 0);
	}
	NetEnableUpdateHash.m_value = false;
	NetResetHashLog(0);
	ReleaseObject(object);
}
BENCHMARK(BM_SetPos)->Arg(0)->Arg(1)->Arg(2);

constexpr int kMoving = 1000;

void BM_GetVisualPos(benchmark::State& state)
{
	if (!EnsurePool()) {
		state.SkipWithError("no object pool");
		return;
	}
	std::vector<GameObject*> objects;
	for (int i = 0; i < kMoving; ++i) {
		objects.push_back(NewObject(kInterp));
		objects.back()->SetPos({i * 10, i * 20, i}, 0, 1000 + i);
	}
	int32_t t = 0;
	for (auto _ : state) {
		t = (t + 7) % 1000;
		for (GameObject* object : objects)
			benchmark::DoNotOptimize(object->GetVisualPos(t));
	}
	state.SetItemsProcessed(state.iterations() * kMoving);
	for (GameObject* object : objects)
		ReleaseObject(object);
}
BENCHMARK(BM_GetVisualPos);

// The baseline: the same linear interpolation from arrays of plain points.
void BM_LinearInterpolationLoop(benchmark::State& state)
{
	struct Move {
		MOR::Point from, to;
		int32_t start, duration;
	};
	std::vector<Move> moves;
	for (int i = 0; i < kMoving; ++i)
		moves.push_back({{0, 0, 0}, {i * 10, i * 20, i}, 0, 1000 + i});
	int32_t t = 0;
	for (auto _ : state) {
		t = (t + 7) % 1000;
		for (const Move& m : moves) {
			const int64_t e = std::min<int64_t>(std::max<int64_t>(int64_t(t) - m.start, 0), m.duration);
			const MOR::Point p{int32_t(m.from.x + (int64_t(m.to.x) - m.from.x) * e / m.duration),
							   int32_t(m.from.y + (int64_t(m.to.y) - m.from.y) * e / m.duration),
							   int32_t(m.from.z + (int64_t(m.to.z) - m.from.z) * e / m.duration)};
			benchmark::DoNotOptimize(p);
		}
	}
	state.SetItemsProcessed(state.iterations() * kMoving);
}
BENCHMARK(BM_LinearInterpolationLoop);

} // namespace
