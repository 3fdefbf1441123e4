// Per-step particle colour and size updates against a plain lerp, in the
// same run: Colorize "Interpolate through mid" and Resize over the lifetime
// (one channel, no mid point) on 16,000 live particles, against one loop that
// lerps two bf16 values of each particle by its lifetime fraction. Items:
// particles.
#include <benchmark/benchmark.h>

#include <vector>

#include "BT/particles/btParticleColorize.h"
#include "BT/particles/btParticleSize.h"

namespace particle_looks_bench {

using namespace BT::Particles;

// Gives the behaviours an instance to run on without building a particle system. The constructor
// body runs after m_state is initialised, so m_instanceData points at allocated bytes; resizing
// m_state or copying the object would leave that pointer on the wrong buffer.
class BenchInstance final : public BT::ParRenderObj {
public:
	BenchInstance() : BT::ParRenderObj(nullptr) { m_instanceData = m_state.data(); }
	void AddToRenderQueues(BT::TSceneDescr&, BT::RenderItemBatch&) override {}
	size_t GetNumParticles() const override { return 0; }

	std::vector<uint8_t> m_state = std::vector<uint8_t>(1024);
};

constexpr int32_t kLive = 16000;

std::vector<Particle> LiveParticles()
{
	std::vector<Particle> particles(kLive);
	// Lifetimes run from 1000 to 1499 and ages from 0 to 999, so an age stays below its lifetime:
	// i = 1700 gives 700 / 1200, a fraction of about 0.58.
	for (int32_t i = 0; i < kLive; ++i) {
		Particle& p = particles[size_t(i)];
		p.m_lifetime = 1000 + i % 500;
		p.m_age = i % 1000;
		// The unsigned product wraps, and as the multiplier is odd, no two particles get the same
		// value.
		p.m_random = uint32_t(i) * 2654435761u;
		p.m_resize[0] = p.m_resize[1] = FloatToHalf16(0.5f + float(i % 7));
		for (int k = 0; k < 3; ++k)
			p.m_baseColor[k] = FloatToHalf16(float(i % 11) / 11.0f);
	}
	return particles;
}

void BM_ColorizeAndResize(benchmark::State& state)
{
	const Matrix4 identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
	Colorize colorize;
	colorize.m_type = Colorize::kThroughMid;
	colorize.m_middle = 0.4f;
	colorize.m_colors[2].m_value = int32_t(0xFFFF8000);
	colorize.m_colors[3].m_value = int32_t(0xFF0000FF);
	colorize.m_selectorMask = MakeSelectorMask(1, 0);
	Resize resize;
	resize.m_endSize[0].m_value = 3.0f;
	resize.m_selectorMask = MakeSelectorMask(1, 1);
	BenchInstance instance;
	colorize.InitInstance(instance);
	std::vector<Particle> particles = LiveParticles();
	// All selector bits are set, so the two behaviours find their bits whichever ones their masks
	// hold.
	std::vector<uint64_t> selectors(kLive, ~uint64_t(0));
	for (auto _ : state) {
		colorize.UpdateParticles(instance, particles.data(), selectors.data(), kLive, 0, identity, identity);
		resize.UpdateParticles(instance, particles.data(), selectors.data(), kLive, 0, identity, identity);
		benchmark::DoNotOptimize(particles.data());
	}
	// A particle counts once per iteration although both behaviours visit it, so the rate is that
	// of the pair.
	state.SetItemsProcessed(state.iterations() * kLive);
}
BENCHMARK(BM_ColorizeAndResize);

void BM_ColorizeAndResizeBaseline(benchmark::State& state)
{
	std::vector<Particle> particles = LiveParticles();
	for (auto _ : state) {
		for (Particle& p : particles) {
			const float t = float(p.m_age) / float(p.m_lifetime);
			const float a = Half16ToFloat(p.m_baseColor[0]);
			const float b = Half16ToFloat(p.m_resize[0]);
			// The result goes to a field this loop doesn't read, so each iteration repeats the
			// same arithmetic.
			p.m_size[0] = FloatToHalf16(a + (b - a) * t);
		}
		benchmark::DoNotOptimize(particles.data());
	}
	state.SetItemsProcessed(state.iterations() * kLive);
}
BENCHMARK(BM_ColorizeAndResizeBaseline);

} // namespace particle_looks_bench
