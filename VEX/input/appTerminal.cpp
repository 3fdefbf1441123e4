/*
 * Carries input, system and file events from the window side to the game thread and answers
 * key-state queries. The producer copies each event into a fixed ring, and DispatchTerminalEvents
 * drains it in order, offering each event to the registered targets until one returns 0. Keyboard
 * events also update a key snapshot on the way, which GetKeyStateAnyThread consults first on the
 * game thread. File events own a heap path that is released after dispatch or by ResetTerminal.
 */
#include "VEX/input/appTerminal.h"

#include "MOR/core/appRegistry.h"
#include "platform/thread.h"
#include "platform/window.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace MOR::Terminal {

// Recursive because a handler called under this lock may unregister or destroy a target, which
// takes it again on the same thread.
std::recursive_mutex TargetListLock;

namespace {

struct Slot {
	int32_t eventClass;
	// Events are stored as raw bytes and copied in and out with memcpy, so they must be trivially
	// copyable and at most 32 bytes; PushTerminalEvent refuses larger ones.
	alignas(8) unsigned char record[32];
};

// One producer (the window side) and one consumer (the game thread): each
// index has one writer, published with release and read with acquire.
Slot s_ring[kRingSize];
std::atomic<int32_t> s_read{0}, s_write{0};
// Keyboard and mouse events that are queued or still being handled; PushMouseEvent uses it to
// limit the backlog.
std::atomic<int32_t> s_inputCount{0};
// Ring slot of the last accepted mouse move, or -1 when there is none.
std::atomic<int32_t> s_latestMove{-1};

std::vector<Target*>& Targets()
{
	static std::vector<Target*>* targets = new std::vector<Target*>(); // targets may outlive static teardown
	return *targets;
}

} // namespace

// Leaves no pointer to a destroyed target in the list.
Target::~Target() { UnregisterTarget(this); }
// The default handlers return 1, which passes the event on to the next target; 0 consumes it.
int Target::OnKeyboard(const TKeyboardEvent&) { return 1; }
int Target::OnMouse(const TMouseEvent&) { return 1; }
int Target::OnSystem(const TSystemEvent&) { return 1; }
int Target::OnFile(const TFileEvent&) { return 1; }

void RegisterTarget(Target* target) { Targets().push_back(target); }

void UnregisterTarget(Target* target)
{
	std::lock_guard<std::recursive_mutex> guard(TargetListLock);
	auto& targets = Targets();
	auto it = std::find(targets.begin(), targets.end(), target);
	if (it != targets.end())
		targets.erase(it);
}

void ClearTargets()
{
	std::lock_guard<std::recursive_mutex> guard(TargetListLock);
	Targets().clear();
}

int32_t InputEventCount() { return s_inputCount.load(); }

int32_t WaitingEventCount()
{
	// Adding the ring size keeps the difference positive after wrapping: in a ring of 8 with write
	// 1 and read 6, (1 - 6 + 8) % 8 is 3. An event being dispatched still counts, as its slot is
	// freed afterwards.
	return (s_write.load(std::memory_order_acquire) - s_read.load(std::memory_order_acquire) + kRingSize) % kRingSize;
}

} // namespace MOR::Terminal

namespace VEX {

using namespace MOR::Terminal;

namespace {

// The game thread's snapshot of pressed keys.
std::unordered_map<int32_t, int16_t> s_keySnapshot;

// Offers the event to each target until one consumes it.
template <class Event, class Op>
void Offer(const Event& event, Op op)
{
	std::vector<Target*>& targets = Targets();
	// Goes by index and reads the size again each round, since a handler may change the list and
	// so invalidate iterators.
	for (size_t i = 0; i < targets.size(); ++i)
		if ((targets[i]->*op)(event) == 0)
			break;
}

} // namespace

bool PushTerminalEvent(const void* record, size_t size, int32_t eventClass)
{
	const int32_t write = s_write.load(std::memory_order_relaxed);
	const int32_t next = (write + 1) % kRingSize;
	// One slot stays empty so that equal indexes can mean an empty ring; it therefore holds
	// kRingSize - 1 events. On false nothing was stored, so a path in a refused file event still
	// belongs to the caller.
	if (next == s_read.load(std::memory_order_acquire) || size > sizeof(Slot::record))
		return false;
	Slot& slot = s_ring[write];
	slot.eventClass = eventClass;
	memcpy(slot.record, record, size);
	// Counted before the slot is published, otherwise the consumer could finish the event and
	// subtract first, taking the count below zero.
	if (eventClass == kKeyboard || eventClass == kMouse)
		s_inputCount.fetch_add(1);
	// The release store makes the filled slot visible to the consumer's acquire load, so it must
	// follow the writes to the slot.
	s_write.store(next, std::memory_order_release);
	WakeCallbacks.Fire();
	return true;
}

void PushMouseEvent(int32_t kind, AppWindow* window, int32_t x, int32_t y, int32_t wheel, int32_t time)
{
	// Mouse events are dropped while the input backlog is at its limit, which leaves ring space
	// for the other event classes.
	if (s_inputCount.load() >= kMaxInputEvents)
		return;
	const TMouseEvent event{kind, x, y, wheel, time, 0, window};
	// Taken before the push, which advances the index. This relies on the single producer.
	const int32_t slot = s_write.load(std::memory_order_relaxed);
	if (PushTerminalEvent(&event, sizeof event, kMouse) && kind == Move)
		s_latestMove.store(slot);
}

void DispatchTerminalEvents()
{
	int32_t read = s_read.load(std::memory_order_relaxed);
	// The write index is read again each round, so events pushed by handlers are dispatched in the
	// same call.
	while (read != s_write.load(std::memory_order_acquire)) {
		Slot& slot = s_ring[read];
		switch (slot.eventClass) {
		case kKeyboard: {
			TKeyboardEvent event;
			memcpy(&event, slot.record, sizeof event);
			// Updated before the event is offered, so a handler that asks for the key's state
			// already sees the change.
			if (event.kind == KeyDown || event.kind == KeyUp)
				s_keySnapshot[event.vkey] = event.kind == KeyDown;
			{
				std::lock_guard<std::recursive_mutex> guard(TargetListLock);
				Offer(event, &Target::OnKeyboard);
			}
			s_inputCount.fetch_sub(1);
			break;
		}
		case kMouse: {
			TMouseEvent event;
			memcpy(&event, slot.record, sizeof event);
			// Set here and not by the producer, because whether a newer move follows is known just
			// at dispatch; handlers can use it to skip outdated moves.
			event.latest = read == s_latestMove.load();
			{
				std::lock_guard<std::recursive_mutex> guard(TargetListLock);
				Offer(event, &Target::OnMouse);
			}
			s_inputCount.fetch_sub(1);
			break;
		}
		case kSystem: {
			TSystemEvent event;
			memcpy(&event, slot.record, sizeof event);
			// Key releases may go to another window once this one is inactive, so remembered
			// presses would otherwise stick.
			if (event.kind == Inactivate)
				s_keySnapshot.clear();
			Offer(event, &Target::OnSystem);
			break;
		}
		case kFile: {
			TFileEvent event;
			memcpy(&event, slot.record, sizeof event);
			Offer(event, &Target::OnFile);
			// The path must come from malloc or a relative. A target that needs it after its
			// handler returns has to copy it.
			free(event.path);
			break;
		}
		default:
			break;
		}
		read = (read + 1) % kRingSize;
		// The slot is handed back to the producer after its event is finished, so it cannot be
		// overwritten while in use.
		s_read.store(read, std::memory_order_release);
	}
}

void ResetTerminal()
{
	int32_t read = s_read.load();
	// Discards the waiting events without offering them, but walks through them because file
	// events own their path.
	for (; read != s_write.load(); read = (read + 1) % kRingSize)
		if (s_ring[read].eventClass == kFile) {
			TFileEvent event;
			memcpy(&event, s_ring[read].record, sizeof event);
			free(event.path);
		}
	s_read.store(read);
	s_inputCount.store(0);
	s_latestMove.store(-1);
	s_keySnapshot.clear();
}

// --- Key state ----------------------------------------------------------------------

int16_t GetKeyStateAnyThread(int32_t virtualKey)
{
	const uint32_t thread = platform::CurrentThreadId();
	if (thread == GetGameThreadId()) {
		// Keys with no event since the last clear are missing from the snapshot and fall through
		// to the system query. A found entry is plain 1 or 0.
		auto it = s_keySnapshot.find(virtualKey);
		if (it != s_keySnapshot.end())
			return it->second;
	}
	// The main thread asks for the state that matches its processed messages, and other threads
	// ask for the current one. A held key with state 0x8000 gives 0x80 | 1 = 0x81, so bit 0 tells
	// whether it is down.
	const int16_t state = thread == GetMainThreadId() ? platform::GetKeyState(virtualKey)
														: platform::GetAsyncKeyState(virtualKey);
	// The high byte, with bit 0 replaced by the down bit.
	return int16_t(((uint16_t(state) >> 8) & 0xFE) | ((uint16_t(state) >> 15) & 1));
}

void ClearKeysPressed() { s_keySnapshot.clear(); }

// --- Key names ----------------------------------------------------------------------

const std::vector<std::pair<std::string, int32_t>>& BuildKeyNameTable()
{
	// Built once, on the first call; later calls share the same table, so the reference stays
	// valid.
	static const std::vector<std::pair<std::string, int32_t>> table = [] {
		std::vector<std::pair<std::string, int32_t>> t;
		// Both cases map to the same virtual key, 'a' and 'A' to 65. Lower case comes first, so a
		// front-to-back search by code finds "a".
		for (char c = 'a'; c <= 'z'; ++c)
			t.emplace_back(std::string(1, c), c - 'a' + 65);
		for (char c = 'A'; c <= 'Z'; ++c)
			t.emplace_back(std::string(1, c), c - 'A' + 65);
		for (char c = '0'; c <= '9'; ++c)
			t.emplace_back(std::string(1, c), c);
		// F1 is 112 and F12 is 123; below, NUMPAD0 is 96 and NUMPAD9 is 105.
		for (int i = 1; i <= 12; ++i)
			t.emplace_back("F" + std::to_string(i), 111 + i);
		for (int i = 0; i <= 9; ++i)
			t.emplace_back("NUMPAD" + std::to_string(i), 96 + i);
		// Several names may share a code, such as RETURN and ENTER for 13. Their order matters to
		// a search by code, which meets RETURN first. The punctuation codes follow the US keyboard
		// layout.
		static const std::pair<const char*, int32_t> named[] = {
			{"LBUTTON", 1}, {"RBUTTON", 2}, {"MBUTTON", 4}, {"XBUTTON1", 5}, {"XBUTTON2", 6},
			{"BACKSPACE", 8}, {"TAB", 9}, {"RETURN", 13}, {"ENTER", 13},
			{"SHIFT", 16}, {"CONTROL", 17}, {"ALT", 18}, {"PAUSE", 19}, {"CAPITAL", 20}, {"CAPSLOCK", 20},
			{"ESC", 27}, {"SPACE", 32}, {" ", 32},
			{"PAGEUP", 33}, {"PAGEDOWN", 34}, {"END", 35}, {"HOME", 36},
			{"LEFT", 37}, {"UP", 38}, {"RIGHT", 39}, {"DOWN", 40},
			{"SNAPSHOT", 44}, {"INSERT", 45}, {"DELETE", 46}, {"LWIN", 91},
			{"NUMPAD*", 106}, {"MULTIPLY", 106}, {"NUMPAD+", 107}, {"ADD", 107},
			{"NUMPADENTER", 108}, {"SEPARATOR", 108}, {"NUMPAD-", 109}, {"SUBTRACT", 109},
			{"NUMPAD.", 110}, {"DECIMAL", 110}, {"NUMPAD/", 111}, {"DIVIDE", 111},
			{"NUMLOCK", 144}, {"SCROLL", 145}, {"LSHIFT", 160}, {"RSHIFT", 161},
			{"LCTRL", 162}, {"LCONTROL", 162}, {"RCTRL", 163}, {"RCONTROL", 163}, {"LALT", 164}, {"RALT", 165},
			{"SEMICOLON", 186}, {":", 186}, {";", 186},
			{"EQUALS", 187}, {"PLUS", 187}, {"+", 187}, {"=", 187},
			{"COMMA", 188}, {"<", 188}, {",", 188},
			{"MINUS", 189}, {"_", 189}, {"-", 189},
			{"DOT", 190}, {">", 190}, {".", 190},
			{"SLASH", 191}, {"?", 191}, {"/", 191},
			{"TILDE", 192}, {"~", 192},
			{"OPENSQ", 219}, {"{", 219}, {"[", 219},
			{"BACKSLASH", 220}, {"|", 220}, {"\\", 220},
			{"CLOSESQ", 221}, {"}", 221}, {"]", 221},
			{"QUOTE", 222}, {"'", 222}, {"\"", 222},
			{"PROCESSKEY", 229},
		};
		for (const auto& [name, code] : named)
			t.emplace_back(name, code);
		return t;
	}();
	return table;
}

} // namespace VEX
