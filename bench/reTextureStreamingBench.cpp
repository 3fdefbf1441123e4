// One streamer pass over 10k registered textures with fresh random reports,
// against a brute-force planner on the same inputs: every row scored, all
// rows sorted by score and filled greedily up to the budget. Both see the
// same reports; the reports themselves are not timed.
#include "BT/resources/reTextureStreaming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "MOR/core/appConfig.h"

namespace {

constexpr int kStreamedTextures = 10000;

// A square RGBA8 texture whose stream-ins complete at once.
struct BenchTexture final : BT::IStreamedAsset {
	BenchTexture(uint8_t levels, uint8_t minimum) : m_levels(levels), m_resident(minimum)
	{
		m_levelsAtLoad = minimum;
		for (int32_t n = 1; n <= levels; ++n) {
			const int64_t side = int64_t(1) << (n - 1);
			m_bytes[n] = m_bytes[n - 1] + side * side * 4;
		}
	}
	void CreateStreamInRequest(int32_t n) override { m_resident = uint8_t(n); }
	void ApplyLevels(int32_t n) override { m_resident = uint8_t(n); }
	bool CancelStreamIn() override { return true; }
	int64_t GetLevelsMemorySize(int32_t n) const override { return n <= 0 ? 0 : m_bytes[std::min<int32_t>(n, m_levels)]; }
	uint8_t GetNumLevels() const override { return m_levels; }
	uint8_t GetResidentLevels() const override { return m_resident; }

	uint8_t m_levels;
	uint8_t m_resident;
	int64_t m_bytes[16] = {};
};

struct StreamReport {
	uint32_t m_size; // 0: not drawn
	float m_priority;
};

struct StreamingInputs {
	std::vector<std::unique_ptr<BenchTexture>> m_textures;
	std::vector<std::vector<StreamReport>> m_rounds; // reports of each pass, one per texture

	StreamingInputs()
	{
		std::mt19937_64 rng(138);
		for (int i = 0; i < kStreamedTextures; ++i) {
			const uint8_t levels = uint8_t(7 + rng() % 6); // 64 to 2048 texels
			m_textures.push_back(std::make_unique<BenchTexture>(levels, uint8_t(7)));
		}
		m_rounds.resize(16);
		for (std::vector<StreamReport>& round : m_rounds)
			for (int i = 0; i < kStreamedTextures; ++i)
				round.push_back(rng() % 4 == 0 ? StreamReport{0, 0.0f}
											   : StreamReport{uint32_t(1) << (rng() % 12), float(rng() % 100) / 10.0f});
	}
	void ReportRound(size_t round)
	{
		const std::vector<StreamReport>& reports = m_rounds[round % m_rounds.size()];
		for (size_t i = 0; i < m_textures.size(); ++i)
			if (reports[i].m_size)
				m_textures[i]->RequestLevels(reports[i].m_size, reports[i].m_priority);
	}
};

StreamingInputs& Inputs()
{
	static StreamingInputs inputs;
	return inputs;
}

constexpr int64_t kBenchBudgetMiB = 2048;

void BM_StreamerPass(benchmark::State& state)
{
	StreamingInputs& inputs = Inputs();
	const int64_t budget = VEX::StreamingVideoMemory.m_value;
	VEX::StreamingVideoMemory.m_value = kBenchBudgetMiB;
	BT::TAssetLODStreamer streamer;
	for (auto& texture : inputs.m_textures) {
		texture->m_resident = texture->m_levelsAtLoad;
		texture->m_streamerIndex = -1;
		streamer.AddNewAsset(texture.get());
	}
	size_t round = 0;
	inputs.ReportRound(round++);
	streamer.Run(); // registration
	for (auto _ : state) {
		state.PauseTiming();
		inputs.ReportRound(round++);
		state.ResumeTiming();
		streamer.Run();
	}
	for (auto& texture : inputs.m_textures)
		streamer.RemoveAsset(texture.get());
	VEX::StreamingVideoMemory.m_value = budget;
	state.SetItemsProcessed(state.iterations() * kStreamedTextures);
}
BENCHMARK(BM_StreamerPass)->Unit(benchmark::kMicrosecond);

// The plan by sorting: every texture keeps its minimum, then rows in
// descending score take all the levels they want while the budget lasts.
void BM_SortAndFillPlanner(benchmark::State& state)
{
	StreamingInputs& inputs = Inputs();
	struct Row {
		BenchTexture* m_texture;
		float m_score;
		uint8_t m_wanted;
	};
	std::vector<Row> rows(inputs.m_textures.size());
	size_t round = 0;
	for (auto _ : state) {
		state.PauseTiming();
		inputs.ReportRound(round++);
		state.ResumeTiming();
		int64_t free = kBenchBudgetMiB << 20;
		for (size_t i = 0; i < rows.size(); ++i) {
			BenchTexture* texture = inputs.m_textures[i].get();
			const uint32_t needed = texture->m_neededLevels.exchange(0);
			const float priority = texture->m_priority.exchange(0.0f);
			const uint8_t minimum = texture->m_levelsAtLoad;
			const uint8_t wanted = needed < minimum ? minimum : uint8_t(std::min<uint32_t>(needed, texture->m_levels));
			rows[i] = {texture, float(wanted - texture->m_resident) + priority, wanted};
			free -= texture->GetLevelsMemorySize(minimum);
		}
		std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.m_score > b.m_score; });
		for (Row& row : rows) {
			const int64_t extra =
				row.m_texture->GetLevelsMemorySize(row.m_wanted) - row.m_texture->GetLevelsMemorySize(row.m_texture->m_levelsAtLoad);
			if (extra <= free) {
				free -= extra;
				row.m_texture->m_resident = row.m_wanted;
			} else {
				row.m_texture->m_resident = row.m_texture->m_levelsAtLoad;
			}
		}
		benchmark::DoNotOptimize(free);
	}
	state.SetItemsProcessed(state.iterations() * kStreamedTextures);
}
BENCHMARK(BM_SortAndFillPlanner)->Unit(benchmark::kMicrosecond);

} // namespace
