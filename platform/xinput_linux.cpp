/*
 * Serves pad polls by slot, reading SDL's game controllers afresh on each call. LoadXInput starts
 * SDL's layer and hands out GetState and SetState; GetState claims a free controller for an empty
 * slot, drops one that was unplugged, and raises the packet number when the reading differs from
 * the last. SetState only drives a pad that GetState has already claimed. The slots and the
 * started flag are shared by all four functions under one mutex, and FreeXInput empties them
 * again.
 */
#include "platform/xinput.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

constexpr uint16_t kSonyVendor = 0x054C;
// The longest rumble the layer asks for; a pad keeps rumbling until the
// engine sets new speeds, which it does well within this.
constexpr uint32_t kRumbleMs = 0xFFFF;

// One user's pad. The last reading is kept to tell whether the packet number must rise; a newly
// claimed pad starts from zero in both.
struct Slot {
	SDL_GameController* controller = nullptr;
	XInputGamepad last;
	uint32_t packet = 0;
};

std::mutex s_lock;
bool s_started = false;
Slot s_slots[4];

// Compares instance ids, because device indexes shift as pads come and go. The caller holds
// s_lock.
bool InUse(SDL_JoystickID id)
{
	for (const Slot& s : s_slots)
		if (s.controller && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(s.controller)) == id)
			return true;
	return false;
}

// Puts the first unclaimed controller that is not a Sony pad into the slot.
void Fill(Slot& slot)
{
	const int n = SDL_NumJoysticks();
	for (int i = 0; i < n; ++i) {
		if (!SDL_IsGameController(i) || SDL_JoystickGetDeviceVendor(i) == kSonyVendor ||
			InUse(SDL_JoystickGetDeviceInstanceID(i)))
			continue;
		if (SDL_GameController* c = SDL_GameControllerOpen(i)) {
			slot = Slot{};
			slot.controller = c;
			return;
		}
	}
}

// SDL's sticks count down as positive, so the sign is flipped. The sum is done in 32 bits and
// clamped: -32768 would become 32768, which does not fit, and gives 32767.
int16_t Up(int16_t v) { return int16_t(std::clamp(-int32_t(v), -32768, 32767)); }

XInputGamepad Read(SDL_GameController* c)
{
	static constexpr struct {
		SDL_GameControllerButton button;
		uint16_t bit;
	} kButtons[] = {
		{SDL_CONTROLLER_BUTTON_DPAD_UP, kXInputDPadUp},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kXInputDPadDown},
		{SDL_CONTROLLER_BUTTON_DPAD_LEFT, kXInputDPadLeft},   {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kXInputDPadRight},
		{SDL_CONTROLLER_BUTTON_START, kXInputStart},          {SDL_CONTROLLER_BUTTON_BACK, kXInputBack},
		{SDL_CONTROLLER_BUTTON_LEFTSTICK, kXInputLeftThumb},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kXInputRightThumb},
		{SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kXInputLeftShoulder},
		{SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kXInputRightShoulder},
		{SDL_CONTROLLER_BUTTON_A, kXInputA},                  {SDL_CONTROLLER_BUTTON_B, kXInputB},
		{SDL_CONTROLLER_BUTTON_X, kXInputX},                  {SDL_CONTROLLER_BUTTON_Y, kXInputY},
	};
	XInputGamepad g;
	for (const auto& b : kButtons)
		if (SDL_GameControllerGetButton(c, b.button))
			g.buttons |= b.bit;
	auto trigger = [&](SDL_GameControllerAxis axis) {
		const int v = std::max<int>(0, SDL_GameControllerGetAxis(c, axis));
		// Scales 0..32767 to 0..255, rounding down: 16384 gives 127 and 32767 gives 255.
		return uint8_t(v * 255 / 32767);
	};
	g.leftTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
	g.rightTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
	g.thumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
	g.thumbLY = Up(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
	g.thumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
	g.thumbRY = Up(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
	return g;
}

uint32_t GetState(uint32_t user, XInputState* state)
{
	if (user >= 4 || !state)
		return kXInputNotConnected;
	std::lock_guard lock(s_lock);
	if (!s_started)
		return kXInputNotConnected;
	Slot& slot = s_slots[user];
	if (user == 0 || !slot.controller)
		SDL_GameControllerUpdate(); // once per poll, and for a slot that looks for a pad
	// An unplugged pad is closed before the search, so another one can take the slot within the
	// same call.
	if (slot.controller && !SDL_GameControllerGetAttached(slot.controller)) {
		SDL_GameControllerClose(slot.controller);
		slot = Slot{};
	}
	if (!slot.controller)
		Fill(slot);
	if (!slot.controller)
		return kXInputNotConnected;
	const XInputGamepad g = Read(slot.controller);
	// Comparing bytes works because the record's 12 bytes have no padding.
	if (std::memcmp(&g, &slot.last, sizeof g) != 0) {
		slot.last = g;
		++slot.packet;
	}
	state->packetNumber = slot.packet;
	state->gamepad = g;
	return kXInputSuccess;
}

uint32_t SetState(uint32_t user, XInputVibration* vibration)
{
	if (user >= 4 || !vibration)
		return kXInputNotConnected;
	std::lock_guard lock(s_lock);
	Slot& slot = s_slots[user];
	if (!s_started || !slot.controller)
		return kXInputNotConnected;
	// Rumble's result is ignored, so a pad without motors also reports success.
	SDL_GameControllerRumble(slot.controller, vibration->leftMotorSpeed, vibration->rightMotorSpeed, kRumbleMs);
	return kXInputSuccess;
}

} // namespace

XInputModule LoadXInput()
{
	std::lock_guard lock(s_lock);
	// A repeated load starts nothing anew, so a single FreeXInput ends the layer however often it
	// was loaded.
	if (!s_started) {
		if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
			return {};
		// The poll updates the pads itself; no events pile up for them.
		SDL_GameControllerEventState(SDL_IGNORE);
		SDL_JoystickEventState(SDL_IGNORE);
		s_started = true;
	}
	return {GetState, SetState};
}

void FreeXInput()
{
	std::lock_guard lock(s_lock);
	if (!s_started)
		return;
	// The controllers are closed while SDL's layer is still running.
	for (Slot& s : s_slots) {
		if (s.controller)
			SDL_GameControllerClose(s.controller);
		s = Slot{};
	}
	SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
	s_started = false;
}

} // namespace platform
