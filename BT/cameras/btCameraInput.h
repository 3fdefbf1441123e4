// What the player-driven camera controllers read of the input devices: the
// main window (its focus, buttons, mouse-delta mode and gathered movement,
// size and cursor), the key state and the gamepads. The window, the terminal
// and the gamepad object answer by default; tests install fakes.
#pragma once
#include <cstdint>

#include "MOR/math/crPoint.h"
#include "MOR/memory/crRefCounted.h"

namespace MOR {
class CInputController;
}

namespace BT {

// Bits of GetMouseButtons.
inline constexpr int32_t kCameraMouseMiddle = 4;

class ICameraInput {
public:
	virtual ~ICameraInput() = default;
	// False without a main window.
	virtual bool IsWindowActive() = 0;
	virtual int32_t GetMouseButtons() = 0;
	// The movement gathered in mouse-delta mode (pixels), cleared by the read.
	virtual MOR::Point TakeMouseDelta() = 0;
	// The client size (the fixed output size when one is set); 0 x 0 without
	// a window.
	virtual MOR::Point GetClientSize() = 0;
	// The cursor's offset from the client centre (-1 .. 1 per axis), -1 or
	// +1 within border pixels of an edge of the client area or the desktop.
	virtual void GetCursorScrollDir(int32_t border, float& x, float& y) = 0;
	virtual void SetMouseDeltaMode(bool on) = 0;
	virtual bool IsMouseDeltaMode() = 0;
	// The key (a virtual-key code) is down now.
	virtual bool IsKeyDown(int32_t virtualKey) = 0;
	// A reference to the gamepad reader; null when gamepads are off.
	virtual MOR::RCPtr<MOR::CInputController> GetPads() = 0;
	// The ground point (millimetres) under the mouse cursor and under the
	// back buffer's centre as cursor picking last found them; false while
	// there is none.
	virtual bool GetGroundUnderCursor(MOR::Point& out) = 0;
	virtual bool GetGroundUnderScreenCentre(MOR::Point& out) = 0;
};

ICameraInput& CameraInput();
// Null puts back the devices' own answers.
void SetCameraInput(ICameraInput* input);

// The virtual keys the controllers test.
inline constexpr int32_t kCameraKeyShift = 16;
inline constexpr int32_t kCameraKeyControl = 17;
inline constexpr int32_t kCameraKeyAlt = 18;
inline constexpr int32_t kCameraKeyLeftControl = 162;
inline constexpr int32_t kCameraKeyRightControl = 163;
inline constexpr int32_t kCameraKeyLeftAlt = 164;

} // namespace BT
