// Stamping generated grids onto a 1025 x 1025 vertex map, in the same run as
// its baseline: GridSetTerrain's sweep of a full-map height, type and mask
// stamp (placed on the cells, half a cell off so that every sample
// interpolates, and turned by 30 degrees) beside the loop that copies the
// same cells from their nearest source cell. The mask is full but for a
// fade over the stamp's outer 32 cells. Items: terrain cells.
#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/terrain/luaRandomMap.h"
#include "VEX/world/geTerrain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace random_map_stamp_bench {

using namespace VEX;

constexpr int32_t kSide = 1024; // type cells a side

struct StampScene {
	Terrain terrain;
	std::vector<uint16_t> heights;
	std::vector<uint8_t> types, mask;

	StampScene()
	{
		if (!MOR::ObjectPoolBase()) {
			ObjectPoolMem.m_value = 256 * 1024; // KiB
			MOR::CreateObjectPool();
		}
		terrain.SetSize(kSide + 1, kSide + 1, 0);
		std::mt19937 random{126};
		heights.resize(size_t(kSide) * kSide);
		types.resize(heights.size());
		mask.resize(heights.size());
		// A stamp's mask: full inside, fading out over its outer 32 cells.
		for (int32_t v = 0; v < kSide; ++v) {
			for (int32_t u = 0; u < kSide; ++u) {
				const size_t i = size_t(v) * kSide + size_t(u);
				const int32_t edge = std::min(std::min(u, v), std::min(kSide - 1 - u, kSide - 1 - v));
				heights[i] = uint16_t(random() % 20000);
				types[i] = uint8_t(random() % 16);
				mask[i] = uint8_t(edge >= 32 ? 255 : edge * 8 + 1);
			}
		}
	}
	static StampScene& Get()
	{
		static StampScene scene;
		return scene;
	}
};

void BM_GridSetTerrainStamp(benchmark::State& state)
{
	StampScene& scene = StampScene::Get();
	TerrainStamp stamp;
	stamp.width = stamp.height = kSide;
	stamp.heights = scene.heights.data();
	stamp.types = scene.types.data();
	stamp.mask = scene.mask.data();
	stamp.pos = {kSide / 2 * 600 + (state.range(0) == 1 ? 300 : 0), kSide / 2 * 600, 2000};
	stamp.angle = state.range(0) == 2 ? 1800 : 0;
	for (auto _ : state) {
		MOR::Box changed;
		bool clamped;
		StampTerrainGrids(scene.terrain, stamp, changed, clamped);
		benchmark::DoNotOptimize(changed);
	}
	state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_GridSetTerrainStamp)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The baseline: each cell takes its source cell's height and type where the
// mask lets it.
void BM_NearestCellCopy(benchmark::State& state)
{
	StampScene& scene = StampScene::Get();
	Terrain& t = scene.terrain;
	for (auto _ : state) {
		for (int32_t y = 0; y < kSide; ++y) {
			for (int32_t x = 0; x < kSide; ++x) {
				const size_t i = size_t(y) * kSide + size_t(x);
				if (scene.mask[i] == 0)
					continue;
				t.m_heights[size_t(y) * size_t(t.m_width) + size_t(x)] = uint16_t(scene.heights[i] + 1000);
				t.m_types[i] = scene.types[i];
			}
		}
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_NearestCellCopy)->Unit(benchmark::kMillisecond);

} // namespace random_map_stamp_bench
