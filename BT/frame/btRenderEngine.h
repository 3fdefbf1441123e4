// The render engine's frame record and start-up, as far as the shell needs
// them. Until the renderer lands, a frame draws nothing: it is paced at the
// frame-rate cap ("bt.MaxFps"; the monitor's refresh rate, as vertical sync
// would, when the cap is 0) and then counted as presented, so the game
// thread's per-frame work, "OnRender" and pacing run as they will.
#pragma once
#include "app/appConfig.h"
#include "app/input/appCursor.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace BT {

class ShaderCache;

struct RenderEngine {
	RenderEngine();
	~RenderEngine();

	std::atomic<int32_t> m_presentedFrames{0}; // read by the game thread without a lock
	bool m_lateInitialised = false;
	bool m_movieMode = false;
	bool m_movieFrameRequested = false;
	int64_t m_frameDeadline = 0; // microseconds of the precise clock
	void* m_terrain = nullptr;   // the terrain the frames draw, or null
	VEX::CursorCache m_cursors;
	// The render device's shader cache; null without a device.
	std::unique_ptr<ShaderCache> m_shaderCache;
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

extern VEX::LuaInt MaxFps; // "bt.MaxFps"

} // namespace BT
