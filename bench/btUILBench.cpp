// Appending a 5,000-record HUD to the UI build stream through the writers
// (solids, lines, clip rects and their pops) against appending the same
// record bytes to a std::vector<uint8_t>, in the same run. Both start each
// iteration from a cleared buffer that keeps its capacity, as rebuilds do.
#include "BT/ui/btUIL.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace BT::UIL;

constexpr int kUILRecords = 5000;

// Four records per step: clip rect, solid, line, pop.
void WriteHUD()
{
	static const uint32_t colors[4] = {0xFF102030, 0xFF102030, 0xFF405060, 0xFF405060};
	static const float uv[4] = {};
	for (int i = 0; i < kUILRecords / 4; ++i) {
		const int32_t x = (i * 37) % 1800, y = (i * 53) % 1000;
		AppendClipRect({{x << 8, y << 8, MOR::nInvalidZ}, {(x + 120) << 8, (y + 40) << 8, MOR::nInvalidZ}}, true);
		AppendSolid({{x, y, MOR::nInvalidZ}, {x + 100, y + 30, MOR::nInvalidZ}}, colors, 0, uv);
		AppendLine({x, y, 0}, {x + 100, y + 30, 0}, 0xFFFFFFFF, 0, 2);
		AppendClipRectPop();
	}
}

void BM_UILWriters(benchmark::State& state)
{
	for (auto _ : state) {
		ClearStream(BuildStream);
		ResetDrawState(WriterState);
		WriteHUD();
		benchmark::DoNotOptimize(BuildStream.Data());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kUILRecords);
}
BENCHMARK(BM_UILWriters);

// The baseline: the same bytes, record by record, appended to a vector.
void BM_UILVectorAppends(benchmark::State& state)
{
	ClearStream(BuildStream);
	ResetDrawState(WriterState);
	WriteHUD();
	std::vector<std::pair<int32_t, int32_t>> records; // offset, length
	for (int32_t offset = 0; offset < BuildStream.Size(); offset = BuildStream.Next(offset))
		records.emplace_back(offset, BuildStream.Next(offset) - offset);
	const std::vector<uint8_t> bytes(BuildStream.Data(), BuildStream.Data() + BuildStream.Size());
	ClearStream(BuildStream);
	std::vector<uint8_t> out;
	for (auto _ : state) {
		out.clear();
		for (const auto& [offset, length] : records) {
			const size_t at = out.size();
			out.resize(at + size_t(length));
			std::memcpy(out.data() + at, bytes.data() + offset, size_t(length));
		}
		benchmark::DoNotOptimize(out.data());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kUILRecords);
}
BENCHMARK(BM_UILVectorAppends);

} // namespace
