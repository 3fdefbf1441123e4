// The engine's file library for scripts: the global table io and open files
// as "VEX.File" userdata. Every path is a path of the mount table, so one
// call reads a loose file, a file in a pack or a user file alike; files
// stored with a block codec are decompressed on reading. A handle is a
// counted reference to an open block and a position: reads and writes are
// byte-exact block transfers at the position, with no text mode.
//
// Handles misused raise script errors ("bad file", "attempt to use a closed
// file"); file-system failures are returned as nil and the failure text.
#pragma once
#include <cstdint>

#include "MOR/streams/crBlock.h"
#include "lua.hpp"

namespace VEX {

struct LuaLineScan;

// The payload of a "VEX.File" userdata.
struct LuaFile {
	MOR::IBlock* block; // one counted reference while open; null once closed
	uint64_t position;  // where the next transfer starts; may lie beyond the end
	LuaLineScan* scan;  // the line reader's window and search state, made at the first line read
};

// Pushes a new handle for the path opened with the mode ("r", "w", "a",
// "r+", ... and "~" for raw); it stays closed when the open fails, and the
// failure text is returned.
const char* OpenLuaFile(lua_State* L, const char* path, const char* mode);

// Drops the handle's block reference and its line-reading state.
void CloseLuaFile(LuaFile* file);

// Pushes the next line of the file without its terminator and moves past
// the terminator; false, pushing nothing, at the end of the file. A line ends
// at the first of CR LF, LF CR, LF and CR that occurs in the 32,767 bytes
// from the position, in that order of preference; a longer line spans
// windows.
bool LuaReadLine(lua_State* L, LuaFile* file);

} // namespace VEX
