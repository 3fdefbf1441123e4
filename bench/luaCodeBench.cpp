// The Lua-code writer and reader against plain script code doing the same
// work: appendv of a table of about 10 MB against a script writer built on
// string.format and table.concat; parseTuples of 100,000 checksummed lines
// against load() of each line; appendf against string.format. "script
// bytes/op" is the script memory one call leaves behind (the collector
// stopped): appendf into a buffer that has room costs nothing.
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"
#include "luaBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

const char kData[] = R"(
big = {}
for i = 1, 150000 do
	big[i] = {id = i, name = 'unit' .. i, pos = {i, i * 2, i * 3}, alive = i % 2 == 0}
end
-- The compact form written by script code: keys sorted, strings quoted.
local format, concat, sort, tostring = string.format, table.concat, table.sort, tostring
local function write(v, out)
	local kind = type(v)
	if kind == 'table' then
		out[#out + 1] = '{'
		local n, keys = #v, {}
		for k in pairs(v) do
			if type(k) ~= 'number' or k < 1 or k > n then keys[#keys + 1] = k end
		end
		sort(keys)
		for _, k in ipairs(keys) do
			out[#out + 1] = k
			out[#out + 1] = ' = '
			write(v[k], out)
			out[#out + 1] = ','
		end
		for i = 1, n do
			write(v[i], out)
			out[#out + 1] = ','
		end
		if out[#out] == ',' then out[#out] = nil end
		out[#out + 1] = '}'
	elseif kind == 'string' then
		out[#out + 1] = format('%q', v)
	else
		out[#out + 1] = tostring(v)
	end
end
function ScriptLuaCode(v)
	local out = {}
	write(v, out)
	return concat(out)
end
lines, plain = {}, {}
for i = 1, 100000 do
	local line = TupleToLuaCodeChecksumPStr(i, {a = i, b = 'x' .. i, c = {true, false}}):str()
	lines[i] = line
	plain[i] = 'return ' .. line:sub(7)
end
linesPStr = pstr(table.concat(lines, '\n'))
function LoadLines()
	for i = 1, #plain do load(plain[i])() end
end
function ParseLines()
	linesPStr:parseTuples(function() end)
end
buffer = pstr('', 1 << 20)
)";

lua_State* State()
{
	static lua_State* L = [] {
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		if (luaL_dostring(state, kData) != LUA_OK) {
			fprintf(stderr, "%s\n", lua_tostring(state, -1));
			abort();
		}
		return state;
	}();
	return L;
}

// Runs the chunk `local loop = ... <code>` per iteration with loop calls.
void Run(benchmark::State& state, const char* code, int loop)
{
	bench::RunScriptChunk(state, State(), "local loop = ... " + std::string(code), loop);
}

void BM_LuaCode_AppendvBigTable(benchmark::State& state) { Run(state, "pstr():appendv(big, ' ')", 1); }
void BM_LuaCode_ScriptWriterBigTable(benchmark::State& state) { Run(state, "ScriptLuaCode(big)", 1); }
void BM_LuaCode_ParseTuples100kLines(benchmark::State& state) { Run(state, "ParseLines()", 100000); }
void BM_LuaCode_Load100kLines(benchmark::State& state) { Run(state, "LoadLines()", 100000); }
void BM_LuaCode_Appendf(benchmark::State& state)
{
	Run(state, "local b = buffer b:clear() for i = 1, loop do b:appendf('%d %s %5.2f;', i, 'abc', 1.5) end", 1000);
}
void BM_LuaCode_StringFormat(benchmark::State& state)
{
	Run(state, "local f = string.format for i = 1, loop do f('%d %s %5.2f;', i, 'abc', 1.5) end", 1000);
}

BENCHMARK(BM_LuaCode_AppendvBigTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaCode_ScriptWriterBigTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaCode_ParseTuples100kLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaCode_Load100kLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaCode_Appendf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaCode_StringFormat)->Unit(benchmark::kMicrosecond);

} // namespace
