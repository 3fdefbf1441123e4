// The engine's script functions of the mouse cursor, the main window and the
// display. The cursor shown is the wait cursor while the application is
// busy, else the UI cursor when one is set, else the application's own.
#include "BT/frame/btRenderEngine.h"
#include "VEX/input/appCursor.h"
#include "VEX/input/appWindow.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaExports.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geGameServices.h"
#include "platform/desktop.h"
#include "platform/window.h"
#include "lua.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace VEX {

namespace {

// Shows the active cursor through the render engine's cursor cache.
void ApplyActiveCursor()
{
	BT::RenderEngine* engine = BT::g_RenderEngine.load();
	std::string path;
	if (engine && GameServices().ActiveCursorPath(&path))
		SetCursorFromFile(engine->m_cursors, path.c_str());
}

} // namespace

// SetAppMouseCursor(path): the application's cursor.
int l_SetAppMouseCursor(lua_State* L)
{
	LuaArgsStatus status;
	LuaText path;
	LuaCheckArgs(status, L, path);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_SetAppMouseCursor", status);
		lua_pushnil(L);
		return 1;
	}
	GameServices().SetAppCursorPath(std::string_view(path.text, path.length));
	ApplyActiveCursor();
	return 0;
}

// SetUIMouseCursor([path]): the UI's cursor; without a text, none.
int l_SetUIMouseCursor(lua_State* L)
{
	LuaText path;
	if (lua_gettop(L) < 1 || LuaReadArg(L, 1, path))
		path = {"", 0};
	GameServices().SetUICursorPath(std::string_view(path.text, path.length));
	ApplyActiveCursor();
	return 0;
}

int l_GetMouseCursor(lua_State* L)
{
	std::string path;
	if (GameServices().ActiveCursorPath(&path))
		lua_pushlstring(L, path.data(), path.size());
	else
		lua_pushliteral(L, "");
	return 1;
}

// While the mouse is in delta mode, hiding and showing change only the mark:
// the window puts the right cursor back when delta mode ends.
int l_HideMouseCursor(lua_State*)
{
	AppWindow* w = g_MainWindow.load();
	if (!w || w->m_cursorHidden.load())
		return 0;
	w->m_cursorHidden.store(1);
	if (w->m_mouseDeltaState.load() == 0)
		if (platform::Cursor* blank = w->m_deltaCursor.load())
			w->m_pendingCursor.store(blank);
	return 0;
}

int l_ShowMouseCursor(lua_State*)
{
	AppWindow* w = g_MainWindow.load();
	if (!w || !w->m_cursorHidden.load())
		return 0;
	w->m_cursorHidden.store(0);
	if (w->m_mouseDeltaState.load() == 0)
		w->m_pendingCursor.store(w->m_cursor.load());
	return 0;
}

int l_IsMouseCursorHidden(lua_State* L)
{
	const AppWindow* w = g_MainWindow.load();
	lua_pushboolean(L, w && w->m_cursorHidden.load());
	return 1;
}

// SetMouseDeltaMode(on): relative mouse movement, the cursor held at the
// centre of the client area.
int l_SetMouseDeltaMode(lua_State* L)
{
	LuaArgsStatus status;
	bool on = false;
	LuaCheckArgs(status, L, on);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_SetMouseDeltaMode", status);
		lua_pushnil(L);
		return 1;
	}
	if (AppWindow* w = g_MainWindow.load())
		w->SetMouseDeltaMode(on);
	return 0;
}

// GetMouseDelta(): the movement since the last call, as a point without z.
int l_GetMouseDelta(lua_State* L)
{
	MOR::Point delta{0, 0, MOR::nInvalidZ};
	if (AppWindow* w = g_MainWindow.load()) {
		delta.x = std::exchange(w->m_mouseDelta.x, 0);
		delta.y = std::exchange(w->m_mouseDelta.y, 0);
	}
	LuaPushPoint(L, delta);
	return 1;
}

// ShowVirtualKeyboard(show): there is no virtual keyboard to show.
int l_ShowVirtualKeyboard(lua_State* L)
{
	LuaArgsStatus status;
	bool show = false;
	LuaCheckArgs(status, L, show);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_ShowVirtualKeyboard", status);
		lua_pushnil(L);
		return 1;
	}
	return 0;
}

int l_IsFocused(lua_State* L)
{
	const AppWindow* w = g_MainWindow.load();
	lua_pushboolean(L, w && w->m_active.load());
	return 1;
}

// FullscreenMode(): 0 windowed, 1 for any fullscreen mode.
int l_FullscreenMode(lua_State* L)
{
	const AppWindow* w = g_MainWindow.load();
	lua_pushinteger(L, w ? std::min(w->m_fullscreenMode, 1) : 0);
	return 1;
}

int l_GetRefreshRate(lua_State* L)
{
	const AppWindow* w = g_MainWindow.load();
	lua_pushinteger(L, w && w->m_fullscreenMode ? w->m_fullscreenRefresh : 0);
	return 1;
}

int l_IsVsync(lua_State* L)
{
	const BT::RenderEngine* engine = BT::g_RenderEngine.load();
	lua_pushboolean(L, engine && (engine->m_swapChain.m_flags.load() & BT::kSwapChainVsync));
	return 1;
}

// GetSystemDPI(): of the display that shows the main window, else the
// system's.
int l_GetSystemDPI(lua_State* L)
{
	const AppWindow* w = g_MainWindow.load();
	lua_pushinteger(L, platform::GetMonitorDpi(w ? platform::MonitorFromWindow(w->m_hwnd) : 0));
	return 1;
}

// GetSystemDarkModeSetting(): true unless the desktop asks for light colours.
int l_GetSystemDarkModeSetting(lua_State* L)
{
	lua_pushboolean(L, platform::PrefersDarkColorScheme());
	return 1;
}

} // namespace VEX
