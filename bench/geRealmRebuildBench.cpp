// The ground pass rule over a whole 2049 x 2049 map (2047 x 2047 pass cells,
// rolling hills with a lake) as a rebuild runs it, at 1, 2, 4 and 8 threads
// of the "Game Task" queue (the calling thread counted), against one thread
// applying the same rule to a dense array of heights and writing a byte per
// cell. Then the replay of 16,384 queued requests scattered over the map,
// against one whole-map request.
#include "MOR/core/appConfig.h"
#include "MOR/math/crTrig.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crTask.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kSide = 2049;
constexpr int32_t kSlope = 1200; // arc-minutes: the hills fail in places

void FillHills(uint16_t* heights)
{
	for (int32_t y = 0; y < kSide; ++y)
		for (int32_t x = 0; x < kSide; ++x) {
			const double hill = 8000 + 4000 * std::sin(x * 0.013) * std::cos(y * 0.011) + 900 * std::sin(x * 0.07 + y * 0.05);
			heights[size_t(y) * kSide + x] = uint16_t(int32_t(hill) / 16 * 16);
		}
}

VEX::Terrain& Map()
{
	static VEX::Terrain* terrain = [] {
		// The pool is the process's: made at the size every benchmark's scenes fit in.
		if (!MOR::ObjectPoolBase())
			VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
		MOR::CreateObjectPool();
		auto* t = new VEX::Terrain();
		t->SetSize(kSide, kSide, 0);
		t->m_water->Fill(0);
		for (int32_t y = 300; y < 400; ++y)
			for (int32_t x = 300; x < 400; ++x)
				t->m_water->SetValue(x, y, 9000);
		return t;
	}();
	// The height buffer is shared by every terrain of the process.
	FillHills(terrain->m_heights);
	VEX::MaxPassableTerrainSlope.m_value = kSlope;
	return *terrain;
}

MOR::Box WholePassBox(const VEX::Terrain& t) { return {{1, 1, MOR::nInvalidZ}, {t.m_passWidth - 1, t.m_passHeight - 1, MOR::nInvalidZ}}; }

void BM_GroundRule(benchmark::State& state)
{
	VEX::Terrain& terrain = Map();
	MOR::GameTasks.SetThreadCount(state.range(0) - 1, 0x100000);
	const MOR::Box pass = WholePassBox(terrain);
	for (auto _ : state) {
		terrain.ResetPassBox(pass);
		terrain.ApplyGroundPassRule(pass, true);
		benchmark::DoNotOptimize(terrain.m_passGround->GetValue(500, 500));
	}
	state.SetItemsProcessed(state.iterations() * int64_t(pass.max.x - pass.min.x) * (pass.max.y - pass.min.y));
}
BENCHMARK(BM_GroundRule)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rule over plain arrays: heights sampled by the same triangle
// interpolation, water read from a dense array, one byte written per cell.
void BM_GroundRuleBaseline(benchmark::State& state)
{
	VEX::Terrain& terrain = Map();
	const uint16_t* heights = terrain.m_heights;
	std::vector<uint16_t> water(size_t(terrain.m_waterWidth) * terrain.m_waterHeight);
	for (int32_t y = 0; y < terrain.m_waterHeight; ++y)
		for (int32_t x = 0; x < terrain.m_waterWidth; ++x)
			water[size_t(y) * terrain.m_waterWidth + x] = uint16_t(terrain.m_water->GetValue(x, y));
	int16_t sine, cosine;
	MOR::SinCos(kSlope, sine, cosine);
	const int64_t g = int64_t(sine) * 600 / (2 * int64_t(cosine));
	const int64_t d = (VEX::MaxPassableWaterDepth.m_value & 0xFFFF) / 2;
	const int32_t origin = terrain.m_passOrigin, n = terrain.m_passWidth;
	std::vector<uint8_t> pass(size_t(n) * n);
	auto h = [&](int32_t x, int32_t y) {
		return VEX::detail::InterpolateHeight({x, y, MOR::nInvalidZ}, kSide, kSide,
											  [heights](int32_t i, int32_t j) { return int32_t(heights[j * kSide + i]); });
	};
	for (auto _ : state) {
		for (int32_t y = 1; y < n - 1; ++y)
			for (int32_t x = 1; x < n - 1; ++x) {
				const int32_t x0 = origin + 600 * x, y0 = origin + 600 * y;
				const int64_t A = h(x0 + 300, y0 + 300);
				bool fail = false;
				for (int32_t j = 0; j < 3 && !fail; ++j)
					for (int32_t i = 0; i < 3 && !fail; ++i) {
						const int64_t D = std::abs(h(x0 + 300 * i, y0 + 300 * j) - A);
						fail = (i == 1 && j == 1 ? D : 5 * D / 7) > g;
					}
				const uint32_t W = water[size_t((600 * y + origin + 300) / 1200) * terrain.m_waterWidth + x / 2];
				if (!fail && W >= 4 && (W & 3) == 0)
					fail = int64_t(W & ~3u) - heights[size_t((y0 + 300) / 600) * kSide + (x0 + 300) / 600] > d;
				pass[size_t(y) * n + x] = !fail;
			}
		benchmark::DoNotOptimize(pass.data());
	}
	state.SetItemsProcessed(state.iterations() * int64_t(n - 2) * (n - 2));
}
BENCHMARK(BM_GroundRuleBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// A realm over the map, without scripts, objects or walkable surfaces.
VEX::Realm& MapRealm()
{
	static VEX::Realm* realm = [] {
		auto* r = new VEX::Realm();
		r->m_terrain.reset(&Map());
		return r;
	}();
	Map();
	return *realm;
}

void BM_ReplayQueuedRequests(benchmark::State& state)
{
	VEX::Realm& realm = MapRealm();
	MOR::GameTasks.SetThreadCount(3, 0x100000);
	const uint8_t on = 1;
	uint32_t seed = 1;
	for (auto _ : state) {
		realm.SuspendPassEdits(&on);
		for (int32_t i = 0; i < 16384; ++i) {
			seed = seed * 1664525 + 1013904223;
			const int32_t x = int32_t(seed >> 12) % 1228000, y = int32_t(seed >> 2) % 1228000;
			realm.RebuildGrids({{x, y, MOR::nInvalidZ}, {x + 900, y + 900, MOR::nInvalidZ}}, 0x411, false);
		}
		realm.SuspendPassEdits(nullptr);
	}
}
BENCHMARK(BM_ReplayQueuedRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplayQueuedRequestsBaseline(benchmark::State& state)
{
	VEX::Realm& realm = MapRealm();
	MOR::GameTasks.SetThreadCount(3, 0x100000);
	for (auto _ : state)
		realm.RebuildGrids({{0, 0, MOR::nInvalidZ}, {1228800, 1228800, MOR::nInvalidZ}}, 0x411, false);
}
BENCHMARK(BM_ReplayQueuedRequestsBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
