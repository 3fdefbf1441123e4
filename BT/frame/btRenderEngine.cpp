#include "BT/frame/btRenderEngine.h"

#include "BT/device/reRenderDevice.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "VEX/script/luaState.h"
#include "app/appMonitor.h"
#include "app/appStartup.h"
#include "app/appWindow.h"
#include "app/input/appTerminal.h"
#include "lua.hpp"
#include "platform/thread.h"
#include "platform/window.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace BT {

VEX::LuaInt MaxFps("bt.MaxFps", 0);
std::atomic<RenderEngine*> g_RenderEngine{nullptr};

namespace {

int64_t NowUs() { return int64_t(MOR::GetPreciseTicks(1000000)); }

// The swap chain's size follows the window's client area until a real swap
// chain reports its own.
void NoteSwapChainSize(RenderEngine* engine)
{
	const VEX::AppWindow* w = VEX::g_MainWindow.load();
	const MOR::Point size = w ? VEX::ReportedClientSize(w) : MOR::Point{0, 0, 0};
	engine->m_swapChain.m_width.store(size.x);
	engine->m_swapChain.m_height.store(size.y);
}

// Draws nothing yet: a built frame is marked, paced and presented.
void Present()
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine)
		return;
	if (VEX::AppWindow* w = VEX::g_MainWindow.load())
		w->UpdateIme();
	NoteSwapChainSize(engine);
	const uint16_t stamp = uint16_t(engine->m_frameStamp.load() + 1);
	engine->m_frameStamp.store(stamp ? stamp : 1);
	PaceFrame();
	engine->m_presentedFrames.fetch_add(1);
}

// The render device on the first adapter of the first device kind that has
// adapters, made current before its Init as the renderer expects.
bool CreateRenderDevice()
{
	for (uint32_t kind = 0; kind < kDeviceKindCount; ++kind) {
		RenderDeviceCreator* creator = GetRenderDeviceAdapters(kind);
		if (!creator || creator->m_adapters.empty())
			continue;
		RenderDevice* device = creator->CreateDevice(0);
		g_RenderDevice.store(device);
		if (device->Init())
			return true;
		delete device;
		g_RenderDevice.store(nullptr);
	}
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("Failed creating render device");
	return false;
}

// The shader cache of the device: mounted, its index read, attached, and
// a reload asked for before start-up done.
std::unique_ptr<ShaderCache> CreateShaderCache(RenderDevice* device)
{
	if (device->m_kind != DeviceKindD3D12)
		return nullptr;
	auto cache = std::make_unique<ShaderCache>(
		[model = device->m_shaderModel] { return new D3D12ShaderProgram(model); });
	cache->Init();
	device->SetShaderCache(cache.get());
	cache->LateInit();
	return cache;
}

} // namespace

RenderEngine::RenderEngine() = default;
RenderEngine::~RenderEngine() = default;

int l_InitRenderEngine(lua_State* L)
{
	const bool failed = InitRenderEngine();
	lua_pushboolean(L, failed || platform::CurrentBackend() != platform::Backend::Sdl);
	return 1;
}

bool InitRenderEngine()
{
	if (g_RenderEngine.load())
		return false;
	VEX::SetMainThreadId(platform::CurrentThreadId());
	MOR::Terminal::ClearTargets();
	VEX::BuildKeyNameTable();
	VEX::SaveAccessibilityShortcuts();
	VEX::SetAccessibilityShortcuts(false);
	platform::InitWindowing(false);
	VEX::AppWindow* window = new VEX::AppWindow();
	VEX::AddAppWindow(window);
	if (!VEX::CreateAppWindow(window, int32_t(VEX::ConfigDisplayIndex.m_value),
							  int32_t(VEX::ConfigFullscreenMode.m_value), VEX::WindowTitle.c_str())) {
		if (window->m_hwnd)
			platform::DestroyWindow(window->m_hwnd);
		VEX::RemoveAppWindow(window);
		delete window;
		return true;
	}
	VEX::g_MainWindow.store(window);
	VEX::SetWindowMode(window, int32_t(VEX::ConfigWidth.m_value), int32_t(VEX::ConfigHeight.m_value),
					   int32_t(VEX::ConfigFullscreenMode.m_value), int32_t(VEX::ConfigRefreshRate.m_value), false);
	VEX::PumpMessages();
	// Until the frame loop draws through it, frames are paced whether or not
	// a device could be made.
	const bool haveDevice = CreateRenderDevice();
	RenderEngine* engine = new RenderEngine();
	if (haveDevice)
		engine->m_shaderCache = CreateShaderCache(g_RenderDevice.load());
	NoteSwapChainSize(engine);
	g_RenderEngine.store(engine);
	VEX::SetCursorFromFile(engine->m_cursors, "CommonAssets/UI/cursor.tga");
	return false;
}

void ShutdownRenderEngine()
{
	RenderEngine* engine = g_RenderEngine.exchange(nullptr);
	// The cache outlives the device, whose frames in flight use its programs.
	std::unique_ptr<ShaderCache> cache = engine ? std::move(engine->m_shaderCache) : nullptr;
	delete engine;
	delete g_RenderDevice.load(); // clears the pointer
	cache.reset();
	if (VEX::AppWindow* w = VEX::g_MainWindow.load()) {
		VEX::RemoveAppWindow(w);
		platform::DestroyWindow(w->m_hwnd);
		delete w;
	}
}

void RenderLoadingScene() { Present(); }
void RenderScene() { Present(); }

void ResetFrameState() {}
void FlushExecDelayed() {}

void UpdateClock(int64_t ms)
{
	if (RenderEngine* engine = g_RenderEngine.load())
		engine->m_clockMs.store(ms);
}

void SetTerrain(void* terrain)
{
	if (RenderEngine* engine = g_RenderEngine.load())
		engine->m_terrain = terrain;
}

void PaceFrame()
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine)
		return;
	int64_t now = NowUs();
	const int64_t ms = (engine->m_frameDeadline - now) / 1000 - 1;
	if (ms > 0) {
		std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(ms, 1000)));
		now = NowUs();
	}
	while (now < engine->m_frameDeadline) {
		std::this_thread::yield();
		now = NowUs();
	}
	// A cap of 0 leaves the pace to vertical sync: the monitor's refresh rate.
	int32_t cap = int32_t(MaxFps.m_value);
	if (cap == 0) {
		int32_t width = 0, height = 0, refresh = 0;
		VEX::GetDisplayMode(VEX::GetWindowDisplayIndex(VEX::g_MainWindow.load()), &width, &height, &refresh);
		cap = refresh > 0 ? refresh : 60;
	}
	const int64_t interval = cap > 0 ? 1000000 / cap : 0;
	engine->m_frameDeadline = std::max(engine->m_frameDeadline, now + interval);
}

} // namespace BT
