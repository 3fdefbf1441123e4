// The gamepad-driven mouse pointer: a position in [0, 1] of the screen that
// the pad poll moves with the left stick and the touch pad, and the tuning
// values it moves it with.
#pragma once
#include <atomic>
#include <mutex>

namespace VEX {

struct GamepadMouseState {
	// Guarded by lock: the pad poll and the script functions both move them.
	float x = 0.5f, y = 0.5f;
	float anchorX = 0, anchorY = 0; // where the pointer stood when a touch began; (0, 0) = none
	// Whether an anchor is set, readable without the lock: a poll with no
	// stick and no touch takes no lock.
	std::atomic<bool> anchored{false};
	// Tuning.
	float scaleX = 1.0f;
	float scaleY = 16.0f / 9.0f; // corrected for the screen's aspect
	float accelerationMax = 6.0f;
	float accelerationExponent = 5.0f;
	float deadZone = 0.5f;
	float acceleration = 1.0f;
	float speedUpTime = 0.3f;
	float speedDownTime = 0.1f;
	float speedUpMax = 3.0f;
	float speedUpThreshold = 0.95f;
	float speedUp = 1.0f; // written by the poll alone
	std::mutex lock;
};

extern GamepadMouseState GamepadMouse;

} // namespace VEX
