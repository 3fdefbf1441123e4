// The gamepad-driven mouse pointer: a position in [0, 1] of the screen that
// the pad poll moves with the left stick and the touch pad, and the tuning
// values it moves it with. The tuning follows the variables "bt.GamepadMouse*"
// once they are assigned; the scripts read and place the pointer in pixels
// of the swap chain (GamepadMouseGetPos, GamepadMouseSetPos).
#pragma once
#include <atomic>
#include <mutex>

#include "MOR/core/appConfig.h"

struct lua_State;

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

// Sensitivity: scale x = v / 100, scale y the same times the swap chain's
// width over its height. The others set their field to v / 100 (the times
// v / 1000 s).
extern LuaInt GamepadMouseSensitivity;          // "bt.GamepadMouseSensitivity"
extern LuaInt GamepadMouseAccelerationMax;      // "bt.GamepadMouseAccelerationMax"
extern LuaInt GamepadMouseAcceleration;         // "bt.GamepadMouseAcceleration"
extern LuaInt GamepadMouseAccelerationExponent; // "bt.GamepadMouseAccelerationExponent"
extern LuaInt GamepadMouseSpeedUp;              // "bt.GamepadMouseSpeedUp"
extern LuaInt GamepadMouseSpeedUpTime;          // "bt.GamepadMouseSpeedUpTime"
extern LuaInt GamepadMouseSpeedDownTime;        // "bt.GamepadMouseSpeedDownTime"
extern LuaInt GamepadMouseSpeedUpThreshold;     // "bt.GamepadMouseSpeedUpThreshold"

int l_GamepadMouseGetPos(lua_State* L);
int l_GamepadMouseSetPos(lua_State* L);

} // namespace VEX
