// Level-of-detail upkeep of mesh render objects: 100,000 objects of four
// levels (loaded meshes, centred on the object) on a 1 km square, the camera
// flying along a path over 64 frames. UpdateLOD keeps each object's level while its distance stays inside the
// level's band (reading the camera distance the object update measured
// before it, untimed), against choosing the level with SelectLOD every frame,
// which measures its own distances. The counter
// "differ" is the share of frames x objects whose levels disagree between the
// two (the band test truncates distances to whole units); "levels" sums the
// levels chosen, equal in both when they agree.
#include "BT/frame/btMeshRenderObj.h"
#include "BT/frame/btRenderEngine.h"
#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntityRender.h"
#include "tests/BT/frame/meshRenderObjTestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int32_t kLodObjects = 100000;
constexpr int32_t kLodFrames = 64;

struct LodBenchWorld {
	LodBenchWorld()
	{
		if (!MOR::ObjectPoolBase()) {
			VEX::ObjectPoolMem.m_value = 256 * 1024;
			MOR::CreateObjectPool();
		}
		BT::g_RenderEngine.store(&engine);
		data.m_lods.resize(4);
		const int32_t distances[4] = {0, 40, 120, 300};
		const auto material = test::MakeMeshMaterial({});
		for (int i = 0; i < 4; ++i) {
			data.m_lods[size_t(i)].m_mesh.Assign(test::MakeFixtureMesh(material));
			data.m_lods[size_t(i)].m_distance = distances[i];
		}
		std::mt19937 random(7);
		std::uniform_real_distribution<float> position(0.0f, 1000.0f);
		objects.reserve(kLodObjects);
		for (int32_t i = 0; i < kLodObjects; ++i) {
			auto object = std::make_unique<BT::BTRenderObj>(nullptr);
			object->SetStateRenderData(&data);
			object->m_transform.m_translation = {position(random), position(random), 0};
			object->m_boundsCenter = object->m_transform.m_translation;
			object->m_boundsRadius = 0;
			objects.push_back(std::move(object));
		}
	}
	~LodBenchWorld()
	{
		objects.clear();
		BT::g_RenderEngine.store(nullptr);
	}
	// The camera of a frame: a diagonal flight at 30 m height.
	static MOR::Pointf Camera(int32_t frame)
	{
		const float t = float(frame) * 4.0f;
		return {100.0f + t, 200.0f + t * 0.5f, 30.0f};
	}
	BT::RenderEngine engine;
	BT::StateRenderData data;
	std::vector<std::unique_ptr<BT::BTRenderObj>> objects;
};

LodBenchWorld& LodWorld()
{
	static LodBenchWorld world;
	return world;
}

// The levels SelectLOD gives for a frame, for the comparison.
std::vector<int8_t> SelectedLevels(LodBenchWorld& world, int32_t frame)
{
	std::vector<int8_t> levels(world.objects.size());
	const MOR::Pointf camera = LodBenchWorld::Camera(frame);
	for (size_t i = 0; i < world.objects.size(); ++i)
		levels[i] = int8_t(world.objects[i]->SelectLODAt(camera));
	return levels;
}

void BM_MeshLodUpkeep(benchmark::State& state)
{
	LodBenchWorld& world = LodWorld();
	int64_t differ = 0, levels = 0;
	bool compared = false;
	for (auto _ : state) {
		for (auto& object : world.objects)
			object->m_lodRange[0] = 32767, object->m_lodRange[1] = -32768;
		for (int32_t frame = 0; frame < kLodFrames; ++frame) {
			const MOR::Pointf camera = LodBenchWorld::Camera(frame);
			// The object update measures the distance whatever the level
			// upkeep does: not part of it.
			state.PauseTiming();
			world.engine.m_frameCamera.m_transform.m_translation = camera;
			for (auto& object : world.objects)
				object->m_cameraDistance = std::sqrt(MOR::Len2(object->m_boundsCenter - camera));
			state.ResumeTiming();
			for (auto& object : world.objects) {
				object->UpdateLOD(nullptr);
				levels += object->GetLOD();
			}
			if (!compared) {
				state.PauseTiming();
				const std::vector<int8_t> selected = SelectedLevels(world, frame);
				for (size_t i = 0; i < selected.size(); ++i)
					differ += selected[i] != world.objects[i]->GetLOD();
				state.ResumeTiming();
			}
		}
		compared = true;
	}
	state.counters["differ"] = double(differ) / double(kLodObjects * kLodFrames);
	state.counters["levels"] = double(levels) / double(state.iterations());
	state.SetItemsProcessed(state.iterations() * kLodObjects * kLodFrames);
}

void BM_MeshLodSelectEveryFrame(benchmark::State& state)
{
	LodBenchWorld& world = LodWorld();
	int64_t levels = 0;
	for (auto _ : state)
		for (int32_t frame = 0; frame < kLodFrames; ++frame) {
			const MOR::Pointf camera = LodBenchWorld::Camera(frame);
			for (auto& object : world.objects)
				levels += object->SelectLODAt(camera);
		}
	state.counters["levels"] = double(levels) / double(state.iterations());
	state.SetItemsProcessed(state.iterations() * kLodObjects * kLodFrames);
}

BENCHMARK(BM_MeshLodUpkeep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshLodSelectEveryFrame)->Unit(benchmark::kMillisecond);

} // namespace
