// libFuzzer target of the binary value reader (built by tools/fuzz). The first
// byte picks what the reader gets: bit 0 a string table, bit 1 a callback,
// bit 2 the refusal of native pointers, bit 3 reads the rest as a compressed
// block through DecompressAndUnserialize. Whatever reads is written again and
// read back.
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaSerialize.h"
#include "fuzz/fuzzSeeds.h"
#include "lua.hpp"

#include <string>

namespace {

// Classes, objects by handle and a string table, as a game's scripts have them.
const char kScriptSide[] = R"(
	g_Classes = {Unit = {}}
	Unit = {__unserialize = function(data) return {class = 'Unit', data = data} end}
	HandleToObject = setmetatable({}, {__index = function(_, h) if h % 2 == 0 then return {handle = h} end end})
	strings = {}
	for i = 1, 154 do strings[i] = i % 3 == 0 and i or 'name' .. i end
	function replace(v) return {replaced = v} end
	function seeds()
		local unit = setmetatable({v = 1}, {__index = {class = 'Unit'}, __serialize = function(t) return 'Unit', t.v end})
		return {
			Serialize(nil, true, false, 0, 1, -1, 127, -129, 40000, 2^31 | 0, 2^47 | 0, 2^62 | 0),
			Serialize('', 'short', string.rep('x', 300), pstr('bytes'), point(1, 2), point(100000, -5),
				point(600000, 2), point(1, 2, 3), point(1, 2, 70000), box(0, 0, 10, 10)),
			Serialize({1, nil, 3, a = {b = {c = 'd'}}, [point(1, 1)] = box(1, 2, 3, 4)}),
			Serialize(unit, {handle = 4, class = 'Unit'}, {handle = 70001, class = 'Unit'}),
			SerializeStr({name1 = 1, name2 = 2}, 'name1', 'name2', 'other'),
			SerializeEx(8, function() return 'r' end, {class = 'Unit'}),
			SerializeAndCompress({1, 2, 3}, 'compressed'),
		}
	end
)";

lua_State* State()
{
	static lua_State* L = [] {
		lua_State* state = VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		luaL_dostring(state, kScriptSide);
		lua_settop(state, 0);
		return state;
	}();
	return L;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	lua_State* L = State();
	fuzz::Seeds seeds;
	lua_getglobal(L, "seeds");
	lua_call(L, 0, 1);
	const char modes[] = {0, 1, 2, 8, 0, 1, 2, 8};
	for (lua_Integer i = 1; lua_rawgeti(L, 1, i) == LUA_TSTRING; ++i) {
		size_t n;
		const char* bytes = lua_tolstring(L, -1, &n);
		seeds.push_back({"value" + std::to_string(i), std::string(1, modes[i % 8]) + std::string(bytes, n)});
		lua_pop(L, 1);
	}
	lua_settop(L, 0);
	seeds[3].second[0] = 3; // the string-table seed with its table and a callback
	seeds[6].second[0] = 8; // the compressed seed as a block
	fuzz::WriteSeeds(seeds);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	lua_State* L = State();
	const uint8_t mode = data[0];
	const uint8_t* p = data + 1;
	const uint8_t* end = data + size;
	lua_settop(L, 0);
	lua_getglobal(L, "strings");
	lua_getglobal(L, "replace");
	const int stringTable = (mode & 1) ? 1 : 0;
	const int callback = (mode & 2) ? 2 : 0;
	if (mode & 8) {
		lua_getglobal(L, "DecompressAndUnserialize");
		lua_pushlstring(L, reinterpret_cast<const char*>(p), size_t(end - p));
		lua_call(L, 1, LUA_MULTRET);
	} else {
		while (p < end && VEX::UnserializeValue(p, end, L, stringTable, callback, (mode & 4) != 0)) {
		}
	}
	// What was read is written again (a value may be too deep to write) and
	// read back whole.
	VEX::SerializeBuffer out;
	bool written = true;
	for (int i = 3; i <= lua_gettop(L) && written; ++i)
		written = VEX::SerializeValue(out, L, i, stringTable, 0, 0) == nullptr;
	if (written) {
		const int top = lua_gettop(L);
		const uint8_t* q = out.Data();
		const uint8_t* qend = q + out.Size();
		while (q < qend)
			if (!VEX::UnserializeValue(q, qend, L, stringTable, 0, false))
				abort();
		if (lua_gettop(L) - top != top - 2)
			abort();
	}
	lua_settop(L, 0);
	lua_gc(L, LUA_GCSTEP, 0);
	return 0;
}
