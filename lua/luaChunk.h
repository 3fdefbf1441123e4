// The engine's binary-chunk format, shared by its loader and writer.
//
// Header, in file order:
//   4  "\x1bLua"          1  version 0x53        1  format 0
//   6  19 93 0D 0A 1A 0A  1  sizeof(int) = 4     1  sizeof(Instruction) = 4
//   1  sizeof(lua_Number) = 8                    8  the integer 0x5678
//   8  the float 370.5
// Stock 5.3 has five size bytes; this format has no size_t and no integer
// size. Strings are a length byte (0: no string, 0xFF: a 4-byte length
// follows) holding the length plus one, then the bytes. The rest of a chunk
// is laid out as stock 5.3 lays it out. Numbers are in the machine's order;
// the writer can store them byte-reversed, which this loader then rejects.
#pragma once
#include <cstdint>

#include "lundump.h"

namespace VEX {

constexpr uint8_t kChunkLongString = 0xFF; // a 4-byte string length follows
static_assert(sizeof(int) == 4 && sizeof(Instruction) == 4 && sizeof(lua_Number) == 8 && sizeof(lua_Integer) == 8,
			  "the chunk format fixes these sizes");

} // namespace VEX
