// The convex hull behind the script function ConvexHull2D (gift wrapping in
// the engine's vertex order) against Andrew's monotone chain on the same
// 1,000 points, in the same run. Points lie at random in a square (about 20
// hull vertices) or in a disc (about 30), the shapes scripts hand in.
#include "MOR/math/crPoly2D.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kPoints = 1000;

std::vector<MOR::Point> Square()
{
	std::mt19937 rng(3);
	std::vector<MOR::Point> p(kPoints);
	for (MOR::Point& q : p)
		q = {int32_t(rng() % 200001) - 100000, int32_t(rng() % 200001) - 100000, MOR::nInvalidZ};
	return p;
}

std::vector<MOR::Point> Disc()
{
	std::mt19937 rng(4);
	std::vector<MOR::Point> p;
	while (p.size() < size_t(kPoints)) {
		const int32_t x = int32_t(rng() % 200001) - 100000, y = int32_t(rng() % 200001) - 100000;
		if (int64_t(x) * x + int64_t(y) * y <= int64_t(100000) * 100000)
			p.push_back({x, y, MOR::nInvalidZ});
	}
	return p;
}

const std::vector<MOR::Point> kSquare = Square(), kDisc = Disc();
const std::vector<MOR::Point>& Input(int shape) { return shape == 0 ? kSquare : kDisc; }

int64_t CrossOf(const MOR::Point& o, const MOR::Point& a, const MOR::Point& b)
{
	return (int64_t(a.x) - o.x) * (int64_t(b.y) - o.y) - (int64_t(a.y) - o.y) * (int64_t(b.x) - o.x);
}

// Andrew's monotone chain, collinear points dropped; the input is copied
// before sorting, as a caller that keeps its points must.
void MonotoneChain(const std::vector<MOR::Point>& in, std::vector<MOR::Point>& sorted, std::vector<MOR::Point>& hull)
{
	sorted.assign(in.begin(), in.end());
	std::sort(sorted.begin(), sorted.end(),
			  [](const MOR::Point& a, const MOR::Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
	hull.resize(2 * sorted.size());
	size_t k = 0;
	for (const MOR::Point& p : sorted) {
		while (k >= 2 && CrossOf(hull[k - 2], hull[k - 1], p) <= 0)
			--k;
		hull[k++] = p;
	}
	for (size_t i = sorted.size() - 1, lower = k + 1; i-- > 0;) {
		while (k >= lower && CrossOf(hull[k - 2], hull[k - 1], sorted[i]) <= 0)
			--k;
		hull[k++] = sorted[i];
	}
	hull.resize(k - 1);
}

void BM_ConvexHull2D(benchmark::State& state)
{
	const std::vector<MOR::Point>& in = Input(int(state.range(0)));
	std::vector<MOR::Point> hull;
	for (auto _ : state) {
		MOR::ConvexHull2D(in.data(), int(in.size()), hull);
		benchmark::DoNotOptimize(hull.data());
	}
	state.counters["vertices"] = double(hull.size());
	state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_ConvexHull2DBaseline_MonotoneChain(benchmark::State& state)
{
	const std::vector<MOR::Point>& in = Input(int(state.range(0)));
	std::vector<MOR::Point> sorted, hull;
	for (auto _ : state) {
		MonotoneChain(in, sorted, hull);
		benchmark::DoNotOptimize(hull.data());
	}
	state.counters["vertices"] = double(hull.size());
	state.SetItemsProcessed(state.iterations() * kPoints);
}

BENCHMARK(BM_ConvexHull2D)->ArgName("disc")->Arg(0)->Arg(1);
BENCHMARK(BM_ConvexHull2DBaseline_MonotoneChain)->ArgName("disc")->Arg(0)->Arg(1);

} // namespace
