/*
 * Builds the submission queues of one view per run. Run prepares the engine state and creates the
 * queues on its own thread, then submits a graph of small steps: billboards, terrain and the
 * optional early clear lead to dispatch, which starts the shadow maps, the rain, the present step
 * and the gather. The gather leads on to post-processing and, once the shadow and rain tasks are
 * done, to the main scene. The steps capture Run's local variables by reference, so Run joins them
 * before it goes on. Last, it appends the constant uploads to the BuildFrame queue.
 */
#include "BT/frame/btFrameBuildingTask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "BT/cameras/btCursorPick.h"
#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameConstants.h"
#include "BT/frame/btFramePacing.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btFrameUtils.h"
#include "BT/frame/btObjectGather.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneVars.h"
#include "MOR/core/crSystem.h"
#include "VEX/collision/geObstacleCollision.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

// A sub-task of one run: its body is set before it is submitted.
class FrameBuildStep final : public MOR::Task {
public:
	void Run() override { m_body(); }
	std::function<void()> m_body;
};

// Schedules the local-light shadow maps; shared by the frames.
class LightShadowScheduleTask final : public MOR::Task {
public:
	void Run() override { g_FrameFeatures.m_scheduleLightShadows(); }
};
// This task and s_shadowMapTask are static objects submitted again by later runs, so each run has
// to join them before it returns.
LightShadowScheduleTask s_lightShadowTask;

// The shadow maps of the frame: the dispatch step gives it its queue.
class ShadowMapTask final : public MOR::Task {
public:
	void Run() override { g_FrameFeatures.m_renderShadowMaps(*m_queue); }
	TSubmissionQueue* m_queue = nullptr;
};
ShadowMapTask s_shadowMapTask;

// Ticks of the previous cycle of views (process-wide).
int64_t s_lastFrameBuildTick = 0;

// Submits the task once the tasks of the null-terminated list have finished.
void SubmitFrameStepAfter(MOR::Task& task, MOR::Task* const* list, bool queuePrerequisites = false)
{
	// The lambda keeps the bare pointer, and callers pass arrays from their own scope, so this
	// relies on Submit having read the list by the time it returns.
	MOR::RenderTasks.Submit(&task, [list](int32_t i) { return list[i]; }, queuePrerequisites);
}

} // namespace

TFrameBuildingTask& FrameBuildingTask()
{
	static TFrameBuildingTask task;
	return task;
}

float ViewClockStep(int64_t elapsedTicks)
{
	// Exactly one second takes the division and also gives 1.0, so the step does not jump at the
	// limit.
	return elapsedTicks > int64_t(kFrameTicksPerSecond) ? 1.0f : float(elapsedTicks) / float(kFrameTicksPerSecond);
}

// Moves on to the next view, or starts a new cycle when the last one has been built, and then
// clears the per-view counters and flags. It has to run before the steps start, since they work on
// the scene and the view that it resets.
void RenderEngine::BeginFrameBuild()
{
	const int64_t now = int64_t(MOR::GetPreciseTicks(kFrameTicksPerSecond));
	const int64_t elapsed = s_lastFrameBuildTick ? now - s_lastFrameBuildTick : 0;
	s_lastFrameBuildTick = now;
	VEX::ViewSet* views = VEX::g_ViewSet;
	// With two views m_lastViewIndex is 1 and the index runs 0, 1, 0, 1. The presented times, the
	// stamp and the cameras change on index 0 alone, so both views of a cycle show the same
	// moment.
	if (m_viewIndex == m_lastViewIndex) {
		int32_t count = 1;
		if (views) {
			// The scripts set the count under the camera lock.
			std::lock_guard<std::recursive_mutex> guard(VEX::g_CameraLock);
			count = views->m_viewCount;
		}
		m_viewIndex = 0;
		m_lastViewIndex = std::max(count, 1) - 1;
		UpdatePresentedTimes(int32_t(MOR::GetPreciseTicks(1000)));
		const uint16_t stamp = uint16_t(m_frameStamp.load() + 1);
		// Stamp 0 is skipped: 65535 + 1 wraps to 0 in 16 bits and is stored as 1.
		m_frameStamp.store(stamp ? stamp : 1);
		// The controllers, the cameras and the view clocks move once per
		// cycle; the default view takes a pending scene-parameter hand-over.
		if (views) {
			views->PrepareFrame(ViewClockStep(elapsed));
			UpdateCursorPick(*views, VEX::GetCursorClientPos());
		}
	} else {
		++m_viewIndex;
	}
	if (m_mainView && m_mainView->scene)
		m_mainView->scene->Reset();
	if (m_mainView)
		m_mainView->lightCount.store(0);
	g_FrameFeatures.m_resetShadowScenes();
	for (auto& entry : m_frameFlags)
		entry[1] = 0;
	m_frameWord = 0;
	m_frameCounter.store(0);
	// Reads the count gathered since the previous build and clears it in one atomic step, so an
	// increment from another thread is not lost in between. MaxUpdatedInstances keeps the highest
	// count seen.
	const int32_t updated = m_updatedInstances.exchange(0);
	if (updated > MaxUpdatedInstances.m_value)
		MaxUpdatedInstances.Set(updated);
	// A setting below 1 means no limit, expressed as the largest int32_t; greater settings are
	// capped to the same value.
	m_updatedInstancesBudget =
		UpdatedInstancesBudget.m_value < 1 ? 2147483647 : int32_t(std::min<int64_t>(UpdatedInstancesBudget.m_value, 2147483647));
	m_builtViewIndex = m_viewIndex;
}

void TFrameBuildingTask::Run()
{
	RenderEngine& engine = *g_RenderEngine.load();
	TSubmissionGraph* graph = g_RenderDevice.load()->m_graph.get();
	m_buildFrameQueue = graph->CreateQueue("BuildFrame");
	TSubmissionQueue& buildFrame = *m_buildFrameQueue;

	const uint32_t paramsSize = std::max(FrameParamsBlockSize(), kMinFrameParamsBytes);
	// Sized up front because UploadFrameParams zero-fills whatever size it finds when the program
	// declares no FrameParams block.
	if (engine.m_frameParamsUpload.size() < paramsSize)
		engine.m_frameParamsUpload.resize(paramsSize);
	const uint32_t dataSize = uint32_t(engine.m_frameData.size());
	// The buffer is replaced when the data outgrows it and kept when the data shrinks, which saves
	// creating it anew for each change of size.
	if (dataSize && (!engine.m_frameDataBuffer || engine.m_frameDataBuffer->m_desc.m_extent[0] < dataSize)) {
		GFXResourceDesc desc;
		desc.Init(kResourceBuffer);
		desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV | GFXResourceFlagUsageCPUWrite;
		desc.m_extent[0] = dataSize;
		engine.m_frameDataBuffer = g_RenderDevice.load()->CreateResource(desc);
	}

	engine.BeginFrameBuild();
	g_FrameFeatures.m_prepareParticles();
	engine.m_shaderEnv.BeginFrame();

	// The switches: a change invalidates the render objects that depend on it.
	const int32_t shadowSize = Shadowmap.m_value ? int32_t(ShadowmapSize.m_value) : 0;
	engine.m_shadowMapSize = shadowSize;
	// exchange stores the new state and returns the old one, so the invalidation happens just on
	// the run where the switch flips. A map size of 0 counts as off, and a change between two
	// nonzero sizes does not invalidate here.
	if (std::exchange(engine.m_shadowsEnabled, shadowSize != 0) != (shadowSize != 0))
		engine.Invalidate(kInvalidateShadowSwitch);
	g_FrameFeatures.m_updateWind(buildFrame);
	const bool contour = EnableContourOuter.m_value != 0;
	if (std::exchange(engine.m_contourOuter, contour) != contour)
		engine.Invalidate(kInvalidateContourSwitch);
	g_FrameFeatures.m_setContourOuterEnabled(contour);
	const bool rain = RenderRain.m_value != 0 && g_FrameFeatures.m_rainAllowed(engine.m_presentedGameTime);
	if (std::exchange(engine.m_rainOn, rain) != rain)
		engine.Invalidate(kInvalidateRainSwitch);
	g_FrameFeatures.m_createClusteredUpload();
	g_FrameFeatures.m_prepareCodeRenderObjects(buildFrame);
	engine.m_depthPrepass = {DepthPrepass.m_value != 0, int32_t(DepthPrepassPixelThreshold.m_value),
							 DepthPrepassTerrain.m_value != 0};
	// UpdateFrameCamera picks the jitter phase from this counter, so each build moves on to the
	// next offset.
	if (engine.m_upscaler)
		++engine.m_upscaler->m_frameCounter;
	engine.PrepareMainView();
	UpdateFrameSettings(buildFrame);
	const bool clearEarly = PostProcessClearEarly.m_value != 0;
	engine.m_postProcessClearEarly = clearEarly;

	m_postProcessQueue = graph->CreateQueue("PostProcess");
	m_mainSceneQueue = graph->CreateQueue("MainScene");
	m_updateQueue = graph->CreateQueue("Update");
	MOR::Task* uiTask = g_FrameFeatures.m_buildUISceneTask(*m_updateQueue);
	m_presentQueue = graph->CreateQueue("Present");
	m_splats.clear();

	TMainScene* scene = engine.m_mainView ? engine.m_mainView->scene.get() : nullptr;
	MOR::TaskQueue& tasks = MOR::RenderTasks;
	FrameBuildStep billboard, terrainUpdate, earlyClear, dispatch, gather, localLight, chain, mainSubmit, rainStep,
		mainScene, postProcess, present;
	MOR::Task splatJoin;
	MOR::Task* clusteredLights = nullptr;

	billboard.m_body = [&] {
		g_FrameFeatures.m_updateBillboardPatches(*m_mainSceneQueue);
		g_FrameFeatures.m_captureBillboards(*m_mainSceneQueue);
	};
	terrainUpdate.m_body = [&] { g_FrameFeatures.m_updateTerrain(*m_updateQueue, m_splats); };
	earlyClear.m_body = [&] { g_FrameFeatures.m_recordPostProcessClear(buildFrame); };
	dispatch.m_body = [&] {
		// terrainUpdate, a prerequisite of dispatch, has filled m_splats by now, so the list is
		// stable while the lambda walks it. The null returned past the end closes the prerequisite
		// list.
		if (!m_splats.empty())
			tasks.Submit(
				&splatJoin,
				[this](int32_t i) { return size_t(i) < m_splats.size() ? m_splats[size_t(i)].m_task : nullptr; },
				true);
		// This function does not submit uiTask or the splat tasks on their own; they go in as
		// prerequisites with queuePrerequisites set. The present step waits for uiTask because it
		// records the UI.
		MOR::Task* const presentPrerequisites[] = {uiTask, nullptr};
		SubmitFrameStepAfter(present, presentPrerequisites, true);
		engine.m_mainShadowDistance = 0;
		if (engine.m_shadowsEnabled && scene) {
			float nearDistance = 0, farDistance = 0;
			g_FrameFeatures.m_setupCascades(*scene, nearDistance, farDistance);
			// A far distance of 0 means there is nothing to render into the cascades: the shadow
			// task is left out of this run and the main shadow distance stays 0.
			if (farDistance != 0 || std::isnan(farDistance)) {
				engine.m_mainShadowDistance = nearDistance + farDistance;
				s_shadowMapTask.m_queue = &buildFrame;
				tasks.Submit(&s_shadowMapTask);
			}
		}
		tasks.Submit(&rainStep);
		tasks.Submit(&gather);
	};
	gather.m_body = [&] {
		// Without a scene there is nothing to gather, yet both steps are still submitted:
		// post-processing and the main scene are reached through them.
		if (!scene) {
			tasks.Submit(&localLight);
			tasks.Submit(&chain);
			return;
		}
		g_FrameFeatures.m_beginPreciseSelection(*scene);
		if (g_FrameFeatures.m_debugDisplayOn())
			scene->flags |= 0x20;
		// The task object lives in this scope, so it must be finished before the body ends. The
		// clustered lights also start from a completed gather.
		TObjectGatherTask gatherTask(scene);
		SubmitGatherTask(gatherTask);
		tasks.Wait(&gatherTask);
		clusteredLights = g_FrameFeatures.m_startClusteredLights(*scene);
		// A null clusteredLights makes the list empty, and localLight then has nothing to wait
		// for.
		MOR::Task* const lightPrerequisites[] = {clusteredLights, nullptr};
		SubmitFrameStepAfter(localLight, lightPrerequisites);
		// Running, the scene starts its queue processing, which the chain
		// step waits for.
		tasks.Wait(scene);
		g_FrameFeatures.m_endPreciseSelection();
		MOR::Task* const chainPrerequisites[] = {&scene->recordTask, nullptr};
		SubmitFrameStepAfter(chain, chainPrerequisites);
	};
	localLight.m_body = [&] {
		if (LightShadows.m_value)
			tasks.Submit(&s_lightShadowTask);
	};
	chain.m_body = [&] {
		tasks.Submit(&postProcess);
		// localLight decides whether s_lightShadowTask is submitted. Waiting for that decision
		// means that, when mainSubmit names the task as a prerequisite, it has either been
		// submitted or is left out of this run. Naming it earlier could let the main scene start
		// before the light shadows.
		MOR::Task* const submitPrerequisites[] = {&localLight, nullptr};
		SubmitFrameStepAfter(mainSubmit, submitPrerequisites);
	};
	mainSubmit.m_body = [&] {
		MOR::Task* const scenePrerequisites[] = {&s_shadowMapTask, &s_lightShadowTask, &rainStep, nullptr};
		SubmitFrameStepAfter(mainScene, scenePrerequisites);
	};
	rainStep.m_body = [&] {
		if (scene)
			g_FrameFeatures.m_prepareRainOcclusion(*scene);
	};
	mainScene.m_body = [&] { RecordMainScene(*m_mainSceneQueue); };
	postProcess.m_body = [&] { RecordPostProcess(*m_postProcessQueue); };
	// The order fixes what each capture contains: the first screenshot and the histogram come
	// before the UI, the second screenshot and the pixel read after it, and the overlay comes last
	// so that it appears in none of them.
	present.m_body = [&] {
		TSubmissionQueue& queue = *m_presentQueue;
		g_FrameFeatures.m_takeScreenshot(EScreenshotStage::BeforeUI, queue);
		g_FrameFeatures.m_recordHistogram(queue);
		g_FrameFeatures.m_recordUI(queue);
		g_FrameFeatures.m_takeScreenshot(EScreenshotStage::AfterUI, queue);
		g_FrameFeatures.m_readPixelColor(queue);
		engine.AddBackBufferOverlayPass(&queue);
	};

	tasks.Submit(&billboard);
	tasks.Submit(&terrainUpdate);
	if (clearEarly)
		tasks.Submit(&earlyClear);
	// When the early clear is off, the null in third place ends the list there.
	MOR::Task* const dispatchPrerequisites[] = {&billboard, &terrainUpdate, clearEarly ? &earlyClear : nullptr,
												nullptr};
	SubmitFrameStepAfter(dispatch, dispatchPrerequisites);

	// Every wait helps: this thread runs queued render tasks meanwhile.
	MOR::Task* const joins[] = {&terrainUpdate, &dispatch, &gather,		  &chain,		   &mainSubmit,
								&rainStep,		&billboard, &postProcess, &localLight,	   &s_lightShadowTask,
								&s_shadowMapTask, &mainScene, uiTask,	   &present,		  &splatJoin};
	// The order of the list matters: a step that another step submits stands after its submitter.
	// When its turn comes, it has therefore been submitted already or will not be in this run.
	for (MOR::Task* join : joins)
		if (join)
			tasks.Wait(join);

	// Must come before the copy below, which reads the area filled here.
	UploadFrameParams();
	// The frame-lit passes read the main view's copy of the block; without
	// this upload it would hold whatever its memory held at creation.
	if (TMainView* view = engine.m_mainView.get(); view && view->viewConstantBuffer) {
		const std::vector<uint8_t>& params = engine.m_frameParamsUpload;
		// A block longer than the view's constants is cut off. After a shorter one the rest is
		// zeroed, so that values of an earlier frame do not remain there.
		const size_t bytes = std::min(params.size(), sizeof view->viewConstants);
		std::memcpy(view->viewConstants, params.data(), bytes);
		std::memset(view->viewConstants + bytes, 0, sizeof view->viewConstants - bytes);
		// The steps that record into buildFrame have been joined, so this thread can append to it
		// without a lock.
		MOR::RCPtr<TRenderPass> upload = graph->CreateUploadPass(kQueueGraphics);
		static_cast<TUploadPass*>(upload.get())
			->UploadBytes(view->viewConstantBuffer, 6, 0, TMainView::kViewConstantBytes, view->viewConstants);
		buildFrame.AddPass(std::move(upload));
	}
	if (dataSize && engine.m_frameDataBuffer) {
		MOR::RCPtr<TRenderPass> upload = graph->CreateUploadPass(kQueueGraphics);
		static_cast<TUploadPass*>(upload.get())
			->UploadBytes(engine.m_frameDataBuffer, 6, 0, dataSize, engine.m_frameData.data());
		buildFrame.AddPass(std::move(upload));
	}
	if (scene && scene->constantBuffer) {
		MOR::RCPtr<TRenderPass> upload = graph->CreateUploadPass(kQueueGraphics);
		static_cast<TUploadPass*>(upload.get())
			->UploadBytes(scene->constantBuffer, 6, 0, kSceneConstantBytes, scene->sceneConstants);
		buildFrame.AddPass(std::move(upload));
	}
	g_FrameFeatures.m_addClusteredUpload(buildFrame);
	g_FrameFeatures.m_addLightShadowPasses(buildFrame);
	// Stored after the joins, so the built stamp does not change while sub-tasks of this frame are
	// still running.
	engine.m_builtFrameStamp.store(engine.m_frameStamp.load());
	engine.m_shaderEnv.EndFrame(buildFrame);
	g_FrameFeatures.m_recordParticles(buildFrame);
}

} // namespace BT
