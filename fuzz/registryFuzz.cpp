// libFuzzer target of the settings store's files (built by tools/fuzz): the
// input is a key's "values.reg". Its values are read, one is stored, and the
// values read again must be the first ones with that one stored: nothing a
// file held is lost by a write.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/fuzzSeeds.h"
#include "platform/registry.h"

namespace {

std::string g_file; // the key's values.reg

bool operator==(const platform::RegValue& a, const platform::RegValue& b)
{
	return a.m_name == b.m_name && a.m_data == b.m_data;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// A configuration folder of the run's own, in the working folder (which
	// tools/fuzz makes and removes).
	char cwd[4096];
	if (!getcwd(cwd, sizeof cwd))
		abort();
	std::string folder = std::string(cwd) + "/config-XXXXXX";
	if (!mkdtemp(folder.data()))
		abort();
	setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
	std::string path;
	if (!platform::RegKeyFolder("SOFTWARE\\Fuzz", true, &path))
		abort();
	g_file = path + "/values.reg";
	fuzz::WriteSeeds({
		{"values", "Language=English\nVolume=0.8\n"},
		{"escapes", "a\\=b=c\\\\d\\ne\\r\nempty=\n=no name\n"},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (FILE* f = fopen(g_file.c_str(), "wb")) {
		fwrite(data, 1, size, f);
		fclose(f);
	}
	std::vector<platform::RegValue> before, after;
	if (!platform::RegReadValues("SOFTWARE\\Fuzz", &before, false))
		abort();
	const std::string name = "fuzz=name\\", value = "new\nvalue\r";
	if (!platform::RegWriteValue("SOFTWARE\\Fuzz", name.c_str(), value))
		abort();
	if (!platform::RegReadValues("SOFTWARE\\Fuzz", &after, false))
		abort();
	std::vector<platform::RegValue> expected = before;
	bool replaced = false;
	for (platform::RegValue& v : expected)
		if (v.m_name == name) {
			v.m_data = value;
			replaced = true;
		}
	if (!replaced)
		expected.push_back({name, value});
	if (after.size() != expected.size())
		abort();
	for (size_t i = 0; i < after.size(); ++i)
		if (!(after[i] == expected[i]))
			abort();
	return 0;
}
