/*
 * Pins the single-precision render helpers to values worked out by hand, to closed formulas and to
 * a general matrix inverse. The tests share no state, so they can run in any order, and vector
 * results go through one helper that compares them component by component. Exact comparison is
 * kept for results that must come out unrounded, such as an output left untouched or a vertex
 * copied through.
 */
#include "MOR/math/crRenderMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using MOR::Pointf;

// The tolerance applies to each component, not to the distance between the points. A failure is
// reported at the lines in here, so the printed values have to tell which call it came from.
void ExpectNear(const Pointf& a, const Pointf& b, float tolerance = 1e-5f)
{
	EXPECT_NEAR(a.x, b.x, tolerance);
	EXPECT_NEAR(a.y, b.y, tolerance);
	EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(RenderMath, NormalizeLenAndSunDirection)
{
	Pointf v{3, 4, 0};
	EXPECT_NEAR(MOR::NormalizeLen3f(v), 5, 1e-6f);
	ExpectNear(v, {0.6f, 0.8f, 0});
	// A length of 1e-5 already counts as zero: the vector is cleared and 0 returned, where
	// dividing by the length would have blown noise up to a unit vector.
	Pointf tiny{0, 0, 1e-5f};
	EXPECT_EQ(MOR::NormalizeLen3f(tiny), 0);
	EXPECT_EQ(tiny, (Pointf{0, 0, 0}));

	ExpectNear(MOR::DirFromAzimuthElevation(0, 0), {0, 1, 0});
	// 1.5707964 is a quarter turn. A positive elevation points down, as z is minus its sine.
	ExpectNear(MOR::DirFromAzimuthElevation(0, 1.5707964f), {0, 0, -1});
	for (const float a : {0.3f, 2.0f, -1.2f})
		for (const float e : {0.1f, -0.7f})
			ExpectNear(MOR::DirFromAzimuthElevation(a, e),
				{-std::sin(a) * std::cos(e), std::cos(a) * std::cos(e), -std::sin(e)});
}

TEST(RenderMath, RayTriangle)
{
	const Pointf v0{0, 0, 0}, v1{10, 0, 0}, v2{0, 10, 0};
	struct Case {
		Pointf origin, dir;
		bool hit;
		Pointf at;
	} cases[] = {
		{{2, 3, 5}, {0, 0, -1}, true, {2, 3, 0}},
		{{2, 3, 5}, {0, 0, -100}, true, {2, 3, 0}}, // the ray has no length limit
		{{0, 3, 5}, {0, 0, -1}, true, {0, 3, 0}},   // on the edge u = 0
		{{2, 3, 5}, {0, 0, 1}, false, {}},           // pointing away
		{{2, 3, 5}, {1, 0, 0}, false, {}},           // parallel to the plane
		{{8, 8, 5}, {0, 0, -1}, false, {}},          // beyond the long edge
	};
	for (const Case& c : cases) {
		// The marker value shows that a miss leaves the output alone; on a hit it has to be
		// overwritten.
		Pointf hit{-1, -1, -1};
		EXPECT_EQ(MOR::IntersectRayTriangle(c.origin, c.dir, v0, v1, v2, &hit), c.hit) << c.origin.x << "," << c.dir.z;
		if (c.hit)
			ExpectNear(hit, c.at);
		else
			EXPECT_EQ(hit, (Pointf{-1, -1, -1}));
	}
}

TEST(RenderMath, InverseAffineMatchesTheGeneralInverse)
{
	MOR::Matrix4 m = MOR::Matrix4FromAxisAngle({1, -2, 0.5f}, 0.9f);
	for (int r = 0; r < 3; ++r) {
		for (int c = 0; c < 3; ++c)
			m.m[r][c] *= c == 1 ? 3.0f : 0.5f; // orthogonal columns of different lengths
	}
	// The translation sits in the fourth column, so the matrices act on column vectors.
	m.m[0][3] = 4, m.m[1][3] = -5, m.m[2][3] = 6;
	MOR::Matrix4 expected;
	ASSERT_NE(MOR::InvertMatrix4x4(&expected, m), nullptr);
	const MOR::Matrix4 inv = MOR::InverseAffineMatrix(m);
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			EXPECT_NEAR(inv.m[r][c], expected.m[r][c], 1e-5f) << r << "," << c;
}

TEST(RenderMath, ClipPolygonByPlane)
{
	const Pointf square[4] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
	Pointf out[8];
	// A plane keeps the points where a*x + b*y + c*z + d is not negative. With x running from 0 to
	// 2, x + 5 keeps the whole square, x - 5 keeps nothing and x - 1 cuts it in half.
	const MOR::Planef keepAll{1, 0, 0, 5}, keepNone{1, 0, 0, -5}, half{1, 0, 0, -1};
	ASSERT_EQ(MOR::ClipPolygonByPlane(square, 4, keepAll, out), 4);
	EXPECT_EQ(std::vector<Pointf>(out, out + 4), std::vector<Pointf>(square, square + 4));
	EXPECT_EQ(MOR::ClipPolygonByPlane(square, 4, keepNone, out), 0);
	// A single vertex is no polygon and gives 0, even though it lies on the kept side.
	EXPECT_EQ(MOR::ClipPolygonByPlane(square, 1, keepAll, out), 0);
	ASSERT_EQ(MOR::ClipPolygonByPlane(square, 4, half, out), 4); // x >= 1
	const std::vector<Pointf> expected{{1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 2, 0}};
	EXPECT_EQ(std::vector<Pointf>(out, out + 4), expected);
	// A vertex within 0.01 of the plane stays and adds no crossing.
	const Pointf tri[3] = {{1.005f, 0, 0}, {3, 0, 0}, {0, 3, 0}};
	// The distances to the plane are 0.005, 2 and -1. The first two vertices stay and the edge
	// between the last two adds a crossing; the edge back to the first would add a fourth point if
	// that vertex were not taken as lying on the plane.
	ASSERT_EQ(MOR::ClipPolygonByPlane(tri, 3, half, out), 3);
	EXPECT_EQ(out[0], tri[0]);
}

TEST(RenderMath, PlaneQuadLiesOnThePlane)
{
	// All three normals have unit length, which the centre check below needs: only then is the
	// normal times -d a point of the plane.
	for (const MOR::Planef& p : {MOR::Planef{0, 0, 1, -3}, MOR::Planef{1, 0, 0, 2}, MOR::Planef{0.6f, 0.8f, 0, -1}}) {
		Pointf corners[4];
		MOR::PlaneQuad(p, corners);
		for (const Pointf& c : corners)
			EXPECT_NEAR(p.Dist(c), 0, 2e-3f);
		// A square: the diagonals cross at the centre and have equal length.
		ExpectNear((corners[0] + corners[2]) * 0.5f, Pointf{p.a, p.b, p.c} * -p.d, 1e-3f);
		// Diagonals of about 28,000 in single precision.
		EXPECT_NEAR(MOR::Len2(corners[0] - corners[2]), MOR::Len2(corners[1] - corners[3]), 1e3f);
		// Perpendicular diagonals also fix the corner order, with 0 opposite 2 and 1 opposite 3.
		// The products reach about 8e8, where neighbouring floats are 64 apart, so the bound of
		// 1e3 is a narrow one.
		EXPECT_NEAR(MOR::Dot(corners[0] - corners[2], corners[1] - corners[3]), 0, 1e3f);
	}
}

TEST(RenderMath, ClipToTextureMatrix)
{
	MOR::Matrix4 m = MOR::Matrix4::Identity();
	m.m[0][0] = 0.5f, m.m[1][1] = 0.25f;
	MOR::Matrix4 t = m;
	MOR::ClipToTextureMatrix(t);
	const MOR::Vec4f p{1.2f, -2, 3, 1}; // column vector
	auto project = [&](const MOR::Matrix4& a, int r) {
		return a.m[r][0] * p.x + a.m[r][1] * p.y + a.m[r][2] * p.z + a.m[r][3] * p.w;
	};
	const float w = project(m, 3);
	// The range -1 to 1 becomes 0 to 1, and y is flipped on the way. Here x is 1.2 * 0.5 = 0.6 and
	// becomes 0.8, while y is -2 * 0.25 = -0.5 and becomes 0.75.
	EXPECT_NEAR(project(t, 0) / w, (project(m, 0) / w + 1) / 2, 1e-6f);
	EXPECT_NEAR(project(t, 1) / w, (1 - project(m, 1) / w) / 2, 1e-6f);
	EXPECT_EQ(t.m[2][2], 1);
}

TEST(RenderMath, OctahedralNormal)
{
	// 0x7FFF is 32767, and the middle of the 16-bit range is 32767.5, so the tolerance is wider
	// than elsewhere.
	ExpectNear(MOR::DecodeOctahedralNormal(0x7FFF7FFF), {0, 0, 1}, 1e-4f);
	ExpectNear(MOR::DecodeOctahedralNormal(0x7FFFFFFF), {1, 0, 0}, 1e-4f); // u in the low bits
	ExpectNear(MOR::DecodeOctahedralNormal(0xFFFF7FFF), {0, 1, 0}, 1e-4f);
	ExpectNear(MOR::DecodeOctahedralNormal(0x7FFF0000), {-1, 0, 0}, 1e-4f);
	// The folded half: u = v = 1 is straight down.
	ExpectNear(MOR::DecodeOctahedralNormal(0xFFFFFFFF), {0, 0, -1}, 1e-4f);
	const Pointf n = MOR::DecodeOctahedralNormal(0x12345678);
	EXPECT_NEAR(MOR::Len2(n), 1, 1e-6f);
}

TEST(RenderMath, KeyDistOrder)
{
	struct Case {
		// The key decides first, then the second number, smaller first. In the last case the
		// second number alone would give true, so for unkeyed entries the tiebreak has to come
		// before it.
		MOR::KeyDist l, r;
		bool less;
	} cases[] = {
		{{1, 9, 0}, {2, 0, 0}, true},
		{{2, 0, 0}, {1, 9, 0}, false},
		{{3, 1, 5}, {3, 2, 0}, true},
		{{3, 2, 0}, {3, 1, 5}, false},
		{{0x7FFFFFFF, 1, 5}, {0x7FFFFFFF, 2, 3}, true}, // unkeyed: larger tiebreak first
		{{0x7FFFFFFF, 1, 3}, {0x7FFFFFFF, 2, 5}, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::KeyDistLess(c.l, c.r), c.less) << c.l.key << " " << c.r.key;
}

} // namespace

// Between points the pair is interpolated and blended; below the first point
// the first segment is extended, from the last point on the last pair holds.
TEST(RenderMath, EvalCurve4Segments)
{
	const MOR::CurvePoint4 curve[4] = {{0.2f, 1, 3}, {0.4f, 3, 5}, {0.6f, 3, 3}, {0.8f, 0, 0}};
	// At 0.3, halfway between the first two points, the pair is (2, 4), and a blend of 0.5 gives
	// 3. A NaN position ends up at the last pair.
	const struct {
		float x, blend, value;
	} cases[] = {
		{0.3f, 0, 2},    {0.3f, 1, 4},  {0.3f, 0.5f, 3}, {0.5f, 0, 3},  {0.7f, 1, 1.5f},
		{0.8f, 0.5f, 0}, {5, 0, 0},     {0.2f, 0, 1},    {0.1f, 0, 0},  {0.0f, 1, 1}, // extended: 1 - 2, 3 - 2
		{NAN, 0, 0},
	};
	for (const auto& c : cases)
		EXPECT_NEAR(MOR::EvalCurve4(curve, c.x, c.blend), c.value, 1e-5f) << c.x << " " << c.blend;
	// Two points at one x: below them point 0 holds.
	const MOR::CurvePoint4 step[4] = {{0.5f, 2, 2}, {0.5f, 4, 4}, {1, 4, 4}, {1, 4, 4}};
	// The first segment has no width, so extending it downwards would divide by zero.
	EXPECT_EQ(MOR::EvalCurve4(step, 0.1f, 0), 2.0f);
}
