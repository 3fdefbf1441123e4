// Compute-grid neighbourhood operations through the script functions: the
// 3 x 3 filter, edges, outlines, smoothing, dilation and erosion.
#include "tests/VEX/grids/computeGridTestSupport.h"

namespace {

using ComputeGridNeighbour = test::ComputeGridScript;

// Border cells repeat outwards, so a corner counts more than once: the 9 at (1, 0) is seen four
// times from its own cell, giving 36 / 9 = 4, and twice from (0, 0), giving 2. A divisor of 0 or
// none means the sum of the weights, which must be positive.
TEST_F(ComputeGridNeighbour, FilterClampsTheBorderAndKeepsTheRange)
{
	// The true flag stretches the result back to the source's range: 2, 4, 1, 2 spans 1 to 4 and
	// becomes 3, 9, 0, 3 over 0 to 9. Weights run row by row, so the fourth one reads the left
	// neighbour.
	RunCases({
		{"local box = {1, 1, 1, 1, 1, 1, 1, 1, 1} local s = FGrid({0, 9, 0, 0}, 2)\n"
		 "check(Cells(GridFilter(s, box)) == '2,4,1,2' and Cells(GridFilter(s, box, 0, true)) == '3,9,0,3')\n"
		 "local d = FGrid({0, 0, 0, 0}, 2) check(rawequal(GridFilter(s, d, box, 18), d) and Cells(d) == '1,2,0.5,1')\n"
		 "check(Cells(GridFilter(FGrid({4, 4}), {0, 0, 0, 0, 2, 0, 0, 0, 0}, 1, true)) == '4,4')\n"
		 "check(Cells(GridFilter(FGrid({1, 2, 3}), {0, 0, 0, 1, 0, 0, 0, 0, 0})) == '1,1,2')",
		 ""},
		{"local s, d = FGrid({1}), FGrid({7}) check(rawequal(GridFilter(s, d, {1, -1, 0, 0, 0, 0, 0, 0, 0}), d) and Cells(d) == '7')",
		 "VEX::lua_GridFilter: div > 0"},
		{"check(GridFilter(FGrid({1}), {1, 1, 1, 1, 1, 1, 1, 1}) ~= nil)", "VEX::lua_GridFilter: tFilter.Count() >= 9"},
		{"check(GridFilter(FGrid({1}), {1, 1, 1, 1, 'x', 1, 1, 1, 1}) ~= nil)",
		 "VEX::lua_GridFilter: tFilter.RawGet(i + 1, filter[i])"},
		{"check(GridFilter(UGrid(8, {1}), {1, 1, 1, 1, 1, 1, 1, 1, 1}) ~= nil)",
		 "VEX::lua_GridFilter: gSrc->GetPersistID() == MOR::ComputeGrid<float>::PersistID"},
		{"check(select('#', GridFilter(FGrid({1}), 5)) == 0)",
		 "VEX::lua_GridFilter: Expected table"},
	});
}

// A cell is marked 1 if it is strictly less than its neighbours and 0 otherwise. A comparison with
// NaN is false, so neither NaN nor the cell beside it is marked.
TEST_F(ComputeGridNeighbour, EdgesMarkLocalMinimaAndSeeEarlierResultsInPlace)
{
	// In place, 1, 2, 0 becomes 1, 0, 0: the middle cell is already 0 when the last one is tested,
	// so the last is no longer strictly less. A separate destination gives 1, 0, 1.
	RunCases({
		{"local g = UGrid(8, {5, 5, 5, 5, 0, 5, 5, 5, 5}, 3) check(Cells(GridEdge(g, UGrid(8, {9, 9, 9, 9, 9, 9, 9, 9, 9}, 3))) == '0,0,0,0,1,0,0,0,0')\n"
		 "check(Cells(GridEdge(FGrid({1, 2, 0}), FGrid({0, 0, 0}))) == '1,0,1')\n"
		 "local f = FGrid({1, 2, 0}) check(rawequal(GridEdge(f), f) and Cells(f) == '1,0,0')\n"
		 "check(Cells(GridEdge(FGrid({0 / 0, 1}), FGrid({7, 7}))) == '0,0')",
		 ""},
		{"check(select('#', GridEdge(UGrid(8, {1}), UGrid(8, {1, 1}))) == 0)", "VEX::lua_GridEdge: Dest Grid Mismatch"},
	});
}

// The 5 x 5 block has 16 border cells inside. Outside, five cells touch each side and the four
// diagonal corners are left out, making 20.
TEST_F(ComputeGridNeighbour, OutlinesTraceTheInnerAndOuterBorder)
{
	// The ones helper counts marked cells through the replacement count of gsub. The edge of the
	// grid itself is no outline, so a grid full of ones gives zeros.
	RunCases({
		{"local function ones(g) local _, n = Cells(g):gsub('1', '') return n end\n"
		 "local g = NewComputeGrid(9, 9, 'u', 8) GridDrawBox(g, box(2, 2, 7, 7), 1)\n"
		 "check(ones(GridOutline(g, true)) == 16 and ones(GridOutline(g)) == 20 and ones(GridOutline(g, nil)) == 20)\n"
		 "local d = NewComputeGrid(9, 9, 'u', 8) check(rawequal(GridOutline(g, d, true), d) and ones(d) == 16)\n"
		 "check(Cells(GridOutline(FGrid({1, 1, 1}))) == '0,0,0')",
		 ""},
		{"check(select('#', GridOutline(UGrid(8, {1}), UGrid(8, {1, 1}))) == 0)", "VEX::lua_GridOutline: Dest Grid Mismatch"},
		{"local g = UGrid(8, {1}) check(select('#', GridOutline(g, g)) == 0)",
		 "VEX::lua_GridOutline: Different Dest Grid Expected"},
		{"check(select('#', GridOutline(UGrid(8, {1}), 3)) == 0)", "VEX::lua_GridOutline: Expected boolean or nil"},
	});
}

// The fast method needs both sides to be powers of two, hence 4 x 4 here and a report for 100 x
// 100. The result is a new grid.
TEST_F(ComputeGridNeighbour, SmoothKeepsFlatGridsAndChecksItsArguments)
{
	RunCases({
		{"local g = NewComputeGrid(4, 4, 'f') GridFill(g, 3) check(GridIsFlat(GridSmooth(g, 2, true, true)))\n"
		 "local s = GridSmooth(g, 1) check(GridIsFlat(s) and GridGet(s, 2, 2) == 3 and not rawequal(s, g))",
		 ""},
		{"local g = NewComputeGrid(100, 100, 'f') check(GridSmooth(g, 1, true) ~= nil)",
		 "VEX::lua_GridSmooth: !bFast || IsPowerOf2(gSrc->m_width) && IsPowerOf2(gSrc->m_height)"},
		{"check(GridSmooth(FGrid({1}), 0) ~= nil)", "VEX::lua_GridSmooth: nDegree > 0"},
	});
}

// Each cell takes the largest or smallest value around it, diagonals included.
TEST_F(ComputeGridNeighbour, DilateAndErodeGrowAndShrinkMasks)
{
	// One centre cell grows to a 3 x 3 block and shrinks back. Cells beyond the border do not
	// count as 0 in erosion: 1, 2, 3, 4 in a 2 x 2 grid becomes all 1. Both functions report under
	// the name lua_GridMorph.
	RunCases({
		{"local g = UGrid(8, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5)\n"
		 "local d = GridDilate(g) check(Cells(d) == '0,0,0,0,0,0,1,1,1,0,0,1,1,1,0,0,1,1,1,0,0,0,0,0,0')\n"
		 "check(Cells(GridErode(d)) == Cells(g))\n"
		 "local e = UGrid(8, {0, 0, 0, 0}, 2) check(rawequal(GridErode(UGrid(8, {1, 2, 3, 4}, 2), e), e) and Cells(e) == '1,1,1,1')",
		 ""},
		{"check(GridDilate(FGrid({1})) ~= nil)",
		 "VEX::lua_GridMorph: gSrc->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID"},
		{"check(select('#', GridErode(UGrid(8, {1}), UGrid(8, {1}), 1)) == 0)",
		 "VEX::lua_GridMorph: Invalid Number of Arguments"},
	});
}

} // namespace
