// The binary serializer of script values, and the compressed block that
// scripts keep serialized tuples and other bytes in.
//
// A serialized tuple is the plain concatenation of its values, each one item:
// a tag byte, then a payload whose size the tag fixes. Multi-byte numbers are
// little-endian; integers, handles and point coordinates are stored biased
// (value + 2^(8n-1) in n bytes, so 0x80 in the top byte is zero).
//
//   0 invalid (functions, threads; never read)  1 nil  2 true  3 false
//   4 light userdata: an integer item           5 class name item, data item
//   10..13 integer in 1..4 bytes   15 0   16 1   17 -1   18 6 bytes   19 8 bytes
//   21 string, 1-byte length       22 2-byte length      23 length + 2^31 in 4
//   30 table: array items, 31, key/value items, 32
//   40 point x,y in 16 bits   41 x,y,z in 16 bits   42 x,y in 32   43 x,y,z in 32
//   44 point x,y in 20 bits (5 bytes: x bits 12-19; x << 20 | y & 0xFFFFF)
//   45 box: min and max point items
//   50..52 pstr with a 1-, 2- or 4-byte (+ 2^31) length
//   60..89 string of tag - 60 bytes
//   90 game object, 16-bit handle   91 32-bit handle
//   92 a value the caller's callback replaced: one item
//   101..254 entry tag - 100 of the string table
//
// Numbers are written through the runtime's flooring integer conversion:
// 2.7 reads back as 2. Points without z are read back with z = nInvalidZ.
//
// The compressed block: a little-endian header word (bits 0-29 the size of
// the content; bit 31 set with bit 30 clear: one LZ4 block follows; bit 31
// clear: one Zstandard frame follows), written and read by MOR::CompressBuffer
// and MOR::DecompressBuffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "MOR/core/appConfig.h"
#include "MOR/math/crPoint.h"
#include "lua.hpp"

namespace VEX {

inline constexpr char kSerializeMaxDepth[] = "Maximum table depth reached!";
inline constexpr char kSerializeNoHandle[] = "Trying to serialize an object without a handle!";
inline constexpr char kSerializeUserdata[] = "Userdata not supported for serialization!";
inline constexpr char kSerializeInvalidType[] = "Invalid serialize type!";

// A string of up to kSerializeMaxShortString bytes is one tag byte,
// kSerializeShortStringTag plus its length, followed by the bytes.
inline constexpr uint8_t kSerializeShortStringTag = 60;
inline constexpr size_t kSerializeMaxShortString = 29;

// Items nest at most this many tables (and class or callback items) deep when
// written: an item at depth 8 fails.
inline constexpr int kSerializeMaxDepthLevel = 8;
// Items read from outside nest at most this deep; a deeper item fails the read.
inline constexpr int kUnserializeMaxDepth = 64;

// "config.SerializeCompressAlgo": the codec of SerializeAndCompress, and of
// Compress and CompressPstr when they are given none ("lz4" or "zstd").
extern LuaStr SerializeCompressAlgo;

// A growable byte buffer from the engine's allocator. Growth that the heap
// cannot give raises the script runtime's out-of-memory error on the state
// that writes.
class SerializeBuffer {
public:
	SerializeBuffer() = default;
	~SerializeBuffer();
	SerializeBuffer(const SerializeBuffer&) = delete;
	SerializeBuffer& operator=(const SerializeBuffer&) = delete;

	// Room for n more bytes, which the caller writes at once.
	uint8_t* Extend(lua_State* L, size_t n)
	{
		if (m_capacity - m_size < n)
			Grow(L, n);
		uint8_t* at = m_data + m_size;
		m_size += n;
		return at;
	}
	void Put(lua_State* L, uint8_t byte) { *Extend(L, 1) = byte; }
	void Clear() { m_size = 0; }
	// Makes the capacity exactly n when it is larger (the bytes are dropped).
	void ShrinkTo(size_t n);
	// Makes the capacity at least n; false when the heap cannot give it.
	bool Reserve(size_t n);

	const uint8_t* Data() const { return m_data; }
	size_t Size() const { return m_size; }
	size_t Capacity() const { return m_capacity; }

private:
	void Grow(lua_State* L, size_t n);

	uint8_t* m_data = nullptr;
	size_t m_size = 0;
	size_t m_capacity = 0;
};

// Appends the item of the value at index. stringTable and callback are
// absolute stack indices (0: none); depth is the nesting level, 0 at the top.
// Null on success, else one of the texts above; items already appended stay.
// Leaves the stack as it found it.
const char* SerializeValue(SerializeBuffer& out, lua_State* L, int index, int stringTable, int depth, int callback);

// Reads one item from cursor (not beyond end), moves cursor past it and
// pushes its value. False on a failed read, with the stack as it was.
// refusePointers makes tag 4 (a native pointer) fail: set by readers of
// bytes that come from other machines.
bool UnserializeValue(const uint8_t*& cursor, const uint8_t* end, lua_State* L, int stringTable, int callback,
					  bool refusePointers);

// The integer and point items (tags included). A failed read leaves cursor
// past the tag.
void SerializeInteger(SerializeBuffer& out, lua_State* L, int64_t value);
void SerializePoint(SerializeBuffer& out, lua_State* L, const MOR::Point& p);
bool UnserializeInteger(const uint8_t*& cursor, const uint8_t* end, int64_t& out);
bool UnserializePoint(const uint8_t*& cursor, const uint8_t* end, MOR::Point& out);

// Flags of the tuple operations.
enum : int {
	sfStringTable = 1, // a string table argument comes first
	sfCompress = 2,    // the result is a compressed block (writing only)
	sfPStr = 4,        // the result is a pstr (writing only)
	sfCallback = 8,    // a callback argument follows the string table slot
};

// The bodies of the script functions: the arguments from first to the top.
// SerializeTuple returns one string or pstr, or false and the error text, or
// nothing after a reported compression failure. UnserializeTuple returns
// every value read until the data ends or a read fails.
int SerializeTuple(lua_State* L, int flags, int first);
int UnserializeTuple(lua_State* L, int flags, int first);

// The globals Serialize, SerializeEx, SerializePstr, SerializeAndCompress,
// SerializeStr, Unserialize, UnserializeEx, UnserializeStr,
// GetMissingObjectHandles, Compress, CompressPstr, Decompress,
// DecompressPstr and DecompressAndUnserialize. Run by the shared script
// library.
void RegisterLuaSerialize(lua_State* L);

} // namespace VEX
