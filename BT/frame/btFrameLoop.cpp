// The frame loop: one scene or loading-screen frame per main-loop iteration,
// on the main thread.
#include <algorithm>
#include <chrono>
#include <thread>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameBuildingTask.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btFrameUtils.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "BT/resources/crResource.h"
#include "VEX/input/appMonitor.h"
#include "VEX/input/appWindow.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaThreads.h"
#include "VEX/serial/asyncLuaOp.h"
#include "MOR/core/appStartup.h"
#include "MOR/core/appRegistry.h"

namespace BT {

namespace {

inline constexpr char kStoppingAfterQuit[] = "\n\nStopping the game threads after receiving WM_QUIT.\n\n";

// Ticks of 1/100000 s, the unit of the pacing deadline and of the published statistics, so 1667 is
// 16.67 ms.
int64_t FrameLoopTicks() { return int64_t(MOR::GetPreciseTicks(kFrameTicksPerSecond)); }

// Hands a queue that recorded something to the graph; destroys it otherwise.
void HandOverFrameQueue(TSubmissionQueue* queue)
{
	// RenderScene passes on whatever the building task left, and a queue it did not make is null.
	if (!queue)
		return;
	// Either way the caller's pointer is spent after this call; whoever still needs the graph
	// reads it from the queue beforehand, as EndFrame and EndLoadingFrame do.
	if (queue->m_items.empty())
		delete queue;
	else
		queue->m_graph->HandOver(queue);
}

// The frame's start and end timestamps: whichever callback comes second
// feeds the GPU execution time. A frame without both results gives no sample.
void AddFrameBeginTimestamp(RenderEngine& engine, TSubmissionQueue& queue)
{
	// The number pairs this stamp with the end stamp of the same frame. It advances here and
	// AddFrameEndTimestamps only reads it, so the begin stamp has to be added first.
	const int32_t frame = ++engine.m_gpuFrameNumber;
	queue.AddTimestamp(
		[&engine, frame](uint64_t timestamp, uint64_t frequency) {
			// The old stamp stays with its old frame number, so the other callback finds no match
			// and adds no sample.
			if (!frequency)
				return;
			engine.m_gpuBegin = {int64_t(timestamp), int64_t(frequency), frame};
			if (engine.m_gpuEnd.m_frame == frame)
				AccumulateRenderStat(engine.m_gpuExecStat, RenderStatsExecuteTimeGPUScene,
									 GpuIntervalTicks(timestamp, uint64_t(engine.m_gpuEnd.m_timestamp), frequency));
		},
		kQueueGraphics);
}

// The frame's end timestamps, then the CPU frame time.
void AddFrameEndTimestamps(RenderEngine& engine, TSubmissionQueue& queue)
{
	const int32_t frame = engine.m_gpuFrameNumber;
	queue.AddTimestamp(
		[&engine, frame](uint64_t timestamp, uint64_t frequency) {
			if (!frequency)
				return;
			engine.m_gpuEnd = {int64_t(timestamp), int64_t(frequency), frame};
			if (engine.m_gpuBegin.m_frame == frame)
				AccumulateRenderStat(engine.m_gpuExecStat, RenderStatsExecuteTimeGPUScene,
									 GpuIntervalTicks(uint64_t(engine.m_gpuBegin.m_timestamp), timestamp, frequency));
		},
		kQueueGraphics);
	// A second stamp measures from one frame's end to the next. A previous stamp of 0 makes
	// GpuIntervalTicks return 0, which AccumulateRenderStat drops.
	queue.AddTimestamp(
		[&engine](uint64_t timestamp, uint64_t frequency) {
			if (!frequency)
				return;
			const int64_t previous = std::exchange(engine.m_lastGpuEndTimestamp, int64_t(timestamp));
			AccumulateRenderStat(engine.m_gpuFrameStat, RenderStatsFrameTimeGPU,
								 GpuIntervalTicks(uint64_t(previous), timestamp, frequency));
		},
		kQueueGraphics);
	// Counted from the end of the last present. Both callers come here before PaceFrame, so the
	// wait for the deadline is not part of the CPU time.
	const int32_t cpu = int32_t(FrameLoopTicks() - engine.m_presentTime);
	AccumulateRenderStat(engine.m_cpuFrameStat, RenderStatsFrameTimeCPU, cpu);
	engine.m_cpuFrameTime = cpu;
}

// The frame's back buffer, registered with the device.
void AcquireFrameBackBuffer(RenderEngine& engine)
{
	// Without a swap chain the reference is null, and the clear and overlay passes are then left
	// out.
	engine.m_backBuffer = engine.m_swapchain ? AcquireBackBuffer(engine.m_swapchain.get()) : MOR::RCPtr<GFXResource>();
}

// The loaders hand their pending uploads over, ahead of the frame's queues,
// and the request thread looks at its queue at least once a frame.
void HandOverLoaderUploads()
{
	if (MOR::ResourceManager* resources = MOR::g_ResourceManager.load()) {
		for (const auto& loader : resources->GetTypeLoaders())
			loader->OnFrame();
		resources->SignalRequestThread();
	}
}

void UpdateWindowsIme()
{
	if (VEX::AppWindow* w = VEX::g_MainWindow.load())
		w->UpdateIme();
}

// The quit message only raises the flag: the frame still ends normally.
void PumpFrameMessages()
{
	if (VEX::PumpMessages())
		return;
	VEX::g_Quit.store(true);
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print(kStoppingAfterQuit);
}

// Runs the deferred GPU work on the queue when any is pending.
void RunPendingExecDelayed(TSubmissionQueue* queue)
{
	if (!ExecDelayedPending())
		return;
	FlipExecDelayed();
	RunExecDelayed(queue);
}

// What the swap chain is, for the game thread.
void NoteFrameSwapChain(RenderEngine& engine)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device || !engine.m_swapchain)
		return;
	uint32_t width = 0, height = 0;
	if (ISwapchain* swapchain = device->GetNativeResource(engine.m_swapchain.get()))
		swapchain->GetBackBufferSize(&width, &height);
	// PaceFrame reads this flag back to decide whether the display's refresh rate already limits
	// the frame.
	engine.m_swapChain.m_flags.store(engine.m_swapchain->m_desc.m_extent[3] & 1 ? kSwapChainVsync : 0);
	engine.m_swapChain.m_width.store(int32_t(width));
	engine.m_swapChain.m_height.store(int32_t(height));
}

// Publishing stores only a changed value.
void PublishFrameValue(VEX::LuaInt& variable, int64_t value)
{
	if (variable.m_value != value)
		variable.Set(value);
}

TSubmissionGraph* FrameGraph()
{
	RenderDevice* device = g_RenderDevice.load();
	return device ? device->m_graph.get() : nullptr;
}

} // namespace

// Waits out the deadline the previous frame set and sets the next one. A cap of 60 gives 100000 /
// 60 = 1666 ticks; with vertical sync on a 60 Hz display the interval is 0, and only a deadline
// raised elsewhere still delays the present.
void RenderEngine::PaceFrame()
{
	const int32_t cap = int32_t(MaxFps.m_value);
	const bool vsync = m_swapChain.m_flags.load() & kSwapChainVsync;
	const uint32_t interval = FrameInterval(cap, vsync, [] {
		int32_t width = 0, height = 0, refresh = 0;
		VEX::GetDisplayMode(VEX::GetWindowDisplayIndex(VEX::g_MainWindow.load()), &width, &height, &refresh);
		return refresh;
	});
	PaceToDeadline(m_frameDeadline, cap, interval, SystemFramePaceClock());
}

// Takes now in milliseconds. For example, with the last tick at 1000, now 1016, a limit of 1010
// and a factor of 500, the elapsed time is min(16, 10) = 10: the animation clock moves on by 10 ms
// and the game time by 10 * 500 / 1000 = 5 ms.
void RenderEngine::UpdatePresentedTimes(int32_t now)
{
	// With no game session the factor stays 0, which selects the branch without extrapolation: the
	// game time is shown as it is and the animation time becomes 0.
	SessionTimes session;
	if (const VEX::GameSession* game = VEX::g_GameSession) {
		session.m_tickTime = game->m_lastRealTime.load(std::memory_order_relaxed);
		session.m_animClock = game->m_animTime.load(std::memory_order_relaxed);
		session.m_limit = game->m_speculativeTime.load(std::memory_order_relaxed);
		session.m_factor = game->m_timeFactor.load(std::memory_order_relaxed);
		session.m_paused = game->m_gamePause.load(std::memory_order_relaxed) != 0;
	}
	session.m_gameTime = VEX::GameTime();
	PresentedTimes times{m_presentedGameTime, m_presentedAnimTime, m_animTimeStep};
	// The qualifier is needed: inside the class the member of the same name hides the free
	// function.
	BT::UpdatePresentedTimes(times, session, now, m_movieMode);
	m_presentedGameTime.store(times.m_gameTime, std::memory_order_relaxed);
	m_presentedAnimTime = times.m_animTime;
	m_animTimeStep = times.m_animTimeStep;
}

void RenderEngine::AddPresentPass(TSubmissionQueue* queue)
{
	if (queue && m_swapchain)
		queue->AddPass(MOR::RCPtr<TRenderPass>(queue->m_graph->CreatePresentPass(m_swapchain)));
}

void RenderEngine::AddBackBufferOverlayPass(TSubmissionQueue* queue)
{
	if (!queue || !m_backBuffer)
		return;
	MOR::RCPtr<TRenderPass> made(queue->m_graph->CreateGraphicsPass());
	auto* pass = static_cast<TGraphicsPass*>(made.get());
	const TRenderTargetBinding target{m_backBuffer, 0, 0, 0};
	pass->SetTargets(0, pass->AddRenderTargets(&target, 1));
	g_FrameFeatures.m_drawOverlays(*queue, *pass);
	// Added only after the overlays have drawn, because a hook may put passes of its own on the
	// queue. The first overlay draw uploads its vertices and indices that way, and they have to
	// come ahead of the pass that reads them.
	queue->AddPass(std::move(made));
}

// Takes over the queue in every case. The queue may be null for a view before the last, but not
// for the last one.
void RenderEngine::EndFrame(TSubmissionQueue* presentQueue)
{
	// More views of this cycle follow, so nothing is presented or paced, and m_backBuffer stays
	// held for the next view to draw into.
	if (m_builtViewIndex != m_lastViewIndex) {
		delete presentQueue;
		return;
	}
	AddFrameEndTimestamps(*this, *presentQueue);
	PaceFrame();
	UpdateWindowsIme();
	// Read now, since the handover may delete the queue.
	TSubmissionGraph* graph = presentQueue->m_graph;
	AddPresentPass(presentQueue);
	HandOverFrameQueue(presentQueue);
	graph->FinishFrame();
	// Dropping the reference makes the next RenderScene acquire a new buffer.
	m_backBuffer.reset();
	// Start of the next frame's CPU time, taken after the pacing wait and the present.
	m_presentTime = FrameLoopTicks();
	PublishFrameValue(GameTimePresented, m_presentedGameTime);
	PublishFrameValue(AnimTimePresented, m_presentedAnimTime);
	PublishFrameValue(PreciseTicksPresented, int64_t(MOR::GetPreciseTicks(1000)));
	m_presentedFrames.fetch_add(1);
	VEX::WakeCallbacks.Fire();
	if (m_cancelSkipFrames > 0) {
		--m_cancelSkipFrames;
		m_renderingCancelled = true;
	} else {
		const bool paused = VEX::g_GameSession && VEX::g_GameSession->m_gamePause.load(std::memory_order_relaxed) != 0;
		// The unsigned cast folds two tests into one: 500 ms left passes, 2000 does not, and 1 ms
		// past the time wraps to 4294967295 and fails as well.
		m_renderingCancelled = uint32_t(m_cancelUntil - VEX::GameTime()) <= 999 && !paused;
	}
}

// The loading screen's counterpart of EndFrame: there is no view cycle to wait for, and the
// presented times and the cancel state are left alone. The queue must not be null.
void RenderEngine::EndLoadingFrame(TSubmissionQueue* queue)
{
	HandOverLoaderUploads();
	UpdateWindowsIme();
	AddFrameEndTimestamps(*this, *queue);
	PaceFrame();
	TSubmissionGraph* graph = queue->m_graph;
	AddPresentPass(queue);
	HandOverFrameQueue(queue);
	graph->FinishFrame();
	m_backBuffer.reset();
	m_presentedFrames.fetch_add(1);
	m_presentTime = FrameLoopTicks();
}

void RenderScene()
{
	RenderEngine* engine = g_RenderEngine.load();
	TSubmissionGraph* graph = FrameGraph();
	if (!engine || !graph) {
		// Gives the processor away for a moment, so that a main loop without a device does not
		// spin.
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		return;
	}
	TSubmissionQueue* queue = graph->CreateQueue("RenderScene");
	AddFrameBeginTimestamp(*engine, *queue);
	// The mode change comes first, so that the size and sync flag noted next describe the swap
	// chain this frame presents to.
	ChangeVideoMode(*engine);
	NoteFrameSwapChain(*engine);
	// Movie mode renders on request. Leaving here, before the back buffer is acquired and the task
	// is run, costs no more than the unused queue.
	if (engine->m_movieMode && !engine->m_movieFrameRequested.load()) {
		delete queue;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		return;
	}
	engine->m_movieFrameRequested.store(false);
	// The views of a cycle draw into one back buffer, presented after the
	// last: a buffer taken per view would be written and never presented.
	if (engine->m_viewIndex == engine->m_lastViewIndex || !engine->m_backBuffer)
		AcquireFrameBackBuffer(*engine);
	VEX::ProcessAdditionalAssetRequests(queue);

	TFrameBuildingTask& build = FrameBuildingTask();
	MOR::RenderTasks.Submit(&build);
	// The building task fills its queues on the render tasks' side; from here on this thread can
	// read them without a lock.
	MOR::RenderTasks.Wait(&build);

	if (engine->m_builtViewIndex == 0)
		g_FrameFeatures.m_destroyFinishedVideos();
	PumpFrameMessages();
	RunPendingExecDelayed(queue);
	HandOverLoaderUploads();

	// Has to be recorded before the main scene queue is handed over below.
	if (build.m_mainSceneQueue)
		g_FrameFeatures.m_recordDebugGeometry(*build.m_mainSceneQueue);

	// The order of these calls is the order in which the graph receives the work: uploads and
	// deferred work, frame building, updates, splats, main scene, post-processing. The present
	// queue follows last, in EndFrame.
	HandOverFrameQueue(queue);
	HandOverFrameQueue(build.m_buildFrameQueue);
	HandOverFrameQueue(build.m_updateQueue);
	for (TFrameSplatTask& splat : build.m_splats)
		HandOverFrameQueue(splat.m_queue);
	g_FrameFeatures.m_resetSplatTasks(build.m_splats);
	build.m_splats.clear();
	HandOverFrameQueue(build.m_mainSceneQueue);
	HandOverFrameQueue(build.m_postProcessQueue);
	engine->m_completedFrameStamp.store(engine->m_builtFrameStamp.load());

	g_FrameFeatures.m_compactDebugDrawing();
	PumpFrameMessages();
	engine->EndFrame(build.m_presentQueue);
	// The task object outlives the frame, while its queues now belong to the graph or are deleted;
	// stale pointers would be handed over a second time.
	build.m_buildFrameQueue = build.m_updateQueue = build.m_mainSceneQueue = build.m_postProcessQueue =
		build.m_presentQueue = nullptr;
}

// Records the whole frame on this thread into a single queue, without the building task, so the
// order of the calls is the order of the passes.
void RenderLoadingScene()
{
	RenderEngine* engine = g_RenderEngine.load();
	TSubmissionGraph* graph = FrameGraph();
	if (!engine || !graph) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		return;
	}
	TSubmissionQueue* queue = graph->CreateQueue("RenderLoadingScene");
	AddFrameBeginTimestamp(*engine, *queue);
	ChangeVideoMode(*engine);
	NoteFrameSwapChain(*engine);
	AcquireFrameBackBuffer(*engine);
	g_FrameFeatures.m_destroyFinishedVideos();
	engine->CopyDisplayGamma();
	VEX::ProcessAdditionalAssetRequests(queue);
	RunPendingExecDelayed(queue);

	// No scene is drawn underneath, so the old contents of the buffer have to be cleared.
	if (engine->m_backBuffer)
		queue->AddPass(queue->CreateClearPass(engine->m_backBuffer.get()));
	engine->UpdatePresentedTimes(int32_t(MOR::GetPreciseTicks(1000)));
	g_FrameFeatures.m_particleFrameStep(*queue);
	UpdateParticleBudget();
	g_FrameFeatures.m_prepareParticles();
	engine->m_shaderEnv.BeginFrame();
	if (MOR::Task* ui = g_FrameFeatures.m_buildUISceneTask(*queue)) {
		// Run in place instead of being submitted, so the UI is complete before the shader
		// environment's frame ends and recordUI follows.
		ui->Run();
	}
	engine->m_shaderEnv.EndFrame(*queue);
	g_FrameFeatures.m_recordParticles(*queue);
	g_FrameFeatures.m_recordUI(*queue);
	// Queued ahead of the overlay pass, which keeps the frame rate text out of the picture.
	g_FrameFeatures.m_takeScreenshot(EScreenshotStage::AfterUI, *queue);
	engine->AddBackBufferOverlayPass(queue);
	engine->EndLoadingFrame(queue);
}

} // namespace BT
