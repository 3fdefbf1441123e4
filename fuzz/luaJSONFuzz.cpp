// libFuzzer target of the script JSON reader (built by tools/fuzz). The first
// byte picks the writer's options for what reads: bit 0 pretty, bit 1 sorted
// keys, the rest the depth limit. What was written must read again into the
// same values (floats within their last digit: the reader's fast number
// conversion may miss the nearest double by one unit).
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"
#include "fuzz/fuzzSeeds.h"
#include "lua.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Whether the values at a and b are alike: the same types, numbers of the
// same kind (floats within their last digit), tables with alike values under
// the same keys.
bool Same(lua_State* L, int a, int b)
{
	a = lua_absindex(L, a);
	b = lua_absindex(L, b);
	if (lua_type(L, a) != lua_type(L, b))
		return false;
	switch (lua_type(L, a)) {
	case LUA_TNUMBER: {
		if (lua_isinteger(L, a) != lua_isinteger(L, b))
			return false;
		if (lua_isinteger(L, a))
			return lua_tointeger(L, a) == lua_tointeger(L, b);
		const double x = lua_tonumber(L, a), y = lua_tonumber(L, b);
		return x == y || std::fabs(x - y) <= std::fabs(x) * 1e-15;
	}
	case LUA_TTABLE: {
		// Every key of a is in b with an alike value, and b has as many keys:
		// b is compared with a once, not again the other way round (which
		// doubled the work at each level of nesting).
		size_t keys = 0;
		lua_pushnil(L);
		while (lua_next(L, a)) {
			lua_pushvalue(L, -2);
			lua_rawget(L, b);
			const bool same = Same(L, -2, -1);
			lua_pop(L, 2);
			if (!same) {
				lua_pop(L, 1);
				return false;
			}
			++keys;
		}
		lua_pushnil(L);
		while (lua_next(L, b)) {
			lua_pop(L, 1);
			if (keys-- == 0) {
				lua_pop(L, 1);
				return false;
			}
		}
		return keys == 0;
	}
	default: return lua_rawequal(L, a, b);
	}
}

lua_State* State()
{
	static lua_State* L = [] {
		lua_State* state = VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		lua_settop(state, 0);
		return state;
	}();
	return L;
}

// LuaToJSON of the value at index with the options; the text, or false.
bool Write(lua_State* L, int index, uint8_t mode, std::string& out)
{
	index = lua_absindex(L, index);
	lua_getglobal(L, "LuaToJSON");
	lua_pushvalue(L, index);
	lua_createtable(L, 0, 3);
	lua_pushboolean(L, mode & 1);
	lua_setfield(L, -2, "pretty");
	lua_pushboolean(L, mode & 2);
	lua_setfield(L, -2, "sort_keys");
	lua_pushinteger(L, mode >> 2);
	lua_setfield(L, -2, "max_depth");
	lua_call(L, 2, 2);
	const VEX::LuaPStr* text = VEX::lua_topstr(L, -1);
	const bool ok = lua_isnil(L, -2) && text;
	if (ok)
		out.assign(text->m_pData ? text->m_pData : "", size_t(text->m_nLength));
	lua_pop(L, 2);
	return ok;
}

// JSONToLua of the text: the value pushed, or nothing and false.
bool Read(lua_State* L, const char* text, size_t n)
{
	lua_getglobal(L, "JSONToLua");
	lua_pushlstring(L, text, n);
	lua_call(L, 1, 2);
	if (!lua_isnil(L, -2)) {
		lua_pop(L, 2);
		return false;
	}
	lua_remove(L, -2);
	return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	State();
	fuzz::WriteSeeds({
		{"object", "\x07{\"a\": [1, 2.5, -3e10, null, true, false], \"b\": {\"c\": \"\\u00e9\\ud83d\\ude00\"}}"},
		{"numbers", "\x42[18446744073709551615, 9223372036854775807, -9223372036854775808, 1e400, 0.1]"},
		{"nested", "\xFF[[[[[[[[[[[[[[[[[[{\"x\":[]}]]]]]]]]]]]]]]]]]"},
		{"strings", "\x03[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"a\\u0000b\"]"},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	lua_State* L = State();
	lua_settop(L, 0);
	if (Read(L, reinterpret_cast<const char*>(data + 1), size - 1)) {
		std::string text;
		if (Write(L, 1, data[0], text)) {
			if (!Read(L, text.data(), text.size()))
				abort();
			if (!Same(L, 1, 2))
				abort();
		}
	}
	lua_settop(L, 0);
	lua_gc(L, LUA_GCSTEP, 0);
	return 0;
}
