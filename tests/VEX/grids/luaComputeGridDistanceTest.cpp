// Compute-grid distance fields through the script functions: the chamfer
// distance to the zero cells, the exact distance to the nonzero cells.
#include "tests/VEX/grids/computeGridTestSupport.h"

namespace {

using ComputeGridDistance = test::ComputeGridScript;

// A chamfer pass reaches only some diagonals, so a 3 x 3 grid with a zero centre is not symmetric:
// two corners cost 1 and the other two cost 2. Without a destination the source is overwritten and
// returned, and with one the source stays as it was.
TEST_F(ComputeGridDistance, ChamferLooksAtThreeNeighboursPerPassAndCaps)
{
	// Each case pairs a script with the error text it must report, empty for none. With step 10
	// and no cap given, 8-bit cells hold exact multiples up to 240 at x = 24, then stay at 241
	// instead of wrapping. An explicit cap of 35 replaces that limit, and a cap of 0 flattens the
	// grid to zeros.
	RunCases({
		// Diagonal step 1: up-right and down-left are reached only orthogonally.
		{"local g = UGrid(8, {1, 1, 1, 1, 0, 1, 1, 1, 1}, 3) local d = UGrid(8, {9, 9, 9, 9, 9, 9, 9, 9, 9}, 3)\n"
		 "check(rawequal(GridDistance(g, d, 1), d) and Cells(d) == '1,1,2,1,0,1,2,1,1' and Cells(g) == '1,1,1,1,0,1,1,1,1')\n"
		 "check(rawequal(GridDistance(g, 1), g) and Cells(g) == Cells(d))\n"
		 "check(Cells(GridDistance(UGrid(16, {1, 1, 1, 1, 0, 1, 1, 1, 1}, 3), 1)) == Cells(d))",
		 ""},
		{"local g = NewComputeGrid(30, 1, 'u', 8, 1) g:set(0, 0, 0) GridDistance(g, 10)\n"
		 "check(GridGet(g, 1, 0) == 10 and GridGet(g, 24, 0) == 240 and GridGet(g, 25, 0) == 241 and GridGet(g, 29, 0) == 241)\n"
		 "local h = NewComputeGrid(30, 1, 'u', 8, 1) h:set(0, 0, 0) GridDistance(h, 10, 35) check(GridGet(h, 29, 0) == 35)\n"
		 "check(Cells(GridDistance(UGrid(8, {1, 0, 3}), 5, 0)) == '0,0,0')",
		 ""},
		{"local g = NewComputeGrid(3, 3, 'u', 8, 1) g:set(1, 1, 0) local lo, hi = GridMinMax(GridDistance(g, 1))\n"
		 "check(lo == 0 and hi == 2)",
		 ""},
		{"check(select('#', GridDistance(UGrid(8, {1}), UGrid(8, {1, 1}), 1)) == 0)",
		 "VEX::lua_GridDistance: Dest Grid Mismatch"},
		{"check(select('#', GridDistance(UGrid(8, {1}), 1, 2, 3)) == 0)", "VEX::lua_GridDistance: Expected boolean or nil"},
		{"local g = NewGrid(2, 2, 1) check(rawequal(GridDistance(g, 1), g))", "VEX::lua_GridDistance: Grid Type Not Supported"},
	});
}

// A false fourth argument selects the exact distance, measured to the nonzero cells, whatever
// their value.
TEST_F(ComputeGridDistance, ExactDistanceToTheNonzeroCells)
{
	// Step 3 puts the diagonal at 4.24, stored as 4 in 8 bits. Step 2 with cap 3 turns the
	// distances 10, 8, 6, 4, 2, 0 into 3, 3, 3, 3, 2, 0. A zero step is reported and leaves the
	// grid unchanged.
	RunCases({
		{"local g = FGrid({0, 0, 0, 0, 1, 0, 0, 0, 0}, 3) GridDistance(g, 1, -1, false)\n"
		 "check(Cells(g) == '1.41421354,1,1.41421354,1,0,1,1.41421354,1,1.41421354')\n"
		 "check(Cells(GridDistance(UGrid(8, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 3), 3, -1, false)) == '4,3,4,3,0,3,4,3,4')\n"
		 "local s, d = UGrid(16, {0, 0, 0, 0, 0, 7}), UGrid(16, {0, 0, 0, 0, 0, 0})\n"
		 "check(rawequal(GridDistance(s, d, 2, 3, false), d) and Cells(d) == '3,3,3,3,2,0')",
		 ""},
		{"local g = UGrid(8, {0, 1}) check(rawequal(GridDistance(g, 0, -1, false), g) and Cells(g) == '0,1')",
		 "VEX::lua_GridDistance: Invalid Parameter"},
	});
}

// Diagonal moves cost the same as straight ones, so (3, 4) is 1 away from the start (2, 3). Cells
// beyond the limit are overwritten with a marker: 255 in 8-bit grids, -1 in float grids.
TEST_F(ComputeGridDistance, WaveSpreadsPathCostsFromTheStarts)
{
	// The limit is inclusive: 100 is stored at x = 102, and x = 103 is unreached. With the true
	// flag the cell values add up along the path, so entering 3 and then 1 gives 0, 3, 4. A zero
	// cell blocks the wave, and entries in the start list that are not points are skipped.
	RunCases({
		{"local s = NewComputeGrid(110, 6, 'u', 8, 1) local d = GridWave(s, NewComputeGrid(110, 6, 'u', 8), 2, 3, 1, 100)\n"
		 "check(GridGet(d, 2, 3) == 0 and GridGet(d, 3, 4) == 1 and GridGet(d, 1, 2) == 1 and GridGet(d, 2, 4) == 1)\n"
		 "check(GridGet(d, 102, 3) == 100 and GridGet(d, 103, 0) == 255)",
		 ""},
		{"check(Cells(GridWave(UGrid(8, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 3))) == '255,255,255,255,0,255,255,255,255')\n"
		 "check(Cells(GridWave(UGrid(8, {1, 1, 1, 1}), {point(0, 0), 'x'}, 2)) == '0,2,4,6')\n"
		 "check(Cells(GridWave(UGrid(16, {1, 3, 1}), {point(0, 0)}, 1, 100, true)) == '0,3,4')\n"
		 "check(Cells(GridWave(UGrid(8, {1, 1, 1}), 0, 0, 1, 100, false, -5)) == '0,1,2')\n"
		 "check(Cells(GridWave(UGrid(8, {1, 1, 1}, 1), 0, 0, 1, 100, false, 1)) == '255,255,255')\n"
		 "check(Cells(GridWave(FGrid({1, 1, 1}), 0, 0, 2, 100)) == '0,2,4' and Cells(GridWave(FGrid({1, 0, 1}), 0, 0, 1, 9)) == '0,-1,-1')\n"
		 "local s, d = UGrid(8, {1, 1, 1}), UGrid(8, {7, 7, 7}) check(rawequal(GridWave(s, d, 2, 0, 1, 1), d) and Cells(d) == '255,1,0')",
		 ""},
		{"local g = GridWave(UGrid(8, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 3)) check(Cells(g) == '255,255,255,255,255,255,255,255,255')",
		 "VEX::lua_GridWave: Invalid Parameter"},
		{"local s = UGrid(8, {1}) check(select('#', GridWave(s, s)) == 0)", "VEX::lua_GridWave: Expected number"},
	});
}

} // namespace
