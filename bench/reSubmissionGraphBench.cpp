// The frame analysis of the submission graph against a brute-force builder
// in the same run: synthetic frames of 200 and 1000 passes over 2000
// resources, on one or two queues, a fifth of the resources transient. The
// baseline finds each usage's previous usage by scanning every earlier pass
// and writes a wait and a transition from that pair; the tracker also
// groups, propagates, places the transient resources and splits barriers.
#include "BT/device/reResourceDependencyTracker.h"
#include "BT/device/reSubmissionGraph.h"
#include "platform/module.h"

#include <benchmark/benchmark.h>

#include <map>
#include <random>

namespace {

using namespace BT;

// A pass that records no work and only reports a fixed list of usages, which is what the analysis
// reads.
class BenchPass final : public D3D12Pass<TRenderPass> {
public:
	explicit BenchPass(uint8_t queue) : m_queue(queue) {}
	EPassKind GetKind() const override { return PassKindGraphics; }
	uint8_t GetQueue() const override { return m_queue; }
	void ForEachResourceUsage(UsageCallback callback) override
	{
		for (const auto& [resource, usage] : m_uses)
			callback(resource, usage);
	}
	uint8_t m_queue;
	// Plain pointers: the frame that holds the pass also holds the resources and keeps them alive.
	std::vector<std::pair<GFXResource*, uint32_t>> m_uses;
};

// Created once on the null backend. A failed Init leaves null for the rest of the run, so both
// benchmarks test for it before they build a frame.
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

struct Frame {
	std::vector<MOR::RCPtr<GFXResource>> m_resources;
	std::vector<MOR::RCPtr<TRenderPass>> m_passes;
	D3D12SubmissionQueue m_queue;
};

// Frames are cached by pass and queue count, so both benchmarks analyse the very same passes. The
// device must exist by now, as the resources are created on it. The returned reference stays valid
// because the map holds pointers to the frames.
Frame& MakeFrame(int passes, int queues)
{
	static std::map<std::pair<int, int>, std::unique_ptr<Frame>> frames;
	std::unique_ptr<Frame>& frame = frames[{passes, queues}];
	if (frame)
		return *frame;
	frame = std::make_unique<Frame>();
	// A different seed for each frame: 200 passes on one queue give 2001, 1000 passes on two give
	// 10002.
	std::mt19937 random(passes * 10 + queues);
	for (int i = 0; i < 2000; ++i) {
		GFXResourceDesc desc;
		desc.Init(kResourceBuffer);
		// Every fifth buffer lacks the persistent flag, which makes 400 of the 2000 transient.
		desc.m_flags = GFXResourceFlagUsageUAV | (i % 5 ? uint32_t(GFXResourceFlagPersistent) : 0u);
		desc.m_extent[0] = 0x10000;
		frame->m_resources.push_back(Device()->CreateResource(desc));
	}
	const uint32_t usages[] = {0x812, 0x411, 0x1001, 0x811};
	for (int p = 0; p < passes; ++p) {
		// With two queues about a third of the passes go to 0x80; with one queue no number is
		// drawn here.
		const uint8_t queue = queues == 2 && random() % 3 == 0 ? 0x80 : 0x40;
		auto* pass = new BenchPass(queue);
		// The draws are independent, so a pass may name the same resource twice.
		for (int u = 0; u < 4; ++u)
			pass->m_uses.emplace_back(frame->m_resources[random() % 2000],
									  UsageOnQueue(usages[random() % 4], queue));
		frame->m_passes.emplace_back(pass);
		frame->m_queue.m_items.emplace_back(frame->m_passes.back());
	}
	return *frame;
}

// Barriers are stored on the passes, which outlive an iteration and are shared by both benchmarks;
// without this each round would add to the last one's lists.
void ClearBarriers(Frame& frame)
{
	for (auto& pass : frame.m_passes)
		pass->m_passData->m_barriers.clear();
}

void BM_FrameAnalysis(benchmark::State& state)
{
	if (!Device()) {
		state.SkipWithError("no device");
		return;
	}
	Frame& frame = MakeFrame(int(state.range(0)), int(state.range(1)));
	auto* graph = static_cast<D3D12SubmissionGraph*>(Device()->m_graph.get());
	const std::vector<TSubmissionQueue*> queues{&frame.m_queue};
	std::vector<MOR::RCPtr<TRenderPass>> kept;
	std::deque<TransientRecord> records;
	for (auto _ : state) {
		ClearBarriers(frame);
		{
			// The inner scope ends the tracker's life within the timed part, before the records it
			// was given are cleared.
			ResourceDependencyTracker tracker(Device(), &graph->m_transientHeaps, &records);
			tracker.Analyse(queues, kept);
		}
		state.PauseTiming();
		// Detaches the recorded resources from their device data, so that the next iteration does
		// not start from this one's placements. Untimed, as it is the benchmark's own cleanup.
		for (TransientRecord& record : records)
			record.m_resource->m_deviceData = nullptr;
		records.clear();
		kept.clear();
		state.ResumeTiming();
	}
	state.SetComplexityN(state.range(0));
}

// Finds each usage's predecessor by scanning every earlier pass.
void BM_FrameAnalysisBruteForce(benchmark::State& state)
{
	if (!Device()) {
		state.SkipWithError("no device");
		return;
	}
	Frame& frame = MakeFrame(int(state.range(0)), int(state.range(1)));
	std::vector<BenchPass*> passes;
	// The cast holds because MakeFrame puts nothing but BenchPass objects in a frame.
	for (auto& pass : frame.m_passes)
		passes.push_back(static_cast<BenchPass*>(pass.get()));
	for (auto _ : state) {
		ClearBarriers(frame);
		for (size_t i = 0; i < passes.size(); ++i)
			for (const auto& [resource, usage] : passes[i]->m_uses) {
				const std::pair<GFXResource*, uint32_t>* previous = nullptr;
				// Walks back from pass i - 1 and stops at the nearest pass that uses the resource;
				// for i = 0 the body never runs. A resource not used before costs the full scan,
				// up to 999 * 4 = 3,996 comparisons for the last of 1000 passes.
				for (size_t j = i; j-- > 0 && !previous;)
					for (const auto& use : passes[j]->m_uses)
						if (use.first == resource)
							previous = &use;
				const uint32_t after = UsageState(usage);
				// A first use counts as coming from state 0.
				const uint32_t before = previous ? UsageState(previous->second) : 0;
				auto& barriers = passes[i]->m_passData->m_barriers;
				// The two tests are independent: a usage that changes both queue and state gets a
				// wait followed by a transition, and one that changes neither gets nothing.
				if (previous && UsageQueue(previous->second) != UsageQueue(usage))
					barriers.push_back({BarrierWait, nullptr, kNoState, kNoState, UsageQueue(usage),
										UsageQueue(previous->second), 1});
				if (before != after)
					barriers.push_back({BarrierTransition, resource->m_deviceData, before, after, 0, 0, kNoValue});
			}
		benchmark::DoNotOptimize(passes.data());
	}
	state.SetComplexityN(state.range(0));
}

// Applied to both benchmarks, so that each result has a counterpart for the same frame: 200 and
// 1000 passes, on one queue and on two.
void Args(benchmark::internal::Benchmark* b)
{
	for (int queues : {1, 2})
		for (int passes : {200, 1000})
			b->Args({passes, queues});
	b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_FrameAnalysis)->Apply(Args);
BENCHMARK(BM_FrameAnalysisBruteForce)->Apply(Args);

} // namespace
