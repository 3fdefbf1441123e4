// Lighting devices for scripts: the devices' library wrapped one function to
// one script global, and colour fades of light groups stepped by a periodic
// task. Without the library every function reports failure quietly.
#pragma once
#include <cstdint>

struct lua_State;

namespace VEX {

// A fade of the lights under one location mask: per channel (red, green,
// blue, brightness) a value moving from `from` to `to` between two times in
// milliseconds since process start.
struct AlienwareBlend {
	struct Channel {
		int32_t from, to, start, end;
	};
	Channel channels[4];
	uint32_t mask;

	// The channel's value at time t (clamped to the fade).
	static int32_t Value(const Channel& c, int32_t t);
	// The colour at time t: brightness in bits 24-31, then red, green, blue.
	uint32_t ColorAt(int32_t t) const;
};
static_assert(sizeof(AlienwareBlend) == 68);

// The script functions of module "appAlienware".
void RegisterAlienwareFunctions(lua_State* L);
// At shutdown: releases the library's session and frees the library.
void AlienwareDone();
// Whether the fade task is on the periodic schedule.
bool IsAlienwareBlendScheduled();

} // namespace VEX
