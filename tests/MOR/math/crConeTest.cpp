/*
 * Checks axis frames, and the intersection of triangles, lines and segments with cylinders and
 * cones. The cylinder tests take the Q15 axes built by MakeAxisFrame, where 32768 stands for 1,
 * and pass them on to IntersectTriangleAxisVolume. Hand-made cases pin the boundaries, while
 * random triangles are compared with points sampled over them, with margins for rounding and grid
 * spacing. The line tests look at parameter intervals; the segment tests look at the same kind of
 * interval clipped to the segment and rounded to integer points.
 */
#include "MOR/math/crCone.h"

#include "tests/MOR/math/mathPrint.h"

#include "MOR/math/crPointf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using MOR::nInvalidZ;
using MOR::Point;
using MOR::Pointf;

TEST(MakeAxisFrame, OrthonormalQ15Frames)
{
	Point side, up, forward;
	EXPECT_EQ(MOR::MakeAxisFrame({0, 0, 0}, {1000, 0, 0}, side, up, forward), 1000);
	EXPECT_EQ(forward, (Point{32768, 0, 0}));
	EXPECT_EQ(side, (Point{0, 32768, 0}));
	EXPECT_EQ(up, (Point{0, 0, 32768}));

	// For a vertical axis the result is the signed height difference, 200 - 700 = -500, and the
	// frame does not turn over with the sign. Callers must therefore be ready for a negative
	// length.
	EXPECT_EQ(MOR::MakeAxisFrame({5, 5, 700}, {5, 5, 200}, side, up, forward), -500); // vertical: the fixed frame
	EXPECT_EQ(side, (Point{32768, 0, 0}));
	EXPECT_EQ(up, (Point{0, 32768, 0}));
	EXPECT_EQ(forward, (Point{0, 0, 32768}));
	// With only one height valid there is no difference to return, so the result is nInvalidZ
	// itself.
	EXPECT_EQ(MOR::MakeAxisFrame({5, 5, nInvalidZ}, {5, 5, 200}, side, up, forward), nInvalidZ);

	// The length sqrt(2000000) = 1414.2 is truncated before it divides: 1000 * 32768 / 1414 =
	// 23173.97, truncated again to 23173.
	EXPECT_EQ(MOR::MakeAxisFrame({0, 0, 0}, {1000, 0, 1000}, side, up, forward), 1414);
	EXPECT_EQ(forward, (Point{23173, 0, 23173}));
	EXPECT_EQ(side, (Point{0, 32768, 0}));
	EXPECT_EQ(up, (Point{-23173, 0, 23173}));

	// Two points without heights give a 2D frame. The length is the horizontal 500, forward.z
	// carries nInvalidZ as a marker, and up is the plain vertical, so code using forward has to
	// check z first.
	EXPECT_EQ(MOR::MakeAxisFrame({0, 0, nInvalidZ}, {300, 400, nInvalidZ}, side, up, forward), 500);
	EXPECT_EQ(forward, (Point{19660, 26214, nInvalidZ}));
	EXPECT_EQ(side.z, 0);
	EXPECT_NEAR(std::hypot(side.x, side.y), 32768, 1);
	EXPECT_EQ(up.x, 0);
	EXPECT_EQ(up.y, 0);
	EXPECT_NEAR(up.z, 32768, 2);
}

// The cylinder along X from the origin, 1000 long.
struct Cylinder {
	Point side, up, forward;
	int32_t length;
	Cylinder() { length = MOR::MakeAxisFrame({0, 0, 0}, {1000, 0, 0}, side, up, forward); }
	// The length is a parameter of its own so that a case can pass an invalid one while keeping
	// the same axes.
	bool Hits(const Point& a, const Point& b, const Point& c, int32_t radius, int32_t len = 1000) const
	{
		return MOR::IntersectTriangleAxisVolume(a, b, c, {0, 0, 0}, len, side, up, forward, radius);
	}
};

TEST(IntersectTriangleAxisVolume, CasesOfTheCylinder)
{
	// Both caps and the surface belong to the volume: a triangle at distance 150 touches radius
	// 150, and a corner at x = 0 counts. A triangle reaching past the caps is judged by the part
	// between them, so the strip at y = 50 hits radius 60 and misses radius 40. The radius of 5000
	// shows that no width makes up for lying outside the caps.
	const Cylinder cyl;
	struct Case {
		Point a, b, c;
		int32_t radius;
		bool hit;
		const char* what;
	} cases[] = {
		{{500, -300, -300}, {500, 300, -300}, {500, 0, 400}, 100, true, "crosses the axis, vertices far out"},
		{{1200, -300, -300}, {1200, 300, -300}, {1200, 0, 400}, 5000, false, "beyond the end cap"},
		{{-1, -300, -300}, {-1, 300, -300}, {-1, 0, 400}, 5000, false, "behind the start cap"},
		{{500, -300, -300}, {500, 300, -300}, {500, 0, 400}, 0, true, "radius 0, the axis pierces"},
		{{500, 0, 0}, {600, 300, 0}, {700, 0, 300}, 0, true, "radius 0, a vertex on the axis"},
		{{100, 150, -50}, {900, 150, -50}, {500, 150, 50}, 100, false, "beside the axis"},
		{{100, 150, -50}, {900, 150, -50}, {500, 150, 50}, 150, true, "touching the surface"},
		{{-500, 50, -10}, {1500, 50, -10}, {500, 50, 10}, 60, true, "clipped to the caps"},
		{{-500, 50, -10}, {1500, 50, -10}, {500, 50, 10}, 40, false, "clipped, passing outside"},
		{{-100, 80, 0}, {0, 30, 0}, {-100, 30, 0}, 40, true, "one corner on the start cap"},
		{{-100, 80, 0}, {0, 30, 0}, {-100, 30, 0}, 20, false, "that corner outside the radius"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(cyl.Hits(c.a, c.b, c.c, c.radius), c.hit) << c.what;
	const Point a{500, -300, -300}, b{500, 300, -300}, c{500, 0, 400};
	// This triangle is pierced by the axis and hits even with radius 0, so only the negative
	// radius or length can make these two calls fail.
	EXPECT_FALSE(cyl.Hits(a, b, c, -1));
	EXPECT_FALSE(cyl.Hits(a, b, c, 100, -1));
	// A 2D cylinder ignores heights.
	Point side, up, forward;
	// The missing height of the base makes the test 2D: seen from above, the triangle crosses the
	// axis at x = 500, although its heights are far from any radius around 0.
	const Point flat{0, 0, nInvalidZ};
	MOR::MakeAxisFrame(flat, {1000, 0, nInvalidZ}, side, up, forward);
	EXPECT_TRUE(MOR::IntersectTriangleAxisVolume({500, -300, 9999}, {500, 300, 9999}, {500, 10, 50000}, flat, 1000,
		side, up, forward, 0));
}

// Points sampled over random triangles: a sample inside the cylinder means a
// hit, and a hit means a sample near it.
TEST(IntersectTriangleAxisVolume, AgreesWithSampledTriangles)
{
	const Cylinder cyl;
	// A fixed seed repeats the same triangles on each run with a given standard library, so the
	// index printed on failure is enough to find one again.
	std::mt19937 rng(5);
	std::uniform_int_distribution<int32_t> coord(-1500, 2500), off(-800, 800);
	constexpr int kSteps = 40;
	for (int i = 0; i < 400; ++i) {
		const Point v[3] = {{coord(rng), off(rng), off(rng)}, {coord(rng), off(rng), off(rng)}, {coord(rng), off(rng), off(rng)}};
		const int32_t radius = 50 + int32_t(rng() % 300);
		// Starts at infinity so that a reported hit with no sample near the length of the cylinder
		// fails the comparison below.
		double nearest = INFINITY;
		bool inside = false;
		for (int s = 0; s <= kSteps; ++s)
			for (int t = 0; s + t <= kSteps; ++t) {
				// u and w weigh the two edges from v[0]; the loop bound s + t <= kSteps keeps u +
				// w <= 1 and so keeps the sample in the triangle.
				const double u = double(s) / kSteps, w = double(t) / kSteps;
				const double x = v[0].x + (v[1].x - v[0].x) * u + (v[2].x - v[0].x) * w;
				const double y = v[0].y + (v[1].y - v[0].y) * u + (v[2].y - v[0].y) * w;
				const double z = v[0].z + (v[1].z - v[0].z) * u + (v[2].z - v[0].z) * w;
				// The radius is reduced by 2 because the tested function works with integer points
				// and Q15 axes, and rounding may decide either way right at the surface.
				if (x >= 0 && x <= 1000)
					inside = inside || std::hypot(y, z) < radius - 2;
				// Samples lie at most about 120 apart on these triangles.
				if (x >= -250 && x <= 1250)
					nearest = std::min(nearest, std::hypot(y, z));
			}
		const bool hit = cyl.Hits(v[0], v[1], v[2], radius);
		if (inside) {
			EXPECT_TRUE(hit) << i;
		}
		// The reverse check is loose by 250, both past the caps and in radius, since a small
		// overlap can fall between grid points.
		if (hit) {
			EXPECT_LT(nearest, radius + 250) << i;
		}
	}
}

TEST(IntersectTriangleCone, CasesOfTheCone)
{
	const Pointf apex{0, 0, 0}, u{1, 0, 0};
	// The cone is given by the squared cosine of its half-angle, cos²(30°) = 0.75, which lets a
	// test compare squares without a root. At x = 100 the cone is 100 * tan(30°) = 57.7 wide, so
	// the edge at z = 30 enters it and the one at z = 80 does not.
	const float k = 0.75f; // 30 degrees
	struct Case {
		Point a, b, c;
		bool hit;
		const char* what;
	} cases[] = {
		{{100, 10, 0}, {100, 500, 500}, {100, 500, -500}, true, "a vertex inside"},
		{{100, -1000, -1000}, {100, 1000, -1000}, {100, 0, 1000}, true, "large, pierced by the axis"},
		{{-100, -1000, -1000}, {-100, 1000, -1000}, {-100, 0, 1000}, false, "behind the apex"},
		{{100, -500, 30}, {100, 500, 30}, {100, 0, 600}, true, "an edge through the cone"},
		{{100, -500, 80}, {100, 500, 80}, {100, 0, 600}, false, "the edge passes outside"},
		{{-100, -400, 20}, {300, 400, 20}, {-100, -400, 600}, true, "an edge from behind the apex plane"},
		{{-100, -400, 20}, {50, -100, 20}, {-100, -400, 600}, false, "that edge ending too soon"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::IntersectTriangleCone(c.a, c.b, c.c, apex, u, k), c.hit) << c.what;
	// The apex is truncated to integers: from (0.9, 0, 0) the vertex would lie
	// just outside.
	EXPECT_TRUE(MOR::IntersectTriangleCone({1000, 577, 0}, {1000, 5000, 5000}, {1000, 5000, -5000}, {0.9f, 0, 0}, u, k));
}

TEST(IntersectTriangleCone, AgreesWithSampledTriangles)
{
	// A slanted axis, so that no coordinate can drop out as it does for a cone along X.
	const Pointf u = MOR::Normalize3f({2, 1, -1});
	const float k = 0.8f;
	std::mt19937 rng(9);
	std::uniform_int_distribution<int32_t> coord(-2000, 2000);
	constexpr int kSteps = 40;
	for (int i = 0; i < 400; ++i) {
		const Point v[3] = {{coord(rng), coord(rng), coord(rng)}, {coord(rng), coord(rng), coord(rng)}, {coord(rng), coord(rng), coord(rng)}};
		bool inside = false;
		for (int s = 0; s <= kSteps && !inside; ++s)
			for (int t = 0; s + t <= kSteps && !inside; ++t) {
				const float a = float(s) / kSteps, b = float(t) / kSteps;
				const Pointf p = MOR::ToPointf(v[0]) + (MOR::ToPointf(v[1]) - MOR::ToPointf(v[0])) * a +
					(MOR::ToPointf(v[2]) - MOR::ToPointf(v[0])) * b;
				const float c = MOR::Dot(p, u);
				// The squared form loses the sign of c, so c > 0 is needed to leave out the
				// mirrored cone behind the apex. Only one direction is tested: a sample inside
				// demands a hit, but a hit without a sample is accepted.
				inside = c > 0 && c * c > (k + 0.01f) * MOR::Len2(p); // a margin inside the surface
			}
		if (inside) {
			EXPECT_TRUE(MOR::IntersectTriangleCone(v[0], v[1], v[2], {}, u, k)) << i;
		}
	}
}

// A cone of half-angle 60 degrees (cos² exactly 0.25) along X at the origin.
int LineCone(const Point& p0, const Point& p1, int32_t height, float (&s)[2])
{
	// The angle is in minutes of arc, 3600 for 60 degrees, and s holds distances from p0 along the
	// unit direction. A height of -1 means no cap. The returned origin and direction are dropped
	// here.
	Pointf origin, dir;
	return MOR::IntersectLineCone(p0, p1, {0, 0, 0}, {1000, 0, 0}, 3600, height, s, origin, dir);
}

TEST(IntersectLineCone, Intervals)
{
	float s[2];
	// At x = 100 the cone reaches 100 * tan(60°) = 173.205 to each side of the axis, and the line
	// starts 1000 before it.
	ASSERT_EQ(LineCone({100, -1000, 0}, {100, 1000, 0}, -1, s), 2); // across the interior
	EXPECT_NEAR(s[0], 1000 - 173.205f, 0.01f);
	EXPECT_NEAR(s[1], 1000 + 173.205f, 0.01f);
	EXPECT_EQ(LineCone({100, -1000, 200}, {100, 1000, 200}, -1, s), 0); // passing outside
	EXPECT_EQ(LineCone({-100, -1000, 0}, {-100, 1000, 0}, -1, s), 0);  // through the backward nappe only
	ASSERT_EQ(LineCone({0, 0, -100}, {0, 0, 100}, -1, s), 1);          // touching at the apex
	EXPECT_EQ(s[0], 100);
	EXPECT_EQ(s[1], 100);
	// At y = 50 the cone begins at x = 50 / tan(60°) = 28.87, which is 128.87 from the start. The
	// line never leaves again, hence the infinite end; reversing the line moves the infinity to
	// the lower bound.
	ASSERT_EQ(LineCone({-100, 50, 0}, {300, 50, 0}, -1, s), 2); // along the axis: in for good
	EXPECT_NEAR(s[0], 100 + 50 / std::sqrt(3.0f), 0.01f);
	EXPECT_EQ(s[1], INFINITY);
	ASSERT_EQ(LineCone({300, 50, 0}, {-100, 50, 0}, -1, s), 2); // the other way along it
	EXPECT_EQ(s[0], -INFINITY);
	EXPECT_NEAR(s[1], 300 - 50 / std::sqrt(3.0f), 0.01f);

	// The height cap.
	ASSERT_EQ(LineCone({-100, 50, 0}, {300, 50, 0}, 400, s), 2);
	EXPECT_NEAR(s[0], 100 + 50 / std::sqrt(3.0f), 0.01f);
	EXPECT_NEAR(s[1], 500, 0.01f);
	EXPECT_EQ(LineCone({100, -1000, 0}, {100, 1000, 0}, 50, s), 0); // crossing beyond the cap
	EXPECT_EQ(LineCone({100, -1000, 0}, {100, 1000, 0}, 150, s), 2);

	Pointf origin, dir;
	MOR::IntersectLineCone({1, 2, 3}, {1, 2, 13}, {0, 0, 0}, {0, 0, 7}, 1000, -1, s, origin, dir);
	EXPECT_EQ(origin, (Pointf{1, 2, 3}));
	EXPECT_EQ(dir, (Pointf{0, 0, 1}));
}

TEST(IntersectSegmentCone, EntryAndExitPoints)
{
	struct Case {
		Point p0, p1;
		int result;
		Point entry, exit;
	} cases[] = {
		{{100, -1000, 0}, {100, 1000, 0}, 2, {100, -173, 0}, {100, 173, 0}},
		{{100, 0, 0}, {100, 1000, 0}, 2, {100, 0, 0}, {100, 173, 0}}, // starting inside: the entry is P0
		{{100, -150, 0}, {100, 150, 0}, 2, {100, -150, 0}, {100, 150, 0}}, // wholly inside
		{{100, -1000, 0}, {100, -900, 0}, 0, {}, {}},                 // ending before the cone
		{{100, 900, 0}, {100, 1000, 0}, 0, {}, {}},                   // starting after it
	};
	for (const Case& c : cases) {
		// The 7s appear in no expected point, so a call that reports a hit without writing both
		// outputs fails.
		Point entry{7, 7, 7}, exit{7, 7, 7};
		ASSERT_EQ(MOR::IntersectSegmentCone(c.p0, c.p1, {0, 0, 0}, {1000, 0, 0}, 3600, -1, entry, exit), c.result)
			<< c.p0;
		if (c.result) {
			EXPECT_EQ(entry, c.entry) << c.p0;
			EXPECT_EQ(exit, c.exit) << c.p0;
		}
	}
}

} // namespace
