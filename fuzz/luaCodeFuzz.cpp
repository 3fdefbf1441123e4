// libFuzzer target of the Lua-code literal reader (built by tools/fuzz): any
// bytes go through LuaCodeToTupleFast and, as lines of a buffer, through
// parseTuples. Whatever reads is written again and must read back to the
// same number of values.
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "fuzz/fuzzSeeds.h"
#include "lua.hpp"

#include <cstring>
#include <string>

namespace {

const char kScriptSide[] = R"(
	function check(input)
		local results = table.pack(LuaCodeToTupleFast(input))
		if results.n > 1 and results[1] == nil then
			local text = TupleToLuaCodePStr(table.unpack(results, 2, results.n))
			local again = table.pack(LuaCodeToTupleFast(text))
			if again[1] ~= nil or again.n ~= results.n then
				error('round trip changed the values')
			end
		end
		pstr(input):parseTuples(function(...) return select('#', ...) end)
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
	State();
	fuzz::WriteSeeds({
		{"tuple", "1,nil,'a\\065\\n',true,-5"},
		{"table", "{a = 1, [2] = {x = point(1, 2, 3)}, ['k y'] = RGB(1, 2, 3), box(1, 2, 3, 4), InvalidPos(),,}"},
		{"lines", "1\r\n{RGBA(1, 2, 3, 4)}\n\n\"x\"\n"},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	lua_State* L = State();
	lua_getglobal(L, "check");
	lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
	if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
		const char* message = lua_tostring(L, -1);
		if (message && strstr(message, "round trip"))
			__builtin_trap();
	}
	lua_settop(L, 0);
	lua_gc(L, LUA_GCSTEP, 0);
	return 0;
}
