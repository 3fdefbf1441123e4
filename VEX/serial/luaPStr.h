// The "pstr" byte buffer that scripts hold as a value: a userdata with the
// "LuaPStr" metatable, kept in the registry under g_LuaPStrMetaRef. It is the
// output type of the engine's writers. Its bytes live outside the userdata in
// script memory: every change of capacity goes through the script state's
// allocator and is counted in the collector's debt, so dropped buffers are
// collected on the memory pressure they cause.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lua.hpp"

namespace VEX {

// Flag bits of a pstr. The first three are the script constants of the same
// names in "const".
enum : uint32_t {
	pstrfForce32 = 1,      // AppendInt writes the low 32 bits
	pstrfLongBrackets = 2, // multi-line string literals use the long-bracket form
	pstrfBinary = 4,       // Create never measures an unsized source as text
	pstrfBorrowed = 8,     // the block belongs to the native creator: never grown or freed
};
inline constexpr uint32_t kPStrScriptFlags = pstrfForce32 | pstrfLongBrackets | pstrfBinary;

// The payload of a pstr. 0 <= m_nLength <= m_nAllocSize <= 0x7FFFFFFF; the
// bytes are not zero-terminated. m_pData is null exactly when the capacity is
// 0, except for a borrowed block.
//
// The operations take the script state they run on: the block comes from its
// allocator, and the out-of-memory error is raised on it. Growth of an owned
// buffer succeeds or raises; only a borrowed buffer refuses it (false, with
// nothing written). Growth past 0x7FFFFFFF bytes raises the out-of-memory
// error as well.
struct LuaPStr {
	uint32_t m_uFlags;
	int32_t m_nLength;
	int32_t m_nAllocSize;
	char* m_pData;

	// Sets the capacity to exactly n (0 frees the block); the length is cut
	// to n. False for a borrowed block (unless n is its capacity) or n < 0.
	bool Realloc(lua_State* L, int32_t n);
	// Nothing when the capacity is at least n; otherwise grows to
	// max(2 x capacity, n), or to exactly n when that larger block cannot be
	// had.
	bool Reserve(lua_State* L, size_t n);
	bool Append(lua_State* L, const void* data, size_t n);
	// The value in decimal: its low 32 bits with pstrfForce32, else all 64.
	bool AppendInt(lua_State* L, int64_t value);

	// Pushes a new pstr. length < 0: unknown, measured as zero-terminated text
	// unless the source is null or pstrfBinary is set. The capacity is raised
	// to the length. With pstrfBorrowed the pstr takes the source block as its
	// own, with that capacity and length, and never grows or frees it.
	static LuaPStr* Create(lua_State* L, const void* source, int64_t length, int64_t capacity, uint32_t flags);
};
static_assert(sizeof(LuaPStr) == 24);

extern int g_LuaPStrMetaRef;

// The methods of the pstr metatable, set into the table on the stack top.
void RegisterLuaPStrMethods(lua_State* L);

// The pstr at index, or null for any other value.
LuaPStr* lua_topstr(lua_State* L, int index);
// A string's or a pstr's bytes and length; null for every other value,
// numbers included.
const char* LuaToStringOrPStr(lua_State* L, int index, size_t* length);

// A staging area for writers that produce a few bytes at a time: bytes gather
// here and go into the pstr with one Append when the area is full and on
// Flush. The count of flushed bytes lets a writer undo its output by cutting
// the pstr's length by it. Flush before the object goes: the destructor does
// not, since a flush may raise a script error.
class PStrWriteBuffer {
public:
	static constexpr size_t kSize = 32768;

	PStrWriteBuffer(lua_State* L, LuaPStr& pstr) : m_L(L), m_pstr(pstr) {}
	PStrWriteBuffer(const PStrWriteBuffer&) = delete;
	PStrWriteBuffer& operator=(const PStrWriteBuffer&) = delete;

	// False when the pstr refused the bytes (a borrowed block that is full).
	bool Write(const void* data, size_t n);
	bool Write(char c)
	{
		if (m_used == kSize && !Flush())
			return false;
		m_buffer[m_used++] = c;
		return true;
	}
	bool Flush();
	// Bytes moved into the pstr so far.
	int64_t Flushed() const { return m_flushed; }
	LuaPStr& Target() const { return m_pstr; }

private:
	lua_State* m_L;
	LuaPStr& m_pstr;
	size_t m_used = 0;
	int64_t m_flushed = 0;
	char m_buffer[kSize];
};

} // namespace VEX
