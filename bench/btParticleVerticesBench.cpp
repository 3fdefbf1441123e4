// The vertex generation of one render op against a plain copy of its
// output, in the same run.
//
// GenerateVertices: 16,000 visible camera-facing billboards of one emitter,
// turned by their angles, each written as four 24-byte vertices (1,536,000
// bytes). Baseline: memcpy of 16,000 x 96 bytes. Goal: at least 0.2x the
// baseline's throughput. Items: particles.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/particles/btParRenderOp.h"
#include "BT/particles/btParticleDrawing.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticleSystemDef.h"
#include "MOR/memory/crObjectPool.h"

namespace particle_vertices_bench {

using namespace BT::Particles;

constexpr int32_t kParticles = 16000;

void BM_ParticleGenerateVertices(benchmark::State& state)
{
	// Render ops live in the object pool.
	if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool()) {
		state.SkipWithError("no object pool");
		return;
	}
	BT::ParticleSystemDef def;
	def.m_simulFps = 30;
	def.m_speedUp = 1000;
	def.m_stepSeconds = 1.0f / 30;
	auto* emitter = new PlainEmitter;
	emitter->m_bins = 1;
	emitter->m_renderSettings.m_framesX = emitter->m_renderSettings.m_framesY = 1;
	def.AddBehavior(emitter);
	def.Finalize();
	BT::ParticleRenderObj object(nullptr, &def, 0);
	object.m_transform = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, 1.0f};
	for (int32_t i = 0; i < kParticles; ++i) {
		Particle p{};
		const float pos[3] = {float(i % 128) * 0.1f, float(i / 128) * 0.1f, 0};
		std::memcpy(p.m_pos, pos, sizeof pos);
		p.m_angle = float(i % 360) - 180.0f;
		p.m_size[0] = p.m_size[1] = FloatToHalf16(0.5f);
		for (uint16_t& c : p.m_color)
			c = FloatToHalf16(float(i % 7) / 7.0f);
		object.m_particles.push_back(p);
		object.m_slotFlags.push_back(1);
	}
	object.m_visibleBits.assign(kParticles / 8 + 1, 0xFF);
	for (int k = 0; k < 3; ++k) {
		object.m_groupBounds[0][k] = -1;
		object.m_groupBounds[0][k + 3] = 14;
	}
	object.m_groupMaxSize[0] = 0.5f;
	// The generation draws nothing while both capacities are 0: apply them
	// (without a device no buffer is made).
	const int64_t saved = BT::MaxParticles.m_value;
	BT::MaxParticles.m_value = kParticles;
	BT::TSubmissionQueue queue;
	BT::UpdateParticleBuffers(queue);

	auto& op = *static_cast<BT::ParticleRenderObj::ParRenderOp*>(object.GetRenderOp(0));
	std::vector<BT::ParticleQuadVertex> vertices(size_t(kParticles) * 4);
	std::vector<BT::ParticleDecalVertex> decals(1);
	for (auto _ : state) {
		BT::ParticleVertexWriter quads{reinterpret_cast<uint8_t*>(vertices.data()), kParticles * 4, 0};
		BT::ParticleVertexWriter boxes{reinterpret_cast<uint8_t*>(decals.data()), 0, 0};
		op.GenerateVertices(object.m_emitterMatrix, nullptr, 0, quads, boxes, object.m_visibleBits.data(),
							object.m_visibleBits.size());
		benchmark::DoNotOptimize(vertices.data());
		if (quads.m_position != kParticles * 4)
			state.SkipWithError("not every particle was drawn");
	}
	BT::MaxParticles.m_value = saved;
	BT::ReleaseParticleResources();
	state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
	state.SetBytesProcessed(int64_t(state.iterations()) * kParticles * 96);
}
BENCHMARK(BM_ParticleGenerateVertices);

void BM_ParticleVerticesMemcpy(benchmark::State& state)
{
	std::vector<uint8_t> from(size_t(kParticles) * 96, 1), to(size_t(kParticles) * 96);
	for (auto _ : state) {
		std::memcpy(to.data(), from.data(), from.size());
		benchmark::DoNotOptimize(to.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
	state.SetBytesProcessed(int64_t(state.iterations()) * kParticles * 96);
}
BENCHMARK(BM_ParticleVerticesMemcpy);

} // namespace particle_vertices_bench
