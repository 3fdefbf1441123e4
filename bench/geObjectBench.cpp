// Object records in the arena against the system's malloc of the same sizes:
// creating and freeing 100,000 records, and reallocating them under a mask
// with one more component (with the four freeing passes that return the old
// records), for records with 0, 3 and 8 components. Then object handles
// taken and dropped on two threads against copies of a std::shared_ptr.
#include "MOR/core/appConfig.h"
#include "VEX/objects/HandleRegistry.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace VEX;

constexpr int kRecords = 100000;

// Turns the benchmark argument into a component mask; an argument other than 3 or 8 gives a record
// without components.
uint32_t Mask(int64_t components)
{
	using namespace ComponentBit;
	switch (components) {
	case 3: return 1u << Attach | 1u << Sound | 1u << ExtraTransform;
	case 8:
		return 1u << Attach | 1u << CustomData | 1u << ColorizationMaterial | 1u << Sound | 1u << Interpolation |
			   1u << Anim | 1u << ExtraTransform | 1u << Curvature;
	default: return 0;
	}
}
// Neither mask above holds this bit, so adding it to the result of Mask makes a larger set of
// components in all three cases.
constexpr uint32_t kAdded = 1u << ComponentBit::RandomMap;

constexpr int64_t kPoolKiB = 256 * 1024; // room for 100,000 of the largest records twice over

// The pool is made once per process: when an earlier benchmark made it
// smaller, the records would not fit.
bool EnsurePool()
{
	// CreateObjectPool is called even when a pool exists, and the size test then decides: a pool
	// under 256 * 1024 * 1024 bytes gives false, and this answer is kept for the rest of the
	// process.
	static const bool ready = [] {
		if (!MOR::ObjectPoolBase())
			ObjectPoolMem.m_value = kPoolKiB;
		return MOR::CreateObjectPool() == nullptr && MOR::ObjectPoolSize() >= size_t(kPoolKiB) * 1024;
	}();
	return ready;
}

GameObject* NewObject(uint32_t mask)
{
	GameObject* object = AllocateObjectRecord(mask);
	if (object) {
		object->m_enumFlags = efAlive;
		InitComponents(object);
	}
	return object;
}

// The object lets go of what it holds while its record is still there; the record itself goes back
// last.
void ReleaseObject(GameObject* object)
{
	object->ReleaseDestroyed();
	FreeObjectRecord(object);
}

void BM_ObjectCreateFree(benchmark::State& state)
{
	if (!EnsurePool())
		return state.SkipWithError("no object pool of 256 MiB: run these benchmarks in a process of their own");
	const uint32_t mask = Mask(state.range(0));
	std::vector<GameObject*> objects(kRecords);
	for (auto _ : state) {
		// All the records are made before the first is freed, so 100,000 are live at once and the
		// arena cannot serve the loop by handing out one record again and again.
		for (GameObject*& object : objects)
			object = NewObject(mask);
		for (GameObject* object : objects)
			ReleaseObject(object);
	}
	state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_MallocCreateFree(benchmark::State& state)
{
	// Record sizes are counted in words of 8 bytes. Using the same function as the arena keeps
	// both sides at equal sizes, and zeroing each block makes the baseline touch its memory too.
	const size_t size = size_t(ObjectRecordWords(Mask(state.range(0)))) * 8;
	std::vector<void*> blocks(kRecords);
	for (auto _ : state) {
		for (void*& block : blocks) {
			block = std::malloc(size);
			std::memset(block, 0, size);
		}
		for (void* block : blocks)
			std::free(block);
	}
	state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ObjectChangeComponents(benchmark::State& state)
{
	if (!EnsurePool())
		return state.SkipWithError("no object pool of 256 MiB: run these benchmarks in a process of their own");
	const uint32_t mask = Mask(state.range(0));
	std::vector<GameObject*> objects(kRecords);
	for (auto _ : state) {
		state.PauseTiming();
		for (GameObject*& object : objects)
			object = NewObject(mask);
		state.ResumeTiming();
		// The call returns the record to use from now on, so the stored pointer has to be
		// replaced. The passes below are timed as well, because the baseline also pays for freeing
		// its old blocks.
		for (GameObject*& object : objects)
			object = object->ChangeComponents(mask | kAdded);
		for (int pass = 0; pass < 4; ++pass)
			FreeDestroyedObjects();
		state.PauseTiming();
		for (GameObject* object : objects)
			ReleaseObject(object);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_MallocChangeComponents(benchmark::State& state)
{
	const size_t size = size_t(ObjectRecordWords(Mask(state.range(0)))) * 8;
	const size_t grown = size_t(ObjectRecordWords(Mask(state.range(0)) | kAdded)) * 8;
	std::vector<void*> blocks(kRecords);
	for (auto _ : state) {
		state.PauseTiming();
		for (void*& block : blocks) {
			block = std::malloc(size);
			std::memset(block, 0, size);
		}
		state.ResumeTiming();
		for (void*& block : blocks) {
			void* copy = std::malloc(grown);
			std::memcpy(copy, block, size);
			// Only the first size bytes come from the old block; the added tail starts as zeros.
			// The old block can be freed only after the copy.
			std::memset(static_cast<char*>(copy) + size, 0, grown - size);
			std::free(block);
			block = copy;
		}
		state.PauseTiming();
		for (void* block : blocks)
			std::free(block);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_ObjectCreateFree)->Arg(0)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MallocCreateFree)->Arg(0)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectChangeComponents)->Arg(0)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MallocChangeComponents)->Arg(0)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);

// --- Handles ---------------------------------------------------------------------------------

// One object whose record a holder keeps, as records of live objects are.
struct HandleTarget {
	GameObject* object = nullptr;
	// Keeping one handle for the life of the target means that a release in the timed loop never
	// gives up the last one.
	ObjectHandle held;
	HandleTarget()
	{
		// One small record fits a pool of any size, so an existing pool is enough here and the
		// size demand of EnsurePool applies only when there is none. If a step fails, object stays
		// null and the benchmark reports it.
		if ((MOR::ObjectPoolBase() || EnsurePool()) && (object = NewObject(0)))
			held = HandleRegistry::Instance().Acquire(object);
	}
};

void BM_HandleAcquireRelease(benchmark::State& state)
{
	// A static local is initialised once even when both threads arrive together, so they work on
	// the same object and meet at the same count.
	static HandleTarget target;
	if (!target.object)
		return state.SkipWithError("no object pool");
	HandleRegistry& registry = HandleRegistry::Instance();
	for (auto _ : state) {
		// The handle ends with the loop body, so one iteration is one acquire and one release.
		ObjectHandle handle = registry.Acquire(target.object);
		benchmark::DoNotOptimize(handle.Get());
	}
}

void BM_SharedPtrCopy(benchmark::State& state)
{
	static const std::shared_ptr<int> shared = std::make_shared<int>(1);
	for (auto _ : state) {
		std::shared_ptr<int> copy = shared;
		benchmark::DoNotOptimize(copy.get());
	}
}

// With two threads the wall clock is the measure, so time spent waiting on the other thread is
// included.
BENCHMARK(BM_HandleAcquireRelease)->Threads(2)->UseRealTime();
BENCHMARK(BM_SharedPtrCopy)->Threads(2)->UseRealTime();

} // namespace
