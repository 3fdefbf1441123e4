// Block compression through the bands on the "Render Task" queue (2 workers
// and the calling thread) against libsquish compressing the same blocks on
// one thread, on a 2048 x 2048 RGBA image; and BGRA to RGBA conversion
// against a plain byte-swizzle loop.
#include "MOR/images/crPixelConvert.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int32_t kSide = 2048;

const std::vector<uint8_t>& Picture()
{
	// Smooth gradients with noise, as photographs and painted textures have.
	static const std::vector<uint8_t> pixels = [] {
		std::vector<uint8_t> p(size_t(kSide) * kSide * 4);
		std::mt19937 rng(5);
		for (int32_t y = 0; y < kSide; ++y)
			for (int32_t x = 0; x < kSide; ++x) {
				uint8_t* px = &p[(size_t(y) * kSide + x) * 4];
				const uint32_t noise = rng() & 15;
				px[0] = uint8_t(x / 8 + noise), px[1] = uint8_t(y / 8 + noise), px[2] = uint8_t((x + y) / 16);
				px[3] = uint8_t(255 - noise);
			}
		return p;
	}();
	return pixels;
}

void BM_CompressBands(benchmark::State& state, uint32_t format)
{
	MOR::RenderTasks.SetThreadCount(2, 0);
	const std::vector<uint8_t>& src = Picture();
	const int32_t blockBytes = format == MOR::fmt_unorm_bc1 ? 8 : 16;
	std::vector<uint8_t> dst(size_t(kSide / 4) * (kSide / 4) * blockBytes);
	for (auto _ : state) {
		MOR::ConvertPixels(kSide, kSide, MOR::fmt_unorm8_c4, kSide * 4, src.data(), format, kSide / 4 * blockBytes,
						   dst.data());
		benchmark::DoNotOptimize(dst.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

// One 4 x 4 block at a time: the library's image compressor spreads its
// blocks over every core through OpenMP where the library is built with it,
// which would compare our three threads with the whole machine.
void BM_CompressSquish(benchmark::State& state, int flags)
{
	const std::vector<uint8_t>& src = Picture();
	const int32_t blockBytes = (flags & squish::kDxt1) ? 8 : 16;
	std::vector<uint8_t> dst(size_t(kSide / 4) * (kSide / 4) * blockBytes);
	for (auto _ : state) {
		uint8_t* out = dst.data();
		for (int32_t by = 0; by < kSide; by += 4)
			for (int32_t bx = 0; bx < kSide; bx += 4, out += blockBytes) {
				uint8_t block[16 * 4];
				for (int32_t row = 0; row < 4; ++row)
					memcpy(block + row * 16, &src[(size_t(by + row) * kSide + bx) * 4], 16);
				squish::Compress(block, out, flags);
			}
		benchmark::DoNotOptimize(dst.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

BENCHMARK_CAPTURE(BM_CompressBands, BC1, MOR::fmt_unorm_bc1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CompressSquish, BC1, squish::kDxt1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CompressBands, BC3, MOR::fmt_unorm_bc3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CompressSquish, BC3, squish::kDxt5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertBGRAToRGBA(benchmark::State& state)
{
	const std::vector<uint8_t>& src = Picture();
	std::vector<uint8_t> dst(src.size());
	for (auto _ : state) {
		MOR::ConvertPixels(kSide, kSide, MOR::fmt_unorm8_bgra, kSide * 4, src.data(), MOR::fmt_unorm8_c4, kSide * 4,
						   dst.data());
		benchmark::DoNotOptimize(dst.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

void BM_SwizzleLoop(benchmark::State& state)
{
	const std::vector<uint8_t>& src = Picture();
	std::vector<uint8_t> dst(src.size());
	for (auto _ : state) {
		const uint8_t* s = src.data();
		uint8_t* d = dst.data();
		for (size_t i = 0; i < src.size(); i += 4)
			d[i] = s[i + 2], d[i + 1] = s[i + 1], d[i + 2] = s[i], d[i + 3] = s[i + 3];
		benchmark::DoNotOptimize(dst.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

BENCHMARK(BM_ConvertBGRAToRGBA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwizzleLoop)->Unit(benchmark::kMillisecond);

} // namespace
