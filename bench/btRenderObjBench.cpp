// Render-object updates of one frame: 10,000 static and 1,000 moving objects
// updated on the "Render Task" queue (2 workers and the calling thread)
// against the same loop on one thread. Static objects must not be placed:
// the placements are counted and reported per frame.
#include "BT/frame/btRenderObj.h"
#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crTask.h"
#include "VEX/objects/geObject.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

using namespace VEX;

constexpr int32_t kStaticObjects = 10000;
constexpr int32_t kMovingObjects = 1000;

// Counts the placements and otherwise leaves them to the base class. The bounds are constant, so
// no model is needed to answer for them.
class BenchRenderObj final : public BT::RenderObj {
public:
	using RenderObj::RenderObj;
	void AddToRenderQueues(BT::TSceneDescr&, BT::RenderItemBatch&) override {}
	void UpdatePlacement(GameObject* object, int32_t time) override
	{
		// Several workers may count at once, so the counter is atomic; relaxed order is enough, as
		// only the total matters and it guards no other data.
		s_placements.fetch_add(1, std::memory_order_relaxed);
		RenderObj::UpdatePlacement(object, time);
	}
	bool GetLocalBounds(MOR::Pointf& centre, float& radius) override
	{
		centre = {0, 0, 1};
		radius = 1;
		return true;
	}
	static inline std::atomic<int64_t> s_placements{0};
};

// Built once and kept for the process: the records stay in the pool.
struct RenderObjScene {
	std::vector<GameObject*> objects;
	std::vector<BenchRenderObj*> drawn;

	bool Build()
	{
		// A pool that already exists is kept at its size. Otherwise the size is set before the
		// creation, whose non-null result means failure here.
		if (!MOR::ObjectPoolBase()) {
			ObjectPoolMem.m_value = 256 * 1024;
			if (MOR::CreateObjectPool() != nullptr)
				return false;
		}
		for (int32_t i = 0; i < kStaticObjects + kMovingObjects; ++i) {
			GameObject* object = AllocateObjectRecord(0);
			object->m_enumFlags = efAlive | efRoot;
			// A grid of 100 objects a row, 1000 units apart: object 10250 lands at x = 50000, y =
			// 102000.
			object->SetStoredPos({1000 * (i % 100), 1000 * (i / 100), 0});
			auto* renderObj = new BenchRenderObj(object);
			object->m_renderObject = ObjectArena::ToOffset(renderObj);
			// The first update happens here, outside the timed loops.
			renderObj->Update(0, BT::kUpdateSkipInvalidation);
			objects.push_back(object);
			drawn.push_back(renderObj);
		}
		return true;
	}
	// The moving objects' transforms changed since the last frame.
	void Move()
	{
		// The moving objects are the last 1,000 entries, 10000 to 10999. They are flagged on the
		// calling thread before any update of the frame starts.
		for (int32_t i = kStaticObjects; i < kStaticObjects + kMovingObjects; ++i)
			objects[size_t(i)]->m_gameFlags |= gofDirtyTransform;
	}
	void UpdateOne(int32_t i, int32_t time)
	{
		benchmark::DoNotOptimize(drawn[size_t(i)]->Update(time, BT::kUpdateSkipInvalidation));
	}
};

RenderObjScene& RenderObjBenchScene()
{
	static RenderObjScene scene;
	// A static's initialiser runs once, so both benchmarks share one set of objects; a second
	// Build would append another 11,000.
	static const bool built = scene.Build();
	(void)built;
	return scene;
}

void BM_RenderObjUpdateTasks(benchmark::State& state)
{
	MOR::RenderTasks.SetThreadCount(2, 0);
	RenderObjScene& scene = RenderObjBenchScene();
	// Read after the scene exists, so the placements made while building it are left out of the
	// difference.
	const int64_t before = BenchRenderObj::s_placements.load();
	int32_t time = 0;
	for (auto _ : state) {
		scene.Move();
		++time;
		MOR::RenderTasks.ParallelFor(kStaticObjects + kMovingObjects, [&](int32_t i) { scene.UpdateOne(i, time); });
	}
	// If each moving object is placed once and no static one is, this reads 1000. The max avoids a
	// division by zero when no iteration ran.
	state.counters["placements/frame"] =
		double(BenchRenderObj::s_placements.load() - before) / double(std::max<int64_t>(state.iterations(), 1));
}

void BM_RenderObjUpdateOneThread(benchmark::State& state)
{
	RenderObjScene& scene = RenderObjBenchScene();
	const int64_t before = BenchRenderObj::s_placements.load();
	int32_t time = 0;
	for (auto _ : state) {
		scene.Move();
		++time;
		for (int32_t i = 0; i < kStaticObjects + kMovingObjects; ++i)
			scene.UpdateOne(i, time);
	}
	state.counters["placements/frame"] =
		double(BenchRenderObj::s_placements.load() - before) / double(std::max<int64_t>(state.iterations(), 1));
}

// Wall time is what compares the two: the CPU time of the calling thread would leave out the
// workers' share.
BENCHMARK(BM_RenderObjUpdateTasks)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RenderObjUpdateOneThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
