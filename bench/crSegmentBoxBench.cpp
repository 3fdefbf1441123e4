// Triangles and segments per second through the integer segment and box
// queries, against plain float versions of the same tests.
#include "MOR/math/crSegmentBox.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Times an integer triangle-against-box test and two integer ways of clipping a segment to a box,
// all fed from one array of pseudo-random triangles built before main runs. The triangle test is
// paired with a single-precision version written here, while the clipping benchmarks take the
// first two corners of a triangle as a segment. Each loop steps through the array with a wrapping
// index and counts one item per iteration.
constexpr size_t kCount = 4096;

struct Triangle {
	MOR::Point v[3];
};

// Mesh-sized triangles scattered around a voxel-sized box: some hit, most
// miss, as when a mesh is voxelised.
std::vector<Triangle> Triangles()
{
	// The fixed seed gives the same triangles on every run, so timings from different runs cover
	// the same mix of hits and misses.
	std::mt19937 rng(8);
	// Gives a value from c - spread to c + spread inclusive: with c = 0 and spread = 3000 the
	// remainder is 0 to 6000, which becomes -3000 to 3000.
	auto near = [&](int32_t c, int32_t spread) { return c + int32_t(rng() % (2 * spread + 1)) - spread; };
	std::vector<Triangle> t(kCount);
	for (Triangle& tri : t) {
		// Centres reach 3000 and corners another 1500, so no coordinate passes 4500 either way.
		const MOR::Point c{near(0, 3000), near(0, 3000), near(0, 3000)};
		for (MOR::Point& v : tri.v)
			v = {near(c.x, 1500), near(c.y, 1500), near(c.z, 1500)};
	}
	return t;
}

const MOR::Point kCenter{0, 0, 0}, kHalf{600, 600, 350};
const std::vector<Triangle> kTriangles = Triangles();

// The same separating-axis test, step for step, in single precision.
bool FloatTriangleBox(float hx, float hy, float hz, const MOR::Point* tri)
{
	struct V {
		float x, y, z;
	};
	const V a{float(tri[0].x), float(tri[0].y), float(tri[0].z)}, b{float(tri[1].x), float(tri[1].y), float(tri[1].z)},
		c{float(tri[2].x), float(tri[2].y), float(tri[2].z)};
	const V e0{b.x - a.x, b.y - a.y, b.z - a.z}, e1{c.x - b.x, c.y - b.y, c.z - b.z}, e2{a.x - c.x, a.y - c.y, a.z - c.z};
	// Projects only two corners, because each axis passed in is perpendicular to one edge and both
	// ends of that edge project to the same value. For e0 the pair is a and c; for e1 and e2 it is
	// a and b.
	auto separates = [&](float ax, float ay, float az, const V& p, const V& q) {
		const float pp = ax * p.x + ay * p.y + az * p.z, pq = ax * q.x + ay * q.y + az * q.z;
		const float rad = hx * std::fabs(ax) + hy * std::fabs(ay) + hz * std::fabs(az);
		return std::min(pp, pq) > rad || std::max(pp, pq) < -rad;
	};
	if (separates(0, e0.z, -e0.y, a, c) || separates(-e0.z, 0, e0.x, a, c) || separates(e0.y, -e0.x, 0, a, c) ||
		separates(0, e1.z, -e1.y, a, b) || separates(-e1.z, 0, e1.x, a, b) || separates(e1.y, -e1.x, 0, a, b) ||
		separates(0, e2.z, -e2.y, a, b) || separates(-e2.z, 0, e2.x, a, b) || separates(e2.y, -e2.x, 0, a, b))
		return false;
	// The box's own three axes: the triangle misses if all its corners lie beyond the same face.
	auto outside = [](float p, float q, float r, float h) { return std::min({p, q, r}) > h || std::max({p, q, r}) < -h; };
	if (outside(a.x, b.x, c.x, hx) || outside(a.y, b.y, c.y, hy) || outside(a.z, b.z, c.z, hz))
		return false;
	const float n[3] = {e0.y * e1.z - e0.z * e1.y, e0.z * e1.x - e0.x * e1.z, e0.x * e1.y - e0.y * e1.x};
	const float h[3] = {hx, hy, hz}, v[3] = {a.x, a.y, a.z};
	float lo = 0, hi = 0;
	// Measures along the normal from corner a to the box's rearmost and foremost corners. With n =
	// (0, 0, 1), a.z = 100 and hz = 350, lo is -450 and hi is 250, so the plane cuts the box.
	for (int i = 0; i < 3; ++i) {
		lo += n[i] * (n[i] > 0 ? -h[i] - v[i] : h[i] - v[i]);
		hi += n[i] * (n[i] > 0 ? h[i] - v[i] : -h[i] - v[i]);
	}
	return lo <= 0 && hi >= 0;
}

void BM_IntersectTriangleBox(benchmark::State& state)
{
	size_t i = 0;
	for (auto _ : state) {
		const Triangle& t = kTriangles[i];
		benchmark::DoNotOptimize(MOR::IntersectTriangleBox(kCenter, kHalf, t.v[0], t.v[1], t.v[2]));
		// The mask wraps 4095 + 1 to 0, which works only while kCount is a power of two.
		i = (i + 1) & (kCount - 1);
	}
	state.SetItemsProcessed(state.iterations());
}
void BM_IntersectTriangleBoxBaseline_Float(benchmark::State& state)
{
	size_t i = 0;
	for (auto _ : state) {
		// These extents have to equal kHalf, or the two benchmarks would test different boxes.
		benchmark::DoNotOptimize(FloatTriangleBox(600, 600, 350, kTriangles[i].v)); // the box at the origin
		i = (i + 1) & (kCount - 1);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntersectTriangleBox);
BENCHMARK(BM_IntersectTriangleBoxBaseline_Float);

// Segments through a map-sized box, as when segments are clamped to the map.
const MOR::Box kMap{{0, 0, -10000}, {400000, 400000, 50000}};

void BM_ClipSegmentToBoxSteps(benchmark::State& state)
{
	size_t i = 0;
	for (auto _ : state) {
		const Triangle& t = kTriangles[i];
		// Scaling takes x and y up to 450000 either way, past the map's 0 to 400000, while z stays
		// within 4500 and so inside the map's height range.
		const MOR::Point p0{t.v[0].x * 100, t.v[0].y * 100, t.v[0].z}, p1{t.v[1].x * 100, t.v[1].y * 100, t.v[1].z};
		int32_t in, out;
		benchmark::DoNotOptimize(MOR::ClipSegmentToBoxSteps(p0, p1, kMap, in, out, 1000));
		benchmark::DoNotOptimize(in + out);
		i = (i + 1) & (kCount - 1);
	}
	state.SetItemsProcessed(state.iterations());
}
void BM_ClipSegmentToBox(benchmark::State& state)
{
	size_t i = 0;
	for (auto _ : state) {
		const Triangle& t = kTriangles[i];
		MOR::Point p0{t.v[0].x * 100, t.v[0].y * 100, t.v[0].z}, p1{t.v[1].x * 100, t.v[1].y * 100, t.v[1].z};
		benchmark::DoNotOptimize(MOR::ClipSegmentToBox(p0, p1, kMap));
		benchmark::DoNotOptimize(p0);
		benchmark::DoNotOptimize(p1);
		i = (i + 1) & (kCount - 1);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClipSegmentToBoxSteps);
BENCHMARK(BM_ClipSegmentToBox);

} // namespace
