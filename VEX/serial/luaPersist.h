// The script state in saved games: the section "LUA" of the game session's
// save stream, one graph of script values that the scripts choose (tables
// with their metatables, functions with their prototypes and shared
// upvalues, suspended coroutines with their stacks and call frames,
// userdata), with shared and cyclic references kept, and the values that
// must not be written replaced by permanent keys agreed with the scripts.
//
// Section layout: the bytes "LUA", 0, then one value item. An item starts
// with a tag byte: the high four bits are its kind, the low four an integer
// code for kinds that carry a number (a count, a length, a reference
// number, a key):
//   code 1..7   the values 0, 1, -1, 2, 3, 4, 5, no further bytes
//   code 8      0..255, 1 byte           code 9   -256..-1, 1 byte b (b - 256)
//   code 10     2 bytes, signed          code 12  4 bytes, signed
//   code 14     8 bytes, signed          (all little-endian; 0, 11, 13, 15 never)
// Kinds: 0x01 nil, 0x02 true, 0x03 false, 0x04 placeholder of a value left
// out, 0x05 float (8 IEEE bytes), 0x1c integer, 0x2c string, 0x3c reference
// to an object written before, 0x4c light userdata, 0x5c table, 0x60 upvalue,
// 0x7c raw userdata, 0x8c script function, 0x9c coroutine, 0xA0 prototype,
// 0xBc / 0xCc permanent by number / string key, 0xDc / 0xEc a table /
// userdata replaced by the function its __persist returned, 0xF0 userdata
// written by its __write. The writer and reader hand out reference numbers
// at the same points of the stream; the byte layout of each kind is written
// down beside its writer in luaPersist.cpp.
//
// A saved game is outside input: the reader checks every count, length,
// reference and stack position against the stream and the objects it
// refers to, bounds its nesting, and checks the code of every function it
// loads before anything can run it ("bad stream").
#pragma once
#include "MOR/streams/crPersist.h"
#include "lua.hpp"

namespace VEX {

// Error texts of the section.
inline constexpr char kLuaPersistFailed[] = "Failed";
inline constexpr char kLuaPersistBadStream[] = "bad stream";
inline constexpr char kLuaPersistInvalidPermanent[] = "invalid permanent";
inline constexpr char kLuaPersistRunningThread[] = "Can't persist currently running thread";
inline constexpr char kLuaPersistUnresumableThread[] = "Can't persist a coroutine suspended in a native call";

// The game session's save and load, on the script state that runs now (the
// script thread being resumed, else the main state). Both return null on
// success, else the error text, which stays valid until the next call of
// either. They run on a call frame of their own: the caller's stack is left
// as it was.
//
// Save: calls the script global GetLuaSaveGameData for the permanents table
// and the data value and writes the section. Works around what cannot be
// written (C functions, userdata that do not say how) with a placeholder and
// a record in the script global array __error_table__.
const char* PersistLuaState(MOR::PersistWriteStream& stream);
// Load: calls GetLuaLoadGamePermanents for the permanents table, reads the
// section and hands the value to LuaLoadGameData.
const char* UnpersistLuaState(MOR::PersistReadStream& stream);

// The same on a given state.
const char* PersistLuaState(lua_State* L, MOR::PersistWriteStream& stream);
const char* UnpersistLuaState(lua_State* L, MOR::PersistReadStream& stream);

// The streams of the save or load running now, null between them: values
// that write themselves (__write, __read) take no other stream.
MOR::PersistWriteStream* LuaActiveSaveStream();
MOR::PersistReadStream* LuaActiveLoadStream();

// The module "luaPersist" sets the script globals __indexSavePermanents and
// __indexLoadPermanents, the __index functions that let the permanents
// tables name the engine objects of the save stream by their index in it.

} // namespace VEX
