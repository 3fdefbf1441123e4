// The SH9 integration of a 512 x 512 capture cube (fmt_float_r11g11b10):
// solid angles and texel coordinates computed once for all six faces and
// rows converted whole, against the literal per-texel formula.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "BT/lighting/reEnvironmentMaps.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crPixelConvert.h"

namespace {

constexpr uint32_t kSHSide = 512;

// The faces point into this object's own byte buffer, so a copy would still refer to the
// original's texels; the benchmarks share one instance by reference.
struct SHBenchCube {
	std::vector<uint8_t> bytes;
	BT::HDRFacePixels faces[6];
	SHBenchCube()
	{
		const MOR::TDataFormatInfo& packed = MOR::GetDataFormatInfo(MOR::fmt_float_r11g11b10);
		const MOR::TDataFormatInfo& rgba = MOR::GetDataFormatInfo(MOR::fmt_float32_c4);
		// Four bytes a texel for six faces, 6,291,456 bytes, sized once before any pointer into it
		// is taken.
		bytes.resize(size_t(kSHSide) * kSHSide * 4 * 6);
		std::mt19937 random(5);
		std::uniform_real_distribution<float> light(0.0f, 8.0f);
		for (size_t i = 0; i < bytes.size() / 4; ++i) {
			// The alpha of 1 only fills the four-float source texel; the packed format has no room
			// for it.
			const float colour[4] = {light(random), light(random), light(random), 1};
			MOR::ConvertImageRows(1, packed, &bytes[i * 4], rgba, colour);
		}
		// Face f starts f * 1,048,576 bytes in, with rows 2,048 bytes apart.
		for (uint32_t f = 0; f < 6; ++f)
			faces[f] = {bytes.data() + size_t(f) * kSHSide * kSHSide * 4, kSHSide * 4};
	}
};

const SHBenchCube& BenchCube()
{
	// Built on the first call, which both benchmarks make before their timed loops.
	static const SHBenchCube cube;
	return cube;
}

void BM_SH9PrecomputedSolidAngles(benchmark::State& state)
{
	const SHBenchCube& cube = BenchCube();
	float sh[27], literal[27];
	for (auto _ : state) {
		BT::IntegrateSH9(cube.faces, 6, kSHSide, MOR::fmt_float_r11g11b10, sh);
		benchmark::DoNotOptimize(sh);
	}
	// The reference runs once, outside the timing, and is checked against the last iteration's
	// result.
	BT::IntegrateSH9Literal(cube.faces, 6, kSHSide, MOR::fmt_float_r11g11b10, literal);
	// Nine coefficients for three colour channels. The tolerance is relative, so a literal
	// coefficient of exactly zero must be matched exactly.
	for (int i = 0; i < 27; ++i)
		if (std::fabs(sh[i] - literal[i]) > 1e-6 * std::fabs(literal[i]))
			state.SkipWithError("the coefficients differ");
	// Counts texels: 1,572,864 an iteration.
	state.SetItemsProcessed(int64_t(state.iterations()) * 6 * kSHSide * kSHSide);
}
BENCHMARK(BM_SH9PrecomputedSolidAngles)->Unit(benchmark::kMillisecond);

void BM_SH9LiteralFormula(benchmark::State& state)
{
	const SHBenchCube& cube = BenchCube();
	float sh[27];
	for (auto _ : state) {
		BT::IntegrateSH9Literal(cube.faces, 6, kSHSide, MOR::fmt_float_r11g11b10, sh);
		benchmark::DoNotOptimize(sh);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * 6 * kSHSide * kSHSide);
}
BENCHMARK(BM_SH9LiteralFormula)->Unit(benchmark::kMillisecond);

} // namespace
