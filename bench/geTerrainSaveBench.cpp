// Terrain rays against an exact cell-by-cell march over the same triangles
// (rays per second; the hit error and the grazing hits the march misses are
// counters); and the side file's coded heights of a 4097 x 4097 map against
// Zstandard level 3 of the raw heights (both compressed with level 3: sizes
// and times).
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crPersist.h"
#include "VEX/world/geTerrain.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

void FillHills(uint16_t* heights, int32_t w, int32_t h)
{
	for (int32_t y = 0; y < h; ++y)
		for (int32_t x = 0; x < w; ++x) {
			const double hill =
				8000 + 4000 * std::sin(x * 0.013) * std::cos(y * 0.011) + 900 * std::sin(x * 0.07 + y * 0.05);
			heights[size_t(y) * w + x] = uint16_t(int32_t(hill) / 16 * 16);
		}
}

// --- Rays ------------------------------------------------------------------------------------

constexpr int32_t kRaySide = 1025;

VEX::Terrain& RayTerrain()
{
	static VEX::Terrain* terrain = [] {
		MOR::CreateObjectPool();
		auto* t = new VEX::Terrain();
		t->SetSize(kRaySide, kRaySide, 0);
		FillHills(t->m_heights, t->m_width, t->m_height);
		return t;
	}();
	return *terrain;
}

struct Ray {
	MOR::Pointf origin, dir;
};

// Camera-like rays: from 30000 units up, 20 to 70 degrees below the horizon.
const std::vector<Ray>& Rays()
{
	static const std::vector<Ray> rays = [] {
		std::mt19937_64 rng(68);
		std::uniform_real_distribution<float> place(30000, 584000), unit(0, 1);
		std::vector<Ray> v(1024);
		for (Ray& r : v) {
			const float heading = unit(rng) * 6.2831853f, pitch = (20 + 50 * unit(rng)) * 0.01745329f;
			r.origin = {place(rng), place(rng), 30000};
			r.dir = {std::cos(heading) * std::cos(pitch) * 1000, std::sin(heading) * std::cos(pitch) * 1000,
					 -std::sin(pitch) * 1000};
		}
		return v;
	}();
	return rays;
}

// The exact first crossing of the ray with the triangulated heights (the
// vertex values as planes, without the integer rounding of GetHeight): the
// 2D cells along the ray one by one, each cut at its diagonal into the two
// triangle pieces, on each of which the height above the surface is linear.
std::optional<MOR::Pointf> ExactRay(const VEX::Terrain& t, const Ray& ray)
{
	const double len = std::sqrt(double(ray.dir.x) * ray.dir.x + double(ray.dir.y) * ray.dir.y +
								 double(ray.dir.z) * ray.dir.z);
	const double dx = ray.dir.x / len, dy = ray.dir.y / len, dz = ray.dir.z / len;
	const double ox = ray.origin.x, oy = ray.origin.y, oz = ray.origin.z;
	const double world = double(t.m_worldWidth);
	const uint16_t* hv = t.m_heights;
	const int32_t w = t.m_width;
	auto surface = [&](int32_t cx, int32_t cy, double x, double y) {
		const double fx = x - cx * 600.0, fy = y - cy * 600.0;
		const uint16_t* v = hv + size_t(cy) * w + cx;
		const double v00 = v[0], v10 = v[1], v01 = v[w], v11 = v[w + 1];
		const double value = fy < fx ? (v10 * (fx - fy) + v11 * fy + v00 * (600 - fx)) / 600
									 : (v01 * (fy - fx) + v00 * (600 - fy) + v11 * fx) / 600;
		return value * 2;
	};
	int32_t cx = int32_t(ox / 600), cy = int32_t(oy / 600);
	const int stepX = dx > 0 ? 1 : -1, stepY = dy > 0 ? 1 : -1;
	const double inf = 1e300;
	double tMaxX = dx != 0 ? ((cx + (dx > 0)) * 600.0 - ox) / dx : inf;
	double tMaxY = dy != 0 ? ((cy + (dy > 0)) * 600.0 - oy) / dy : inf;
	const double tDeltaX = dx != 0 ? 600 / std::abs(dx) : inf, tDeltaY = dy != 0 ? 600 / std::abs(dy) : inf;
	// The march's horizontal length per unit of t, worked out once: a call a
	// cell took 30 % of its time.
	const double across = std::hypot(dx, dy);
	double t0 = 0;
	while (cx >= 0 && cy >= 0 && cx < w - 1 && cy < t.m_height - 1) {
		const double t1 = std::min(tMaxX, tMaxY);
		// The diagonal fx == fy splits the cell's piece of the ray.
		const double ddiag = dx - dy;
		double cuts[3] = {t0, t1, t1};
		if (ddiag != 0) {
			const double tc = ((cx * 600.0 - ox) - (cy * 600.0 - oy)) / ddiag;
			if (tc > t0 && tc < t1)
				cuts[1] = tc;
		}
		for (int piece = 0; piece < 2; ++piece) {
			const double a = cuts[piece], b = cuts[piece + 1];
			if (b <= a)
				continue;
			const double ma = oz + dz * a - surface(cx, cy, ox + dx * a, oy + dy * a);
			const double mb = oz + dz * b - surface(cx, cy, ox + dx * b, oy + dy * b);
			if (ma > 0 && mb <= 0) {
				const double th = a + (b - a) * ma / (ma - mb);
				return MOR::Pointf{float(ox + dx * th), float(oy + dy * th), float(oz + dz * th)};
			}
		}
		t0 = t1;
		if (tMaxX < tMaxY)
			cx += stepX, tMaxX += tDeltaX;
		else
			cy += stepY, tMaxY += tDeltaY;
		if (t0 * across > 2 * world)
			break;
	}
	return std::nullopt;
}

void BM_ExactCellMarchBaseline(benchmark::State& state)
{
	const VEX::Terrain& terrain = RayTerrain();
	const std::vector<Ray>& rays = Rays();
	size_t i = 0;
	for (auto _ : state) {
		auto hit = ExactRay(terrain, rays[i++ & (rays.size() - 1)]);
		benchmark::DoNotOptimize(hit);
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ExactCellMarchBaseline);

void BM_TerrainIntersectRay(benchmark::State& state)
{
	const VEX::Terrain& terrain = RayTerrain();
	const std::vector<Ray>& rays = Rays();
	size_t i = 0;
	for (auto _ : state) {
		MOR::Pointf hit;
		const Ray& ray = rays[i++ & (rays.size() - 1)];
		benchmark::DoNotOptimize(terrain.Intersect(ray.origin, ray.dir, hit, 0));
		benchmark::DoNotOptimize(hit);
	}
	state.SetItemsProcessed(int64_t(state.iterations()));

	// Accuracy over the whole set, against the exact crossing.
	double worst = 0, sum = 0;
	int hits = 0, missed = 0, extra = 0;
	for (const Ray& ray : rays) {
		MOR::Pointf hit;
		const bool found = terrain.Intersect(ray.origin, ray.dir, hit, 0);
		const auto exact = ExactRay(terrain, ray);
		if (found && exact) {
			const double e = std::hypot(hit.x - exact->x, hit.y - exact->y, hit.z - exact->z);
			worst = std::max(worst, e), sum += e, ++hits;
		}
		missed += exact && !found;
		extra += found && !exact;
	}
	state.counters["error_mean"] = hits ? sum / hits : 0;
	state.counters["error_max"] = worst;
	state.counters["missed"] = missed;
	state.counters["extra"] = extra;
}
BENCHMARK(BM_TerrainIntersectRay);

// --- The side file's heights -------------------------------------------------------------------

constexpr int32_t kSaveSide = 4097;

const std::vector<uint16_t>& SaveHeights()
{
	static const std::vector<uint16_t> heights = [] {
		std::vector<uint16_t> v(size_t(kSaveSide) * kSaveSide);
		FillHills(v.data(), kSaveSide, kSaveSide);
		return v;
	}();
	return heights;
}

void BM_RawHeightsZstd3Baseline(benchmark::State& state)
{
	const std::vector<uint16_t>& heights = SaveHeights();
	const size_t bytes = heights.size() * 2;
	std::vector<char> out(ZSTD_compressBound(bytes));
	size_t size = 0;
	for (auto _ : state) {
		size = ZSTD_compress(out.data(), out.size(), heights.data(), bytes, 3);
		benchmark::DoNotOptimize(size);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
	state.counters["stored_bytes"] = double(size);
}
BENCHMARK(BM_RawHeightsZstd3Baseline)->Unit(benchmark::kMillisecond);

// The coding in bands of 64 rows, as WriteSaveData does it, then the same
// compression.
void BM_SideFileHeightsZstd3(benchmark::State& state)
{
	const std::vector<uint16_t>& heights = SaveHeights();
	const size_t bytes = heights.size() * 2;
	std::vector<uint16_t> coded(heights.size());
	std::vector<char> out(ZSTD_compressBound(bytes));
	size_t size = 0;
	for (auto _ : state) {
		for (int32_t y = 0; y < kSaveSide; y += VEX::kHeightBandRows)
			VEX::EncodeHeightBand(heights.data() + size_t(y) * kSaveSide, kSaveSide,
								  std::min(VEX::kHeightBandRows, kSaveSide - y), coded.data() + size_t(y) * kSaveSide);
		size = ZSTD_compress(out.data(), out.size(), coded.data(), bytes, 3);
		benchmark::DoNotOptimize(size);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
	state.counters["stored_bytes"] = double(size);
}
BENCHMARK(BM_SideFileHeightsZstd3)->Unit(benchmark::kMillisecond);

// Decoding the coded heights back, for the load side.
void BM_SideFileHeightsDecode(benchmark::State& state)
{
	const std::vector<uint16_t>& heights = SaveHeights();
	std::vector<uint16_t> coded(heights.size()), work(heights.size());
	for (int32_t y = 0; y < kSaveSide; y += VEX::kHeightBandRows)
		VEX::EncodeHeightBand(heights.data() + size_t(y) * kSaveSide, kSaveSide,
							  std::min(VEX::kHeightBandRows, kSaveSide - y), coded.data() + size_t(y) * kSaveSide);
	for (auto _ : state) {
		work = coded;
		for (int32_t y = 0; y < kSaveSide; y += VEX::kHeightBandRows)
			VEX::DecodeHeightBand(work.data() + size_t(y) * kSaveSide, kSaveSide,
								  std::min(VEX::kHeightBandRows, kSaveSide - y));
		benchmark::DoNotOptimize(work.data());
	}
	if (work != heights)
		state.SkipWithError("decoding differs");
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(heights.size() * 2));
}
BENCHMARK(BM_SideFileHeightsDecode)->Unit(benchmark::kMillisecond);

} // namespace
