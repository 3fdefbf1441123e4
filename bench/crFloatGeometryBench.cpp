// Root solvers and easing curves in nanoseconds per call, and triangles per
// second through the cylinder and cone tests, each beside a plain baseline on
// the same inputs.
#include "MOR/math/crCone.h"
#include "MOR/math/crEasing.h"
#include "MOR/math/crGeometry.h"

#include "benchInputs.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using bench::Inputs;
using bench::Run;
constexpr size_t kCount = bench::kInputCount; // inputs cycled through

// --- Solvers -------------------------------------------------------------------

struct Cubic {
	float c[4];
};

// Cubics with three real roots in -5 .. 5 and others with one.
const auto kCubics = Inputs<Cubic>([](auto& rng) {
	std::uniform_real_distribution<float> u(-5, 5);
	const float r0 = u(rng), r1 = u(rng), r2 = u(rng), k = u(rng) + 6;
	if (rng() & 1) // three roots
		return Cubic{{-k * r0 * r1 * r2, k * (r0 * r1 + r1 * r2 + r0 * r2), -k * (r0 + r1 + r2), k}};
	// one root: (t - r0)(t² + 1)
	return Cubic{{-k * r0, k, -k * r0, k}};
});

void BM_SolveQuadratic(benchmark::State& state)
{
	Run(state, kCubics, [](const Cubic& c) {
		float roots[2];
		return MOR::SolveQuadratic(c.c + 1, roots) + roots[0];
	});
}
void BM_SolveCubic(benchmark::State& state)
{
	Run(state, kCubics, [](const Cubic& c) {
		float roots[3];
		return MOR::SolveCubic(c.c, roots) + roots[0];
	});
}
// Cardano's closed form (trigonometric for three roots), single precision.
void BM_SolveCubicBaseline_Cardano(benchmark::State& state)
{
	Run(state, kCubics, [](const Cubic& k) {
		const float a = k.c[2] / k.c[3], b = k.c[1] / k.c[3], c = k.c[0] / k.c[3];
		const float q = (a * a - 3 * b) / 9, r = (2 * a * a * a - 9 * a * b + 27 * c) / 54;
		float roots[3];
		int n;
		if (r * r < q * q * q) {
			const float t = std::acos(r / std::sqrt(q * q * q)), s = -2 * std::sqrt(q);
			roots[0] = s * std::cos(t / 3) - a / 3;
			roots[1] = s * std::cos((t + 6.2831853f) / 3) - a / 3;
			roots[2] = s * std::cos((t - 6.2831853f) / 3) - a / 3;
			n = 3;
		} else {
			float e = -std::cbrt(std::fabs(r) + std::sqrt(r * r - q * q * q));
			if (r < 0)
				e = -e;
			roots[0] = e + (e == 0 ? 0 : q / e) - a / 3;
			n = 1;
		}
		return n + roots[0];
	});
}
BENCHMARK(BM_SolveQuadratic);
BENCHMARK(BM_SolveCubic);
BENCHMARK(BM_SolveCubicBaseline_Cardano);

// --- Easing --------------------------------------------------------------------

const auto kTimes = Inputs<float>([](auto& rng) { return std::uniform_real_distribution<float>(0, 1)(rng); });

// Every row in turn, through the table.
void BM_EasingAllRows(benchmark::State& state)
{
	size_t i = 0;
	for (auto _ : state) {
		const MOR::EasingCurve& c = MOR::EasingCurves[i % MOR::kEasingCount];
		benchmark::DoNotOptimize(c.value(kTimes[i & (kCount - 1)]) + c.derivative(kTimes[i & (kCount - 1)]));
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}
void BM_EasingCubicInOut(benchmark::State& state)
{
	const MOR::EasingCurve& c = MOR::EasingCurves[MOR::GetEasingIndex("Cubic in/out")];
	Run(state, kTimes, [&](float t) { return c.value(t); });
}
// The same curve written inline at the call site.
void BM_EasingCubicInOutBaseline_Inline(benchmark::State& state)
{
	Run(state, kTimes, [](float t) {
		if (t <= 0.5f) {
			const float u = 2 * t;
			return u * u * u * 0.5f;
		}
		const float u = 1 - (2 * t - 1);
		return (1 - u * u * u) * 0.5f + 0.5f;
	});
}
void BM_EasingElasticOut(benchmark::State& state)
{
	const MOR::EasingCurve& c = MOR::EasingCurves[MOR::GetEasingIndex("Elastic out")];
	Run(state, kTimes, [&](float t) { return c.value(t); });
}
void BM_GetEasingIndex(benchmark::State& state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(MOR::GetEasingIndex("restore after smooth"));
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EasingAllRows);
BENCHMARK(BM_EasingCubicInOut);
BENCHMARK(BM_EasingCubicInOutBaseline_Inline);
BENCHMARK(BM_EasingElasticOut);
BENCHMARK(BM_GetEasingIndex);

// --- Cylinder and cone ---------------------------------------------------------

struct Triangle {
	MOR::Point v[3];
};

// Obstacle-sized triangles scattered around a 6 m area-attack cylinder: most
// miss, some hit, some reach the clipping.
const auto kTriangles = Inputs<Triangle>([](auto& rng) {
	std::uniform_int_distribution<int32_t> c(-3000, 9000), d(-1500, 1500);
	const MOR::Point at{c(rng), d(rng) * 2, d(rng)};
	Triangle t;
	for (MOR::Point& v : t.v)
		v = {at.x + d(rng), at.y + d(rng), at.z + d(rng)};
	return t;
});

struct Frame {
	MOR::Point side, up, forward;
	int32_t length;
	Frame() { length = MOR::MakeAxisFrame({0, 0, 0}, {6000, 0, 0}, side, up, forward); }
};
const Frame kFrame;
constexpr int32_t kRadius = 800;

void BM_IntersectTriangleAxisVolume(benchmark::State& state)
{
	Run(state, kTriangles, [](const Triangle& t) {
		return MOR::IntersectTriangleAxisVolume(t.v[0], t.v[1], t.v[2], {0, 0, 0}, kFrame.length, kFrame.side,
			kFrame.up, kFrame.forward, kRadius);
	});
}

// A plain float capsule test of the same axis: the triangle within the radius
// of the axis segment (edges against the segment, the ends against the
// triangle, and the segment piercing it).
void BM_IntersectTriangleAxisVolumeBaseline_FloatCapsule(benchmark::State& state)
{
	const MOR::Pointf a{0, 0, 0}, b{6000, 0, 0};
	const float r2 = float(kRadius) * kRadius;
	Run(state, kTriangles, [&](const Triangle& t) {
		const MOR::Pointf v0 = MOR::ToPointf(t.v[0]), v1 = MOR::ToPointf(t.v[1]), v2 = MOR::ToPointf(t.v[2]);
		if (MOR::SegmentSegmentDist2(a, b, v0, v1) <= r2 || MOR::SegmentSegmentDist2(a, b, v1, v2) <= r2 ||
			MOR::SegmentSegmentDist2(a, b, v2, v0) <= r2)
			return true;
		const float a00 = MOR::Len2(v1 - v0), a01 = MOR::Dot(v1 - v0, v2 - v0), a11 = MOR::Len2(v2 - v0);
		if (MOR::TrianglePointDist2(a, v0, v1, v2, a00, a01, a11) <= r2 ||
			MOR::TrianglePointDist2(b, v0, v1, v2, a00, a01, a11) <= r2)
			return true;
		MOR::Pointf x;
		return MOR::IntersectLineTriangle(a, b, v0, v1, v2, x) && x.x >= 0 && x.x <= 6000;
	});
}
BENCHMARK(BM_IntersectTriangleAxisVolume);
BENCHMARK(BM_IntersectTriangleAxisVolumeBaseline_FloatCapsule);

const MOR::Pointf kConeAxis{1, 0, 0};
constexpr float kConeK = 0.75f; // 30 degrees

void BM_IntersectTriangleCone(benchmark::State& state)
{
	Run(state, kTriangles, [](const Triangle& t) {
		return MOR::IntersectTriangleCone(t.v[0], t.v[1], t.v[2], {0, 0, 0}, kConeAxis, kConeK);
	});
}
// Only the first step, the vertices in the cone: the least any exact test
// must do.
void BM_IntersectTriangleConeBaseline_VerticesOnly(benchmark::State& state)
{
	Run(state, kTriangles, [](const Triangle& t) {
		for (const MOR::Point& v : t.v) {
			const MOR::Pointf w = MOR::ToPointf(v);
			const float c = MOR::Dot(w, kConeAxis);
			if (c >= 0 && c * c >= kConeK * MOR::Len2(w))
				return true;
		}
		return false;
	});
}
BENCHMARK(BM_IntersectTriangleCone);
BENCHMARK(BM_IntersectTriangleConeBaseline_VerticesOnly);

} // namespace
