// Symbols of the executable from the linker's map file beside it (named by
// Debug::GetMapFileName): the crash log names functions with them, and the
// script function ReadFunctionNameFromMap offers the lookup to scripts.
// The build writes the map from the linker's symbols: an "__ImageBase"
// record at the preferred base, then one line per symbol.
#pragma once
#include <cstdint>

namespace MOR::MapFile {

// One symbol line of a map; after Parse the records are sorted by address
// (then by name) and linked in that order.
struct TAddress {
	TAddress* next;
	uint32_t segment; // 1 is the code section
	uint32_t offset;
	uint64_t address; // relocated to the actual load address
	char name[128];   // decorated
	char object[64];
};

// Reads the map with the address the executable was loaded at; true when it
// was read to its end. The records stay until Free.
bool Parse(const char* path, uint64_t loadAddress);
// The record that contains the address (the greatest address not above it,
// the first of equals), or null.
const TAddress* Find(uint64_t address);
void Free();
// "%016IX <short name>+0x%04x (<object>)" for an address inside a code
// record (not at its start); false, writing nothing, otherwise.
bool FormatAddress(uint64_t address, const TAddress* record, char (&out)[128]);

// The readable form of a decorated name, at most 127 characters: the
// innermost scope, "::" and the name ("?Update@Renderer@@QEAAXXZ" gives
// "Renderer::Update"); a name without decoration comes back unchanged.
void ShortName(const char* decorated, char (&out)[128]);

} // namespace MOR::MapFile
