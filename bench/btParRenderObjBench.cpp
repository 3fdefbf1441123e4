// One update of a particle render object against its raw work, in the same
// run.
//
// Update: a system of one emitter (16,000 particles a second, each living one
// second) and four behaviours, held at about 16,000 live particles; each
// iteration simulates one 33-ms step (ageing, motion, deaths, births, the
// behaviour lists, visibility and bounds). Baseline: a struct-of-arrays loop
// over 16,000 particles doing position += velocity x dt, age and death.
// Items: particles.
#include <benchmark/benchmark.h>

#include <vector>

#include "BT/particles/btParRenderObj.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticleSystemDef.h"

namespace par_render_obj_bench {

using namespace BT::Particles;

constexpr int32_t kLive = 16000;
constexpr int32_t kFps = 30;

void BM_ParticleUpdate(benchmark::State& state)
{
	BT::ParticleSystemDef def;
	def.m_simulFps = kFps;
	def.m_speedUp = 1000;
	def.m_stepSeconds = 1.0f / kFps;
	auto* emitter = new PlainEmitter;
	emitter->m_bins = 1;
	emitter->SetSimulationFps(kFps);
	emitter->SetTimeStep(def.m_stepSeconds);
	emitter->m_partsPerSec.m_value = float(kLive);
	emitter->m_maxLiveCount.m_value = 0x7FFFFFFF;
	emitter->m_lifetimeMin.m_value = 1000;
	emitter->m_lifetimeMax.m_value = 1000;
	emitter->m_sizeMax.m_value = 1.0f;
	def.AddBehavior(emitter);
	for (const char* name : {"DisplacerSphere", "Rename", "Oscillate", "TerrainGradientVelocity"}) {
		Behavior* behavior = CreateBehavior(name);
		behavior->m_bins = 1;
		behavior->SetSimulationFps(kFps);
		behavior->SetTimeStep(def.m_stepSeconds);
		def.AddBehavior(behavior);
	}
	def.Finalize();

	BT::ParticleRenderObj object(nullptr, &def, 0);
	object.m_transform.m_translation = {0, 0, 0};
	int32_t now = 0;
	object.UpdateSimulation(now, 1);
	for (int i = 0; i < 3 * kFps; ++i)
		object.UpdateSimulation(now += 33, 0);
	for (auto _ : state) {
		object.UpdateSimulation(now += 33, 0);
		benchmark::DoNotOptimize(object.m_particles.data());
	}
	state.counters["live"] = double(object.m_billboardCount);
	state.SetItemsProcessed(state.iterations() * kLive);
}
BENCHMARK(BM_ParticleUpdate);

void BM_ParticleUpdateBaseline(benchmark::State& state)
{
	std::vector<float> px(kLive), py(kLive), pz(kLive), vx(kLive, 1), vy(kLive, 2), vz(kLive, 3);
	std::vector<int32_t> birth(kLive), age(kLive), lifetime(kLive, 1000);
	std::vector<uint8_t> alive(kLive, 1);
	for (int32_t i = 0; i < kLive; ++i)
		birth[size_t(i)] = -(i % 1000);
	const float dt = 1.0f / kFps;
	int32_t now = 0;
	for (auto _ : state) {
		now += 33;
		for (size_t i = 0; i < size_t(kLive); ++i) {
			px[i] += vx[i] * dt;
			py[i] += vy[i] * dt;
			pz[i] += vz[i] * dt;
			age[i] = now - birth[i];
			if (age[i] >= lifetime[i]) {
				alive[i] = 0;
				birth[i] = now; // reborn, so the count stays
			}
		}
		benchmark::DoNotOptimize(px.data());
		benchmark::DoNotOptimize(alive.data());
	}
	state.SetItemsProcessed(state.iterations() * kLive);
}
BENCHMARK(BM_ParticleUpdateBaseline);

} // namespace par_render_obj_bench
