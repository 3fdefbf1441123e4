// Row fills of the 16-bit hierarchical grids (the wind and water grids).
#include <gtest/gtest.h>

#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/memory/crObjectPool.h"

namespace {

// Row y of the grid as its values.
template <class G>
std::vector<uint32_t> Row(const G& grid, int32_t y)
{
	std::vector<uint32_t> row;
	for (int32_t x = 0; x < grid.m_width; ++x)
		row.push_back(grid.GetValue(x, y));
	return row;
}

template <class G>
void CheckRowFills()
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	const int32_t w = 150, h = 70;
	struct Case {
		int32_t x0, x1, y;
		int32_t first, last, row; // the cells that become 9
	};
	for (const Case& c : {
			 Case{-5, 3, 2, 0, 3, 2},
			 Case{200, 400, 3, w - 1, w - 1, 3},    // x0 past the width still fills the last cell
			 Case{10, 10, -7, 10, 10, 0},           // y clamped into the grid
			 Case{60, 140, 500, 60, 140, h - 1},    // across tiles, y clamped
			 Case{5, 2, 4, 1, 0, 4},                // x0 past the end: nothing
			 Case{0, INT32_MAX, 5, 0, w - 1, 5},    // the end is clamped without overflow
		 }) {
		G grid(w, h, 5);
		grid.SetValue(0, c.row ^ 1, 3); // shares a word with the filled row
		grid.FillRow(c.x0, c.x1, c.y, 9);
		for (int32_t y = 0; y < h; ++y)
			for (int32_t x = 0; x < w; ++x) {
				uint32_t expected = x == 0 && y == (c.row ^ 1) ? 3 : 5;
				if (y == c.row && x >= c.first && x <= c.last)
					expected = 9;
				ASSERT_EQ(grid.GetValue(x, y), expected) << c.x0 << " " << c.x1 << " " << c.y << " at " << x << ", " << y;
			}
	}

	// A uniform tile that already holds the value takes no block; a failed
	// tile keeps reading 0.
	G grid(w, h, 5);
	grid.m_tiles[1] = MOR::kFailedTile;
	grid.FillRow(0, w - 1, 1, 5);
	for (size_t i = 0; i < grid.TileCount(); ++i)
		EXPECT_FALSE(G::IsBlock(grid.m_tiles[i]));
	grid.FillRow(0, w - 1, 1, 7);
	EXPECT_EQ(grid.m_tiles[1], MOR::kFailedTile);
	const std::vector<uint32_t> row = Row(grid, 1);
	const int32_t tile = grid.GetTileSize();
	for (int32_t x = 0; x < w; ++x)
		EXPECT_EQ(row[size_t(x)], x / tile == 1 ? 0u : 7u) << x;
}

TEST(GridFillRow, FillsTheClampedRunAndKeepsTheOtherHalfOfEachWord)
{
	CheckRowFills<MOR::HierarchicalGrid<16, 16>>();
	CheckRowFills<MOR::HierarchicalGrid<64, 16>>();
}

} // namespace
