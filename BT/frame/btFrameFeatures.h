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
struct Pointf;
}

namespace MOR {
class TRequestsBatch;
}

namespace VEX {
class GameObject;
}

namespace BT {

class GFXResource;
class ParticleSystemDef;
class ProgramHandle;
class RenderObj;
class TGraphicsPass;
class TMainScene;
class TSubmissionQueue;
struct RenderEngine;
struct TTerrainMinMaxTree;

// What the terrain renderer gives the frame constants; zero without one.
struct TerrainFrameConstants {
	bool m_active = false;
	int32_t m_nodeSize = 0;
	int32_t m_treeSize = 0;
	float m_scale = 0;
	float m_textureTiling = 0;
	int32_t m_chunkSizeInPixels = 0;
};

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
	// The environment maps' cubes, released at shutdown (editor mode too,
	// where there is no sky).
	void (*m_releaseEnvironmentMaps)() = []() {};

	// The material manager with its error textures.
	void (*m_createMaterialManager)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_destroyMaterialManager)() = []() {};

	// Shared lighting resources: the downsample buffer, the deferred-shading
	// geometry, then (after the rain) the clustered-lighting buffers; and
	// their release with the G-buffer targets and the deferred features.
	void (*m_createLightingResources)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_createClusteredLighting)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_releaseLightingResources)() = []() {};
	// The deferred shading's meshes, constant buffer and programs, made
	// right after the shared lighting resources; released after them.
	void (*m_initDeferredShading)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_releaseDeferredShading)() = []() {};

	// Rain: marks its five settings applied and creates its resources.
	void (*m_createRainResources)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_releaseRainResources)() = []() {};

	// Precise selection's read-back, when it is switched on; its release at
	// shutdown.
	void (*m_initPreciseSelection)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_releasePreciseSelection)() = []() {};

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

	// The rain's streaks, drawn by the post-process pass "Rain Streaks" into
	// its first output, reading its first input, when the frame has rain.
	void (*m_drawRainStreaks)(TSubmissionQueue& queue, TMainScene* scene, GFXResource* const* outputs,
							  uint32_t outputCount, GFXResource* const* inputs, uint32_t inputCount) =
		[](TSubmissionQueue&, TMainScene*, GFXResource* const*, uint32_t, GFXResource* const*, uint32_t) {};
	// The rain's wet ground, drawn over the G-buffer by the deferred step
	// after the opaque passes, when the frame has rain.
	void (*m_drawRainWetGround)(TSubmissionQueue& queue, TMainScene& scene) = [](TSubmissionQueue&, TMainScene&) {};
	// The outer contour's copy of "bt.EnableContourOuter".
	void (*m_setContourOuterEnabled)(bool enabled) = [](bool) {};

	// Particles: the set-up marker; the particle buffers and definitions.
	void (*m_createParticles)() = []() {};
	void (*m_releaseParticles)() = []() {};
	// The particle render object of a game object showing the definition,
	// allocated from the object pool; null when it cannot be used.
	RenderObj* (*m_createParticleRenderObj)(VEX::GameObject* object, ParticleSystemDef* def) =
		[](VEX::GameObject*, ParticleSystemDef*) -> RenderObj* { return nullptr; };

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
	// The billboard geometry and textures, released at shutdown.
	void (*m_releaseBillboardResources)() = []() {};

	// Fills the min/max height quadtree of the record from its terrain,
	// starting at node, over levels levels of the square at (x, y) with
	// the given extent.
	void (*m_buildTerrainMinMax)(TTerrainMinMaxTree& tree, uint32_t node, int32_t value, int32_t levels, int32_t x,
								 int32_t y, int32_t extent) = [](TTerrainMinMaxTree&, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {};

	// --- The frame's main view ---
	// The program whose reflection lays out the uploaded "FrameParams"
	// block: the sky's for the view set; null without a sky.
	ProgramHandle* (*m_skyProgram)() = []() -> ProgramHandle* { return nullptr; };
	// The sky's sun and shadow sun for the frame, which it owns; false (and
	// both left as they are) without a sky.
	bool (*m_skySunDirection)(MOR::Pointf& sun, MOR::Pointf& shadowSun) = [](MOR::Pointf&, MOR::Pointf&) { return false; };
	void (*m_getTerrainConstants)(TerrainFrameConstants& out) = [](TerrainFrameConstants&) {};
	// The wind state writes its members of the "FrameParams" block.
	void (*m_writeWindConstants)(uint8_t* frameConstants) = [](uint8_t*) {};

	// The frame settings, in their order: environment-map frame work; the
	// shadow map, the deferred shading and the UI layer told whether the
	// render targets were made anew; the auto-exposure set-up; subsurface
	// scattering; colour grading; the local-light set-up; the particle
	// frame step; the finish of a completed reload batch; the rain's
	// settings (it re-creates its resources when they or the upscaler's
	// presence changed); the tactical camera's cursor record.
	void (*m_updateEnvironmentMaps)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_updateShadowmap)(bool targetsChanged) = [](bool) {};
	void (*m_updateDeferredShading)(bool targetsChanged) = [](bool) {};
	void (*m_updateUILayer)(bool targetsChanged) = [](bool) {};
	void (*m_setupAutoExposure)() = []() {};
	void (*m_updateSubsurfaceScattering)(TSubmissionQueue& queue, bool targetsChanged) = [](TSubmissionQueue&, bool) {};
	void (*m_updateColorGrading)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_setupLocalLights)() = []() {};
	void (*m_finishCompletedReloadBatch)() = []() {};
	void (*m_updateRainSettings)(TSubmissionQueue& queue, bool hasUpscaler) = [](TSubmissionQueue&, bool) {};
	void (*m_storeCameraCursor)() = []() {};
	// Rebuilds the post-process set-up (first frame, asked for, or new
	// render targets).
	void (*m_buildPostProcess)() = []() {};
	// Whether the post-process set-up asked to be rebuilt since it was built.
	bool (*m_postProcessRebuildWanted)() = []() { return false; };

	// The main scene's passes besides the render queues, in recording order.
	void (*m_recordRainMainScene)(TSubmissionQueue& queue, int32_t width, int32_t height) =
		[](TSubmissionQueue&, int32_t, int32_t) {};
	void (*m_prepareSky)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_recordDeferredShading)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_recordClusteredLights)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_drawSky)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_recordScreenSpaceReflections)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// The square under the cursor copied once the opaque G-buffer passes
	// are recorded; the frame's last precise-selection step copies it again
	// and queues its download.
	void (*m_readPreciseSelection)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_recordPreciseSelection)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};

	// The post-process step: its clear, the environment maps' and the auto
	// exposure's work, then the graph, true when it wrote the back buffer.
	void (*m_recordPostProcessClear)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_recordEnvironmentMapPost)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_recordAutoExposure)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	bool (*m_recordPostProcess)(TSubmissionQueue& queue) = [](TSubmissionQueue&) { return false; };

	// --- Every frame ---

	// Video players: those that have finished are destroyed.
	void (*m_destroyFinishedVideos)() = []() {};
	// The "Debug geometry" pass over the main scene, into its queue; run once
	// the frame's entries are in, before the removal pass.
	void (*m_recordDebugGeometry)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// The debug-drawing list keeps only the entries whose expiry is still to come.
	void (*m_compactDebugDrawing)() = []() {};
	// The FPS counter and the utilisation bar draw into the back-buffer pass
	// (their uploads go to the queue first); their resources go at shutdown.
	void (*m_drawOverlays)(TSubmissionQueue& queue, TGraphicsPass& pass) = [](TSubmissionQueue&, TGraphicsPass&) {};
	void (*m_releaseOverlays)() = []() {};
	// Takes a screenshot pending for the stage into the queue, clearing its
	// pending flag; nothing when none is pending.
	void (*m_takeScreenshot)(EScreenshotStage stage, TSubmissionQueue& queue) = [](EScreenshotStage, TSubmissionQueue&) {};
	// The pixel colour read-back, when one is requested.
	void (*m_readPixelColor)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// Particles: the frame step (run by the frame settings and by the
	// loading frame), the frame's preparation and its passes.
	void (*m_particleFrameStep)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_prepareParticles)() = []() {};
	void (*m_recordParticles)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// The UI layer: its scene task for the frame (null for none), run by the
	// caller, and its recording into the queue.
	MOR::Task* (*m_buildUISceneTask)(TSubmissionQueue& queue) = [](TSubmissionQueue&) -> MOR::Task* { return nullptr; };
	void (*m_recordUI)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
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
	// The shadow scenes (4 cascades, 256 local lights) emptied for the frame.
	void (*m_resetShadowScenes)() = []() {};
	// The billboard patch update, then the billboard capture, into
	// "MainScene"; the scenes are gathered only after both.
	void (*m_updateBillboardPatches)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	void (*m_captureBillboards)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
	// The terrain renderer's update into "Update"; it appends the frame's
	// splat tasks. After the hand-over the tasks are reset.
	void (*m_updateTerrain)(TSubmissionQueue& queue, std::vector<TFrameSplatTask>& splats) =
		[](TSubmissionQueue&, std::vector<TFrameSplatTask>&) {};
	void (*m_resetSplatTasks)(std::vector<TFrameSplatTask>& splats) = [](std::vector<TFrameSplatTask>&) {};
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
	// Gives a render object drawn in the main scene its precise-selection id
	// for the frame.
	void (*m_givePreciseSelectionId)(RenderObj& object) = [](RenderObj&) {};
	bool (*m_debugDisplayOn)() = []() { return false; };
	// The histogram pass.
	void (*m_recordHistogram)(TSubmissionQueue& queue) = [](TSubmissionQueue&) {};
};

// The table in effect. It is constant-initialised to the do-nothing entries,
// so a subsystem may fill its entries from any static initialiser.
extern FrameFeatures g_FrameFeatures;

} // namespace BT
