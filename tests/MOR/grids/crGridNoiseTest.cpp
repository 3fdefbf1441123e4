// Tileable noise: the generator's sequence, the working square, and levels
// that keep their draws whatever the other amplitudes are.
#include "MOR/grids/crGridNoise.h"

#include "tests/MOR/grids/gridTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

template <class T>
std::vector<T> Raw(const MOR::ComputeGrid<T>& grid)
{
	return std::vector<T>(grid.m_data, grid.m_data + grid.CellCount());
}

template <class T>
int64_t Noise(MOR::ComputeGrid<T>& grid, int32_t w, int32_t h, std::vector<int32_t> p, int64_t seed)
{
	grid.Init(w, h, 0);
	MOR::ComputeGrid<T>* targets[] = {&grid};
	return MOR::PerlinNoise<T>(targets, 1, p.data(), int32_t(p.size()) - 1, seed);
}

// Values from an independent model of the generator (64-bit draws, the
// kernel in single precision operation by operation).
TEST(GridNoise, RepeatsTheGeneratorsSequence)
{
	MOR::ComputeGrid<float> floats;
	EXPECT_EQ(Noise(floats, 8, 8, {100, 50, 25}, 12345), 2073975597406181846);
	const std::vector<float> cells = Raw(floats);
	EXPECT_EQ(std::vector<float>(cells.begin(), cells.begin() + 8),
			  (std::vector<float>{76.375f, 55.9375f, 72.5625f, 59.1875f, 67.8125f, 78.25f, 77.5f, 93.875f}));
	EXPECT_EQ(std::vector<float>(cells.end() - 4, cells.end()), (std::vector<float>{83.1875f, 93.75f, 94.5f, 92.875f}));

	// 16-bit cells wrap around; p[2] lies beyond the 4 x 4 square's one doubling.
	MOR::ComputeGrid<uint16_t> words;
	EXPECT_EQ(Noise(words, 4, 4, {60000, 30000, -20000}, -7), 6314014206594256162);
	EXPECT_EQ(Raw(words), (std::vector<uint16_t>{39893, 56558, 43907, 40446, 51568, 32725, 41444, 54097, 58731, 41441,
												  47515, 33687, 61563, 52169, 51142, 35787}));
	EXPECT_EQ(Noise(words, 8, 8, {1000, -3000, 500}, 99), 2123527747668928145);
	const std::vector<uint16_t> wordCells = Raw(words);
	EXPECT_EQ(std::vector<uint16_t>(wordCells.begin(), wordCells.begin() + 4),
			  (std::vector<uint16_t>{65152, 53148, 28940, 24537}));
	EXPECT_EQ(std::vector<uint16_t>(wordCells.end() - 4, wordCells.end()),
			  (std::vector<uint16_t>{24666, 28727, 52278, 64331}));
}

TEST(GridNoise, ATargetGetsTheTopLeftOfItsWorkingSquare)
{
	MOR::ComputeGrid<float> target, square;
	const auto topLeft = [&] {
		for (int32_t y = 0; y < 60; ++y)
			for (int32_t x = 0; x < 100; ++x)
				if (target.m_data[target.Index(x, y)] != square.m_data[square.Index(x, y)])
					return false;
		return true;
	};
	const std::vector<int32_t> seven{40, 20, 10, 5, 3, 2, 1, 1}, eight{40, 20, 10, 5, 3, 2, 1, 1, 1};
	Noise(target, 100, 60, seven, 5); // n = 7: 128 x 128
	Noise(square, 128, 128, seven, 5);
	EXPECT_TRUE(topLeft());
	Noise(target, 100, 60, eight, 5); // n = 8: 256 x 256
	EXPECT_FALSE(topLeft());
	Noise(square, 256, 256, eight, 5);
	EXPECT_TRUE(topLeft());

	// Without doublings only the base amplitude counts.
	MOR::ComputeGrid<float> base;
	Noise(base, 2, 2, {10, 1000}, 77);
	for (float v : Raw(base))
		EXPECT_TRUE(v >= 0 && v <= 10 && v == float(int(v))) << v;
	Noise(base, 2, 2, {-10, 1000}, 77);
	for (float v : Raw(base))
		EXPECT_TRUE(v >= -9 && v <= 0) << v;
}

TEST(GridNoise, TheStateCarriesOnFromGridToGridAndCallToCall)
{
	MOR::ComputeGrid<uint16_t> a, b, c, d;
	a.Init(16, 16, 0);
	b.Init(16, 16, 0);
	MOR::ComputeGrid<uint16_t>* both[] = {&a, &b};
	const int32_t p[] = {500, 200, 100};
	const int64_t state = MOR::PerlinNoise<uint16_t>(both, 2, p, 2, 42);
	EXPECT_NE(Raw(a), Raw(b));
	const int64_t middle = Noise(c, 16, 16, {500, 200, 100}, 42);
	EXPECT_EQ(Noise(d, 16, 16, {500, 200, 100}, middle), state);
	EXPECT_EQ(Raw(c), Raw(a));
	EXPECT_EQ(Raw(d), Raw(b));

	// A target of another size is skipped.
	MOR::ComputeGrid<uint16_t> other;
	other.Init(5, 5, 1);
	MOR::ComputeGrid<uint16_t>* mixed[] = {&c, &other};
	EXPECT_EQ(MOR::PerlinNoise<uint16_t>(mixed, 2, p, 2, 42), middle);
	EXPECT_TRUE(other.IsFilledWith(1));
}

TEST(GridNoise, AZeroAmplitudeStillDrawsItsLevel)
{
	// Levels add up: with level 1 switched off the difference is level 1's
	// own contribution, the later levels' draws being the same.
	MOR::ComputeGrid<float> all, noOne, onlyOne, none;
	Noise(all, 16, 16, {8, 64, 32, 16}, 3);
	Noise(noOne, 16, 16, {8, 0, 32, 16}, 3);
	Noise(onlyOne, 16, 16, {8, 64, 0, 0}, 3);
	Noise(none, 16, 16, {8, 0, 0, 0}, 3);
	for (int64_t i = 0; i < 256; ++i)
		ASSERT_NEAR(all.m_data[i] - noOne.m_data[i], onlyOne.m_data[i] - none.m_data[i], 1e-3f) << i;
}

TEST(GridNoise, DoublingWrapsAroundTheSquare)
{
	const float square[4] = {16, 32, 48, 64};
	float out[16];
	MOR::Upsample2xWrap(square, 2, out);
	// (0, 0): its neighbours to the left and above are the far column and row.
	EXPECT_EQ(out[0], ((32.0f + 48.0f) * 3 + 16.0f * 9 + 64.0f) / 16);
	EXPECT_EQ(out[15], ((48.0f + 32.0f) * 3 + 64.0f * 9 + 16.0f) / 16);
	const uint16_t words[4] = {16, 32, 48, 64};
	uint16_t wordsOut[16];
	MOR::Upsample2xWrap(words, 2, wordsOut);
	for (int i = 0; i < 16; ++i)
		EXPECT_EQ(float(wordsOut[i]), std::floor(out[i]));
}

} // namespace
