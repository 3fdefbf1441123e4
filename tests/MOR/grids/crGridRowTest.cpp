// The set cells of a row of a 1-bit hierarchical grid, every step-th cell.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/memory/crObjectPool.h"

namespace {

TEST(GridRowWalk, VisitsTheSetCellsOfEveryStepAcrossUniformAndMixedTiles)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	// 200 x 70: tiles 0 and 1 of row 0 uniform 1 and 0, the rest mixed.
	MOR::HierarchicalGrid<64, 1> grid(200, 70, 0);
	grid.SetTileUniform(0, 1);
	std::mt19937 random(5);
	for (int32_t y = 0; y < 70; ++y)
		for (int32_t x = 128; x < 200; ++x)
			if (random() % 3 == 0)
				grid.SetValue(x, y, 1);
	grid.SetValue(100, 66, 1);
	for (const int32_t row : {0, 33, 66})
		for (const int32_t step : {1, 2, 3})
			for (const auto& [x, end] : {std::pair{0, 200}, std::pair{61, 130}, std::pair{1, 199}, std::pair{90, 90}}) {
				std::vector<int32_t> seen, expected;
				grid.ForEachSetInRow(x, end, row, step, [&](int32_t c) { seen.push_back(c); });
				for (int32_t c = x; c < end; c += step)
					if (grid.GetValue(c, row))
						expected.push_back(c);
				EXPECT_EQ(seen, expected) << row << " " << step << " " << x << ".." << end;
			}
}

} // namespace
