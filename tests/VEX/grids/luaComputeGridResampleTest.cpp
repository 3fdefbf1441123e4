// Compute-grid resampling, extending and perturbation through the script
// functions: sizes, modes, the forms each reads and what it reports.
#include "tests/VEX/grids/computeGridTestSupport.h"

namespace {

using ComputeGridResample = test::ComputeGridScript;

// GridEquals-style failures differ in what they return, and the checks rely on it. A refused size
// or grid gives one nil, an unreadable argument gives no value at all, and an unsupported grid
// kind still gives a result. Comparing a call with nil accepts both of the first two, so
// table.pack and select('#') are used where the number of values matters.
TEST_F(ComputeGridResample, ResampleSizesFormsAndSampling)
{
	// A request for the size the source already has hands back the source itself, and the last
	// flag set to true forces a separate grid with equal cells. The size limit is exclusive, so a
	// height of 16384 is refused. In the bilinear case the three samples of {0, 4} fall at 0, 0.5
	// and 1, which gives 0, 2 and 4.
	RunCases({
		{"local s = UGrid(8, {1, 2, 3, 4}, 2) check(rawequal(GridResample(s, 2, 2), s) and rawequal(GridResample(s, 2), s))\n"
		 "local c = GridResample(s, 2, 0, true, false, true) check(not rawequal(c, s) and Cells(c) == Cells(s))\n"
		 "check(rawequal(GridResample(s, s), s))",
		 ""},
		// Nearest by the rounding rule, a height of 1 sampling row 0; bilinear
		// between corner-aligned samples.
		{"check(Cells(GridResample(FGrid({1, 2, 3}), 5, 1, false)) == '1,2,2,3,3')\n"
		 "check(Cells(GridResample(UGrid(16, {1, 2, 3}), 5, 1, false)) == '1,2,2,3,3')\n"
		 "check(Cells(GridResample(FGrid({0, 4}), 3, 1)) == '0,2,4')\n"
		 "local d = FGrid({9, 9, 9}) check(rawequal(GridResample(FGrid({0, 4}), d), d) and Cells(d) == '0,2,4')",
		 ""},
		{"local t = table.pack(GridResample(FGrid({1}), 0)) check(t.n == 1 and t[1] == nil)",
		 "VEX::lua_GridResample: sizeX != 0"},
		{"check(GridResample(FGrid({1}), 2, -1) == nil)", "VEX::lua_GridResample: Invalid Parameter"},
		{"check(GridResample(FGrid({1}), 100000) == nil)", "VEX::lua_GridResample: width < 16*1024 && height < 16*1024"},
		{"check(GridResample(FGrid({1}), 2, 16384) == nil)", "VEX::lua_GridResample: width < 16*1024 && height < 16*1024"},
		{"check(GridResample(FGrid({1}), UGrid(8, {1})) == nil)",
		 "VEX::lua_GridResample: gDst->GetPersistID() == gSrc->GetPersistID()"},
		{"check(GridResample(FGrid({}, 0), 2) == nil)", "VEX::lua_GridResample: gSrc->m_width && gSrc->m_height"},
		{"check(GridResample(NewGrid(2, 2, 1), 3) ~= nil)", "VEX::lua_GridResample: Grid Type Not Supported"},
		{"check(select('#', GridResample(FGrid({1}), 'x')) == 0)", "VEX::lua_GridResample: Expected number"},
	});
}

// Mode 2 centres the source, mode 1 repeats its border cells outward, and without a mode it sits
// at the top left with zeros around it. Unlike GridResample, which returns a grid passed as its
// own destination, GridExtend refuses that call.
TEST_F(ComputeGridResample, ExtendPlacesTheSourceByMode)
{
	// Centring 4 cells in 10 starts at (10 - 4) / 2 = 3, so value 1 lands on (3, 3) and 16 on (6,
	// 6). With a 2 by 2 destination the same sum is (2 - 4) / 2 = -1, which crops to the middle
	// cells 6, 7, 10 and 11.
	RunCases({
		{"local s = UGrid(8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 4)\n"
		 "local e = GridExtend(s, 10, 10, 2) check(GridGet(e, 3, 3) == 1 and GridGet(e, 6, 6) == 16 and GridGet(e, 2, 2) == 0)\n"
		 "e = GridExtend(s, 10, 0, 1) check(GridGet(e, 9, 0) == 4 and GridGet(e, 0, 9) == 13 and GridGet(e, 9, 9) == 16)\n"
		 "e = GridExtend(s, 10) check(GridGet(e, 3, 3) == 16 and GridGet(e, 9, 9) == 0)\n"
		 "local d = UGrid(8, {0, 0, 0, 0}, 2) check(rawequal(GridExtend(s, d, 2), d) and Cells(d) == '6,7,10,11')",
		 ""},
		{"local s = UGrid(8, {1}) check(GridExtend(s, s) == nil)", "VEX::lua_GridExtend: gDst != gSrc"},
		{"check(GridExtend(UGrid(8, {1}), 0) == nil)", "VEX::lua_GridExtend: sizeX != 0"},
		{"check(GridExtend(UGrid(8, {1}), -2) == nil)", "VEX::lua_GridExtend: Invalid Parameter"},
		{"check(GridExtend(UGrid(8, {1}), 100000, 100000) == nil)", "VEX::lua_GridExtend: width < 16*1024 && height < 16*1024"},
		{"check(GridExtend(UGrid(8, {1}), UGrid(8, {}, 0)) == nil)", "VEX::lua_GridExtend: gDst->m_width && gDst->m_height"},
	});
}

// With the displacement of -2, cells 0 to 3 read positions -2, -1, 0 and 1. Clamping turns these
// into 0, 0, 0, 1 and so 1,1,1,2; mirroring turns them into 2, 1, 0, 1 and so 3,2,1,2, the border
// cell not being repeated. Without a mode the end cells keep their values and the inner two take
// their left neighbour's. The displacement grids must match the source, and a mismatch is reported
// while a grid is still returned.
TEST_F(ComputeGridResample, PerturbMovesCellsByTheDisplacementGrids)
{
	// Scale 2, amount 1 on a 4-cell row: Ax = 2; x cells 0 move left by the
	// most, y cells s / 2 (= 1) stay.
	RunCases({
		{"local s, x, y = UGrid(8, {1, 2, 3, 4}), UGrid(8, {0, 0, 0, 0}), UGrid(8, {1, 1, 1, 1})\n"
		 "check(Cells(GridPerturb(s, x, y, 1, 2, 'clamp')) == '1,1,1,2')\n"
		 "check(Cells(GridPerturb(s, x, y, 1, 2, 'MIRROR')) == '3,2,1,2')\n"
		 "check(Cells(GridPerturb(s, x, y, 1, 2)) == '1,1,2,4' and Cells(GridPerturb(s, x, y)) == '1,2,3,4')\n"
		 "local f = FGrid({1, 2, 3, 4}) check(Cells(GridPerturb(f, FGrid({0, 0, 0, 0}), FGrid({1, 1, 1, 1}), 1, 2, 'clamp')) == '1,1,1,2')\n"
		 "local d = UGrid(8, {0, 0, 0, 0}) check(rawequal(GridPerturb(s, d, x, y, 1, 2, 'clamp'), d) and Cells(d) == '1,1,1,2')\n"
		 "check(Cells(GridPerturb(s, UGrid(8, {9, 9, 9, 9}), y, 3, 2, 'mirror')) == '1,1,1,1')",
		 ""},
		{"local s = UGrid(8, {1}) check(rawequal(GridPerturb(s, s, s, s), nil))",
		 "VEX::lua_GridPerturb: Different Dest Grid Expected"},
		{"local s = UGrid(8, {1}) check(GridPerturb(s, s, s, 1, 0) ~= nil)", "VEX::lua_GridPerturb: nScale > 0"},
		{"local s = UGrid(8, {1}) check(GridPerturb(s, UGrid(8, {1, 1}), s) ~= nil)",
		 "VEX::lua_GridPerturb: CheckSameGrids(gSrc, gPerturbX)"},
		{"local s = UGrid(8, {1}) check(GridPerturb(s, s, FGrid({1})) ~= nil)",
		 "VEX::lua_GridPerturb: CheckSameGrids(gSrc, gPerturbY)"},
		{"local s = UGrid(8, {1}) check(select('#', GridPerturb(s, s, s, 1, 1, {})) == 0)",
		 "VEX::lua_GridPerturb: Expected string"},
	});
}

} // namespace
