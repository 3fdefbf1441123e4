/*
 * Expands a sparse tiled grid into a dense row-by-row one, passing each value through a map on the
 * way. Both public copies share one template and differ only in tile sizes, cell type and map.
 */
#include "VEX/terrain/geTerrainGridCopy.h"

#include <algorithm>

namespace VEX {

namespace {

// Writes map(value) of every cell of the source into the dense cells, tile by
// tile: a uniform tile as one value, a block word by word.
template <int T, int B, class Cell, class Map>
bool CopyTiles(const MOR::HierarchicalGrid<T, B>& source, MOR::ComputeGrid<Cell>& destination, Map map)
{
	using Source = MOR::HierarchicalGrid<T, B>;
	destination.Resize(source.m_width, source.m_height, false);
	// A size that did not take means the cells could not be had, so nothing may be written through
	// m_data.
	if (destination.m_width != source.m_width || destination.m_height != source.m_height)
		return false;
	const int32_t w = source.m_width, h = source.m_height;
	Cell* out = destination.m_data;
	char* base = MOR::ObjectPoolBase();
	for (int32_t ty = 0; ty < source.m_tilesY; ++ty) {
		for (int32_t tx = 0; tx < source.m_tilesX; ++tx) {
			const int32_t e = source.m_tiles[size_t(tx) + size_t(ty) * size_t(source.m_tilesX)];
			const int32_t x0 = tx * T, y0 = ty * T;
			// Tiles on the far edges are clipped: with T = 64 and a width of 100, the second tile
			// covers x 64 to 99.
			const int32_t x1 = std::min(w, x0 + T), y1 = std::min(h, y0 + T);
			if (!Source::IsBlock(e)) {
				const Cell value = Cell(map(Source::UniformValue(e)));
				for (int32_t y = y0; y < y1; ++y)
					std::fill(out + size_t(y) * size_t(w) + size_t(x0), out + size_t(y) * size_t(w) + size_t(x1), value);
				continue;
			}
			const uint32_t* block = Source::BlockOf(e, base);
			for (int32_t y = y0; y < y1; ++y) {
				// Cells of one row lie in successive words at the same shift, so both are worked
				// out once per row.
				const uint32_t* words = block + Source::WordOf(0, y - y0);
				const int shift = Source::Shift(y - y0);
				Cell* row = out + size_t(y) * size_t(w);
				for (int32_t x = x0; x < x1; ++x)
					row[x] = Cell(map((words[x - x0] >> shift) & Source::kCellMask));
			}
		}
	}
	return true;
}

} // namespace

bool CopyWaterGrid(const MOR::HierarchicalGrid<64, 16>& water, MOR::ComputeGrid<MOR::uint16>& destination)
{
	// The mask turns 1027 into 1024.
	return CopyTiles(water, destination, [](uint32_t v) { return v & 0xFFFC; });
}

bool CopyGrassGrid(const MOR::HierarchicalGrid<16, 8>& grass, MOR::ComputeGrid<MOR::uint8>& destination)
{
	return CopyTiles(grass, destination, [](uint32_t v) { return v; });
}

} // namespace VEX
