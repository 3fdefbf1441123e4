// Rebuilding the billboard patches of 1M map objects (every patch dirty, the
// records uploaded to the null GPU) against a memcpy of the same number of
// 16-byte records; on the calling thread alone and with W workers of "Render
// Task" (the argument is the thread count, caller included). The records are
// allocated cell by cell, as a map loaded from its file lays them out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/lighting/btBillboards.h"
#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crTask.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "platform/d3d12/d3d12null.h"
#include "platform/module.h"

namespace {

constexpr int32_t kBbBenchObjects = 1000000;
constexpr int32_t kBbBenchMeters = 1024; // map side; 16 x 16 patches of 64 m
constexpr int32_t kBbBenchPatch = 64;

struct BillboardBenchWorld {
	BT::RenderDevice* device = nullptr;
	BT::D3D12SubmissionQueue queue;
	VEX::Entity* entity = nullptr;
	bool ready = false;

	BillboardBenchWorld()
	{
		if (!MOR::ObjectPoolBase()) {
			VEX::ObjectPoolMem.m_value = 512 * 1024; // KiB
			if (MOR::CreateObjectPool() != nullptr)
				return;
		}
		// The null GPU, named: the default back end is the software Vulkan
		// driver, whose allocation and release of each staging buffer would
		// be measured with the rebuild.
		platform::SetGpuBackend("null");
		platform::nullgpu::Reset();
		device = BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12)->CreateDevice(0);
		BT::g_RenderDevice.store(device);
		if (!device->Init())
			return;
		queue.m_graph = device->m_graph.get();
		VEX::MapSlotsBand.m_value = 0;
		VEX::MapInit({kBbBenchMeters * 1000, kBbBenchMeters * 1000, 0});
		if (!VEX::MapGridExists())
			return;
		entity = new VEX::Entity;
		entity->m_name = MOR::StrID("BillboardBenchEntity");
		entity->m_states.resize(1);
		entity->m_states[0].m_box = {{-2000, -2000, 0}, {2000, 2000, 6000}};
		std::mt19937 random(41);
		std::uniform_int_distribution<int32_t> at(0, kBbBenchMeters * 1000 - 1);
		std::vector<MOR::Point> places(kBbBenchObjects);
		for (MOR::Point& place : places)
			place = {at(random), at(random), 1000};
		constexpr int64_t kRow = kBbBenchMeters * 1000 / VEX::kMapCellSize + 1;
		auto cellOf = [](const MOR::Point& p) { return p.y / VEX::kMapCellSize * kRow + p.x / VEX::kMapCellSize; };
		std::sort(places.begin(), places.end(),
				  [&](const MOR::Point& a, const MOR::Point& b) { return cellOf(a) < cellOf(b); });
		for (const MOR::Point& place : places) {
			VEX::GameObject* object = VEX::AllocateObjectRecord(0);
			if (!object)
				return;
			object->m_enumFlags = VEX::efAlive | VEX::efVisible | VEX::efHasBillboard;
			object->m_entity = VEX::ObjectArena::ToOffset(entity);
			object->m_color = 0x646464;
			object->SetScaleField(100);
			object->SetStoredPos(place);
			if (!VEX::MapInsertObject(object))
				return;
		}
		VEX::BillboardPatchInMeters.m_value = kBbBenchPatch;
		BT::MaxNumberOfBillboardObjects.m_value = 1100 * 1024;
		BT::InitBillboardMap(kBbBenchMeters);
		ready = true;
	}
	~BillboardBenchWorld()
	{
		BT::ResetBillboards();
		queue.m_items.clear();
		if (VEX::MapGridExists())
			VEX::MapDoneCallbacks.Fire();
		delete entity;
		delete device; // clears g_RenderDevice
		platform::nullgpu::Reset();
	}

	void RebuildAll()
	{
		MOR::Box whole{{0, 0, 0}, {kBbBenchMeters * 1000, kBbBenchMeters * 1000, 0}};
		VEX::InvalidateBillboardBox(whole);
		BT::UpdateBillboardPatches(&queue);
		queue.m_items.clear();
	}
};

void BM_BillboardPatchRebuild(benchmark::State& state)
{
	BillboardBenchWorld world;
	if (!world.ready)
		return state.SkipWithError("no map");
	const int32_t threads = MOR::RenderTasks.ThreadCount();
	MOR::RenderTasks.SetThreadCount(state.range(0) - 1, 0x200000);
	for (auto _ : state)
		world.RebuildAll();
	MOR::RenderTasks.SetThreadCount(threads, 0x200000);
	uint64_t drawn = 0;
	for (BT::BillboardBlock* block : BT::GetBillboardPatches().m_pool)
		drawn += block->m_count;
	if (drawn != uint64_t(kBbBenchObjects))
		state.SkipWithError("not every object has its record");
	state.SetItemsProcessed(state.iterations() * kBbBenchObjects);
}
BENCHMARK(BM_BillboardPatchRebuild)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the records copied once, as the uploads' bytes alone.
void BM_BillboardRecordsMemcpy(benchmark::State& state)
{
	std::vector<BT::BillboardInstance> from(kBbBenchObjects), to(kBbBenchObjects);
	for (int32_t i = 0; i < kBbBenchObjects; ++i)
		from[size_t(i)].x = int16_t(i);
	for (auto _ : state) {
		std::memcpy(to.data(), from.data(), from.size() * sizeof from[0]);
		benchmark::DoNotOptimize(to.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kBbBenchObjects);
}
BENCHMARK(BM_BillboardRecordsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
