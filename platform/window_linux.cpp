// The window layer: one model of the windows, queues, cursor and monitors
// that both backends keep. Headless, the model is all there is; with SDL2 the
// model mirrors its calls onto real windows and the SDL events become our
// messages.
#include "platform/window.h"

#include "platform/thread.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <time.h>
#include <utility>

// Owned by State::windows; the address of this struct is the handle that callers hold. The pointer
// may outlive the window, so functions pass it through IsLive before they read a field.
struct platform::Window {
	std::string className;
	WindowProc proc = nullptr;
	// Two groups of bits are read here: the caption bits that HasCaption tests and kStyleVisible,
	// set when the window is shown.
	uint32_t style = 0;
	// Screen coordinates. Headless it includes the frame; with SDL it is the client area, and
	// GetWindowRect overwrites it with what SDL reports.
	Rect outer;
	bool minimized = false;
	std::string title;
	// The creating thread. PostMessage picks the queue by this id, so messages for the window are
	// taken by the thread that made it.
	uint32_t thread = 0;
	Cursor* classCursor = nullptr;
	bool rawMouse = false;
	// One-shot: TrackMouseLeave sets it, and the next leave event clears it as it becomes a
	// MouseLeave message.
	bool trackLeave = false;
	bool imeDetached = false;
	std::u16string ime[2]; // composition, result
	// Null headless. Most functions test this pointer rather than the backend to decide whether a
	// call must be mirrored to SDL.
	SDL_Window* sdl = nullptr;
};

// Owned by State::cursors, and freed together with the rest in ShutdownWindowing. Headless, sdl
// stays null and the object serves as a distinct, non-null handle.
struct platform::Cursor {
	SDL_Cursor* sdl = nullptr;
};

namespace platform {
namespace {

// Frame of a window with a caption, as AdjustWindowRect adds it headless;
// SDL windows are placed by their client area, so no frame there.
constexpr int32_t kFrame = 8, kCaption = 31;

struct MonitorState {
	headless::MonitorSpec monitor;
};

// The lock is recursive because the public functions call one another while holding it:
// SetWindowPos, for instance, calls GetClientRect, which calls GetWindowRect, and all of these
// need the lock.
struct State {
	std::recursive_mutex lock;
	Backend backend = Backend::None;
	uint32_t sdlThread = 0;
	bool vulkan = false; // SDL windows are made to take a Vulkan surface
	std::string displayFailure; // why the named display gave no video system
	std::map<std::string, WindowProc> classes;
	std::vector<std::unique_ptr<Window>> windows;
	std::vector<std::unique_ptr<Cursor>> cursors;
	// Keyed by thread id; a queue comes into being with the first message posted to that thread.
	std::map<uint32_t, std::deque<Message>> queues;
	// Headless only, filled by headless::SetAsyncKeyState; with SDL the keyboard is asked
	// directly.
	std::map<int32_t, bool> asyncKeys;
	// The high bit says the key is down, bit 0 flips with each new press. NoteKey updates them as
	// messages are taken, not as they are posted.
	std::map<uint32_t, std::map<int32_t, int16_t>> keyStates; // per thread
	std::map<Msg, int32_t> defCounts;
	std::vector<headless::MonitorSpec> monitors;
	std::vector<std::string> modeChanges;
	AccessibilityFlags accessibility{0x1FA, 0x3A, 0x7E}; // the system's defaults: hot keys on
	Pos cursorPos{100, 100};
	// In screen coordinates. An empty rectangle means the cursor is free.
	Rect clip;
	WindowHandle capture = nullptr;
	WindowHandle active = nullptr;
	Cursor* cursor = nullptr;
	bool failRawMouse = false;
	Pos warpTarget{-1, -1}; // SDL: the motion our own warp will report
	// SDL: the window the pointer is over, as its motion events last told,
	// and the pointer's place in its client area. The global mouse state
	// is not enough: X11 refreshes it on raw input and buttons only, and a
	// pointer moved without raw input (XTEST) would stay where it was.
	WindowHandle pointerWindow = nullptr;
	Pos pointerClient;
};

State& S()
{
	static State* s = new State(); // used from static destructors of windows' owners
	return *s;
}

std::vector<headless::MonitorSpec> DefaultMonitors()
{
	headless::MonitorSpec m;
	// The work area is 40 rows shorter than the monitor, so code that mixes up the two rectangles
	// shows a difference.
	m.rect = {0, 0, 1920, 1080};
	m.work = {0, 0, 1920, 1040};
	m.primary = true;
	m.current = m.registry = {1920, 1080, 60};
	m.device = "\\\\.\\DISPLAY1";
	m.adapterId = "PCI\\VEN_1234&DEV_1111";
	m.adapterName = "Headless Display Adapter";
	m.monitorName = "Headless Monitor";
	return {m};
}

bool Sdl() { return S().backend == Backend::Sdl; }

// Compares addresses and never reads through w, so a null pointer or one to a destroyed window may
// be passed and gives false. The caller should hold the lock, as the list is walked here.
bool IsLive(WindowHandle w)
{
	for (auto& p : S().windows)
		if (p.get() == w)
			return true;
	return false;
}

Window* FromSdl(uint32_t id)
{
	// SDL gives null for an id it no longer knows, as when an event outlives its window. The test
	// of p->sdl keeps that null from matching a window without an SDL side.
	SDL_Window* sw = SDL_GetWindowFromID(id);
	for (auto& p : S().windows)
		if (p->sdl && p->sdl == sw)
			return p.get();
	return nullptr;
}

// The mask has two bits and both must be set: a style with 0x00800000 alone counts as having no
// caption.
bool HasCaption(uint32_t style) { return (style & 0x00C00000) == 0x00C00000; }

// SDL scancodes to the virtual keys the scripts see.
int32_t VirtualKeyOf(SDL_Scancode sc)
{
	// The ranges work because SDL numbers these keys in a row: SDL_SCANCODE_C is two past A,
	// giving 'A' + 2 = 'C'.
	if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
		return 'A' + (sc - SDL_SCANCODE_A);
	// SDL puts 0 after 9, on the main row and on the keypad alike, while the virtual keys put it
	// before 1. Hence both zeros are in the switch below.
	if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
		return '1' + (sc - SDL_SCANCODE_1);
	// F10 comes out as 112 + 9 = 121, the code that PumpSdl treats as a system key.
	if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12)
		return 112 + (sc - SDL_SCANCODE_F1);
	if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9)
		return 97 + (sc - SDL_SCANCODE_KP_1);
	switch (sc) {
	case SDL_SCANCODE_0: return '0';
	case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return 13;
	case SDL_SCANCODE_ESCAPE: return 27;
	case SDL_SCANCODE_BACKSPACE: return 8;
	case SDL_SCANCODE_TAB: return 9;
	case SDL_SCANCODE_SPACE: return 32;
	case SDL_SCANCODE_MINUS: return 189;
	case SDL_SCANCODE_EQUALS: return 187;
	case SDL_SCANCODE_LEFTBRACKET: return 219;
	case SDL_SCANCODE_RIGHTBRACKET: return 221;
	case SDL_SCANCODE_BACKSLASH: return 220;
	case SDL_SCANCODE_SEMICOLON: return 186;
	case SDL_SCANCODE_APOSTROPHE: return 222;
	case SDL_SCANCODE_GRAVE: return 192;
	case SDL_SCANCODE_COMMA: return 188;
	case SDL_SCANCODE_PERIOD: return 190;
	case SDL_SCANCODE_SLASH: return 191;
	case SDL_SCANCODE_CAPSLOCK: return 20;
	case SDL_SCANCODE_PRINTSCREEN: return 44;
	case SDL_SCANCODE_SCROLLLOCK: return 145;
	case SDL_SCANCODE_PAUSE: return 19;
	case SDL_SCANCODE_INSERT: return 45;
	case SDL_SCANCODE_HOME: return 36;
	case SDL_SCANCODE_PAGEUP: return 33;
	case SDL_SCANCODE_DELETE: return 46;
	case SDL_SCANCODE_END: return 35;
	case SDL_SCANCODE_PAGEDOWN: return 34;
	case SDL_SCANCODE_RIGHT: return 39;
	case SDL_SCANCODE_LEFT: return 37;
	case SDL_SCANCODE_DOWN: return 40;
	case SDL_SCANCODE_UP: return 38;
	case SDL_SCANCODE_NUMLOCKCLEAR: return 144;
	case SDL_SCANCODE_KP_DIVIDE: return 111;
	case SDL_SCANCODE_KP_MULTIPLY: return 106;
	case SDL_SCANCODE_KP_MINUS: return 109;
	case SDL_SCANCODE_KP_PLUS: return 107;
	case SDL_SCANCODE_KP_0: return 96;
	case SDL_SCANCODE_KP_PERIOD: return 110;
	// Left and right modifiers fold into one generic code here; the codes for a single side, 160
	// to 165, are answered by SdlKeyDown itself.
	case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: return 17;
	case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: return 16;
	case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: return 18;
	case SDL_SCANCODE_LGUI: return 91;
	case SDL_SCANCODE_RGUI: return 92;
	// Zero means no virtual key, and PumpSdl drops such key events.
	default: return 0;
	}
}

// The keys of the left/right variants and the generic modifier codes.
bool SdlKeyDown(int32_t vk)
{
	int n = 0;
	// SDL's own array, indexed by scancode and brought up to date when events are pumped, so the
	// answer is as fresh as the last pump.
	const Uint8* keys = SDL_GetKeyboardState(&n);
	// The bound matters since SDL tells the array's length only at run time.
	auto down = [&](SDL_Scancode sc) { return sc < n && keys[sc]; };
	switch (vk) {
	case 160: return down(SDL_SCANCODE_LSHIFT);
	case 161: return down(SDL_SCANCODE_RSHIFT);
	case 162: return down(SDL_SCANCODE_LCTRL);
	case 163: return down(SDL_SCANCODE_RCTRL);
	case 164: return down(SDL_SCANCODE_LALT);
	case 165: return down(SDL_SCANCODE_RALT);
	case 1: case 2: case 4: case 5: case 6: {
		const Uint32 buttons = SDL_GetGlobalMouseState(nullptr, nullptr);
		// The two numberings differ in the middle: virtual keys 1, 2, 4 are left, right, middle,
		// while SDL counts left 1, middle 2, right 3. So 2 becomes 3 and 4 becomes 2; 5 and 6
		// become 4 and 5.
		const int bit = vk == 1 ? 1 : vk == 2 ? 3 : vk == 4 ? 2 : vk == 5 ? 4 : 5;
		return buttons & SDL_BUTTON(bit);
	}
	default:
		break;
	}
	// The mapping is many to one, so it is searched backwards: code 17 is found down if either
	// Ctrl key is held.
	for (int sc = 0; sc < n; ++sc)
		if (keys[sc] && VirtualKeyOf(SDL_Scancode(sc)) == vk)
			return true;
	return false;
}

// Windows-1252 byte of a code point; -1 when it has none.
int32_t Cp1252Of(uint32_t cp)
{
	// Entry i is the code point of byte 0x80 + i: U+20AC is entry 0 and gives 0x80, U+2122 is
	// entry 25 and gives 0x99. The five bytes to which the code page assigns no character stand
	// for themselves.
	static const uint16_t high[32] = {0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021,
									  0x2C6,  0x2030, 0x160, 0x2039, 0x152, 0x8D, 0x17D, 0x8F,
									  0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
									  0x2DC,  0x2122, 0x161, 0x203A, 0x153, 0x9D, 0x17E, 0x178};
	// Outside 0x80 to 0x9F the code page and Unicode agree, so the number passes through.
	if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100))
		return int32_t(cp);
	for (int i = 0; i < 32; ++i)
		if (high[i] == cp)
			return 0x80 + i;
	return -1;
}

// Decodes the UTF-8 text one code point at a time and posts a Char message for it, or two when it
// lies above 0xFFFF. The message goes by value, so m can be changed and posted again.
void PostChars(Window* w, const char* utf8, uint32_t time)
{
	const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
	while (*p) {
		uint32_t cp = *p++;
		// The lead byte tells how many bytes follow. For E2 82 AC that is 2 and the mask leaves
		// 0x02; the loop then makes 0x82 and 0x20AC, which is posted as byte 0x80.
		int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
		cp &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
		// Stops at the first byte that is not a continuation, the closing zero included, so a
		// sequence cut short does not read past the end of the text.
		for (; more > 0 && (*p & 0xC0) == 0x80; --more)
			cp = (cp << 6) | (*p++ & 0x3F);
		Message m;
		m.window = w;
		m.kind = Msg::Char;
		m.time = time;
		const int32_t ansi = Cp1252Of(cp);
		// The code page's byte wins where there is one; other code points up to 0xFFFF are posted
		// as they are. A receiver therefore sees 0x80 for the euro sign, not 0x20AC.
		if (ansi >= 0 || cp < 0x10000) {
			m.code = ansi >= 0 ? ansi : int32_t(cp);
			PostMessage(m);
		} else { // a surrogate pair
			// U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
			// 0x200, give 0xDE00.
			cp -= 0x10000;
			m.code = int32_t(0xD800 + (cp >> 10));
			PostMessage(m);
			m.code = int32_t(0xDC00 + (cp & 0x3FF));
			PostMessage(m);
		}
	}
}

// Turns the SDL events waiting into messages.
// Calls that must run on the SDL thread, queued by other threads and run
// by that thread's pump. A call is waited for with a bound; one that has not
// started by then is withdrawn, one that runs is waited for to its end (it
// reaches into its caller's frame).
struct SdlThreadCall {
	std::function<void()> fn;
	// Moves one way, from queued through running to done, and is read and written under
	// SdlThreadCalls::lock.
	enum { kQueued, kRunning, kDone } state = kQueued;
};
// Has a lock of its own, apart from State::lock. The condition is shared by all waiting threads,
// so it is signalled with notify_all and each waiter looks at the state of its own call.
struct SdlThreadCalls {
	std::mutex lock;
	std::condition_variable done;
	std::deque<std::shared_ptr<SdlThreadCall>> queue;
};

SdlThreadCalls& Calls()
{
	static SdlThreadCalls* calls = new SdlThreadCalls();
	return *calls;
}

// Reached from PeekMessage, which already holds State::lock. A thread that waits in RunOnSdlThread
// must therefore not hold that lock: the SDL thread could not get here, and the call would be
// withdrawn after its second.
void RunSdlThreadCalls()
{
	SdlThreadCalls& c = Calls();
	std::unique_lock<std::mutex> guard(c.lock);
	while (!c.queue.empty()) {
		std::shared_ptr<SdlThreadCall> call = std::move(c.queue.front());
		c.queue.pop_front();
		// Set before the lock is let go. From then on a waiter whose time runs out sees kRunning
		// and no longer withdraws the call.
		call->state = SdlThreadCall::kRunning;
		// The call runs unlocked so that other threads can queue more meanwhile; the loop
		// condition picks those up in the same pass.
		guard.unlock();
		call->fn();
		guard.lock();
		call->state = SdlThreadCall::kDone;
		c.done.notify_all();
	}
}

// Runs fn on the SDL thread; false when that thread did not take it in time.
bool RunOnSdlThread(std::function<void()> fn)
{
	// Queueing from the SDL thread itself would wait for a pump that cannot run until this
	// function returns.
	if (CurrentThreadId() == S().sdlThread) {
		fn();
		return true;
	}
	SdlThreadCalls& c = Calls();
	// Shared, since the pump takes the call off the queue while this thread still watches its
	// state.
	auto call = std::make_shared<SdlThreadCall>();
	call->fn = std::move(fn);
	std::unique_lock<std::mutex> guard(c.lock);
	c.queue.push_back(call);
	// The wait releases the lock, which lets the pump take the call. The condition is checked
	// again on waking, so a signal meant for another call does no harm.
	if (c.done.wait_for(guard, std::chrono::seconds(1), [&] { return call->state == SdlThreadCall::kDone; }))
		return true;
	// Still queued under the lock means still in the deque, so the search finds it; once erased,
	// fn can no longer start after the caller has gone.
	if (call->state == SdlThreadCall::kQueued) {
		c.queue.erase(std::find(c.queue.begin(), c.queue.end(), call));
		return false;
	}
	// The call has begun, so there is no time limit from here on.
	c.done.wait(guard, [&] { return call->state == SdlThreadCall::kDone; });
	return true;
}

// Runs on the SDL thread with State::lock held, before PeekMessage looks at its queue, so an event
// waiting now can be returned by that same call. Each case fills in m; one that leaves the kind at
// Msg::Null posts nothing at the end.
void PumpSdl()
{
	SDL_Event e;
	while (SDL_PollEvent(&e)) {
		Message m;
		// Stamped with our own clock instead of SDL's event time, so these messages compare with
		// those PostMessage stamps.
		m.time = TickCount();
		switch (e.type) {
		case SDL_WINDOWEVENT: {
			Window* w = FromSdl(e.window.windowID);
			if (!w)
				break;
			m.window = w;
			switch (e.window.event) {
			case SDL_WINDOWEVENT_MOVED:
				m.kind = Msg::Move, m.x = e.window.data1, m.y = e.window.data2;
				break;
			// SDL sends this for sizes set by the program as well as by the user, which is why
			// SetWindowPos can leave the Size message to this case.
			case SDL_WINDOWEVENT_SIZE_CHANGED:
				m.kind = Msg::Size, m.code = kSizeRestored, m.x = e.window.data1, m.y = e.window.data2;
				break;
			case SDL_WINDOWEVENT_MINIMIZED:
				w->minimized = true;
				m.kind = Msg::Size, m.code = kSizeMinimized;
				break;
			case SDL_WINDOWEVENT_MAXIMIZED:
			case SDL_WINDOWEVENT_RESTORED:
				w->minimized = false;
				m.kind = Msg::Size;
				m.code = e.window.event == SDL_WINDOWEVENT_MAXIMIZED ? kSizeMaximized : kSizeRestored;
				// Neither event carries a size, so the window is asked for it.
				SDL_GetWindowSize(w->sdl, &m.x, &m.y);
				break;
			case SDL_WINDOWEVENT_FOCUS_GAINED:
			case SDL_WINDOWEVENT_FOCUS_LOST: {
				const bool on = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
				// A loss clears the active window only if it is still this one. When focus goes
				// from A to B and B's gain is handled first, A's loss leaves B active.
				S().active = on ? w : (S().active == w ? nullptr : S().active);
				m.kind = Msg::Activate, m.code = on, m.extra = w->minimized;
				break;
			}
			case SDL_WINDOWEVENT_LEAVE:
				// A window that has captured the mouse goes on being told of motion outside its
				// area, so it stays the pointer's window.
				if (S().pointerWindow == w && S().capture != w)
					S().pointerWindow = nullptr;
				if (w->trackLeave) {
					w->trackLeave = false;
					m.kind = Msg::MouseLeave;
				}
				break;
			case SDL_WINDOWEVENT_EXPOSED:
				m.kind = Msg::Paint;
				break;
			case SDL_WINDOWEVENT_CLOSE:
				m.kind = Msg::Close;
				break;
			default:
				break;
			}
			break;
		}
		case SDL_KEYDOWN:
		case SDL_KEYUP: {
			m.window = FromSdl(e.key.windowID);
			m.code = VirtualKeyOf(e.key.keysym.scancode);
			if (!m.window || !m.code)
				break;
			const bool down = e.type == SDL_KEYDOWN;
			// With Alt held, keys are system keys; so are F10 (121) and Alt itself (18). Alt is
			// tested by its code too, because the modifier may already be gone from the state when
			// its own release is reported.
			const bool sys = (e.key.keysym.mod & KMOD_ALT) || m.code == 121 || m.code == 18;
			m.kind = down ? (sys ? Msg::SysKeyDown : Msg::KeyDown) : (sys ? Msg::SysKeyUp : Msg::KeyUp);
			m.extra = down && e.key.repeat;
			break;
		}
		// Characters come from SDL's text events and not from the key codes, so layout and shift
		// are already applied.
		case SDL_TEXTINPUT:
			if (Window* w = FromSdl(e.text.windowID))
				PostChars(w, e.text.text, m.time);
			break;
		case SDL_TEXTEDITING: {
			Window* w = FromSdl(e.edit.windowID);
			if (!w)
				break;
			// Remembered before the text is replaced, because the start message is due only when
			// it goes from empty to filled. Texts "k", "ka" and "" in turn give start and
			// composition, composition, then end.
			const bool had = !w->ime[0].empty();
			w->ime[0].clear();
			for (const char* p = e.edit.text; *p; ++p) // the composition, shown as typed
				w->ime[0] += char16_t((unsigned char)*p);
			m.window = w;
			if (!had && !w->ime[0].empty()) {
				m.kind = Msg::ImeStartComposition;
				PostMessage(m);
			}
			m.kind = w->ime[0].empty() ? Msg::ImeEndComposition : Msg::ImeComposition;
			m.code = kImeComposing;
			break;
		}
		case SDL_MOUSEMOTION: {
			Window* w = FromSdl(e.motion.windowID);
			if (!w)
				break;
			m.window = w;
			State& s = S();
			s.pointerWindow = w;
			// Stored for GetCursorPos, which prefers this place to SDL's global one.
			s.pointerClient = {e.motion.x, e.motion.y};
			const Pos screen = ClientToScreen(w, s.pointerClient);
			// A warp by SetCursorPos comes back as motion. It is no movement of the mouse, so it
			// yields a MouseMove but no RawMouse.
			const bool echo = screen.x == s.warpTarget.x && screen.y == s.warpTarget.y;
			// Cleared by whichever motion comes next, match or not, so one warp can silence at
			// most one raw message.
			s.warpTarget = {-1, -1};
			if (w->rawMouse && !echo) {
				Message raw = m;
				// The raw message carries the relative step and is queued ahead of the MouseMove,
				// which carries the place in the client area.
				raw.kind = Msg::RawMouse, raw.x = e.motion.xrel, raw.y = e.motion.yrel;
				PostMessage(raw);
			}
			m.kind = Msg::MouseMove, m.x = e.motion.x, m.y = e.motion.y;
			break;
		}
		case SDL_MOUSEBUTTONDOWN:
		case SDL_MOUSEBUTTONUP: {
			m.window = FromSdl(e.button.windowID);
			if (!m.window)
				break;
			// Indexed by SDL's button number, which starts at 1; entry 0 fills the gap. The check
			// below keeps higher buttons from reading past the sixth entry.
			static const int32_t buttons[] = {-1, kButtonLeft, kButtonMiddle, kButtonRight, kButtonX1, kButtonX2};
			if (e.button.button > 5)
				break;
			m.code = buttons[e.button.button];
			m.x = e.button.x, m.y = e.button.y;
			S().pointerWindow = m.window;
			S().pointerClient = {m.x, m.y};
			// Releases are sorted out first, so a double click is reported on the press alone. A
			// third quick press has a count of 3 and is an ordinary ButtonDown again.
			m.kind = e.type == SDL_MOUSEBUTTONUP ? Msg::ButtonUp
					 : e.button.clicks == 2      ? Msg::ButtonDblClk
												 : Msg::ButtonDown;
			break;
		}
		case SDL_MOUSEWHEEL:
			m.window = FromSdl(e.wheel.windowID);
			if (!m.window || e.wheel.y == 0)
				break;
			// One notch counts 120, so two notches towards the user give -240. Purely sideways
			// scrolling was dropped above.
			m.kind = Msg::MouseWheel, m.code = e.wheel.y * 120;
			{
				// The wheel message carries screen coordinates, whereas motion and button messages
				// carry client ones.
				const Pos screen = GetCursorPos();
				m.x = screen.x, m.y = screen.y;
			}
			break;
		case SDL_DROPFILE:
			m.window = FromSdl(e.drop.windowID);
			if (m.window && e.drop.file)
				m.kind = Msg::DropFiles, m.text = e.drop.file;
			// SDL2 hands the string over to the receiver of the event, so it is freed even when no
			// window of ours was hit.
			SDL_free(e.drop.file);
			break;
		default:
			break;
		}
		if (m.kind != Msg::Null && m.window)
			PostMessage(std::move(m));
	}
}

// Called with the thread that took the message. A first press turns 0 into 0x8001, auto-repeat
// leaves that alone, the release leaves 1; the next press gives 0x8000 and its release 0. Bit 0
// thus works as the toggle state of keys such as Caps Lock.
void NoteKey(uint32_t thread, const Message& m)
{
	const bool down = m.kind == Msg::KeyDown || m.kind == Msg::SysKeyDown;
	if (!down && m.kind != Msg::KeyUp && m.kind != Msg::SysKeyUp)
		return;
	int16_t& st = S().keyStates[thread][m.code];
	if (down && !(st & int16_t(0x8000)))
		st ^= 1;
	st = int16_t(down ? (st | 0x8000) : (st & 1));
}

} // namespace

// --- Backends ---------------------------------------------------------------------

SessionDisplays GetSessionDisplays()
{
	const char* x11 = getenv("DISPLAY");
	const char* wayland = getenv("WAYLAND_DISPLAY");
	// A variable that is set but empty counts as no display.
	return {x11 && *x11, wayland && *wayland};
}

// The first call decides: later ones return the backend in use whatever they ask for, until
// ShutdownWindowing sets it back to None.
Backend InitWindowing(bool forceHeadless)
{
	State& s = S();
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	if (s.backend != Backend::None)
		return s.backend;
	// Set up front, so each way out below that does not reach SDL leaves a working headless
	// backend.
	s.backend = Backend::Headless;
	// Monitors given through headless::SetMonitors before this call are kept.
	if (s.monitors.empty())
		s.monitors = DefaultMonitors();
	s.displayFailure.clear();
	const SessionDisplays displays = GetSessionDisplays();
	if (forceHeadless || !displays.Any())
		return s.backend;
	// Only the session's own display systems: a display that cannot be
	// reached must not fall through to a driver whose windows no one sees
	// (the console's, an offscreen one). SDL_VIDEODRIVER still decides.
	SDL_SetHint(SDL_HINT_VIDEODRIVER, displays.wayland ? (displays.x11 ? "wayland,x11" : "wayland") : "x11");
	if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
		const char* x11 = getenv("DISPLAY");
		const char* wayland = getenv("WAYLAND_DISPLAY");
		// Read before other SDL calls could replace it. The text names the variable and its value,
		// as in "DISPLAY :7: " followed by SDL's error; with both variables set, Wayland is the
		// one named.
		const char* error = SDL_GetError();
		s.displayFailure = std::string(displays.wayland ? "WAYLAND_DISPLAY " : "DISPLAY ") +
						   (displays.wayland ? wayland : x11) + ": " + (error && *error ? error : "no video system");
	} else {
		s.backend = Backend::Sdl;
		// The thread that initialises becomes the one whose PeekMessage pumps SDL, so it has to
		// keep calling PeekMessage for events and queued calls to be served.
		s.sdlThread = CurrentThreadId();
		// The click that brings a window to the front is then delivered as a button event as well.
		SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
		SDL_StartTextInput();
		// Without a Vulkan loader windows are still made, only never presented to.
		s.vulkan = SDL_Vulkan_LoadLibrary(nullptr) == 0;
	}
	return s.backend;
}

Backend CurrentBackend() { return S().backend; }

std::string DisplayFailure()
{
	State& s = S();
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	return s.displayFailure;
}

// SDL's objects go first, while its video system is still up, then the model that points to them.
// All window and cursor handles are invalid afterwards, and with the backend at None InitWindowing
// can start afresh.
void ShutdownWindowing()
{
	State& s = S();
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	for (auto& w : s.windows)
		if (w->sdl)
			SDL_DestroyWindow(w->sdl);
	for (auto& c : s.cursors)
		if (c->sdl)
			SDL_FreeCursor(c->sdl);
	// Pairs with the load in InitWindowing, which set the flag only on success.
	if (s.vulkan)
		SDL_Vulkan_UnloadLibrary();
	s.vulkan = false;
	if (s.backend == Backend::Sdl)
		SDL_QuitSubSystem(SDL_INIT_VIDEO);
	s.windows.clear();
	s.cursors.clear();
	s.classes.clear();
	s.queues.clear();
	s.asyncKeys.clear();
	s.keyStates.clear();
	s.defCounts.clear();
	s.monitors = DefaultMonitors();
	s.modeChanges.clear();
	s.accessibility = AccessibilityFlags{0x1FA, 0x3A, 0x7E};
	s.cursorPos = {100, 100};
	s.clip = {};
	s.capture = s.active = s.pointerWindow = nullptr;
	s.cursor = nullptr;
	s.failRawMouse = false;
	s.backend = Backend::None;
	s.displayFailure.clear();
}

bool CreateVulkanSurface(WindowHandle window, void* instance, uint64_t* surface)
{
	State& s = S();
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	*surface = 0;
	// Surfaces need a window made with the Vulkan flag, hence the test of s.vulkan. Headless
	// windows have no sdl and end here, with *surface at 0.
	if (!s.vulkan || !window || !window->sdl || !instance)
		return false;
	VkSurfaceKHR made{};
	if (!SDL_Vulkan_CreateSurface(window->sdl, static_cast<VkInstance>(instance), &made))
		return false;
	// VkSurfaceKHR is a pointer type on 64-bit platforms and an integer on others. Copying the
	// bytes serves both, given equal sizes.
	static_assert(sizeof made == sizeof *surface);
	memcpy(surface, &made, sizeof made);
	return true;
}

// --- Messages ----------------------------------------------------------------------

uint32_t TickCount()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	// Milliseconds cut to 32 bits, so the count wraps after about 49.7 days; unsigned differences
	// of two readings stay right across the wrap.
	return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

// Copies the message into the queue of the thread that created its window, and may be called from
// any thread. Nothing is run here; the message waits for that thread's PeekMessage.
void PostMessage(Message message)
{
	State& s = S();
	if (!message.time)
		message.time = TickCount();
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	// Messages with no window, or one already destroyed, go to the calling thread's own queue.
	const uint32_t thread = message.window && IsLive(message.window) ? message.window->thread : CurrentThreadId();
	s.queues[thread].push_back(std::move(message));
}

// Having no window, the message lands in the caller's queue, behind what already waits there, so
// earlier messages are still handled before the loop sees the quit.
void PostQuitMessage(int32_t code)
{
	Message m;
	m.kind = Msg::Quit;
	m.code = code;
	PostMessage(std::move(m));
}

// Does not wait: it returns false at once when the queue is empty and then leaves *out as it was.
bool PeekMessage(Message* out)
{
	State& s = S();
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	const uint32_t thread = CurrentThreadId();
	if (s.backend == Backend::Sdl && thread == s.sdlThread) {
		// Calls from other threads are served before the events are read, so even a loop that
		// finds no message keeps them moving.
		RunSdlThreadCalls();
		PumpSdl();
	}
	auto it = s.queues.find(thread);
	if (it == s.queues.end() || it->second.empty())
		return false;
	*out = std::move(it->second.front());
	it->second.pop_front();
	// Noted on removal, so that GetKeyState, asked while this message is handled, shows the keys
	// as of this message and not of later ones still queued.
	NoteKey(thread, *out);
	return true;
}

int64_t DispatchMessage(const Message& message)
{
	// The procedure is copied out under the lock and called after it is released, so other threads
	// can post and query while it runs.
	WindowProc proc = nullptr;
	{
		std::lock_guard<std::recursive_mutex> guard(S().lock);
		if (message.window && IsLive(message.window))
			proc = message.window->proc;
	}
	return proc ? proc(message) : 0;
}

int64_t DefWindowProc(const Message& message)
{
	State& s = S();
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	// Counted for each kind, also those without a default action, for
	// headless::DefWindowProcCount.
	++s.defCounts[message.kind];
	WindowHandle w = message.window;
	if (message.kind != Msg::SysCommand || !w || !IsLive(w))
		return 0;
	switch (message.code) {
	case kScMinimize:
		ShowWindow(w, kShowMinimized);
		break;
	// Window keeps no maximised state, so both commands take the same path.
	case kScMaximize:
	case kScRestore:
		ShowWindow(w, kShowRestore);
		break;
	case kScClose: {
		// Posted rather than called, so the window procedure is not entered again from inside its
		// own handling of the command.
		Message close;
		close.window = w;
		close.kind = Msg::Close;
		PostMessage(close);
		break;
	}
	default:
		break;
	}
	return 0;
}

// --- Classes and windows -------------------------------------------------------------

bool RegisterWindowClass(const char* name, WindowProc proc)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	// A name already registered keeps its first procedure, and the result is false.
	return S().classes.emplace(name, proc).second;
}

void UnregisterWindowClass(const char* name)
{
	// Windows of the class go on working, as CreateWindow copied the procedure into them.
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	S().classes.erase(name);
}

void SetClassCursor(WindowHandle window, Cursor* cursor)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	if (IsLive(window))
		window->classCursor = cursor;
}

// Grows a client rectangle to the outer one: {0, 0, 800, 600} with a caption becomes {-8, -31,
// 808, 608}, that is 816 by 639. Other functions pass an empty rectangle to learn the frame's
// sizes.
void AdjustWindowRect(Rect* rect, uint32_t style)
{
	if (Sdl() || !HasCaption(style))
		return;
	rect->left -= kFrame;
	rect->right += kFrame;
	rect->top -= kCaption;
	rect->bottom += kFrame;
}

WindowHandle CreateWindow(const char* className, uint32_t style, int32_t x, int32_t y, int32_t width,
						  int32_t height)
{
	State& s = S();
	WindowHandle w;
	{
		std::lock_guard<std::recursive_mutex> guard(s.lock);
		auto cls = s.classes.find(className);
		if (cls == s.classes.end() || s.backend == Backend::None)
			return nullptr;
		auto window = std::make_unique<Window>();
		window->className = className;
		window->proc = cls->second;
		window->style = style;
		window->thread = CurrentThreadId();
		// The default in x decides for both; whatever came in y is then replaced too.
		if (x == kUseDefault)
			x = y = 64;
		window->outer = {x, y, x + width, y + height};
		if (s.backend == Backend::Sdl) {
			// Made hidden; ShowWindow, or SetWindowPos with kPosShow, brings it up.
			Uint32 flags = SDL_WINDOW_HIDDEN | (s.vulkan ? SDL_WINDOW_VULKAN : 0);
			if (HasCaption(style))
				flags |= SDL_WINDOW_RESIZABLE;
			else
				flags |= SDL_WINDOW_BORDERLESS;
			// A size of zero is raised to 1 for SDL, while the model's outer keeps the size that
			// was asked for. If SDL fails, the unlisted Window is dropped with the unique_ptr.
			window->sdl = SDL_CreateWindow("", x, y, std::max(width, 1), std::max(height, 1), flags);
			if (!window->sdl)
				return nullptr;
		}
		w = window.get();
		// Listed before the procedure is first called below, so that the handle it receives
		// already passes IsLive.
		s.windows.push_back(std::move(window));
	}
	// Sent straight to the procedure, outside the lock, before the handle is returned to the
	// caller. The answer matters with SDL alone, and a minimum size is set only when both its
	// sides are positive.
	MinMaxInfo info;
	Message m;
	m.window = w;
	m.kind = Msg::GetMinMaxInfo;
	m.out = &info;
	w->proc(m);
	if (w->sdl && info.minTrack.x > 0 && info.minTrack.y > 0)
		SDL_SetWindowMinimumSize(w->sdl, info.minTrack.x, info.minTrack.y);
	return w;
}

// The procedure is not told. Pending messages, active state, capture and the pointer's window are
// cleared first, so none of them keeps pointing to the freed struct.
void DestroyWindow(WindowHandle window)
{
	State& s = S();
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	auto it = std::find_if(s.windows.begin(), s.windows.end(), [&](auto& p) { return p.get() == window; });
	if (it == s.windows.end())
		return;
	if (window->sdl)
		SDL_DestroyWindow(window->sdl);
	// Every thread's queue is searched, because a message may have been posted before its window
	// was known to other queues.
	for (auto& q : s.queues)
		std::erase_if(q.second, [&](const Message& m) { return m.window == window; });
	if (s.active == window)
		s.active = nullptr;
	if (s.capture == window)
		s.capture = nullptr;
	if (s.pointerWindow == window)
		s.pointerWindow = nullptr;
	// Comes last: it frees the Window that the comparisons above still use.
	s.windows.erase(it);
}

uint32_t GetWindowStyle(WindowHandle window)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	return IsLive(window) ? window->style : 0;
}

void SetWindowStyle(WindowHandle window, uint32_t style)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	if (!IsLive(window))
		return;
	// The caption bits alone reach SDL, where they switch border and resizing together; setting
	// kStyleVisible here does not show the window.
	window->style = style;
	if (window->sdl) {
		SDL_SetWindowBordered(window->sdl, HasCaption(style) ? SDL_TRUE : SDL_FALSE);
		SDL_SetWindowResizable(window->sdl, HasCaption(style) ? SDL_TRUE : SDL_FALSE);
	}
}

bool SetWindowPos(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	if (!IsLive(window))
		return false;
	Rect old = window->outer;
	// A reference into the window, so the steps below change the model in place; old is a copy to
	// compare with.
	Rect& r = window->outer;
	if (!(flags & kPosNoMove))
		r = {x, y, x + old.Width(), y + old.Height()};
	// Measured from the corner as already moved: {100, 100, 300, 200} moved to 50, 60 and sized
	// 400 by 300 becomes {50, 60, 250, 160}, then {50, 60, 450, 360}.
	if (!(flags & kPosNoSize))
		r.right = r.left + width, r.bottom = r.top + height;
	if (flags & kPosShow)
		window->style |= kStyleVisible;
	// No messages are posted on this path; SDL's own events bring them through PumpSdl.
	if (window->sdl) {
		SDL_SetWindowPosition(window->sdl, r.left, r.top);
		SDL_SetWindowSize(window->sdl, std::max(r.Width(), 1), std::max(r.Height(), 1));
		if (flags & kPosShow)
			SDL_ShowWindow(window->sdl);
		return true;
	}
	// Headless, the system's notices of the change are posted.
	Message m;
	m.window = window;
	if (r.left != old.left || r.top != old.top) {
		// Move reports the client area's corner, not the frame's: a captioned window with its
		// outer corner at 100, 100 tells 108, 131.
		const Pos origin = ClientToScreen(window, {0, 0});
		m.kind = Msg::Move, m.x = origin.x, m.y = origin.y;
		PostMessage(m);
	}
	if (r.Width() != old.Width() || r.Height() != old.Height()) {
		Rect client;
		GetClientRect(window, &client);
		m.kind = Msg::Size, m.code = kSizeRestored, m.x = client.right, m.y = client.bottom;
		PostMessage(m);
	}
	return true;
}

bool GetWindowRect(WindowHandle window, Rect* out)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	if (!IsLive(window))
		return false;
	// The user can move and size an SDL window, so the model is refreshed from SDL before it is
	// read.
	if (window->sdl) {
		int x, y, w, h;
		SDL_GetWindowPosition(window->sdl, &x, &y);
		SDL_GetWindowSize(window->sdl, &w, &h);
		window->outer = {x, y, x + w, y + h};
	}
	*out = window->outer;
	return true;
}

bool GetClientRect(WindowHandle window, Rect* out)
{
	Rect r;
	if (!GetWindowRect(window, &r))
		return false;
	// A minimised window has an empty client area, yet the call succeeds.
	if (window->minimized) {
		*out = {};
		return true;
	}
	Rect frame{0, 0, 0, 0};
	// With a caption the frame is 16 wide and 39 high, so an outer 816 by 639 gives back 800 by
	// 600. The floor of 0 covers windows smaller than their frame.
	AdjustWindowRect(&frame, window->style);
	*out = {0, 0, std::max(0, r.Width() - frame.Width()), std::max(0, r.Height() - frame.Height())};
	return true;
}

Pos ClientToScreen(WindowHandle window, Pos p)
{
	Rect r;
	if (!GetWindowRect(window, &r))
		return p;
	Rect frame{0, 0, 0, 0};
	AdjustWindowRect(&frame, window->style);
	// The frame's left and top are negative, so subtracting them moves the point inwards. With no
	// live window the point comes back unchanged.
	return {p.x + r.left - frame.left, p.y + r.top - frame.top};
}

Pos ScreenToClient(WindowHandle window, Pos p)
{
	// The mapping is a plain shift, so the screen position of the client origin is enough to undo
	// it.
	const Pos origin = ClientToScreen(window, {0, 0});
	return {p.x - origin.x, p.y - origin.y};
}

bool SetWindowTitle(WindowHandle window, const char* utf8)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	if (!IsLive(window) || !utf8)
		return false;
	window->title = utf8;
	if (window->sdl)
		SDL_SetWindowTitle(window->sdl, utf8);
	return true;
}

std::string GetWindowTitle(WindowHandle window)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	return IsLive(window) ? window->title : std::string();
}

void ShowWindow(WindowHandle window, ShowCommand command)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	if (!IsLive(window))
		return;
	const bool wasMinimized = window->minimized;
	window->style |= kStyleVisible;
	// Any command other than kShowMinimized ends the minimised state. It is set before
	// GetClientRect is called below, which would otherwise report an empty area.
	window->minimized = command == kShowMinimized;
	if (window->sdl) {
		if (command == kShowMinimized)
			SDL_MinimizeWindow(window->sdl);
		else if (command == kShowRestore)
			SDL_RestoreWindow(window->sdl);
		else
			SDL_ShowWindow(window->sdl);
		return;
	}
	// Only a change is announced; minimising twice posts one Size message, and a minimised one
	// carries no dimensions.
	if (wasMinimized != window->minimized) {
		Message m;
		m.window = window;
		m.kind = Msg::Size;
		m.code = window->minimized ? kSizeMinimized : kSizeRestored;
		if (!window->minimized) {
			Rect client;
			GetClientRect(window, &client);
			m.x = client.right, m.y = client.bottom;
		}
		PostMessage(m);
	}
}

bool IsMinimized(WindowHandle window)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	return IsLive(window) && window->minimized;
}

bool SetForegroundWindow(WindowHandle window)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	if (!IsLive(window))
		return false;
	if (window->sdl)
		SDL_RaiseWindow(window->sdl);
	// Set at once, without waiting for SDL's focus event, and no Activate message is posted here.
	// Later focus events in PumpSdl update it again.
	S().active = window;
	return true;
}

WindowHandle GetForegroundWindow() { return S().active; }

WindowHandle SetActiveWindow(WindowHandle window)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	// Changes the model alone and does not raise the SDL window. A null or destroyed window leaves
	// the active one as it is, so the call then just reads it.
	WindowHandle previous = S().active;
	if (IsLive(window))
		S().active = window;
	return previous;
}

void SetFocus(WindowHandle window)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	if (IsLive(window) && window->sdl && !window->minimized)
		SDL_SetWindowInputFocus(window->sdl);
}

bool RegisterRawMouse(WindowHandle window)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	if (!IsLive(window) || S().failRawMouse)
		return false;
	// From now on PumpSdl posts RawMouse messages for motion over this window, in addition to
	// MouseMove.
	window->rawMouse = true;
	return true;
}

void TrackMouseLeave(WindowHandle window)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	if (IsLive(window))
		window->trackLeave = true;
}

// --- Mouse and keyboard -------------------------------------------------------------------

Pos GetCursorPos()
{
	State& s = S();
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	if (s.backend != Backend::Sdl)
		return s.cursorPos;
	// Worked out from the last event's client place and the window's present position, for the
	// reason given at State::pointerWindow.
	if (s.pointerWindow)
		return ClientToScreen(s.pointerWindow, s.pointerClient);
	Pos p;
	SDL_GetGlobalMouseState(&p.x, &p.y);
	return p;
}

void SetCursorPos(int32_t x, int32_t y)
{
	State& s = S();
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	if (!s.clip.Empty()) {
		// Right and bottom lie outside the rectangle, hence the - 1: with a clip of 0 to 640, an x
		// of 700 becomes 639. The check for an empty clip also keeps clamp's lower bound from
		// exceeding its upper one.
		x = std::clamp(x, s.clip.left, s.clip.right - 1);
		y = std::clamp(y, s.clip.top, s.clip.bottom - 1);
	}
	s.cursorPos = {x, y};
	if (s.backend == Backend::Sdl) {
		// SDL's motion event comes later; without this a GetCursorPos right after the call would
		// still return the old place.
		if (s.pointerWindow)
			s.pointerClient = ScreenToClient(s.pointerWindow, {x, y});
		// Noted before the warp, so PumpSdl can recognise the motion it causes.
		s.warpTarget = {x, y};
		SDL_WarpMouseGlobal(x, y);
	}
}

void ClipCursor(const Rect* screenRect)
{
	State& s = S();
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	s.clip = screenRect ? *screenRect : Rect{};
	if (s.backend != Backend::Sdl)
		return;
	for (auto& w : s.windows) {
		if (!w->sdl)
			continue;
		if (!screenRect) {
			SDL_SetWindowMouseRect(w->sdl, nullptr);
			continue;
		}
		// SDL wants the rectangle relative to the window: a left edge of 250 with the client area
		// starting at 200 becomes 50.
		const Pos origin = ClientToScreen(w.get(), {0, 0});
		const SDL_Rect r{screenRect->left - origin.x, screenRect->top - origin.y, screenRect->Width(),
						 screenRect->Height()};
		SDL_SetWindowMouseRect(w->sdl, &r);
	}
}

void SetCapture(WindowHandle window)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	// SDL's capture names no window, so the model remembers which one asked; PumpSdl needs it when
	// the pointer leaves.
	S().capture = window;
	if (Sdl())
		SDL_CaptureMouse(SDL_TRUE);
}

void ReleaseCapture()
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	S().capture = nullptr;
	if (Sdl())
		SDL_CaptureMouse(SDL_FALSE);
}

Cursor* CreateCursor(int32_t hotX, int32_t hotY, int32_t width, int32_t height, const uint32_t* pixels)
{
	if (width <= 0 || height <= 0 || !pixels)
		return nullptr;
	State& s = S();
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	auto cursor = std::make_unique<Cursor>();
	if (s.backend == Backend::Sdl) {
		// The surface borrows the caller's pixels without copying, which is why the const is cast
		// away. They are 32-bit values with alpha in the top byte, then red, green and blue, in
		// rows without padding.
		SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(const_cast<uint32_t*>(pixels), width, height, 32, width * 4,
														0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000);
		if (!surface)
			return nullptr;
		cursor->sdl = SDL_CreateColorCursor(surface, hotX, hotY);
		// The cursor has its own copy of the image, so neither the surface nor the caller's pixels
		// are needed any longer.
		SDL_FreeSurface(surface);
		if (!cursor->sdl)
			return nullptr;
	}
	s.cursors.push_back(std::move(cursor));
	return s.cursors.back().get();
}

void SetCursor(Cursor* cursor)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	S().cursor = cursor;
	// Headless cursors have no SDL side and are just recorded as current.
	if (cursor && cursor->sdl)
		SDL_SetCursor(cursor->sdl);
}

Cursor* GetCurrentCursor() { return S().cursor; }

int16_t GetKeyState(int32_t virtualKey)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	// Each thread has its own view, as of the last key message it took; a key it never saw reads
	// as 0.
	auto& states = S().keyStates[CurrentThreadId()];
	auto it = states.find(virtualKey);
	return it == states.end() ? 0 : it->second;
}

int16_t GetAsyncKeyState(int32_t virtualKey)
{
	// The state of the moment, not tied to messages. Only the high bit is used, so unlike
	// GetKeyState there is no toggle bit.
	if (Sdl())
		return SdlKeyDown(virtualKey) ? int16_t(0x8000) : 0;
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	auto it = S().asyncKeys.find(virtualKey);
	return it != S().asyncKeys.end() && it->second ? int16_t(0x8000) : 0;
}

uint16_t MapVirtualKeyToChar(int32_t vk)
{
	// These codes equal their characters. Letters come out in upper case and punctuation
	// unshifted; the keypad's digits, 96 to 105, fall through to 0.
	if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') || vk == 8 || vk == 9 || vk == 13 || vk == 27 ||
		vk == 32)
		return uint16_t(vk);
	switch (vk) {
	case 106: return '*';
	case 107: return '+';
	case 109: return '-';
	case 110: return '.';
	case 111: return '/';
	case 186: return ';';
	case 187: return '=';
	case 188: return ',';
	case 189: return '-';
	case 190: return '.';
	case 191: return '/';
	case 192: return '`';
	case 219: return '[';
	case 220: return '\\';
	case 221: return ']';
	case 222: return '\'';
	default: return 0;
	}
}

int32_t KeyboardLanguage() { return 0x09; } // English layouts

// --- Input-method editor ------------------------------------------------------------------

bool DetachIme(WindowHandle window)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	// True only for the call that changes the state; detaching a second time gives false until
	// AttachIme.
	if (!IsLive(window) || window->imeDetached)
		return false;
	window->imeDetached = true;
	return true;
}

void AttachIme(WindowHandle window)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	if (IsLive(window))
		window->imeDetached = false;
}

std::u16string GetImeString(WindowHandle window, int32_t which)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	if (!IsLive(window))
		return {};
	// Any selector other than kImeResult reads the composition.
	return window->ime[which == kImeResult ? 1 : 0];
}

void SetImeComposition(WindowHandle window, int32_t x, int32_t y, const char*, int32_t)
{
	if (!Sdl() || !IsLive(window))
		return;
	// SDL takes an area rather than a point, so the position is given a size of one pixel; the
	// input method places its own window by it. The last two parameters are not used.
	SDL_Rect r{x, y, 1, 1};
	SDL_SetTextInputRect(&r);
}

void CloseImeCandidates(WindowHandle) {}

// --- Monitors and display modes -------------------------------------------------------------

std::vector<MonitorInfo> EnumMonitors()
{
	State& s = S();
	std::vector<MonitorInfo> out;
	if (s.backend == Backend::Sdl) {
		const int n = SDL_GetNumVideoDisplays();
		// Handles are the display's index plus 1, which leaves 0 to mean no monitor. A display
		// whose bounds cannot be read is skipped without shifting the handles of the rest.
		for (int i = 0; i < n; ++i) {
			SDL_Rect b, u;
			if (SDL_GetDisplayBounds(i, &b) != 0)
				continue;
			if (SDL_GetDisplayUsableBounds(i, &u) != 0)
				u = b;
			const char* name = SDL_GetDisplayName(i);
			out.push_back({MonitorHandle(i + 1), {b.x, b.y, b.x + b.w, b.y + b.h}, {u.x, u.y, u.x + u.w, u.y + u.h},
						   i == 0, name ? name : ""});
		}
		return out;
	}
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	for (size_t i = 0; i < s.monitors.size(); ++i) {
		const auto& m = s.monitors[i];
		out.push_back({MonitorHandle(i + 1), m.rect, m.work, m.primary, m.device});
	}
	return out;
}

MonitorHandle MonitorFromWindow(WindowHandle window)
{
	Rect r;
	if (!GetWindowRect(window, &r))
		return 0;
	// SDL answers a negative index on failure, which is raised to 0 and so names the first
	// monitor.
	if (window->sdl)
		return MonitorHandle(std::max(SDL_GetWindowDisplayIndex(window->sdl), 0) + 1);
	// The monitor sharing most of the window's area, else the closest one.
	MonitorHandle best = 0;
	// Starting below zero makes the first monitor win even without overlap, so 0 is returned only
	// when there are no monitors.
	int64_t bestArea = -1, bestDistance = INT64_MAX;
	for (const MonitorInfo& m : EnumMonitors()) {
		// Negative when the two do not meet. A window from 1800 to 2200 over monitors split at
		// 1920 shares 120 columns with the left and 280 with the right, so the right one wins.
		const int64_t w = std::min(r.right, m.rect.right) - std::max(r.left, m.rect.left);
		const int64_t h = std::min(r.bottom, m.rect.bottom) - std::max(r.top, m.rect.top);
		const int64_t area = w > 0 && h > 0 ? w * h : 0;
		// The gap on each axis, 0 where the ranges overlap. The squares are compared, as the order
		// of distances is all that counts.
		const int64_t dx = std::max<int64_t>({m.rect.left - r.right, r.left - m.rect.right, 0});
		const int64_t dy = std::max<int64_t>({m.rect.top - r.bottom, r.top - m.rect.bottom, 0});
		const int64_t distance = dx * dx + dy * dy;
		// Distance decides only while no monitor has shared any area.
		if (area > bestArea || (area == 0 && bestArea == 0 && distance < bestDistance))
			best = m.handle, bestArea = area, bestDistance = distance;
	}
	return best;
}

bool GetMonitorInfo(MonitorHandle monitor, MonitorInfo* out)
{
	for (const MonitorInfo& m : EnumMonitors())
		if (m.handle == monitor) {
			*out = m;
			return true;
		}
	return false;
}

bool GetDisplayMode(MonitorHandle monitor, bool registry, DisplayMode* out)
{
	State& s = S();
	if (s.backend == Backend::Sdl) {
		SDL_DisplayMode mode;
		const int index = int(monitor) - 1;
		// With SDL the registry's mode is the desktop's mode, which can differ from the current
		// one while a fullscreen window has changed it.
		if ((registry ? SDL_GetDesktopDisplayMode(index, &mode) : SDL_GetCurrentDisplayMode(index, &mode)) != 0)
			return false;
		*out = {mode.w, mode.h, mode.refresh_rate};
		return true;
	}
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	if (monitor == 0 || monitor > s.monitors.size())
		return false;
	*out = registry ? s.monitors[monitor - 1].registry : s.monitors[monitor - 1].current;
	return true;
}

bool EnumDisplayModes(MonitorHandle monitor, std::vector<ListedDisplayMode>* out)
{
	// Cleared first, so a false result comes with an empty list.
	out->clear();
	State& s = S();
	if (s.backend == Backend::Sdl) {
		const int index = int(monitor) - 1;
		const int count = monitor ? SDL_GetNumDisplayModes(index) : -1;
		if (count < 0)
			return false;
		for (int i = 0; i < count; ++i) {
			SDL_DisplayMode mode;
			if (SDL_GetDisplayMode(index, i, &mode) == 0)
				out->push_back({{mode.w, mode.h, mode.refresh_rate}, int32_t(SDL_BYTESPERPIXEL(mode.format))});
		}
		return true;
	}
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	if (monitor == 0 || monitor > s.monitors.size())
		return false;
	const headless::MonitorSpec& m = s.monitors[monitor - 1];
	// A monitor described without a list offers just its current mode, at 4 bytes a pixel.
	if (m.modes.empty())
		out->push_back({m.current, 4});
	else
		*out = m.modes;
	return true;
}

int32_t GetMonitorDpi(MonitorHandle monitor)
{
	constexpr int32_t kDefaultDpi = 96;
	if (S().backend != Backend::Sdl)
		return kDefaultDpi;
	float horizontal = 0, vertical = 0;
	const int index = monitor ? int(monitor) - 1 : 0;
	// Written as a negated test so that a NaN is refused as well as zero or less.
	if (SDL_GetDisplayDPI(index, nullptr, &horizontal, &vertical) != 0 || !(horizontal > 0 && vertical > 0))
		return kDefaultDpi;
	// The mean of both directions, cut to a whole number: 96 and 99 give 97.
	return int32_t((horizontal + vertical) * 0.5f);
}

bool ChangeDisplayMode(MonitorHandle monitor, const DisplayMode& mode, bool stretch, bool test)
{
	State& s = S();
	if (s.backend == Backend::Sdl) {
		// SDL changes a monitor's mode only for a fullscreen window of its
		// own; the desktop's mode is the one offered.
		DisplayMode current;
		// Nothing is switched: the call succeeds if the wanted size is the current one, and a
		// refresh of 0 accepts any rate.
		return GetDisplayMode(monitor, false, &current) && current.width == mode.width &&
			   current.height == mode.height && (mode.refresh == 0 || mode.refresh == current.refresh);
	}
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	if (monitor == 0 || monitor > s.monitors.size() || mode.width <= 0 || mode.height <= 0)
		return false;
	headless::MonitorSpec& m = s.monitors[monitor - 1];
	if (stretch && m.refuseStretch)
		return false;
	// A test run goes through the same refusals as a real change but leaves monitor and log
	// untouched.
	if (test)
		return true;
	// A refresh of 0 keeps the present rate. The log below records the request as it came, so 1280
	// by 720 stretched with no rate reads "1280x720@0+s".
	m.current = {mode.width, mode.height, mode.refresh ? mode.refresh : m.current.refresh};
	// The monitor keeps its top left corner and grows or shrinks from there; the work area and the
	// registry mode are not changed.
	m.rect.right = m.rect.left + mode.width;
	m.rect.bottom = m.rect.top + mode.height;
	s.modeChanges.push_back(std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
							std::to_string(mode.refresh) + (stretch ? "+s" : ""));
	return true;
}

Pos GetScreenSize(bool virtualDesktop)
{
	Rect all;
	bool first = true;
	for (const MonitorInfo& m : EnumMonitors()) {
		// Without virtualDesktop the primary monitor answers. If none is marked primary, the loop
		// runs on and the box around all monitors is returned instead.
		if (!virtualDesktop && m.primary)
			return {m.rect.Width(), m.rect.Height()};
		// The box starts from a real monitor; starting from an empty rectangle at the origin would
		// stretch it to 0, 0 even when no monitor lies there.
		if (first)
			all = m.rect, first = false;
		all = {std::min(all.left, m.rect.left), std::min(all.top, m.rect.top), std::max(all.right, m.rect.right),
			   std::max(all.bottom, m.rect.bottom)};
	}
	return {all.Width(), all.Height()};
}

std::vector<DisplayAdapter> EnumDisplayAdapters()
{
	State& s = S();
	std::vector<DisplayAdapter> out;
	if (s.backend == Backend::Sdl) {
		// SDL knows no adapters, so each display is listed as one, with the video driver's name as
		// the adapter's and an empty id.
		const char* driver = SDL_GetCurrentVideoDriver();
		for (const MonitorInfo& m : EnumMonitors())
			out.push_back({m.device, "", driver ? driver : "", m.device});
		return out;
	}
	std::lock_guard<std::recursive_mutex> guard(s.lock);
	for (const auto& m : s.monitors)
		out.push_back({m.device, m.adapterId, m.adapterName, m.monitorName});
	return out;
}

// --- Accessibility shortcuts ------------------------------------------------------------------

AccessibilityFlags GetAccessibilityFlags()
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	return S().accessibility;
}

void SetAccessibilityFlags(const AccessibilityFlags& flags)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	S().accessibility = flags;
}

// --- Clipboard and message box ----------------------------------------------------------------

namespace {
std::string& ProcessClipboard()
{
	// The clipboard of the headless backend. It is outside State, so its text survives
	// ShutdownWindowing.
	static std::string* text = new std::string();
	return *text;
}
} // namespace

bool SetClipboardText(const char* utf8)
{
	if (!utf8)
		return false;
	// The lock is taken on the headless path alone; the SDL path must wait without it, as
	// RunSdlThreadCalls explains.
	if (!Sdl()) {
		std::lock_guard<std::recursive_mutex> guard(S().lock);
		ProcessClipboard() = utf8;
		return true;
	}
	bool set = false;
	// False both when the SDL thread did not take the call in time and when SDL refused the text.
	// The lambda refers to locals here, which holds because the call has ended or been withdrawn
	// on return.
	return RunOnSdlThread([&] { set = SDL_SetClipboardText(utf8) == 0; }) && set;
}

bool GetClipboardText(std::string* out)
{
	if (!Sdl()) {
		std::lock_guard<std::recursive_mutex> guard(S().lock);
		*out = ProcessClipboard();
		// Empty text counts as no text, here and on the SDL path.
		return !out->empty();
	}
	bool read = false;
	const bool ran = RunOnSdlThread([&] {
		// Asked first, because SDL_GetClipboardText gives an empty string both for an empty
		// clipboard and for a failure.
		if (!SDL_HasClipboardText())
			return;
		if (char* text = SDL_GetClipboardText()) {
			out->assign(text);
			read = !out->empty();
			SDL_free(text);
		}
	});
	return ran && read;
}

bool ShowMessageBox(const char* caption, const char* text)
{
	if (!Sdl())
		return false;
	// A box without a parent has a connection of its own: it may be shown
	// from the calling thread while the SDL thread goes on pumping.
	return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, nullptr) == 0;
}

// --- Driving the headless backend -------------------------------------------------------------

namespace headless {

void SetMonitors(const std::vector<MonitorSpec>& monitors)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	// Takes effect at once for later queries, and lasts until ShutdownWindowing puts the default
	// monitor back.
	S().monitors = monitors;
}

std::vector<std::string> TakeModeChanges()
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	// Hands over the log and leaves it empty, so each mode change is reported once.
	return std::exchange(S().modeChanges, {});
}

int32_t DefWindowProcCount(Msg kind)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	return S().defCounts[kind];
}

void SetAsyncKeyState(int32_t virtualKey, bool down)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	S().asyncKeys[virtualKey] = down;
}

Rect GetCursorClip()
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	return S().clip;
}

WindowHandle GetCaptureWindow() { return S().capture; }

bool IsImeDetached(WindowHandle window)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	return IsLive(window) && window->imeDetached;
}

void SetImeString(WindowHandle window, int32_t which, const std::u16string& text)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	// Stores the text and nothing more; a test that needs the matching input-method message has to
	// post it itself.
	if (IsLive(window))
		window->ime[which == kImeResult ? 1 : 0] = text;
}

void FailRawMouse(bool fail)
{
	std::lock_guard<std::recursive_mutex> guard(S().lock);
	// Affects later calls of RegisterRawMouse; windows already registered stay so.
	S().failRawMouse = fail;
}

} // namespace headless

} // namespace platform
