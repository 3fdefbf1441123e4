// Recording through passes against the same D3D12 calls made directly, in
// the same run, on the null GPU:
// - Draws: 10000 draws filled into 8 graphics passes on 8 threads (the
//   render task queue's 7 workers and the caller, as a frame fills its
//   passes), then replayed by a submission recorder, against one list that
//   gets the same pipeline, viewport and draw calls straight away. The same
//   filled on 8 threads of the benchmark's own that sleep on a barrier
//   between rounds shows what two sleeping hand-offs a round cost.
// - RecordedOverDirectDraws: a recorded round and a direct one in turn on
//   the same calling thread, with the ratio of their summed wall times. On
//   a shared machine a processor can run at half speed for seconds while a
//   neighbour loads its core, and two benchmarks run one after the other
//   can each meet a different state; the rounds of a pair meet the same.
// - DescriptorStaging: 4096 views already made in a staging heap, copied
//   into the shader-visible ring in batches of 1024, against a copy per view.
// - DescriptorMakeAndStage: a pass of 4096 views made and staged by the
//   replay, against the same views each made and copied one at a time.
#include "BT/device/reCommandRecorder-d3d12.h"
#include "BT/device/reSubmissionRecorder-d3d12.h"
#include "platform/d3d12/d3d12null.h"
#include "platform/module.h"
#include "MOR/tasks/crTask.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>

namespace {

using namespace BT;

D3D12RenderDevice* Device()
{
	static D3D12RenderDevice* device = [] {
		platform::SetGpuBackend("null");
		auto* made = static_cast<D3D12RenderDevice*>(GetRenderDeviceAdapters(DeviceKindD3D12)->CreateDevice(0));
		g_RenderDevice.store(made);
		return made->Init() ? made : nullptr;
	}();
	return device;
}

struct Programs final : IProgramResolver {
	Programs() { m_fields = {platform::nullgpu::CreateTestPipelineState(), 4, -1}; }
	const TPipelineFields* ResolveProgram(ProgramHandle*, uint64_t) override { return &m_fields; }
	TPipelineFields m_fields;
};

constexpr int kDraws = 10000, kThreads = 8;

Programs& DrawPrograms()
{
	static Programs programs;
	return programs;
}

D3D12SubmissionGraph* DrawGraph()
{
	auto* graph = static_cast<D3D12SubmissionGraph*>(Device()->m_graph.get());
	graph->m_programResolver = &DrawPrograms();
	return graph;
}

// One thread's share of the draws, in a pass of its own.
std::unique_ptr<D3D12GraphicsPass> FillDraws(D3D12SubmissionGraph* graph)
{
	auto pass = std::make_unique<D3D12GraphicsPass>(graph, kQueueGraphics);
	pass->SetRootSignature(0);
	pass->SetProgram(reinterpret_cast<ProgramHandle*>(graph->m_programResolver));
	for (int i = 0; i < kDraws / kThreads; ++i) {
		pass->SetViewport({0, 0, 0, 64 + (i & 1), 64, 1}, 0, 1);
		pass->Draw(3, 0, 1, 0);
	}
	return pass;
}

void ReplayDraws(D3D12SubmissionGraph* graph, std::vector<std::unique_ptr<D3D12GraphicsPass>>& passes)
{
	{
		D3D12SubmissionRecorder recorder(graph);
		recorder.BeginRecording();
		for (auto& pass : passes)
			recorder.RecordPass(pass.get());
		recorder.EndRecording();
		benchmark::DoNotOptimize(recorder.m_graphics.m_entries.size());
	}
	for (auto& pass : passes)
		pass.reset();
}

// The render task queue with a worker for each thread but the caller's,
// for the life of a benchmark.
struct RenderWorkers {
	RenderWorkers() : m_saved(MOR::RenderTasks.ThreadCount())
	{
		MOR::RenderTasks.SetThreadCount(kThreads - 1, 0x100000);
	}
	~RenderWorkers() { MOR::RenderTasks.SetThreadCount(m_saved, 0x100000); }
	int32_t m_saved;
};

// The render task queue's workers and the caller fill the passes together,
// then one recorder replays them.
void RecordedRound(D3D12SubmissionGraph* graph, std::vector<std::unique_ptr<D3D12GraphicsPass>>& passes)
{
	MOR::RenderTasks.ParallelFor(kThreads, [&](int32_t t) { passes[size_t(t)] = FillDraws(graph); });
	ReplayDraws(graph, passes);
}

void RecordedDraws(benchmark::State& state)
{
	D3D12SubmissionGraph* graph = DrawGraph();
	RenderWorkers workers;
	std::vector<std::unique_ptr<D3D12GraphicsPass>> passes(kThreads);
	for (auto _ : state)
		RecordedRound(graph, passes);
	state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(RecordedDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same on 8 threads of the benchmark's own that live for the whole
// benchmark and start each round on a barrier, where they sleep: each
// round wakes 8 sleepers, then the caller.
void DrawsFilledOnBarrierThreads(benchmark::State& state)
{
	D3D12SubmissionGraph* graph = DrawGraph();
	std::vector<std::unique_ptr<D3D12GraphicsPass>> passes(kThreads);
	std::barrier sync(kThreads + 1);
	std::atomic<bool> done{false};
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([&, t] {
			for (;;) {
				sync.arrive_and_wait();
				if (done.load())
					return;
				passes[size_t(t)] = FillDraws(graph);
				sync.arrive_and_wait();
			}
		});
	for (auto _ : state) {
		sync.arrive_and_wait();
		sync.arrive_and_wait();
		ReplayDraws(graph, passes);
	}
	done = true;
	sync.arrive_and_wait();
	for (std::thread& thread : threads)
		thread.join();
	state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(DrawsFilledOnBarrierThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The passes' calls made straight into one new list.
void DirectRound(D3D12RenderDevice* device, ID3D12CommandAllocator* allocator)
{
	ID3D12GraphicsCommandList* list = nullptr;
	device->m_device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, IID_PPV_ARGS(&list));
	for (int t = 0; t < kThreads; ++t) {
		list->SetGraphicsRootSignature(device->m_rootSignatures[0]);
		list->SetPipelineState(DrawPrograms().m_fields.m_pipeline);
		list->IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY(4));
		for (int i = 0; i < kDraws / kThreads; ++i) {
			const D3D12_VIEWPORT viewport{0, 0, float(64 + (i & 1)), 64, 0, 1};
			list->RSSetViewports(1, &viewport);
			list->DrawInstanced(3, 1, 0, 0);
		}
	}
	list->Close();
	list->Release();
}

void DirectDraws(benchmark::State& state)
{
	D3D12RenderDevice* device = Device();
	auto allocator = device->m_queues[0].m_allocators.Take();
	for (auto _ : state)
		DirectRound(device, allocator->m_object);
	state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(DirectDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

void RecordedOverDirectDraws(benchmark::State& state)
{
	D3D12SubmissionGraph* graph = DrawGraph();
	D3D12RenderDevice* device = Device();
	auto allocator = device->m_queues[0].m_allocators.Take();
	RenderWorkers workers;
	std::vector<std::unique_ptr<D3D12GraphicsPass>> passes(kThreads);
	using Clock = std::chrono::steady_clock;
	auto timed = [](auto&& round) {
		const Clock::time_point start = Clock::now();
		round();
		return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
	};
	auto directRound = [&] { DirectRound(device, allocator->m_object); };
	auto recordedRound = [&] { RecordedRound(graph, passes); };
	double direct = 0, recorded = 0;
	int64_t pairs = 0;
	for (auto _ : state) {
		// The order turns each pair, so that each kind of round follows the
		// other kind as often as its own.
		const bool directFirst = pairs++ % 2 == 0;
		if (directFirst)
			direct += timed(directRound);
		recorded += timed(recordedRound);
		if (!directFirst)
			direct += timed(directRound);
	}
	if (!pairs)
		return;
	state.counters["direct_ms"] = direct / double(pairs);
	state.counters["recorded_ms"] = recorded / double(pairs);
	state.counters["recorded_over_direct"] = recorded / direct;
	state.SetItemsProcessed(state.iterations() * kDraws * 2);
}
BENCHMARK(RecordedOverDirectDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr uint32_t kViews = 4096;

// Staging itself: the descriptors are already made in a staging heap of
// one batch, and each round copies them into 4096 entries of the
// shader-visible ring, in batches of 1024 or with a call per descriptor.
// Making them is the same work on both sides; on the null device it costs
// more than a copy and would hide the difference the batching makes, so it
// is measured on its own below.
struct StagedViews {
	StagedViews()
	{
		D3D12RenderDevice* device = Device();
		m_device = device->m_device;
		m_staging = device->m_cbvSrvUavHeaps.Take();
		m_from = m_staging->m_object->GetCPUDescriptorHandleForHeapStart().ptr;
		m_to = device->m_cbvSrvUavHeap->GetCPUDescriptorHandleForHeapStart().ptr;
		m_increment = device->m_descriptorSizes[0].m_increment;
		m_batch = device->m_descriptorSizes[0].m_count;
		const D3D12_SHADER_RESOURCE_VIEW_DESC desc = TranslateShaderResourceView(device, {});
		for (uint32_t i = 0; i < m_batch; ++i)
			m_device->CreateShaderResourceView(nullptr, &desc, {m_from + size_t(i) * m_increment});
	}
	ID3D12Device* m_device;
	MOR::RCPtr<D3DObjectPool<ID3D12DescriptorHeap*, 256>::Entry> m_staging;
	size_t m_from, m_to;
	uint32_t m_increment, m_batch;
};

void DescriptorStagingBatched(benchmark::State& state)
{
	StagedViews views;
	for (auto _ : state)
		for (uint32_t i = 0; i < kViews; i += views.m_batch)
			views.m_device->CopyDescriptorsSimple(views.m_batch, {views.m_to + size_t(i) * views.m_increment},
												  {views.m_from}, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
	state.SetItemsProcessed(state.iterations() * kViews);
}
BENCHMARK(DescriptorStagingBatched)->Unit(benchmark::kMicrosecond);

void DescriptorStagingOneByOne(benchmark::State& state)
{
	StagedViews views;
	for (auto _ : state)
		for (uint32_t i = 0; i < kViews; ++i)
			views.m_device->CopyDescriptorsSimple(1, {views.m_to + size_t(i) * views.m_increment},
												  {views.m_from + size_t(i % views.m_batch) * views.m_increment},
												  D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
	state.SetItemsProcessed(state.iterations() * kViews);
}
BENCHMARK(DescriptorStagingOneByOne)->Unit(benchmark::kMicrosecond);

// A pass's whole descriptor work, made and staged by the recorder's replay,
// against the same views each made and copied with a call of its own.
void DescriptorMakeAndStageBatched(benchmark::State& state)
{
	D3D12RenderDevice* device = Device();
	auto* graph = static_cast<D3D12SubmissionGraph*>(device->m_graph.get());
	const std::vector<TTextureViewDesc> views(kViews);
	D3D12ComputePass pass(graph, kQueueGraphics);
	SetShaderResourceTable(&pass, views);
	D3D12SubmissionRecorder recorder(graph);
	recorder.BeginRecording();
	for (auto _ : state) {
		pass.m_commands.Replay(&recorder);
		device->m_viewRing.Release(recorder.m_viewEntries); // each round is a frame done
		recorder.m_viewEntries = 0;
	}
	recorder.EndRecording();
	state.SetItemsProcessed(state.iterations() * kViews);
}
BENCHMARK(DescriptorMakeAndStageBatched)->Unit(benchmark::kMicrosecond);

void DescriptorMakeAndStageOneByOne(benchmark::State& state)
{
	D3D12RenderDevice* device = Device();
	ID3D12Device* native = device->m_device;
	auto staging = device->m_cbvSrvUavHeaps.Take();
	const size_t from = staging->m_object->GetCPUDescriptorHandleForHeapStart().ptr;
	const size_t to = device->m_cbvSrvUavHeap->GetCPUDescriptorHandleForHeapStart().ptr;
	const uint32_t increment = device->m_descriptorSizes[0].m_increment;
	for (auto _ : state) {
		for (uint32_t i = 0; i < kViews; ++i) {
			const D3D12_SHADER_RESOURCE_VIEW_DESC desc = TranslateShaderResourceView(device, {});
			native->CreateShaderResourceView(nullptr, &desc, {from});
			native->CopyDescriptorsSimple(1, {to + size_t(i) * increment}, {from},
										  D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
		}
	}
	state.SetItemsProcessed(state.iterations() * kViews);
}
BENCHMARK(DescriptorMakeAndStageOneByOne)->Unit(benchmark::kMicrosecond);

} // namespace
