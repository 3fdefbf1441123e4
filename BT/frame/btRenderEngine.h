// The render engine: its one object, the three stages that start it and the
// shutdown that undoes them, the frame-state reset, the terrain change and
// the settings it reads at start-up.
//
// The scripts start it (InitRenderEngine): stage 1, EngineInit, makes the
// window, the render device on the chosen interface and adapter, the swap
// chain, the shader cache and the scenes. Stage 3, EnginePostInit, runs once
// the start-up scripts have finished; stage 2, EngineLateInit, at the main
// loop's first asset-reload request (sky, materials, system textures, shared
// GPU resources). Each stage records its GPU work on a submission queue named
// after it. What later subsystems add at these places goes through the hook
// table of btFrameFeatures.h.
//
// The frame loop (btFrameLoop.cpp) runs on the main thread once per main-loop
// iteration: the frame-building task (btFrameBuildingTask.h) fills the
// frame's submission queues on the "Render Task" workers, the loop hands them
// to the graph in a fixed order, paces the present against "bt.MaxFps",
// presents after the last view and publishes the presented times, the
// statistics and the presented-frame counter the game thread watches.
#pragma once
#include "BT/cameras/btCamera.h"
#include "BT/device/reGFXResource.h"
#include "BT/frame/btExecDelayed.h"
#include "BT/frame/btFramePacing.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderObj.h"
#include "BT/frame/btRenderObjCache.h"
#include "BT/resources/crResource.h"
#include "BT/shaders/reShaderEnv.h"
#include "MOR/core/appConfig.h"
#include "MOR/math/crPoint.h"
#include "VEX/input/appCursor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct lua_State;

namespace MOR {
struct TypeInfo;
}
namespace VEX {
struct AppWindow;
class SceneParams;
}

namespace BT {

class RenderDevice;
class ShaderCache;
class TemporalUpscaler;
class TSubmissionQueue;
struct TMainView;

// What the start-up logs.
inline constexpr char kNoRenderDevice[] = "Failed creating render device";
inline constexpr char kRenderDeviceFallback[] = "Failed creating %s render device created %s instead";

// The record the terrain min/max height quadtree is built into, for the terrain
// it was made for: the tree covers a square of m_size samples (2^k + 1, or
// the terrain itself when its larger side less one is a power of two), in
// tiles of 32 samples; one node of two floats per tree node.
//
// Its fill, the visible-patch query and the region update are the terrain
// height quadtree's (btTerrainMinMax.h).
struct TMinMaxView;
struct TVisPatch;

// The frame's sun directions, each from the sun toward the ground.
struct TFrameSun {
	MOR::Pointf m_sun;       // the lighting's ("SunDirWorld")
	MOR::Pointf m_skySun;    // the sky's own, never below -5 degrees ("SkySunDirWorld")
	MOR::Pointf m_shadowSun; // the shadows' ("SunDirWorldShadow")
};

struct TTerrainMinMaxTree {
	struct TNode {
		float m_min, m_max;
	};
	static constexpr int32_t kTileSize = 32;

	// The shape for a terrain of width x height height-map samples; no nodes.
	// At least one tile; a partial last tile column or row counts as a tile.
	static TTerrainMinMaxTree Shape(int32_t width, int32_t height);

	// The visible blocks of the views: see btTerrainMinMax.h.
	void Query(const TMinMaxView* views, int32_t count, const float cameraPosition[2],
			   std::vector<TVisPatch>* patches) const;
	// Widens the ranges over a height change in box (sample coordinates: min
	// x, min y, max x, max y, inclusive).
	void UpdateRegion(const int32_t box[4]);

	const void* m_terrain = nullptr; // not owned
	TNode* m_nodes = nullptr;        // m_nodeCount nodes, owned
	uint16_t m_sizeInTiles = 0;
	uint16_t m_widthInTiles = 0;
	uint16_t m_heightInTiles = 0;
	int32_t m_size = 0;
	// Levels of the tree: the last has at least m_sizeInTiles² nodes.
	int32_t m_levels = 0;
	uint32_t m_nodeCount = 0;
};

// What the engine knows of its swap chain: the first back buffer's size and
// a flags byte (bit 0 vertical sync). Written by the main thread, read by
// the game thread.
struct SwapChainInfo {
	std::atomic<int32_t> m_width{0}, m_height{0};
	std::atomic<uint8_t> m_flags{0};
};
inline constexpr uint8_t kSwapChainVsync = 0x1;

// The pending-change word: a first and a second 16-bit group of render
// classes (bits 0-15, 16-31) and a 32-bit group of state bits (32-63); the
// frame takes it over once per frame. The first group is what the scripts'
// RecreateRenderObjects asks for.
inline constexpr uint64_t kInvalidateRenderObjects = 0x7FFF;

struct RenderEngine {
	RenderEngine();
	~RenderEngine();

	std::atomic<int32_t> m_presentedFrames{0}; // read by the game thread without a lock
	// Advanced once per cycle of views; 0 is skipped when it wraps.
	std::atomic<uint16_t> m_frameStamp{0};
	// The stamp of the frame last built, and of the last frame whose queues
	// all went to the graph (render objects unused since are evicted when the
	// main view is prepared); the scripts' RenderFrame clears both.
	std::atomic<uint16_t> m_builtFrameStamp{0};
	std::atomic<uint16_t> m_completedFrameStamp{0};

	// --- The frame loop (btFrameLoop.cpp) ---
	// A GPU timestamp of a frame's start or end, with the frame's number.
	struct GpuStamp {
		int64_t m_timestamp = 0;
		int64_t m_frequency = 0;
		int32_t m_frame = 0;
	};
	int32_t m_cpuFrameTime = 0;  // ticks from the previous present to this frame's end, before pacing
	int32_t m_viewIndex = 0;     // the view being built; negative: the view set's own
	int32_t m_lastViewIndex = 0; // the last view of the view set
	int32_t m_builtViewIndex = 0;
	std::atomic<int32_t> m_presentedGameTime = 0; // ms; the game thread reads it too (camera follow)
	int32_t m_presentedAnimTime = 0; // ms
	int32_t m_animTimeStep = 0;      // previous minus new presented animation time
	// Rendering counts as cancelled until this game time (ms), or for the
	// frames still to skip; re-evaluated at each scene frame's end.
	int32_t m_cancelUntil = 0;
	int32_t m_cancelSkipFrames = 0;
	bool m_renderingCancelled = false;
	RenderStat m_gpuFrameStat, m_gpuExecStat, m_cpuFrameStat;
	// Written by the GPU-timestamp callbacks, each after the fields the
	// other one compares.
	GpuStamp m_gpuBegin, m_gpuEnd;
	int64_t m_lastGpuEndTimestamp = 0;
	int32_t m_gpuFrameNumber = 0;
	int64_t m_presentTime = 0; // tick of the last present
	// "bt.DisplayGamma" / 1000, and the value it was copied from.
	float m_displayGamma = 1.0f;
	int64_t m_displayGammaCopied = 1000;
	// Copies "bt.DisplayGamma" when it differs from the value last copied.
	void CopyDisplayGamma();
	// The back buffer of the frame being built, acquired at its start.
	MOR::RCPtr<GFXResource> m_backBuffer;

	// The scene frame's end: presents when the view just built is the last
	// one, else drops the present queue.
	void EndFrame(TSubmissionQueue* presentQueue);
	// The loading-screen frame's end.
	void EndLoadingFrame(TSubmissionQueue* queue);
	// Waits for the frame deadline, then sets the next one.
	void PaceFrame();
	// Atomic maximum on the deadline: the video player holds the next
	// present back this way.
	void RaiseFrameDeadline(int64_t tick) { BT::RaiseFrameDeadline(m_frameDeadline, tick); }
	// The times the frame shows, from the game session's and now (ms).
	void UpdatePresentedTimes(int32_t now);
	void AddPresentPass(TSubmissionQueue* queue);
	// A pass over the current back buffer for the FPS counter and the
	// utilisation bar.
	void AddBackBufferOverlayPass(TSubmissionQueue* queue);

	// --- Frame building (btFrameBuildingTask.cpp) ---
	// View cycling and the per-frame resets before a view is built.
	void BeginFrameBuild();
	// The main view's set-up for the frame (the pending invalidation taken,
	// the frame constants, the viewport, the main scene's camera, view
	// constants and flags).
	void PrepareMainView();
	// The frame block's data and the GPU buffer it is uploaded into.
	std::vector<uint8_t> m_frameData;
	MOR::RCPtr<GFXResource> m_frameDataBuffer;
	// The switches seen last frame: a change invalidates render objects.
	bool m_shadowsEnabled = false;
	int32_t m_shadowMapSize = 0;
	bool m_contourOuter = false;
	bool m_rainOn = false;
	// The depth-prepass settings, copied once per frame.
	struct DepthPrepassSettings {
		bool m_on = false;
		int32_t m_pixelThreshold = 0;
		bool m_terrain = false;
	} m_depthPrepass;
	bool m_postProcessClearEarly = false; // read once per frame
	// The main scene's shadow distance: the cascades' two distances summed.
	float m_mainShadowDistance = 0;
	// Per-frame state that other modules set: 16 two-byte entries whose
	// second byte, a 64-bit word and a counter are cleared each frame.
	uint8_t m_frameFlags[16][2] = {};
	uint64_t m_frameWord = 0;
	std::atomic<int32_t> m_frameCounter{0};
	// Render-object updates this frame, and their budget.
	std::atomic<int32_t> m_updatedInstances{0};
	int32_t m_updatedInstancesBudget = 2147483647;
	// The frame's invalidation words, taken over from the pending requests
	// by the frame settings once per frame; render objects read them in
	// their update.
	RenderInvalidation m_frameInvalidation;
	// The frame's camera, set by the frame camera before objects are
	// gathered: the special orientations and camera distances read it. Its
	// placement is copied under VEX::g_CameraLock, under which the game
	// thread reads the eye.
	TCamera m_frameCamera;
	// Set at the end of stage 2; the shutdown releases the later stages'
	// objects only when it is set.
	bool m_lateInitialised = false;
	bool m_editorMode = false; // the start-up's editor mode, kept
	// What stage 1 made, and the shutdown undoes: the main window, the
	// render device, the running request thread.
	VEX::AppWindow* m_window = nullptr;
	RenderDevice* m_device = nullptr;
	bool m_startedRequestThread = false;
	// DLSS is not available here: always false.
	bool m_dlssAvailable = false;
	bool m_movieMode = false;
	// The one-frame request of the scripts' RenderFrame: its flag and a
	// counter that a new request resets.
	std::atomic<bool> m_movieFrameRequested{false};
	std::atomic<int32_t> m_movieFrameCounter{0};
	SwapChainInfo m_swapChain;
	// The clock the scripts last pushed (UpdateRenderEngineTime), in ms.
	std::atomic<int64_t> m_clockMs{0};
	// The earliest tick (100000 per second) of the next present; other
	// threads raise it (RaiseFrameDeadline), it never moves back.
	std::atomic<int64_t> m_frameDeadline{0};
	void* m_terrain = nullptr;   // the terrain the frames draw, or null
	VEX::CursorCache m_cursors;
	// The render device's shader cache; null without a device.
	std::unique_ptr<ShaderCache> m_shaderCache;
	// The frame's constant chunks and bone buffer.
	ShaderEnvBuffers m_shaderEnv;

	MOR::RCPtr<GFXResource> m_swapchain;
	// The size the scene renders at before upscaling, and the size the
	// render percentage last gave (kept to see it change).
	int32_t m_renderWidth = 0, m_renderHeight = 0;
	int32_t m_requestedRenderWidth = 0, m_requestedRenderHeight = 0;
	MOR::RCPtr<GFXResource> m_screen; // "#screen"
	// The screenshot samples summed so far; touched only by the frames.
	MOR::RCPtr<GFXResource> m_screenshotAccum;
	MOR::RCPtr<GFXResource> m_depth;  // "#depth"
	std::unique_ptr<TemporalUpscaler> m_upscaler;
	const MOR::TypeInfo* m_upscalerType = nullptr;
	// Back-buffer height x "bt.BillboardDistanceModifier" / 768.
	float m_billboardScale = 0.0f;
	MOR::RCPtr<GFXResource> m_ditherTexture;    // 4 x 4
	MOR::RCPtr<GFXResource> m_quadIndexBuffer;  // two quads, 16-bit indices
	MOR::RCPtr<GFXResource> m_objectMarkingParams; // the marking styles, 272 bytes
	MOR::RCPtr<GFXResource> m_shadowConstants;  // the local-light shadow constants
	// "ShlickBrdf", "clouds", "cyan", "white", "black" of "CommonAssets/System/".
	MOR::TResourceReference<> m_systemTextures[5];
	std::unique_ptr<TTerrainMinMaxTree> m_terrainMinMax;
	// The main view with the main scene and the gather slots; made by stage 1.
	std::unique_ptr<TMainView> m_mainView;
	// Cleared when the terrain changes and at shutdown.
	int32_t m_terrainCounters[3] = {};
	// What the later stages made through the hook table.
	bool m_hasSky = false;
	bool m_hasPostProcess = false;
	bool m_hasRenderObjCache = false;
	// The render objects of ordinary game objects; made at the last start-up
	// stage, cleared with the frame state, destroyed at shutdown.
	std::unique_ptr<RenderObjCache> m_renderObjCache;
	bool m_hasParticles = false;

	// The time-of-day sun model (UpdateSunModel). The elevation is
	// asin(cos a * K2 + K1) for the hour angle a from noon; the azimuth's
	// cosine is (cos a * K4 + K3) / cos(elevation), mirrored through the
	// sunrise and sunset azimuths' sum where a flip flag says it falls.
	float m_sunK1 = 0, m_sunK2 = 0, m_sunK3 = 0, m_sunK4 = 0;
	uint8_t m_sunMorningFlip = 0;
	uint8_t m_sunAfternoonFlip = 0;
	float m_sunNoon = 0;               // minutes of the day
	float m_sunAzimuthSum = 0;         // sunrise + sunset azimuth, radians
	float m_sunShadowMinAltitude = 0;  // radians
	// The day clock: the scripts set it on the game thread while frames
	// read it. The hour length stays above 0.
	std::atomic<int32_t> m_dayStart{0};        // game time (ms) of the start of day 0
	std::atomic<int32_t> m_msPerHour{24000};   // game milliseconds per hour of the day

	// --- The main view of the frame (btFrameConstants.cpp, btFrameSettings.cpp) ---
	// Divides into the "Gamma" scene parameter (+ 0.5).
	float m_gammaFactor = 1.0f;
	uint8_t m_envMapsMipCount = 0;
	// The environment lighting's two sets of 9 spherical-harmonics
	// coefficients (x, y, z, unused).
	float m_envDiffuseSH[2][9][4] = {};
	float m_previousJitter[2] = {0, 0};
	uint32_t m_clearColor = 0; // 0xRRGGBB
	// The CPU side of every shader's "FrameParams" block, laid out as
	// SceneConstantLayout says, and the bytes the frame uploads for it in
	// the layout the shaders declare (at least 1220 bytes once a frame was
	// built; the frame never shrinks it).
	alignas(16) uint8_t m_frameConstants[kSceneConstantsSize] = {};
	std::vector<uint8_t> m_frameParamsUpload;
	// The current view in render-target pixels: left, top, right, bottom.
	int32_t m_viewportRect[4] = {};
	// The refraction copies of the scene: colour at "bt.RefractionRenderTargetSize"
	// percent of the render size, depth at the full size.
	MOR::RCPtr<GFXResource> m_refractionColor;
	MOR::RCPtr<GFXResource> m_refractionDepth;
	int32_t m_scriptRenderWidth = 0;   // the render width the scripts read
	bool m_postProcessEnabled = true;  // "bt.EnablePostprocess" of this frame
	bool m_postProcessBuilt = false;
	bool m_postProcessDirty = false;   // the post-process set-up asks to be rebuilt
	// Particles counted for the current view since the last budget update
	// (the particle tasks add to it), and the spawn scale that keeps them
	// within the budget (fixed point, 4096 = 1.0).
	std::atomic<int32_t> m_viewParticleCount{0};
	std::atomic<int32_t> m_particleSpawnScale{4096};

	// The frame camera from the rendered view, which becomes the view set's
	// current view and first takes its aspect and field-of-view update, and
	// from the camera settings.
	void UpdateFrameCamera();
	// The CPU "FrameParams" block from the current view's scene parameters.
	void UpdateFrameConstants();
	// m_viewportRect from the current view's rectangle.
	void UpdateViewportRect();
	// Makes the refraction targets when their size setting changed (always
	// when forced).
	void UpdateRefractionTargets(bool force);
	// Copies the view's part of the scene colour and depth into the
	// refraction targets.
	void CopyMainSceneColor(TSubmissionQueue& queue);

	// Recomputes the sun model from the time-of-day settings. A day that
	// does not end after it begins keeps the previous model.
	void UpdateSunModel();
	// The sun's azimuth and elevation (radians) at a time of day in minutes;
	// a negative time takes the current game time.
	void GetSunPosition(float timeOfDay, float& azimuth, float& elevation) const;
	// The time of day (minutes) at a game time (ms): "bt.TODForceTime" / 1000
	// while that is set, else the day clock's.
	float TimeOfDayAt(int32_t gameTime) const;
	// The sun of the scene parameters at a game time, before the soft-shadow
	// jitter: with "UseTimeOfDay" the time-of-day model (at night the
	// lighting and shadow sun run the day's arc again), otherwise the
	// parameters' fixed angles. The sky takes m_sun as its sun; the frame
	// reads the lighting and shadow sun back from the sky when there is one.
	TFrameSun ComputeFrameSun(const VEX::SceneParams& params, int32_t gameTime) const;
	// The celestial pole of the time-of-day sun at a game time: the axis its
	// daily path turns about (x, y, z, 1; the end above the horizon), and how
	// far the sky has turned about it, the hour angle from noon in radians.
	// Straight up when the model's sun does not move.
	void GetCelestialPole(int32_t gameTime, float (&pole)[4], float& angle) const;

	// Records a path whose asset changed, once (under the changed-file lock).
	void AddChangedAssetPath(const char* path);
	// Takes the recorded paths (the asset reload).
	std::vector<std::string> TakeChangedAssetPaths();
	// Makes "#depth" and "#screen" match the render size; true when they were
	// made anew.
	bool UpdateRenderTargets();
	// Set when the main view's preparation re-created "#depth" and "#screen",
	// so that the frame's settings step still hands the change on.
	bool m_targetsRecreated = false;
	// The billboard distance scale from the "#screen" height (else the back
	// buffer's); stored and returned.
	float UpdateBillboardScale();

	// Adds to the pending-change word.
	void Invalidate(uint64_t bits)
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_pendingChanges |= bits;
	}
	// Takes the pending-change word over (the frame that acts on it).
	uint64_t TakeInvalidation()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return std::exchange(m_pendingChanges, 0);
	}

private:
	std::mutex m_lock;
	uint64_t m_pendingChanges = 0;
	std::vector<std::string> m_changedFiles;
};

// Null until InitRenderEngine; the frame functions draw nothing before.
extern std::atomic<RenderEngine*> g_RenderEngine;

// Stage 1 on the main thread: false when no window or no render device could
// be made (the engine object stays, and frames are still paced).
bool EngineInit(RenderEngine& engine);
// Stage 2; always true.
bool EngineLateInit(RenderEngine& engine);
// Stage 3 on the engine of g_RenderEngine; true (also without an engine).
bool EnginePostInit();
// The uploads that end an asset reload, recorded on the queue
// "EngineReloadAssets"; nothing without a device.
void EngineReloadAssets();
// Undoes what the stages made, each part only when it exists; always true.
// Run by the engine's destructor.
bool EngineShutdown(RenderEngine& engine);

// The script side of the start-up, on the main thread: constructs the
// engine, makes it current and runs stage 1; when that succeeded, loads the
// cursor set and (outside editor mode) draws the splash screen. False on
// success, true when stage 1 failed. Nothing when an engine exists already.
bool InitRenderEngine();
// The script function InitRenderEngine: true when there is no display to draw
// on (stage 1 failed, the engine runs headless, or the main thread had ended
// its frames), else false. A script off the main thread has the start-up run
// there: the main thread draws with the engine as soon as it is current.
int l_InitRenderEngine(lua_State* L);
// Destroys the render engine (its destructor runs the shutdown) and the main
// window.
void ShutdownRenderEngine();

void RenderLoadingScene();
void RenderScene();
// Drops what refers to the current frame: both frame stamps, the deferred
// execution lists and the render objects; of the engine, or of the current
// one.
void ResetRenderState(RenderEngine& engine);
void ResetFrameState();
// The terrain change between frames: drops the old terrain's state and builds
// the min/max record and the terrain renderer's resources of the new one
// (a VEX::Terrain, or null for none).
void SetTerrain(void* terrain);
// The clock update of the scripts (milliseconds of the precise clock), noted
// for the frames.
void UpdateClock(int64_t ms);

// Queues a video-mode change for the next frame (game thread); a second
// request before that frame replaces the first.
void RequestVideoModeChange(int32_t width, int32_t height, int32_t refreshRate, int32_t fullscreenMode, bool vsync,
							bool allowOversize);
// 0 idle, 1 a request is pending, 2 the last change of the window mode failed.
int32_t GetVideoModeChangeState();
// The vertical sync of the video mode, which every swap-chain description
// takes (the start-up copies "config.Vsync").
void SetVideoModeVsync(bool vsync);
bool GetVideoModeVsync();
// At the start of every frame on the main thread: applies a pending request
// (then "OnDeviceReset" reaches the scripts and the waiting "VideoModeChanged"
// operations complete), then keeps the swap chain, the render size and the
// temporal upscaler in step with the window and the settings.
void ChangeVideoMode(RenderEngine& engine);

inline constexpr char kVideoModeChangeFailed[] = "Failed to change video mode!";
inline constexpr char kVideoModeChangeEnd[] = "ChangeVideoMode end.";

extern VEX::LuaInt MaxFps; // "bt.MaxFps"

// The render-engine settings.
extern VEX::LuaInt MiniMapSize;                 // "bt.MiniMapSize"
extern VEX::LuaInt ShadowSoftBS;                // "bt.ShadowSoftBS"
extern VEX::LuaBool ConfigVsync;                // "config.Vsync"
extern VEX::LuaStr GraphicsApi;                 // "config.GraphicsApi" (declared for the shader cache too)
extern VEX::LuaInt GraphicsAdapterIndex;        // "config.GraphicsAdapterIndex"
extern VEX::LuaInt SwapchainBuffers;            // "bt.SwapchainBuffers", clamped to 2..4
extern VEX::LuaInt UseClearColor;               // "bt.UseClearColor"
extern VEX::LuaInt ClearColor;                  // "bt.ClearColor"
extern VEX::LuaInt ConstructionStage0Color;     // "ShadingConst.ConstructionStage0Color", 0xAARRGGBB
extern VEX::LuaInt ConstructionStage1Color;     // "ShadingConst.ConstructionStage1Color"
extern VEX::LuaInt ConstructionStage2Color;     // "ShadingConst.ConstructionStage2Color"
extern VEX::LuaFloat SunPeakLuminance;          // "bt.SunPeakLuminance"
extern VEX::LuaFloat ReflectionPeakLuminance;   // "bt.ReflectionPeakLuminance"
// The change callback of "bt.BillboardDistanceModifier": the engine's
// billboard distance scale follows it.
void OnBillboardDistanceModifierChanged(VEX::LuaVar* var);

} // namespace BT
