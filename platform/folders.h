// The user's known folders, after the XDG base-directory rules: per-user
// data ($XDG_DATA_HOME, else ~/.local/share), configuration ($XDG_CONFIG_HOME,
// else ~/.config), pictures (XDG_PICTURES_DIR of user-dirs.dirs, else
// ~/Pictures), temporary files ($TMPDIR, else /tmp). Paths come without a
// trailing '/'. Read anew at every call, so a changed environment counts.
#pragma once
#include <string>

namespace platform {

enum class KnownFolder {
	UserData,
	Config,
	Pictures,
	SavedGames, // this system has none: always false
};

// False when the folder is not known (no home folder to build it on).
bool GetKnownFolder(KnownFolder folder, std::string* out);
bool GetTempFolder(std::string* out);
bool GetCurrentFolder(std::string* out);

// The value of XDG_PICTURES_DIR in a user-dirs.dirs text, with "$HOME"
// expanded; empty when absent. Exposed for tests.
std::string PicturesDirFromUserDirs(const std::string& text, const std::string& home);

} // namespace platform
