// Height maps in and out: RAW files of 8- or 16-bit samples and script grids
// of 16-bit or float samples become the terrain's heights, optionally
// rescaled into a world-height range; the heights go out as a RAW 16-bit
// file.
#include "VEX/world/geTerrain.h"

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPath.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace VEX {

namespace {

// Out-of-range values (and NaN) are clamped before the conversion to an
// integer.
uint16_t ClampStored(float v)
{
	return !(v > 0) ? 0 : v >= 65535.0f ? 65535 : uint16_t(v);
}

template <class S>
const char* ImportHeights(const S* samples, int64_t count, int32_t w, int32_t h, uint16_t* heights, int32_t minHeight,
						  int32_t maxHeight)
{
	if (minHeight < 0 || maxHeight > Terrain::MAX_HEIGHT_SCALED || w < 2 || h < 2 || !heights)
		return MOR::kInvalidParameter;
	const int64_t vertices = int64_t(w) * h, cells = int64_t(w - 1) * (h - 1);
	if ((count != vertices && count != cells) || !samples)
		return kHeightMapWrongSize;

	// One sample a vertex, or one a cell with the last column and row
	// repeating their neighbours.
	auto place = [&](auto&& value) {
		if (count == vertices) {
			for (int64_t i = 0; i < vertices; ++i)
				heights[i] = value(samples[i]);
			return;
		}
		for (int32_t y = 0; y < h - 1; ++y) {
			const S* row = samples + int64_t(y) * (w - 1);
			uint16_t* out = heights + int64_t(y) * w;
			for (int32_t x = 0; x < w - 1; ++x)
				out[x] = value(row[x]);
			out[w - 1] = out[w - 2];
		}
		std::copy_n(heights + int64_t(h - 2) * w, w, heights + int64_t(h - 1) * w);
	};

	if (minHeight < maxHeight) {
		S lo = samples[0], hi = samples[0];
		for (int64_t i = 1; i < count; ++i) {
			lo = samples[i] < lo ? samples[i] : lo;
			hi = samples[i] > hi ? samples[i] : hi;
		}
		if (!(lo < hi))
			return kHeightMapFlat;
		const int32_t low = minHeight / 2, high = maxHeight >= Terrain::MAX_HEIGHT_SCALED ? 0xFFFF : maxHeight / 2;
		const float smin = float(lo), range = float(hi) - smin, span = float(high - low), base = float(low);
		// Single precision, rounded half away from zero.
		place([&](S s) { return ClampStored(std::round((float(s) - smin) * span / range + base)); });
	} else if constexpr (std::is_floating_point_v<S>) {
		place([](S s) { return ClampStored(std::trunc(s)); });
	} else {
		place([](S s) { return uint16_t(s); });
	}
	return nullptr;
}

} // namespace

const char* ImportHeights8(const uint8_t* samples, int64_t count, int32_t w, int32_t h, uint16_t* heights,
						   int32_t minHeight, int32_t maxHeight)
{
	return ImportHeights(samples, count, w, h, heights, minHeight, maxHeight);
}

const char* ImportHeights16(const uint16_t* samples, int64_t count, int32_t w, int32_t h, uint16_t* heights,
							int32_t minHeight, int32_t maxHeight)
{
	return ImportHeights(samples, count, w, h, heights, minHeight, maxHeight);
}

const char* ImportHeightsFloat(const float* samples, int64_t count, int32_t w, int32_t h, uint16_t* heights,
							   int32_t minHeight, int32_t maxHeight)
{
	return ImportHeights(samples, count, w, h, heights, minHeight, maxHeight);
}

const char* Terrain::ImportHeightMapFile(const char* path, int32_t minHeight, int32_t maxHeight)
{
	if (!m_heights || m_width < 2 || m_height < 2)
		return MOR::kInvalidParameter;
	MOR::RCPtr<MOR::IBlock> file;
	if (const char* error = FS::OpenFile(file, path, FS::ofRead))
		return error;
	const uint64_t cells = uint64_t(m_typeWidth) * uint64_t(m_typeHeight), size = file->GetSize();
	const char* error;
	if (size == cells) {
		std::vector<uint8_t> samples(cells);
		error = file->Read(0, samples.data(), size);
		if (!error) {
			HeightWrite write;
			error = ImportHeights8(samples.data(), int64_t(cells), m_width, m_height, m_heights, minHeight, maxHeight);
		}
	} else if (size == cells * 2) {
		std::vector<uint16_t> samples(cells);
		error = file->Read(0, samples.data(), size);
		if (!error) {
			HeightWrite write;
			error = ImportHeights16(samples.data(), int64_t(cells), m_width, m_height, m_heights, minHeight, maxHeight);
		}
	} else {
		return kRawHeightMapSize;
	}
	// The mask remembers what surfaces overwrote in the old heights: it goes
	// only with them.
	if (!error && m_heightXor)
		m_heightXor->Fill(0);
	return error;
}

const char* Terrain::ExportHeightMapFile(const char* path)
{
	if (!m_heights || m_width < 2 || m_height < 2)
		return MOR::kInvalidParameter;
	const int32_t columns = m_width - 1, rows = m_height - 1;
	std::vector<uint16_t> samples(size_t(columns) * rows);
	for (int32_t y = 0; y < rows; ++y)
		std::copy_n(m_heights + size_t(y) * m_width, columns, samples.begin() + ptrdiff_t(y) * columns);
	FS::SavingFile file;
	if (const char* error = file.Open(path, FS::ofRead | FS::ofWrite | FS::ofCreate | FS::ofTruncate))
		return error;
	const uint64_t bytes = samples.size() * 2;
	const char* error = file.File()->SetSize(bytes);
	if (!error)
		error = file.File()->Write(0, samples.data(), bytes);
	return file.Finish(error);
}

} // namespace VEX
