// The terminal: input events from the window side (main thread) travel
// through one ring of 512 slots to the game thread, which offers each to the
// input targets in registration order until one consumes it. Also the game
// thread's snapshot of pressed keys and the table of key names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MOR/core/appStartup.h"

namespace VEX {
struct AppWindow;
}

namespace MOR::Terminal {

enum EventClass : int32_t { kKeyboard = 0, kMouse = 1, kSystem = 2, kFile = 4 };

enum KeyboardKind : int32_t { Char, KeyUp, KeyDown, ImeStartComposition, ImeUpdateComposition, ImeEndComposition };
enum MouseKind : int32_t {
	Move,
	Wheel,
	LButtonDown, LButtonUp, LButtonDoubleClick,
	RButtonDown, RButtonUp, RButtonDoubleClick,
	MButtonDown, MButtonUp, MButtonDoubleClick,
	X1ButtonDown, X1ButtonUp, X1ButtonDoubleClick,
	X2ButtonDown, X2ButtonUp, X2ButtonDoubleClick,
	Outside,
	Inside,
};
enum SystemKind : int32_t { Size, VirtualKeyboard, Activate, Inactivate, Minimize };
enum FileKind : int32_t { Drop };

struct TKeyboardEvent {
	int32_t kind;
	int32_t vkey;      // -1 for Char
	uint16_t ch;       // one UTF-16 unit; 0 when none
	uint8_t repeat;    // the key was already down
	int32_t time;      // engine milliseconds
	const char* text;  // the language of Ime{Start,End}Composition, else null
	VEX::AppWindow* window;
};
struct TMouseEvent {
	int32_t kind;
	int32_t x, y; // client coordinates
	int32_t wheel;
	int32_t time;
	uint8_t latest; // set by the dispatcher: the newest Move pushed
	VEX::AppWindow* window;
};
struct TSystemEvent {
	int32_t kind;
	int32_t a, b; // Size: client width and height
	VEX::AppWindow* window;
};
struct TFileEvent {
	int32_t kind;
	char* path; // owned by the event, freed after dispatch
	VEX::AppWindow* window;
};
static_assert(sizeof(TKeyboardEvent) <= 32 && sizeof(TMouseEvent) <= 32 && sizeof(TSystemEvent) <= 32 &&
			  sizeof(TFileEvent) <= 32);

inline constexpr int32_t kRingSize = 512;
inline constexpr int32_t kMaxInputEvents = 480; // keyboard and mouse events waiting

// An input target: each operation returns 1 to pass the event on, 0 when it
// consumed it. The destructor takes the target out of the list.
class Target {
public:
	virtual ~Target();
	virtual int OnKeyboard(const TKeyboardEvent& event);
	virtual int OnMouse(const TMouseEvent& event);
	virtual int OnSystem(const TSystemEvent& event);
	virtual int OnFile(const TFileEvent& event);
};

// Guards the target list.
extern std::recursive_mutex TargetListLock;
// Appends to the list; the caller holds TargetListLock.
void RegisterTarget(Target* target);
// Removes the first entry equal to the target, under the lock.
void UnregisterTarget(Target* target);
// Empties the list (the render-engine start-up).
void ClearTargets();

// Keyboard and mouse events waiting in the ring.
int32_t InputEventCount();
// Events waiting in the ring.
int32_t WaitingEventCount();

} // namespace MOR::Terminal

namespace VEX {

// Stores the event when the ring is not full and fires the wake callbacks;
// false when it was dropped. Keyboard and mouse events count towards the
// limit that the window side checks.
bool PushTerminalEvent(const void* record, size_t size, int32_t eventClass);
// Pushes when fewer than 480 keyboard and mouse events wait (the window
// side has updated its button bits before). A Move becomes the latest move.
void PushMouseEvent(int32_t kind, AppWindow* window, int32_t x, int32_t y, int32_t wheel, int32_t time);
// Game thread: offers every waiting event to the targets.
void DispatchTerminalEvents();
// Drops every waiting event and the key snapshot (tests; shutdown).
void ResetTerminal();

// Bit 0 set while the key is down: the snapshot on the game thread, the
// window messages' state on the main thread, the live state elsewhere.
int16_t GetKeyStateAnyThread(int32_t virtualKey);
void ClearKeysPressed();

// Key names and their virtual keys, in table order; built once.
const std::vector<std::pair<std::string, int32_t>>& BuildKeyNameTable();

} // namespace VEX
