// The compute-grid script frame (argument and destination rules, dispatch,
// division by multiply and shift) and the cell access and repacking
// functions, on the engine's main script state.
#include "VEX/grids/luaComputeGrid.h"

#include "MOR/core/appRegistry.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ComputeDivisionMagic, MultipliersAndShiftsDivideAsEachRuleRounds)
{
	// In these rows a power of two keeps multiplier 1 or -1 and shifts by its exponent. Another
	// divisor gets shift 30 + floor(log2 |d|) and the multiplier 2^shift / |d| rounded up, with
	// the sign of d. For 10 the shift is 33, and 8589934592 / 10 = 858993459.2 becomes 858993460.
	struct Case {
		int64_t d;
		int64_t multiplier;
		uint8_t shift;
	} cases[] = {
		{1, 1, 0},
		{4, 1, 2},
		{-4, -1, 2},
		{3, 715827883, 31},
		{-3, -715827883, 31},
		{10, 858993460, 33},
		{255, 538976289, 37},
		{65535, (int64_t(1) << 45) / 65535 + 1, 45},
		{INT32_MIN, -1, 31},
	};
	for (const Case& c : cases) {
		int64_t multiplier = 0;
		uint8_t shift = 0;
		VEX::ComputeDivisionMagic(c.d, multiplier, shift);
		EXPECT_EQ(multiplier, c.multiplier) << c.d;
		EXPECT_EQ(shift, c.shift) << c.d;
	}
	// A zero divisor gives multiplier 1 and leaves the shift as it was passed in, which the
	// starting value 7 makes visible.
	int64_t multiplier = 0;
	uint8_t shift = 7;
	VEX::ComputeDivisionMagic(0, multiplier, shift);
	EXPECT_EQ(multiplier, 1);
	EXPECT_EQ(shift, 7);

	// Directly the product's shift rounds toward minus infinity; applied
	// sign-symmetrically a positive divisor truncates toward zero.
	struct Quotient {
		int64_t x, d, direct, symmetric;
	} quotients[] = {{-7, 3, -3, -2}, {7, 3, 2, 2}, {-7, 2, -4, -3}, {100, 7, 14, 14}};
	for (const Quotient& q : quotients) {
		// The assignment yields shift itself as the reference argument, so no divisor inherits the
		// shift of the one before. For -7 / 3 the product -5010795181 over 2^31 is about -2.33,
		// which the plain shift takes to -3 and the symmetric form to -2.
		VEX::ComputeDivisionMagic(q.d, multiplier, shift = 0);
		EXPECT_EQ(VEX::DivideByMagic(q.x, multiplier, shift), q.direct) << q.x << " / " << q.d;
		EXPECT_EQ(VEX::DivideByMagicSymmetric(q.x, multiplier, shift), q.symmetric) << q.x << " / " << q.d;
	}
	// Exact over the range of cell values and their sums.
	for (int64_t d : {3, 7, 10, 255, 1000, 65535, 65537}) {
		VEX::ComputeDivisionMagic(d, multiplier, shift = 0);
		// The range goes past 131070, the sum of two 16-bit cells at their largest.
		for (int64_t x = -140000; x <= 140000; x += 13) {
			// C++ division truncates toward zero, so the direct form can be held against x / d
			// only where x is not negative.
			if (x >= 0) {
				ASSERT_EQ(VEX::DivideByMagic(x, multiplier, shift), x / d) << x << " / " << d;
			}
			ASSERT_EQ(VEX::DivideByMagicSymmetric(x, multiplier, shift), x / d) << x << " / " << d;
		}
	}
}

// Bindings built on the frame: TestNegate cannot work in place, TestAdd can;
// both take an optional destination and one number.
int TestFrameFunction(lua_State* L, const char* name, bool inPlace)
{
	VEX::LuaGrid* source = nullptr;
	VEX::LuaGrid* destination = nullptr;
	int64_t k = 0;
	// The reader gets the index of the first argument after the grids and may run once for each
	// form of the call, so it clears k on entry. Since exactly one number may follow, the argument
	// count must equal that index: 2 without a destination, 3 with one.
	auto readRest = [&](int first) -> const char* {
		k = 0;
		if (VEX::LuaCountArgs(L) != first)
			return VEX::ErrInvalidArgCount;
		return VEX::LuaReadArg(L, first, k);
	};
	// On failure the error has been reported and the script receives no values. On success both
	// pointers are set, and they are the same grid when TestAdd gets no destination.
	if (!VEX::LuaReadGridDest(L, name, inPlace, source, destination, readRest))
		return 0;
	// The dispatcher passes the source as its concrete grid type. Casting the destination to that
	// same type is valid only because a destination with another cell type or size was refused
	// above; the shared loop index relies on the same rule.
	const bool known = VEX::DispatchComputeGrid(*source, [&](auto& src) {
		auto& dst = static_cast<std::remove_reference_t<decltype(src)>&>(*destination);
		for (int64_t i = 0; i < src.CellCount(); ++i)
			dst.m_data[i] = inPlace ? src.m_data[i] + k : -src.m_data[i];
	});
	// An unsupported kind is reported but does not change the return count, so the script still
	// gets its destination.
	if (!known)
		VEX::LuaReportGridError(L, name, VEX::kGridTypeNotSupported);
	// Lua hands back the value on top of the stack, which the cases below check to be the
	// destination, so nothing else may be left there.
	return 1;
}

// Adds the two test bindings to the script state for the length of each test.
class ComputeGrids : public test::ScriptLibTest {
protected:
	void SetUp() override
	{
		VEX::RegisterLuaModules(L);
		// Lambdas without captures convert to the plain function pointers Lua needs, so the name
		// and the in-place choice are written as constants inside each.
		lua_register(L, "TestNegate", [](lua_State* s) { return TestFrameFunction(s, "VEX::lua_TestNegate", false); });
		lua_register(L, "TestAdd", [](lua_State* s) { return TestFrameFunction(s, "VEX::lua_TestAdd", true); });
	}
	// The script state outlives the test, so both globals are cleared and the grids left over are
	// collected before the next one runs.
	void TearDown() override { EXPECT_EQ(test::RunIn(L, "TestNegate, TestAdd = nil collectgarbage()"), ""); }
};

// Without a type the cells are float and zero. The type letter is read in either case, and an
// integer type needs its bit count, while a float type accepts 0.
TEST_F(ComputeGrids, NewComputeGridMakesEachCellTypeAndRefusesOthers)
{
	// A fill is reduced to the cell type: 300 in 8 bits becomes 300 - 256 = 44. The float fill of
	// -1 reads back as 1 << 32, which is what the unsigned 4294967295 rounds to as a float. Widths
	// must lie in 0 to 16383, and a negative one fails the same check as one that is too large.
	RunCases({
		{"local g = NewComputeGrid(4, 3) local t, b = IsComputeGrid(g)\n"
		 "check(t == 'F' and b == 32 and g:equals(0) and g:size() == 4 and select(2, g:size()) == 3)",
		 ""},
		{"local g = NewComputeGrid(4, 3, 'u', 8, 300) check(g:equals(44) and GridGetPID(g) == 'CGU8')", ""},
		{"local t, b = IsComputeGrid(NewComputeGrid(1, 1, pstr('U'), 16)) check(t == 'U' and b == 16)", ""},
		{"check(GridGetPID(NewComputeGrid(16383, 1, 'U', 16)) == 'CGUA')", ""},
		{"local g = NewComputeGrid(2, 2, 'F', 0, -1) check(g:equals(-1) and GridGet(g, 1, 1) == 1 << 32)", ""},
		{"check(select('#', IsComputeGrid(NewGrid(1, 1, 8))) == 0 and select('#', IsComputeGrid(1)) == 0 and\n"
		 "  select('#', IsComputeGrid()) == 0)",
		 ""},
		{"check(select('#', NewComputeGrid(4, 3, 'u')) == 0)", "VEX::l_GridNewCompute: pGrid"},
		{"check(select('#', NewComputeGrid(4, 3, 'x', 8)) == 0)", "VEX::l_GridNewCompute: pGrid"},
		{"check(select('#', NewComputeGrid(16384, 1)) == 0)",
		 "VEX::l_GridNewCompute: width < 16*1024 && height < 16*1024"},
		{"check(select('#', NewComputeGrid(-1, 1)) == 0)", "VEX::l_GridNewCompute: width < 16*1024 && height < 16*1024"},
		{"check(select('#', NewComputeGrid(4)) == 0)", "VEX::l_GridNewCompute: Invalid Number of Arguments"},
		{"check(select('#', NewComputeGrid(4, 3, 5)) == 0)", "VEX::l_GridNewCompute: Expected string"},
		{"check(select('#', NewComputeGrid(4, 3, 'f', 0, {})) == 0)", "VEX::l_GridNewCompute: Expected number"},
		{"check(type(const) == 'table')", ""},
	});
}

// A function that cannot work in place makes a new grid or refuses the source as its destination;
// one that can writes into the source in both cases.
TEST_F(ComputeGrids, TheDestinationRuleChoosesReadsAndChecksTheDestination)
{
	// With two grids and 'x', the destination form accepts the count of 3 but fails on the number.
	// The form without a destination then expects 2 arguments and finds 3, so the count error is
	// the one reported. Negating 3 in 8-bit cells gives 256 - 3 = 253.
	RunCases({
		// No destination: a new grid for TestNegate, the source for TestAdd.
		{"local s = NewComputeGrid(2, 1, 'f', 0, 3) local d = TestNegate(s, 0)\n"
		 "check(d ~= s and GridGetPID(d) == 'CGFB' and GridGet(d, 0, 0) == -3 and GridGet(s, 0, 0) == 3)\n"
		 "check(rawequal(TestAdd(s, 2), s) and GridGet(s, 1, 0) == 5)",
		 ""},
		{"local s, d = NewComputeGrid(2, 1, 'u', 8, 3), NewComputeGrid(2, 1, 'u', 8)\n"
		 "check(rawequal(TestNegate(s, d, 0), d) and d:get(0, 0) == 253 and rawequal(TestAdd(s, s, 1), s) and s:equals(4))",
		 ""},
		{"local s = NewComputeGrid(2, 1, 'u', 8) check(select('#', TestNegate(s, s, 0)) == 0)",
		 "VEX::lua_TestNegate: Different Dest Grid Expected"},
		{"local s = NewComputeGrid(2, 1, 'u', 8) check(select('#', TestAdd(s, NewComputeGrid(2, 1, 'u', 16), 0)) == 0)",
		 "VEX::lua_TestAdd: Dest Grid Mismatch"},
		{"local s = NewComputeGrid(2, 1, 'u', 8) check(select('#', TestAdd(s, NewComputeGrid(1, 2, 'u', 8), 0)) == 0)",
		 "VEX::lua_TestAdd: Dest Grid Mismatch"},
		// When the form with a destination does not read, the other one's error is reported.
		{"check(select('#', TestAdd(NewComputeGrid(2, 1), NewComputeGrid(2, 1), 'x')) == 0)",
		 "VEX::lua_TestAdd: Invalid Number of Arguments"},
		{"check(select('#', TestAdd(NewComputeGrid(2, 1), 'x')) == 0)", "VEX::lua_TestAdd: Expected number"},
		{"check(select('#', TestAdd(5, 1)) == 0)", "VEX::lua_TestAdd: Grid expected"},
		// After the destination is settled, the unsupported kind still returns it.
		{"local g = NewGrid(2, 2, 1) check(rawequal(TestAdd(g, 1), g))", "VEX::lua_TestAdd: Grid Type Not Supported"},
	});
}

// The position is divided by the last argument and the sampled value multiplied by the one before
// it. A point can stand in for the two coordinates.
TEST_F(ComputeGrids, GridGetSamplesBetweenCellsAndScales)
{
	// Position (1, 1) over 2 lies midway between cells 0, 100, 200 and 50, whose mean 87.5 rounds
	// to 88. Position 1.5 has no further neighbour and gives the last cell, 50. Places outside the
	// grid and a divisor of 0 give 0, and a float result too large for 64 bits, 8 * 2^62, comes
	// back as 1 << 63.
	RunCases({
		{"local g = NewComputeGrid(2, 2, 'u', 8) g:set(1, 0, 100) g:set(0, 1, 200) g:set(1, 1, 50)\n"
		 "check(GridGet(g, 1, 1, 1, 2) == 88 and GridGet(g, 3, 3, 1, 2) == 50 and GridGet(g, point(1, 1), 1, 2) == 88)\n"
		 "check(GridGet(g, 1, 0, 3) == 300 and GridGet(g, point(1, 0), 3) == 300)\n"
		 "g.set(g, 0, 0, 9) check(GridGet(g, -1, 0, 3) == 0 and GridGet(g, 2, 0) == 0 and GridGet(g, 0, 0, 1, 0) == 0)",
		 ""},
		{"local g = NewComputeGrid(2, 1, 'u', 16) g:set(0, 0, 65535) g:set(1, 0, 1)\n"
		 "check(GridGet(g, 1, 0, 1, 2) == 32768 and GridGet(g, 0, 0, -1) == -65535)",
		 ""},
		{"local g = NewComputeGrid(2, 1, 'f', 0) g:set(1, 0, 8)\n"
		 "check(GridGet(g, 1, 0, 1, 2) == 4 and GridGet(g, 1, 0, -3) == -24 and GridGet(g, 1, 0, 1 << 62) == 1 << 63)",
		 ""},
		{"local g = NewGrid(2, 2, 1, 5) check(GridGet(g, 1, 1) == 0)", "VEX::lua_GridGet: Grid Type Not Supported"},
		{"local g = NewGrid(2, 2, 1, 5) check(GridGet(g, 5, 1) == 5)", ""},
		{"check(select('#', GridGet(NewComputeGrid(1, 1), 1)) == 0)", "VEX::lua_GridGet: Expected point"},
		{"check(select('#', GridGet(NewComputeGrid(1, 1))) == 0)", "VEX::lua_GridGet: Invalid Number of Arguments"},
		{"check(select('#', GridGet(NewComputeGrid(1, 1), point(0, 0), 'k')) == 0)", "VEX::lua_GridGet: Expected number"},
	});
}

// Offset and size count cells, although the reported condition speaks of bytes.
TEST_F(ComputeGrids, GridGetBinDataGivesTheStorageBytes)
{
	// In the 16-bit grid offset 1 skips two bytes, and a size of 5 is cut to the two cells that
	// remain, giving four bytes. In the bit grid offset 9 is rounded down to byte 1, and 16 cells
	// make two bytes.
	RunCases({
		{"local g = NewComputeGrid(3, 1, 'u', 16) for i = 0, 2 do g:set(i, 0, i + 1) end\n"
		 "check(GridGetBinData(g, 1, 5) == '\\2\\0\\3\\0' and GridGetBinData(g, 0, 1) == '\\1\\0')",
		 ""},
		// Bit grids store columns of 32 cells per word: cell (0, 8) is bit 0 of byte 1.
		{"local g = NewGrid(40, 40, 1) g:set(0, 8, 1) check(GridGetBinData(g, 9, 16) == '\\1\\0')", ""},
		{"check(GridGetBinData(NewComputeGrid(2, 2), 0, 0) == '')", "VEX::lua_GridGetBinData: nSize > 0"},
		{"check(GridGetBinData(NewComputeGrid(2, 2), 4, 1) == '')",
		 "VEX::lua_GridGetBinData: nOffsetBytes < gSrc->GetSizeInBytes()"},
		{"check(GridGetBinData(NewComputeGrid(2, 2), -1, 1) == '')",
		 "VEX::lua_GridGetBinData: nOffsetBytes < gSrc->GetSizeInBytes()"},
		{"check(GridGetBinData(NewHierarchicalGrid(2, 2, 16, 8), 0, 1) == '')", "VEX::lua_GridGetBinData: pchData"},
		{"check(select('#', GridGetBinData(NewComputeGrid(2, 2), 0)) == 0)",
		 "VEX::lua_GridGetBinData: Invalid Number of Arguments"},
	});
}

// Narrowing keeps the low bits, so 0x1234 becomes 0x34. Widths 40 and 33 are no powers of two, so
// cells at the far end of a row are converted and checked as well.
TEST_F(ComputeGrids, GridRepackConvertsBetweenCellTypes)
{
	// The source itself comes back when 'U' and 8 name the type it already has, but the lower-case
	// 'u' or a true flag makes a new grid. Values of 8 bits survive the trip through 16 bits and
	// float, which the equal hashes confirm.
	RunCases({
		{"local g = NewComputeGrid(40, 3, 'u', 16, 0x1234) g:set(39, 2, 0xABCD) local r = GridRepack(g, 'U', 8)\n"
		 "check(GridGetPID(r) == 'CGU8' and r:get(0, 0) == 0x34 and r:get(39, 2) == 0xCD and r:size() == 40)",
		 ""},
		{"local g = NewComputeGrid(33, 1, 'u', 8) for i = 0, 32 do g:set(i, 0, i * 7) end\n"
		 "local f, w = GridRepack(g, 'F'), GridRepack(g, 'u', 16)\n"
		 "for i = 0, 32 do check(GridGet(f, i, 0) == i * 7 % 256 and w:get(i, 0) == i * 7 % 256) end\n"
		 "local back = GridRepack(w, 'F') check(GridRepack(back, 'U', 8):hash() == g:hash())",
		 ""},
		{"local g = NewComputeGrid(2, 1, 'u', 8) check(rawequal(GridRepack(g, 'U', 8), g) and\n"
		 "  not rawequal(GridRepack(g, 'u', 8), g) and not rawequal(GridRepack(g, 'U', 8, true), g))",
		 ""},
		{"local g = NewGrid(20, 1, 4, 9) local r = GridRepack(g, 'f') check(GridGet(r, 19, 0) == 9 and GridGet(r, 20, 0) == 0)",
		 ""},
		{"local g = NewComputeGrid(2, 1, 'u', 8, 1) local d = NewComputeGrid(2, 1, 'u', 16, 5)\n"
		 "check(rawequal(GridRepack(g, d), d) and d:equals(1) and rawequal(GridRepack(g, g), g))",
		 ""},
		{"check(GridRepack(NewComputeGrid(2, 1), 'U') == nil)", "VEX::lua_GridRepack: gDst"},
		{"check(GridRepack(NewComputeGrid(2, 1), NewComputeGrid(1, 2)) == nil)",
		 "VEX::lua_GridRepack: CheckSameGridSize(gSrc, gDst)"},
		{"local d = NewGrid(2, 1, 8) check(rawequal(GridRepack(NewComputeGrid(2, 1), d), d))",
		 "VEX::lua_GridRepack: Grid Type Not Supported"},
		{"check(select('#', GridRepack(NewComputeGrid(2, 1))) == 0)", "VEX::lua_GridRepack: Invalid Number of Arguments"},
		{"check(select('#', GridRepack(NewComputeGrid(2, 1), 'U', 8, 1)) == 0)",
		 "VEX::lua_GridRepack: Expected boolean or nil"},
	});
}

// Every float, converted as the whole-storage kernels do it, as one cell
// converted on its own: truncation toward zero, 0x80000000 for NaN and floats
// beyond int32, then the low bits.
TEST(GridRepackCells, FloatsTruncateThenKeepTheirLowBits)
{
	const float specials[] = {-1.5f, 300.7f, 65535.9f, 65536.5f, -0.9f, 0x1p31f, -0x1p31f, 1e20f, -1e20f, NAN, INFINITY,
							  -INFINITY, 2.9f, 255.0f, 256.0f, -256.5f};
	MOR::ComputeGrid<float> source;
	source.Resize(37, 3, false);
	// The first 16 cells take the special values; the others run from about -8122 to 22490 in
	// steps of a third of 977, giving both signs and many fractions.
	for (int64_t i = 0; i < source.CellCount(); ++i)
		source.m_data[i] = i < 16 ? specials[i] : float(i * 977 - 40000) / 3.0f;
	MOR::ComputeGrid<MOR::uint8> bytes;
	MOR::ComputeGrid<MOR::uint16> words;
	bytes.Resize(37, 3);
	words.Resize(37, 3);
	VEX::RepackGridCells(source, bytes);
	VEX::RepackGridCells(source, words);
	for (int64_t i = 0; i < source.CellCount(); ++i) {
		// The conversion to unsigned comes before narrowing so that negative values wrap in a
		// defined way.
		const uint32_t truncated = uint32_t(VEX::TruncateToInt32(source.m_data[i]));
		ASSERT_EQ(bytes.m_data[i], uint8_t(truncated)) << source.m_data[i];
		ASSERT_EQ(words.m_data[i], uint16_t(truncated)) << source.m_data[i];
	}
	// The loop compares two conversions from the same library, so these fixed numbers pin the rule
	// itself: -1.5 truncates to -1, whose low byte is 255, and 300.7 to 300, whose low byte is 44.
	// NaN gives 0x80000000, whose low 16 bits are 0.
	EXPECT_EQ(bytes.m_data[0], 255);
	EXPECT_EQ(bytes.m_data[1], 44);
	EXPECT_EQ(words.m_data[9], 0); // NaN
}

} // namespace
