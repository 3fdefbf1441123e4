// The engine's general script functions (module "luaExports"): one table of
// rows registered as globals, the constants of the table "const", and the
// functions shared with other modules.
//
// Every function reads its arguments with the shared readers; a bad call is
// reported as "%s: %s" with the function's qualified name ("VEX::l_" and
// its script name, with a few exceptions) and answered with the function's
// failure result (nil unless stated otherwise), never raised.
#pragma once
#include <cstddef>

struct lua_State;

namespace VEX {

// Returns the integer 0 and reads no arguments; registered under several
// names, here and by other modules.
int LuaReturnZero(lua_State* L);

// The rows of the table, in registration order. A row whose function comes
// from a later part of the engine shares one placeholder that reports
// "<qualified name>: Not Implemented".
struct LuaExportRow {
	const char* name;
	int (*function)(lua_State*);
};
extern const LuaExportRow LuaExportRows[];
extern const size_t LuaExportRowCount; // 243
extern const char* const ErrNotImplemented; // "Not Implemented"

// Saving, loading, map changes, quitting, the binary assets
// (luaExportsGame.cpp).
int l_EngineSaveGame(lua_State* L);
int l_EngineLoadGame(lua_State* L);
int l_GetLoadGameVersion(lua_State* L);
int l_EngineChangeMap(lua_State* L);
int l_quit(lua_State* L);
int l_IsQuitInProcess(lua_State* L);
int l_LoadBinAssets(lua_State* L);
int l_AreBinAssetsLoading(lua_State* L);
int l_ForceReloadBinAssets(lua_State* L);
int l_MapCollectGC(lua_State* L);
int l_GetMapPath(lua_State* L);
int l_ResaveEntityXMLs(lua_State* L);

// The render engine and its modes (luaExportsRender.cpp).
int l_UpdateRenderEngineTime(lua_State* L);
int l_SetRenderMode(lua_State* L);
int l_GetRenderMode(lua_State* L);
int l_IsRenderModeChanging(lua_State* L);
int l_RenderFrame(lua_State* L);
int l_GetRenderFrame(lua_State* L);
int l_GetFrameMark(lua_State* L);
int l_RecreateRenderObjects(lua_State* L);
int l_ReloadShadowBias(lua_State* L);
int l_GetRenderPerformanceStats(lua_State* L);

// The mouse cursor, the window and the display (luaExportsWindow.cpp).
int l_SetAppMouseCursor(lua_State* L);
int l_SetUIMouseCursor(lua_State* L);
int l_GetMouseCursor(lua_State* L);
int l_HideMouseCursor(lua_State* L);
int l_ShowMouseCursor(lua_State* L);
int l_IsMouseCursorHidden(lua_State* L);
int l_SetMouseDeltaMode(lua_State* L);
int l_GetMouseDelta(lua_State* L);
int l_ShowVirtualKeyboard(lua_State* L);
int l_IsFocused(lua_State* L);
int l_FullscreenMode(lua_State* L);
int l_GetRefreshRate(lua_State* L);
int l_IsVsync(lua_State* L);
int l_GetSystemDPI(lua_State* L);
int l_GetSystemDarkModeSetting(lua_State* L);

} // namespace VEX
