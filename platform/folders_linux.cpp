/*
 * Resolves the data and configuration folders from the environment first, then from a path under
 * the home folder. Pictures takes a further step: GetKnownFolder calls itself for the
 * configuration folder, reads user-dirs.dirs there and hands the text to PicturesDirFromUserDirs.
 * Nothing is kept between calls.
 */
#include "platform/folders.h"

#include <cstdio>
#include <cstdlib>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

namespace platform {

static std::string Home()
{
	if (const char* home = getenv("HOME"); home && *home)
		return home;
	// Reached when HOME is unset or empty; the user database then gives the home folder.
	if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
		return entry->pw_dir;
	return {};
}

// Only absolute values count, as the XDG rules say.
static const char* AbsoluteEnv(const char* name)
{
	const char* value = getenv(name);
	return value && value[0] == '/' ? value : nullptr;
}

static void TrimSlashes(std::string* path)
{
	// Stops at one character, so "/" stays the root instead of becoming empty.
	while (path->size() > 1 && path->back() == '/')
		path->pop_back();
}

std::string PicturesDirFromUserDirs(const std::string& text, const std::string& home)
{
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(start, end - start);
		// After a last line without a newline this is size + 1, which ends the loop.
		start = end + 1;
		static const char kKey[] = "XDG_PICTURES_DIR=";
		// Matches only at the start of a line, so a commented or indented entry is passed over.
		if (line.compare(0, sizeof kKey - 1, kKey) != 0)
			continue;
		std::string value = line.substr(sizeof kKey - 1);
		if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
			value = value.substr(1, value.size() - 2);
		// With home "/home/u", "$HOME/Art" becomes "/home/u/Art".
		if (value.compare(0, 5, "$HOME") == 0)
			value = home + value.substr(5);
		// The first matching line decides: a relative value gives empty, and later lines are not
		// tried.
		if (value.empty() || value[0] != '/')
			return {};
		return value;
	}
	return {};
}

bool GetKnownFolder(KnownFolder folder, std::string* out)
{
	const std::string home = Home();
	switch (folder) {
	case KnownFolder::UserData:
		if (const char* data = AbsoluteEnv("XDG_DATA_HOME"))
			*out = data;
		else if (!home.empty())
			*out = home + "/.local/share";
		else
			return false;
		break;
	case KnownFolder::Config:
		if (const char* config = AbsoluteEnv("XDG_CONFIG_HOME"))
			*out = config;
		else if (!home.empty())
			*out = home + "/.config";
		else
			return false;
		break;
	case KnownFolder::Pictures: {
		std::string config;
		std::string text;
		if (GetKnownFolder(KnownFolder::Config, &config)) {
			if (FILE* f = fopen((config + "/user-dirs.dirs").c_str(), "r")) {
				char buffer[4096];
				size_t n;
				while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
					text.append(buffer, n);
				fclose(f);
			}
		}
		*out = PicturesDirFromUserDirs(text, home);
		// Empty covers an unreadable file, no entry and an unusable value alike.
		if (out->empty()) {
			if (home.empty())
				return false;
			*out = home + "/Pictures";
		}
		break;
	}
	case KnownFolder::SavedGames:
		return false;
	}
	TrimSlashes(out);
	return true;
}

bool GetTempFolder(std::string* out)
{
	const char* tmp = AbsoluteEnv("TMPDIR");
	*out = tmp ? tmp : "/tmp";
	TrimSlashes(out);
	return true;
}

bool GetCurrentFolder(std::string* out)
{
	char path[PATH_MAX];
	if (!getcwd(path, sizeof path))
		return false;
	*out = path;
	return true;
}

} // namespace platform
