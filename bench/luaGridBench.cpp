// Script grid hot paths on 4096 x 4096 grids, each beside its baseline in the
// same run: the grid stream of a uint16 grid written and read against raw LZ4
// of the same pages plus a memcpy of the result, and the cell-type
// conversion and the float fill against scalar loops built without
// auto-vectorisation.
#include "MOR/core/appRegistry.h"
#include "MOR/streams/crPageCompress.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaState.h"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int32_t kSize = 4096;
constexpr size_t kPage = 0x20000;

// A terrain-like uint16 grid: smooth slopes with noise in the low bits.
const MOR::ComputeGrid<MOR::uint16>& HeightGrid()
{
	static MOR::ComputeGrid<MOR::uint16> grid;
	if (!grid.m_data) {
		grid.Resize(kSize, kSize, false);
		std::mt19937 rng(7);
		for (int32_t y = 0; y < kSize; ++y)
			for (int32_t x = 0; x < kSize; ++x)
				grid.m_data[grid.Index(x, y)] = MOR::uint16((x * 3 + y * 5) / 4 + (rng() & 7));
	}
	return grid;
}

lua_State* GridState()
{
	static lua_State* L = [] {
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		lua_State* state = VEX::CreateLuaState();
		VEX::RegisterLuaModules(state);
		return state;
	}();
	return L;
}

void SetBytes(benchmark::State& state) { state.SetBytesProcessed(state.iterations() * int64_t(kSize) * kSize * 2); }

void BM_GridWriteStream(benchmark::State& state)
{
	GridState();
	const auto& grid = HeightGrid();
	for (auto _ : state) {
		MOR::RCPtr<MOR::CMemBlock> bytes;
		if (VEX::WriteGridStream(grid, false, bytes))
			state.SkipWithError("write failed");
		benchmark::DoNotOptimize(bytes->GetPtr());
	}
	SetBytes(state);
}
BENCHMARK(BM_GridWriteStream)->Unit(benchmark::kMillisecond);

// LZ4 of each page into one buffer, then the whole result copied once.
void BM_GridWriteStreamBaseline(benchmark::State& state)
{
	const auto& grid = HeightGrid();
	const auto* cells = reinterpret_cast<const char*>(grid.m_data);
	const size_t total = size_t(kSize) * kSize * 2;
	std::vector<char> packed(size_t(LZ4_compressBound(int(kPage))) * (total / kPage + 1));
	for (auto _ : state) {
		size_t used = 0;
		for (size_t at = 0; at < total; at += kPage)
			used += size_t(LZ4_compress_default(cells + at, packed.data() + used, int(std::min(kPage, total - at)),
												int(packed.size() - used)));
		std::vector<char> out(used);
		memcpy(out.data(), packed.data(), used);
		benchmark::DoNotOptimize(out.data());
	}
	SetBytes(state);
}
BENCHMARK(BM_GridWriteStreamBaseline)->Unit(benchmark::kMillisecond);

void BM_GridReadStream(benchmark::State& state)
{
	lua_State* L = GridState();
	MOR::RCPtr<MOR::CMemBlock> bytes;
	VEX::WriteGridStream(HeightGrid(), false, bytes);
	for (auto _ : state) {
		if (VEX::ReadGridStream(L, bytes.get()))
			state.SkipWithError("read failed");
		lua_pop(L, 1);
		lua_gc(L, LUA_GCCOLLECT, 0);
	}
	SetBytes(state);
}
BENCHMARK(BM_GridReadStream)->Unit(benchmark::kMillisecond);

// Each page decompressed into a buffer, then copied into fresh cells.
void BM_GridReadStreamBaseline(benchmark::State& state)
{
	const auto& grid = HeightGrid();
	const auto* cells = reinterpret_cast<const char*>(grid.m_data);
	const size_t total = size_t(kSize) * kSize * 2;
	std::vector<char> packed(size_t(LZ4_compressBound(int(kPage))) * (total / kPage + 1));
	std::vector<int> lengths;
	size_t used = 0;
	for (size_t at = 0; at < total; at += kPage) {
		lengths.push_back(LZ4_compress_default(cells + at, packed.data() + used, int(kPage), int(packed.size() - used)));
		used += size_t(lengths.back());
	}
	std::vector<char> page(kPage);
	for (auto _ : state) {
		std::vector<char> out(total);
		size_t from = 0;
		for (size_t i = 0, at = 0; i < lengths.size(); ++i, at += kPage) {
			LZ4_decompress_safe(packed.data() + from, page.data(), lengths[i], int(kPage));
			memcpy(out.data() + at, page.data(), kPage);
			from += size_t(lengths[i]);
		}
		benchmark::DoNotOptimize(out.data());
	}
	SetBytes(state);
}
BENCHMARK(BM_GridReadStreamBaseline)->Unit(benchmark::kMillisecond);

const MOR::ComputeGrid<float>& FloatGrid()
{
	static MOR::ComputeGrid<float> grid;
	if (!grid.m_data) {
		grid.Resize(kSize, kSize, false);
		std::mt19937 rng(3);
		std::uniform_real_distribution<float> value(-1000.0f, 70000.0f);
		for (int64_t i = 0; i < grid.CellCount(); ++i)
			grid.m_data[i] = value(rng);
	}
	return grid;
}

void BM_GridRepackFloatToU16(benchmark::State& state)
{
	const auto& source = FloatGrid();
	MOR::ComputeGrid<MOR::uint16> destination;
	destination.Resize(kSize, kSize); // zeroed: its pages are in memory before the timing
	for (auto _ : state) {
		VEX::RepackGridCells(source, destination);
		benchmark::DoNotOptimize(destination.m_data);
	}
	state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
}
BENCHMARK(BM_GridRepackFloatToU16)->Unit(benchmark::kMillisecond);

__attribute__((optimize("no-tree-vectorize"), noinline)) void ScalarFloatToU16(const float* src, MOR::uint16* dst,
																			   size_t n)
{
	for (size_t i = 0; i < n; ++i)
		dst[i] = MOR::uint16(uint32_t(VEX::TruncateToInt32(src[i])));
}

void BM_GridRepackFloatToU16Scalar(benchmark::State& state)
{
	const auto& source = FloatGrid();
	MOR::ComputeGrid<MOR::uint16> destination;
	destination.Resize(kSize, kSize); // zeroed: its pages are in memory before the timing
	for (auto _ : state) {
		ScalarFloatToU16(source.m_data, destination.m_data, size_t(source.CellCount()));
		benchmark::DoNotOptimize(destination.m_data);
	}
	state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
}
BENCHMARK(BM_GridRepackFloatToU16Scalar)->Unit(benchmark::kMillisecond);

void BM_GridFillFloat(benchmark::State& state)
{
	MOR::ComputeGrid<float> grid;
	grid.Resize(kSize, kSize); // zeroed: its pages are in memory before the timing
	uint32_t value = 1;
	for (auto _ : state) {
		grid.Fill(value++);
		benchmark::DoNotOptimize(grid.m_data);
	}
	state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
}
BENCHMARK(BM_GridFillFloat)->Unit(benchmark::kMillisecond);

__attribute__((optimize("no-tree-vectorize"), noinline)) void ScalarFill(float* cells, size_t n, float value)
{
	for (size_t i = 0; i < n; ++i)
		cells[i] = value;
}

void BM_GridFillFloatScalar(benchmark::State& state)
{
	MOR::ComputeGrid<float> grid;
	grid.Resize(kSize, kSize); // zeroed: its pages are in memory before the timing
	uint32_t value = 1;
	for (auto _ : state) {
		ScalarFill(grid.m_data, size_t(grid.CellCount()), float(value++));
		benchmark::DoNotOptimize(grid.m_data);
	}
	state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
}
BENCHMARK(BM_GridFillFloatScalar)->Unit(benchmark::kMillisecond);

} // namespace
