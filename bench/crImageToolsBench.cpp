// The 2D distance transform of a 1024 x 1024 field against a brute-force
// search over every point on 128 x 128 (compare items per second: both count
// pixels), and PNG saving through the mounts against stb's own file writer
// on the same 512 x 512 RGBA picture.
#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/grids/crDistanceTransform.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageSave.h"

namespace {

// One pixel in a hundred is a feature.
std::vector<float> Features(int32_t side)
{
	// Non-features hold kDistanceInfinity and features 0, so the transform yields the squared
	// distance to the nearest feature.
	std::vector<float> f(size_t(side) * side, MOR::kDistanceInfinity);
	// The fixed seed gives the same field on every run, which keeps timings comparable.
	std::mt19937 rng(7);
	for (float& v : f)
		if (rng() % 100 == 0)
			v = 0;
	return f;
}

void BM_DistanceTransform2D(benchmark::State& state)
{
	const int32_t side = 1024;
	const std::vector<float> input = Features(side);
	std::vector<float> field;
	for (auto _ : state) {
		// The transform overwrites field with its result, so each iteration must start from a
		// fresh copy of input; pausing keeps that copy out of the timing.
		state.PauseTiming();
		field = input;
		state.ResumeTiming();
		MOR::DistanceTransform2D(field, side, side);
		benchmark::DoNotOptimize(field.data());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}
BENCHMARK(BM_DistanceTransform2D)->Unit(benchmark::kMillisecond);

// The transform's definition: for each pixel the minimum over every pixel q
// of |p - q|^2 + f(q).
void BM_BruteForceNearest(benchmark::State& state)
{
	// Every pixel is tested against every other, 128^4 or about 268 million candidates an
	// iteration, so the cost grows with the fourth power of the side. The input is only read here,
	// so nothing has to be restored between iterations.
	const int32_t side = 128;
	const std::vector<float> input = Features(side);
	std::vector<float> field(input.size());
	for (auto _ : state) {
		for (int32_t y = 0; y < side; ++y)
			for (int32_t x = 0; x < side; ++x) {
				float best = MOR::kDistanceInfinity;
				for (int32_t qy = 0; qy < side; ++qy) {
					// The row's share of the squared distance is fixed for the whole inner loop: y
					// = 5 and qy = 2 give 9.
					const float dy = float((y - qy) * (y - qy));
					const float* row = &input[size_t(qy) * side];
					for (int32_t qx = 0; qx < side; ++qx)
						best = std::min(best, float((x - qx) * (x - qx)) + dy + row[qx]);
				}
				field[size_t(y) * side + size_t(x)] = best;
			}
		benchmark::DoNotOptimize(field.data());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}
BENCHMARK(BM_BruteForceNearest)->Unit(benchmark::kMillisecond);

struct PngScratch {
	static constexpr int32_t kSide = 512;
	std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kSide) * kSide * 4);
	std::string folder;

	PngScratch()
	{
		std::mt19937 rng(3);
		for (int32_t y = 0; y < kSide; ++y)
			for (int32_t x = 0; x < kSide; ++x) {
				uint8_t* p = &pixels[(size_t(y) * kSide + size_t(x)) * 4];
				const uint8_t noise = uint8_t(rng() & 7);
				// Red reaches 255 before noise at x = 511, so it can wrap: 255 + 7 = 262 is stored
				// as 6. Blue peaks at 1022 / 4 = 255 and cannot.
				p[0] = uint8_t(x / 2 + noise), p[1] = uint8_t(y / 2 + noise), p[2] = uint8_t((x + y) / 4), p[3] = 255;
			}
		std::string pattern = (std::filesystem::temp_directory_path() / "mirt-png-XXXXXX").string();
		folder = mkdtemp(pattern.data()) ? pattern + "/" : "/tmp/";
	}
	~PngScratch()
	{
		std::error_code ignored;
		std::filesystem::remove_all(folder, ignored);
	}
};

void BM_SaveImagePNG(benchmark::State& state)
{
	PngScratch s;
	// Clears mounts left by earlier code, so that the save goes through the one made here.
	FS::UnmountAll();
	MOR::RCPtr<FS::CWinFS> fs = new FS::CWinFS();
	FS::Mount("", FS::mfWrite, "bench", fs.get());
	const std::string path = s.folder + "a.png";
	for (auto _ : state)
		if (MOR::SaveImagePNG(path.c_str(), s.pixels.data(), s.kSide, s.kSide, s.kSide * 4, MOR::fmt_unorm8_c4, 0))
			state.SkipWithError("save failed");
	// Unmounts while fs is still alive, since Mount was given only its raw pointer.
	FS::UnmountAll();
	// Counts the 512 * 512 * 4 = 1,048,576 bytes of pixels, not the PNG's size, so the rate
	// compares directly with BM_StbWritePNG's.
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.pixels.size()));
}
BENCHMARK(BM_SaveImagePNG)->Unit(benchmark::kMillisecond);

void BM_StbWritePNG(benchmark::State& state)
{
	PngScratch s;
	const std::string path = s.folder + "b.png";
	for (auto _ : state)
		if (!stbi_write_png(path.c_str(), s.kSide, s.kSide, 4, s.pixels.data(), s.kSide * 4))
			state.SkipWithError("write failed");
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.pixels.size()));
}
BENCHMARK(BM_StbWritePNG)->Unit(benchmark::kMillisecond);

} // namespace
