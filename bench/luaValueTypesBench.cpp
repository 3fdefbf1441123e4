// Script value types against what scripts would write without them: point
// arithmetic and box Offset on the userdata values against the same
// operations on plain tables with a metatable, and pstr appends of short
// strings against table.concat of the same pieces. The "bytes/op" counter is
// the script memory an operation leaves behind (the collector stopped):
// returns of an unchanged argument must allocate nothing.
#include "VEX/script/luaLibs.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"
#include "luaBenchSupport.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Points and boxes as tables, the way a script would write them.
const char* const TableTypes = R"(
local P = {}
P.__index = P
function P.__add(a, b)
	if a.z and b.z then return setmetatable({x = a.x + b.x, y = a.y + b.y, z = a.z + b.z}, P) end
	return setmetatable({x = a.x + b.x, y = a.y + b.y}, P)
end
function P.__sub(a, b)
	if a.z and b.z then return setmetatable({x = a.x - b.x, y = a.y - b.y, z = a.z - b.z}, P) end
	return setmetatable({x = a.x - b.x, y = a.y - b.y}, P)
end
function P.__mul(a, n)
	return setmetatable({x = a.x * n, y = a.y * n, z = a.z and a.z * n}, P)
end
function point(x, y, z) return setmetatable({x = x, y = y, z = z}, P) end
local B = {}
B.__index = B
function box(x1, y1, z1, x2, y2, z2) return setmetatable({x1, y1, z1, x2, y2, z2}, B) end
function Offset(b, dx, dy, dz)
	local z1, z2
	if dz and b[3] then z1, z2 = b[3] + dz, b[6] + dz end
	if b[1] + dx == b[1] and b[2] + dy == b[2] and z1 == b[3] and z2 == b[6] then return b end
	return setmetatable({b[1] + dx, b[2] + dy, z1, b[4] + dx, b[5] + dy, z2}, B)
end
)";

constexpr int kLoop = 1000;

// One state per run; the values are the engine's or the tables above.
lua_State* NewState(bool engineValues)
{
	lua_State* L = luaL_newstate();
	luaL_openlibs(L);
	if (engineValues) {
		VEX::RegisterLuaPoint(L);
		VEX::RegisterLuaBox(L);
		VEX::RegisterLuaPStr(L);
	} else {
		luaL_dostring(L, TableTypes);
	}
	return L;
}

void RunLoop(benchmark::State& state, bool engineValues, const char* body)
{
	lua_State* L = NewState(engineValues);
	const std::string values = "local p, q, b = point(1, 2, 3), point(4, 5, 6), box(0, 0, 0, 10, 10, 10)\n"
							   "local zero = point(0, 0, 0)\n";
	bench::RunScriptChunk(state, L, values + "for i = 1, ... do " + body + " end", kLoop);
	lua_close(L);
}

struct Operation {
	const char* name;
	const char* body;
};
const Operation s_operations[] = {
	{"Add", "local r = p + q"},
	{"Sub", "local r = p - q"},
	{"Mul", "local r = p * 3"},
	{"AddIdentity", "local r = p + zero"},
	{"Offset", "local r = Offset(b, 1, 2, 3)"},
	{"OffsetIdentity", "local r = Offset(b, 0, 0, 0)"},
};

void RegisterValueBenchmarks()
{
	for (const Operation& op : s_operations) {
		benchmark::RegisterBenchmark((std::string("BM_ScriptValue_Tables/") + op.name).c_str(),
			[op](benchmark::State& s) { RunLoop(s, false, op.body); });
		benchmark::RegisterBenchmark((std::string("BM_ScriptValue_Userdata/") + op.name).c_str(),
			[op](benchmark::State& s) { RunLoop(s, true, op.body); });
	}
}
const int s_registered = (RegisterValueBenchmarks(), 0);

// 1000 short pieces collected into one buffer: appended to a pstr, or put
// into a new table that table.concat joins.
const char* const Pieces = "pieces = {} for i = 1, 1000 do pieces[i] = 'item' .. i .. ', ' end";

void BM_ShortStrings_TableConcat(benchmark::State& state)
{
	lua_State* L = NewState(false);
	luaL_dostring(L, Pieces);
	lua_getglobal(L, "pieces");
	const int pieces = lua_gettop(L);
	for (auto _ : state) {
		lua_getglobal(L, "table");
		lua_getfield(L, -1, "concat");
		lua_createtable(L, 1000, 0);
		for (int i = 1; i <= 1000; ++i) {
			lua_rawgeti(L, pieces, i);
			lua_rawseti(L, -2, i);
		}
		lua_call(L, 1, 1);
		benchmark::DoNotOptimize(lua_tostring(L, -1));
		lua_pop(L, 2);
	}
	lua_close(L);
	state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ShortStrings_TableConcat);

void BM_ShortStrings_PStrAppend(benchmark::State& state)
{
	lua_State* L = NewState(true);
	luaL_dostring(L, Pieces);
	lua_getglobal(L, "pieces");
	const int pieces = lua_gettop(L);
	for (auto _ : state) {
		VEX::LuaPStr* p = VEX::LuaPStr::Create(L, nullptr, 0, 0, 0);
		for (int i = 1; i <= 1000; ++i) {
			lua_rawgeti(L, pieces, i);
			size_t length;
			const char* text = lua_tolstring(L, -1, &length);
			p->Append(L, text, length);
			lua_pop(L, 1);
		}
		benchmark::DoNotOptimize(p->m_pData);
		lua_pop(L, 1);
	}
	lua_close(L);
	state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ShortStrings_PStrAppend);

} // namespace
