// The application window: its record, creation, the window procedure that
// turns window messages into terminal events, the message pump, mouse-delta
// mode, the input-method editor, the accessibility-shortcut guard and the UI
// safe area. Monitors and display modes are in appMonitor.h.
#pragma once
#include "MOR/core/appConfig.h"
#include "MOR/math/crPoint.h"
#include "platform/window.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace VEX {

// Window styles of the two window modes.
inline constexpr uint32_t kWindowedStyle = platform::kStyleVisible | platform::kStyleClipSiblings |
										   platform::kStyleClipChildren | platform::kStyleOverlappedWindow;
inline constexpr uint32_t kFullscreenStyle = platform::kStyleVisible | platform::kStyleClipSiblings |
											 platform::kStyleClipChildren | platform::kStyleSysMenu |
											 platform::kStyleMinimizeBox;

struct AppWindow {
	platform::WindowHandle m_hwnd = nullptr;
	MOR::Point m_minSize{1024, 720, MOR::nInvalidZ};
	std::atomic<uint8_t> m_active{1};
	uint8_t m_minimizedByCommand = 0;
	std::atomic<int32_t> m_mouseDeltaState{0}; // 0 off, 1 on, 2 switching
	MOR::Point m_cursorPos{1000, 1000, MOR::nInvalidZ};
	MOR::Point m_mouseDelta{0, 0, MOR::nInvalidZ};
	MOR::Point m_deltaAnchor{0, 0, MOR::nInvalidZ};
	std::atomic<int32_t> m_buttons{0}; // bit 0 left, 1 right, 2 middle, 3 X1, 4 X2
	std::atomic<uint8_t> m_cursorHidden{0};
	std::atomic<platform::Cursor*> m_cursor{nullptr};
	std::atomic<platform::Cursor*> m_deltaCursor{nullptr};
	std::atomic<platform::Cursor*> m_pendingCursor{nullptr};
	int32_t m_fullscreenWidth = 0, m_fullscreenHeight = 0, m_fullscreenRefresh = 0;
	int32_t m_displayIndex = 0;
	int32_t m_fullscreenMode = 0;
	int32_t m_resizeStamp = 0; // ms since the engine start; 0 none
	MOR::Point m_savedPos = MOR::InvalidPoint;
	int32_t m_lastAbsX = 0x7FFFFFFF, m_lastAbsY = 0x7FFFFFFF;
	std::string m_className;
	std::atomic<uint8_t> m_mouseOutside{1};

	bool SetTitle(const char* utf8);
	void SetMouseDeltaMode(bool on);
	// Once per frame: the IME's context, font and composition position.
	void UpdateIme();
	// The composition or result string (platform::kImeComposing or
	// platform::kImeResult), at most 127 UTF-16 units.
	std::u16string GetImeString(int32_t which);
	// The cursor relative to the client centre in -1..1; with a margin, the
	// edges of the client area and the desktop give -1 or 1.
	void GetCursorFactors(int32_t edgeMargin, float* x, float* y);
};

void AddAppWindow(AppWindow* window);
// Takes a window out of the list (tests; a failed start).
void RemoveAppWindow(AppWindow* window);
bool CreateAppWindow(AppWindow* window, int32_t displayIndex, int32_t fullscreenMode, const char* title);
int64_t WindowProc(const platform::Message& message);
// False when the quit message arrived.
bool PumpMessages();

// The main window; null before the render engine makes it.
extern std::atomic<AppWindow*> g_MainWindow;

// Turns on the accessibility hot keys' guard (restore false) or writes the
// saved settings back (restore true).
void SaveAccessibilityShortcuts();
void SetAccessibilityShortcuts(bool restore);

// The main window's client area at full size, (0, 0) to (width, height).
MOR::Box GetSafeAreaBox();
// The size the window's events report: the fullscreen size in fullscreen
// mode, else the client size, else m_minSize when the client is empty.
MOR::Point ReportedClientSize(const AppWindow* window);

// A video-mode change is pending: Size events wait (the renderer sets it).
extern std::atomic<bool> g_VideoModeChangePending;

// The render engine's variables that the window side reads.
extern LuaInt ConfigWidth;               // "config.Width"
extern LuaInt ConfigHeight;              // "config.Height"
extern LuaInt ConfigDisplayIndex;        // "config.DisplayIndex"
extern LuaInt ConfigFullscreenMode;      // "config.FullscreenMode"
extern LuaInt ConfigRefreshRate;         // "config.RefreshRate"
extern LuaInt ConfigClipCursor;          // "config.ClipCursor"
extern LuaBool EnableIme;                // "config.EnableIme"
extern LuaBool EnableImeCandidateWindow; // "config.EnableImeCandidateWindow"
extern LuaBool HideIme;                  // "bt.HideIme"
extern LuaBool ImeCompositionStarted;    // "bt.ImeCompositionStarted"
extern LuaInt WindowsImePositionX;       // "bt.WindowsImePositionX"
extern LuaInt WindowsImePositionY;       // "bt.WindowsImePositionY"
extern LuaInt WindowsImeFontId;          // "bt.WindowsImeFontId"
extern LuaInt WindowsImePosChanged;      // "bt.WindowsImePosChanged"

// Milliseconds since the engine start, the clock of the resize stamps; never 0.
int32_t EngineTimeMs();

} // namespace VEX
