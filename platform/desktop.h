// Services of the user's desktop: its colour-scheme setting, the file and
// folder pickers and the opener of web addresses.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The desktop's colour-scheme preference: true when it asks for dark colours
// or cannot be asked (no session bus, no settings service, no answer);
// false when it asks for light ones or states no preference.
bool PrefersDarkColorScheme();

// What a picker is asked for. Paths are native (UTF-8, '/' separators).
struct PickRequest {
	bool folder = false;       // a folder picker; the rest but title and start are unused
	std::string title;         // empty: the picker's own
	std::string start;         // the folder it opens on
	std::string fileName;      // the name it proposes
	std::vector<std::pair<std::string, std::string>> filters; // description, patterns ("*.a;*.b")
	bool mustExist = true;     // only files that are there can be chosen
	bool multiSelect = false;
};

// Shows a picker and waits for it; false when it was cancelled or no picker
// could be shown. Otherwise chosen holds the picked paths (one unless
// multiSelect). The picker is an external program (zenity) run by argument
// vector, when it is installed.
bool PickPaths(const PickRequest& request, std::vector<std::string>* chosen);

// Hands the address to the desktop's opener ("xdg-open"), run by argument
// vector without a shell and not waited for; false when it did not start.
bool OpenWithDesktop(const char* address);

// Test hooks: a responder answers pickers in place of the external program,
// an opener sees the addresses in place of the desktop's; empty restores.
using PickResponder = std::function<bool(const PickRequest& request, std::vector<std::string>* chosen)>;
void SetPickResponder(PickResponder responder);
using DesktopOpener = std::function<void(const char* address)>;
void SetDesktopOpener(DesktopOpener opener);

} // namespace platform
