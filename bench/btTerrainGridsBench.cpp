// The terrain renderer's CPU work on its grids, each against its baseline in
// the same run:
// - the tile refresh of a 64 x 64-cell type edit (68 x 68 with the splat
//   margin) against rebuilding the whole presence table of a 1024 x 1024
//   type grid (goal: at least 50x);
// - the initial type upload (rows copied, presence entered) on the calling
//   thread and 3 "Game Task" workers against one thread (goal: at least
//   2.5x);
// - the shore field against a brute-force search of the nearest wet and dry
//   cell for every cell, on 128 x 128 (goal: at least 100x), and the shore
//   field on 512 x 512 against 128 x 128 (goal: at most 20x).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "BT/terrain/btTerrainRender.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crTask.h"
#include "VEX/world/geTerrain.h"

namespace {

constexpr uint32_t kTerrainBenchStack = 0x100000;

// A terrain of cells x cells with blotchy types (a few per tile) and a lake
// in the middle of its water grid.
std::unique_ptr<VEX::Terrain> BenchTerrain(int32_t cells)
{
	MOR::CreateObjectPool();
	auto terrain = std::make_unique<VEX::Terrain>();
	terrain->SetSize(cells + 1, cells + 1, 0);
	std::fill_n(terrain->m_heights, size_t(cells + 1) * size_t(cells + 1), uint16_t(100));
	std::mt19937 random(3);
	for (int32_t y = 0; y < cells; ++y)
		for (int32_t x = 0; x < cells; ++x)
			terrain->m_types[size_t(y) * size_t(cells) + size_t(x)] =
				uint8_t(((x / 5) * 7 + (y / 7) * 3 + random() % 3) & 31);
	const int32_t w = terrain->m_waterWidth;
	terrain->m_water->Init(w, terrain->m_waterHeight, 0);
	for (int32_t y = 0; y < w; ++y)
		for (int32_t x = 0; x < w; ++x) {
			const float dx = float(x - w / 2), dy = float(y - w / 3);
			if (dx * dx + dy * dy * 2 < float(w * w) / 16)
				terrain->m_water->SetValue(x, y, 4000);
		}
	return terrain;
}

struct TypeBench {
	std::unique_ptr<VEX::Terrain> terrain = BenchTerrain(1024);
	std::unique_ptr<BT::TerrainRenderer> renderer = std::make_unique<BT::TerrainRenderer>();
	std::vector<uint8_t> texture = std::vector<uint8_t>(1024 * 1024);
	TypeBench()
	{
		renderer->m_terrain = terrain.get();
		renderer->BuildTypePresence(false);
	}
	~TypeBench() { renderer->m_terrain = nullptr; }
};

TypeBench& Types()
{
	static TypeBench bench;
	return bench;
}

void BM_TerrainTypePresenceRebuild(benchmark::State& state)
{
	TypeBench& bench = Types();
	for (auto _ : state) {
		bench.renderer->BuildTypePresence(false);
		benchmark::DoNotOptimize(bench.renderer->m_typePresence.data());
	}
}
BENCHMARK(BM_TerrainTypePresenceRebuild)->Unit(benchmark::kMicrosecond);

void BM_TerrainTypeTileRefresh64(benchmark::State& state)
{
	TypeBench& bench = Types();
	for (auto _ : state) {
		bench.renderer->RefreshTypeTiles(498, 302, 498 + 67, 302 + 67);
		benchmark::DoNotOptimize(bench.renderer->m_typePresence.data());
	}
}
BENCHMARK(BM_TerrainTypeTileRefresh64)->Unit(benchmark::kMicrosecond);

// Arg: threads (the calling one included); 1 runs the plain loop.
void BM_TerrainInitialTypeUpload(benchmark::State& state)
{
	TypeBench& bench = Types();
	const int32_t saved = MOR::GameTasks.ThreadCount();
	const bool parallel = state.range(0) > 1;
	if (parallel)
		MOR::GameTasks.SetThreadCount(state.range(0) - 1, kTerrainBenchStack);
	for (auto _ : state) {
		bench.renderer->BuildTypePresence(parallel, bench.texture.data(), 1024);
		benchmark::DoNotOptimize(bench.texture.data());
	}
	if (parallel)
		MOR::GameTasks.SetThreadCount(saved, kTerrainBenchStack);
}
BENCHMARK(BM_TerrainInitialTypeUpload)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The baseline: for each cell, the nearest wet and nearest dry cell by
// looking at every cell (the same dry rule and the same output).
void ShoreFieldBruteForce(const VEX::Terrain& terrain, const BT::TShoreFieldDesc& desc, std::vector<uint8_t>& dry)
{
	const int32_t w = desc.m_width, h = desc.m_height;
	dry.assign(size_t(w) * size_t(h), 0);
	for (int32_t i = 0; i < h; ++i)
		for (int32_t j = 0; j < w; ++j) {
			const int32_t x = j * desc.m_cellX + desc.m_cellX / 2, y = i * desc.m_cellY + desc.m_cellY / 2;
			const int32_t g = terrain.GetHeight(MOR::Point{x, y, 0});
			const uint32_t v = terrain.m_water->GetValue(x / 1200, y / 1200);
			dry[size_t(i) * size_t(w) + size_t(j)] =
				j > 2 && j < w - 2 && i > 2 && i < h - 2 && v < 4 && int32_t(v & 0xFFFC) <= g;
		}
	const float d = std::sqrt(float(w * w + h * h));
	for (int32_t i = 0; i < h; ++i)
		for (int32_t j = 0; j < w; ++j) {
			float nearest[2] = {1e20f, 1e20f}; // wet, dry
			for (int32_t q = 0; q < h; ++q)
				for (int32_t p = 0; p < w; ++p) {
					const float e = float((p - j) * (p - j) + (q - i) * (q - i)) + 1;
					float& best = nearest[dry[size_t(q) * size_t(w) + size_t(p)]];
					best = std::min(best, e);
				}
			const float a = std::min(std::sqrt(nearest[0]), d), b = std::min(std::sqrt(nearest[1]), d);
			desc.m_data[size_t(i) * size_t(w) + size_t(j)] =
				uint16_t(std::clamp((b - a) * float(desc.m_cellSize) / 1000.0f * 16.0f + 256.0f, 0.0f, 65535.0f));
		}
}

struct ShoreBench {
	std::unique_ptr<VEX::Terrain> terrain;
	std::vector<uint16_t> out;
	BT::TShoreFieldDesc desc;
	explicit ShoreBench(int32_t size) : terrain(BenchTerrain(size * 2)), out(size_t(size) * size_t(size))
	{
		desc.m_cellX = desc.m_cellY = desc.m_cellSize = 1200;
		desc.m_width = desc.m_height = size;
		desc.m_data = out.data();
		desc.m_rowPitch = size_t(size) * sizeof(uint16_t);
	}
};

ShoreBench& Shore(int32_t size)
{
	static ShoreBench small(128), large(512);
	return size == 128 ? small : large;
}

void BM_TerrainShoreBruteForce(benchmark::State& state)
{
	ShoreBench& bench = Shore(128);
	std::vector<uint8_t> dry;
	for (auto _ : state) {
		ShoreFieldBruteForce(*bench.terrain, bench.desc, dry);
		benchmark::DoNotOptimize(bench.out.data());
	}
}
BENCHMARK(BM_TerrainShoreBruteForce)->Unit(benchmark::kMillisecond);

// Arg: cells per side.
void BM_TerrainShoreField(benchmark::State& state)
{
	ShoreBench& bench = Shore(int32_t(state.range(0)));
	for (auto _ : state) {
		BT::TerrainRenderer::ComputeShoreField(bench.desc.m_width, bench.desc.m_height, *bench.terrain, bench.desc);
		benchmark::DoNotOptimize(bench.out.data());
	}
}
BENCHMARK(BM_TerrainShoreField)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);

} // namespace
