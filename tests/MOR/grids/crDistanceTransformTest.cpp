/*
 * Checks the distance transforms and the signed distance field built from a mask. Small grids have
 * results worked out by hand, and random ones are compared with an exhaustive search over all
 * points. The field is tested at its edge, at saturation, on uniform masks and for a format it
 * does not handle.
 */
#include "MOR/grids/crDistanceTransform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "MOR/images/crDataFormat.h"

namespace {

using MOR::kDistanceInfinity;

TEST(DistanceTransform, SmallCasesGiveSquaredDistances)
{
	// Zeros at 0 and 3 are the sources; every other sample lies one step from one of them.
	const float f[5] = {0, kDistanceInfinity, kDistanceInfinity, 0, kDistanceInfinity};
	float d[5];
	MOR::DistanceTransform1D(f, d);
	EXPECT_EQ(std::vector<float>(d, d + 5), (std::vector<float>{0, 1, 1, 0, 1}));
	// A single sample has no neighbour to improve it and keeps its own cost.
	const float one = 7;
	MOR::DistanceTransform1D(std::span<const float>(&one, 1), std::span<float>(d, 1));
	EXPECT_EQ(d[0], 7);

	std::vector<float> grid(25, kDistanceInfinity);
	// The source is the centre (2, 2), so corner (0, 0) gets 2² + 2² = 8.
	grid[2 * 5 + 2] = 0;
	MOR::DistanceTransform2D(grid, 5, 5);
	EXPECT_EQ(grid[0], 8);
	EXPECT_EQ(grid[2 * 5 + 4], 4);
}

// The transforms equal the minimum over all points, costs included.
TEST(DistanceTransform, MatchesBruteForceOnRandomInputs)
{
	// The fixed seed makes a failure repeatable.
	std::mt19937 rng(12345);
	const auto randomCosts = [&](size_t n) {
		std::vector<float> v(n);
		for (float& x : v) {
			const uint32_t r = rng() % 10;
			x = r < 7 ? kDistanceInfinity : r < 9 ? 0.0f : float(rng() % 50);
		}
		return v;
	};
	for (int round = 0; round < 20; ++round) {
		const int32_t w = 1 + int32_t(rng() % 9), h = 1 + int32_t(rng() % 9), depth = 1 + int32_t(rng() % 5);
		const std::vector<float> f = randomCosts(size_t(w * h * depth));
		// d2 takes only the first slice, so it is compared only where z is 0.
		std::vector<float> d2(f.begin(), f.begin() + w * h), d3 = f;
		MOR::DistanceTransform2D(d2, w, h);
		MOR::DistanceTransform3D(d3, w, h, depth);
		for (int32_t z = 0; z < depth; ++z)
			for (int32_t y = 0; y < h; ++y)
				for (int32_t x = 0; x < w; ++x) {
					float best2 = kDistanceInfinity * 4, best3 = kDistanceInfinity * 4;
					for (int32_t qz = 0; qz < depth; ++qz)
						for (int32_t qy = 0; qy < h; ++qy)
							for (int32_t qx = 0; qx < w; ++qx) {
								const float cost = f[size_t((qz * h + qy) * w + qx)];
								const float dd = float((x - qx) * (x - qx) + (y - qy) * (y - qy));
								// Finite sums are small whole numbers, which floats hold exactly,
								// so exact comparison works.
								best3 = std::min(best3, dd + float((z - qz) * (z - qz)) + cost);
								if (z == 0 && qz == 0)
									best2 = std::min(best2, dd + cost);
							}
					const size_t i = size_t((z * h + y) * w + x);
					if (z == 0) {
						ASSERT_EQ(d2[i], best2) << w << "x" << h << " at " << x << "," << y;
					}
					ASSERT_EQ(d3[i], best3) << w << "x" << h << "x" << depth << " at " << x << "," << y << "," << z;
				}
	}
}

TEST(SignedDistanceField, EdgeIsOneHalfAndSpreadSaturates)
{
	uint8_t row[16] = {};
	// The edge lies between pixels 7 and 8, half a pixel from either centre. The expected values
	// fit 0.5 + d / 8: pixel 7 gives 0.5625 * 255 + 0.5 = 143.9, cut to 143.
	memset(row, 255, 8);
	std::vector<uint8_t> out;
	MOR::MakeSignedDistanceField(row, out, MOR::fmt_unorm8_c1, 16, 1, 8);
	ASSERT_EQ(out.size(), 16u);
	EXPECT_EQ(out[7], 143);
	EXPECT_EQ(out[8], 112);
	EXPECT_EQ(out[0], 255);
	EXPECT_EQ(out[15], 0);

	MOR::MakeSignedDistanceField(row, out, MOR::fmt_unorm16_c1, 16, 1, 8);
	ASSERT_EQ(out.size(), 32u);
	uint16_t words[16];
	memcpy(words, out.data(), sizeof words);
	EXPECT_EQ(words[7], uint16_t(0.5625f * 65535 + 0.5f));
	EXPECT_EQ(words[15], 0);

	// A uniform mask has no edge to measure from and must come back unchanged.
	for (uint8_t fill : {uint8_t(0), uint8_t(255)}) {
		const std::vector<uint8_t> mask(6 * 4, fill);
		MOR::MakeSignedDistanceField(mask.data(), out, MOR::fmt_unorm8_c1, 6, 4, 3);
		EXPECT_EQ(out, std::vector<uint8_t>(mask.size(), fill));
	}
	// Other formats write nothing.
	out.assign(3, 9);
	MOR::MakeSignedDistanceField(row, out, MOR::fmt_unorm8_c4, 16, 1, 8);
	EXPECT_EQ(out, std::vector<uint8_t>(3, 9));
}

} // namespace
