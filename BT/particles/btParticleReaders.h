// Property readers the placement behaviours share with the other behaviour
// classes: bin sets under any property name and points in metres.
#pragma once
#include <cstdint>

struct lua_State;

namespace BT::Particles {

// Bins from a table of strings, as the common "bins" property reads them:
// every character c sets bit (c - 65) mod 32, and only bins A..H remain.
// Anything but a table gives the empty set.
uint8_t ReadBins(lua_State* L, int tableIndex, const char* name);

// A script point (millimetres) as metres; false, with out unchanged, when the
// property is not a point.
bool ReadPointProperty(float (&out)[3], lua_State* L, int tableIndex, const char* name);

} // namespace BT::Particles
