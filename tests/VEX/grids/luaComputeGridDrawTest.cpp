// Compute-grid drawing through the script functions: columns, boxes, soft
// circles, painting through masks, fills and frames.
#include "tests/VEX/grids/computeGridTestSupport.h"

namespace {

using ComputeGridDraw = test::ComputeGridScript;

// Column values run down from the start cell and wrap to the top, so 265, 4, 5 from (2, 1) in a
// grid of height 3 land on rows 1, 2 and 0, with 265 stored as 9. Entries that are not numbers
// still use up a row but leave its cell alone, and infinity is stored as 0.
TEST_F(ComputeGridDraw, ColumnsAndBoxesWriteOnlyTheirCells)
{
	// The box maximum is exclusive and the box is clipped to the grid: box(-1, 1, 2, 9) on a 3 x 2
	// grid touches just x = 0 and 1 in row 1. Inverted boxes and boxes outside the grid draw
	// nothing. A column is stricter: its start cell must lie inside the grid, even though later
	// values wrap.
	RunCases({
		{"local g = UGrid(8, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 3) check(select('#', GridDrawColumn(g, 1, 1, 9)) == 0)\n"
		 "check(Cells(g) == '0,0,0,0,9,0,0,0,0')\n"
		 "GridDrawColumn(g, 2, 1, 265, 4, 5) check(Cells(g) == '0,0,5,0,9,9,0,0,4')\n"
		 "GridDrawColumn(g, 0, 0, 1, 'x', nil) check(Cells(g) == '1,0,5,0,9,9,0,0,4')\n"
		 "GridDrawColumn(g, 0, 1, 2, nil, 1 / 0) check(Cells(g) == '0,0,5,2,9,9,0,0,4')",
		 ""},
		{"local g = UGrid(8, {0, 0, 0, 0, 0, 0}, 3) GridDrawBox(g, box(-1, 1, 2, 9), 257) check(Cells(g) == '0,0,0,1,1,0')\n"
		 "GridDrawBox(g, box(0, 0, 3, 2), 7) check(Cells(g) == '7,7,7,7,7,7')\n"
		 "GridDrawBox(g, box(2, 0, 1, 2), 1) GridDrawBox(g, box(5, 0, 9, 2), 1) check(Cells(g) == '7,7,7,7,7,7')",
		 ""},
		{"check(GridDrawColumn(UGrid(8, {0, 0}), 2, 0, 1) == nil)", "VEX::lua_GridDrawColumn: x >= 0 && x < w"},
		{"check(GridDrawColumn(UGrid(8, {0, 0}), 0, -1, 1) == nil)", "VEX::lua_GridDrawColumn: y >= 0 && y < h"},
		{"check(select('#', GridDrawColumn(UGrid(8, {0}), 0, 0, nil)) == 0)", "VEX::lua_GridDrawColumn: Expected number"},
		{"check(select('#', GridDrawColumn(UGrid(8, {0}), 0, 0)) == 0)",
		 "VEX::lua_GridDrawColumn: Invalid Number of Arguments"},
		{"check(GridDrawColumn(UGrid(16, {0}), 0, 0, 1) == nil)",
		 "VEX::lua_GridDrawColumn: g->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID"},
		{"check(select('#', GridDrawBox(UGrid(8, {0}), box(0, 0, 1, 1), 1, nil)) == 0)",
		 "VEX::lua_GridDrawBox: Invalid Number of Arguments"},
		{"check(select('#', GridDrawBox(UGrid(8, {0}), point(0, 0), 1)) == 0)", "VEX::lua_GridDrawBox: Expected box"},
		{"check(GridDrawBox(FGrid({0}), box(0, 0, 1, 1), 1) == nil)",
		 "VEX::lua_GridDrawBox: g->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID"},
	});
}

// Cell coordinates are multiplied by nTile before they are compared with the centre, which is not
// scaled. With nTile 3 and centre (1, 0), cell (1, 1) sits at (3, 3), giving 2 * 2 + 3 * 3 = 13,
// within 4 * 4 but outside 3 * 3. Cell (2, 0) sits at (6, 0), giving 25, and is left out.
TEST_F(ComputeGridDraw, CirclesRoundTheRadiusAndBlendTheRing)
{
	// Each operation blends between the old cell and its full result by k / falloff, in the cell
	// type. Integer GridCircleMul blends the factor, not the product: at k = 3 it is 1 + 2 * 3 / 4
	// = 2, so 10 becomes 20. GridCircleMax moves 50 toward 100 by 37, giving 87, and GridCircleMin
	// moves it toward 0 by 37, giving 13. Values wrap, so 70000 is stored as 4464 in 16 bits, and
	// GridCircleEq wraps its argument the same way before comparing. Failed checks return false,
	// while wrong arguments return nothing.
	RunCases({
		// nTile 3 rounds nRadius 3 up to 4: (1, 1) at distance^2 13 is inside.
		{"local g = UGrid(8, {0, 0, 0, 0, 0, 0}, 3) check(GridCircleSet(g, 1, 1, 0, 3, 0, 3) == true)\n"
		 "check(Cells(g) == '1,1,0,1,1,0')\n"
		 "local p = UGrid(8, {0, 0, 0, 0, 0, 0}, 3) GridCircleSet(p, 1, point(1, 0), 3, 0, 3) check(Cells(p) == Cells(g))",
		 ""},
		// Falloff 0 includes the cells at exactly R; a falloff leaves them alone.
		{"local g = UGrid(8, {0, 0, 0, 0, 0}) GridCircleSet(g, 1, 2, 0, 2) check(Cells(g) == '1,1,1,1,1')\n"
		 "g = UGrid(8, {0, 0, 0, 0, 0}) GridCircleSet(g, 8, 2, 0, 2, 1) check(Cells(g) == '0,8,8,8,0')",
		 ""},
		// Ring weights k = R - isqrt(D) over falloff 4, one row from the centre.
		{"local g = UGrid(8, {0, 0, 0, 0, 0}) GridCircleSet(g, 100, 0, 0, 4, 4) check(Cells(g) == '100,75,50,25,0')\n"
		 "g = FGrid({0, 0, 0, 0, 0}) GridCircleSet(g, 100, 0, 0, 4, 4) check(Cells(g) == '100,75,50,25,0')\n"
		 "g = UGrid(8, {10, 10, 10, 10, 10}) GridCircleMul(g, 3, 0, 0, 4, 4) check(Cells(g) == '30,20,20,10,10')\n"
		 "g = UGrid(16, {50, 50, 50, 50, 50}) GridCircleMax(g, 100, 0, 0, 4, 4) check(Cells(g) == '100,87,75,62,50')\n"
		 "g = UGrid(16, {50, 50, 50, 50, 50}) GridCircleMin(g, 0, 0, 0, 4, 4) check(Cells(g) == '0,13,25,38,50')\n"
		 "g = FGrid({1, 1, 1, 1, 1}) GridCircleAdd(g, 2, 0, 0, 4, 4) check(Cells(g) == '3,2.5,2,1.5,1')",
		 ""},
		{"local g = UGrid(8, {250, 250}) GridCircleAdd(g, 10, 0, 0, 1) check(Cells(g) == '4,4')", ""},
		{"local g = UGrid(16, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 3) GridCircleSet(g, 70000, 1, 1, 1)\n"
		 "check(GridCircleEq(g, 70000, 1, 1, 1) == true) check(Cells(g) == '0,4464,0,4464,4464,4464,0,4464,0')\n"
		 "g = FGrid({1, 1, 1}) GridCircleSet(g, 5, 0, 0, 2)\n"
		 "check(GridCircleEq(g, 5, 0, 0, 2)) g = GridFill(g, 0) check(not GridCircleEq(g, 5, 0, 0, 2))",
		 ""},
		{"check(GridCircleSet(UGrid(8, {0}), 1, 0, 0, 1, 0, 2) == false)", "VEX::lua_GridCircle: nRadius >= nTile"},
		{"check(GridCircleEq(UGrid(8, {0}), 1, 0, 0, 1, 0, 0) == false)", "VEX::lua_GridCircle: nTile > 0"},
		{"check(GridCircleSet(NewGrid(2, 2, 1), 1, 0, 0, 1) == false)", "VEX::lua_GridCircle: Grid Type Not Supported"},
		{"check(select('#', GridCircleSet(UGrid(8, {0}), 1, 0, 0)) == 0)", "VEX::lua_GridCircle: Expected point"},
		{"check(select('#', GridCircleSet(UGrid(8, {0}), 1, point(0, 0))) == 0)",
		 "VEX::lua_GridCircle: Invalid Number of Arguments"},
	});
}

// The value is divided by the scale, truncating toward zero in integer grids: 7 / 2 is 3, and -7 /
// 2 is -3, stored as 65533 in 16 bits. Float grids keep 3.5.
TEST_F(ComputeGridDraw, PaintAndFillScaleTheValueInTheCellType)
{
	// A cell is painted where the mask is nonzero, and NaN counts as nonzero. With a destination,
	// the unmasked cells are copied from the source, which stays unchanged. The scale must survive
	// conversion to the cell type: 256 becomes 0 in 8 bits and 65536 becomes 0 in 16 bits, so both
	// are reported as a math error before a cell is written.
	RunCases({
		{"check(Cells(GridFill(UGrid(8, {0, 0}), 7, 2)) == '3,3' and Cells(GridFill(UGrid(16, {0}), 7, 2)) == '3')\n"
		 "check(Cells(GridFill(FGrid({0, 0, 0, 0, 0}), 7, 2)) == '3.5,3.5,3.5,3.5,3.5')\n"
		 "check(Cells(GridFill(UGrid(8, {0}), -1)) == '255' and Cells(GridFill(UGrid(16, {0}), -7, 2)) == '65533')",
		 ""},
		{"local s, m, d = UGrid(8, {1, 2, 3}), UGrid(8, {0, 4, 0}), UGrid(8, {0, 0, 0})\n"
		 "check(rawequal(GridPaint(s, d, m, 9), d) and Cells(d) == '1,9,3' and Cells(s) == '1,2,3')\n"
		 "GridPaint(s, UGrid(8, {0, 0, 0}), 9) check(Cells(s) == '1,2,3')\n"
		 "check(rawequal(GridPaint(s, m, 9, 2), s) and Cells(s) == '1,4,3')\n"
		 "local f = FGrid({1, 2}) GridPaint(f, FGrid({0 / 0, 0}), 3, 2) check(Cells(f) == '1.5,2')",
		 ""},
		{"local g = UGrid(8, {1}) check(rawequal(GridFill(g, 7, 256), g) and Cells(g) == '1')", "VEX::lua_GridFill: Math Error"},
		{"local g = UGrid(16, {1}) check(rawequal(GridPaint(g, UGrid(16, {1}), 7, 65536), g) and Cells(g) == '1')",
		 "VEX::lua_GridPaint: Math Error"},
		{"local g = UGrid(8, {1}) check(rawequal(GridFill(g, 7, 0), g) and Cells(g) == '1')", "VEX::lua_GridFill: scale > 0"},
		{"local g = UGrid(8, {1}) check(rawequal(GridPaint(g, UGrid(8, {1, 1}), 7), g) and Cells(g) == '1')",
		 "VEX::lua_GridPaint: CheckSameGrids(gSrc, gMask)"},
		{"local g = UGrid(8, {1}) check(rawequal(GridPaint(g, g, 7, -1), g))", "VEX::lua_GridPaint: scale > 0"},
		{"check(select('#', GridPaint(UGrid(8, {1}), UGrid(8, {1, 1}), UGrid(8, {1}), 7)) == 0)",
		 "VEX::lua_GridPaint: Dest Grid Mismatch"},
		{"check(select('#', GridFill(UGrid(8, {1}))) == 0)", "VEX::lua_GridFill: Invalid Number of Arguments"},
		{"local g = NewGrid(2, 2, 1) check(rawequal(GridFill(g, 1), g))", "VEX::lua_GridFill: Grid Type Not Supported"},
	});
}

// Band width and value default to 1 and 0. The inner cells keep the source values, copied over
// when a destination is given.
TEST_F(ComputeGridDraw, FramesSetTheBorderBands)
{
	// In the 4 x 3 grid just (1, 1) and (2, 1) lie inside a band of width 1. Width 3 on a 4 x 4
	// grid makes opposite bands overlap and cover every cell, which must not write outside the
	// grid, and width 0 changes nothing.
	RunCases({
		{"local g = UGrid(8, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 4) check(rawequal(GridFrame(g), g))\n"
		 "check(Cells(g) == '0,0,0,0,0,1,1,0,0,0,0,0')\n"
		 "local d = UGrid(8, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4) check(rawequal(GridFrame(UGrid(8, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 4), d, 1, 2), d))\n"
		 "check(Cells(d) == '2,2,2,2,2,5,5,2,2,2,2,2')",
		 ""},
		{"local g = FGrid({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 4) GridFrame(g, 3, 6)\n"
		 "check(Cells(g) == '6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6')\n"
		 "GridFrame(g, 0, 1) check(Cells(g) == '6,6,6,6,6,6,6,6,6,6,6,6,6,6,6,6')",
		 ""},
		{"check(select('#', GridFrame(UGrid(8, {1}), UGrid(8, {1, 1}))) == 0)", "VEX::lua_GridFrame: Dest Grid Mismatch"},
		{"local g = NewGrid(2, 2, 1) check(rawequal(GridFrame(g), g))", "VEX::lua_GridFrame: Grid Type Not Supported"},
	});
}

} // namespace
