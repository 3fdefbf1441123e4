// What the engine's geometry script functions share: the point-list argument,
// float-to-integer conversions that cannot trap, and the report-then-fail
// step of their frame.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "MOR/math/crIntMath.h"
#include "MOR/math/crPoint.h"
#include "VEX/script/luaArgs.h"
#include "lua.hpp"

namespace VEX {

extern const char* const ErrExpectedPointList; // "Expected vector<MOR::Point>"

// A point list: a table whose array part holds point values only.
struct LuaPointList {
	std::vector<MOR::Point> points;
};
const char* LuaReadArg(lua_State* L, int index, LuaPointList& out);

// The positions of a table of game objects: entries that are tables without
// a live object are left out; false for a non-table or another entry.
bool LuaReadObjectPositions(lua_State* L, int index, std::vector<MOR::Point>& out);

// The rounding of the geometry functions, halves away from zero, formed in
// single precision; beyond the 32-bit range it saturates and NaN gives 0.
inline int32_t GeoRound(float v) { return MOR::SaturateTrunc(double(v >= 0 ? v + 0.5f : v - 0.5f)); }
inline int32_t GeoTrunc(double v) { return MOR::SaturateTrunc(v); }
// Truncation to 64 bits, saturating; NaN gives 0.
inline int64_t GeoTrunc64(double v)
{
	return v >= 9223372036854775807.0 ? INT64_MAX : v <= -9223372036854775808.0 ? INT64_MIN : v == v ? int64_t(v) : 0;
}
// Truncation to an unsigned 64-bit value: negative gives 0, beyond saturates.
inline uint64_t GeoTruncU64(double v) { return v >= 18446744073709551615.0 ? UINT64_MAX : v > 0 ? uint64_t(v) : 0; }

// Reports "%s: %s" at level 1 and pushes false; returns 1.
int LuaFailFalse(lua_State* L, const char* qualifiedName, const char* text);
// Reports and pushes the integer; returns 1.
int LuaFailInt(lua_State* L, const char* qualifiedName, const char* text, lua_Integer value);
// Reports and pushes nil; returns 1.
int LuaFailNil(lua_State* L, const char* qualifiedName, const char* text);

} // namespace VEX
