// The render engine's frame record and start-up, as far as the shell needs
// them. Until the renderer lands, a frame draws nothing: it is paced at the
// frame-rate cap ("bt.MaxFps"; the monitor's refresh rate, as vertical sync
// would, when the cap is 0) and then counted as presented, so the game
// thread's per-frame work, "OnRender" and pacing run as they will.
#pragma once
#include "BT/shaders/reShaderEnv.h"
#include "app/appConfig.h"
#include "app/input/appCursor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

struct lua_State;

namespace BT {

class ShaderCache;

// What the engine knows of its swap chain: the first back buffer's size and
// a flags byte (bit 0 vertical sync). Written by the main thread, read by
// the game thread.
struct SwapChainInfo {
	std::atomic<int32_t> m_width{0}, m_height{0};
	std::atomic<uint8_t> m_flags{0};
};
inline constexpr uint8_t kSwapChainVsync = 0x1;

// The invalidation flags that make the next frame rebuild its render
// objects (all that the scripts' RecreateRenderObjects asks for).
inline constexpr uint16_t kInvalidateRenderObjects = 0x7FFF;

struct RenderEngine {
	RenderEngine();
	~RenderEngine();

	std::atomic<int32_t> m_presentedFrames{0}; // read by the game thread without a lock
	// Advanced once per built frame; 0 is skipped when it wraps.
	std::atomic<uint16_t> m_frameStamp{0};
	bool m_lateInitialised = false;
	bool m_movieMode = false;
	// The one-frame request of the scripts' RenderFrame: its flag and a
	// counter that a new request resets.
	std::atomic<bool> m_movieFrameRequested{false};
	std::atomic<int32_t> m_movieFrameCounter{0};
	SwapChainInfo m_swapChain;
	// The clock the scripts last pushed (UpdateRenderEngineTime), in ms.
	std::atomic<int64_t> m_clockMs{0};
	int64_t m_frameDeadline = 0; // microseconds of the precise clock
	void* m_terrain = nullptr;   // the terrain the frames draw, or null
	VEX::CursorCache m_cursors;
	// The render device's shader cache; null without a device.
	std::unique_ptr<ShaderCache> m_shaderCache;
	// The frame's constant chunks and bone buffer.
	ShaderEnvBuffers m_shaderEnv;

	// Adds to the pending invalidation flags.
	void Invalidate(uint16_t flags)
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_invalidationFlags |= flags;
	}
	// Takes the pending flags (the frame that rebuilds them).
	uint16_t TakeInvalidation()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		const uint16_t flags = m_invalidationFlags;
		m_invalidationFlags = 0;
		return flags;
	}

private:
	std::mutex m_lock;
	uint16_t m_invalidationFlags = 0;
};

// Null until InitRenderEngine; the frame functions draw nothing before.
extern std::atomic<RenderEngine*> g_RenderEngine;

// The render-engine start-up that the scripts call: the window, its first
// display mode, the render device (BT::g_RenderDevice; the engine runs on
// without one, logging "Failed creating render device") with its shader
// cache, and the cursor cache. False on success, true when the window
// cannot be made. The script function InitRenderEngine also answers true
// when the engine runs headless: frames are still counted, but there is no
// display to draw on.
bool InitRenderEngine();
// The script function InitRenderEngine: true when there is no display to draw
// on (the window failed, or the engine runs headless), else false.
int l_InitRenderEngine(lua_State* L);
// Frees the render engine and the main window (the shutdown, tests).
void ShutdownRenderEngine();

void RenderLoadingScene();
void RenderScene();
// Clears the per-frame state and the render-object cache.
void ResetFrameState();
// Runs the delayed render functions.
void FlushExecDelayed();
void SetTerrain(void* terrain);
// Waits for the frame deadline, then moves it one frame on.
void PaceFrame();
// The clock update of the scripts (milliseconds of the precise clock); it
// is noted for the frames, which have no times of their own to derive yet.
void UpdateClock(int64_t ms);

extern VEX::LuaInt MaxFps; // "bt.MaxFps"

} // namespace BT
