/*
 * Checks the submission graph from queueing passes to freeing what a finished frame used, on a
 * null GPU whose calls can be logged, held back or made to fail. One set of tests drives whole
 * frames: queues go into the collecting frame, FinishFrame hands it over to Run, and WaitForRun
 * comes before the results are read. The other set feeds passes with declared usages straight to
 * the dependency tracker and reads the barrier records it leaves on each pass. In the per-frame
 * arrays index 0 holds the latest frame run and index 1 the one before it, which is kept until the
 * GPU is done with it.
 */
#include "BT/device/reSubmissionGraph.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "BT/shaders/btShaderCache.h"
#include "BT/device/reResourceDependencyTracker.h"
#include "BT/device/reSubmissionRecorder-d3d12.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "testSupport.h"

using namespace BT;

namespace {

// A pass that declares the usages it is given.
class UsagePass final : public D3D12Pass<TRenderPass> {
public:
	explicit UsagePass(uint8_t queue, bool recordsNothing = false) : m_queue(queue), m_recordsNothing(recordsNothing) {}
	EPassKind GetKind() const override { return PassKindGraphics; }
	uint8_t GetQueue() const override { return m_queue; }
	bool RecordsNothing() const override { return m_recordsNothing; }
	bool OverwritesResource(GFXResource* resource) const override { return resource == m_overwrites; }
	// Returning true makes AddPass drop the pass: it is neither appended nor told through
	// OnAddedToQueue.
	bool OnAddToQueue(TSubmissionQueue*) override { return m_replaces; }
	void OnAddedToQueue(TSubmissionQueue*) override { ++m_added; }
	// Usages are stored without a queue and tagged with the pass's own queue here, so one usage
	// number can serve passes on different queues.
	void ForEachResourceUsage(UsageCallback callback) override
	{
		for (auto& [resource, usage] : m_uses)
			callback(resource, UsageOnQueue(usage, m_queue));
	}
	// Returns the pass so that a test can build it and its usages in one expression. The stored
	// pair holds a reference to the resource.
	UsagePass* Use(GFXResource* resource, uint32_t usage)
	{
		m_uses.emplace_back(resource, usage);
		return this;
	}
	// Copies the records of one kind in the order the analysis wrote them. Tests that care about
	// the order between kinds read m_barriers directly.
	std::vector<PassBarrierRecord> Barriers(uint32_t kind) const
	{
		std::vector<PassBarrierRecord> found;
		for (const PassBarrierRecord& record : m_devicePassData.m_barriers)
			if (record.m_kind == kind)
				found.push_back(record);
		return found;
	}

	uint8_t m_queue;
	bool m_recordsNothing;
	bool m_replaces = false;
	GFXResource* m_overwrites = nullptr;
	int m_added = 0;
	std::vector<std::pair<MOR::RCPtr<GFXResource>, uint32_t>> m_uses;
};

// Counts its deletions.
struct Counted final : DeferredObject {
	// The frame is set by hand, so a test decides which deferred list the object falls into. The
	// counter is written by the destructor and must outlive the object.
	explicit Counted(uint64_t frame, int* deleted) : m_deleted(deleted) { m_lastUsedFrame = frame; }
	~Counted() override { ++*m_deleted; }
	int* m_deleted;
};

class SubmissionGraph : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		ASSERT_NE(MakeDevice(), nullptr);
		m_graph = static_cast<D3D12SubmissionGraph*>(m_device->m_graph.get());
	}

	MOR::RCPtr<GFXResource> Buffer(uint32_t flags, uint64_t size = 0x10000)
	{
		GFXResourceDesc desc;
		desc.Init(kResourceBuffer);
		desc.m_flags = flags;
		desc.m_extent[0] = uint32_t(size);
		return m_device->CreateResource(desc);
	}
	MOR::RCPtr<GFXResource> Texture(uint32_t flags, EDataFormat format = MOR::fmt_float32_c1)
	{
		GFXResourceDesc desc;
		desc.Init(kResourceTexture2D);
		desc.m_flags = flags;
		desc.m_format = format;
		desc.m_extent[0] = desc.m_extent[1] = 64;
		desc.m_extent[3] = 1;
		return m_device->CreateResource(desc);
	}
	// Runs the analysis over one queue of the passes, as Run does.
	std::vector<MOR::RCPtr<UsagePass>> Analyse(std::vector<UsagePass*> made)
	{
		std::vector<MOR::RCPtr<UsagePass>> passes(made.begin(), made.end());
		D3D12SubmissionQueue queue;
		for (auto& pass : passes)
			queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
		std::vector<MOR::RCPtr<TRenderPass>> kept;
		// The records go into the fixture's own list, not the graph's, so transient parts outlive
		// the tracker and can be inspected. The heaps are the graph's.
		ResourceDependencyTracker tracker(m_device, &m_graph->m_transientHeaps, &m_records);
		tracker.Analyse({&queue}, kept);
		m_groups = tracker.Groups().size();
		return passes;
	}
	void TearDown() override
	{
		// A transient resource's m_deviceData points at the part its record owns, so the links are
		// cut before the records go. The records in turn go before the base class tears down the
		// device whose heaps they use.
		for (TransientRecord& record : m_records)
			record.m_resource->m_deviceData = nullptr;
		m_records.clear();
		DeviceTest::TearDown();
	}

	D3D12SubmissionGraph* m_graph = nullptr;
	std::deque<TransientRecord> m_records;
	size_t m_groups = 0;
};

TEST_F(SubmissionGraph, AddPassAppendsUnlessThePassReplacesItself)
{
	D3D12SubmissionQueue queue;
	MOR::RCPtr<TRenderPass> replacing = new UsagePass(0x40);
	static_cast<UsagePass*>(replacing.get())->m_replaces = true;
	queue.AddPass(replacing);
	EXPECT_TRUE(queue.m_items.empty());
	EXPECT_EQ(static_cast<UsagePass*>(replacing.get())->m_added, 0);
	// A count of 1 shows that the queue kept no reference to the refused pass.
	EXPECT_EQ(replacing->RefCount(), 1);

	MOR::RCPtr<TRenderPass> copied = new UsagePass(0x40);
	queue.AddPass(copied);
	EXPECT_EQ(copied->RefCount(), 2);
	EXPECT_EQ(static_cast<UsagePass*>(copied.get())->m_added, 1);

	MOR::RCPtr<TRenderPass> moved = new UsagePass(0x40);
	// Taken before the move, which leaves the local pointer null. The queue's reference, the only
	// one left, keeps the pass alive for the checks below.
	TRenderPass* raw = moved;
	queue.AddPass(std::move(moved));
	EXPECT_EQ(moved.get(), nullptr);
	EXPECT_EQ(raw->RefCount(), 1);
	EXPECT_EQ(static_cast<UsagePass*>(raw)->m_added, 1);
	ASSERT_EQ(queue.m_items.size(), 2u);
	EXPECT_EQ(std::get<QueueItemPass>(queue.m_items[1]).get(), raw);
}

TEST_F(SubmissionGraph, FramesAdvanceAndAnEmptyFrameStillRunsAndSubmits)
{
	EXPECT_EQ(m_graph->m_collecting.m_number, 10u);
	EXPECT_EQ(m_graph->m_running.m_number, 9u);
	// Each frame end runs the cache's step, which takes up a load request.
	ShaderCache cache([]() -> ShaderProgram* { return nullptr; });
	m_graph->SetShaderCache(&cache);
	cache.RequestLoadAll();
	platform::nullgpu::SetCallLog(true);

	m_graph->FinishFrame();
	m_graph->WaitForRun();
	for (const std::string& line : platform::nullgpu::TakeCallLog())
		EXPECT_NE(line.rfind("Signal ", 0), 0u) << "the first frame end signals nothing: " << line;
	EXPECT_EQ(cache.requestFlags, 0u);
	EXPECT_EQ(m_graph->m_running.m_number, 10u);
	EXPECT_EQ(m_graph->m_collecting.m_number, 11u);
	ASSERT_EQ(m_graph->m_recorders[0].size(), 1u) << "a frame of no queues records and submits";
	EXPECT_TRUE(m_graph->m_recorders[1].empty());
	auto* recorder = static_cast<D3D12SubmissionRecorder*>(m_graph->m_recorders[0][0]);
	EXPECT_TRUE(recorder->m_graphics.m_entries.empty());
	EXPECT_TRUE(recorder->m_compute.m_entries.empty());

	cache.RequestLoadAll();
	m_graph->FinishFrame();
	m_graph->WaitForRun();
	// The second frame end is the first to signal, with the value 1. The recorder of the first
	// frame has moved to index 1 and the new one sits at index 0.
	EXPECT_EQ(m_graph->m_frameFence->m_object.m_value, 1u);
	EXPECT_EQ(m_graph->m_recorders[1].size(), 1u);
	EXPECT_EQ(m_graph->m_recorders[0].size(), 1u);
	EXPECT_EQ(cache.requestFlags, 0u);
	EXPECT_EQ(m_graph->m_collecting.m_number, 12u);
	m_graph->SetShaderCache(nullptr);
}

TEST_F(SubmissionGraph, RunRecordsEveryItemInOrderAndKeepsPassesForTheFrameEnd)
{
	// Notes the queue and resource slot 7 it is given, which shows that the temporal pass reached
	// the upscaler with its parameters intact.
	struct Upscaler final : TemporalUpscaler {
		void Dispatch(TSubmissionRecorder*, const uint8_t* queue, const TemporalDispatchParams& params) override
		{
			m_queue = *queue;
			m_output = params.m_resources[7];
		}
		uint8_t m_queue = 0;
		GFXResource* m_output = nullptr;
	} upscaler;
	g_TemporalUpscaler = &upscaler;
	const MOR::RCPtr<GFXResource> output = Buffer(GFXResourceFlagPersistent | GFXResourceFlagUsageUAV);

	TSubmissionQueue* queue = m_graph->m_createQueue();
	queue->m_graph = m_graph;
	queue->m_name = "BuildFrame";
	queue->AddBeginMarker("Scene", 0x40);
	queue->AddPass(MOR::RCPtr<TRenderPass>(m_graph->CreateGraphicsPass()));
	queue->AddTimestamp([](uint64_t, uint64_t) {}, 0x40);
	MOR::RCPtr<TRenderPass> temporal = m_graph->CreateTemporalPass(0x40);
	static_cast<TTemporalPass*>(temporal.get())->m_params.m_resources[7] = output;
	queue->AddPass(temporal);
	queue->AddEndMarker("Scene", 0x40);
	m_graph->m_collecting.m_queues.push_back(queue);
	m_graph->FinishFrame();
	m_graph->WaitForRun();
	// Cleared after WaitForRun, when Run no longer needs it, and before the first ASSERT, which
	// would leave the test early with the global still pointing at a dead local.
	g_TemporalUpscaler = nullptr;

	ASSERT_EQ(m_graph->m_recorders[0].size(), 1u);
	// One graphics list took both passes and the timestamp, and was closed.
	auto* recorder = static_cast<D3D12SubmissionRecorder*>(m_graph->m_recorders[0][0]);
	ASSERT_EQ(recorder->m_graphics.m_entries.size(), 1u);
	EXPECT_EQ(recorder->m_graphics.m_entries[0].m_state, D3D12SubmissionRecorder::Closed);
	ASSERT_EQ(recorder->m_graphics.m_timestamps.size(), 1u);
	EXPECT_EQ(recorder->m_graphics.m_timestamps[0]->m_object.m_used, 1u);
	EXPECT_TRUE(recorder->m_compute.m_entries.empty());
	EXPECT_EQ(upscaler.m_queue, 0x40);
	EXPECT_EQ(upscaler.m_output, output.get());
	// Only the graphics and the temporal pass count here; markers and timestamps are queue items
	// of their own.
	EXPECT_EQ(m_graph->m_passes[0].size(), 2u) << "the graph holds the frame's passes";
}

TEST_F(SubmissionGraph, DeferredObjectsGoOnceTheGpuIsDoneWithTheirFrame)
{
	int deleted = 0;
	// The collecting frame is 10 at this point, so the objects carry frames 10, 9, 8 and 11. Only
	// 10 and 9 have a list to wait in.
	const uint64_t collecting = m_graph->m_collecting.m_number;
	m_graph->DeferDelete(new Counted(collecting, &deleted));     // this frame's list
	m_graph->DeferDelete(new Counted(collecting - 1, &deleted)); // the previous list
	m_graph->DeferDelete(new Counted(collecting - 2, &deleted));
	m_graph->DeferDelete(new Counted(collecting + 1, &deleted));
	EXPECT_EQ(deleted, 2) << "older and newer objects go at once";

	m_graph->FinishFrame(); // no frame has run: nothing is proven done
	EXPECT_EQ(deleted, 2);
	m_graph->FinishFrame();
	// From the second frame end on, the count rises by one each time, so the two waiting lists are
	// emptied at different frame ends.
	EXPECT_EQ(deleted, 3);
	m_graph->FinishFrame();
	EXPECT_EQ(deleted, 4);
	m_graph->WaitForRun();
}

TEST_F(SubmissionGraph, TheCpuStaysAtMostOneFrameAhead)
{
	// In manual mode the GPU finishes nothing until CompleteGpuWork is called, so the wait of the
	// third frame end lasts as long as the test needs. The call log is switched on before the
	// thread starts so that the wait cannot be missed.
	platform::nullgpu::SetManualGpu(true);
	m_graph->FinishFrame();
	m_graph->FinishFrame(); // signals 1 and waits for nothing
	platform::nullgpu::SetCallLog(true);
	std::atomic<bool> done{false};
	std::thread third([&] {
		m_graph->FinishFrame();
		done = true;
	});
	// The third frame end waits on the CPU for the value the second signalled.
	const std::string fence = platform::nullgpu::ObjectLabel(m_graph->m_frameFence->m_object.m_fence);
	bool waiting = false;
	// Polling for the logged wait proves that the thread has reached it, so the check of done that
	// follows does not depend on timing.
	while (!waiting) {
		for (const std::string& line : platform::nullgpu::TakeCallLog())
			waiting |= line == "WaitOnCpu " + fence + " 1";
		std::this_thread::yield();
	}
	EXPECT_FALSE(done);
	// Completes the value 1 the thread is waiting for; the join would not return without it. The
	// third frame end then goes on to signal 2.
	platform::nullgpu::CompleteGpuWork();
	third.join();
	EXPECT_EQ(m_graph->m_frameFence->m_object.m_value, 2u);
	platform::nullgpu::SetManualGpu(false);
	m_graph->WaitForRun();
}

TEST_F(SubmissionGraph, AFailedSignalKeepsTheOlderFrameUntilALaterFrameEnd)
{
	m_graph->FinishFrame();
	m_graph->FinishFrame();
	m_graph->WaitForRun();
	int deleted = 0;
	// Two frame ends have moved the collecting frame from 10 to 12, so this object belongs to
	// frame 11 and goes into the previous frame's list.
	m_graph->DeferDelete(new Counted(m_graph->m_collecting.m_number - 1, &deleted));
	TSubmissionRecorder* older = m_graph->m_recorders[1].at(0);

	// Only the next Signal fails. With no new value to wait for, the older frame's recorders and
	// deferred objects must stay, although the next Run goes ahead and adds its recorder to index
	// 0 beside the one already there.
	platform::nullgpu::FailNext("Signal");
	m_graph->FinishFrame();
	m_graph->WaitForRun();
	EXPECT_EQ(deleted, 0);
	EXPECT_EQ(m_graph->m_frameFence->m_object.m_value, 1u) << "the counter stays";
	ASSERT_EQ(m_graph->m_recorders[1].size(), 1u);
	EXPECT_EQ(m_graph->m_recorders[1][0], older);
	EXPECT_EQ(m_graph->m_recorders[0].size(), 2u) << "the failed frame end still started the next Run";

	// This signal succeeds with 2, the value the failed one did not use, and the object held back
	// is deleted now.
	m_graph->FinishFrame();
	m_graph->WaitForRun();
	EXPECT_EQ(deleted, 1);
	EXPECT_EQ(m_graph->m_frameFence->m_object.m_value, 2u);
}

TEST_F(SubmissionGraph, DownloadListenersRunOnTheirQueueAndOtherPassesStay)
{
	struct Listener final : TDownloadPass::IListener {
		// The promise hands the thread's id back to the test. A promise can be set only once, so a
		// second call for the same pass would throw.
		void OnPassDone(TDownloadPass*, TDownloadRegion* const*, uint32_t) override { m_thread.set_value(std::this_thread::get_id()); }
		std::promise<std::thread::id> m_thread;
	} listener;
	auto* download = static_cast<TDownloadPass*>(m_graph->CreateDownloadPass(0x40));
	download->m_listener = &listener;
	EXPECT_EQ(download->m_listenerQueue, &MOR::RenderTasks);
	// A queue with a thread of its own makes the listener's thread differ from the test's. It is
	// declared after the listener and so is destroyed first, while the listener still exists.
	MOR::TaskQueue listeners("Listeners");
	listeners.SetThreadCount(1, 0x10000);
	download->m_listenerQueue = &listeners;
	std::vector<MOR::RCPtr<TRenderPass>> passes{m_graph->CreateGraphicsPass(), download};
	// Entries of download passes are emptied as their listeners are queued; the graphics pass
	// keeps its slot. Getting the future below blocks until the listener has run.
	m_graph->RunDownloadListeners(passes);
	EXPECT_NE(passes[0].get(), nullptr);
	EXPECT_EQ(passes[1].get(), nullptr);
	EXPECT_NE(listener.m_thread.get_future().get(), std::this_thread::get_id());
}

TEST_F(SubmissionGraph, FactoriesMapTheRequestedQueue)
{
	for (const bool computeQueue : {false, true}) {
		// With the compute queue switched off, a request for 0x80 falls back to 0x40. The copy
		// pass, asked for on 0xC0, ends up on 0x40 in both rounds.
		test::ScopedVar on(D3D12UseComputeQueue, computeQueue);
		const MOR::RCPtr<TRenderPass> graphics = m_graph->CreateGraphicsPass();
		const MOR::RCPtr<TRenderPass> compute = m_graph->CreateComputePass(0x80);
		const MOR::RCPtr<TRenderPass> copy = m_graph->CreateMemCopyPass(0xC0);
		EXPECT_EQ(graphics->GetQueue(), 0x40);
		EXPECT_EQ(compute->GetQueue(), computeQueue ? 0x80 : 0x40);
		EXPECT_EQ(copy->GetQueue(), 0x40);
		EXPECT_EQ(compute->GetKind(), PassKindCompute);
		EXPECT_NE(compute->m_passData, nullptr);
	}
	struct Case {
		uint32_t flags;
		uint32_t usage; // 0: no target
	};
	// A depth target wins over shader reads, and a render target wins over unordered access. A
	// texture with none of the three target flags still gets a clear pass, but one that declares
	// no usage.
	for (const Case c : {Case{GFXResourceFlagUsageDSV | GFXResourceFlagUsageSRV, 0x10A},
						 Case{GFXResourceFlagUsageRTV | GFXResourceFlagUsageUAV, 0x20A},
						 Case{GFXResourceFlagUsageUAV, 0x812}, Case{GFXResourceFlagUsageSRV, 0}, Case{0, 0}}) {
		const MOR::RCPtr<GFXResource> texture = Texture(
			GFXResourceFlagPersistent | c.flags,
			c.flags & GFXResourceFlagUsageDSV ? MOR::fmt_float_r32_uint_g8 : MOR::fmt_float32_c1);
		ASSERT_NE(texture.get(), nullptr);
		const MOR::RCPtr<TRenderPass> clear = m_graph->CreateClearPass(texture, 0x40);
		std::vector<uint32_t> usages;
		clear->ForEachResourceUsage([&](GFXResource* r, ResourcePassUsage u) {
			EXPECT_EQ(r, texture.get());
			usages.push_back(u);
		});
		EXPECT_EQ(usages, c.usage ? std::vector<uint32_t>{UsageOnQueue(c.usage, 0x40)} : std::vector<uint32_t>{})
			<< "flags " << c.flags;
	}
}

// --- The analysis ------------------------------------------------------------------------

TEST_F(SubmissionGraph, UsagesMapToStates)
{
	// Combined usages give combined states: 0x408 maps to 0x80 and 0x100 to 0x20, so 0x508 maps to
	// 0xA0. Likewise 0x40C gives 0xC0, the sum of 0x80 and 0x40. The last two combinations map to
	// 0.
	const std::pair<uint32_t, uint32_t> cases[] = {
		{0x0, 0xAC3},     {0x100, 0x20},    {0x102, 0x10}, {0x200, 0x4},    {0x408, 0x80},  {0x414, 0x40},
		{0x40C, 0xC0},    {0x508, 0xA0},    {0x504, 0x60}, {0x812, 0x8},    {0x1000, 0x1},  {0x2000, 0x1},
		{0x4000, 0x2},    {0x8001, 0},      {0x10001, 0x800}, {0x10002, 0x400}, {0x300, 0}, {0x18000, 0},
	};
	for (const auto& [usage, state] : cases)
		EXPECT_EQ(UsageState(UsageOnQueue(usage, 0x80)), state) << std::hex << usage;
}

TEST_F(SubmissionGraph, AGraphicsOnlyFrameIsOneGroup)
{
	const MOR::RCPtr<GFXResource> buffer = Buffer(GFXResourceFlagPersistent | GFXResourceFlagUsageUAV);
	auto passes = Analyse({(new UsagePass(0x40))->Use(buffer, 0x812), new UsagePass(0x40),
						   (new UsagePass(0x40))->Use(buffer, 0x409)});
	EXPECT_EQ(m_groups, 1u);
	// The first pass of a group carries a wait record even when there is nothing to wait for;
	// other queue 0 and kNoValue mark that case. The signal sits on the group's last pass, and the
	// pass between has neither.
	const auto waits = passes[0]->Barriers(BarrierWait);
	ASSERT_EQ(waits.size(), 1u);
	EXPECT_EQ(waits[0].m_queue, 0x40);
	EXPECT_EQ(waits[0].m_otherQueue, 0);
	EXPECT_EQ(waits[0].m_value, kNoValue);
	EXPECT_TRUE(passes[1]->Barriers(BarrierWait).empty());
	EXPECT_TRUE(passes[1]->Barriers(BarrierSignal).empty());
	const auto signals = passes[2]->Barriers(BarrierSignal);
	ASSERT_EQ(signals.size(), 1u);
	EXPECT_EQ(signals[0].m_value, 1u);
	// The read after the write is a transition, split around the pass between.
	ASSERT_EQ(passes[0]->Barriers(BarrierPostTransitionBegin).size(), 1u);
	const auto end = passes[2]->Barriers(BarrierTransitionEnd);
	ASSERT_EQ(end.size(), 1u);
	EXPECT_EQ(end[0].m_before, 0x8u);
	EXPECT_EQ(end[0].m_after, 0x80u);
}

TEST_F(SubmissionGraph, CrossQueueUsagesWaitUnlessBothOnlyReadABuffer)
{
	test::ScopedVar on(D3D12UseComputeQueue, true);
	const MOR::RCPtr<GFXResource> buffer = Buffer(GFXResourceFlagPersistent | GFXResourceFlagUsageUAV);
	struct Case {
		uint32_t first, second;
		bool waits;
	};
	// Unordered access on either side forces the wait, first or second, while the pairs of shader
	// reads go without. The wait record itself is there in each case; only its other queue and
	// value change.
	for (const Case c : {Case{0x409, 0x411, false}, Case{0x40C, 0x411, false}, Case{0x812, 0x411, true},
						 Case{0x409, 0x813, true}, Case{0x1001, 0x411, true}}) {
		auto passes = Analyse({(new UsagePass(0x40))->Use(buffer, c.first), (new UsagePass(0x80))->Use(buffer, c.second)});
		const auto waits = passes[1]->Barriers(BarrierWait);
		ASSERT_EQ(waits.size(), 1u);
		EXPECT_EQ(waits[0].m_otherQueue, c.waits ? 0x40 : 0) << std::hex << c.first << " " << c.second;
		EXPECT_EQ(waits[0].m_value, c.waits ? 1 : kNoValue);
		EXPECT_EQ(waits[0].m_queue, 0x80);
	}
}

TEST_F(SubmissionGraph, UnorderedAccessWritesInOneGroupGetABarrier)
{
	const MOR::RCPtr<GFXResource> buffer = Buffer(GFXResourceFlagPersistent | GFXResourceFlagUsageUAV);
	// Both passes use the same state, so no transition separates them. Two uses of 0x812 need the
	// barrier, placed on the second pass, while two uses of 0x811 do not.
	const std::pair<uint32_t, size_t> cases[] = {{0x812, 1}, {0x811, 0}};
	for (const auto& [usage, barriers] : cases) {
		auto passes = Analyse({(new UsagePass(0x40))->Use(buffer, usage), (new UsagePass(0x40))->Use(buffer, usage)});
		EXPECT_TRUE(passes[0]->Barriers(BarrierUav).empty());
		EXPECT_EQ(passes[1]->Barriers(BarrierUav).size(), barriers) << std::hex << usage;
	}
}

TEST_F(SubmissionGraph, ATextureReadOnTheComputeQueueIsReachedThroughCommon)
{
	test::ScopedVar on(D3D12UseComputeQueue, true);
	const MOR::RCPtr<GFXResource> texture =
		Texture(GFXResourceFlagPersistent | GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV);
	auto passes = Analyse({(new UsagePass(0x40))->Use(texture, 0x20A), (new UsagePass(0x80))->Use(texture, 0x411)});
	// The transition out of the render target state is put behind the graphics pass, since a D3D12
	// compute list cannot record it. From common, the first read on the compute queue promotes the
	// texture implicitly to 0x40, so the second pass needs no transition at all.
	const auto toCommon = passes[0]->Barriers(BarrierPostTransition);
	ASSERT_EQ(toCommon.size(), 1u);
	EXPECT_EQ(toCommon[0].m_before, 0x4u);
	EXPECT_EQ(toCommon[0].m_after, 0u);
	for (uint32_t kind : {BarrierTransition, BarrierTransitionBegin, BarrierTransitionEnd, BarrierPostTransition})
		EXPECT_TRUE(passes[1]->Barriers(kind).empty()) << "kind " << kind;
	EXPECT_EQ(passes[1]->Barriers(BarrierWait).at(0).m_otherQueue, 0x40);
	EXPECT_EQ(texture->m_deviceData->m_state, 0x40);
	EXPECT_TRUE(texture->m_deviceData->m_trackingBits & 2) << "promoted";
}

TEST_F(SubmissionGraph, TransientsWithDisjointLifetimesShareMemory)
{
	const MOR::RCPtr<GFXResource> first = Buffer(GFXResourceFlagUsageUAV);
	const MOR::RCPtr<GFXResource> second = Buffer(GFXResourceFlagUsageUAV);
	const MOR::RCPtr<GFXResource> third = Buffer(GFXResourceFlagUsageUAV);
	ASSERT_EQ(first->m_deviceData, nullptr);
	// The lifetimes are passes 0 to 1, 2 to 3, and 4 alone. None overlap, so the three buffers can
	// take the same heap address in turn.
	auto* overwriting = (new UsagePass(0x40))->Use(third, 0x812);
	overwriting->m_overwrites = third;
	auto passes = Analyse({(new UsagePass(0x40))->Use(first, 0x812), (new UsagePass(0x40))->Use(first, 0x409),
						   (new UsagePass(0x40))->Use(second, 0x812), (new UsagePass(0x40))->Use(second, 0x409),
						   overwriting});
	ASSERT_NE(first->m_deviceData, nullptr);
	ASSERT_NE(second->m_deviceData, nullptr);
	ASSERT_EQ(m_records.size(), 3u);
	EXPECT_EQ(m_records[0].m_part->m_heapAddress, m_records[1].m_part->m_heapAddress);
	EXPECT_EQ(m_records[1].m_part->m_heapAddress, m_records[2].m_part->m_heapAddress);
	EXPECT_NE(second->m_deviceData->m_resource, nullptr);

	const auto& barriers = passes[2]->m_devicePassData.m_barriers;
	ASSERT_GE(barriers.size(), 2u);
	// The order matters: until the activation the memory still belongs to the first buffer, so the
	// discard of the second one's contents has to follow it.
	EXPECT_EQ(barriers[0].m_kind, BarrierActivate);
	EXPECT_EQ(barriers[0].m_resource, second->m_deviceData);
	EXPECT_EQ(barriers[1].m_kind, BarrierDiscard);
	EXPECT_EQ(barriers[1].m_after, 0x8u);
	EXPECT_EQ(passes[4]->Barriers(BarrierActivate).size(), 1u);
	EXPECT_TRUE(passes[4]->Barriers(BarrierDiscard).empty()) << "the pass writes all of it";
}

TEST_F(SubmissionGraph, AFailedTransientPlacementIsLoggedAndItsBarriersStillWritten)
{
	const MOR::RCPtr<GFXResource> buffer = Buffer(GFXResourceFlagUsageUAV);
	test::LogCapture log;
	platform::nullgpu::FailNext("CreatePlacedResource");
	auto passes = Analyse({(new UsagePass(0x40))->Use(buffer, 0x812), (new UsagePass(0x40))->Use(buffer, 0x409)});
	EXPECT_NE(log.TakeLines().find("Failed to allocate transient GFX resource!"), std::string::npos);
	ASSERT_NE(buffer->m_deviceData, nullptr);
	// The part exists without a placed resource, so code that reads the barrier records has to
	// expect device data whose m_resource is null.
	EXPECT_EQ(buffer->m_deviceData->m_resource, nullptr);
	EXPECT_EQ(passes[0]->Barriers(BarrierActivate).size(), 1u);
	EXPECT_FALSE(passes[1]->m_devicePassData.m_barriers.empty());
}

TEST_F(SubmissionGraph, TransientPartsLiveUntilTheGpuIsDoneWithTheirFrame)
{
	const MOR::RCPtr<GFXResource> buffer = Buffer(GFXResourceFlagUsageUAV);
	TSubmissionQueue* queue = m_graph->m_createQueue();
	queue->m_graph = m_graph;
	queue->AddPass(MOR::RCPtr<TRenderPass>((new UsagePass(0x40))->Use(buffer, 0x812)));
	m_graph->m_collecting.m_queues.push_back(queue);
	m_graph->FinishFrame();
	m_graph->WaitForRun();
	ASSERT_EQ(m_graph->m_transientRecords[0].size(), 1u);
	EXPECT_EQ(buffer->m_deviceData, m_graph->m_transientRecords[0][0].m_part.get());

	// The record moves to index 1 with its part, because the GPU may still be using the memory.
	// The buffer itself is unlinked and free to get a new part in a later frame.
	m_graph->FinishFrame(); // the link goes, the part stays
	m_graph->WaitForRun();
	EXPECT_EQ(buffer->m_deviceData, nullptr);
	EXPECT_EQ(m_graph->m_transientRecords[1].size(), 1u);
	m_graph->FinishFrame();
	m_graph->WaitForRun();
	EXPECT_TRUE(m_graph->m_transientRecords[1].empty());
}

} // namespace

namespace {

TEST_F(SubmissionGraph, AQueueSplitsWhereAnotherQueueConsumesItsWork)
{
	test::ScopedVar on(D3D12UseComputeQueue, true);
	const MOR::RCPtr<GFXResource> buffer = Buffer(GFXResourceFlagPersistent | GFXResourceFlagUsageUAV);
	const MOR::RCPtr<GFXResource> other = Buffer(GFXResourceFlagPersistent | GFXResourceFlagUsageUAV);
	auto passes = Analyse({(new UsagePass(0x40))->Use(buffer, 0x812), (new UsagePass(0x80))->Use(buffer, 0x411),
						   (new UsagePass(0x40))->Use(other, 0x812)});
	// Pass 0 has to end its group so that its signal of 1 can go out before the 0x80 pass runs.
	// Pass 2 therefore starts a new group on the same queue, which signals 2 and waits for
	// nothing, as it shares no resource with the other queue.
	EXPECT_EQ(m_groups, 3u);
	const auto first = passes[0]->Barriers(BarrierSignal);
	const auto last = passes[2]->Barriers(BarrierSignal);
	ASSERT_EQ(first.size(), 1u);
	ASSERT_EQ(last.size(), 1u);
	EXPECT_EQ(first[0].m_value, 1u);
	EXPECT_EQ(last[0].m_value, 2u);
	const auto waits = passes[1]->Barriers(BarrierWait);
	ASSERT_EQ(waits.size(), 1u);
	EXPECT_EQ(waits[0].m_otherQueue, 0x40);
	EXPECT_EQ(waits[0].m_value, 1u);
	EXPECT_EQ(passes[2]->Barriers(BarrierWait).at(0).m_value, kNoValue);
}

} // namespace
