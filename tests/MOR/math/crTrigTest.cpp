/*
 * Checks the integer and float trigonometry and the integer square roots, partly at hand-picked
 * edges and partly by sweeping whole ranges against the standard library. Angles are minutes of
 * arc, 21600 to the turn, and integer sines and cosines are scaled by 4096. Sine, cosine and their
 * paired form must agree exactly with each other, because callers mix them. The float table is
 * tied to the integer one by a stated rounding rule, so neither can be changed alone.
 */
#include "MOR/math/crTrig.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <numbers>
#include <random>

namespace {

TEST(Sin, WrapsEveryAngleIntoOneTurn)
{
	struct Case {
		int32_t angle, sine;
	} cases[] = {
		{-1, -1}, {5400, 4096}, {-5400, -4096}, {21600, 0}, {-21600, 0}, {10800, 0}, {INT_MIN, MOR::Sin(9952)},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::Sin(c.angle), c.sine) << c.angle;
	// The remainder of INT_MIN by 21600 is -11648, and one turn more gives 9952. Results lie in 0
	// to 21599, also for negative angles.
	EXPECT_EQ(MOR::NormalizeAngle(INT_MIN), 9952);
	EXPECT_EQ(MOR::NormalizeAngle(-1), 21599);
}

TEST(Sin, QuarterWavesAgreeAcrossTheTurn)
{
	for (int32_t a = -21600; a <= 21600; ++a) {
		int16_t s, c;
		MOR::SinCos(a, s, c);
		ASSERT_EQ(s, MOR::Sin(a)) << a;
		ASSERT_EQ(c, MOR::Cos(a)) << a;
		ASSERT_EQ(MOR::Cos(a), MOR::Sin(a + 5400)) << a;
		ASSERT_EQ(MOR::Sin(-a), -MOR::Sin(a)) << a;
	}
	// Angles next to the int32 limits do not overflow on the way to the cosine.
	EXPECT_EQ(MOR::Cos(INT_MAX), MOR::Sin(MOR::NormalizeAngle(INT_MAX) + 5400));
	EXPECT_EQ(MOR::Cos(INT_MIN), MOR::Sin(9952 + 5400));
}

TEST(SinCos, HitsTheTableRules)
{
	int16_t s, c;
	MOR::SinCos(10800, s, c);
	EXPECT_EQ(s, 0);
	EXPECT_EQ(c, -4096);
	MOR::SinCos(5400, s, c);
	EXPECT_EQ(s, 4096);
	EXPECT_EQ(c, 0);
	MOR::SinCos(4672, s, c);
	EXPECT_EQ(s, 4005); // single-precision rounding; the double gives 4004

	// The float table stays within 4e-8 of the sine and the integer table is
	// its rounding at 4096.
	for (int i = 0; i <= 5400; ++i) {
		// The table covers one quarter turn with both ends included, 5401 entries.
		const float f = MOR::SinTableF[i];
		ASSERT_LE(std::fabs(double(f) - std::sin(i * M_PI / 10800)), 4e-8) << i;
		// The rounding starts from the stored float, not from the exact sine, which is what gives
		// 4005 at 4672 above.
		ASSERT_EQ(MOR::Sin(i), int32_t(std::floor(4096.0 * f + 0.5))) << i;
	}
}

TEST(SinCosF, NegativeHalfWavesFlipTheSignBit)
{
	float s, c;
	MOR::SinCosF(10800, s, c);
	EXPECT_EQ(s, 0.0f);
	// Negative zero compares equal to zero, so only the sign bit shows that the half wave was
	// negated.
	EXPECT_TRUE(std::signbit(s));
	EXPECT_EQ(c, -1.0f);
	MOR::SinCosF(5400, s, c);
	EXPECT_EQ(s, 1.0f);
	EXPECT_EQ(c, 0.0f);
	EXPECT_FALSE(std::signbit(c));
	MOR::SinCosF(-5400, s, c);
	EXPECT_EQ(s, -1.0f);
}

TEST(SinCosExactF, MatchesTheDoubleFunctionsBitForBit)
{
	for (int32_t angle = -2 * MOR::nFullTurn; angle <= 2 * MOR::nFullTurn; ++angle) {
		// The factor is formed first and then multiplied by the angle; another grouping could
		// change the last bit of the radians, and the comparison below allows no difference.
		const double radians = angle * (2 * std::numbers::pi / 21600);
		const float sine = float(std::sin(radians)), cosine = float(std::cos(radians));
		float s, c;
		MOR::SinCosExactF(angle, s, c);
		ASSERT_EQ(std::bit_cast<uint32_t>(s), std::bit_cast<uint32_t>(sine)) << angle;
		ASSERT_EQ(std::bit_cast<uint32_t>(c), std::bit_cast<uint32_t>(cosine)) << angle;
	}
}

TEST(ISqrt, IsTheFloorOfTheRootAtTheRangeEdges)
{
	// 0xFFFE0001 is 65535 squared, the largest square in 32 bits, and one less must already drop
	// to 65534.
	struct Case {
		uint32_t x, root;
	} cases[] = {
		{0, 0}, {1, 1}, {255, 15}, {256, 16}, {1023, 31}, {1024, 32}, {65535, 255}, {65536, 256},
		{(1u << 24) - 1, 4095}, {1u << 24, 4096}, {0xFFFE0000u, 65534}, {0xFFFE0001u, 65535}, {0xFFFFFFFFu, 65535},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::ISqrt(c.x), c.root) << c.x;
	// Starting at 1 keeps k * k - 1 from wrapping, and 65535 squared still fits.
	for (uint32_t k = 1; k < 65536; ++k) {
		ASSERT_EQ(MOR::ISqrt(k * k), k);
		ASSERT_EQ(MOR::ISqrt(k * k - 1), k - 1);
	}
}

TEST(ISqrt64, DropsLowBitPairsAboveThirtyTwoBits)
{
	EXPECT_EQ(MOR::ISqrt64(uint64_t(1) << 32), 65536u);
	EXPECT_EQ(MOR::ISqrt64((uint64_t(1) << 40) + 3), uint64_t(1) << 20);
	EXPECT_EQ(MOR::ISqrt64(0xFFFFFFFFu), 65535u);
	// Sixteen bit pairs are dropped, the root of the remaining 32 bits is 65535, and it is shifted
	// back by 16.
	EXPECT_EQ(MOR::ISqrt64(UINT64_MAX), 0xFFFFFFFFu - 0xFFFF); // 65535 << 16
	// Above 2^32 the root falls at most 2^n - 1 short of the exact one.
	std::mt19937_64 rng(8);
	for (int i = 0; i < 10000; ++i) {
		const uint64_t x = rng() >> (rng() % 32);
		const uint64_t exact = uint64_t(std::sqrt((long double)x));
		// n is the number of bit pairs to drop until 32 bits are enough: 1 for a width of 33 or
		// 34, 2 for 35.
		const int n = x >> 32 ? (std::bit_width(x) - 31) / 2 : 0;
		const uint64_t r = MOR::ISqrt64(x);
		ASSERT_LE(r, exact) << x;
		ASSERT_LT(exact - r, uint64_t(1) << n) << x;
	}
}

TEST(ACos, ClampsAndMirrors)
{
	struct Case {
		int32_t c, angle;
	} cases[] = {{4096, 0}, {100000, 0}, {-4096, 10800}, {INT_MIN, 10800}, {0, 5400}, {2048, 3600}, {-2048, 7200}};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::ACos(c.c), c.angle) << c.c;
	// A larger cosine must never give a larger angle, so rounding may make neighbours equal but
	// not swap them.
	for (int32_t c = -4096; c < 4096; ++c)
		ASSERT_GE(MOR::ACos(c), MOR::ACos(c + 1)) << c;
	// The arc sine is the arc cosine's complement, odd and clamped.
	for (int32_t s : {INT_MIN, -4097, -4096, -2048, -1, 0, 1, 2048, 4096, 100000}) {
		EXPECT_EQ(MOR::ASin(s), 5400 - MOR::ACos(s)) << s;
		// INT_MIN has no positive counterpart in 32 bits, so its clamped result is given directly.
		EXPECT_EQ(MOR::ASin(s), s == INT_MIN ? -5400 : -MOR::ASin(-s)) << s;
	}
}

TEST(Atan2, FollowsTheSignOfYAndRoundsTheRatio)
{
	struct Case {
		// For -1 and -100000 the ratio rounds to nothing, yet the sign of y still chooses -10800
		// over 10800. The pair at 2^50 checks that large arguments do not overflow.
		int64_t y, x;
		int32_t angle;
	} cases[] = {
		{0, 0, 0}, {1, 1, 2700}, {5, 0, 5400}, {-5, 0, -5400}, {0, -5, 10800}, {-1, -100000, -10800},
		{0, 7, 0}, {-1, 1, -2700}, {1, -1, 8100}, {INT64_C(1) << 50, -(INT64_C(1) << 50), 8100},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::Atan2(c.y, c.x), c.angle) << c.y << ", " << c.x;
	// The interpolated table stays within 1.5 minutes of arc of the exact angle.
	for (int32_t a = -10799; a <= 10800; a += 7) {
		// The reference angle is taken from the same rounded y and x, so rounding the point does
		// not use up the tolerance.
		const double r = a * M_PI / 10800;
		const int64_t y = std::llround(1e6 * std::sin(r)), x = std::llround(1e6 * std::cos(r));
		ASSERT_NEAR(MOR::Atan2(y, x), std::atan2(double(y), double(x)) * 10800 / M_PI, 1.5) << a;
	}
}

} // namespace
