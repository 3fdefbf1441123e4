// The render engine's calls into the subsystems built on top of it (sky,
// materials, post-processing, rain, lights, particles, fonts, UI, billboards,
// the terrain renderer, the render-object cache, precise selection, the
// terrain min/max builder, the main and shadow scenes). Start-up, shutdown and
// terrain change call them at their places in the sequence; each entry does
// nothing until its subsystem fills it in from a static initialiser.
#pragma once
#include <cstdint>
#include <vector>

namespace MOR {
class Task;
}

namespace MOR {
class TRequestsBatch;
}

namespace BT {

class GFXResource;
class TGraphicsPass;
class TMainScene;
class TSubmissionQueue;
struct RenderEngine;
struct TTerrainMinMaxTree;

// A terrain-splat task of the frame: it records into its own queue, which the
// frame loop hands to the graph after "Update".
struct TFrameSplatTask {
	MOR::Task* m_task;
	TSubmissionQueue* m_queue;
};

// The screenshot stages of a frame.
enum class EScreenshotStage : uint8_t { BeforeUI, AfterUI };

struct FrameFeatures {
	// Fonts: the font system's start-up, run by the start-up's font task on
	// an "IO Task" worker while the device is made; their teardown.
	void (*m_initFonts)() = []() {};
	void (*m_releaseFonts)() = []() {};

	// The frame-parameters block with the main scene and its queues' pass
	// set-up, the 4 cascade and 256 light shadow scenes and the shadow map;
	// their teardown.
	void (*m_createScenes)(RenderEngine& engine, TSubmissionQueue& queue) = [](RenderEngine&, TSubmissionQueue&) {};
	void (*m_destroyScenes)(RenderEngine& engine) = [](RenderEngine&) {};

	// The UI scene, set up on the start-up's queue; the UI layer's renderer
	// resources and the video players at shutdown.
	void (*m_initUIScene)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_releaseUI)() = []() {};

	// The sky, made and loaded on the queue ("CommonAssets/System/milky_way.dds",
	// "CommonAssets/System/stars.bin", 9110 stars, seed 0x123456789ABCD);
	// true when one exists. Never called in editor mode.
	bool (*m_createSky)(TSubmissionQueue& queue) = [](TSubmissionQueue&) { return false; };
	void (*m_destroySky)() = []() {};

	// The material manager with its error textures.
	void (*m_createMaterialManager)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_destroyMaterialManager)() = []() {};

	// Shared lighting resources: the downsample buffer, the deferred-shading
	// geometry, then (after the rain) the clustered-lighting buffers; and
	// their release with the G-buffer targets and the deferred features.
	void (*m_createLightingResources)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_createClusteredLighting)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_releaseLightingResources)() = []() {};

	// Rain: marks its five settings applied and creates its resources.
	void (*m_createRainResources)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_releaseRainResources)() = []() {};

	// Precise selection's read-back, when it is switched on.
	void (*m_initPreciseSelection)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};

	// The sun model from the time-of-day settings.
	void (*m_updateSunModel)(RenderEngine& engine) = [](RenderEngine&) {};

	// Post-processing: the graph emptied and its globals recomputed; its five
	// state objects made on the queue; their release with the graph's
	// resources at shutdown.
	void (*m_resetPostProcessGraph)() = []() {};
	void (*m_createPostProcessObjects)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_releasePostProcess)() = []() {};
	// Binds a named full-size target ("#depth", "#screen") for the graph.
	void (*m_setExternalRegister)(const char* name, GFXResource* resource) = [](const char*, GFXResource*) {};

	// Particles: the set-up marker; the particle buffers and definitions.
	void (*m_createParticles)() = []() {};
	void (*m_releaseParticles)() = []() {};

	// The render-object cache: made at the last start-up stage, cleared when
	// the frame state is reset and when the terrain goes, destroyed at
	// shutdown.
	void (*m_createRenderObjCache)() = []() {};
	void (*m_clearRenderObjCache)() = []() {};
	void (*m_destroyRenderObjCache)() = []() {};
	// Detaches the render objects of every map object so that each is made
	// anew, with the current settings, when it is next drawn.
	void (*m_destroyAllRenderObjs)() = []() {};

	// The terrain renderer: its set-up for a new terrain on the queue, the
	// reset of its chunks, the release of its GPU resources.
	void (*m_setupTerrainRenderer)(const void* terrain, TSubmissionQueue& queue) = [](const void*, TSubmissionQueue&) {};
	void (*m_resetTerrainChunks)() = []() {};
	void (*m_releaseTerrainRenderer)() = []() {};

	// Billboards: the preparation for a new terrain, and their reset.
	void (*m_prepareBillboards)(const void* terrain, TSubmissionQueue& queue) = [](const void*, TSubmissionQueue&) {};
	void (*m_resetBillboards)() = []() {};
	// The asset reload: the billboard textures let go before it, the
	// requests of its first resource batch (run on an "IO Task" worker), and
	// the uploads recorded once its batches are done (the queue
	// "EngineReloadAssets").
	void (*m_releaseBillboardTextures)() = []() {};
	void (*m_fillReloadBatch)(MOR::TRequestsBatch& batch) = [](MOR::TRequestsBatch&) {};
	void (*m_recordReloadedAssets)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};

	// Fills the min/max height quadtree of the record from its terrain,
	// starting at node, over levels levels of the square at (x, y) with
	// the given extent.
	void (*m_buildTerrainMinMax)(TTerrainMinMaxTree& tree, uint32_t node, int32_t value, int32_t levels, int32_t x,
								 int32_t y, int32_t extent) = [](TTerrainMinMaxTree&, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {};

	// --- Every frame ---

	// Video players: those that have finished are destroyed.
	void (*m_destroyFinishedVideos)() = []() {};
	// The debug-drawing list keeps only the entries whose expiry is still to come.
	void (*m_compactDebugDrawing)() = []() {};
	// The FPS counter and the utilisation bar draw into the back-buffer pass.
	void (*m_drawOverlays)(TGraphicsPass& pass) = [](TGraphicsPass&) {};
	// Takes a screenshot pending for the stage into the queue, clearing its
	// pending flag; nothing when none is pending.
	void (*m_takeScreenshot)(EScreenshotStage stage, TSubmissionQueue& queue) = [](EScreenshotStage, TSubmissionQueue&) {};
	// The pixel colour read-back, when one is requested.
	void (*m_readPixelColor)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// Particles: the frame step, the frame's preparation and its passes.
	void (*m_particleFrameStep)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_prepareParticles)() = []() {};
	void (*m_recordParticles)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// The UI layer: its scene task for the frame (null for none), run by the
	// caller, and its recording into the queue.
	MOR::Task* (*m_buildUISceneTask)(TSubmissionQueue& queue) = [](TSubmissionQueue&) -> MOR::Task* { return nullptr; };
	void (*m_recordUI)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// The size of the sky program's "FrameParams" constant block; 0 when the
	// program or the block is missing.
	uint32_t (*m_frameParamsBlockSize)() = []() { return 0u; };
	// Fills the FrameParams bytes and the frame data for the frame.
	void (*m_fillFrameParams)(RenderEngine& engine) = [](RenderEngine&) {};
	// The wind for the frame.
	void (*m_updateWind)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// Whether the scene parameters let rain fall at the game time and no rain
	// resources are still loading.
	bool (*m_rainAllowed)(int32_t gameTime) = [](int32_t) { return false; };
	// Clustered lighting: the frame's upload pass made, then added at the
	// frame's end; the lights task of the main scene (null for none).
	void (*m_createClusteredUpload)() = []() {};
	void (*m_addClusteredUpload)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	MOR::Task* (*m_startClusteredLights)(TMainScene& scene) = [](TMainScene&) -> MOR::Task* { return nullptr; };
	// Code-built render objects prepare the frame.
	void (*m_prepareCodeRenderObjects)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// The temporal upscaler counts the frame.
	void (*m_countUpscalerFrame)() = []() {};
	// The shadow scenes (4 cascades, 256 local lights) emptied for the frame.
	void (*m_resetShadowScenes)() = []() {};
	// The billboard capture into "MainScene".
	void (*m_captureBillboards)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// The terrain renderer's update into "Update"; it appends the frame's
	// splat tasks. After the hand-over the tasks are reset.
	void (*m_updateTerrain)(TSubmissionQueue& queue, std::vector<TFrameSplatTask>& splats) =
		[](TSubmissionQueue&, std::vector<TFrameSplatTask>&) {};
	void (*m_resetSplatTasks)(std::vector<TFrameSplatTask>& splats) = [](std::vector<TFrameSplatTask>&) {};
	// The post-process clear.
	void (*m_postProcessClear)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// Post-processing after the clear: the environment-map work, the auto
	// exposure, the graph, and the scene's blit when the graph did not draw
	// the back buffer.
	void (*m_postProcess)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// The cascades of the main scene: the two distances they report.
	void (*m_setupCascades)(TMainScene& scene, float& nearDistance, float& farDistance) =
		[](TMainScene&, float& n, float& f) { n = f = 0; };
	// The shadow maps of the frame for the main scene.
	void (*m_renderShadowMaps)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// Rain occlusion of the main scene.
	void (*m_prepareRainOcclusion)(TMainScene& scene) = [](TMainScene&) {};
	// Local-light shadow scheduling (its task's body) and its passes.
	void (*m_scheduleLightShadows)() = []() {};
	void (*m_addLightShadowPasses)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// Precise selection around the main scene's gathering; whether a debug
	// display switch is on.
	void (*m_beginPreciseSelection)(TMainScene& scene) = [](TMainScene&) {};
	void (*m_endPreciseSelection)() = []() {};
	bool (*m_debugDisplayOn)() = []() { return false; };
	// The histogram pass.
	void (*m_recordHistogram)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
};

// The table in effect. It is constant-initialised to the do-nothing entries,
// so a subsystem may fill its entries from any static initialiser.
extern FrameFeatures g_FrameFeatures;

} // namespace BT
