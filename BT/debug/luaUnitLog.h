// The unit log of the renderer's script table: scripts record where game
// objects have been (with a value and a time stamp) into a ring of 200
// entries per object, from a pool of 2500 rings, and draw the recorded path
// back as debug arrows (LogUnit, LogUnitDraw, luaDebugDraw.h). It runs on the
// game thread and has no lock of its own. The animation code's report of a
// double update lives here too.
#pragma once
#include <cstdint>

#include "MOR/core/appConfig.h"

namespace VEX {
class GameObject;
}

namespace BT {

extern VEX::LuaInt EnableUnitLog; // "bt.EnableUnitLog": for the scripts; the log does not read it
extern VEX::LuaInt LogDrawHeight; // "bt.LogDrawHeight": added to logged positions when drawn

// One recorded position (z nInvalidZ: no height).
struct UnitLogEntry {
	int32_t x = 0, y = 0, z = 0x7FFFFFFF;
	int32_t value = 0; // the script's, drawn as the arrow's colour
	int32_t time = 0;  // milliseconds
};
static_assert(sizeof(UnitLogEntry) == 20);

inline constexpr int32_t kUnitLogSlots = 2500;
inline constexpr int32_t kUnitLogRing = 200;

// The engine's object-destroyed entry: frees the object's slot (its ring
// keeps the entries).
void UnitLogObjectDone(VEX::GameObject* object);

// Called by the animation code, on its thread, when an animation was updated
// twice: logs the line on "Debug" and queues the script global
// ReportAnimDoubleUpdate with it for the game thread.
void ReportAnimDoubleUpdate(VEX::GameObject* object, const char* text, int32_t a, int32_t b, int32_t c);

} // namespace BT
