/*
 * Keeps registry-style keys and values on disk: a backslash-separated key becomes a chain of
 * nested folders under the configuration folder, and the values of a key sit in one text file
 * inside its folder. Reading and writing both resolve the key through RegKeyFolder. A write reads
 * the values back, changes or adds one and replaces the whole file. Nothing is cached between
 * calls.
 */
#include "platform/registry.h"

#include "platform/folders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

static constexpr char kValuesFile[] = "/values.reg";

// Empty parts vanish and a leading SOFTWARE is dropped in any case: Software\Foo\\Bar gives Foo
// and Bar. Software alone gives an empty list, which RegKeyFolder refuses. The key must not be
// null.
static std::vector<std::string> SplitKey(const char* key)
{
	std::vector<std::string> names;
	std::string name;
	for (const char* p = key;; ++p) {
		if (*p == '\\' || *p == 0) {
			if (!name.empty())
				names.push_back(name);
			name.clear();
			if (*p == 0)
				break;
		} else {
			name += *p;
		}
	}
	if (!names.empty() && strcasecmp(names[0].c_str(), "SOFTWARE") == 0)
		names.erase(names.begin());
	return names;
}

static bool SafeName(const std::string& name)
{
	// Each name must stay a single path component; a slash or a dot name would lead to some other
	// folder.
	return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The entry of a folder whose name equals name without regard to ASCII case.
static std::string FindEntry(const std::string& folder, const std::string& name)
{
	std::string found;
	if (DIR* dir = opendir(folder.c_str())) {
		while (const dirent* entry = readdir(dir)) {
			// An exact match wins over one that differs in case, so the scan goes on after a loose
			// match.
			if (strcmp(entry->d_name, name.c_str()) == 0) {
				found = entry->d_name;
				break;
			}
			if (found.empty() && strcasecmp(entry->d_name, name.c_str()) == 0)
				found = entry->d_name;
		}
		closedir(dir);
	}
	// Without a match the caller's spelling comes back, and RegKeyFolder uses it for the folder it
	// creates.
	return found.empty() ? name : found;
}

bool RegKeyFolder(const char* key, bool create, std::string* out)
{
	const std::vector<std::string> names = SplitKey(key);
	if (names.empty())
		return false;
	for (const std::string& name : names)
		if (!SafeName(name))
			return false;
	std::string folder;
	if (!GetKnownFolder(KnownFolder::Config, &folder))
		return false;
	if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
		return false;
	for (const std::string& name : names) {
		folder += '/';
		folder += FindEntry(folder.substr(0, folder.size() - 1), name);
		if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
			return false;
	}
	// EEXIST is also what mkdir reports for a plain file of that name, and without create nothing
	// was checked yet, so the result must prove to be a folder. On failure *out is left alone.
	struct stat s;
	if (stat(folder.c_str(), &s) != 0 || !S_ISDIR(s.st_mode))
		return false;
	*out = folder;
	return true;
}

// One value a line, "name=data", with '\\', '=', line ends and carriage
// returns escaped.
static void Escape(const std::string& text, std::string* out)
{
	for (char c : text) {
		switch (c) {
		case '\\': *out += "\\\\"; break;
		case '=': *out += "\\="; break;
		case '\n': *out += "\\n"; break;
		case '\r': *out += "\\r"; break;
		default: *out += c; break;
		}
	}
}

static void ParseValues(const std::string& text, std::vector<RegValue>* out)
{
	RegValue value;
	std::string* field = &value.m_name;
	bool inName = true;
	for (size_t i = 0; i < text.size(); ++i) {
		char c = text[i];
		// The name a=b with data c is stored as a\=b=c: the escaped sign joins the name, the bare
		// one switches to the data.
		if (c == '\\' && i + 1 < text.size()) {
			c = text[++i];
			*field += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
		} else if (c == '=' && inName) {
			field = &value.m_data;
			inName = false;
		} else if (c == '\n') {
			// A line without a bare equals sign is no value and is dropped.
			if (!inName)
				out->push_back(value);
			value = RegValue();
			field = &value.m_name;
			inName = true;
		} else {
			*field += c;
		}
	}
	// The last value counts even when its line end is absent.
	if (!inName)
		out->push_back(value);
}

bool RegReadValues(const char* key, std::vector<RegValue>* out, bool create)
{
	out->clear();
	std::string folder;
	if (!RegKeyFolder(key, create, &folder))
		return false;
	FILE* f = fopen((folder + kValuesFile).c_str(), "r");
	if (!f)
		return true; // a key without values
	std::string text;
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
		text.append(buffer, n);
	fclose(f);
	ParseValues(text, out);
	return true;
}

bool RegWriteValue(const char* key, const char* name, const std::string& data)
{
	std::vector<RegValue> values;
	if (!RegReadValues(key, &values, true))
		return false;
	bool replaced = false;
	for (RegValue& value : values) {
		if (value.m_name == name) {
			value.m_data = data;
			replaced = true;
		}
	}
	if (!replaced)
		values.push_back({name, data});

	std::string text;
	for (const RegValue& value : values) {
		Escape(value.m_name, &text);
		text += '=';
		Escape(value.m_data, &text);
		text += '\n';
	}
	std::string folder;
	if (!RegKeyFolder(key, false, &folder))
		return false;
	// The new text goes to a second file in the same folder, and rename then swaps it in as one
	// step, so a failed write leaves the old values in place.
	const std::string path = folder + kValuesFile;
	const std::string temporary = path + ".tmp";
	FILE* f = fopen(temporary.c_str(), "w");
	if (!f)
		return false;
	const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
	// fclose comes first so that the file is closed even after a short write; it also reports
	// errors of data still buffered.
	if (fclose(f) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
		unlink(temporary.c_str());
		return false;
	}
	return true;
}

} // namespace platform
