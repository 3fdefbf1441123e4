// Windows, their message queue, keyboard and mouse state, cursors and
// monitors.
//
// The engine's window procedure stays engine code: the layer turns what the
// system reports into our own message records, queues them on the thread that
// made the window, and hands them to the procedure registered with the
// window's class. Two backends share this interface:
//   - SDL2, when a display is present: a real window, keyboard, mouse, cursors
//     and monitors;
//   - headless: a model of a desktop with no display, which tests drive by
//     posting messages and by giving it a monitor list.
// Coordinates are pixels; screen rectangles have exclusive right and bottom.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Window;
using WindowHandle = Window*;
struct Cursor;
using MonitorHandle = uintptr_t; // 0: none

struct Rect {
	int32_t left = 0, top = 0, right = 0, bottom = 0;
	int32_t Width() const { return right - left; }
	int32_t Height() const { return bottom - top; }
	bool Empty() const { return right <= left || bottom <= top; }
};
struct Pos {
	int32_t x = 0, y = 0;
};

// --- Backends ---------------------------------------------------------------------

enum class Backend { None, Headless, Sdl };
// The display servers the session names (DISPLAY, WAYLAND_DISPLAY set and
// not empty): the only ones a window is ever made on.
struct SessionDisplays {
	bool x11 = false;
	bool wayland = false;
	bool Any() const { return x11 || wayland; }
};
SessionDisplays GetSessionDisplays();
// Chooses the backend once: SDL2 when a display is named and its video
// system starts, headless otherwise (or always, when headless is forced).
Backend InitWindowing(bool forceHeadless);
Backend CurrentBackend();
// Why a display the session names gave no window system at the last
// InitWindowing ("" when none was named or it started).
std::string DisplayFailure();
// Destroys every window and class and forgets the backend (tests; exit).
void ShutdownWindowing();

// Makes a Vulkan surface of an SDL window on the instance (a VkInstance),
// stored in surface as its 64-bit handle; false headless, or when the system
// offers no Vulkan surface for the window. The caller destroys the surface
// before the window.
bool CreateVulkanSurface(WindowHandle window, void* instance, uint64_t* surface);

// --- Messages ----------------------------------------------------------------------

enum class Msg : uint16_t {
	Null,
	Move,          // x, y: the client area's new top-left on the screen
	Size,          // code: SizeKind; x, y: new client width and height
	Activate,      // code: 1 activated, 0 deactivated; extra: 1 while minimised
	Close,         // the user asked to close the window
	Paint,
	GetMinMaxInfo, // sent during creation and before sizing; out: MinMaxInfo*
	RawMouse,      // x, y: motion; code: RawMouseFlags
	KeyDown,       // code: virtual key; extra: bit 0 the key was already down
	KeyUp,
	SysKeyDown,    // a key with Alt held, or F10
	SysKeyUp,
	Char,          // code: a character of the keyboard's code page (below 256),
	               // or a UTF-16 unit (256 and above) for one outside it
	SysChar,
	ImeStartComposition,
	ImeEndComposition,
	ImeComposition, // code: kImeResult and/or kImeComposing
	ImeSetContext,  // code: 1 active; extra: show flags
	ImeNotify,      // code: the notification
	SysCommand,     // code: SysCommandKind
	MouseMove,      // x, y: client position
	ButtonDown,     // code: MouseButton; x, y: client position
	ButtonUp,
	ButtonDblClk,
	MouseWheel,     // code: signed delta (120 a notch); x, y: screen position
	MouseLeave,
	DropFiles,      // text: the first dropped path (UTF-8)
	Quit,           // code: exit code; never dispatched
};

enum SizeKind : int32_t { kSizeRestored = 0, kSizeMinimized = 1, kSizeMaximized = 2 };
enum SysCommandKind : int32_t {
	kScOther,
	kScMinimize,
	kScMaximize,
	kScRestore,
	kScClose,
	kScScreenSave,
	kScMonitorPower,
};
enum MouseButton : int32_t { kButtonLeft, kButtonRight, kButtonMiddle, kButtonX1, kButtonX2 };
enum RawMouseFlags : int32_t { kRawAbsolute = 1, kRawVirtualDesktop = 2 };
enum : int32_t { kImeComposing = 0x8, kImeResult = 0x800, kImeOpenCandidate = 5 };

struct MinMaxInfo {
	Pos minTrack; // smallest outer size the user may drag the window to
};

struct Message {
	WindowHandle window = nullptr;
	Msg kind = Msg::Null;
	uint32_t time = 0; // TickCount() when the message was posted
	int32_t x = 0, y = 0;
	int32_t code = 0;
	int32_t extra = 0;
	std::string text;
	void* out = nullptr;
};

// The clock of message time stamps, in milliseconds.
uint32_t TickCount();

// Appends a message to the queue of the thread that made its window (or of
// the calling thread for a null window); the time is stamped when 0.
void PostMessage(Message message);
// Posts Quit to the calling thread's queue.
void PostQuitMessage(int32_t code);
// Takes the calling thread's next message; false when there is none.
bool PeekMessage(Message* out);
// Hands a message to its window's class procedure; 0 without one.
int64_t DispatchMessage(const Message& message);
// What the system does with a message the procedure does not handle: the
// system commands minimise, maximise, restore and close act on the window.
int64_t DefWindowProc(const Message& message);

// --- Classes and windows -------------------------------------------------------------

using WindowProc = int64_t (*)(const Message& message);

// False when a class of that name exists.
bool RegisterWindowClass(const char* name, WindowProc proc);
void UnregisterWindowClass(const char* name);
// The cursor the window shows while the pointer is over it.
void SetClassCursor(WindowHandle window, Cursor* cursor);

enum WindowStyle : uint32_t {
	kStyleVisible = 0x10000000,
	kStyleClipSiblings = 0x04000000,
	kStyleClipChildren = 0x02000000,
	kStyleSysMenu = 0x00080000,
	kStyleMinimizeBox = 0x00020000,
	kStyleOverlappedWindow = 0x00CF0000, // caption, frame, system menu, minimise and maximise
};
inline constexpr int32_t kUseDefault = int32_t(0x80000000);

// Makes a window of the class with that outer rectangle (kUseDefault for the
// position lets the system choose); null on failure. GetMinMaxInfo goes to
// the class procedure before this returns.
WindowHandle CreateWindow(const char* className, uint32_t style, int32_t x, int32_t y, int32_t width,
						  int32_t height);
void DestroyWindow(WindowHandle window);
// Grows a client rectangle to the outer rectangle of a window of that style.
void AdjustWindowRect(Rect* rect, uint32_t style);
uint32_t GetWindowStyle(WindowHandle window);
void SetWindowStyle(WindowHandle window, uint32_t style);

enum SetPosFlags : uint32_t { kPosNoSize = 1, kPosNoMove = 2, kPosShow = 0x40, kPosFrameChanged = 0x20 };
// Places the window's outer rectangle.
bool SetWindowPos(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags);
bool GetWindowRect(WindowHandle window, Rect* out);
// The client area, from (0, 0).
bool GetClientRect(WindowHandle window, Rect* out);
Pos ClientToScreen(WindowHandle window, Pos p);
Pos ScreenToClient(WindowHandle window, Pos p);
bool SetWindowTitle(WindowHandle window, const char* utf8);
std::string GetWindowTitle(WindowHandle window);

enum ShowCommand { kShowNormal, kShowMinimized, kShowRestore };
void ShowWindow(WindowHandle window, ShowCommand command);
bool IsMinimized(WindowHandle window);
bool SetForegroundWindow(WindowHandle window);
WindowHandle GetForegroundWindow();
// Returns the window that was active before; null when none was.
WindowHandle SetActiveWindow(WindowHandle window);
void SetFocus(WindowHandle window);
// Asks for RawMouse messages; false when the system refuses.
bool RegisterRawMouse(WindowHandle window);
// Asks for one MouseLeave when the pointer next leaves the client area.
void TrackMouseLeave(WindowHandle window);

// --- Mouse and keyboard -------------------------------------------------------------------

Pos GetCursorPos(); // screen
void SetCursorPos(int32_t x, int32_t y);
// Keeps the pointer inside the rectangle; null releases it.
void ClipCursor(const Rect* screenRect);
void SetCapture(WindowHandle window);
void ReleaseCapture();
// Makes a cursor from top-down 32-bit pixels (blue in the low byte, alpha in
// the high byte); null on failure. Cursors live until ShutdownWindowing.
Cursor* CreateCursor(int32_t hotX, int32_t hotY, int32_t width, int32_t height, const uint32_t* pixels);
void SetCursor(Cursor* cursor);
Cursor* GetCurrentCursor();

// Key state as the thread's messages have reported it (GetKeyState: bit 15
// down, bit 0 toggled) and as it is now (GetAsyncKeyState: bit 15 down).
int16_t GetKeyState(int32_t virtualKey);
int16_t GetAsyncKeyState(int32_t virtualKey);
// The unshifted character a key types (letters upper case); 0 when none.
uint16_t MapVirtualKeyToChar(int32_t virtualKey);
// The keyboard layout's primary language id (0x11 Japanese, 0x12 Korean).
int32_t KeyboardLanguage();

// --- Input-method editor ------------------------------------------------------------------

// Detaches the window's input context (true when one was attached) or
// attaches it again.
bool DetachIme(WindowHandle window);
void AttachIme(WindowHandle window);
// The composition (kImeComposing) or result (kImeResult) string as UTF-16.
std::u16string GetImeString(WindowHandle window, int32_t which);
// Places the composition window and gives it the font (face, height in
// pixels, negative for a character height).
void SetImeComposition(WindowHandle window, int32_t x, int32_t y, const char* face, int32_t height);
// Closes an open candidate list.
void CloseImeCandidates(WindowHandle window);

// --- Monitors and display modes -------------------------------------------------------------

struct DisplayMode {
	int32_t width = 0, height = 0, refresh = 0;
};
struct MonitorInfo {
	MonitorHandle handle = 0;
	Rect rect, work;
	bool primary = false;
	std::string device; // the display device's name
};
// The monitors in the system's order.
std::vector<MonitorInfo> EnumMonitors();
// The monitor nearest to the window; 0 without one.
MonitorHandle MonitorFromWindow(WindowHandle window);
bool GetMonitorInfo(MonitorHandle monitor, MonitorInfo* out);
// The mode the monitor shows (current) or the desktop's own (registry).
bool GetDisplayMode(MonitorHandle monitor, bool registry, DisplayMode* out);
// The modes a monitor offers, in the driver's order, with their bytes per
// pixel (SDL names its 4-byte XRGB format 24 bits, so bytes are what tell);
// false when the monitor cannot be queried.
struct ListedDisplayMode {
	DisplayMode mode;
	int32_t bytesPerPixel = 4;
};
bool EnumDisplayModes(MonitorHandle monitor, std::vector<ListedDisplayMode>* out);
// Applies, or with test only checks, a mode; a refresh of 0 keeps the
// monitor's. stretch asks for fixed "stretch" output. False when refused.
bool ChangeDisplayMode(MonitorHandle monitor, const DisplayMode& mode, bool stretch, bool test);
// The size of the primary screen, or of the whole virtual desktop.
Pos GetScreenSize(bool virtualDesktop);
// The monitor's dots per inch, the mean of both axes truncated; the primary
// monitor's for monitor 0; 96 headless or when the system does not say.
int32_t GetMonitorDpi(MonitorHandle monitor);

struct DisplayAdapter {
	std::string device;      // matches MonitorInfo::device
	std::string deviceId;    // "PCI\VEN_xxxx&DEV_yyyy..."
	std::string description;
	std::string monitorDescription; // of the adapter's first monitor; "" when none
};
std::vector<DisplayAdapter> EnumDisplayAdapters();

// --- Accessibility shortcuts ------------------------------------------------------------------

// Flags of the sticky-keys, toggle-keys and filter-keys features: bit 0 on,
// bit 2 hot key active, bit 3 confirm hot key.
struct AccessibilityFlags {
	uint32_t sticky = 0, toggle = 0, filter = 0;
};
AccessibilityFlags GetAccessibilityFlags();
void SetAccessibilityFlags(const AccessibilityFlags& flags);

// --- Clipboard and message box ----------------------------------------------------------------

// The clipboard's text, UTF-8. With SDL2 it is the system's clipboard, used
// on the thread that made the backend: a call from another thread waits for
// that thread's next pump (at most a second, then fails). Headless, and
// before a backend is chosen, it is a buffer of this process.
bool SetClipboardText(const char* utf8);
// False when the clipboard holds no text or cannot be read.
bool GetClipboardText(std::string* out);

// A modal box with the caption, the text (UTF-8, shown as it stands) and one
// OK button, waited for until it is closed; false when no box can be shown
// (headless).
bool ShowMessageBox(const char* caption, const char* text);

// --- Driving the headless backend (tests) -------------------------------------------------------

namespace headless {

struct MonitorSpec {
	Rect rect, work;
	bool primary = false;
	DisplayMode current, registry;
	std::string device, adapterId, adapterName, monitorName;
	bool refuseStretch = false; // a stretch request fails its test
	// The modes listed; empty lists the current mode alone, at 4 bytes.
	std::vector<ListedDisplayMode> modes;
};
// Replaces the monitors (in the order the system would list them).
void SetMonitors(const std::vector<MonitorSpec>& monitors);
// The log of mode changes applied ("WxH@R" per change, stretch marked "+s").
std::vector<std::string> TakeModeChanges();
// How many messages reached DefWindowProc, by kind.
int32_t DefWindowProcCount(Msg kind);
void SetAsyncKeyState(int32_t virtualKey, bool down);
// The rectangle the cursor is clipped to; empty when free.
Rect GetCursorClip();
// The last capture owner (null when released).
WindowHandle GetCaptureWindow();
// Detached input contexts and the last composition placement.
bool IsImeDetached(WindowHandle window);
void SetImeString(WindowHandle window, int32_t which, const std::u16string& text);
// Makes RegisterRawMouse fail (true) or succeed.
void FailRawMouse(bool fail);

} // namespace headless

} // namespace platform
