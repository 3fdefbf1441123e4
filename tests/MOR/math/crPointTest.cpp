/*
 * Checks integer and float point arithmetic against known results, mostly through tables of cases
 * walked by a loop. Angles count 60 units per degree, so 5400 is a quarter turn. An nInvalidZ in z
 * marks a point without height: distance and length then count x and y alone, while scaling and
 * rotation carry the marker through unchanged. The tests share no state, so their order does not
 * matter.
 */
#include "MOR/math/crPoint.h"

#include "tests/MOR/math/mathPrint.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

using MOR::nInvalidZ;
using MOR::Point;
using MOR::Pointf;

TEST(PointMulDivRound, RoundsHalvesAwayFromZero)
{
	struct Case {
		Point p;
		int32_t a, b;
		Point expected;
	} cases[] = {
		{{1, -1, 3}, 1, 2, {1, -1, 2}},             // 0.5 -> 1, -0.5 -> -1, 1.5 -> 2
		{{1, -1, 3}, 1, -2, {-1, 1, -2}},           // a negative b negates both first
		{{10, 20, nInvalidZ}, 1, 3, {3, 7, nInvalidZ}}, // an invalid z stays invalid
		{{INT_MAX, INT_MIN, 0}, 1000, 1000, {INT_MAX, INT_MIN, 0}}, // 64-bit products
		{{7, -7, 0}, 2, 3, {5, -5, 0}},
	};
	for (const Case& c : cases) {
		const Point r = c.p.MulDivRound(c.a, c.b);
		EXPECT_EQ(r, c.expected) << c.p.x << " * " << c.a << " / " << c.b;
	}
}

// The sum of squares needs the full unsigned 64-bit range: 3 * 2^62 is above the largest signed
// value.
TEST(PointDist2, CountsZOnlyWhenBothAreValid)
{
	// With both heights the sum is 9 + 16 + 144 = 169; once either z is invalid, 9 + 16 = 25
	// remains.
	EXPECT_EQ((Point{0, 0, 0}.Dist2({3, 4, 12})), 169u);
	EXPECT_EQ((Point{0, 0, nInvalidZ}.Dist2({3, 4, 12})), 25u);
	EXPECT_EQ((Point{0, 0, 0}.Dist2({3, 4, nInvalidZ})), 25u);
	// The per-axis differences are 32-bit: the extremes are one apart.
	EXPECT_EQ((Point{INT_MAX, 0, 0}.Dist2({INT_MIN, 0, 0})), 1u);
	// Three full-size differences still fit.
	EXPECT_EQ((Point{INT_MIN, INT_MIN, INT_MIN}.Dist2({0, 0, 0})), 3 * (uint64_t(1) << 62));
}

TEST(PointfDistToSegment2, ClampsTheProjection)
{
	const Pointf a{0, 0, 0}, b{10, 0, 0};
	// This projection lands inside at (5, 0, 0), leaving 3² + 4² = 25. The next two fall at x = -3
	// and x = 13, so they are measured to a and to b instead.
	EXPECT_FLOAT_EQ((Pointf{5, 3, 4}.DistToSegment2(a, b)), 25);
	EXPECT_FLOAT_EQ((Pointf{-3, 4, 0}.DistToSegment2(a, b)), 25);
	EXPECT_FLOAT_EQ((Pointf{13, 0, 4}.DistToSegment2(a, b)), 25);
	// A zero-length segment gives no direction to project on; the distance is to a itself, 1 + 4 +
	// 4 = 9.
	EXPECT_FLOAT_EQ((Pointf{1, 2, 2}.DistToSegment2(a, a)), 9);
}

} // namespace

namespace {

TEST(MulDivRound, RoundsTheProductHalvesAwayFromZero)
{
	struct Case {
		// The divisor c may be negative; the quotient's sign decides the direction of rounding, so
		// 3.5 gives 4 and -3.5 gives -4.
		int32_t a, b, c;
		int64_t expected;
	} cases[] = {
		{7, 1, 2, 4}, {-7, 1, 2, -4}, {7, 1, -2, -4}, {-7, 1, -2, 4}, {6, 1, 4, 2},
		{INT_MAX, INT_MAX, 1, int64_t(INT_MAX) * INT_MAX}, // the product is 64-bit
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::MulDivRound(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

TEST(RotatePoint2D, TurnsAboutZThroughTheSineTable)
{
	struct Case {
		Point p;
		int32_t angle;
		Point expected;
	} cases[] = {
		{{1000, 0, 77}, 5400, {0, 1000, 77}},
		{{1000, 0, nInvalidZ}, -5400, {0, -1000, nInvalidZ}},
		{{123, -456, 5}, 0, {123, -456, 5}},
		// 60°: cosine 2048 / 4096; x' = -2048 / 4096 rounds away from zero to -1.
		{{-1, 0, 0}, 3600, {-1, -1, 0}},
		{{1000, 1000, 0}, 10800, {-1000, -1000, 0}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::RotatePoint2D(c.p, c.angle), c.expected) << c.p << " by " << c.angle;
}

TEST(PointLen, TwoOrThreeDimensionsAndTheShiftedRoot)
{
	EXPECT_EQ((Point{3, 4, nInvalidZ}.Len()), 5u);
	EXPECT_EQ((Point{3, 4, 12}.Len()), 13u);
	EXPECT_EQ((Point{-3, -4, -12}.Len()), 13u);
	// Past 32 bits the root loses only low bits.
	const Point big{INT_MAX, -INT_MAX, INT_MAX - 1}; // INT_MAX as z would be 2D
	const double exact = std::sqrt(3.0) * INT_MAX;
	// The length is about 3.72e9, which still fits in 32 unsigned bits. The approximate root may
	// fall short but must not exceed the exact value.
	EXPECT_NEAR(double(big.Len()), exact, exact * 1e-4);
	EXPECT_LE(double(big.Len()), exact);
}

TEST(PointPack, ClampsEachFieldIntoItsBits)
{
	// x fills the low 22 bits, y the next 22 and z the top 20, each signed. In the fourth case x
	// stops at 2097151, y at -2097152 and z at 524287; an invalid z packs to the same 0x7FFFF.
	struct Case {
		Point p;
		int64_t packed;
	} cases[] = {
		{{1, 2, 3}, 52776566521857},
		{{-1, -1, -1}, -1},
		{{5, 6, nInvalidZ}, (int64_t(0x7FFFF) << 44) | (6 << 22) | 5},
		{{3000000, -3000000, 600000}, (int64_t(0x7FFFF) << 44) | (int64_t(0x200000) << 22) | 0x1FFFFF},
		{{0, 0, -600000}, int64_t(uint64_t(-524288) << 44)},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.p.Pack(), c.packed) << c.p.x << ", " << c.p.y << ", " << c.p.z;
}

TEST(PointIsValid, AnyInvalidCoordinate)
{
	// A missing height leaves a point valid, whereas INT_MIN in a coordinate does not.
	EXPECT_TRUE((Point{0, 0, nInvalidZ}.IsValid()));
	EXPECT_FALSE(MOR::InvalidPoint.IsValid());
	EXPECT_FALSE((Point{1, INT_MIN, 2}.IsValid()));
	EXPECT_FALSE((Point{1, 2, INT_MIN}.IsValid()));
}

} // namespace
