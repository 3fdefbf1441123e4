#include "VEX/luaGamepadMouse.h"

namespace VEX {

GamepadMouseState GamepadMouse;

} // namespace VEX
