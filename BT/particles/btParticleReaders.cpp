/*
 * Reads a bin set or a point from a field of a Lua table, leaving the Lua stack as it was.
 */
#include "BT/particles/btParticleReaders.h"

#include <algorithm>

#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

namespace BT::Particles {

uint8_t ReadBins(lua_State* L, int tableIndex, const char* name)
{
	constexpr size_t kMaxBinText = 1024;
	uint32_t bits = 0;
	if (lua_getfield(L, tableIndex, name) == LUA_TTABLE) {
		size_t used = 0;
		const lua_Integer n = lua_Integer(lua_rawlen(L, -1));
		// The limit of 1024 characters counts over all strings of the table together.
		for (lua_Integer i = 1; i <= n && used < kMaxBinText; ++i) {
			lua_rawgeti(L, -1, i);
			size_t length = 0;
			const char* text = lua_isstring(L, -1) ? lua_tolstring(L, -1, &length) : nullptr;
			length = std::min(length, kMaxBinText - used);
			// "A" and "a" both set bit 0, since 97 - 65 = 32 wraps to 0; "I" sets bit 8, which the
			// final mask drops.
			for (size_t k = 0; k < length; ++k)
				bits |= 1u << ((uint32_t(uint8_t(text[k])) - 65u) & 31u);
			used += length;
			lua_pop(L, 1);
		}
	}
	lua_pop(L, 1);
	return uint8_t(bits & 0xFF);
}

bool ReadPointProperty(float (&out)[3], lua_State* L, int tableIndex, const char* name)
{
	lua_getfield(L, tableIndex, name);
	const MOR::Point* p = VEX::LuaToPoint(L, -1);
	if (p) {
		out[0] = float(p->x) * 0.001f;
		out[1] = float(p->y) * 0.001f;
		out[2] = float(p->z) * 0.001f;
	}
	lua_pop(L, 1);
	return p != nullptr;
}

} // namespace BT::Particles
