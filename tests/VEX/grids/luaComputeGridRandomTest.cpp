// Random picks from compute grids through the script functions: seeded and
// shared-state cell choice, and the walk over distinct nonzero cells.
#include "MOR/math/crRandom.h"
#include "tests/VEX/grids/computeGridTestSupport.h"

namespace {

using ComputeGridRandom = test::ComputeGridScript;

// A zero cell is never picked, so a grid with a single nonzero cell gives a known answer whatever
// the seed, negative ones included.
TEST_F(ComputeGridRandom, GridRandomPicksByWeightAndSeed)
{
	// The same seed on the same grid must repeat its pick. With nothing to pick, the call returns
	// no values at all and reports no error, whereas a grid of zero width is an error.
	RunCases({
		{"local g = UGrid(8, {0, 0, 5, 0})\n"
		 "for s = -3, 40 do local x, y = GridRandom(g, s * 7919, true) check(x == 2 and y == 0) end\n"
		 "local u = UGrid(16, {1, 0, 1, 1, 0, 1}, 3) local x, y = GridRandom(u, 7)\n"
		 "for i = 1, 5 do local a, b = GridRandom(u, 7) check(a == x and b == y) end\n"
		 "check(GridGet(u, x, y) == 1 and select('#', GridRandom(UGrid(8, {0, 0}), 1)) == 0)\n"
		 "local f = FGrid({0, 0, 0.5}) local fx = GridRandom(f) check(fx == 2)",
		 ""},
		{"check(select('#', GridRandom(UGrid(8, {}, 0))) == 0)", "VEX::lua_GridRandom: gGrid->m_width > 0"},
		{"check(select('#', GridRandom(NewGrid(2, 2, 1))) == 0)", "VEX::lua_GridRandom: Grid Type Not Supported"},
		{"check(select('#', GridRandom(UGrid(8, {1}), 1, 2)) == 0)", "VEX::lua_GridRandom: Expected boolean or nil"},
	});
}

// The walk visits at most the given number of nonzero cells and returns how many it visited, so a
// limit of 100 over three such cells gives 3. Arguments after the function are handed to it behind
// x and y.
TEST_F(ComputeGridRandom, GridRandomEnumVisitsDistinctCellsOnce)
{
	// Cells are keyed as y * 3 + x for the width of 3. A smaller limit with the same seed must
	// give the start of the same order, not another selection. With limit 0 the function is not
	// called, which passing error itself would reveal.
	RunCases({
		{"local g = UGrid(8, {0, 3, 0, 1, 0, 9}, 3) local seen, order = {}, {}\n"
		 "local t = {} local n = GridRandomEnum(g, 42, 100, function(x, y, a, b)\n"
		 "  check(rawequal(a, t) and b == 5 and not seen[y * 3 + x] and GridGet(g, x, y) ~= 0)\n"
		 "  seen[y * 3 + x] = true order[#order + 1] = y * 3 + x end, t, 5)\n"
		 "check(n == 3 and #order == 3)\n"
		 "local again = {} GridRandomEnum(g, 42, 2, function(x, y) again[#again + 1] = y * 3 + x end)\n"
		 "check(#again == 2 and again[1] == order[1] and again[2] == order[2])\n"
		 "check(select('#', GridRandomEnum(g, 42, 0, error)) == 0)",
		 ""},
		// An error raised in the function does not stop the walk.
		{"local g, once = UGrid(8, {1, 1, 1}), true\n"
		 "check(GridRandomEnum(g, -1, 5, function() if once then once = false error('x', 0) end end) == 3)",
		 "x"},
		{"check(select('#', GridRandomEnum(UGrid(8, {1}), 1, 1)) == 0)", "VEX::lua_GridRandomEnum: Invalid Number of Arguments"},
		{"check(select('#', GridRandomEnum(UGrid(8, {1}), 1, 1, 2)) == 0)", "VEX::lua_GridRandomEnum: Expected function"},
		{"check(GridRandomEnum(NewGrid(2, 2, 1), 1, 1, print) == 0)", "VEX::lua_GridRandomEnum: Grid Type Not Supported"},
	});
}

// The table holds one weight per layer of noise, and float results stay between 0 and their sum,
// 13 for {10, 3}. Grids filled in one call differ from each other, but the first equals what a
// call with that grid alone produces.
TEST_F(ComputeGridRandom, GridPerlinFillsGridsOfOneKindAndSize)
{
	// Zeros between weights are accepted, while an empty or all-zero table and a negative sum are
	// refused. The grids must match in kind and size, which is checked before writing: the first
	// grid is still flat after a mismatch. Each side must be longer than 1, and 15 weights are too
	// many for a 4 x 4 grid.
	RunCases({
		{"local a, b = NewComputeGrid(8, 4, 'f'), NewComputeGrid(8, 4, 'f') check(GridPerlin(5, {10, 3}, a, b, 'x') == 5)\n"
		 "local lo, hi = GridMinMax(a) check(lo >= 0 and hi <= 13 and not GridIsFlat(a) and not GridEquals(a, b))\n"
		 "local c = NewComputeGrid(8, 4, 'f') GridPerlin(5, {10, 3}, c) check(GridEquals(a, c))\n"
		 "local u = NewComputeGrid(8, 8, 'u', 16) GridPerlin(1, {1, 0, 1}, u) lo, hi = GridMinMax(u) check(hi <= 65535 and hi > lo)",
		 ""},
		{"check(GridPerlin(1, {}, NewComputeGrid(4, 4, 'f')) == nil)", "VEX::lua_GridPerlin: nParams > 0"},
		{"check(GridPerlin(1, {0, 0}, NewComputeGrid(4, 4, 'f')) == nil)", "VEX::lua_GridPerlin: nParams > 0"},
		{"check(GridPerlin(1, {1, 'x'}, NewComputeGrid(4, 4, 'f')) == nil)", "VEX::lua_GridPerlin: tParams.RawGet(i + 1, nParam)"},
		{"check(GridPerlin(1, {2, -5}, NewComputeGrid(4, 4, 'f')) == nil)", "VEX::lua_GridPerlin: nParamSum > 0"},
		{"local a = NewComputeGrid(4, 4, 'f') check(GridPerlin(1, {1}, a, NewComputeGrid(4, 2, 'f')) == nil and GridIsFlat(a))",
		 "VEX::lua_GridPerlin: CheckSameGrids(gDst, gDst2)"},
		{"check(GridPerlin(1, {1}, NewComputeGrid(4, 4, 'u', 8)) == nil)", "VEX::lua_GridPerlin: Grid Type Not Supported"},
		{"check(GridPerlin(1, {1}, NewComputeGrid(1, 4, 'f')) == nil)", "VEX::lua_GridPerlin: gDst->m_width > 1"},
		{"local t = {} for i = 1, 15 do t[i] = 1 end check(GridPerlin(1, t, NewComputeGrid(4, 4, 'f')) == nil)",
		 "VEX::lua_GridPerlin: Invalid Parameter"},
		{"check(select('#', GridPerlin(1, 2, NewComputeGrid(4, 4, 'f'))) == 0)", "VEX::lua_GridPerlin: Expected table"},
	});
}

TEST_F(ComputeGridRandom, OnlyUnseededPicksStepTheSharedState)
{
	// The shared state is global to the process and may hold any value here, so the test compares
	// with this reading and not with a constant.
	const int64_t before = MOR::AsyncGetSeed();
	// An explicit nil still counts as a given seed, unlike an omitted argument. The single nonzero
	// cell keeps the pick predictable either way.
	RunCases({{"local x, y = GridRandom(UGrid(8, {0, 1}), nil) check(x == 1 and y == 0)", ""}});
	EXPECT_EQ(MOR::AsyncGetSeed(), before);
	RunCases({{"check(GridRandom(UGrid(8, {0, 1})) == 1)", ""}});
	// One unseeded pick advances the state by exactly one step; a second draw inside GridRandom
	// would break this equality.
	EXPECT_EQ(MOR::AsyncGetSeed(), MOR::AsyncRandStep(before));
}

} // namespace
