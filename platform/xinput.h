// Gamepads in four user slots, in the shape the engine's pad object polls:
// state records with a packet number that changes with the state, and motor
// speeds. On Linux the slots are filled from SDL2's game-controller API,
// whose mapping database covers the common pads; Sony pads are left out
// because the HID pad reader serves them.
#pragma once
#include <cstdint>

namespace platform {

struct XInputGamepad {
	uint16_t buttons = 0;
	uint8_t leftTrigger = 0, rightTrigger = 0;
	int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0; // up and right positive
};
struct XInputState {
	uint32_t packetNumber = 0;
	XInputGamepad gamepad;
};
static_assert(sizeof(XInputState) == 16);

struct XInputVibration {
	uint16_t leftMotorSpeed = 0;
	uint16_t rightMotorSpeed = 0;
};
static_assert(sizeof(XInputVibration) == 4);

// Button bits of XInputGamepad::buttons.
enum : uint16_t {
	kXInputDPadUp = 0x0001,
	kXInputDPadDown = 0x0002,
	kXInputDPadLeft = 0x0004,
	kXInputDPadRight = 0x0008,
	kXInputStart = 0x0010,
	kXInputBack = 0x0020,
	kXInputLeftThumb = 0x0040,
	kXInputRightThumb = 0x0080,
	kXInputLeftShoulder = 0x0100,
	kXInputRightShoulder = 0x0200,
	kXInputTouchPadClick = 0x0400, // Sony pads only
	kXInputA = 0x1000,
	kXInputB = 0x2000,
	kXInputX = 0x4000,
	kXInputY = 0x8000,
};

inline constexpr uint32_t kXInputSuccess = 0;
inline constexpr uint32_t kXInputNotConnected = 1167;

// Slot number and record in, 0 for success out.
using XInputGetStateFn = uint32_t (*)(uint32_t user, XInputState* state);
using XInputSetStateFn = uint32_t (*)(uint32_t user, XInputVibration* vibration);

struct XInputModule {
	XInputGetStateFn getState = nullptr;
	XInputSetStateFn setState = nullptr;
	bool Loaded() const { return getState && setState; }
};

// Starts the game-controller layer; both functions are null when it cannot.
XInputModule LoadXInput();
// Closes the pads and stops the layer.
void FreeXInput();

} // namespace platform
