// The Steam service. This platform has no Steam client: the service never
// starts, and everything behaves as the engine does with Steam absent.
#pragma once

namespace VEX {

// In the init callback list: starts the service (here: notes that it is
// not available, outside tool mode).
void SteamInit();
// In the done callback list.
void SteamDone();
// The game language Steam reports; "" without Steam.
const char* GetSteamLanguage();

} // namespace VEX
