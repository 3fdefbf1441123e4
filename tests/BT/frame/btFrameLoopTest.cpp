/*
 * Runs whole frames through RenderScene on a null GPU and checks what they built, handed over and
 * published. The fixture sets small buffers and a headless monitor before EngineInit, then
 * installs one view and hooks in g_FrameFeatures that note their steps. A test changes engine
 * fields, config variables or hooks, renders, and reads counters, the noted steps or the names of
 * the queues given to the graph. Hooks carry no captures, so they share data with the tests
 * through statics. Config variables and features are global and outlive a test, so they are put
 * back afterwards.
 */
#include "BT/frame/btFrameBuildingTask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "BT/debug/luaBTEngine.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/frame/btFrameConstants.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameUtils.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderTypes.h"
#include "BT/shaders/reShaderEnv.h"
#include "MOR/core/appStartup.h"
#include "VEX/input/appTerminal.h"
#include "VEX/input/appWindow.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geViews.h"
#include "platform/window.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/testSupport.h"

namespace {

// What the frame's sub-tasks did, in order, with the queue each wrote to.
std::mutex s_frameLoopLock;
std::vector<std::string> s_frameLoopSteps;

// Sub-tasks of a frame can run in parallel, and unguarded push_back calls on one vector would be a
// data race.
void NoteFrameStep(const std::string& step)
{
	std::lock_guard guard(s_frameLoopLock);
	s_frameLoopSteps.push_back(step);
}

// The name may be null, and building a std::string from a null pointer is undefined.
std::string QueueName(const BT::TSubmissionQueue& queue) { return queue.m_name ? queue.m_name : "?"; }

// A headless engine on the null GPU with one view; the frame's features note
// what they do.
class FrameLoopTest : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		test::UseOneHeadlessMonitor(1920, 1080);
		// The sizes, like the buffer limits below, have to be in place before EngineInit reads the
		// configuration.
		VEX::ConfigWidth.m_value = 640;
		VEX::ConfigHeight.m_value = 360;
		m_savedFeatures = BT::g_FrameFeatures;
		s_frameLoopSteps.clear();
		// Small per-frame buffers keep the null GPU's frames quick.
		m_savedBones = BT::BonesMemory.m_value;
		m_savedChunk = BT::CBChunkSize.m_value;
		BT::BonesMemory.m_value = BT::CBChunkSize.m_value = 65536;
		// The start rewrites the interface and adapter it used.
		m_savedApi = BT::GraphicsApi.m_value;
		m_savedAdapter = BT::GraphicsAdapterIndex.m_value;
		BT::g_FrameFeatures.m_recordPostProcessClear = [](BT::TSubmissionQueue& queue) {
			NoteFrameStep("clear " + QueueName(queue));
			// The marker gives the queue some content, because queues with nothing recorded are
			// dropped before the handover.
			queue.AddBeginMarker("clear", BT::kQueueGraphics);
		};
		BT::g_FrameFeatures.m_recordPostProcess = [](BT::TSubmissionQueue& queue) {
			NoteFrameStep("post " + QueueName(queue));
			return false;
		};
		BT::g_FrameFeatures.m_recordHistogram = [](BT::TSubmissionQueue&) { NoteFrameStep("histogram"); };
		// Allocated on the heap so that TearDown can destroy it at a chosen point, after the UI
		// resources and before the base fixture's teardown.
		m_engine = new BT::RenderEngine();
		BT::g_RenderEngine.store(m_engine);
		ASSERT_TRUE(BT::EngineInit(*m_engine));
		m_savedViews = VEX::g_ViewSet;
		VEX::g_ViewSet = &m_views;
		m_views.SetCount(1);
	}
	void TearDown() override
	{
		VEX::g_ViewSet = m_savedViews;
		// The UI renderer's resources go with the engine's device.
		m_savedFeatures.m_releaseUI();
		// The UI was released just before, through the saved table, so hooks swapped by a test do
		// not affect it.
		delete m_engine;
		BT::g_RenderEngine.store(nullptr);
		BT::g_FrameFeatures = m_savedFeatures;
		BT::BonesMemory.m_value = m_savedBones;
		BT::CBChunkSize.m_value = m_savedChunk;
		BT::GraphicsApi.m_value = m_savedApi;
		BT::GraphicsAdapterIndex.m_value = m_savedAdapter;
		VEX::ConfigWidth.m_value = VEX::ConfigHeight.m_value = 0;
		platform::ShutdownWindowing();
		VEX::SetMainThreadId(0);
		DeviceTest::TearDown();
	}

	// The names of the queues the last frame handed to the graph, in order.
	std::vector<std::string> HandedOver()
	{
		// Waiting comes before the list is read, so that m_running holds the last frame's queues
		// and no run is still under way.
		auto* graph = static_cast<BT::D3D12SubmissionGraph*>(m_engine->m_device->m_graph.get());
		graph->WaitForRun();
		std::vector<std::string> names;
		for (const BT::TSubmissionQueue* queue : graph->m_running.m_queues)
			names.push_back(QueueName(*queue));
		return names;
	}

	BT::RenderEngine* m_engine = nullptr;
	BT::FrameFeatures m_savedFeatures;
	int64_t m_savedBones = 0, m_savedChunk = 0;
	std::string m_savedApi;
	int64_t m_savedAdapter = 0;
	VEX::ViewSet m_views;
	VEX::ViewSet* m_savedViews = nullptr;
};

TEST_F(FrameLoopTest, EveryViewIsBuiltButOnlyTheLastPresentsAndTheStampSkipsZero)
{
	m_views.m_viewCount = 3; // the frame only counts them
	// 65535 is the largest 16-bit stamp. One more would wrap to 0, which is skipped, so the first
	// cycle of views gets stamp 1 and the second gets 2.
	m_engine->m_frameStamp.store(65535);
	const int32_t before = m_engine->m_presentedFrames.load();
	// Counts of presented frames after each run: with three views, runs 2 and 5 build the last
	// view and present.
	const int32_t expected[] = {0, 0, 1, 1, 1, 2};
	for (int32_t run = 0; run < 6; ++run) {
		BT::RenderScene();
		EXPECT_EQ(m_engine->m_presentedFrames.load() - before, expected[run]) << "run " << run;
		EXPECT_EQ(m_engine->m_builtViewIndex, run % 3) << "run " << run;
		EXPECT_EQ(m_engine->m_frameStamp.load(), run < 3 ? 1 : 2) << "the stamp moves once per cycle, 0 skipped";
	}
	EXPECT_EQ(m_engine->m_completedFrameStamp.load(), 2);
	m_views.m_viewCount = 1;
}

TEST_F(FrameLoopTest, AMovieFrameIsBuiltOnlyOnRequest)
{
	m_engine->m_movieMode = true;
	const int32_t before = m_engine->m_presentedFrames.load();
	const uint16_t stamp = m_engine->m_frameStamp.load();
	BT::RenderScene();
	EXPECT_EQ(m_engine->m_presentedFrames.load(), before);
	EXPECT_EQ(m_engine->m_frameStamp.load(), stamp) << "nothing was built";
	// The frame uses the request up, so another movie frame needs the flag set again.
	m_engine->m_movieFrameRequested.store(true);
	BT::RenderScene();
	EXPECT_EQ(m_engine->m_presentedFrames.load(), before + 1);
	EXPECT_FALSE(m_engine->m_movieFrameRequested.load());
}

TEST_F(FrameLoopTest, ALoadingFrameCountsAPresentButPublishesNoTimes)
{
	// 123 and 0 are markers: if they are unchanged after the loading frame, that frame wrote
	// neither variable.
	BT::GameTimePresented.m_value = 123;
	BT::PreciseTicksPresented.m_value = 0;
	const int32_t before = m_engine->m_presentedFrames.load();
	BT::RenderLoadingScene();
	EXPECT_EQ(m_engine->m_presentedFrames.load(), before + 1);
	EXPECT_EQ(BT::GameTimePresented.m_value, 123);
	EXPECT_EQ(BT::PreciseTicksPresented.m_value, 0);
	BT::RenderScene();
	EXPECT_NE(BT::PreciseTicksPresented.m_value, 0) << "a scene frame publishes";
	EXPECT_EQ(BT::GameTimePresented.m_value, VEX::GameTime());
	BT::GameTimePresented.m_value = 0;
	BT::PreciseTicksPresented.m_value = 0;
}

TEST_F(FrameLoopTest, QueuesGoToTheGraphInTheirFixedOrderAndEmptyOnesAreDropped)
{
	// Static because the hook below cannot capture, and because the graph and the frame still use
	// the queue and task after the hook returns.
	static BT::TSubmissionQueue* s_splatQueue;
	static MOR::Task s_splatTask;
	// The hook makes its extra queue from the graph of the queue it was given. The frame learns of
	// it through the splats list, which also fixes its place after "Update".
	BT::g_FrameFeatures.m_updateTerrain = [](BT::TSubmissionQueue& queue, std::vector<BT::TFrameSplatTask>& splats) {
		queue.AddBeginMarker("terrain", BT::kQueueGraphics);
		s_splatQueue = queue.m_graph->CreateQueue("Splat");
		s_splatQueue->AddBeginMarker("splat", BT::kQueueGraphics);
		splats.push_back({&s_splatTask, s_splatQueue});
	};
	BT::g_FrameFeatures.m_captureBillboards = [](BT::TSubmissionQueue& queue) {
		queue.AddBeginMarker("billboards", BT::kQueueGraphics);
	};
	// The UI uploads its vertices and constants into "Update" every frame;
	// the start-up queue goes with the first frame.
	BT::g_FrameFeatures.m_buildUISceneTask = [](BT::TSubmissionQueue&) -> MOR::Task* { return nullptr; };
	BT::g_FrameFeatures.m_recordUI = [](BT::TSubmissionQueue&) {};
	// Two frames are rendered because the first also carries the start-up queue; HandedOver then
	// reports the second.
	BT::RenderScene();
	BT::RenderScene();
	const std::vector<std::string> all = {"RenderScene", "BuildFrame", "Update", "Splat", "MainScene", "PostProcess",
										  "Present"};
	EXPECT_EQ(HandedOver(), all);

	// Without terrain "Update" stays empty.
	BT::g_FrameFeatures.m_updateTerrain = m_savedFeatures.m_updateTerrain;
	BT::g_FrameFeatures.m_captureBillboards = m_savedFeatures.m_captureBillboards;
	BT::RenderScene();
	// With both hooks back to their defaults nothing is recorded into "Update" and no "Splat"
	// queue is created, so both names disappear.
	const std::vector<std::string> some = {"RenderScene", "BuildFrame", "MainScene", "PostProcess", "Present"};
	EXPECT_EQ(HandedOver(), some);
}

// The present step (the histogram) and the post-process step run in
// parallel; the clear comes first in "PostProcess", or early in "BuildFrame"
// before the dispatch that starts them both.
TEST_F(FrameLoopTest, TheEarlyClearRunsBeforeTheDispatchInBuildFrame)
{
	// A null firstStep means that no early clear is expected and the clear must show up in
	// "PostProcess" instead.
	struct Case {
		int64_t clearEarly;
		const char* firstStep;
		std::vector<std::string> postProcessSteps;
	} cases[] = {
		{0, nullptr, {"clear PostProcess", "post PostProcess"}},
		{1, "clear BuildFrame", {"post PostProcess"}},
	};
	for (const Case& c : cases) {
		// Scoped to one pass of the loop, so the setting is back to its old value before the next
		// case starts.
		test::ScopedVar early(BT::PostProcessClearEarly, c.clearEarly);
		s_frameLoopSteps.clear();
		BT::RenderScene();
		std::vector<std::string> steps = s_frameLoopSteps;
		ASSERT_FALSE(steps.empty());
		if (c.firstStep) {
			EXPECT_EQ(steps.front(), c.firstStep);
			steps.erase(steps.begin());
		}
		// The histogram runs in parallel with the post-process, so its place in the list can vary.
		// It is taken out and must have occurred exactly once; the remaining steps have a fixed
		// order.
		EXPECT_EQ(std::erase(steps, "histogram"), 1u) << "clear early " << c.clearEarly;
		EXPECT_EQ(steps, c.postProcessSteps) << "clear early " << c.clearEarly;
	}
}

// A sky program whose reflection declares an empty "FrameParams" block of
// the given size.
struct SizedFrameParamsProgram {
	// The struct has a size but no members, since the test looks at the size of the upload and not
	// its contents. The handle points into the object, so it must not move while in use.
	explicit SizedFrameParamsProgram(uint32_t size) : program(0)
	{
		BT::InitBuiltInTypes(program.types);
		BT::ShaderType layout;
		layout.kind = BT::kTypeStruct;
		layout.size = size;
		const uint16_t index = BT::AddType(program.types, layout);
		program.bindings = {{MOR::StrID("FrameParams"), BT::kBindConstantBuffer, 0, 1, 1, index}};
		handle.program.store(&program);
		handle.pending.store(0);
	}
	BT::D3D12ShaderProgram program;
	BT::ProgramHandle handle;
};
BT::ProgramHandle* s_loopSkyProgram = nullptr;

TEST_F(FrameLoopTest, TheFrameParamsBufferHasAFloorAndNeverShrinks)
{
	BT::g_FrameFeatures.m_skyProgram = [] { return s_loopSkyProgram; };
	SizedFrameParamsProgram small(1000), large(2000);
	// The order of the cases matters, because the buffer carries over: a block of 1000 is raised
	// to 1220, no program leaves 1220, 2000 grows it, and going back to 1000 keeps 2000.
	const struct {
		BT::ProgramHandle* sky;
		size_t size;
	} cases[] = {{&small.handle, 1220}, {nullptr, 1220}, {&large.handle, 2000}, {&small.handle, 2000}};
	for (const auto& c : cases) {
		s_loopSkyProgram = c.sky;
		BT::RenderScene();
		EXPECT_EQ(m_engine->m_frameParamsUpload.size(), c.size) << "block of " << BT::FrameParamsBlockSize();
	}
	s_loopSkyProgram = nullptr;
}

TEST_F(FrameLoopTest, ASwitchedShadowMapInvalidatesOnlyInTheFrameOfTheSwitch)
{
	test::ScopedVar size(BT::ShadowmapSize, int64_t(2048));
	test::ScopedVar shadows(BT::Shadowmap, int64_t(1));
	struct Step {
		// The first frame counts as a switch even with the value 1, as there is no earlier frame
		// to match. After that, a repeated value invalidates nothing.
		int64_t shadowmap;
		bool invalidated;
	} steps[] = {{1, true}, {1, false}, {0, true}, {0, false}};
	for (const Step& step : steps) {
		BT::Shadowmap.m_value = step.shadowmap;
		BT::RenderScene();
		// The main view's preparation takes the frame's requests over.
		const BT::RenderInvalidation& frame = m_engine->m_frameInvalidation;
		// Packs the two fields in the layout of kInvalidateShadowSwitch: recreate bits from bit
		// 16, state bits from bit 32. The casts come first because shifting a 32-bit value by 32
		// is undefined.
		const uint64_t taken = uint64_t(frame.m_recreate) << 16 | uint64_t(frame.m_state) << 32;
		EXPECT_EQ(taken & BT::kInvalidateShadowSwitch, step.invalidated ? BT::kInvalidateShadowSwitch : 0u)
			<< "shadow map " << step.shadowmap;
	}
	// 0x18000 is bits 15 and 16 of the state part, so they land on bits 47 and 48 of the combined
	// value.
	EXPECT_EQ(BT::kInvalidateShadowSwitch >> 32, 0x18000u);
	EXPECT_EQ((BT::kInvalidateShadowSwitch >> 16) & 0xFFFF, 0x7FFFu);
}

TEST_F(FrameLoopTest, CancelledRenderingFollowsTheSkipCountThenTheGameTime)
{
	// The end time already lies 1 ms in the past, so the skip count alone decides: two frames are
	// cancelled and the third is not.
	m_engine->m_cancelUntil = VEX::GameTime() - 1;
	m_engine->m_cancelSkipFrames = 2;
	const bool skipped[] = {true, true, false};
	for (bool cancelled : skipped) {
		BT::RenderScene();
		EXPECT_EQ(m_engine->m_renderingCancelled, cancelled);
	}
	// Cancelled while the game time is at most 999 ms short of the end.
	const struct {
		int32_t until;
		bool cancelled;
	} cases[] = {{-1, false}, {0, true}, {999, true}, {1000, false}};
	// The skip count is used up by now, so these cases depend on the time alone. The end itself
	// still cancels, while an end 1000 ms ahead is too far away to count.
	for (const auto& c : cases) {
		m_engine->m_cancelUntil = VEX::GameTime() + c.until;
		BT::RenderScene();
		EXPECT_EQ(m_engine->m_renderingCancelled, c.cancelled) << c.until;
	}
}

// The scripts' cancel functions, each followed by frame ends: the flag after
// the call, then after each frame end.
TEST_F(FrameLoopTest, ScriptCancelsHoldUntilTheFrameEndsClearThem)
{
	// The frames publish their timings: later tests expect the defaults.
	test::ScopedVar cpu(BT::RenderStatsFrameTimeCPU, int64_t(BT::RenderStatsFrameTimeCPU.m_value));
	// Each scope is given the value the variable already has, so its one effect is to restore that
	// value after the test.
	test::ScopedVar gpu(BT::RenderStatsFrameTimeGPU, int64_t(BT::RenderStatsFrameTimeGPU.m_value));
	test::ScopedVar scene(BT::RenderStatsExecuteTimeGPUScene, int64_t(BT::RenderStatsExecuteTimeGPUScene.m_value));
	test::LuaState lua;
	for (const char* name : {"CancelRendering", "CancelRenderingSkipFrames", "ResumeRendering"})
		for (const luaL_Reg& entry : BT::BTEngineGlobalFunctions())
			if (!strcmp(entry.name, name))
				lua_register(lua, name, entry.func);
	VEX::GameSession session;
	VEX::GameSession* const wasSession = VEX::g_GameSession;
	VEX::g_GameSession = &session;
	const int32_t wasTime = VEX::GameTimeScheduler.m_time;
	// Script cancels end at a game time, so the test drives the clock itself and adds the step of
	// each case.
	VEX::GameTimeScheduler.m_time = 10000;
	// In the first case the end is 500 ms ahead. Steps of 150 leave 350, 200 and 50 ms, all still
	// cancelled, and the fourth passes the end. An end 1500 ms ahead is beyond the 999 ms limit,
	// so the first frame end clears the flag; a pause clears it there too.
	const struct {
		const char* code;
		bool paused;
		// A cancel of 0 ends at the current time, which still counts as cancelled, so those cases
		// need a step of 1 ms to pass it.
		int32_t step;                 // game time added before each frame end
		std::vector<bool> cancelled;  // after the call, then after each frame end
	} cases[] = {
		{"CancelRendering(500)", false, 150, {true, true, true, true, false}},
		{"CancelRendering(1500)", false, 0, {true, false}},
		{"CancelRendering(500)", true, 0, {true, false}},
		{"CancelRendering('500')", false, 1, {true, false}}, // a text counts as 0
		{"CancelRendering(nil)", false, 1, {true, false}},
		{"ResumeRendering()", false, 0, {false, false}},
		{"ResumeRendering(2)", false, 0, {true, true, true, false}},
		{"CancelRenderingSkipFrames(1)", false, 0, {true, true, false}},
	};
	for (const auto& c : cases) {
		// A skip count or end time left by the previous case would change the result of this one.
		m_engine->m_cancelUntil = m_engine->m_cancelSkipFrames = 0;
		m_engine->m_renderingCancelled = false;
		session.m_gamePause = c.paused ? 1 : 0;
		ASSERT_EQ(lua.Run(c.code), "") << c.code;
		// Entry 0 is the state right after the script call, before a frame is rendered. For later
		// entries the clock moves first, because the frame compares it with the end time.
		for (size_t frame = 0; frame < c.cancelled.size(); ++frame) {
			if (frame > 0) {
				VEX::GameTimeScheduler.m_time += c.step;
				BT::RenderScene();
			}
			EXPECT_EQ(m_engine->m_renderingCancelled, c.cancelled[frame]) << c.code << " frame " << frame;
		}
		session.m_gamePause = 0;
	}

	// A skip count only grows, and only while frames are asked for.
	ASSERT_EQ(lua.Run("ResumeRendering(5) CancelRenderingSkipFrames(3) CancelRenderingSkipFrames(0)"), "");
	// The request for 3 does not lower the 5, and the request for 0 leaves it alone; the 7 below
	// is larger and replaces it.
	EXPECT_EQ(m_engine->m_cancelSkipFrames, 5);
	ASSERT_EQ(lua.Run("CancelRenderingSkipFrames(7)"), "");
	EXPECT_EQ(m_engine->m_cancelSkipFrames, 7);
	ASSERT_EQ(lua.Run("ResumeRendering()"), "");
	VEX::GameTimeScheduler.m_time = wasTime;
	VEX::g_GameSession = wasSession;
}

TEST(FrameBuilding, TheViewClocksStepAtMostOneSecond)
{
	// There are 100000 ticks to a second, so 50000 gives 0.5, while 300000 would be 3 seconds and
	// is cut to 1.
	const struct {
		int64_t ticks;
		float step;
	} cases[] = {{0, 0.0f}, {50000, 0.5f}, {100000, 1.0f}, {300000, 1.0f}};
	for (const auto& c : cases)
		EXPECT_FLOAT_EQ(BT::ViewClockStep(c.ticks), c.step) << c.ticks;
}

} // namespace
