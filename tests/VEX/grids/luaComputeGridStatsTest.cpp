// Compute-grid statistics and search through the script functions.
#include "tests/VEX/grids/computeGridTestSupport.h"

namespace {

using ComputeGridStats = test::ComputeGridScript;

// The extremes are multiplied by the scale, and with the flag set their positions follow as
// points. Among equal cells the first wins: in {5, 1, 9, 1, 9} the points are (1, 0) and (2, 0),
// not the later copies. Float extremes are cut to integers, 2.75 to 2.
TEST_F(ComputeGridStats, GridMinMaxScalesAndFindsTheFirstExtremes)
{
	// A boolean in the scale's place is read as the position flag, hence the two results for
	// false. An unsupported grid gives 0 and 0, whereas a zero scale or an empty grid gives nil.
	RunCases({
		{"local lo, hi, a, b = GridMinMax(UGrid(8, {5, 1, 9, 1, 9}), 2, true)\n"
		 "check(lo == 2 and hi == 18 and tostring(a) == '(1, 0)' and tostring(b) == '(2, 0)')\n"
		 "lo, hi = GridMinMax(FGrid({2.75})) check(lo == 2 and hi == 2 and isint(lo))\n"
		 "lo, hi, a, b = GridMinMax(FGrid({0 / 0, -3, 4}, 1), true) check(lo ~= lo or tostring(a) == '(0, 0)')\n"
		 "check(select('#', GridMinMax(UGrid(16, {7, 3}), false)) == 2 and GridMinMax(UGrid(16, {7, 3}), 3) == 9)",
		 ""},
		{"check(GridMinMax(UGrid(8, {1}), 0) == nil)", "VEX::lua_GridMinMax: nScale > 0"},
		{"check(GridMinMax(NewComputeGrid(0, 0)) == nil)", "VEX::lua_GridMinMax: g->m_width && g->m_height"},
		{"check(select('#', GridMinMax(UGrid(8, {1}), 'x')) == 0)", "VEX::lua_GridMinMax: Expected boolean or nil"},
		{"local lo, hi = GridMinMax(NewGrid(2, 2, 1)) check(lo == 0 and hi == 0)",
		 "VEX::lua_GridMinMax: Grid Type Not Supported"},
	});
}

// GridCount compares the whole number while GridFind compares its low bits: in 8-bit cells 300
// counts nothing but is found as 44. A count range leaves out its lower bound and includes its
// upper one, so 0 to 255 over {44, 0, 44, 255} gives 3.
TEST_F(ComputeGridStats, CountsHistogramsLevelsAndStats)
{
	// The histogram counts agree with (bins - 1) steps across the range and halves going up: in 0
	// to 4 with 3 bins, value 1 lies at 0.5 and counts in the second. Values outside a given range
	// are dropped. GridStats gives mean, root mean square and sum, scaled and then rounded: {1, 2,
	// 3, 4} times 10 gives 25, 27 (from 27.39) and 100.
	RunCases({
		{"local t, top = GridHistogram(UGrid(8, {0, 1, 2, 3, 4}), 3) check(#t == 3 and t[1] == 1 and t[2] == 2 and t[3] == 2 and top == 2)\n"
		 "t, top = GridHistogram(UGrid(8, {6, 6}), 1) check(t[1] == 2 and top == 2)\n"
		 "t = GridHistogram(UGrid(16, {0, 5, 10, 11}), 2, 0, 10) check(t[1] == 1 and t[2] == 2)\n"
		 "t = GridHistogram(FGrid({0, 0.5, 1, 2, -1}), 3, 0, 1) check(t[1] == 1 and t[2] == 1 and t[3] == 1)",
		 ""},
		{"check(GridHistogram(UGrid(8, {1}), 4096) == nil)", "VEX::lua_GridHistogram: hsize > 0 && hsize < MAX_HIST"},
		{"local l = GridLevels(FGrid({0.5, -0.5, 1.9})) check(l[0] == 2 and l[1] == 1 and next(l, next(l, next(l))) == nil)\n"
		 "l = GridLevels(UGrid(8, {3, 3, 255})) check(l[3] == 2 and l[255] == 1)\n"
		 "l = GridLevels(UGrid(16, {700, 700, 9, 700})) check(l[700] == 3 and l[9] == 1)",
		 ""},
		{"local g = UGrid(8, {44, 0, 44, 255}) check(GridCount(g, 300) == 0 and GridCount(g, 44) == 2 and GridCount(g, 0, 255) == 3)\n"
		 "local x, y = GridFind(UGrid(8, {1, 2, 44, 44}, 2), 300) check(x == 0 and y == 1)\n"
		 "check(GridCount(FGrid({0.5, 1, 1}), 1) == 2 and GridCount(FGrid({0.5, 1, 2}), 0, 1) == 2)\n"
		 "check(select('#', GridFind(g, 7)) == 0)",
		 ""},
		{"local a, b, c = GridStats(FGrid({2.75})) check(a == 3 and b == 3 and c == 3)\n"
		 "a, b, c = GridStats(UGrid(8, {1, 2, 3, 4}), 10) check(a == 25 and b == 27 and c == 100)\n"
		 "a, b, c = GridStats(FGrid({-2.5})) check(a == -3 and b == 3 and c == -3)",
		 ""},
		{"check(GridCount(NewGrid(1, 1, 8), 0) == 0)", "VEX::lua_GridCount: Grid Type Not Supported"},
		{"check(select('#', GridStats(UGrid(8, {1}), 1, nil)) == 0)", "VEX::lua_GridStats: Invalid Number of Arguments"},
	});
}

// Two grids are compared by their bytes, so -0.0 differs from 0 and NaN equals NaN, but a grid
// against a number and GridIsFlat compare values, where -0.0 equals 0 and a lone NaN is not flat.
TEST_F(ComputeGridStats, SearchesAndShapeQueries)
{
	// The box's second corner is exclusive: a single cell at (3, 1) gives 3, 1, 4, 2. A search
	// that finds nothing returns no values rather than nil, so select('#') is needed to check it.
	RunCases({
		{"local g = UGrid(8, {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0}, 4)\n"
		 "local x1, y1, x2, y2 = GridBBox(g) check(x1 == 3 and y1 == 1 and x2 == 4 and y2 == 2)\n"
		 "check(select('#', GridBBox(g, 9)) == 0 and select('#', GridBBox(UGrid(8, {0}))) == 0)\n"
		 "check(GridBBox(FGrid({0, 0 / 0})) == 1)",
		 ""},
		{"local g = UGrid(8, {0, 1, 0, 0, 0, 1}, 3)\n"
		 "local nx, ny, fx, fy = GridMinMaxDist(g, 0, 0) check(nx == 1 and ny == 0 and fx == 2 and fy == 1)\n"
		 "nx, ny, fx, fy = GridMinMaxDist(UGrid(8, {0, 0, 5, 0}), point(2, 0)) check(nx == 2 and fx == 2 and fy == 0)\n"
		 "check(select('#', GridMinMaxDist(UGrid(8, {0, 0}), 1, 1)) == 0)",
		 ""},
		{"check(GridEquals(UGrid(8, {0, 0}), 256) and not GridEquals(FGrid({-0.0}), FGrid({0})) and GridEquals(FGrid({0 / 0}), FGrid({0 / 0})))\n"
		 "check(select('#', GridEquals(UGrid(8, {1}), UGrid(8, {1, 1}))) == 0 and GridEquals(FGrid({-0.0}), 0))\n"
		 "check(GridIsFlat(FGrid({-0.0, 0})) and not GridIsFlat(FGrid({0 / 0})) and GridIsFlat(NewComputeGrid(0, 0)))",
		 ""},
		{"local g = GridDest(UGrid(16, {5, 6}), true) check(GridGetPID(g) == 'CGUA' and Cells(g) == '0,0')\n"
		 "local b = GridDest(NewGrid(4, 4, 1), 8, 2, true) check(b:size() == 8 and GridGetPID(b) == 'BGR1')",
		 ""},
		{"check(select('#', GridDest(UGrid(8, {1}), 10)) == 0)", "VEX::lua_GridDest: Expected boolean or nil"},
		{"check(select('#', GridEquals(UGrid(8, {1}), 1, nil)) == 0)", "VEX::lua_GridEquals: Invalid Number of Arguments"},
	});
}

} // namespace
