// Resampling, smoothing, extension and range remapping of compute grids,
// and the kernels they are built from.
#include "MOR/grids/crGridProcess.h"

#include "MOR/grids/crComputeGrid.h"

#include "tests/MOR/grids/gridTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using gridtest::Cells;

// Checks resampling, remapping, extension and smoothing of compute grids against results worked
// out cell by cell or reached another way: through float grids, std::minmax_element or the bare
// halving and doubling kernels. Resample and Extend take their work from the size of the target,
// so that grid is given its size before the call. Resample's first flag chooses interpolation over
// the nearest cell, and its second stretches the result back to the source's range. Integer cells
// round down, which is why expected values are written with shifts and integer division.
template <class T>
void Load(MOR::ComputeGrid<T>& grid, int32_t w, int32_t h, const std::vector<T>& cells)
{
	grid.Init(w, h, 0);
	std::copy(cells.begin(), cells.end(), grid.m_data);
}

// Keeps the cell type, so fractions of float cells can be compared exactly.
template <class T>
std::vector<T> Raw(const MOR::ComputeGrid<T>& grid)
{
	return std::vector<T>(grid.m_data, grid.m_data + grid.CellCount());
}

// Cells of a w x h grid from a fixed random sequence below `top`.
template <class T>
void Random(MOR::ComputeGrid<T>& grid, int32_t w, int32_t h, uint32_t top, uint32_t seed)
{
	// The standard fixes the output of mt19937 for a given seed, so a failing grid can be built
	// again anywhere.
	std::mt19937 rng(seed);
	grid.Init(w, h, 0);
	for (int64_t i = 0; i < grid.CellCount(); ++i)
		grid.m_data[i] = T(rng() % top);
}

TEST(GridResample, DoublingWeighsNineThreeThreeOne)
{
	MOR::ComputeGrid<uint8_t> source, out;
	Random(source, 4, 4, 256, 1);
	out.Init(8, 8, 0);
	source.Resample(out, true, false);
	const auto S = [&](int x, int y) { return int(source.GetValue(x, y)); };
	EXPECT_EQ(int(out.GetValue(0, 0)), S(0, 0));
	// On the top edge there is no row above, so the weights of the two rows fall together and
	// 9:3:3:1 becomes 3:1. In the corner all four fall on one cell.
	EXPECT_EQ(int(out.GetValue(1, 0)), (3 * S(0, 0) + S(1, 0)) >> 2);
	// The nearest cell weighs 9 of 16. With 10 and 20 above 30 and 40 this gives (20 + 30) * 3 +
	// 90 + 40 = 280, and 280 >> 4 = 17.
	EXPECT_EQ(int(out.GetValue(1, 1)), ((S(1, 0) + S(0, 1)) * 3 + 9 * S(0, 0) + S(1, 1)) >> 4);
	EXPECT_EQ(int(out.GetValue(7, 7)), S(3, 3));

	// The same doubling on words and floats agrees up to rounding down.
	MOR::ComputeGrid<uint16_t> words, wordsOut;
	MOR::ComputeGrid<float> floats, floatsOut;
	words.CopyFrom(source);
	floats.CopyFrom(source);
	wordsOut.Init(8, 8, 0);
	floatsOut.Init(8, 8, 0);
	words.Resample(wordsOut, true, false);
	floats.Resample(floatsOut, true, false);
	EXPECT_EQ(Cells(wordsOut), Cells(out));
	for (int64_t i = 0; i < 64; ++i)
		EXPECT_EQ(std::floor(floatsOut.m_data[i]), float(out.m_data[i]));
}

TEST(GridResample, PicksTheKernelBySize)
{
	MOR::ComputeGrid<uint8_t> source, out;
	Random(source, 5, 5, 256, 2);
	const auto S = [&](int x, int y) { return int(source.GetValue(x, y)); };
	// One cell more each way: target cells sit on the corners of source cells, so an inner one
	// averages four, an edge one two and a corner one copies its cell.
	out.Init(6, 6, 0); // centres to corners
	source.Resample(out, true, false);
	EXPECT_EQ(int(out.GetValue(0, 0)), S(0, 0));
	EXPECT_EQ(int(out.GetValue(1, 0)), (S(0, 0) + S(1, 0)) >> 1);
	EXPECT_EQ(int(out.GetValue(1, 1)), (S(0, 0) + S(1, 0) + S(0, 1) + S(1, 1)) >> 2);
	EXPECT_EQ(int(out.GetValue(5, 5)), S(4, 4));

	Random(source, 6, 6, 256, 3);
	// One cell less each way: each target cell averages the 2 x 2 source cells around it.
	out.Init(5, 5, 0); // corners to centres
	source.Resample(out, true, false);
	EXPECT_EQ(int(out.GetValue(4, 0)), (S(4, 0) + S(5, 0) + S(4, 1) + S(5, 1)) >> 2);

	Random(source, 8, 8, 256, 4);
	out.Init(4, 4, 0); // halving
	source.Resample(out, true, false);
	EXPECT_EQ(int(out.GetValue(1, 2)), (S(2, 4) + S(3, 4) + S(2, 5) + S(3, 5)) >> 2);

	// First and last cells line up, so the steps are 7 / 2 = 3.5 columns and 7 / 4 = 1.75 rows.
	// Target row 1 thus takes three quarters of the way from source row 1 to row 2.
	out.Init(3, 5, 0); // bilinear: the last row and column follow the source's only
	source.Resample(out, true, false);
	EXPECT_EQ(int(out.GetValue(0, 0)), S(0, 0));
	EXPECT_EQ(int(out.GetValue(2, 4)), S(7, 7));
	EXPECT_EQ(int(out.GetValue(1, 4)), S(3, 7) + (S(4, 7) - S(3, 7)) / 2); // column 3.5 of row 7
	EXPECT_EQ(int(out.GetValue(2, 2)), S(7, 3) + (S(7, 4) - S(7, 3)) / 2);
	EXPECT_EQ(int(out.GetValue(0, 1)), S(0, 1) + (S(0, 2) - S(0, 1)) * 3 / 4); // row 1.75
}

TEST(GridResample, IntegerBilinearAgreesWithFloat)
{
	// Each entry is the source width and height, then the target's. They cover growing, shrinking,
	// both at once and a target one column wide.
	const int sizes[][4] = {{8, 8, 13, 7}, {20, 3, 6, 9}, {2, 2, 31, 17}, {9, 14, 8, 2}, {7, 5, 1, 3}};
	for (const auto& s : sizes) {
		MOR::ComputeGrid<uint16_t> words, wordsOut;
		MOR::ComputeGrid<float> floats, floatsOut;
		// Cells use the full 16-bit range, so neighbours can differ by up to 65535 either way. An
		// interpolation that overflowed on such a difference would miss the float result by far
		// more than 1.
		Random(words, s[0], s[1], 65536, uint32_t(s[2]));
		floats.CopyFrom(words);
		wordsOut.Init(s[2], s[3], 0);
		floatsOut.Init(s[2], s[3], 0);
		words.Resample(wordsOut, true, false);
		floats.Resample(floatsOut, true, false);
		for (int64_t i = 0; i < wordsOut.CellCount(); ++i)
			ASSERT_NEAR(float(wordsOut.m_data[i]), floatsOut.m_data[i], 1.0f) << s[0] << "x" << s[1] << " cell " << i;
	}
}

TEST(GridResample, NearestRoundsHalvesUpAndSpansOfOneSampleTheFirstCell)
{
	MOR::ComputeGrid<uint8_t> bytes, bytesOut;
	MOR::ComputeGrid<float> floats, floatsOut;
	Load<uint8_t>(bytes, 3, 1, {10, 11, 12});
	floats.CopyFrom(bytes);
	bytesOut.Init(5, 1, 0);
	floatsOut.Init(5, 1, 0);
	bytes.Resample(bytesOut, false, false);
	floats.Resample(floatsOut, false, false);
	// Five cells over three put the samples at 0, 0.5, 1, 1.5 and 2, and the halves go up to cells
	// 1 and 2.
	EXPECT_EQ(Cells(bytesOut), (std::vector<uint32_t>{10, 11, 11, 12, 12}));
	EXPECT_EQ(Cells(floatsOut), Cells(bytesOut));

	Load<uint8_t>(bytes, 3, 2, {10, 11, 12, 20, 21, 22});
	bytesOut.Init(1, 4, 0);
	bytes.Resample(bytesOut, false, false);
	// The single column reads source column 0. The four rows fall at 0, 1/3, 2/3 and 1, which
	// round to rows 0, 0, 1 and 1.
	EXPECT_EQ(Cells(bytesOut), (std::vector<uint32_t>{10, 10, 20, 20}));
	bytesOut.Init(4, 1, 0);
	bytes.Resample(bytesOut, false, false);
	EXPECT_EQ(Cells(bytesOut), (std::vector<uint32_t>{10, 11, 11, 12}));
}

TEST(GridResample, NormalizingKeepsTheSourcesRange)
{
	MOR::ComputeGrid<uint8_t> source, out;
	source.Init(4, 4, 9);
	out.Init(7, 3, 0);
	// A source of equal cells has a range of zero width, so the remapping must not divide by it.
	source.Resample(out, true, true);
	EXPECT_TRUE(out.IsFilledWith(9));
	Random(source, 4, 4, 200, 5);
	source.Resample(out, true, true);
	uint8_t m, M, om, oM;
	source.GetMinMax(m, M);
	out.GetMinMax(om, oM);
	EXPECT_EQ(om, m);
	EXPECT_EQ(oM, M);
	MOR::ComputeGrid<uint8_t> one;
	one.Init(1, 1, 77);
	// With one source cell there is nothing to step across, and the whole target takes its value.
	one.Resample(out, false, true);
	EXPECT_TRUE(out.IsFilledWith(77));
}

TEST(GridNormalize, RemapsLinearlyRoundingDown)
{
	MOR::ComputeGrid<uint8_t> bytes, out;
	Load<uint8_t>(bytes, 3, 1, {10, 20, 30});
	out.Init(3, 1, 0);
	bytes.Normalize(out, 0, 255);
	// The middle cell is (20 - 10) * 255 / 20 = 127.5, cut to 127. With the ends swapped it is
	// 127.5 again and is still rounded down.
	EXPECT_EQ(Cells(out), (std::vector<uint32_t>{0, 127, 255}));
	bytes.Normalize(out, 255, 0);
	EXPECT_EQ(Cells(out), (std::vector<uint32_t>{255, 127, 0}));
	// Source and target may be the same grid, so the range has to be found before the first cell
	// is written.
	bytes.Normalize(bytes, 10, 30); // its own range: unchanged
	EXPECT_EQ(Cells(bytes), (std::vector<uint32_t>{10, 20, 30}));
	bytes.Normalize(bytes, 4, 4);
	EXPECT_TRUE(bytes.IsFilledWith(4));

	MOR::ComputeGrid<float> floats;
	Load<float>(floats, 3, 1, {1, 2, 3});
	floats.Normalize(floats, 0, 1);
	EXPECT_EQ(Raw(floats), (std::vector<float>{0, 0.5f, 1}));
	floats.Normalize(floats, 0.5f, 0.5f); // the value itself, fraction and all
	EXPECT_EQ(Raw(floats), (std::vector<float>{0.5f, 0.5f, 0.5f}));

	// NaN cells never become the minimum or maximum, unless first.
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Comparisons with NaN are false, so a NaN cell never replaces the extremes found so far. For
	// the same reason a NaN in the first cell, where the search starts, is never replaced.
	Load<float>(floats, 4, 1, {2, nan, -1, 5});
	float m, M;
	floats.GetMinMax(m, M);
	EXPECT_EQ(m, -1.0f);
	EXPECT_EQ(M, 5.0f);
	Load<float>(floats, 2, 1, {nan, 5});
	floats.GetMinMax(m, M);
	EXPECT_TRUE(std::isnan(m) && std::isnan(M));
	MOR::ComputeGrid<uint16_t> empty;
	uint16_t wm = 1, wM = 1;
	// Both results are set to 0 for an empty grid, not left as they were.
	empty.GetMinMax(wm, wM);
	EXPECT_EQ(wm + wM, 0);
}

TEST(GridMinMax, FindsTheRangeAtEveryLength)
{
	// Lengths around the 16-byte steps, extremes anywhere in them.
	std::mt19937 rng(12);
	// Lengths up to 69 give byte cells up to four full steps and a rest of 0 to 15, and word cells
	// twice as many steps.
	for (int32_t n = 1; n < 70; ++n) {
		MOR::ComputeGrid<uint8_t> bytes;
		MOR::ComputeGrid<uint16_t> words;
		Random(bytes, n, 1, 200, uint32_t(n));
		Random(words, n, 1, 60000, uint32_t(n));
		// Random bytes stay below 200, so a planted 255 is the only maximum. Missing the step or
		// the rest it lies in would give a wrong answer.
		bytes.m_data[rng() % uint32_t(n)] = uint8_t(rng() % 2 ? 255 : 0);
		words.m_data[rng() % uint32_t(n)] = uint16_t(rng() % 2 ? 65535 : 1);
		uint8_t bm, bM;
		uint16_t wm, wM;
		bytes.GetMinMax(bm, bM);
		words.GetMinMax(wm, wM);
		const auto [bLo, bHi] = std::minmax_element(bytes.m_data, bytes.m_data + n);
		const auto [wLo, wHi] = std::minmax_element(words.m_data, words.m_data + n);
		ASSERT_EQ(bm, *bLo) << n;
		ASSERT_EQ(bM, *bHi) << n;
		ASSERT_EQ(wm, *wLo) << n;
		ASSERT_EQ(wM, *wHi) << n;
	}
}

TEST(GridExtend, CopiesTheOverlapOrRepeatsTheEdges)
{
	MOR::ComputeGrid<uint8_t> source, out;
	Random(source, 10, 5, 256, 6);
	out.Init(8, 4, 0);
	// The spare space is split in two and rounded down: (10 - 8) / 2 = 1 column and (5 - 4) / 2 =
	// 0 rows.
	source.Extend(out, 2); // centred: columns 1..8, rows 0..3
	for (int32_t y = 0; y < 4; ++y)
		for (int32_t x = 0; x < 8; ++x)
			ASSERT_EQ(out.GetValue(x, y), source.GetValue(x + 1, y));

	Load<uint8_t>(source, 2, 2, {1, 2, 3, 4});
	out.Init(4, 3, 9);
	// Mode 1 puts the source at the top left and repeats its last column and row. Mode 0 below
	// places it the same way but leaves the other cells at 9.
	source.Extend(out, 1);
	EXPECT_EQ(Cells(out), (std::vector<uint32_t>{1, 2, 2, 2, 3, 4, 4, 4, 3, 4, 4, 4}));
	out.Init(4, 3, 9);
	source.Extend(out, 0);
	EXPECT_EQ(Cells(out), (std::vector<uint32_t>{1, 2, 9, 9, 3, 4, 9, 9, 9, 9, 9, 9}));
	out.Init(3, 4, 9);
	// The 2 x 2 source lands at column (3 - 2) / 2 = 0 and row (4 - 2) / 2 = 1.
	source.Extend(out, 2); // centred the other way: the rest keeps its cells
	EXPECT_EQ(Cells(out), (std::vector<uint32_t>{9, 9, 9, 1, 2, 9, 3, 4, 9, 9, 9, 9}));
}

// Smoothing is the kernels in a fixed order; these build the expected grids
// from the kernels themselves.
template <class T>
std::vector<T> DownUp(const std::vector<T>& cells, int32_t w, int32_t h, int halvings)
{
	// Goes down all levels before coming up: 8 x 8 with two halvings runs 8, 4, 2, 4, 8. Width and
	// height must divide evenly by two at each halving, or the result comes back smaller than the
	// input. The second loop relies on w and h still holding the smallest size.
	std::vector<T> level = cells;
	for (int i = 0; i < halvings; ++i, w /= 2, h /= 2) {
		std::vector<T> half(size_t(w / 2) * size_t(h / 2));
		MOR::Downsample2x(level.data(), w, h, half.data());
		level = half;
	}
	for (int i = 0; i < halvings; ++i, w *= 2, h *= 2) {
		std::vector<T> twice(size_t(w * 2) * size_t(h * 2));
		MOR::Upsample2x(level.data(), w, h, twice.data());
		level = twice;
	}
	return level;
}

TEST(GridSmooth, HalvesAndDoublesInAFixedOrder)
{
	MOR::ComputeGrid<float> source, out;
	Random(source, 8, 8, 1000, 7);
	const std::vector<float> cells = Raw(source);
	out.Init(8, 8, 0);
	source.Smooth(out, 1, false, false);
	EXPECT_EQ(Raw(out), DownUp(cells, 8, 8, 1));
	// Without the pyramid flag the count means repeats: each pass returns to full size before the
	// next begins, which differs from halving twice in a row.
	source.Smooth(out, 2, false, false);
	EXPECT_EQ(Raw(out), DownUp(DownUp(cells, 8, 8, 1), 8, 8, 1));
	source.Smooth(out, 1, true, false); // a pyramid: 8 to 2 and back
	EXPECT_EQ(Raw(out), DownUp(cells, 8, 8, 2));
	// 8 x 8 reaches 2 x 2 after two halvings, so the other three are dropped.
	source.Smooth(out, 5, true, false); // never below 2 x 2
	EXPECT_EQ(Raw(out), DownUp(cells, 8, 8, 2));

	MOR::ComputeGrid<uint16_t> small, smallOut;
	Random(small, 4, 4, 60000, 8);
	smallOut.Init(4, 4, 0);
	small.Smooth(smallOut, 1, true, false);
	EXPECT_EQ(Raw(smallOut), DownUp(Raw(small), 4, 4, 1));

	// Odd sizes: the last column repeated to 6 x 4, smoothed, cropped back.
	MOR::ComputeGrid<uint8_t> odd, oddOut, wide;
	Random(odd, 5, 4, 256, 9);
	wide.Init(6, 4, 0);
	odd.Extend(wide, 1);
	const std::vector<uint8_t> smoothed = DownUp(Raw(wide), 6, 4, 1);
	oddOut.Init(5, 4, 0);
	odd.Smooth(oddOut, 1, true, false);
	// The smoothed cells are six to a row, hence the 6 in the index, and the sixth column is left
	// out.
	for (int32_t y = 0; y < 4; ++y)
		for (int32_t x = 0; x < 5; ++x)
			ASSERT_EQ(oddOut.GetValue(x, y), smoothed[size_t(x + 6 * y)]);

	// One row or column is copied.
	MOR::ComputeGrid<uint8_t> line, lineOut;
	Random(line, 1, 9, 256, 10);
	// lineOut is handed over without a size, so Smooth has to size it before copying.
	line.Smooth(lineOut, 3, false, false);
	EXPECT_EQ(Cells(lineOut), Cells(line));
}

TEST(GridSmooth, NormalizingKeepsTheSourcesRange)
{
	MOR::ComputeGrid<uint16_t> source, out;
	Random(source, 16, 8, 60000, 11);
	out.Init(16, 8, 0);
	// Averaging pulls the extremes inwards, and the last flag stretches the result back to the
	// source's minimum and maximum.
	source.Smooth(out, 2, false, true);
	uint16_t m, M, om, oM;
	source.GetMinMax(m, M);
	out.GetMinMax(om, oM);
	EXPECT_EQ(om, m);
	EXPECT_EQ(oM, M);
	source.Init(16, 8, 300);
	source.Smooth(out, 2, true, true);
	EXPECT_TRUE(out.IsFilledWith(300));
}

} // namespace
