// Debug drawing against memcpy and std::remove_if in the same run: the
// immediate buffer's Vertex against copying the same 16-byte vertices; the
// delayed renderer's Draw of 10,000 boxes (240k vertices onto the null GPU's
// upload chunks) against copying the same 3.84 MB; its expiry pass over
// 10,000 entries against std::remove_if over 10,000 plain 136-byte records.
#include "BT/debug/btDelayedRenderer.h"
#include "BT/debug/btImmBuffer.h"
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionGraph.h"
#include "platform/module.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace BT;

constexpr int kImmBenchVertices = 4096;
constexpr int kImmBenchBoxes = 10000;
constexpr int kImmBenchEntries = 10000;

D3D12RenderDevice* ImmBenchDevice()
{
	static D3D12RenderDevice* device = [] {
		platform::SetGpuBackend("null");
		auto* made = static_cast<D3D12RenderDevice*>(GetRenderDeviceAdapters(DeviceKindD3D12)->CreateDevice(0));
		g_RenderDevice.store(made);
		return made->Init() ? made : nullptr;
	}();
	return device;
}

// The buffer lets go of its chunks and pass, as the frame's owner does.
void ReleaseImmBench(ImmBuffer& imm)
{
	imm.m_pass.reset();
	imm.m_retired.clear();
	imm.m_vertexChunk = {};
	imm.m_constChunk = {};
}

void BM_ImmVertex(benchmark::State& state)
{
	ImmBuffer imm; // no pass: End draws nothing, the vertices stay on the CPU
	for (auto _ : state) {
		imm.Begin(ImmLineList, kImmFormatColor);
		for (int i = 0; i < kImmBenchVertices; ++i)
			imm.Vertex(float(i), 1.0f, 2.0f);
		benchmark::DoNotOptimize(imm.m_vertices);
		imm.m_inBatch = 0;
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * kImmBenchVertices * 16);
}
BENCHMARK(BM_ImmVertex);

void BM_ImmVertexMemcpy(benchmark::State& state)
{
	std::vector<float> from(size_t(kImmBenchVertices) * 4, 1.0f), to(from.size());
	for (auto _ : state) {
		std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
		benchmark::DoNotOptimize(to.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * kImmBenchVertices * 16);
}
BENCHMARK(BM_ImmVertexMemcpy);

void BM_DelayedDrawBoxes(benchmark::State& state)
{
	if (!ImmBenchDevice()) {
		state.SkipWithError("no device");
		return;
	}
	DelayedRenderer renderer;
	for (int i = 0; i < kImmBenchBoxes; ++i) {
		DelayedRenderer::Entry e;
		e.m_shape = DelayedShape::Box;
		e.m_a = glm::vec3(float(i), 0, 0);
		e.m_b = e.m_a + glm::vec3(1.0f);
		e.m_color = 0xFFFF0000;
		e.m_depthTest = e.m_depthWrite = 1;
		renderer.m_entries.push_back(std::move(e));
	}
	ImmBuffer imm;
	for (auto _ : state) {
		renderer.Draw(imm);
		state.PauseTiming();
		ReleaseImmBench(imm);
		state.ResumeTiming();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * kImmBenchBoxes * 24 * 16);
}
BENCHMARK(BM_DelayedDrawBoxes)->Unit(benchmark::kMillisecond);

void BM_DelayedDrawBoxesMemcpy(benchmark::State& state)
{
	std::vector<uint8_t> from(size_t(kImmBenchBoxes) * 24 * 16, 1), to(from.size());
	for (auto _ : state) {
		std::memcpy(to.data(), from.data(), from.size());
		benchmark::DoNotOptimize(to.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}
BENCHMARK(BM_DelayedDrawBoxesMemcpy)->Unit(benchmark::kMillisecond);

// Every other entry has expired: the pass keeps half.
void BM_DelayedRemoveExpired(benchmark::State& state)
{
	DelayedRenderer renderer;
	for (auto _ : state) {
		state.PauseTiming();
		renderer.m_entries.clear();
		for (int i = 0; i < kImmBenchEntries; ++i) {
			DelayedRenderer::Entry e;
			e.m_endTime = i % 2 ? 2000 : 500;
			renderer.m_entries.push_back(std::move(e));
		}
		state.ResumeTiming();
		renderer.RemoveExpired(1000);
		benchmark::DoNotOptimize(renderer.m_entries.data());
	}
}
BENCHMARK(BM_DelayedRemoveExpired);

struct PlainDelayedRecord {
	int32_t m_endTime;
	uint8_t m_rest[132];
};
static_assert(sizeof(PlainDelayedRecord) == 136);

void BM_DelayedRemoveIfPlain(benchmark::State& state)
{
	std::vector<PlainDelayedRecord> records;
	for (auto _ : state) {
		state.PauseTiming();
		records.assign(size_t(kImmBenchEntries), PlainDelayedRecord{});
		for (int i = 0; i < kImmBenchEntries; ++i)
			records[size_t(i)].m_endTime = i % 2 ? 2000 : 500;
		state.ResumeTiming();
		const int32_t now = 1000;
		records.erase(std::remove_if(records.begin(), records.end(),
						  [now](const PlainDelayedRecord& r) { return r.m_endTime == 0 || r.m_endTime - now <= 0; }),
			records.end());
		benchmark::DoNotOptimize(records.data());
	}
}
BENCHMARK(BM_DelayedRemoveIfPlain);

} // namespace
