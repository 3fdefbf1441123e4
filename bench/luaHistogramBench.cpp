// Counting the colour histograms of a 1920 x 1080 frame: a table of decoded
// values per byte against decoding every pixel with the literal formula.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "BT/lighting/luaHistogram.h"

namespace {

// Four bytes per pixel and no padding between rows: the pitch is 7680 bytes and the frame
// 8,294,400.
constexpr uint32_t kHistWidth = 1920, kHistHeight = 1080, kHistPitch = kHistWidth * 4;

// Built once from a fixed seed, so both benchmarks count the same bytes.
const std::vector<uint8_t>& HistogramFrame()
{
	static const std::vector<uint8_t> frame = [] {
		std::vector<uint8_t> bytes(size_t(kHistPitch) * kHistHeight);
		std::mt19937 random(3);
		for (uint8_t& byte : bytes)
			byte = uint8_t(random());
		return bytes;
	}();
	return frame;
}

// After timing, one literal count of the same frame checks the table's result. The bins are
// neither cleared before the loop nor between passes, so the comparison relies on each call
// setting them afresh instead of adding to them.
void BM_HistogramTable(benchmark::State& state)
{
	const std::vector<uint8_t>& frame = HistogramFrame();
	BT::HistogramBins bins;
	for (auto _ : state) {
		BT::CountHistogramPixels(frame.data(), kHistWidth, kHistHeight, kHistPitch, false, bins);
		benchmark::DoNotOptimize(bins);
	}
	BT::HistogramBins literal;
	BT::CountHistogramPixelsLiteral(frame.data(), kHistWidth, kHistHeight, kHistPitch, false, literal);
	// HistogramBins is an array type: it decays to a pointer in the call, while sizeof still
	// covers all of its bins.
	if (std::memcmp(bins, literal, sizeof bins) != 0)
		state.SkipWithError("the histograms differ");
	state.SetItemsProcessed(int64_t(state.iterations()) * kHistWidth * kHistHeight);
}
BENCHMARK(BM_HistogramTable)->Unit(benchmark::kMillisecond);

void BM_HistogramLiteral(benchmark::State& state)
{
	const std::vector<uint8_t>& frame = HistogramFrame();
	BT::HistogramBins bins;
	for (auto _ : state) {
		BT::CountHistogramPixelsLiteral(frame.data(), kHistWidth, kHistHeight, kHistPitch, false, bins);
		benchmark::DoNotOptimize(bins);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kHistWidth * kHistHeight);
}
BENCHMARK(BM_HistogramLiteral)->Unit(benchmark::kMillisecond);

} // namespace
