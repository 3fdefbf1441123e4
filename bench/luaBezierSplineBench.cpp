// Closest approach on cubic splines: the Newton searches behind the scripts'
// spline distance functions against a brute-force search that samples the
// spline at every one of its 4096 coefs, on the same random splines within
// 20 m; and the script function BS3_IsCloser2D on a random workload, with
// the share of its calls that the control-point boxes answer alone.
#include "MOR/core/appRegistry.h"
#include "MOR/math/crSpline.h"
#include "MOR/math/crTrig.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using MOR::BS3SplineCoefs;
using MOR::Point;

// The timed loops that go through all cases on each iteration multiply their item count by this
// number, so a reported item is one query.
constexpr int kCases = 64;

// One set of inputs shared by the benchmarks. q is the lone point and also the circle's centre.
// The segment starts at a and ends at a + dir, so dir is its full extent and not a unit direction.
struct Case {
	BS3SplineCoefs spline, other;
	Point q, a, dir;
	int32_t radius;
};

const std::vector<Case>& Cases()
{
	static const std::vector<Case> cases = [] {
		// The fixed seed repeats the same cases on each run. The draws come in a set order,
		// guaranteed by the braces in point() and by the commas below, so one more draw anywhere
		// shifts the cases that follow and makes timings incomparable with earlier ones.
		std::mt19937 rng(55);
		std::uniform_int_distribution<int32_t> coord(-20000, 20000), radius(100, 5000);
		const auto point = [&] { return Point{coord(rng), coord(rng), MOR::nInvalidZ}; };
		std::vector<Case> out(kCases);
		for (Case& c : out) {
			MOR::BS3_CalcSplineCoefs({{point(), point(), point(), point()}}, c.spline);
			MOR::BS3_CalcSplineCoefs({{point(), point(), point(), point()}}, c.other);
			c.q = point(), c.a = point(), c.dir = point(), c.radius = radius(rng);
		}
		return out;
	}();
	return cases;
}

Point At(const BS3SplineCoefs& k, int32_t coef)
{
	Point p;
	MOR::BS3SplinePos(k, coef, &p);
	return p;
}

double Dist2(const Point& p, double x, double y)
{
	// x and y are doubles, so the squares are too: points 40000 apart on both axes give 3.2e9,
	// more than an int32_t holds.
	const double dx = p.x - x, dy = p.y - y;
	return dx * dx + dy * dy;
}

// The brute-force distances: every coef of the spline.
template <class Measure>
double Sampled(const BS3SplineCoefs& k, Measure measure)
{
	double best = INFINITY;
	// The end of the range is a position on the spline as well, hence <= and kSplineRange + 1
	// samples.
	for (int32_t coef = 0; coef <= MOR::kSplineRange; ++coef)
		best = std::min(best, measure(At(k, coef)));
	return best;
}

double SegmentDist2(const Point& p, const Point& a, const Point& d)
{
	const double len2 = double(d.x) * d.x + double(d.y) * d.y;
	// Projects p on the segment's line, as a fraction of d. A segment of zero length takes u = 0,
	// which measures to a and avoids dividing by zero.
	double u = len2 > 0 ? ((p.x - a.x) * double(d.x) + (p.y - a.y) * double(d.y)) / len2 : 0;
	// Keeps the nearest point on the segment. With a = (0, 0), d = (100, 0) and p = (150, 30), u
	// is 1.5 and becomes 1, so the result is 50² + 30² = 3400.
	u = std::clamp(u, 0.0, 1.0);
	return Dist2(p, a.x + u * d.x, a.y + u * d.y);
}

void BM_SplineToPoint_Newton(benchmark::State& state)
{
	for (auto _ : state)
		for (const Case& c : Cases())
			benchmark::DoNotOptimize(MOR::BS3SplineToPointDist2D(c.spline, c.q, 0, 0, 1));
	state.SetItemsProcessed(state.iterations() * kCases);
}

void BM_SplineToPoint_Sampled(benchmark::State& state)
{
	for (auto _ : state)
		for (const Case& c : Cases())
			benchmark::DoNotOptimize(Sampled(c.spline, [&](const Point& p) { return Dist2(p, c.q.x, c.q.y); }));
	state.SetItemsProcessed(state.iterations() * kCases);
}

void BM_SplineToSegment_Newton(benchmark::State& state)
{
	for (auto _ : state)
		for (const Case& c : Cases())
			benchmark::DoNotOptimize(MOR::BS3SplineToSegmentDist2D(c.spline, c.a, c.dir, 0, 0, 1));
	state.SetItemsProcessed(state.iterations() * kCases);
}

void BM_SplineToSegment_Sampled(benchmark::State& state)
{
	for (auto _ : state)
		for (const Case& c : Cases())
			benchmark::DoNotOptimize(Sampled(c.spline, [&](const Point& p) { return SegmentDist2(p, c.a, c.dir); }));
	state.SetItemsProcessed(state.iterations() * kCases);
}

void BM_SplineToCircle_Newton(benchmark::State& state)
{
	for (auto _ : state)
		for (const Case& c : Cases())
			benchmark::DoNotOptimize(MOR::BS3SplineToCircleDist2D(c.spline, c.q, c.radius, 0, 0, 1));
	state.SetItemsProcessed(state.iterations() * kCases);
}

void BM_SplineToCircle_Sampled(benchmark::State& state)
{
	for (auto _ : state)
		for (const Case& c : Cases())
			benchmark::DoNotOptimize(Sampled(c.spline, [&](const Point& p) {
				// Measures to the rim, so a point inside isn't at distance zero: 400 from the
				// centre of a circle of radius 1000 gives d = -600 and a result of 360000. The
				// root is needed before the radius can be subtracted.
				const double d = std::sqrt(Dist2(p, c.q.x, c.q.y)) - c.radius;
				return d * d;
			}));
	state.SetItemsProcessed(state.iterations() * kCases);
}

void BM_SplineToSpline_Newton(benchmark::State& state)
{
	for (auto _ : state)
		for (const Case& c : Cases())
			benchmark::DoNotOptimize(MOR::BS3SplineToSplineDist2D(c.spline, c.other, 0, 0, 1, 0, 1));
	state.SetItemsProcessed(state.iterations() * kCases);
}

// Every coef of the first spline against every coef of the second: one case
// per iteration.
void BM_SplineToSpline_Sampled(benchmark::State& state)
{
	size_t i = 0;
	// Holds the second spline's positions, worked out once per case instead of once for each
	// sample of the first. It is allocated outside the timed loop and overwritten for each case.
	std::vector<Point> second(MOR::kSplineRange + 1);
	for (auto _ : state) {
		const Case& c = Cases()[i++ % kCases];
		for (int32_t coef = 0; coef <= MOR::kSplineRange; ++coef)
			second[size_t(coef)] = At(c.other, coef);
		benchmark::DoNotOptimize(Sampled(c.spline, [&](const Point& p) {
			double best = INFINITY;
			for (const Point& s : second)
				best = std::min(best, Dist2(p, s.x, s.y));
			return best;
		}));
	}
	// No kCases factor here, since an iteration handles a single case; the rate per item still
	// compares with the Newton version.
	state.SetItemsProcessed(int64_t(state.iterations()));
}

// --- The script function --------------------------------------------------------------

lua_State* SplineState()
{
	static lua_State* L = [] {
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		// Must come before the chunk, which calls point() while it loads, and that is no standard
		// Lua function.
		VEX::RegisterLuaModules(state);
		// The generator's product stays below 2.4e18, within Lua's 64-bit integers, so the
		// sequence is exact. Adding 1 to r(5000) keeps the distance from being zero.
		luaL_dostring(state, R"(
			local rnd = 55
			local function r(n) rnd = (rnd * 1103515245 + 12345) % 2147483648 return rnd % n end
			local function p() return point(r(40001) - 20000, r(40001) - 20000) end
			BenchCloser = {}
			for i = 1, 256 do
				local other = r(2) == 0 and p() or {p(), p(), p(), p()}
				BenchCloser[i] = {{p(), p(), p(), p()}, other, r(5000) + 1}
			end
			function BenchCloserRun(precision)
				local n = 0
				for _, c in ipairs(BenchCloser) do
					if BS3_IsCloser2D(c[1], c[2], c[3], precision) then n = n + 1 end
				end
				return n
			end
		)");
		return state;
	}();
	return L;
}

// Returns how many of the 256 calls were true. The final pop leaves the stack as it was, which
// matters because this runs once per iteration on a shared state.
int CloserRun(lua_State* L, int precision)
{
	lua_getglobal(L, "BenchCloserRun");
	lua_pushinteger(L, precision);
	lua_call(L, 1, 1);
	const int n = int(lua_tointeger(L, -1));
	lua_pop(L, 1);
	return n;
}

// "box share": the calls that the box test answers false; with a negative
// precision the boxes decide every call, so the rest is what reaches the
// search.
void BM_IsCloser2D_Script(benchmark::State& state)
{
	lua_State* L = SplineState();
	for (auto _ : state)
		benchmark::DoNotOptimize(CloserRun(L, 0));
	// 256 here and in the share below has to match the number of entries the chunk builds.
	state.SetItemsProcessed(state.iterations() * 256);
	// Runs after the timed loop, so it costs the measurement nothing. If 64 calls return true, the
	// share is 1 - 64 / 256 = 0.75.
	state.counters["box share"] = 1.0 - CloserRun(L, -1) / 256.0;
}

BENCHMARK(BM_SplineToPoint_Newton);
BENCHMARK(BM_SplineToPoint_Sampled);
BENCHMARK(BM_SplineToSegment_Newton);
BENCHMARK(BM_SplineToSegment_Sampled);
BENCHMARK(BM_SplineToCircle_Newton);
BENCHMARK(BM_SplineToCircle_Sampled);
BENCHMARK(BM_SplineToSpline_Newton);
BENCHMARK(BM_SplineToSpline_Sampled);
BENCHMARK(BM_IsCloser2D_Script);

} // namespace
