// Spot transforms of an animated state through the spot cache against
// evaluating the skeleton for every query, and the uncontended resource
// reference (count, Get, release) against a std::mutex lock and unlock.
#include "BT/resources/crResource.h"
#include "tests/BT/resources/resourceTestSupport.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>

namespace {

using namespace VEX;

constexpr int kSpots = 32;
constexpr int kBones = 40;

// A chain of bones that each turn and move with time.
struct Clip : BT::IRenderAnim {
	MOR::Point GetRootMotion(int32_t t) const override { return {t, 0, 0}; }
	void SamplePose(float s, BT::TBonePoseBuffer& pose) const override
	{
		for (size_t b = 0; b < pose.m_poses.size(); ++b) {
			BT::TBoneTransform& t = pose.m_poses[b];
			t.m_translation[0] = 0.1f + s * 0.01f;
			const float half = 0.05f * s + 0.001f * float(b);
			t.m_rotation[2] = std::sin(half);
			t.m_rotation[3] = std::cos(half);
			t.m_matrixDirty = 1;
		}
	}
};

struct Mesh : BT::BTMesh {
	Mesh()
	{
		m_skeleton = std::make_unique<BT::Skeleton>();
		for (int b = 0; b < kBones; ++b)
			m_skeleton->AddBone(MOR::StrID(("benchBone" + std::to_string(b)).c_str()), int16_t(b - 1));
	}
};

struct Loader : test::FakeLoaderBase {
	MOR::StrID GetTypeId() const override { return MOR::StrID("BenchResource"); }
	const char* Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry& entry) override
	{
		if (std::string(MOR::StrID(entry.m_id).Text()).ends_with(".mesh"))
			out = std::make_unique<Mesh>();
		else
			out = std::make_unique<Clip>();
		return nullptr;
	}
};

template <class T>
void Refer(MOR::TResourceReference<T>& ref, const char* name)
{
	static Loader loader;
	const MOR::HResourceID id = MOR::StrID(name).m_id;
	test::ResolveTo(id, loader);
	MOR::TResourceReference<T>::FromId(id, ref);
}

// An entity (outside the object pool: only its spots are used) whose state 0
// shows 32 spots on the bones of an animated skeleton.
struct Scene {
	Entity entity;
	Scene()
	{
		EntityTables& tables = GetEntityTables();
		tables.EnsureSpotDefaults();
		const uint16_t firstBone = uint16_t(tables.m_bones.size());
		for (int b = 0; b < kBones; ++b)
			tables.m_bones.push_back(MOR::StrID(("benchBone" + std::to_string(b)).c_str()));
		entity.m_states.resize(1);
		entity.m_states[0].m_duration = 2000;
		entity.m_numOwnStates = 1;
		entity.m_spots.resize(kSpots);
		for (int i = 0; i < kSpots; ++i) {
			entity.m_spots[i].m_name = 1;
			entity.m_spots[i].m_bone = uint16_t(firstBone + (i * 7) % kBones);
		}
		auto* data = new BT::StateRenderData;
		data->m_lods.resize(1);
		Refer(data->m_lods[0].m_mesh, "bench/skeleton.mesh");
		Refer(data->m_animation, "bench/wave.clip");
		entity.m_states[0].m_renderData.Reset(data);
	}
};

Scene& GetScene()
{
	static Scene scene;
	return scene;
}

void BM_SpotCached(benchmark::State& state)
{
	Scene& scene = GetScene();
	int32_t time = 0;
	for (auto _ : state) {
		for (int spot = 0; spot < kSpots; ++spot) {
			MOR::Point pos, axis;
			int32_t angle;
			scene.entity.GetSpotTransformCached(0, time, spot, &pos, &axis, &angle);
			benchmark::DoNotOptimize(pos);
		}
		time = (time + 37) % 2000;
	}
	state.SetItemsProcessed(state.iterations() * kSpots);
}
BENCHMARK(BM_SpotCached);

void BM_SpotFromPose(benchmark::State& state)
{
	Scene& scene = GetScene();
	int32_t time = 0;
	for (auto _ : state) {
		for (int spot = 0; spot < kSpots; ++spot) {
			MOR::Point pos, axis;
			int32_t angle;
			scene.entity.CalcSpotTransforms(0, time, &spot, 1, &pos, &axis, &angle);
			benchmark::DoNotOptimize(pos);
		}
		time = (time + 37) % 2000;
	}
	state.SetItemsProcessed(state.iterations() * kSpots);
}
BENCHMARK(BM_SpotFromPose);

// A reference counted, read and released; an entry's lock entered once each.
void BM_ResourceReferenceGetRelease(benchmark::State& state)
{
	MOR::TResourceReference<> held;
	Refer(held, "bench/held.clip");
	for (auto _ : state) {
		MOR::TResourceReference<> ref = held;
		benchmark::DoNotOptimize(ref.Get());
	}
}
BENCHMARK(BM_ResourceReferenceGetRelease);

// Get alone: one entry of the lock and its exit.
void BM_ResourceReferenceGet(benchmark::State& state)
{
	MOR::TResourceReference<> held;
	Refer(held, "bench/held.clip");
	for (auto _ : state)
		benchmark::DoNotOptimize(held.Get());
}
BENCHMARK(BM_ResourceReferenceGet);

void BM_MutexLockUnlock(benchmark::State& state)
{
	std::mutex mutex;
	void* resource = &mutex;
	for (auto _ : state) {
		mutex.lock();
		benchmark::DoNotOptimize(resource);
		mutex.unlock();
	}
}
BENCHMARK(BM_MutexLockUnlock);

} // namespace
