/*
 * Holds the storage behind the start-up facts; nothing here locks or checks.
 */
#include "app/appStartup.h"

namespace VEX {
CommandLine CommandLineArgs;
std::recursive_mutex GameLock;
} // namespace VEX

namespace MOR {
static bool s_tupMode;
bool IsTupMode() { return s_tupMode; }
void SetTupMode(bool on) { s_tupMode = on; }
} // namespace MOR
