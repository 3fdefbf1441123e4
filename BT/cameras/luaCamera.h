// The argument readers the cameras' script tables share. A view number
// counts from 1 and is handed out as an index (number - 1); an absent one
// gives -1, the current view. Each reader reads an exact argument count
// (the forms listed), and on a failure reports the reader's message and
// returns false; the caller then returns.
#pragma once
#include <cstdint>

#include "MOR/math/crPoint.h"

struct lua_State;

namespace VEX {
class GameObject;
struct Easing;
}

namespace BT {

// eye, look-at [, time [, easing]] of the SetCamera functions, trailing nils
// dropped down to keep arguments: the reader's message, or null. count gets
// the arguments that stay; time is checked to be a number, not read.
const char* LuaReadCameraMove(lua_State* L, int keep, int& count, MOR::Point& eye, MOR::Point& lookAt,
							  VEX::Easing& easing);
// [view]
bool LuaReadView(lua_State* L, int32_t& view);
// point [, time [, view]]; time 0 when absent.
bool LuaReadPointView(lua_State* L, MOR::Point& point, int32_t& time, int32_t& view);
// number [, boolean-or-nil [, view]]; flag false when absent.
bool LuaReadIntBoolView(lua_State* L, int32_t& value, bool& flag, int32_t& view);
// object [, view]
bool LuaReadObjectView(lua_State* L, VEX::GameObject*& object, int32_t& view);
// number [, time [, view]]; time 0 when absent.
bool LuaReadIntIntView(lua_State* L, int32_t& value, int32_t& time, int32_t& view);
// number [, view]
bool LuaReadIntView(lua_State* L, int32_t& value, int32_t& view);
// boolean-or-nil [, boolean-or-nil [, view]]; flags false when absent.
bool LuaReadBoolBoolView(lua_State* L, bool& first, bool& second, int32_t& view);
// boolean-or-nil [, view]
bool LuaReadBoolView(lua_State* L, bool& flag, int32_t& view);

} // namespace BT
