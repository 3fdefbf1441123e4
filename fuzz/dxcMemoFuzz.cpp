// libFuzzer target of the shader compile memo's entry files (built by
// tools/fuzz): the input is an entry file. An entry that reads is written
// again and must read back the same; one that does not read is a miss.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzz/fuzzSeeds.h"
#include "platform/dxc/dxc_memo.h"

namespace {

using platform::dxc_memo::Entry;

std::string g_folder;

std::string EntryFile(uint64_t key)
{
	char name[32];
	snprintf(name, sizeof name, "%016llx.bin", static_cast<unsigned long long>(key));
	return g_folder + "/" + name;
}

std::string Read(const std::string& path)
{
	std::string bytes;
	if (FILE* f = fopen(path.c_str(), "rb")) {
		char buffer[4096];
		for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
			bytes.append(buffer, n);
		fclose(f);
	}
	return bytes;
}

bool operator==(const Entry& a, const Entry& b)
{
	if (a.m_includes.size() != b.m_includes.size())
		return false;
	for (size_t i = 0; i < a.m_includes.size(); ++i) {
		const auto &x = a.m_includes[i], &y = b.m_includes[i];
		if (x.m_name != y.m_name || x.m_hash != y.m_hash || x.m_found != y.m_found)
			return false;
	}
	return a.m_compiled == b.m_compiled && a.m_object == b.m_object && a.m_reflection == b.m_reflection &&
		   a.m_errors == b.m_errors;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// A memo folder of the run's own, in the working folder (which tools/fuzz
	// makes and removes).
	char cwd[4096];
	if (!getcwd(cwd, sizeof cwd))
		abort();
	g_folder = std::string(cwd) + "/memo-XXXXXX";
	if (!mkdtemp(g_folder.data()))
		abort();
	platform::dxc_memo::SetFolder(g_folder);
	Entry compiled;
	compiled.m_includes = {{"common.hlsli", 0x1234, true}, {"absent.hlsli", 0, false}};
	compiled.m_compiled = true;
	compiled.m_object = std::string("\x03\x02\x23\x07 code", 9);
	compiled.m_reflection = compiled.m_object;
	compiled.m_errors = "main.hlsl:3: warning: a warning\n";
	Entry failed;
	failed.m_errors = "main.hlsl:1: error: undeclared identifier\n";
	platform::dxc_memo::Store(1, compiled);
	platform::dxc_memo::Store(2, failed);
	fuzz::WriteSeeds({{"compiled", Read(EntryFile(1))}, {"failed", Read(EntryFile(2))}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (FILE* f = fopen(EntryFile(3).c_str(), "wb")) {
		fwrite(data, 1, size, f);
		fclose(f);
	}
	Entry entry;
	if (!platform::dxc_memo::Load(3, entry))
		return 0;
	platform::dxc_memo::Store(4, entry);
	Entry again;
	if (!platform::dxc_memo::Load(4, again) || !(again == entry))
		abort();
	return 0;
}
