// Video-mode changes and the targets that follow the window: the scripts ask
// for a mode on the game thread (the async operation AsyncChangeVideoMode
// completes when the renderer raises "VideoModeChanged"), the main thread
// applies it between frames and then keeps the swap chain, the render size,
// the temporal upscaler and "#depth"/"#screen" in step with the window and
// the settings.
#include "BT/device/reRenderDevice.h"
#include "BT/device/reSwapchain-d3d12.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btHiZ.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/lighting/btTemporalUpscaler.h"
#include "MOR/core/crDebug.h"
#include "VEX/input/appMonitor.h"
#include "VEX/input/appWindow.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCallback.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/asyncLuaOp.h"

#include <algorithm>
#include <mutex>

namespace BT {

namespace {

// The pending request and the current vertical sync, under its lock; the
// state is also read without it.
struct VideoModeRecord {
	std::mutex m_lock;
	int32_t m_width = 0, m_height = 0, m_refreshRate = 0, m_fullscreenMode = 0;
	bool m_vsync = false;
	bool m_allowOversize = false;
	std::atomic<int32_t> m_state{0};
};
VideoModeRecord s_videoMode;

constexpr uint32_t kDepthTargetFlags = GFXResourceFlagUsageDSV | GFXResourceFlagUsageSRV;
constexpr uint32_t kScreenTargetFlags = GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV;

// Width and height of a texture as its description gives them: the height of
// a 1D texture is 1, a cube's is its width.
void TextureSize(const GFXResourceDesc& desc, int32_t* width, int32_t* height)
{
	*width = int32_t(desc.m_extent[0]);
	*height = desc.m_kind == kResourceTexture1D ? 1
		: desc.m_kind == kResourceCube			? int32_t(desc.m_extent[0])
												: int32_t(desc.m_extent[1]);
}

MOR::RCPtr<GFXResource> MakeTarget(RenderDevice* device, EDataFormat format, uint32_t flags, int32_t width,
								   int32_t height)
{
	GFXResourceDesc desc;
	desc.m_flags = flags;
	desc.m_format = format;
	desc.Init(kResourceTexture2D);
	desc.m_extent[0] = uint32_t(width);
	desc.m_extent[1] = uint32_t(height);
	return device->CreateResource(desc);
}

// The largest side of a 2D texture the device interface makes.
constexpr int32_t kMaxBackBufferSide = 16384;

// Applies the pending request; true when it waited for the GPU.
bool ApplyRequest(RenderEngine& engine, RenderDevice* device)
{
	if (s_videoMode.m_state.load() != 1)
		return false;
	std::lock_guard guard(s_videoMode.m_lock);
	if (s_videoMode.m_state.load() != 1)
		return false;
	ResetRenderState(engine);
	if (device)
		device->WaitForGpuIdle();
	VEX::AppWindow* window = VEX::g_MainWindow.load();
	// The back buffers are textures of the window's size: a size no texture
	// can have is no mode.
	const auto side = [](int32_t v) { return v >= 1 && v <= kMaxBackBufferSide; };
	const bool changed = side(s_videoMode.m_width) && side(s_videoMode.m_height) && window && VEX::SetWindowMode(window, s_videoMode.m_width, s_videoMode.m_height,
													  s_videoMode.m_fullscreenMode, s_videoMode.m_refreshRate,
													  s_videoMode.m_allowOversize);
	if (!changed && MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print(kVideoModeChangeFailed);
	s_videoMode.m_state.store(changed ? 0 : 2);
	VEX::g_VideoModeChangePending.store(false);
	BillboardDistanceModifier.Touch();
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print(kVideoModeChangeEnd);
	VEX::LuaCallWriter("OnDeviceReset"); // wakes the game thread to make the call
	VEX::CompleteMsgLuaAsyncOps(MOR::StrID("VideoModeChanged"));
	return true;
}

} // namespace

void RequestVideoModeChange(int32_t width, int32_t height, int32_t refreshRate, int32_t fullscreenMode, bool vsync,
							bool allowOversize)
{
	std::lock_guard guard(s_videoMode.m_lock);
	s_videoMode.m_width = width;
	s_videoMode.m_height = height;
	s_videoMode.m_refreshRate = refreshRate;
	s_videoMode.m_fullscreenMode = fullscreenMode;
	s_videoMode.m_vsync = vsync;
	s_videoMode.m_allowOversize = allowOversize;
	s_videoMode.m_state.store(1);
	VEX::g_VideoModeChangePending.store(true);
}

int32_t GetVideoModeChangeState() { return s_videoMode.m_state.load(); }

void SetVideoModeVsync(bool vsync)
{
	std::lock_guard guard(s_videoMode.m_lock);
	s_videoMode.m_vsync = vsync;
}

bool GetVideoModeVsync()
{
	std::lock_guard guard(s_videoMode.m_lock);
	return s_videoMode.m_vsync;
}

void ChangeVideoMode(RenderEngine& engine)
{
	RenderDevice* device = engine.m_device;
	bool idle = ApplyRequest(engine, device);
	if (!device || !engine.m_swapchain)
		return;
	ISwapchain* swapchain = device->GetNativeResource(engine.m_swapchain.get());
	if (!swapchain)
		return;
	const auto waitIdle = [&] {
		if (!idle)
			device->WaitForGpuIdle();
		idle = true;
	};

	VEX::AppWindow* window = VEX::g_MainWindow.load();
	GFXResourceDesc desc;
	desc.m_format = device->m_backBufferFormat;
	desc.Init(kResourceSwapchain);
	desc.SetWindow(window);
	desc.m_extent[2] = uint32_t(std::clamp<int64_t>(SwapchainBuffers.m_value, 2, 4));
	desc.m_extent[3] = GetVideoModeVsync() ? 1 : 0;
	uint32_t wantedWidth = 0, wantedHeight = 0, width = 0, height = 0;
	GetSwapchainWindowSize(window, &wantedWidth, &wantedHeight);
	swapchain->GetBackBufferSize(&width, &height);
	const GFXResourceDesc& current = engine.m_swapchain->m_desc;
	if (width != wantedWidth || height != wantedHeight || current.m_format != desc.m_format ||
		current.m_extent[2] != desc.m_extent[2] || (current.m_extent[3] & 1) != desc.m_extent[3]) {
		waitIdle();
		swapchain->Resize(desc);
		swapchain->GetBackBufferSize(&width, &height);
	}

	const MOR::TypeInfo* type = SelectTemporalUpscaler();
	TemporalUpscaler* upscaler = engine.m_upscaler.get();
	const bool unchanged = upscaler ? engine.m_upscalerType == type : type == nullptr;
	// No vendor upscaler exists here to restore a reduced render size, so
	// with one chosen the scene is drawn at the output size.
	const double scale = IsVendorUpscalerName(ResolutionUpscale.m_value.c_str())
							 ? 1.0
							 : double(float(ResolutionPercent.m_value) * 0.01f);
	const int32_t renderWidth = int32_t(double(width) * scale), renderHeight = int32_t(double(height) * scale);
	if (!unchanged || renderWidth != engine.m_requestedRenderWidth || renderHeight != engine.m_requestedRenderHeight) {
		engine.m_requestedRenderWidth = engine.m_renderWidth = renderWidth;
		engine.m_requestedRenderHeight = engine.m_renderHeight = renderHeight;
	}
	if (unchanged) {
		if (!upscaler)
			return;
		if (upscaler->m_renderWidth == engine.m_renderWidth && upscaler->m_renderHeight == engine.m_renderHeight &&
			upscaler->m_displayWidth == int32_t(width) && upscaler->m_displayHeight == int32_t(height))
			return;
		const bool empty = (engine.m_renderWidth == 0 && engine.m_renderHeight == 0) || (width == 0 && height == 0);
		if (empty && upscaler->m_renderWidth <= 0)
			return;
	}
	waitIdle();
	std::unique_ptr<TemporalUpscaler> made(CreateTemporalUpscaler(type));
	engine.m_upscalerType = made ? type : nullptr;
	g_TemporalUpscaler = made.get();
	engine.m_upscaler = std::move(made);
	if (TemporalUpscaler* now = engine.m_upscaler.get()) {
		now->CreateContext(engine.m_renderWidth, engine.m_renderHeight, int32_t(width), int32_t(height));
		engine.m_renderWidth = now->m_renderWidth;
		engine.m_renderHeight = now->m_renderHeight;
	}
}

bool RenderEngine::UpdateRenderTargets()
{
	RenderDevice* device = m_device;
	if (!device)
		return false;
	if (m_depth) {
		int32_t width, height;
		TextureSize(m_depth->m_desc, &width, &height);
		if (width == m_renderWidth && height == m_renderHeight)
			return false;
	}
	m_depth = MakeTarget(device, device->m_depthFormat, kDepthTargetFlags, m_renderWidth, m_renderHeight);
	// The views take their aspect from it.
	SetMainRenderTargetSize(m_renderWidth, m_renderHeight);
	g_FrameFeatures.m_setExternalRegister("#depth", m_depth.get());
	m_screen = MakeTarget(device, device->m_renderTargetFormat, kScreenTargetFlags, m_renderWidth, m_renderHeight);
	g_FrameFeatures.m_setExternalRegister("#screen", m_screen.get());
	UpdateHiZBuffer(true);
	return true;
}

float RenderEngine::UpdateBillboardScale()
{
	int32_t height = 0;
	if (m_screen) {
		int32_t width;
		TextureSize(m_screen->m_desc, &width, &height);
	} else if (ISwapchain* swapchain =
				   m_device && m_swapchain ? m_device->GetNativeResource(m_swapchain.get()) : nullptr) {
		uint32_t width = 0, backHeight = 0;
		swapchain->GetBackBufferSize(&width, &backHeight);
		height = int32_t(backHeight);
	} else {
		height = m_swapChain.m_height.load();
	}
	m_billboardScale = float(height) * float(BillboardDistanceModifier.m_value) * 0.0013020834f;
	return m_billboardScale;
}

} // namespace BT

namespace VEX {

// --- AsyncChangeVideoMode --------------------------------------------------------------

// Filed under "VideoModeChanged" when it starts, after it joined the pending
// list: a change the renderer applies earlier must not complete an op that
// is not pending yet. A synchronous run asks for the change and answers at
// once, while it is still pending.
class AsyncChangeVideoMode final : public IMsgLuaAsyncOp {
public:
	AsyncChangeVideoMode() : IMsgLuaAsyncOp(MOR::StrID("VideoModeChanged")) {}

	int ReadParams(lua_State* L) override
	{
		const char* error = lua_gettop(L) != 6 ? "Invalid Number of Arguments" : nullptr;
		for (int i = 0; i < 4 && !error; ++i)
			error = LuaReadArg(L, i + 1, m_numbers[i]);
		if (!error)
			error = LuaReadArg(L, 5, m_vsync);
		if (!error)
			error = LuaReadArg(L, 6, m_allowOversize);
		if (error) {
			LuaReportArgError(L, "VEX::AsyncChangeVideoMode::ReadParams", error, 1);
			lua_pushnil(L);
			return 1;
		}
		return 0;
	}

	bool Start() override
	{
		IMsgLuaAsyncOp::ReadParams(nullptr);
		Request();
		return true;
	}
	void Execute() override { Request(); }

	int IsComplete() override { return BT::GetVideoModeChangeState() != 1; }

	int PushResults(lua_State* L) override
	{
		if (BT::GetVideoModeChangeState() == 0)
			return 0;
		lua_pushstring(L, "failed");
		return 1;
	}

private:
	void Request()
	{
		BT::RequestVideoModeChange(m_numbers[0], m_numbers[1], m_numbers[2], m_numbers[3], m_vsync, m_allowOversize);
	}

	int32_t m_numbers[4] = {}; // width, height, refresh rate, full-screen mode
	bool m_vsync = false;
	bool m_allowOversize = false;
};

namespace {

AsyncStarterRow s_videoModeRows[] = {
	{21, "AsyncChangeVideoMode", LuaStartAsyncOp<AsyncChangeVideoMode>},
};

} // namespace

} // namespace VEX
