// Settings of the user's desktop that the engine reads.
#pragma once

namespace platform {

// The desktop's colour-scheme preference: true when it asks for dark colours
// or cannot be asked (no session bus, no settings service, no answer);
// false when it asks for light ones or states no preference.
bool PrefersDarkColorScheme();

} // namespace platform
