#include "MOR/math/crVector.h"

#include "tests/MOR/math/mathPrint.h"

#include <gtest/gtest.h>

namespace {

using MOR::nInvalidZ;
using MOR::Point;

TEST(NormalizeAxis, ScalesToLength4096)
{
	struct Case {
		Point in, out;
		bool nonZero;
	} cases[] = {
		{{0, 0, 0}, {4096, 0, 0}, false},
		{{4095, 0, 0}, {4095, 0, 0}, true}, // within 4095^2 .. 4097^2: left alone
		{{0, 4097, 0}, {0, 4097, 0}, true},
		{{1, 1, 1}, {2366, 2366, 2366}, true}, // scaled by 256, divisor ISqrt(196608) = 443
		{{0, 0, -7}, {0, 0, -4096}, true},
		{{2000000000, 0, 0}, {4096, 0, 0}, true},
		{{-2000000000, -2000000000, -2000000000}, {-2364, -2364, -2364}, true},
		{{300, 400, 0}, {2457, 3276, 0}, true},
	};
	for (const Case& c : cases) {
		Point p = c.in;
		EXPECT_EQ(MOR::NormalizeAxis(p), c.nonZero) << c.in.x << "," << c.in.y << "," << c.in.z;
		EXPECT_EQ(p, c.out) << c.in.x << "," << c.in.y << "," << c.in.z;
	}
	int32_t x = 0, y = 0;
	EXPECT_FALSE(MOR::NormalizeAxis2D(x, y));
	EXPECT_EQ(x, 4096);
	x = -3, y = 4;
	EXPECT_TRUE(MOR::NormalizeAxis2D(x, y));
	EXPECT_EQ(x, -2457);
	EXPECT_EQ(y, 3276);
}

TEST(PointSetLen, ScalesTheValidComponents)
{
	struct Case {
		Point in;
		int32_t length;
		Point out;
	} cases[] = {
		{{0, 0, nInvalidZ}, 100, {0, 100, nInvalidZ}},
		{{3, 4, nInvalidZ}, 10, {6, 8, nInvalidZ}},
		{{0, 0, 0}, 5, {0, 5, 0}},
		{{2, 3, 6}, 70, {20, 30, 60}},
		{{300000, 0, 400000}, 5, {3, 0, 4}},
	};
	for (const Case& c : cases) {
		Point p = c.in;
		p.SetLen(c.length);
		EXPECT_EQ(p, c.out) << c.in.x << "," << c.in.y << "," << c.in.z;
	}
	Point p{3, 4, 1000};
	p.SetLen2D(10);
	EXPECT_EQ(p, (Point{6, 8, nInvalidZ}));
}

TEST(Cross, DropsXAndYWithoutZ)
{
	EXPECT_EQ(MOR::Cross(Point{1, 0, 0}, Point{0, 1, nInvalidZ}), (Point{0, 0, 1}));
	EXPECT_EQ(MOR::Cross(Point{1, 0, 0}, Point{0, 1, 0}), (Point{0, 0, 1}));
	EXPECT_EQ(MOR::Cross(Point{0, 4096, 0}, Point{0, 0, 4096}), (Point{4096 * 4096, 0, 0}));
	EXPECT_EQ(MOR::Cross(Point{2, 3, 4}, Point{5, 6, 7}), (Point{-3, 6, -3}));
	// Products beyond 32 bits wrap.
	EXPECT_EQ(MOR::Cross(Point{65536, 0, 0}, Point{0, 65536, 0}).z, 0);
}

TEST(AngleBetween, RoundsTheCosineAndReadsTheArcCosine)
{
	struct Case {
		Point a, b;
		int32_t angle;
	} cases[] = {
		{{1000, 0, 0}, {0, 1000, 0}, 5400},
		{{1000, 0, 0}, {1000, 0, 0}, 0},
		{{1000, 0, 0}, {-1000, 0, 0}, 10800},
		{{0, 0, 0}, {1000, 0, 0}, 0},
		{{1000, 0, 0}, {1000, 1000, 0}, 2700},
		// Only x and y meet in the dot product when one z is missing; the
		// length still counts the valid z.
		{{1000, 0, 1000}, {1000, 0, nInvalidZ}, 2700},
		// Lengths whose product passes 2^31 keep a meaningful angle.
		{{50000, 0, 0}, {50000, 50000, 0}, 2700},
		{{2000000000, 0, 0}, {1000000000, 1000000000, 0}, 2700},
		{{-2000000000, 0, 0}, {2000000000, 1, 0}, 10800},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::AngleBetween(c.a, c.b), c.angle) << c.a.x << "," << c.a.y << " / " << c.b.x << "," << c.b.y;
	// The 2D flag leaves z out of the dot product only.
	EXPECT_EQ(MOR::AngleBetween({0, 0, 1000}, {0, 0, 1000}, true), 5400);
}

TEST(AngleBetweenPrecise, TakesTheRootsApartAfterScaling)
{
	struct Case {
		Point a, b;
		int32_t angle;
	} cases[] = {
		{{1000, 0, 0}, {0, 1000, 0}, 5400},
		{{1000, 0, 0}, {1000, 0, 0}, 0},
		{{0, 0, 0}, {1000, 0, 0}, 0},
		{{1000, 0, 0}, {1000, 1000, 0}, 2699}, // divisor 1000 * 1414
		{{1, 0, 0}, {1, 1, 0}, 2680},          // squared lengths scaled by 4096: divisor 64 * 90
		{{2, 1, 0}, {1, 2, 0}, 2205},
		// The half rounds with the sign of the cosine: opposite vectors are
		// a half turn apart, not 10724.
		{{1000, 0, 0}, {-1000, 0, 0}, 10800},
		{{-2000000000, 0, 0}, {2000000000, 1, 0}, 10800}, // |dot| >= 2^51: scaled down
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::AngleBetweenPrecise(c.a, c.b), c.angle) << c.a.x << "," << c.a.y << " / " << c.b.x << "," << c.b.y;
}

} // namespace
