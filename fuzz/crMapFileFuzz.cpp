// libFuzzer target of the symbol map reader (built by tools/fuzz): the input
// is a map file's text, read with a load address above the preferred base;
// a record found for an address never lies above it, and its next record
// never lies below it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "app/crash/crMapFile.h"
#include "fuzz/fuzzSeeds.h"

namespace {
std::string s_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	char pattern[] = "/tmp/mirt-mapfuzz-XXXXXX";
	const int fd = mkstemp(pattern);
	if (fd >= 0)
		close(fd);
	s_path = pattern;
	fuzz::WriteSeeds(
		{{"map", "  Address         Publics by Value              Rva+Base               Lib:Object\r\n\r\n"
				 " 0000:00000000       __ImageBase                0000000140000000     <linker-defined>\r\n"
				 " 0001:00001000       ?Update@Renderer@@QEAAXXZ  0000000140001000 f   renderer.obj\r\n"
				 " 0001:00002000       Main                       0000000140002000 f   main.obj\r\n\r\n"}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FILE* f = fopen(s_path.c_str(), "wb");
	if (!f)
		return 0;
	fwrite(data, 1, size, f);
	fclose(f);
	if (MOR::MapFile::Parse(s_path.c_str(), 0x140010000)) {
		for (uint64_t address : {uint64_t(0), uint64_t(0x140011000), uint64_t(0x140012345), UINT64_MAX})
			if (const MOR::MapFile::TAddress* r = MOR::MapFile::Find(address)) {
				if (r->address > address || (r->next && r->next->address < r->address))
					__builtin_trap();
				char line[128];
				MOR::MapFile::FormatAddress(address, r, line);
				char name[128];
				MOR::MapFile::ShortName(r->name, name);
			}
	}
	MOR::MapFile::Free();
	return 0;
}
