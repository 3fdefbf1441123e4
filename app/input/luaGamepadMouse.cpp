#include "app/input/luaGamepadMouse.h"

namespace VEX {

GamepadMouseState GamepadMouse;

} // namespace VEX
