// Particle emission and activity windows against their raw work, in the same
// run.
//
// Emission: one emitter that creates 10,000 particles in a step (count, birth
// values, selection), against six raw draws of the engine generator and a
// memset of the 82-byte record per particle. Items: particles.
//
// Activity: IsActiveAt with a randomised period (one hash and a walk of a
// cycle's periods) against the plain periodic window. Items: calls.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BT/particles/btParticleEmitter.h"
#include "MOR/math/crRandom.h"

namespace particle_emitter_bench {

using namespace BT::Particles;

class BenchInstance final : public BT::ParRenderObj {
public:
	BenchInstance() : BT::ParRenderObj(nullptr) { m_instanceData = m_state.data(); }
	void AddToRenderQueues(BT::TSceneDescr&, BT::RenderItemBatch&) override {}
	size_t GetNumParticles() const override { return 0; }

	std::vector<uint8_t> m_state = std::vector<uint8_t>(1024);
};

constexpr int32_t kBorn = 10000;

void BM_EmitStep(benchmark::State& state)
{
	PlainEmitter emitter;
	emitter.m_bins = 1;
	emitter.m_selectorMask = MakeSelectorMask(1, 0);
	emitter.SetSimulationFps(1);
	emitter.m_partsPerSec.m_value = float(kBorn);
	emitter.m_maxLiveCount.m_value = 0x7FFFFFFF;
	emitter.m_lifetimeMin.m_value = 500;
	emitter.m_lifetimeMax.m_value = 1500;
	emitter.m_sizeMax.m_value = 1.0f;
	emitter.m_alphaTo = 255;
	emitter.m_renderSettings.m_renderFlags |= kRenderWorldSpace;
	BenchInstance instance;
	emitter.InitInstance(instance);
	Behavior* list[] = {&emitter};
	std::vector<Particle> particles(kBorn);
	for (auto _ : state) {
		emitter.State(instance).m_liveCount = 0;
		const int32_t count = emitter.GetEmitCount(instance, 0);
		for (int32_t i = 0; i < count; ++i) {
			uint64_t selector = 0;
			emitter.InitParticle(instance, particles[size_t(i)], selector, 0, float(i));
			SelectNewborn(instance, list, 1, selector);
		}
		benchmark::DoNotOptimize(particles.data());
	}
	state.SetItemsProcessed(state.iterations() * kBorn);
}
BENCHMARK(BM_EmitStep);

void BM_EmitStepBaseline(benchmark::State& state)
{
	std::vector<Particle> particles(kBorn);
	for (auto _ : state) {
		for (Particle& p : particles) {
			memset(&p, 0, sizeof p);
			uint64_t sum = 0;
			for (int d = 0; d < 6; ++d)
				sum += uint64_t(MOR::AsyncRand());
			p.m_random = uint32_t(sum);
		}
		benchmark::DoNotOptimize(particles.data());
	}
	state.SetItemsProcessed(state.iterations() * kBorn);
}
BENCHMARK(BM_EmitStepBaseline);

template <bool Randomised>
void BM_IsActiveAt(benchmark::State& state)
{
	std::unique_ptr<Behavior> behavior(CreateBehavior("FacePoint"));
	behavior->m_timeStart.m_value = 100;
	behavior->m_timeStop.m_value = 600;
	behavior->m_timePeriod.m_value = 1000;
	behavior->m_randomizePeriod.m_value = Randomised ? 40 : 0;
	BenchInstance instance;
	int32_t t = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(behavior->IsActiveAt(instance, t));
		t = (t + 7) & 0xFFFFFF;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsActiveAt<true>)->Name("BM_IsActiveAtRandomised");
BENCHMARK(BM_IsActiveAt<false>)->Name("BM_IsActiveAtPlain");

} // namespace particle_emitter_bench
