// Pushing native arrays as script arrays: a new table indexed from 1.
#pragma once
#include <cstdint>
#include <vector>

#include "lua.hpp"

namespace VEX {

template <class T>
void LuaPushArray(lua_State* L, const std::vector<T>& values);

// 32-bit words (attributes, times) as unsigned integers.
template <>
inline void LuaPushArray<uint32_t>(lua_State* L, const std::vector<uint32_t>& values)
{
	lua_createtable(L, int(values.size()), 0);
	for (size_t i = 0; i < values.size(); ++i) {
		lua_pushinteger(L, lua_Integer(values[i]));
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
}

// 32-bit integers (distances, counts) as a sequence table.
inline void LuaPushIntArray(lua_State* L, const std::vector<int32_t>& values)
{
	lua_createtable(L, int(values.size()), 0);
	for (size_t i = 0; i < values.size(); ++i) {
		lua_pushinteger(L, values[i]);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
}

} // namespace VEX
