// The engine's script functions of the render engine: the render modes, the
// frame counters, waiting for a frame, the clock and the settings the
// renderer reads again on request. Before InitRenderEngine there is no
// render engine: these calls then do nothing and the counters read 0.
#include "BT/frame/btRenderEngine.h"
#include "BT/shaders/btPipelineState.h"
#include "MOR/core/appStartup.h"
#include "MOR/core/crSystem.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/world/geGameServices.h"
#include "lua.hpp"

#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <strings.h>
#include <thread>

namespace VEX {

namespace {

// The render modes by index: what the main thread draws.
constexpr const char* kRenderModes[] = {"st ui", "ui", "scene", "movie"};
constexpr int32_t kSceneMode = 2;

constexpr char kSceneWithoutMap[] = "SetRenderMode(\"scene\") invalid while no map is loaded";
constexpr char kInvalidRenderMode[] = "Invalid render mode specified: ";

} // namespace

// UpdateRenderEngineTime(): pushes the precise clock (ms) to the renderer.
int l_UpdateRenderEngineTime(lua_State*)
{
	BT::UpdateClock(int64_t(MOR::GetPreciseTicks(1000)));
	return 0;
}

// SetRenderMode(name): requests the mode of that name (case aside) for the
// main thread's next frame; "scene" (so spelt) needs a map.
int l_SetRenderMode(lua_State* L)
{
	LuaArgsStatus status;
	LuaText text;
	LuaCheckArgs(status, L, text);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_SetRenderMode", status);
		lua_pushnil(L);
		return 1;
	}
	const std::string name(text.text, text.length);
	if (name == kRenderModes[kSceneMode] && !(g_GameSession && g_Realm)) {
		LuaReportError(L, kSceneWithoutMap, 1);
		return 0;
	}
	for (int32_t mode = 0; mode < int32_t(std::size(kRenderModes)); ++mode)
		if (strcasecmp(name.c_str(), kRenderModes[mode]) == 0) {
			g_RequestedRenderMode.store(mode);
			return 0;
		}
	LuaReportError(L, (kInvalidRenderMode + name).c_str(), 1);
	return 0;
}

int l_GetRenderMode(lua_State* L)
{
	const int32_t mode = g_RenderMode.load();
	lua_pushstring(L, mode >= 0 && mode < int32_t(std::size(kRenderModes)) ? kRenderModes[mode] : "");
	return 1;
}

int l_IsRenderModeChanging(lua_State* L)
{
	lua_pushboolean(L, g_RequestedRenderMode.load() != g_RenderMode.load());
	return 1;
}

// RenderFrame(): asks for one frame and waits, with the game lock let go,
// until a frame has been presented (or the main loop quits). Nothing waits
// where no main loop could present one.
int l_RenderFrame(lua_State*)
{
	BT::RenderEngine* engine = BT::g_RenderEngine.load();
	if (!engine || !GameServices().CanWaitForMainLoop())
		return 0;
	const int32_t frame = engine->m_presentedFrames.load();
	engine->m_completedFrameStamp.store(0);
	engine->m_builtFrameStamp.store(0);
	engine->m_movieFrameCounter.store(0);
	engine->m_movieFrameRequested.store(true);
	const int32_t levels = GameLock.ReleaseAll();
	while (engine->m_presentedFrames.load() == frame && !g_Quit.load())
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	GameLock.Reacquire(levels);
	return 0;
}

int l_GetRenderFrame(lua_State* L)
{
	const BT::RenderEngine* engine = BT::g_RenderEngine.load();
	lua_pushinteger(L, engine ? engine->m_presentedFrames.load() : 0);
	return 1;
}

int l_GetFrameMark(lua_State* L)
{
	const BT::RenderEngine* engine = BT::g_RenderEngine.load();
	lua_pushinteger(L, engine ? engine->m_frameStamp.load() : 0);
	return 1;
}

// RecreateRenderObjects(): the next frame rebuilds every render object.
int l_RecreateRenderObjects(lua_State*)
{
	if (BT::RenderEngine* engine = BT::g_RenderEngine.load())
		engine->Invalidate(BT::kInvalidateRenderObjects);
	return 0;
}

// ReloadShadowBias(): the shadow bias table takes what the script table
// "ShadowBias" sets.
int l_ReloadShadowBias(lua_State* L)
{
	BT::ReadShadowBias(L, BT::ShadowBiasTable);
	return 0;
}

int l_GetRenderPerformanceStats(lua_State* L)
{
	for (int i = 0; i < 3; ++i)
		lua_pushinteger(L, 0);
	return 3;
}

} // namespace VEX
