// The scripts' point geometry against the same formulas written in plain
// script code over numbers: a 2D distance, a rotation, a clamp into a box
// and a distance comparison. The "bytes/op" counter is the script memory an
// operation leaves behind (the collector stopped): identity returns, such as
// clamping a point already inside, must allocate nothing.
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"
#include "luaBenchSupport.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const char* const PlainFormulas = R"(
function Dist2D(x1, y1, x2, y2)
	local dx, dy = x1 - x2, y1 - y2
	return math.floor(math.sqrt(dx * dx + dy * dy))
end
function Rotate(x, y, angle)
	local a = angle * math.pi / 10800
	local s, c = math.sin(a), math.cos(a)
	return math.floor(x * c - y * s + 0.5), math.floor(y * c + x * s + 0.5)
end
function ClampPoint(x, y, x1, y1, x2, y2)
	x = x < x1 and x1 or x > x2 - 1 and x2 - 1 or x
	y = y < y1 and y1 or y > y2 - 1 and y2 - 1 or y
	return x, y
end
function IsCloser2D(x1, y1, x2, y2, r)
	local dx, dy = x1 - x2, y1 - y2
	return dx * dx + dy * dy < r * r
end
)";

constexpr int kLoop = 1000;

lua_State* NewState(bool engine)
{
	lua_State* L = luaL_newstate();
	luaL_openlibs(L);
	if (engine) {
		VEX::RegisterLuaPoint(L);
		VEX::RegisterLuaBox(L);
	} else {
		luaL_dostring(L, PlainFormulas);
	}
	return L;
}

void RunLoop(benchmark::State& state, bool engine, const char* body)
{
	lua_State* L = NewState(engine);
	const char* values = engine ? "local p, q, b = point(100, 200), point(400, 600), box(0, 0, 1000, 1000)\n"
								: "local px, py, qx, qy = 100, 200, 400, 600\n";
	bench::RunScriptChunk(state, L, std::string(values) + "for i = 1, ... do " + body + " end", kLoop);
	lua_close(L);
}

struct Operation {
	const char* name;
	const char* engine;
	const char* plain;
};
const Operation s_operations[] = {
	{"Dist2D", "local r = p:Dist2D(q)", "local r = Dist2D(px, py, qx, qy)"},
	{"Rotate", "local r = Rotate(p, 5400)", "local x, y = Rotate(px, py, 5400)"},
	{"ClampPointInside", "local r = ClampPoint(p, b)", "local x, y = ClampPoint(px, py, 0, 0, 1000, 1000)"},
	{"IsCloser2D", "local r = IsCloser2D(p, q, 600)", "local r = IsCloser2D(px, py, qx, qy, 600)"},
};

void RegisterGeometryBenchmarks()
{
	for (const Operation& op : s_operations) {
		benchmark::RegisterBenchmark((std::string("BM_ScriptGeometry_Plain/") + op.name).c_str(),
			[op](benchmark::State& s) { RunLoop(s, false, op.plain); });
		benchmark::RegisterBenchmark((std::string("BM_ScriptGeometry_Engine/") + op.name).c_str(),
			[op](benchmark::State& s) { RunLoop(s, true, op.engine); });
	}
}
const int s_registered = (RegisterGeometryBenchmarks(), 0);

} // namespace
