// Compute-grid value mapping and cell functions through the script
// functions.
#include "tests/VEX/grids/computeGridTestSupport.h"

namespace {

using ComputeGridMap = test::ComputeGridScript;

// The float cells 0, 1, ..., 99.
constexpr char kRamp[] = "local ramp = {} for i = 0, 99 do ramp[i + 1] = i end local g = FGrid(ramp, 10)\n";

// The fraction is given over a scale, 100 by default, and the last argument multiplies the level
// before it is truncated. On the ramp the level for 50 lies just under 50, hence 49 plain and 499
// with factor 10. A flat grid or one holding infinity has no usable range: that is a math error
// and gives 0, while a bad fraction gives nil.
TEST_F(ComputeGridMap, GridLevelFindsTheLevelBelowAFraction)
{
	// A std::string is needed because two character pointers cannot be joined with +.
	const std::string ramp = kRamp;
	// The strings built with ramp + ... are temporaries that live until this statement ends, so
	// their c_str() pointers are valid during the RunCases call but not after it.
	RunCases({
		{(ramp + "check(GridLevel(g, 50) == 49 and GridLevel(g, 0) == 0 and GridLevel(g, 100) == 99)\n"
				 "check(GridLevel(g, 50, 100, 10) == 499 and GridLevel(UGrid(8, {0, 10, 20, 30}), 1, 2) == 20)")
			 .c_str(),
		 ""},
		{(ramp + "check(GridLevel(g, 101) == nil)").c_str(), "VEX::lua_GridLevel: frac >= 0 && frac <= frac_scale"},
		{"check(GridLevel(UGrid(8, {1}), 1, 0) == nil)", "VEX::lua_GridLevel: frac_scale > 0"},
		{"check(GridLevel(FGrid({3, 3}), 50) == 0)", "VEX::lua_GridLevel: Math Error"},
		{"check(GridLevel(FGrid({1, 1 / 0}), 50) == 0)", "VEX::lua_GridLevel: Math Error"},
	});
}

// Results are computed in a wider range and then stored in the cell type, so they truncate and
// wrap: 15 in 10 to 20 maps to 127, and GridRemap extends 20 past its range to 300, stored as 44
// in 8 bits but kept as 300 in a float grid. GridInvert mirrors around the grid's own range,
// minimum + maximum - value, so 130 in 100 to 200 becomes 170.
TEST_F(ComputeGridMap, NormalizeRemapInvertAndClampMapValues)
{
	// A flat grid normalizes to the first target value, and a reversed target such as 20 to 0 is
	// allowed. Scales divide the end points in the cell type, so old values 1 and 2 with scale 5
	// both become 0 and are refused as equal. GridClamp uses its scale differently by type: with
	// 2, the 8-bit cell 7 is multiplied to 14 and then clamped to 10..20, whereas float cells are
	// held against 5..10, so 30 becomes 10. NaN passes through.
	RunCases({
		{"check(Cells(GridNormalize(UGrid(8, {10, 15, 20}), 0, 255)) == '0,127,255')\n"
		 "check(Cells(GridNormalize(UGrid(8, {7, 7}), 3, 9)) == '3,3' and Cells(GridNormalize(UGrid(8, {1, 2}), 0, 0)) == '0,0')\n"
		 "check(Cells(GridNormalize(UGrid(16, {0, 10}), 20, 0, 2)) == '10,0' and Cells(GridNormalize(FGrid({1, 3}), 0, 1, 4)) == '0,0.25')",
		 ""},
		{"local s = UGrid(8, {1, 2}) check(rawequal(GridNormalize(s, 0, 255, 256), s) and Cells(s) == '1,2')",
		 "VEX::lua_GridNormalize: Math Error"},
		{"check(Cells(GridRemap(UGrid(8, {5, 20, 0}), 0, 10, 100, 200)) == '150,44,100')\n"
		 "check(Cells(GridRemap(FGrid({5, 20}), 0, 10, 100, 200)) == '150,300' and Cells(GridRemap(UGrid(8, {4}), 0, 20, 0, 10, 2)) == '2')\n"
		 "local s, d = UGrid(8, {9}), UGrid(8, {0}) GridRemap(s, d, 0, 10, 0, 10) check(Cells(d) == '9')",
		 ""},
		{"local s = UGrid(8, {1}) check(rawequal(GridRemap(s, 10, 10, 0, 1), s))", "VEX::lua_GridRemap: old_v1 != old_v2"},
		{"local s = UGrid(8, {1}) check(rawequal(GridRemap(s, 1, 2, 0, 1, 5), s) and Cells(s) == '1')",
		 "VEX::lua_GridRemap: old_v1 != old_v2"},
		{"check(Cells(GridInvert(UGrid(8, {100, 150, 130, 200}))) == '200,150,170,100' and Cells(GridInvert(FGrid({-1, 3}))) == '3,-1')\n"
		 "local s, d = UGrid(8, {4, 4}), UGrid(8, {0, 0}) GridInvert(s, d) check(Cells(d) == '4,4')",
		 ""},
		{"check(Cells(GridClamp(UGrid(8, {5, 15, 30}), 10, 20)) == '10,15,20' and Cells(GridClamp(UGrid(8, {7, 30}), 10, 20, 2)) == '14,20')\n"
		 "check(Cells(GridClamp(FGrid({7, 30, 0 / 0}), 10, 20, 2)) == '7,10,nan' and Cells(GridClamp(UGrid(16, {3, 9}), -5, 70000)) == '3,9')\n"
		 "check(Cells(GridClamp(UGrid(8, {3}), 300, 400)) == '44')",
		 ""},
		{"local s = UGrid(8, {1}) check(rawequal(GridClamp(s, 20, 10), s))", "VEX::lua_GridClamp: min <= max"},
	});
}

// The replacement may be a number, a grid read at the same cell, or a table keyed by cell value.
// Cells without an entry keep their value unless a default follows the table.
TEST_F(ComputeGridMap, GridReplaceByValueGridAndMap)
{
	// The searched value is converted to the cell type, so 256 matches 0 in an 8-bit grid. Float
	// cells are truncated to find their key: 1.9 uses entry 1, while -0.5 looks up 0, finds
	// nothing and stays. A key that is not a number stops the call without a result.
	RunCases({
		{"check(Cells(GridReplace(UGrid(8, {0, 1}), 256, 7)) == '7,1' and Cells(GridReplace(FGrid({1, 2}), 2, -1)) == '1,-1')\n"
		 "check(Cells(GridReplace(UGrid(8, {1, 2, 1}), {[1] = 300})) == '44,2,44' and Cells(GridReplace(UGrid(8, {1, 2}), {[1] = 5}, 0)) == '5,0')\n"
		 "check(Cells(GridReplace(FGrid({1.9, -0.5}), {[1] = 5})) == '5,-0.5')\n"
		 "check(Cells(GridReplace(UGrid(16, {3, 4, 3}), 3, UGrid(16, {9, 9, 8}))) == '9,4,8')\n"
		 "local s, d = UGrid(8, {3, 4}), UGrid(8, {0, 0}) GridReplace(s, d, 4, 1) check(Cells(d) == '3,1' and Cells(s) == '3,4')",
		 ""},
		{"check(select('#', GridReplace(UGrid(8, {1}), {a = 1})) == 0)", "VEX::lua_GridReplace: Expected number"},
		{"check(select('#', GridReplace(UGrid(8, {1}), UGrid(8, {1, 1}), 1, 2)) == 0)", "VEX::lua_GridReplace: Dest Grid Mismatch"},
		{"local s = UGrid(8, {1}) check(rawequal(GridReplace(s, 1, UGrid(8, {1, 2})), s) and Cells(s) == '1')",
		 "VEX::lua_GridReplace: CheckSameGrids(gSrc, gRep)"},
	});
}

// The true flag picks a faster, rougher formula, so GridACos of 0 gives 1.57072878 instead of
// 1.57079625. Where digits may vary, Near compares scaled integers within a tolerance.
TEST_F(ComputeGridMap, FloatFunctionsApproximateClosely)
{
	// GridASin limits its input to -1..1, so 2 gives the same as 1, and its last argument sets the
	// size of a half turn: 180 yields degrees. GridPow takes the exponent as a fraction, 3 over 2
	// turning 4 into 8 and -1 into NaN. Whole exponents accept negative bases, and a huge one must
	// end in infinity.
	RunCases({
		{"local g = FGrid({1}) check(rawequal(GridSin(g), g) and Cells(g) == '1')", "VEX::lua_GridSin: nMin != nMax"},
		// Sampled in millionths: -1 at nMin, 0 at the midpoint, 1 at nMax, repeating.
		{"local function near(g, t, k) for i, v in ipairs(t) do check(Near(GridGet(g, i - 1, 0, k), v * k, 2)) end end\n"
		 "near(GridSin(FGrid({0, 50, 100, 150, 200}), 0, 100), {-1, 0, 1, 0, -1}, 1000000)\n"
		 "near(GridSin(FGrid({0, 5, 10}), 0, 100, 10), {-1, 0, 1}, 1000000)",
		 ""},
		{"check(Cells(GridACos(FGrid({0}), true)) == '1.57072878' and Cells(GridACos(FGrid({0}))) == '1.57079625')\n"
		 "check(Cells(GridASin(FGrid({1, 2, -1}))) == '1.57079637,1.57079637,-1.57079637')\n"
		 "local d = FGrid({0}) GridASin(FGrid({1}), d, false, 180) check(Near(GridGet(d, 0, 0, 1000), 90000, 1))",
		 ""},
		{"check(Cells(GridPow(FGrid({3, -2}), 2)) == '9,4' and Cells(GridPow(FGrid({4, 9}), 1, 2)) == '2,3')\n"
		 "check(Cells(GridPow(FGrid({4, -1}), 3, 2)) == '8,nan' and Cells(GridPow(FGrid({5}), 0, 3)) == '1')\n"
		 "check(Cells(GridPow(FGrid({2, 0}), -1)) == '0.5,inf' and Cells(GridPow(FGrid({2}), -2)) == '0.25' and Cells(GridPow(FGrid({-2}), 5)) == '-32')\n"
		 "check(Cells(GridPow(FGrid({1.5}), 100000000)) == 'inf' and Near(GridGet(GridPow(FGrid({3}), -1, 1, true), 0, 0, 1 << 20), 349525, 200))",
		 ""},
		{"local s = UGrid(8, {2}) check(rawequal(GridPow(s, 2), s) and Cells(s) == '2')",
		 "VEX::lua_GridPow: gSrc->GetPersistID() == MOR::ComputeGrid<float>::PersistID"},
		{"local s = FGrid({2}) check(rawequal(GridPow(s, 2, 0), s))", "VEX::lua_GridPow: scale > 0"},
		{"check(Cells(GridAbs(FGrid({-3.5, -0.0, 2}))) == '3.5,-0,2')", ""},
	});
}

// The blend is (coef - min) / (max - min), so coefficient 1 in 0 to 3 takes 0 toward 255 as far as
// 85. The coefficient is one number or a grid of the source's type and size.
TEST_F(ComputeGridMap, GridLerpBlendsTowardTheTarget)
{
	// Without limits a coefficient grid uses its own minimum and maximum, so 0, 10, 5 mean none,
	// all and half, and a flat one is a math error. Limits are converted to the cell type: 256
	// becomes 0 in 8 bits and no longer exceeds the minimum.
	RunCases({
		{"check(Cells(GridLerp(UGrid(8, {0}), UGrid(8, {255}), 1, 0, 3)) == '85' and Cells(GridLerp(FGrid({2}), FGrid({4}), 50, 0, 100)) == '3')\n"
		 "check(Cells(GridLerp(UGrid(8, {0, 100, 50}), UGrid(8, {200, 0, 50}), UGrid(8, {0, 10, 5}))) == '0,0,50')\n"
		 "check(Cells(GridLerp(FGrid({0, 8}), FGrid({4, 0}), FGrid({1, 3}), 1, 5)) == '0,4')\n"
		 "local s, d = UGrid(16, {10}), UGrid(16, {0}) GridLerp(s, d, UGrid(16, {20}), 1, 0, 2) check(Cells(d) == '15' and Cells(s) == '10')",
		 ""},
		{"local s = FGrid({1}) check(rawequal(GridLerp(s, FGrid({2}), 150, 0, 100), s))",
		 "VEX::lua_GridLerp: coef >= coef_min && coef <= coef_max"},
		{"local s = FGrid({1}) check(rawequal(GridLerp(s, FGrid({2}), 5, 10, 10), s))", "VEX::lua_GridLerp: coef_max > coef_min"},
		{"local s = UGrid(8, {1}) check(rawequal(GridLerp(s, UGrid(8, {2}), UGrid(8, {2}), 0, 256), s))",
		 "VEX::lua_GridLerp: coef_max > coef_min"},
		{"local s = UGrid(8, {1, 2}) check(rawequal(GridLerp(s, UGrid(8, {2, 2}), UGrid(8, {3, 3})), s) and Cells(s) == '1,2')",
		 "VEX::lua_GridLerp: Math Error"},
		{"local s = UGrid(8, {1}) check(rawequal(GridLerp(s, UGrid(8, {2}), FGrid({3})), s))",
		 "VEX::lua_GridLerp: CheckSameGrids(gSrc, gCoef)"},
	});
}

// The two coordinate grids hold the column and row to read for each cell, as fractions of nUnity
// across the source: at unity 10 and width 3, the value 5 means column 1 and 10 means column 2.
TEST_F(ComputeGridMap, GridModulateLooksUpThroughCoordinateGrids)
{
	// Swapping the coordinate grids shows the rounding: 5 of 10 over two rows is 0.5, which goes
	// up to row 1 and reads 4. Coordinates past the unity, such as 200, stop at the last column.
	// Cells are read from anywhere in the source, so it cannot also be the destination.
	RunCases({
		{"local s = UGrid(8, {1, 2, 3, 4, 5, 6}, 3)\n"
		 "local gx, gy = UGrid(8, {0, 5, 10, 0, 5, 10}, 3), UGrid(8, {0, 0, 0, 10, 10, 10}, 3)\n"
		 "local d = GridModulate(s, gx, gy, 10) check(not rawequal(d, s) and Cells(d) == '1,2,3,4,5,6')\n"
		 "GridModulate(s, d, gy, gx, 10) check(Cells(d) == '1,4,4,3,6,6')\n"
		 "check(Cells(GridModulate(s, UGrid(8, {200, 0, 0, 0, 0, 0}, 3), gy, 10)) == '3,1,1,4,4,4')",
		 ""},
		{"local s = UGrid(8, {1}) check(select('#', GridModulate(s, s, s, s)) == 0)",
		 "VEX::lua_GridModulate: Different Dest Grid Expected"},
		{"local s = UGrid(8, {1}) check(GridModulate(s, s, s, 0) ~= s)", "VEX::lua_GridModulate: nUnity > 0"},
	});
}

} // namespace
