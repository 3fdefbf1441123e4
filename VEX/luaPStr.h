// The "pstr" byte buffer that scripts hold as a value: a userdata with the
// "LuaPStr" metatable, kept in the registry under g_LuaPStrMetaRef.
#pragma once
#include <cstddef>

#include "lua.hpp"

namespace VEX {

struct LuaPStr {
	char* m_data;
	size_t m_size;
	size_t m_capacity;

	// Grows the buffer to at least n bytes (twice the capacity when that is
	// more, exactly n when that allocation fails); false when it cannot.
	bool Reserve(size_t n);
	bool Append(const void* data, size_t n);
};

extern int g_LuaPStrMetaRef;

// The pstr at index, or null for any other value.
LuaPStr* lua_topstr(lua_State* L, int index);
// A string's or a pstr's bytes and length; null for every other value,
// numbers included.
const char* LuaToStringOrPStr(lua_State* L, int index, size_t* length);

} // namespace VEX
