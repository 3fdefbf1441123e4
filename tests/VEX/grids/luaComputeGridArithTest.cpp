// Pointwise compute-grid arithmetic, masks and logic through the script
// functions: the forms each reads, what it computes per cell type and what
// it reports.
#include "tests/VEX/grids/computeGridTestSupport.h"

namespace {

using ComputeGridArith = test::ComputeGridScript;

// Integer cells wrap at their width: 250 + 10 = 260 becomes 4 in 8 bits, and 65535 + 1 becomes 0
// in 16. With two arguments the source is changed in place and returned; with a destination
// between them the source stays as it was.
TEST_F(ComputeGridArith, GridAddWrapsCopiesAndPicksItsForm)
{
	// Each pair is a script and the report it must log, empty for none. After a second grid of
	// another size the third argument is read as a number, so a grid there is a type error while 3
	// gets as far as the size check. A mismatched destination returns no values; a mismatched
	// operand returns the untouched source.
	RunCases({
		{"check(Cells(GridAdd(UGrid(8, {250, 1}), 10)) == '4,11' and Cells(GridAdd(UGrid(16, {65535}), 1)) == '0')", ""},
		{"local s, r = FGrid({1.5, -2}), FGrid({1, 0.25}) check(rawequal(GridAdd(s, r), s) and Cells(s) == '2.5,-1.75')", ""},
		{"local s, d = UGrid(8, {3, 4}), UGrid(8, {0, 0}) check(rawequal(GridAdd(s, d, s), d) and Cells(d) == '6,8')\n"
		 "check(Cells(GridAdd(s, d, -3)) == '0,1' and Cells(s) == '3,4')\n"
		 "GridAdd(s, d, 0) check(Cells(d) == '3,4' and GridAdd(s, 0) == s)",
		 ""},
		{"local s = UGrid(8, {1}) check(select('#', GridAdd(s, UGrid(8, {1, 2}), s)) == 0)",
		 "VEX::lua_GridAdd: Expected number"},
		{"local s = UGrid(8, {1}) check(select('#', GridAdd(s, UGrid(8, {1, 2}), 3)) == 0)",
		 "VEX::lua_GridAdd: Dest Grid Mismatch"},
		{"local s = UGrid(8, {1}) check(rawequal(GridAdd(s, FGrid({1})), s) and Cells(s) == '1')",
		 "VEX::lua_GridAdd: CheckSameGrids(gSrc, gRef)"},
		{"local g = NewGrid(2, 2, 1) check(rawequal(GridAdd(g, 1), g))", "VEX::lua_GridAdd: Grid Type Not Supported"},
	});
}

// The scaled term is cut toward zero before it is added: 5 * 1 / 2 gives 2 and 10 + 2 = 12, while
// -1 gives -2 and so 8.
TEST_F(ComputeGridArith, GridAddMulDivScalesTheSecondGrid)
{
	// A multiplier and divisor of 0 and 0 mean a plain sum, 10 + 5 = 15, whereas 4 and 0 are
	// refused and leave the cells alone. A missing divisor counts as 1. In the destination form
	// 100 + 9 * 3 / 2 gives 113.
	RunCases({
		{"local s, r = UGrid(8, {10}), UGrid(8, {5}) check(Cells(GridAddMulDiv(s, r, 1, 2)) == '12')\n"
		 "check(Cells(GridAddMulDiv(UGrid(8, {10}), r, -1, 2)) == '8' and Cells(GridAddMulDiv(UGrid(8, {10}), r, 0, 0)) == '15')\n"
		 "check(Cells(GridAddMulDiv(UGrid(8, {10}), r, -2, 2)) == '5' and Cells(GridAddMulDiv(UGrid(8, {10}), r, 3)) == '25')",
		 ""},
		{"local s, r, d = UGrid(16, {100, 7}), UGrid(16, {9, 3}), UGrid(16, {0, 0})\n"
		 "GridAddMulDiv(s, d, r, 3, 2) check(Cells(d) == Cells(GridAddMulDiv(s, r, 3, 2)) and Cells(d) == '113,11')",
		 ""},
		{"check(Cells(GridAddMulDiv(FGrid({1}), FGrid({3}), 1, 4)) == '1.75')", ""},
		{"local s = UGrid(8, {10}) check(rawequal(GridAddMulDiv(s, UGrid(8, {5}), 4, 0), s) and Cells(s) == '10')",
		 "VEX::lua_GridAddMulDiv: nDiv != 0"},
		{"local s = UGrid(8, {10}) check(select('#', GridAddMulDiv(s, UGrid(8, {1, 2}), s)) == 0)",
		 "VEX::lua_GridAddMulDiv: Dest Grid Mismatch"},
	});
}

// The quotient is cut toward zero and then wrapped to the cell: 200 * 3 / 2 = 300 becomes 44, and
// 5 * -3 / 2 = -7 becomes 249.
TEST_F(ComputeGridArith, GridMulDivDividesByMultiplyAndShift)
{
	// The product is formed wider than the cell: 20 * 20 / 3 gives 133 although 400 does not fit
	// in 8 bits.
	RunCases({
		{"check(Cells(GridMulDiv(UGrid(8, {5, 200}), 3, 2)) == '7,44' and Cells(GridMulDiv(UGrid(8, {5}), -3, 2)) == '249')", ""},
		{"check(Cells(GridMulDiv(UGrid(8, {1, 0}), -1, 1)) == '255,0' and Cells(GridMulDiv(UGrid(16, {300}), 7, 1)) == '2100')", ""},
		{"check(Cells(GridMulDiv(UGrid(16, {65535, 9}), -5, 3)) == Cells(UGrid(16, {(-109225) & 0xFFFF, (-15) & 0xFFFF})))", ""},
		// Beyond the exact range the product wraps and the multiply-and-shift
		// defines the quotient: 2^62 * ((2^31 + 1) / 3) >> 31 ends in a zero byte.
		{"check(Cells(GridMulDiv(UGrid(8, {9}), 1 << 62, 3)) == '0')", ""},
		{"local s, d = UGrid(8, {5}), UGrid(8, {0}) GridMulDiv(s, d, 2, 2) check(Cells(d) == '5')\n"
		 "check(Cells(GridMulDiv(FGrid({3, -1}), 1, 4)) == '0.75,-0.25' and Cells(GridMulDiv(FGrid({3}), 4, -4)) == '-3')",
		 ""},
		{"local s, g = UGrid(8, {20, 7}), UGrid(8, {20, 3}) check(Cells(GridMulDiv(s, g, 3)) == '133,7')\n"
		 "check(Cells(GridMulDiv(FGrid({3}), FGrid({2}), 4)) == '1.5')",
		 ""},
		{"local s = UGrid(8, {5}) check(rawequal(GridMulDiv(s, 4, 0), s) and Cells(s) == '5')",
		 "VEX::lua_GridMulDiv: nDiv != 0"},
		{"local s = UGrid(8, {5}) check(rawequal(GridMulDiv(s, FGrid({1}), 2), s))",
		 "VEX::lua_GridMulDiv: CheckSameGrids(gSrc, gMul)"},
		{"check(select('#', GridMulDiv(UGrid(8, {5}), UGrid(8, {5, 6}), 2, 1)) == 0)",
		 "VEX::lua_GridMulDiv: Dest Grid Mismatch"},
	});
}

// Integers are compared at full width and the winner is wrapped afterwards. Against 300 the
// minimum keeps 200, while the maximum is 300, stored as 44; against -1 the minimum is stored as
// 255.
TEST_F(ComputeGridArith, GridMinAndMaxCompareWithGridsAndScaledValues)
{
	// The scale divides the value, 7 / 2 = 3 for integers and 5 / 2 = 2.5 for floats. For floats
	// the second operand is taken unless the first compares smaller, so NaN in the first grid
	// gives way to 1 but NaN in the second is kept.
	RunCases({
		{"check(Cells(GridMin(UGrid(8, {4, 200}), 300)) == '4,200' and Cells(GridMax(UGrid(8, {4, 200}), 300)) == '44,44')\n"
		 "check(Cells(GridMin(UGrid(8, {4, 200}), -1)) == '255,255' and Cells(GridMin(UGrid(8, {1, 9}), 7, 2)) == '1,3')\n"
		 "check(Cells(GridMax(UGrid(16, {1, 9}), 10, 2)) == '5,9')",
		 ""},
		{"local nan = 0 / 0 check(Cells(GridMin(FGrid({1, nan, 5}), FGrid({2, 1, nan}))) == '1,1,nan')\n"
		 "check(Cells(GridMax(FGrid({1, 5}), FGrid({2, 1}))) == '2,5' and Cells(GridMax(FGrid({1, 5}), 5, 2)) == '2.5,5')\n"
		 "check(Cells(GridMax(UGrid(8, {1, 250}), UGrid(8, {200, 2}))) == '200,250')",
		 ""},
		{"local s = UGrid(8, {1}) check(rawequal(GridMin(s, 5, 0), s))", "VEX::lua_GridOp2: nScale != 0"},
		{"local s = UGrid(8, {1}) check(rawequal(GridMax(s, UGrid(16, {1})), s))",
		 "VEX::lua_GridOp2: CheckSameGrids(gSrc, gArg)"},
	});
}

// Float halves go to the even multiple: 15 / 10 = 1.5 rounds to 2 and 25 / 10 = 2.5 also to 2, so
// both give 20. Integers drop the remainder, 19 becoming 10. 16777217 has no exact float and is
// already 16777216 in the grid.
TEST_F(ComputeGridArith, GridRoundRoundsIntegersDownAndFloatsToEven)
{
	RunCases({
		{"check(Cells(GridRound(FGrid({2.5, 3.5, -2.5, 0.4, 16777217}))) == '2,4,-2,0,16777216')\n"
		 "check(Cells(GridRound(FGrid({15, 25, 19, -14}), 10)) == '20,20,20,-10')\n"
		 "check(Cells(GridRound(UGrid(8, {19, 20, 255}), 10)) == '10,20,250')",
		 ""},
		{"local s, d = UGrid(8, {7}), UGrid(8, {0}) check(rawequal(GridRound(s, d), d) and Cells(d) == '7')", ""},
		{"local s = UGrid(8, {7}) check(rawequal(GridRound(s, 0), s))", "VEX::lua_GridRound: nGranularity > 0"},
		{"check(select('#', GridRound(UGrid(8, {7}), UGrid(8, {1, 2}))) == 0)", "VEX::lua_GridRound: Dest Grid Mismatch"},
	});
}

// Zero of either sign counts as false and NaN as true in the logic functions, but NaN lies outside
// any mask or band.
TEST_F(ComputeGridArith, MasksBandsAndLogicGiveOnesAndZeros)
{
	// One bound masks equal cells, two an inclusive range, and a scale divides both: 3 and 6 by 2
	// select floats from 1.5 to 3. GridBand keeps the cell's value instead of 1; on unsigned cells
	// it leaves out the lower bound, so 3 becomes 0 there but stays 3 in a float grid.
	RunCases({
		{"check(Cells(GridMask(UGrid(8, {4, 5, 6}), 5)) == '0,1,0' and Cells(GridMask(UGrid(8, {2, 3, 6, 7}), 3, 6)) == '0,1,1,0')\n"
		 "check(Cells(GridMask(UGrid(8, {2, 3, 4}), 3, 6, 2)) == '1,1,0')\n"
		 "check(Cells(GridMask(FGrid({1.4, 1.5, 3, 3.5, 0 / 0}), 3, 6, 2)) == '0,1,1,0,0')\n"
		 "check(Cells(GridMask(FGrid({2, 2.5}), 5, 5, 2)) == '0,1')",
		 ""},
		{"local s = UGrid(8, {1}) check(rawequal(GridMask(s, 3, 6, 0), s) and Cells(s) == '1')", "VEX::lua_GridMask: scale > 0"},
		{"check(select('#', GridMask(UGrid(8, {1}), UGrid(8, {1, 1}), 5)) == 0)", "VEX::lua_GridMask: Dest Grid Mismatch"},
		{"check(Cells(GridBand(UGrid(8, {3, 4, 6, 7}), 3, 6)) == '0,4,6,0' and Cells(GridBand(FGrid({3, 4, 6, 7}), 3, 6)) == '3,4,6,0')\n"
		 "check(Cells(GridBand(UGrid(16, {1, 2, 3}), 2, 4, 2)) == '0,2,0' and Cells(GridBand(FGrid({-0.0, 0 / 0}), -1, 1)) == '-0,0')",
		 ""},
		{"check(Cells(GridNot(UGrid(8, {0, 7}))) == '1,0' and Cells(GridNot(FGrid({-0.0, 0 / 0, 2}))) == '1,0,0')\n"
		 "check(Cells(GridAnd(FGrid({0 / 0, 0}), FGrid({1, 1}))) == '1,0' and Cells(GridOr(FGrid({0}), FGrid({-0.0}))) == '0')\n"
		 "check(Cells(GridXor(UGrid(8, {3, 3, 0}), UGrid(8, {5, 0, 0}))) == '0,1,0')\n"
		 "local s, d = UGrid(16, {0, 9}), UGrid(16, {7, 7}) GridOr(s, d, UGrid(16, {0, 0})) check(Cells(d) == '0,1')",
		 ""},
		{"local s = UGrid(8, {1}) check(rawequal(GridAnd(s, FGrid({1})), s))", "VEX::lua_GridLogic: CheckSameGrids(gSrc, gRef)"},
		{"check(select('#', GridNot(UGrid(8, {1}), UGrid(8, {1, 1}))) == 0)", "VEX::lua_GridNot: Dest Grid Mismatch"},
	});
}

} // namespace
