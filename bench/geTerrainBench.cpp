// Terrain height sampling against a plain triangle interpolation over the
// same u16 array; and loading a 6145 x 6145 height.grid (LZ4 pages of
// 0x20000 bytes, through the mounts) against LZ4_decompress_safe of the same
// pages plus a memcpy of each into place.
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crPageCompress.h"
#include "VEX/world/geTerrain.h"
#include "benchInputs.h"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kSide = VEX::Terrain::kMaxVertices;

// Rolling hills in steps of 16 stored units, with flat stretches where
// the slope is gentle, as painted maps have them (LZ4 takes them to about a
// third).
void FillHills(uint16_t* heights, int32_t w, int32_t h)
{
	for (int32_t y = 0; y < h; ++y)
		for (int32_t x = 0; x < w; ++x) {
			const double hill = 8000 + 4000 * std::sin(x * 0.013) * std::cos(y * 0.011) + 900 * std::sin(x * 0.07 + y * 0.05);
			heights[size_t(y) * w + x] = uint16_t(int32_t(hill) / 16 * 16);
		}
}

// The destination of the loads, touched once so that neither benchmark
// pays for the first touch of its pages.
uint16_t* LoadTarget()
{
	static uint16_t* target = [] {
		auto* p = new uint16_t[size_t(kSide) * kSide];
		memset(p, 0, size_t(kSide) * kSide * 2);
		return p;
	}();
	return target;
}

VEX::Terrain& SampledTerrain()
{
	static VEX::Terrain* terrain = [] {
		MOR::CreateObjectPool();
		auto* t = new VEX::Terrain();
		t->SetSize(2049, 2049, 0);
		FillHills(t->m_heights, t->m_width, t->m_height);
		return t;
	}();
	return *terrain;
}

const std::vector<MOR::Point>& SamplePoints()
{
	static const std::vector<MOR::Point> points = bench::Inputs<MOR::Point>([](std::mt19937_64& rng) {
		return MOR::Point{int32_t(rng() % 1228800), int32_t(rng() % 1228800), MOR::nInvalidZ};
	});
	return points;
}

// The same two triangles, written the plain way for points inside the map.
int32_t PlainHeight(const uint16_t* heights, int32_t w, const MOR::Point& p)
{
	const int32_t cx = p.x / 600, cy = p.y / 600, fx = p.x - cx * 600, fy = p.y - cy * 600;
	const uint16_t* v = heights + cy * w + cx;
	const int32_t v00 = v[0], v10 = v[1], v01 = v[w], v11 = v[w + 1];
	const int32_t value = fy < fx ? (v10 * (fx - fy) + v11 * fy + v00 * (600 - fx)) / 600
								  : (v01 * (fy - fx) + v00 * (600 - fy) + v11 * fx) / 600;
	return value * 2;
}

void BM_PlainTriangleHeight(benchmark::State& state)
{
	const VEX::Terrain& terrain = SampledTerrain();
	bench::Run(state, SamplePoints(),
			   [&](const MOR::Point& p) { return PlainHeight(terrain.m_heights, terrain.m_width, p); });
}
BENCHMARK(BM_PlainTriangleHeight);

void BM_TerrainGetHeight(benchmark::State& state)
{
	const VEX::Terrain& terrain = SampledTerrain();
	bench::Run(state, SamplePoints(), [&](const MOR::Point& p) { return terrain.GetHeight(p); });
}
BENCHMARK(BM_TerrainGetHeight);

// --- Loading height.grid ------------------------------------------------------------------

struct HeightFile {
	std::string folder; // holds height.grid
	std::string bytes;  // the file as stored
};

const HeightFile& LargestHeightFile()
{
	static const HeightFile file = [] {
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		static char made[256];
		snprintf(made, sizeof made, "%s", (std::filesystem::temp_directory_path() / "mirt-terrain-XXXXXX").c_str());
		if (!mkdtemp(made))
			abort();
		std::atexit([] { std::filesystem::remove_all(made); });
		const std::string folder = std::string(made) + "/";
		FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", MOR::RCPtr<FS::CWinFS>(new FS::CWinFS()));
		std::vector<uint16_t> heights(size_t(kSide) * kSide);
		FillHills(heights.data(), kSide, kSide);
		if (VEX::SaveRawGrid(heights.data(), heights.size() * 2, (folder + "height.grid").c_str()))
			abort();
		HeightFile file{folder, {}};
		file.bytes.resize(std::filesystem::file_size(folder + "height.grid"));
		FILE* f = fopen((folder + "height.grid").c_str(), "rb");
		if (!f || fread(file.bytes.data(), 1, file.bytes.size(), f) != file.bytes.size())
			abort();
		fclose(f);
		return file;
	}();
	return file;
}

void BM_LZ4PagesAndMemcpyBaseline(benchmark::State& state)
{
	const HeightFile& file = LargestHeightFile();
	const uint8_t* stored = reinterpret_cast<const uint8_t*>(file.bytes.data());
	uint32_t size, pageWord;
	memcpy(&size, stored + 4, 4);
	memcpy(&pageWord, stored + 8, 4);
	const uint32_t page = pageWord & ~0xFFu, pages = (size + page - 1) / page;
	// One offset per page after the header; the last page ends with the file.
	std::vector<uint32_t> offsets(pages);
	memcpy(offsets.data(), stored + 12, offsets.size() * 4);
	offsets.push_back(uint32_t(file.bytes.size()));
	std::vector<char> buffer(page);
	char* out = reinterpret_cast<char*>(LoadTarget());
	for (auto _ : state) {
		for (uint32_t i = 0; i < pages; ++i) {
			const uint32_t length = std::min(page, size - i * page), storedLength = offsets[i + 1] - offsets[i];
			if (storedLength < length) {
				LZ4_decompress_safe(reinterpret_cast<const char*>(stored) + offsets[i], buffer.data(), int(storedLength),
									int(length));
				memcpy(out + size_t(i) * page, buffer.data(), length);
			} else {
				memcpy(out + size_t(i) * page, stored + offsets[i], length);
			}
		}
		benchmark::DoNotOptimize(out);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_LZ4PagesAndMemcpyBaseline)->Unit(benchmark::kMillisecond);

void BM_LoadRawGrid16(benchmark::State& state)
{
	const HeightFile& file = LargestHeightFile();
	const std::string path = file.folder + "height.grid";
	uint16_t* heights = LoadTarget();
	for (auto _ : state) {
		if (VEX::LoadRawGrid16(heights, kSide, kSide, path.c_str()))
			state.SkipWithError("load failed");
		benchmark::DoNotOptimize(heights);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 2);
}
BENCHMARK(BM_LoadRawGrid16)->Unit(benchmark::kMillisecond);

} // namespace
