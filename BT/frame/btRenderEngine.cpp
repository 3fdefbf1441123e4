/*
 * Builds the renderer up in stages, tears it down again and swaps the terrain it draws.
 * InitRenderEngine publishes the engine in g_RenderEngine and only then runs EngineInit; the later
 * stages take the device from g_RenderDevice. Each stage records its GPU work between OpenQueue
 * and CloseQueue, and a null queue, which means there is no device, skips those parts.
 * RenderEngine owns what is made, and its destructor calls EngineShutdown, which reads flags such
 * as m_hasSky and m_lateInitialised to know what there is to undo.
 */
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btSplashScreen.h"

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/device/reSwapchain-d3d12.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btHiZ.h"
#include "BT/frame/btLightShadows.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/frame/reProcMeshResources.h"
#include "BT/frame/reTextRender.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/core/appConfigCheck.h"
#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "MOR/tasks/crTask.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/input/appMonitor.h"
#include "VEX/input/appTerminal.h"
#include "VEX/input/appWindow.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/script/luaCallback.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geGameServices.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"
#include "platform/thread.h"
#include "platform/window.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <thread>

namespace BT {

VEX::LuaInt MaxFps("bt.MaxFps", 0);

VEX::LuaInt MiniMapSize("bt.MiniMapSize", 256);
VEX::LuaInt ShadowSoftBS("bt.ShadowSoftBS", 400);
VEX::LuaBool ConfigVsync("config.Vsync", true);
// Rewritten at start-up with the interface actually made; the shader cache
// reads it after that.
VEX::LuaStr GraphicsApi("config.GraphicsApi", "");
VEX::LuaInt GraphicsAdapterIndex("config.GraphicsAdapterIndex", 0);
VEX::LuaInt SwapchainBuffers("bt.SwapchainBuffers", 2);
VEX::LuaInt UseClearColor("bt.UseClearColor", 0);
VEX::LuaInt ClearColor("bt.ClearColor", 0);
VEX::LuaInt ConstructionStage0Color("ShadingConst.ConstructionStage0Color", 0x1E646400);
VEX::LuaInt ConstructionStage1Color("ShadingConst.ConstructionStage1Color", 0x1E006400);
VEX::LuaInt ConstructionStage2Color("ShadingConst.ConstructionStage2Color", 0x1E646464);
VEX::LuaFloat SunPeakLuminance("bt.SunPeakLuminance", 10.0f);
VEX::LuaFloat ReflectionPeakLuminance("bt.ReflectionPeakLuminance", 5.0f);

// Set before stage 1 runs and cleared only after the engine's destructor has finished, so code
// called during start-up and shutdown still finds the engine here.
std::atomic<RenderEngine*> g_RenderEngine{nullptr};

namespace {

// The interfaces a "config.GraphicsApi" name asks for, with the device kinds
// tried for it in order.
struct GraphicsApiChoice {
	const char* m_name;
	uint32_t m_kinds[2];
	// Entries of m_kinds that are in use; a row with one kind leaves the second slot zero, and
	// this count keeps it from being tried.
	uint32_t m_kindCount;
};
// Row 0 doubles as the default for a name that matches nothing. The first two rows fall back on
// each other's kind; the rest have a single kind and so no fallback.
constexpr GraphicsApiChoice kGraphicsApis[] = {
	{"d3d12", {DeviceKindD3D12, DeviceKindD3D11}, 2}, {"d3d11", {DeviceKindD3D11, DeviceKindD3D12}, 2},
	{"gnm", {DeviceKindGNM}, 1},					  {"agc", {DeviceKindAGC}, 1},
	{"NVN", {DeviceKindNVN}, 1},
};

// The 4 x 4 ordered-dither pattern, row by row.
constexpr uint32_t kDitherTexels[16] = {
	0x01000088, 0x880000CC, 0x22000099, 0xAA0000DD, 0xCC000066, 0x44000022, 0xEE000077, 0x66000033,
	0x330000EE, 0xBB0000AA, 0x110000FE, 0x990000BB, 0xFE000001, 0x77000044, 0xDD000011, 0x55000055,
};
// Two quads of four vertices, two triangles each: 0 2 1 and 3 1 2, then the same pattern with 4
// added. Twelve 16-bit indices make 24 bytes.
constexpr uint16_t kQuadIndices[12] = {0, 2, 1, 3, 1, 2, 4, 6, 5, 7, 5, 6};
constexpr uint32_t kShadowConstantsSize = 24608;
constexpr uint32_t kObjectMarkingParamsBytes = 272;
constexpr const char* kSystemTextures[5] = {
	"CommonAssets/System/ShlickBrdf.dds", "CommonAssets/System/clouds.dds", "CommonAssets/System/cyan.dds",
	"CommonAssets/System/white.dds",	  "CommonAssets/System/black.dds",
};

// Guards every engine's changed-file list.
std::mutex s_changedFilesLock;

// The swap-chain record the game thread reads: the back buffers' size once a
// swap chain exists, else the window's client area.
void NoteSwapChainSize(RenderEngine* engine)
{
	RenderDevice* device = g_RenderDevice.load();
	uint32_t width = 0, height = 0;
	if (device && engine->m_swapchain) {
		// When the device has no native swap chain for the resource, the size stays 0 x 0 and is
		// stored as such.
		if (ISwapchain* swapchain = device->GetNativeResource(engine->m_swapchain.get()))
			swapchain->GetBackBufferSize(&width, &height);
		// Extent slot 3 is where SwapchainDesc put the vertical sync. The window branch below
		// leaves the flags as they were.
		engine->m_swapChain.m_flags.store(engine->m_swapchain->m_desc.m_extent[3] & 1 ? kSwapChainVsync : 0);
	} else if (const VEX::AppWindow* w = VEX::g_MainWindow.load()) {
		const MOR::Point size = VEX::ReportedClientSize(w);
		// A negative size becomes 0 here; cast directly to unsigned it would turn into a huge
		// number.
		width = uint32_t(std::max(size.x, 0));
		height = uint32_t(std::max(size.y, 0));
	}
	engine->m_swapChain.m_width.store(int32_t(width));
	engine->m_swapChain.m_height.store(int32_t(height));
}

// A new submission queue of the device's graph named after the operation;
// null without a device.
TSubmissionQueue* OpenQueue(const char* name)
{
	RenderDevice* device = g_RenderDevice.load();
	// A queue that is not null therefore also proves that a device exists, which lets callers use
	// the device inside their queue check without testing it again.
	return device && device->m_graph ? device->m_graph->CreateQueue(name) : nullptr;
}

// Hands a queue that recorded something to the graph; destroys it otherwise.
void CloseQueue(TSubmissionQueue* queue)
{
	// Null is accepted so that every OpenQueue can be paired with a CloseQueue without a test.
	// After this call the queue is either deleted or the graph's, so the caller must not touch it
	// again.
	if (!queue)
		return;
	if (queue->m_items.empty())
		delete queue;
	else
		queue->m_graph->HandOver(queue);
}

// The shader cache of the device: mounted, its index read, attached, and
// a reload asked for before start-up done.
std::unique_ptr<ShaderCache> CreateShaderCache(RenderDevice* device)
{
	// Only the D3D12 kind gets a cache; for the others the engine's m_shaderCache stays null.
	if (device->m_kind != DeviceKindD3D12)
		return nullptr;
	// The shader model is captured by value, not through the device, because the cache is
	// destroyed after the device is.
	auto cache = std::make_unique<ShaderCache>(
		[model = device->m_shaderModel] { return new D3D12ShaderProgram(model); });
	cache->Init();
	// The device gets a plain pointer while the returned unique_ptr carries the ownership, so
	// whoever holds the cache must keep it until the device is gone.
	device->SetShaderCache(cache.get());
	cache->LateInit();
	return cache;
}

// The graphics interface that "config.GraphicsApi" names (any case); the
// first when none matches.
uint32_t ChooseGraphicsApi()
{
	// Yields an index into kGraphicsApis, not a device kind: "D3D11" gives 1, an unknown name 0.
	// It has to run before CreateRenderDevice, which overwrites the setting read here.
	for (uint32_t i = 0; i < std::size(kGraphicsApis); ++i)
		if (strcasecmp(kGraphicsApis[i].m_name, GraphicsApi.m_value.c_str()) == 0)
			return i;
	return 0;
}

// Makes and initialises the device on the chosen adapter of the first kind
// of the choice that has adapters, made current before its Init as the
// renderer expects. The settings are rewritten with what was used.
RenderDevice* CreateRenderDevice(uint32_t api, VEX::AppWindow* window)
{
	const GraphicsApiChoice& choice = kGraphicsApis[api];
	for (uint32_t k = 0; k < choice.m_kindCount; ++k) {
		const uint32_t kind = choice.m_kinds[k];
		RenderDeviceCreator* creator = GetRenderDeviceAdapters(kind);
		if (!creator || creator->m_adapters.empty())
			continue;
		// Read anew for each kind, since the adapter lists differ. An index outside this kind's
		// list falls back to 0: with two adapters, a setting of 5 or -1 picks the first.
		int64_t adapter = GraphicsAdapterIndex.m_value;
		if (adapter < 0 || adapter >= int64_t(creator->m_adapters.size()))
			adapter = 0;
		RenderDevice* device = creator->CreateDevice(int(adapter));
		g_RenderDevice.store(device);
		// The settings change only on success, so a kind that fails leaves the requested adapter
		// index intact for the next one.
		if (device->Init()) {
			GraphicsApi.Set(DeviceKindName(kind));
			GraphicsAdapterIndex.Set(adapter);
			window->SetTitle(VEX::WindowTitle.c_str());
			return device;
		}
		delete device; // clears the current device
		g_RenderDevice.store(nullptr);
	}
	// Reached when each kind of the choice had no adapters or failed its Init; no device is
	// current then and the settings are unchanged.
	return nullptr;
}

GFXResourceDesc SwapchainDesc(const RenderDevice* device, VEX::AppWindow* window, bool vsync)
{
	GFXResourceDesc desc;
	desc.m_format = device->m_backBufferFormat;
	desc.Init(kResourceSwapchain);
	desc.SetWindow(window);
	// A swap chain has no depth, so slot 2 carries the number of buffers and slot 3 the vertical
	// sync. The clamp works on the signed 64-bit setting before the cast: -1 gives 2 and 9 gives
	// 4.
	desc.m_extent[2] = uint32_t(std::clamp<int64_t>(SwapchainBuffers.m_value, 2, 4));
	desc.m_extent[3] = vsync ? 1 : 0;
	return desc;
}

void LogGraphicsInfo(const RenderDevice* device)
{
	// Call it after CreateRenderDevice: the "API" line prints the setting, which by then names the
	// interface in use and not the one asked for.
	if (!MOR::LogDebug.m_enabled)
		return;
	MOR::LogDebug.Print("*** graphics info");
	MOR::LogDebug.Print("%-31s\t%s\r\n", "GPU", device->m_gpuDescription.c_str());
	MOR::LogDebug.Print("%-31s\t%s\r\n", "API", GraphicsApi.m_value.c_str());
	MOR::LogDebug.Print("%-31s\t%s\r\n", "GPU Driver Version", device->m_driverVersion.c_str());
	MOR::LogDebug.Print("%-31s\t%s\r\n", "GPU Driver Package Version", device->m_driverPackageVersion.c_str());
	MOR::LogDebug.Print("%-31s\t%u MB\r\n", "GPU Dedicated Video Memory", device->m_videoMemoryMB);
}

// Runs the font system's start-up on an "IO Task" worker while the device is
// made.
class FontInitTask final : public MOR::Task {
public:
	void Run() override { g_FrameFeatures.m_initFonts(); }
};

void FreeTerrainMinMax(RenderEngine& engine)
{
	// The tree has no destructor and holds its nodes by a raw pointer, so they must be deleted
	// before the record goes; resetting m_terrainMinMax alone would leak them.
	if (engine.m_terrainMinMax)
		delete[] engine.m_terrainMinMax->m_nodes;
	engine.m_terrainMinMax.reset();
}

} // namespace

// A change made before the engine exists is not lost, because EngineInit computes the scale itself
// once the swap chain is there.
void OnBillboardDistanceModifierChanged(VEX::LuaVar*)
{
	if (RenderEngine* engine = g_RenderEngine.load())
		engine->UpdateBillboardScale();
}

// --- The engine object ------------------------------------------------------------

RenderEngine::RenderEngine() = default;

// The destructor also runs after a stage 1 that failed halfway, so each step of the shutdown has
// to cope with parts that were not made.
RenderEngine::~RenderEngine() { EngineShutdown(*this); }

// The path must not be null, as it is compared and copied as a string. The linear search keeps
// each path once, however often its asset changes before the list is taken.
void RenderEngine::AddChangedAssetPath(const char* path)
{
	std::lock_guard guard(s_changedFilesLock);
	if (std::find(m_changedFiles.begin(), m_changedFiles.end(), path) == m_changedFiles.end())
		m_changedFiles.emplace_back(path);
}

std::vector<std::string> RenderEngine::TakeChangedAssetPaths()
{
	std::lock_guard guard(s_changedFilesLock);
	// The exchange leaves an empty list under the same lock, so a path that changes again after
	// this is recorded for the next reload.
	return std::exchange(m_changedFiles, {});
}

// --- Stage 1 ----------------------------------------------------------------------

bool EngineInit(RenderEngine& engine)
{
	// Whichever thread runs this is recorded as the main thread, so stage 1 must not be called
	// from another one.
	VEX::SetMainThreadId(platform::CurrentThreadId());
	// Every static registration has run by now.
	VEX::ReportLuaVarsDefinedTwice();
	engine.m_editorMode = MOR::IsTupMode();
	MOR::GetResourceManager().StartRequestThread();
	// Set at once, so that the shutdown stops the thread even when one of the early returns below
	// is taken.
	engine.m_startedRequestThread = true;
	FontInitTask fonts;
	MOR::IOTasks.Submit(&fonts);
	// The font task refers to this frame: every way out waits for it.
	struct FontWait {
		// The guard is declared after the task and so destroyed before it: the wait ends before
		// the task's storage goes.
		FontInitTask& task;
		~FontWait() { MOR::IOTasks.Wait(&task); }
	} fontWait{fonts};

	MOR::Terminal::ClearTargets();
	VEX::BuildKeyNameTable();
	// Saved before they are switched off; in the opposite order the saved state would be the
	// switched-off one.
	VEX::SaveAccessibilityShortcuts();
	VEX::SetAccessibilityShortcuts(false);

	platform::InitWindowing(false);
	if (const std::string failure = platform::DisplayFailure(); !failure.empty() && MOR::LogDebug.m_enabled)
		MOR::LogDebug.PrintError("No window can be opened (%s): the run goes on without a display", failure.c_str());
	VEX::AppWindow* window = new VEX::AppWindow();
	VEX::AddAppWindow(window);
	// The window joins the list before it is created, so a failure has to undo both steps here.
	// The engine's m_window is not yet set, and the shutdown will not free this window a second
	// time.
	if (!VEX::CreateAppWindow(window, int32_t(VEX::ConfigDisplayIndex.m_value),
							  int32_t(VEX::ConfigFullscreenMode.m_value), VEX::WindowTitle.c_str())) {
		if (window->m_hwnd)
			platform::DestroyWindow(window->m_hwnd);
		VEX::RemoveAppWindow(window);
		delete window;
		return false;
	}
	// From here on the engine owns the window, and a later failure simply returns and leaves it to
	// EngineShutdown.
	engine.m_window = window;
	VEX::g_MainWindow.store(window);
	// Moves the window only: kPosNoSize makes the two zeros for the size irrelevant.
	if (engine.m_editorMode)
		platform::SetWindowPos(window->m_hwnd, 100, 100, 0, 0, platform::kPosNoSize);
	// The window takes its configured mode before the device and the swap chain are made for it.
	VEX::SetWindowMode(window, int32_t(VEX::ConfigWidth.m_value), int32_t(VEX::ConfigHeight.m_value),
					   int32_t(VEX::ConfigFullscreenMode.m_value), int32_t(VEX::ConfigRefreshRate.m_value), false);
	VEX::PumpMessages();

	const uint32_t api = ChooseGraphicsApi();
	RenderDevice* device = CreateRenderDevice(api, window);
	if (!device) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print(kNoRenderDevice);
		return false;
	}
	engine.m_device = device;
	// Compares with the table's name because the setting has already been rewritten. The test is
	// case-sensitive, so DeviceKindName must spell the names as the table does. Example: "d3d12"
	// was asked for but only D3D11 could be made, and the log names both. An unknown setting
	// counts as a request for the first row.
	if (strcmp(kGraphicsApis[api].m_name, DeviceKindName(device->m_kind)) != 0 && MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print(kRenderDeviceFallback, kGraphicsApis[api].m_name, DeviceKindName(device->m_kind));

	SetVideoModeVsync(ConfigVsync.m_value);
	engine.m_swapchain = device->CreateResource(SwapchainDesc(device, window, ConfigVsync.m_value));
	// Without a "#screen" target the billboard scale computed below comes from the back buffer's
	// height, so the swap chain has to exist first.
	engine.m_screen.reset();
	NoteSwapChainSize(&engine);
	engine.UpdateBillboardScale();

	engine.m_shaderCache = CreateShaderCache(device);
	BonesMemory.Touch();

	engine.m_mainView = std::make_unique<TMainView>();
	InitMainView(*engine.m_mainView);
	InstallMainQueueSetups(*engine.m_mainView->scene);
	TSubmissionQueue* queue = OpenQueue("EngineInit");
	// The scenes are recorded while the font task may still be running, so this hook must not
	// depend on the fonts.
	if (queue)
		g_FrameFeatures.m_createScenes(engine, *queue);
	// The UI scene is set up only once the fonts are ready. The guard above waits on the same task
	// again at the return, so Wait has to accept a finished task.
	MOR::IOTasks.Wait(&fonts);
	if (queue)
		g_FrameFeatures.m_initUIScene(*queue);
	CloseQueue(queue);
	LogGraphicsInfo(device);
	return true;
}

// --- Stage 2 ----------------------------------------------------------------------

bool EngineLateInit(RenderEngine& engine)
{
	RenderDevice* device = g_RenderDevice.load();
	TSubmissionQueue* queue = OpenQueue("EngineLateInit");
	// The editor runs without a sky. The hook's result is kept because the shutdown destroys the
	// sky only when one was made.
	if (queue && !engine.m_editorMode)
		engine.m_hasSky = g_FrameFeatures.m_createSky(*queue);
	if (queue)
		g_FrameFeatures.m_createMaterialManager(*queue);
	MOR::ResourceManager& resources = MOR::GetResourceManager();
	// The references are taken even without a device; only the GPU resources below depend on the
	// queue.
	for (size_t i = 0; i < std::size(kSystemTextures); ++i)
		MOR::TResourceReference<>::FromId(resources.GetResourceID(kSystemTextures[i]), engine.m_systemTextures[i]);
	if (queue) {
		GFXResourceDesc desc;
		desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV;
		desc.m_format = MOR::fmt_unorm8_bgra;
		desc.Init(kResourceTexture2D);
		// Must match kDitherTexels: 4 x 4 texels of four bytes each, 64 bytes in all.
		desc.m_extent[0] = desc.m_extent[1] = 4;
		engine.m_ditherTexture = device->CreateResource(desc);
		if (engine.m_ditherTexture) {
			MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue->m_graph->CreateUploadPass(kQueueGraphics)));
			upload->UploadTexture(engine.m_ditherTexture.get(), 0, 0, 0, 4, 4, kDitherTexels, 16);
			// The queue gets a reference of its own; the local one ends with this block.
			queue->AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
		}
		g_FrameFeatures.m_createLightingResources(*queue);
		g_FrameFeatures.m_initDeferredShading(*queue);
		g_FrameFeatures.m_createRainResources(*queue);
		g_FrameFeatures.m_createClusteredLighting(*queue);
		GFXResourceDesc constants;
		constants.m_flags = GFXResourceFlagUsageCBV;
		constants.Init(kResourceBuffer);
		constants.m_extent[0] = kShadowConstantsSize;
		// Only the buffer is made here; nothing is uploaded into it in this stage.
		engine.m_shadowConstants = device->CreateResource(constants);
		g_FrameFeatures.m_initPreciseSelection(*queue);
	}
	CloseQueue(queue);
	g_FrameFeatures.m_updateSunModel(engine);
	// Set last, also when there was no device. EngineShutdown reads it before releasing the
	// terrain renderer and the material manager.
	engine.m_lateInitialised = true;
	return true;
}

// --- Stage 3 ----------------------------------------------------------------------

bool EnginePostInit()
{
	// This stage can run before EngineLateInit, so nothing below may rely on what that one makes.
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine)
		return true;
	RenderDevice* device = g_RenderDevice.load();
	TSubmissionQueue* queue = OpenQueue("EnginePostInit");
	if (!engine->m_editorMode) {
		// The graph is reset before the script call is issued, because the game thread may start
		// rebuilding as soon as it is woken.
		g_FrameFeatures.m_resetPostProcessGraph();
		VEX::LuaCallWriter("PP_Rebuild"); // wakes the game thread to make the call
		if (queue) {
			GFXResourceDesc desc;
			desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageIBV;
			desc.m_format = MOR::fmt_uint16_c1;
			desc.Init(kResourceBuffer);
			// For a buffer, slot 0 is the size in bytes, here 24, and slot 1 the size of one
			// element, here 2.
			desc.m_extent[0] = sizeof kQuadIndices;
			desc.m_extent[1] = sizeof kQuadIndices[0];
			engine->m_quadIndexBuffer = device->CreateResource(desc);
			if (engine->m_quadIndexBuffer) {
				MOR::RCPtr<TUploadPass> upload(
					static_cast<TUploadPass*>(queue->m_graph->CreateUploadPass(kQueueGraphics)));
				upload->UploadBytes(engine->m_quadIndexBuffer.get(), 6, 0, sizeof kQuadIndices, kQuadIndices);
				queue->AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
			}
			// Zero until the scripts set the styles.
			GFXResourceDesc marking;
			marking.Init(kResourceBuffer);
			marking.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageCBV;
			marking.m_extent[0] = kObjectMarkingParamsBytes;
			engine->m_objectMarkingParams = device->CreateResource(marking);
			if (engine->m_objectMarkingParams) {
				// Static storage keeps the zeros valid for as long as the upload may need to read
				// them.
				static const uint8_t zeros[kObjectMarkingParamsBytes] = {};
				MOR::RCPtr<TUploadPass> upload(
					static_cast<TUploadPass*>(queue->m_graph->CreateUploadPass(kQueueGraphics)));
				upload->UploadBytes(engine->m_objectMarkingParams.get(), 0, 0, sizeof zeros, zeros);
				queue->AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
			}
			g_FrameFeatures.m_createPostProcessObjects(*queue);
			// Outside this block the flag stays false: in editor mode, or without a device, there
			// are no post-process objects to release.
			engine->m_hasPostProcess = true;
		}
	}
	// Made in editor mode and without a device as well. The flag set next is what allows
	// ResetRenderState to clear the cache, so it must not be set before the cache exists.
	g_FrameFeatures.m_createRenderObjCache();
	engine->m_hasRenderObjCache = true;
	g_FrameFeatures.m_createParticles();
	engine->m_hasParticles = true;
	CloseQueue(queue);
	return true;
}

void EngineReloadAssets()
{
	TSubmissionQueue* queue = OpenQueue("EngineReloadAssets");
	if (queue)
		g_FrameFeatures.m_recordReloadedAssets(*queue);
	// When the hook recorded nothing, the empty queue is deleted here and never reaches the graph.
	CloseQueue(queue);
}

// --- Shutdown ---------------------------------------------------------------------

bool EngineShutdown(RenderEngine& engine)
{
	// The request thread stops first, so that it is not running while the resources are released.
	if (engine.m_startedRequestThread) {
		MOR::GetResourceManager().StopRequestThread();
		engine.m_startedRequestThread = false;
	}
	ResetRenderState(engine);
	RenderDevice* device = engine.m_device;
	// The GPU must have finished its frames before anything they use is released below.
	if (device)
		device->WaitForGpuIdle();
	// The global is a plain pointer to the engine's upscaler. It is cleared only while it still
	// points there, and before the object is destroyed, so it never dangles.
	if (g_TemporalUpscaler == engine.m_upscaler.get())
		g_TemporalUpscaler = nullptr;
	engine.m_upscaler.reset();
	engine.m_upscalerType = nullptr;
	// The post-process objects come from the post-init, which may run
	// without the late start-up.
	if (engine.m_hasPostProcess)
		g_FrameFeatures.m_releasePostProcess();
	engine.m_hasPostProcess = false;
	if (engine.m_lateInitialised)
		g_FrameFeatures.m_releaseTerrainRenderer();
	// The frame settings make the G-buffers at the render size, the
	// clustered lights their grid and the wind its buffers in the first
	// frame, whether or not the late start-up ran.
	g_FrameFeatures.m_releaseRainResources();
	g_FrameFeatures.m_releaseLightingResources();
	g_FrameFeatures.m_releaseDeferredShading();
	g_FrameFeatures.m_releaseBillboardResources();
	// Run a second time so that work deferred since the first call is flushed too, before the
	// render-object cache is destroyed.
	ResetRenderState(engine);
	FreeTerrainMinMax(engine);
	ResetProcMeshResources();
	if (engine.m_hasRenderObjCache) {
		g_FrameFeatures.m_clearRenderObjCache();
		g_FrameFeatures.m_resetTerrainChunks();
		g_FrameFeatures.m_resetBillboards();
		g_FrameFeatures.m_destroyRenderObjCache();
		// Cleared with the cache, or a later ResetRenderState would call the hook on a cache that
		// is gone.
		engine.m_hasRenderObjCache = false;
	}
	// After the labels: theirs are among the retired bitmaps now.
	ReleaseTextBitmaps();
	std::fill(std::begin(engine.m_terrainCounters), std::end(engine.m_terrainCounters), 0);
	engine.m_mainView.reset();
	// The scenes and the UI are made in stage 1 only once there is a device, so without one there
	// is nothing to destroy.
	if (device) {
		g_FrameFeatures.m_destroyScenes(engine);
		g_FrameFeatures.m_releaseUI();
	}
	// After the UI, whose particles are the last render objects to hold
	// particle definitions. The frame settings make the particle buffers in
	// the first frame too, whether or not the late start-up ran.
	g_FrameFeatures.m_releaseParticles();
	engine.m_hasParticles = false;
	if (engine.m_hasSky) {
		g_FrameFeatures.m_destroySky();
		engine.m_hasSky = false;
	}
	g_FrameFeatures.m_releaseEnvironmentMaps();
	// The entities' render data holds their meshes, and through them
	// materials and textures with resources of the device.
	ReloadPendingEntities();
	for (MOR::TResourceReference<>& texture : engine.m_systemTextures)
		texture = MOR::TResourceReference<>();
	engine.m_ditherTexture.reset();
	engine.m_quadIndexBuffer.reset();
	engine.m_objectMarkingParams.reset();
	engine.m_screenshotAccum.reset();
	g_FrameFeatures.m_releaseOverlays();
	g_FrameFeatures.m_releasePreciseSelection();
	engine.m_shadowConstants.reset();
	if (engine.m_lateInitialised)
		g_FrameFeatures.m_destroyMaterialManager();
	ReleaseHiZBuffer();
	ReleaseLightShadowResources();
	ReleaseSceneInputResources();
	// The graph lets go of them too: they die with the device.
	g_FrameFeatures.m_setExternalRegister("#screen", nullptr);
	g_FrameFeatures.m_setExternalRegister("#depth", nullptr);
	engine.m_screen.reset();
	engine.m_depth.reset();
	engine.m_refractionColor.reset();
	engine.m_refractionDepth.reset();
	if (device)
		g_FrameFeatures.m_releaseFonts();
	{
		// The chunks and the bone buffers are dropped under the shader environment's own lock, and
		// before the device they belong to is deleted.
		std::unique_lock guard(engine.m_shaderEnv.m_lock);
		engine.m_shaderEnv.m_chunks.clear();
		engine.m_shaderEnv.m_bones.m_upload.reset();
		engine.m_shaderEnv.m_bones.m_buffer.reset();
		engine.m_shaderEnv.m_previousBones.reset();
	}

	// The cache outlives the device, whose frames in flight use its programs.
	std::unique_ptr<ShaderCache> cache = std::move(engine.m_shaderCache);
	// The last of the engine's device resources to go: it has to be released before the device,
	// and the window it presents to is destroyed after both.
	engine.m_swapchain.reset();
	if (device) {
		delete device; // clears the current device
		engine.m_device = nullptr;
	}
	cache.reset();
	if (VEX::AppWindow* window = engine.m_window) {
		// Clears the global only if it still names this window. When it does not, the exchange
		// overwrites the local pointer with the global's value, which is why the lines below use
		// engine.m_window.
		VEX::g_MainWindow.compare_exchange_strong(window, nullptr);
		VEX::RemoveAppWindow(engine.m_window);
		platform::DestroyWindow(engine.m_window->m_hwnd);
		delete engine.m_window;
		engine.m_window = nullptr;
	}
	// Cleared only at the end, because two steps above still test it.
	engine.m_lateInitialised = false;
	return true;
}

// --- The script side --------------------------------------------------------------

int l_InitRenderEngine(lua_State* L)
{
	// Starts as true so that the answer is still a failure when the main thread never runs the
	// start-up.
	bool failed = true;
	// The lambda captures nothing and gets its result slot as an argument. The slot is a local
	// variable of this function, so the call has to be complete before RunOnMainThread returns.
	auto start = [](void* result) { *static_cast<bool*>(result) = InitRenderEngine(); };
	if (!VEX::GameServices().RunOnMainThread(start, &failed))
		MOR::LogDebug.PrintError("InitRenderEngine: the main thread draws no more frames; the render engine does not start");
	// Even a successful start reports true when the windowing backend is not SDL, the case without
	// a real display.
	lua_pushboolean(L, failed || platform::CurrentBackend() != platform::Backend::Sdl);
	return 1;
}

bool InitRenderEngine()
{
	// A repeated call returns false, the same value as success, and leaves the existing engine
	// untouched.
	if (g_RenderEngine.load())
		return false;
	RenderEngine* engine = new RenderEngine();
	g_RenderEngine.store(engine);
	// From now on game objects' render-object links name render objects.
	VEX::SetObjectRenderLinks(&RenderObjLinks());
	// The engine stays current after a failure; only the cursors and the splash screen are
	// skipped. ShutdownRenderEngine cleans up in either case.
	if (!EngineInit(*engine))
		return true;
	VEX::SetCursorFromFile(engine->m_cursors, "CommonAssets/UI/cursor.tga");
	if (!MOR::IsTupMode())
		DrawHardcodedSplashScreen();
	return false;
}

void ShutdownRenderEngine()
{
	// May be null, and then the delete does nothing. The render-object links are withdrawn last
	// because the shutdown above still destroys render objects.
	RenderEngine* engine = g_RenderEngine.load();
	delete engine; // the shutdown still sees it as the current engine
	g_RenderEngine.store(nullptr);
	VEX::SetObjectRenderLinks(nullptr);
}

// --- Frames -----------------------------------------------------------------------

void ResetRenderState(RenderEngine& engine)
{
	// 0 is the stamp that the frame counter skips, so it stands for no frame at all.
	engine.m_completedFrameStamp.store(0);
	engine.m_builtFrameStamp.store(0);
	FlushExecDelayed();
	if (engine.m_hasRenderObjCache)
		g_FrameFeatures.m_clearRenderObjCache();
}

void ResetFrameState()
{
	if (RenderEngine* engine = g_RenderEngine.load())
		ResetRenderState(*engine);
}

void UpdateClock(int64_t ms)
{
	if (RenderEngine* engine = g_RenderEngine.load())
		engine->m_clockMs.store(ms);
}

// --- Terrain change ---------------------------------------------------------------

TTerrainMinMaxTree TTerrainMinMaxTree::Shape(int32_t width, int32_t height)
{
	TTerrainMinMaxTree tree;
	// One less than the larger side, the number of intervals between samples, and never below 0.
	// For 1000 x 600 samples it is 999.
	const uint32_t m = uint32_t(std::max(std::max(width, height) - 1, 0));
	// A power of two, or 0, is kept: 1025 samples give 1024 and a size of 1025. Otherwise it is
	// rounded up: 999 needs 10 bits, so the size is 1024 + 1 = 1025.
	tree.m_size = (m & (m - 1)) == 0 ? int32_t(m + 1) : int32_t((1u << std::bit_width(m)) + 1);
	tree.m_sizeInTiles = uint16_t(std::max(tree.m_size / kTileSize, 1));
	// Rounds the intervals up to whole tiles: a width of 1000 gives (999 + 31) / 32 = 32 tiles, a
	// height of 600 gives (599 + 31) / 32 = 19. The square above them has 1025 / 32 = 32 tiles a
	// side.
	tree.m_widthInTiles = uint16_t(std::max((width - 1 + kTileSize - 1) / kTileSize, 1));
	tree.m_heightInTiles = uint16_t(std::max((height - 1 + kTileSize - 1) / kTileSize, 1));
	// Widened to 64 bits before multiplying, since the product of two 16-bit counts can overflow
	// an int.
	const uint64_t leaves = uint64_t(tree.m_sizeInTiles) * tree.m_sizeInTiles;
	uint64_t levelNodes = 1, total = 1;
	int32_t levels = 1;
	// Each level has four times the nodes of the one above. For 32 x 32 = 1024 leaves the levels
	// hold 1, 4, 16, 64, 256 and 1024 nodes: 6 levels, 1365 nodes. A single tile skips the loop
	// and keeps one level with one node.
	while (levelNodes < leaves) {
		levelNodes *= 4;
		total += levelNodes;
		++levels;
	}
	tree.m_levels = levels;
	tree.m_nodeCount = uint32_t(total);
	return tree;
}

void SetTerrain(void* terrain)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine)
		return;
	// The frame stamps, deferred work and render objects go first, since they may still refer to
	// the old terrain.
	ResetRenderState(*engine);
	if (!terrain && engine->m_hasRenderObjCache)
		g_FrameFeatures.m_clearRenderObjCache();
	FreeTerrainMinMax(*engine);
	// Runs for a null terrain too, so that removing the terrain leaves no chunks or billboards
	// behind.
	g_FrameFeatures.m_resetTerrainChunks();
	g_FrameFeatures.m_resetBillboards();
	if (terrain) {
		const auto* world = static_cast<const VEX::Terrain*>(terrain);
		TSubmissionQueue* queue = OpenQueue("EngineSetTerrain");
		auto tree = std::make_unique<TTerrainMinMaxTree>(TTerrainMinMaxTree::Shape(world->m_width, world->m_height));
		// Only the pointer is kept, here and in m_terrain, so the caller must keep the terrain
		// alive until the next change.
		tree->m_terrain = terrain;
		// The trailing parentheses zero the nodes. Their owner from now on is FreeTerrainMinMax,
		// not the tree.
		tree->m_nodes = new TTerrainMinMaxTree::TNode[tree->m_nodeCount]();
		g_FrameFeatures.m_buildTerrainMinMax(*tree, 0, 1, tree->m_levels, 0, 0, tree->m_size - 1);
		// The engine gets the tree only once it is filled. The height record is built even without
		// a device; just the renderer and billboard set-up below need the queue.
		engine->m_terrainMinMax = std::move(tree);
		if (queue) {
			g_FrameFeatures.m_setupTerrainRenderer(terrain, *queue);
			g_FrameFeatures.m_prepareBillboards(terrain, *queue);
		}
		CloseQueue(queue);
	}
	std::fill(std::begin(engine->m_terrainCounters), std::end(engine->m_terrainCounters), 0);
	// Stored last, after the new terrain's resources are set up; null means that the frames have
	// no terrain to draw.
	engine->m_terrain = terrain;
}

} // namespace BT
