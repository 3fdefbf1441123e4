// Symbols of a module's own symbol table: the function or object that holds
// an offset into the module as it is loaded.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Looks the offset (from the module's load address) up in the symbol table
// of the module's file, or its dynamic symbol table when it has no other.
// The name comes demangled; displacement is the offset into the symbol.
bool SymbolizeOffset(const char* modulePath, uint64_t offset, std::string* name, uint64_t* displacement);

} // namespace platform
