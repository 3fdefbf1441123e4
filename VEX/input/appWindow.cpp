/*
 * Turns the system's window messages into terminal events and keeps the AppWindow records up to
 * date. PumpMessages drains the queue, and each dispatched message reaches WindowProc, which finds
 * the record, changes its fields and pushes keyboard, mouse, system or file events. Pointer moves
 * and resizes take a detour: WindowProc just notes the position or a time stamp, and the pump
 * later sends one event for many messages. Cursor changes are left in an atomic field until the
 * pump applies them. A window is found through the list that AddAppWindow fills, or through
 * s_creating while CreateAppWindow is still inside the system call.
 */
#include "VEX/input/appWindow.h"

#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "VEX/input/appMonitor.h"
#include "VEX/input/appTerminal.h"
#include "platform/codepage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace VEX {

LuaInt ConfigWidth("config.Width", 0);
LuaInt ConfigHeight("config.Height", 0);
LuaInt ConfigDisplayIndex("config.DisplayIndex", 0);
LuaInt ConfigFullscreenMode("config.FullscreenMode", 0);
LuaInt ConfigRefreshRate("config.RefreshRate", 0);
LuaInt ConfigClipCursor("config.ClipCursor", 1);
LuaBool EnableIme("config.EnableIme", true);
LuaBool EnableImeCandidateWindow("config.EnableImeCandidateWindow", false);
LuaBool HideIme("bt.HideIme", false);
LuaBool ImeCompositionStarted("bt.ImeCompositionStarted", false);
LuaInt WindowsImePositionX("bt.WindowsImePositionX", 0);
LuaInt WindowsImePositionY("bt.WindowsImePositionY", 0);
LuaInt WindowsImeFontId("bt.WindowsImeFontId", -1);
LuaInt WindowsImePosChanged("bt.WindowsImePosChanged", 0);

std::atomic<AppWindow*> g_MainWindow{nullptr};
std::atomic<bool> g_VideoModeChangePending{false};

using namespace MOR::Terminal;
using platform::Msg;

namespace {


std::vector<AppWindow*> s_windows; // creation order; only grows while the process runs
AppWindow* s_creating;
int32_t s_windowNumber;
int32_t s_charSkip; // WM_CHAR units still to ignore after an IME result
bool s_imeRepositionDue;
// Starts at -1 so that a change count of 0 already differs, and the first UpdateIme that gets this
// far sends the position.
int64_t s_imePosSeen = -1;
bool s_imeDetachedByHide;
platform::AccessibilityFlags s_savedAccessibility;

// Falls back to the window under construction, whose m_hwnd is not stored yet. Outside creation
// s_creating is null, so an unknown handle gives null.
AppWindow* FindWindow(platform::WindowHandle hwnd)
{
	for (AppWindow* w : s_windows)
		if (w->m_hwnd == hwnd)
			return w;
	return s_creating;
}

// The message's time on the engine's millisecond clock.
int32_t EventTime(uint32_t messageTime)
{
	// Takes the message's age off the present time. With the engine clock at 5000, the tick count
	// at 90010 and a message from 90000, the result is 4990. The unsigned arithmetic stays right
	// when the tick count wraps. Unlike EngineTimeMs, the process start is not subtracted, so do
	// not compare the two.
	return int32_t(uint32_t(MOR::GetPreciseTicks(1000)) + messageTime - platform::TickCount());
}

// For button kinds the window's button bits change first, whether or not
// the terminal takes the event.
void PushMouse(int32_t kind, AppWindow* w, int32_t x, int32_t y, int32_t wheel, int32_t time)
{
	if (kind >= LButtonDown && kind <= X2ButtonDoubleClick && w) {
		// The button kinds lie in threes: down, up, double click. RButtonUp is 6 and LButtonDown
		// 2, so 4 / 3 gives bit 1 and 4 % 3 gives 1, a release. Adding or reordering kinds in the
		// enum breaks this.
		const int32_t bit = 1 << ((kind - LButtonDown) / 3);
		if ((kind - LButtonDown) % 3 == 1)
			w->m_buttons.fetch_and(~bit);
		else
			w->m_buttons.fetch_or(bit);
	}
	PushMouseEvent(kind, w, x, y, wheel, time);
}

MOR::Point CursorInClient(const AppWindow* w)
{
	const platform::Pos p = platform::ScreenToClient(w->m_hwnd, platform::GetCursorPos());
	return {p.x, p.y, MOR::nInvalidZ};
}

void PushKeyboard(int32_t kind, int32_t vkey, uint16_t ch, uint8_t repeat, int32_t time, const char* text,
				  AppWindow* window)
{
	// Stopping at 480 of the 512 slots leaves room for system and file events, which do not pass
	// this check.
	if (InputEventCount() >= kMaxInputEvents)
		return;
	const TKeyboardEvent event{kind, vkey, ch, repeat, time, text, window};
	PushTerminalEvent(&event, sizeof event, kKeyboard);
}

void PushSystem(int32_t kind, int32_t a, int32_t b, AppWindow* window)
{
	const TSystemEvent event{kind, a, b, window};
	PushTerminalEvent(&event, sizeof event, kSystem);
}

// Chooses by the primary language number. The results are string literals, so the pointer in the
// event is still valid when the game thread reads it.
const char* ImeLanguage()
{
	switch (platform::KeyboardLanguage()) {
	case 0x11: return "ja";
	case 0x12: return "ko";
	default: return "unsupported";
	}
}

// The setting is a threshold on the fullscreen mode: 1 clips in every mode from 1 up, 2 leaves
// mode 1 unclipped, and 0 turns clipping off.
bool ClipWanted(const AppWindow* w)
{
	return ConfigClipCursor.m_value != 0 && w->m_fullscreenMode >= ConfigClipCursor.m_value;
}

void OnActivate(AppWindow* w, bool activating)
{
	if (w->m_fullscreenMode) {
		const std::vector<platform::MonitorInfo> monitors = GetMonitorList();
		platform::MonitorInfo monitor;
		if (activating) {
			if (w->m_displayIndex >= 0 && size_t(w->m_displayIndex) < monitors.size())
				monitor = monitors[w->m_displayIndex];
			else
				platform::GetMonitorInfo(platform::MonitorFromWindow(w->m_hwnd), &monitor);
			ChangeMonitorMode(monitor.handle, w->m_fullscreenWidth, w->m_fullscreenHeight, w->m_fullscreenRefresh);
			// The monitor is read again because the mode change can alter its rectangle, which
			// places the window and clips the cursor below.
			platform::GetMonitorInfo(monitor.handle, &monitor);
			platform::SetWindowStyle(w->m_hwnd, kFullscreenStyle);
			platform::SetWindowPos(w->m_hwnd, monitor.rect.left, monitor.rect.top, w->m_fullscreenWidth,
								   w->m_fullscreenHeight, 0);
			if (ClipWanted(w))
				platform::ClipCursor(&monitor.rect);
			w->m_resizeStamp = EngineTimeMs();
		} else {
			const platform::MonitorHandle nearest = platform::MonitorFromWindow(w->m_hwnd);
			ChangeMonitorMode(nearest, 0, 0, 0);
			platform::GetMonitorInfo(nearest, &monitor);
			platform::SetWindowStyle(w->m_hwnd, kFullscreenStyle);
			platform::SetWindowPos(w->m_hwnd, monitor.rect.left, monitor.rect.top, monitor.rect.Width(),
								   monitor.rect.Height(), 0);
			platform::ClipCursor(nullptr);
		}
	} else if (activating) {
		platform::SetWindowStyle(w->m_hwnd, kWindowedStyle);
	} else {
		platform::ClipCursor(nullptr);
	}
	// Repeated activation messages push nothing. m_active starts at 1, so the first activation of
	// a new window gives no Activate event either. On losing activation the button bits are
	// cleared, since a release may then go to another window and leave a bit set.
	if (bool(w->m_active.load()) != activating) {
		w->m_active.store(activating);
		PushSystem(activating ? Activate : Inactivate, 0, 0, w);
		if (!activating)
			w->m_buttons.store(0);
	}
	// Any activation change, in either direction, ends mouse-delta mode. The pointer returns to
	// the stored client position, and the mode stays off until SetMouseDeltaMode(true) is called
	// again.
	if (w->m_mouseDeltaState.load() == 1) {
		const platform::Pos p = platform::ClientToScreen(w->m_hwnd, {w->m_cursorPos.x, w->m_cursorPos.y});
		platform::SetCursorPos(p.x, p.y);
		if (!w->m_cursorHidden.load())
			w->m_pendingCursor.store(w->m_cursor.load());
		w->m_mouseDeltaState.store(0);
	}
	if (!EnableIme.m_value)
		platform::DetachIme(w->m_hwnd);
}

// Adds raw movement to m_mouseDelta while keeping the real pointer near the client centre, so that
// it does not run out of the window. WindowProc calls it just in delta state 1.
void OnRawMouse(AppWindow* w, const platform::Message& m)
{
	platform::Rect client;
	platform::GetClientRect(w->m_hwnd, &client);
	const int32_t cx = client.Width() / 2, cy = client.Height() / 2;
	auto recentre = [&] {
		const platform::Pos p = platform::ClientToScreen(w->m_hwnd, {cx, cy});
		platform::SetCursorPos(p.x, p.y);
	};
	if (!(m.code & platform::kRawAbsolute)) {
		// Relative reports are scaled by 2 across and 3 down: a report of (5, -2) adds (10, -6).
		w->m_mouseDelta.x += 2 * m.x;
		w->m_mouseDelta.y += 3 * m.y;
		const MOR::Point p = CursorInClient(w);
		// The pointer may stray a quarter of the client size from the centre. In a client 1920
		// wide it is put back once it is more than 480 pixels away.
		if (abs(p.x - cx) > client.Width() / 4 || abs(p.y - cy) > client.Height() / 4)
			recentre();
		return;
	}
	const bool virtualDesktop = m.code & platform::kRawVirtualDesktop;
	const platform::Pos screen = platform::GetScreenSize(virtualDesktop);
	// Absolute reports run from 0 to 65535 over the screen, so 32768 on a width of 1920 is pixel
	// 960. Reports over the whole virtual desktop skip this recentring step.
	if (!virtualDesktop) {
		const platform::Pos p = platform::ScreenToClient(
			w->m_hwnd, {int32_t(int64_t(m.x) * screen.x / 65535), int32_t(int64_t(m.y) * screen.y / 65535)});
		if (abs(p.x - cx) > client.Width() / 4 || abs(p.y - cy) > client.Height() / 4) {
			recentre();
			// 0x7FFF is the middle of the absolute range, so the next report is measured from
			// there. The movement in this report is not added.
			w->m_lastAbsX = w->m_lastAbsY = 0x7FFF;
			return;
		}
	}
	// 0x7FFFFFFF means that no earlier position is known, as after SetMouseDeltaMode(true). The
	// first report then just sets the base, which avoids a large false jump. Later, going from
	// 30000 to 30100 on a width of 1920 adds 2.
	if (w->m_lastAbsX != 0x7FFFFFFF && m.x != w->m_lastAbsX)
		w->m_mouseDelta.x += int32_t(int64_t(m.x - w->m_lastAbsX) * screen.x / 65535);
	if (w->m_lastAbsY != 0x7FFFFFFF && m.y != w->m_lastAbsY)
		w->m_mouseDelta.y += int32_t(int64_t(m.y - w->m_lastAbsY) * screen.y / 65535);
	w->m_lastAbsX = m.x;
	w->m_lastAbsY = m.y;
}

void OnChar(AppWindow* w, const platform::Message& m)
{
	// These units were already pushed from the IME result in WindowProc; taking them again would
	// double the text.
	if (s_charSkip > 0) {
		--s_charSkip;
		return;
	}
	const int32_t time = EventTime(m.time);
	uint16_t unit;
	if (m.code >= 32 && m.code <= 127)
		unit = uint16_t(m.code);
	else if (m.code >= 0 && m.code < 256) { // a character of the keyboard's code page
		const char byte = char(m.code);
		char16_t u;
		platform::AnsiToUtf16(&byte, 1, &u);
		unit = uint16_t(u);
	} else
		unit = uint16_t(m.code);
	PushKeyboard(Char, -1, unit, 0, time, nullptr, w);
}

void OnButton(AppWindow* w, const platform::Message& m)
{
	// The action is the offset inside a button's group of three kinds. Releasing button 3 gives 2
	// + 9 + 1 = 12, which is X1ButtonUp.
	const int32_t action = m.kind == Msg::ButtonDown ? 0 : m.kind == Msg::ButtonUp ? 1 : 2;
	const int32_t button = std::clamp(m.code, 0, 4);
	PushMouse(LButtonDown + button * 3 + action, w, m.x, m.y, 0, EventTime(m.time));
	// Capture lasts until the last button is up, so a drag with two buttons keeps its messages
	// outside the window. PushMouse has to run first, because it updates the bits tested here.
	if (action == 1) {
		if (w->m_buttons.load() == 0)
			platform::ReleaseCapture();
	} else {
		platform::SetCapture(w->m_hwnd);
	}
}

} // namespace

int32_t EngineTimeMs()
{
	const int64_t t = int64_t(MOR::GetPreciseTicks(1000)) - MOR::ProcessStartTime();
	// At least 1, because 0 in m_resizeStamp means that no resize is waiting.
	return std::max<int32_t>(int32_t(t), 1);
}

MOR::Point ReportedClientSize(const AppWindow* w)
{
	if (w->m_fullscreenMode)
		return {w->m_fullscreenWidth, w->m_fullscreenHeight, MOR::nInvalidZ};
	platform::Rect client;
	if (platform::GetClientRect(w->m_hwnd, &client) && !client.Empty())
		return {client.Width(), client.Height(), MOR::nInvalidZ};
	return {w->m_minSize.x, w->m_minSize.y, MOR::nInvalidZ};
}

// The list has no lock and PumpMessages walks it, so windows must not be added or removed from
// another thread or during that walk.
void AddAppWindow(AppWindow* window) { s_windows.push_back(window); }

void RemoveAppWindow(AppWindow* window)
{
	std::erase(s_windows, window);
	// Clears the main window just when it is this one. The exchange writes into its first argument
	// on failure, hence the copy.
	AppWindow* expected = window;
	g_MainWindow.compare_exchange_strong(expected, nullptr);
}

bool AppWindow::SetTitle(const char* utf8) { return platform::SetWindowTitle(m_hwnd, utf8); }

bool CreateAppWindow(AppWindow* w, int32_t displayIndex, int32_t fullscreenMode, const char* title)
{
	// The counter gives every attempt its own class name, so a second window does not clash with
	// the first.
	w->m_className = "BrasswickGamesWindowClass" + std::to_string(++s_windowNumber);
	if (!platform::RegisterWindowClass(w->m_className.c_str(), WindowProc))
		return false;
	w->m_fullscreenMode = fullscreenMode;
	const uint32_t style =
		fullscreenMode ? platform::kStyleClipSiblings | platform::kStyleClipChildren | platform::kStyleSysMenu |
							 platform::kStyleMinimizeBox
					   : platform::kStyleClipSiblings | platform::kStyleClipChildren | platform::kStyleOverlappedWindow;
	platform::Rect r{0, 0, int32_t(ConfigWidth.m_value), int32_t(ConfigHeight.m_value)};
	// In windowed mode the configured size is the client area, so the frame is added around it; in
	// fullscreen mode the size is used as it stands.
	if (!fullscreenMode)
		platform::AdjustWindowRect(&r, kWindowedStyle);
	int32_t width = r.Width(), height = r.Height();
	int32_t x = platform::kUseDefault, y = platform::kUseDefault;
	const std::vector<platform::MonitorInfo> monitors = GetMonitorList();
	// A valid index shrinks the window to the monitor and centres it: width 1280 on a monitor 1920
	// wide that starts at 1920 gives x = 1920 + 320 = 2240. Any other index leaves the position to
	// the system.
	if (displayIndex >= 0 && size_t(displayIndex) < monitors.size()) {
		const platform::Rect& m = monitors[displayIndex].rect;
		w->m_displayIndex = displayIndex;
		width = std::min(width, m.Width());
		height = std::min(height, m.Height());
		x = m.left + (m.Width() - width) / 2;
		y = m.top + (m.Height() - height) / 2;
	}
	w->m_fullscreenWidth = width;
	w->m_fullscreenHeight = height;
	// The system sends messages before CreateWindow returns. Without this pointer FindWindow would
	// not know their window, and they would get default handling.
	s_creating = w;
	w->m_hwnd = platform::CreateWindow(w->m_className.c_str(), style, x, y, width, height);
	s_creating = nullptr;
	if (!w->m_hwnd) {
		platform::UnregisterWindowClass(w->m_className.c_str());
		return false;
	}
	w->SetTitle(title);
	platform::ShowWindow(w->m_hwnd, platform::kShowNormal);
	platform::SetForegroundWindow(w->m_hwnd);
	platform::SetActiveWindow(w->m_hwnd);
	platform::SetFocus(w->m_hwnd);
	return platform::RegisterRawMouse(w->m_hwnd);
}

// Returns 0 for messages handled here and passes the rest on. Calls such as SetWindowPos can send
// messages that enter it again before they return, so a handler should store its state before
// making them.
int64_t WindowProc(const platform::Message& m)
{
	AppWindow* w = FindWindow(m.window);
	if (!w) // a window this module did not make
		return platform::DefWindowProc(m);
	const int32_t time = EventTime(m.time);
	switch (m.kind) {
	case Msg::Move: {
		w->m_cursorPos = CursorInClient(w);
		const int32_t index = GetWindowDisplayIndex(w);
		if (index != w->m_displayIndex) {
			// In fullscreen mode the old monitor's mode is reset with zeros, and the new monitor's
			// current mode becomes the fullscreen size. A negative index turns into a huge size_t
			// and fails the range check.
			if (w->m_fullscreenMode) {
				const std::vector<platform::MonitorInfo> monitors = GetMonitorList();
				if (w->m_displayIndex >= 0 && size_t(w->m_displayIndex) < monitors.size())
					ChangeMonitorMode(monitors[w->m_displayIndex].handle, 0, 0, 0);
				w->m_displayIndex = index;
				if (size_t(index) < monitors.size())
					GetMonitorMode(monitors[index].handle, &w->m_fullscreenWidth, &w->m_fullscreenHeight,
								   &w->m_fullscreenRefresh);
			} else {
				w->m_displayIndex = index;
			}
		}
		return platform::DefWindowProc(m);
	}
	case Msg::Size:
		w->m_cursorPos = CursorInClient(w);
		// Minimize is reported at once. The other sizes restart the stamp, so dragging a border
		// gives one Size event, sent by the pump when the size has settled.
		if (m.code == platform::kSizeMinimized) {
			PushSystem(Minimize, 0, 0, w);
			return 0;
		}
		if (m.code == platform::kSizeRestored || m.code == platform::kSizeMaximized)
			w->m_resizeStamp = EngineTimeMs();
		return platform::DefWindowProc(m);
	case Msg::Activate:
		// While the window is minimized by command, activation messages change nothing: no event,
		// no mode change, and m_active keeps its value.
		if (!w->m_minimizedByCommand)
			OnActivate(w, m.code != 0);
		return 0;
	case Msg::Paint:
		return 0;
	case Msg::Close:
		// Closing destroys nothing here; the posted message makes PumpMessages return false.
		platform::PostQuitMessage(0);
		return 0;
	case Msg::GetMinMaxInfo: {
		platform::Rect r{0, 0, w->m_minSize.x, w->m_minSize.y};
		// Takes the handle from the message, since this one also arrives during creation, when
		// m_hwnd is still null. The frame is added because m_minSize is a client size.
		platform::AdjustWindowRect(&r, platform::GetWindowStyle(m.window));
		static_cast<platform::MinMaxInfo*>(m.out)->minTrack = {r.Width(), r.Height()};
		return 0;
	}
	case Msg::RawMouse:
		if (w->m_mouseDeltaState.load() == 1)
			OnRawMouse(w, m);
		return 0;
	case Msg::KeyDown:
	case Msg::SysKeyDown:
		// 229 is the key code for input that the IME has taken. Its text comes through
		// ImeComposition, which pushes its own 229 events.
		if (m.code != 229)
			PushKeyboard(KeyDown, m.code, platform::MapVirtualKeyToChar(m.code), uint8_t(m.extra & 1), time,
						 nullptr, w);
		return 0; // F10 and Alt do not open the system menu
	case Msg::KeyUp:
	case Msg::SysKeyUp:
		PushKeyboard(KeyUp, m.code, platform::MapVirtualKeyToChar(m.code), 0, time, nullptr, w);
		return 0;
	case Msg::Char:
		OnChar(w, m);
		return 0;
	case Msg::ImeStartComposition:
		s_imeRepositionDue = true;
		if (!ImeCompositionStarted.m_value)
			ImeCompositionStarted.Set(true);
		PushKeyboard(ImeStartComposition, 0, 0, 0, time, ImeLanguage(), w);
		return platform::DefWindowProc(m);
	case Msg::ImeEndComposition:
		if (ImeCompositionStarted.m_value)
			ImeCompositionStarted.Set(false);
		PushKeyboard(ImeEndComposition, 0, 0, 0, time, ImeLanguage(), w);
		return platform::DefWindowProc(m);
	case Msg::ImeComposition:
		if (m.code & platform::kImeResult) {
			const std::u16string result = w->GetImeString(platform::kImeResult);
			// Each unit looks like a key press followed by a character: a result of 3 units pushes
			// 6 events and sets the skip count to 3.
			for (char16_t unit : result) {
				PushKeyboard(KeyDown, 229, 0, 0, time, nullptr, w);
				PushKeyboard(Char, -1, unit, 0, time, nullptr, w);
			}
			s_charSkip = int32_t(result.size()); // the system posts them as characters too
		} else if (m.code & platform::kImeComposing) {
			// This event carries time 0 and a null window, so a target must not count on either.
			PushKeyboard(ImeUpdateComposition, 0, 0, 0, 0, nullptr, nullptr);
		}
		return platform::DefWindowProc(m);
	case Msg::SysCommand:
		// The flag must change before DefWindowProc runs, because minimizing or restoring sends
		// the Activate message that tests it. Screen-saver and monitor-power commands are
		// swallowed, which keeps the display on.
		if (m.code == platform::kScMinimize)
			w->m_minimizedByCommand = 1;
		else if (m.code == platform::kScMaximize || m.code == platform::kScRestore)
			w->m_minimizedByCommand = 0;
		else if (m.code == platform::kScScreenSave || m.code == platform::kScMonitorPower)
			return 0;
		return platform::DefWindowProc(m);
	case Msg::MouseMove:
		if (w->m_mouseOutside.load()) {
			// The system's leave tracking ends with each leave message, so it is requested again
			// on every entry. m_mouseOutside starts at 1, so the first move also counts as an
			// entry.
			platform::TrackMouseLeave(w->m_hwnd);
			w->m_mouseOutside.store(0);
			PushMouse(Inside, w, m.x, m.y, 0, time);
			platform::Cursor* cursor = w->m_cursor.load();
			if (!w->m_fullscreenMode && cursor) {
				platform::SetCursor(cursor);
				platform::SetClassCursor(w->m_hwnd, cursor);
			}
		}
		// No Move is pushed here; the pump does that. In delta mode the position stays as it was,
		// so the pointer can go back there afterwards.
		if (w->m_mouseDeltaState.load() != 1)
			w->m_cursorPos = {m.x, m.y, MOR::nInvalidZ};
		return 0;
	case Msg::ButtonDown:
	case Msg::ButtonUp:
	case Msg::ButtonDblClk:
		OnButton(w, m);
		return 0;
	case Msg::MouseWheel: {
		// The wheel message brings screen coordinates, unlike the other mouse messages handled
		// here.
		const platform::Pos p = platform::ScreenToClient(w->m_hwnd, {m.x, m.y});
		PushMouse(Wheel, w, p.x, p.y, m.code, time);
		return 0;
	}
	case Msg::DropFiles: {
		if (m.text.empty())
			return platform::DefWindowProc(m);
		// The event owns the copied path. Once it is pushed the dispatcher frees it; if the ring
		// was full it is freed here.
		TFileEvent event{Drop, strdup(m.text.c_str()), w};
		if (!PushTerminalEvent(&event, sizeof event, kFile))
			free(event.path);
		return 0;
	}
	case Msg::ImeNotify:
		if (m.code == platform::kImeOpenCandidate && !EnableImeCandidateWindow.m_value)
			platform::CloseImeCandidates(w->m_hwnd);
		return platform::DefWindowProc(m);
	case Msg::MouseLeave:
		w->m_mouseOutside.store(1);
		PushMouse(Outside, w, 0, 0, 0, time);
		return 0;
	default:
		return platform::DefWindowProc(m);
	}
}

bool PumpMessages()
{
	if (TakeQuitRequest())
		platform::PostQuitMessage(0);
	bool moved = false;
	uint32_t moveTime = 0;
	platform::Message m;
	while (platform::PeekMessage(&m)) {
		if (m.kind == Msg::Quit)
			return false;
		// Dropped before dispatch, since default handling of an Alt character beeps or opens a
		// menu.
		if (m.kind == Msg::SysChar)
			continue;
		if (m.kind == Msg::MouseMove)
			moved = true, moveTime = m.time;
		platform::DispatchMessage(m);
	}
	for (AppWindow* w : s_windows) {
		// A stamp of 1000 is sent from 1201 on. While a video-mode change is pending the stamp is
		// kept, so the event is delayed and not lost.
		if (w->m_resizeStamp && EngineTimeMs() - w->m_resizeStamp > 200 && !g_VideoModeChangePending.load()) {
			w->m_resizeStamp = 0;
			const MOR::Point size = ReportedClientSize(w);
			PushSystem(Size, size.x, size.y, w);
		}
		// One flag covers all messages of this pump, so every listed window gets one Move, at its
		// latest position and with the time of the last move message.
		if (moved && InputEventCount() < kMaxInputEvents) {
			const MOR::Point p = w->m_mouseOutside.load() ? CursorInClient(w) : w->m_cursorPos;
			PushMouse(Move, w, p.x, p.y, 0, EventTime(moveTime));
		}
		// The exchange takes each request once, even if another thread stores a new one meanwhile.
		// The visible cursor changes at once just when the pointer is over the client area; the
		// class cursor serves later entries.
		if (platform::Cursor* cursor = w->m_pendingCursor.exchange(nullptr)) {
			platform::SetClassCursor(w->m_hwnd, cursor);
			platform::Rect client;
			const MOR::Point p = CursorInClient(w);
			if (platform::GetClientRect(w->m_hwnd, &client) && p.x >= 0 && p.y >= 0 && p.x < client.right &&
				p.y < client.bottom)
				platform::SetCursor(cursor);
		}
	}
	return true;
}

void AppWindow::SetMouseDeltaMode(bool on)
{
	if (on == (m_mouseDeltaState.load() == 1))
		return;
	// State 2 keeps WindowProc from adding raw movement while the fields below change.
	m_mouseDeltaState.store(2);
	if (on) {
		if (!m_cursorHidden.load())
			m_pendingCursor.store(m_deltaCursor.load());
		platform::Rect client;
		platform::GetClientRect(m_hwnd, &client);
		m_deltaAnchor = {client.Width() / 2, client.Height() / 2, MOR::nInvalidZ};
		m_lastAbsX = m_lastAbsY = 0x7FFFFFFF;
		const platform::Pos p = platform::ClientToScreen(m_hwnd, {m_deltaAnchor.x, m_deltaAnchor.y});
		platform::SetCursorPos(p.x, p.y);
		m_mouseDelta = {0, 0, MOR::nInvalidZ};
		// Set last, when the pointer is centred and the delta is zero, so that counting begins
		// from a clean base.
		m_mouseDeltaState.store(1);
	} else {
		const platform::Pos p = platform::ClientToScreen(m_hwnd, {m_cursorPos.x, m_cursorPos.y});
		platform::SetCursorPos(p.x, p.y);
		if (!m_cursorHidden.load())
			m_pendingCursor.store(m_cursor.load());
		m_mouseDeltaState.store(0);
	}
}

void AppWindow::UpdateIme()
{
	if (!EnableIme.m_value || !m_hwnd)
		return;
	// The flag records what was really done, so a failed detach is tried again at the next call.
	// It is shared by all windows, not kept per window.
	if (!HideIme.m_value && s_imeDetachedByHide) {
		platform::AttachIme(m_hwnd);
		s_imeDetachedByHide = false;
	} else if (HideIme.m_value && !s_imeDetachedByHide) {
		s_imeDetachedByHide = platform::DetachIme(m_hwnd);
	}
	// The position is sent again when the script side's change count differs or a new composition
	// has begun.
	if (WindowsImePosChanged.m_value == s_imePosSeen && !s_imeRepositionDue)
		return;
	// The UI font of "bt.WindowsImeFontId" comes with the UI layer; until
	// then the composition keeps the system's font.
	platform::SetImeComposition(m_hwnd, int32_t(WindowsImePositionX.m_value), int32_t(WindowsImePositionY.m_value),
								"", 0);
	s_imePosSeen = WindowsImePosChanged.m_value;
	s_imeRepositionDue = false;
}

std::u16string AppWindow::GetImeString(int32_t which)
{
	std::u16string text = platform::GetImeString(m_hwnd, which);
	if (text.size() > 127)
		text.resize(127);
	return text;
}

// In a client 1000 wide, x = 750 gives (750 - 500) * 2 / 1000 = 0.5. A pointer outside the client
// goes past the range: x = 1250 gives 1.5. A size of 0 gives 0.
void AppWindow::GetCursorFactors(int32_t edgeMargin, float* x, float* y)
{
	const MOR::Point size = ReportedClientSize(this);
	const MOR::Point p = m_mouseOutside.load() ? CursorInClient(this) : m_cursorPos;
	*x = size.x ? float(p.x - size.x / 2) * 2.0f / float(size.x) : 0.0f;
	*y = size.y ? float(p.y - size.y / 2) * 2.0f / float(size.y) : 0.0f;
	if (!edgeMargin)
		return;
	const platform::Pos screen = platform::GetCursorPos();
	platform::Rect client;
	platform::GetClientRect(m_hwnd, &client);
	const platform::Pos origin = platform::ClientToScreen(m_hwnd, {0, 0});
	platform::Rect desktop;
	bool first = true;
	// Joins all monitors into one rectangle, starting from the first one's own edges.
	for (const platform::MonitorInfo& m : platform::EnumMonitors()) {
		if (first)
			desktop = m.rect, first = false;
		desktop = {std::min(desktop.left, m.rect.left), std::min(desktop.top, m.rect.top),
				   std::max(desktop.right, m.rect.right), std::max(desktop.bottom, m.rect.bottom)};
	}
	auto near = [&](int32_t v, int32_t edge) { return abs(v - edge) <= edgeMargin; };
	// Each axis is tested alone, within the margin on both sides of an edge, and the left edge
	// wins when both match. Right and bottom are exclusive, hence the - 1: the last pixel of a
	// width of 1920 is 1919.
	if (near(screen.x, origin.x) || near(screen.x, desktop.left))
		*x = -1.0f;
	else if (near(screen.x, origin.x + client.right - 1) || near(screen.x, desktop.right - 1))
		*x = 1.0f;
	if (near(screen.y, origin.y) || near(screen.y, desktop.top))
		*y = -1.0f;
	else if (near(screen.y, origin.y + client.bottom - 1) || near(screen.y, desktop.bottom - 1))
		*y = 1.0f;
}

// Must run before SetAccessibilityShortcuts, which starts from these saved flags in both
// directions.
void SaveAccessibilityShortcuts() { s_savedAccessibility = platform::GetAccessibilityFlags(); }

void SetAccessibilityShortcuts(bool restore)
{
	if (restore) {
		platform::SetAccessibilityFlags(s_savedAccessibility);
		return;
	}
	platform::AccessibilityFlags flags = s_savedAccessibility;
	// Bit 0 says that the feature is on; 4 and 8 are its hot key and the confirmation prompt. A
	// feature in use keeps its shortcut, while flags of 14 become 2.
	for (uint32_t* f : {&flags.sticky, &flags.toggle, &flags.filter})
		if (!(*f & 1))
			*f &= ~uint32_t(4 | 8);
	platform::SetAccessibilityFlags(flags);
}

MOR::Box GetSafeAreaBox()
{
	// The pointer is loaded once, so the test and the use see the same window. Before there is a
	// main window the box is empty.
	AppWindow* w = g_MainWindow.load();
	const MOR::Point size = w ? ReportedClientSize(w) : MOR::Point{0, 0, 0};
	return {{0, 0, MOR::nInvalidZ}, {size.x, size.y, MOR::nInvalidZ}};
}

} // namespace VEX
