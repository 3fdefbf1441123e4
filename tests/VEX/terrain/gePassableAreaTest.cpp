// The disc and area scans over a class's pass grids.
#include <gtest/gtest.h>

#include "VEX/terrain/gePassableArea.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using MOR::nInvalidZ;
using MOR::Point;
using PassableArea = test::TerrainMapTest;

// The world centre of pass cell (x, y).
Point CellCentre(int32_t x, int32_t y) { return {300 + 600 * x + 300, 300 + 600 * y + 300, nInvalidZ}; }

TEST_F(PassableArea, DiscsHoldTheCellsWhoseCentresLieWithinTheRadiusAndAHalfCell)
{
	struct Case {
		Point centre;
		int32_t radius;
		bool passable;
		int32_t count; // added to a counter holding 5
	};
	const Point corner{300 + 600 * 5, 300 + 600 * 5, nInvalidZ};
	for (const Case& c : {
			 Case{corner, 1, true, 5},                         // no cell centre within 300
			 Case{CellCentre(5, 5), 1, true, 6},               // the cell itself
			 Case{CellCentre(5, 5), 600, true, 14},            // and its eight neighbours
			 Case{CellCentre(0, 0), 600, true, 9},             // clipped to the grid
			 Case{{300 + 600 * 5, 3600, 700 * 187}, 600, false, 5}, // no grid on level 187
			 Case{{INT32_MIN, 3600, nInvalidZ}, 600, false, 5},
			 Case{{0, 0, nInvalidZ}, INT32_MAX, true, 5 + 31 * 31},
			 Case{{INT32_MAX, INT32_MAX, nInvalidZ}, INT32_MAX, true, 5}, // every cell too far
		 }) {
		EXPECT_EQ(VEX::IsCirclePassable(c.centre, c.radius, *m_context), c.passable) << c.centre.x << " " << c.radius;
		int32_t counter = 5;
		EXPECT_EQ(VEX::CountPassableInCircle(c.centre, c.radius, *m_context, counter), c.centre.x != INT32_MIN);
		EXPECT_EQ(counter, c.count) << c.centre.x << " " << c.radius;
	}
	int32_t counter = 0;
	VEX::CountPassableInCircle(CellCentre(5, 5), 600, *m_context, counter);
	VEX::CountPassableInCircle(CellCentre(5, 5), 600, *m_context, counter);
	EXPECT_EQ(counter, 18);

	Block(6, 5, 6, 5);
	EXPECT_FALSE(VEX::IsCirclePassable(CellCentre(5, 5), 600, *m_context));
	counter = 0;
	VEX::CountPassableInCircle(CellCentre(5, 5), 600, *m_context, counter);
	EXPECT_EQ(counter, 8);
}

TEST_F(PassableArea, TheClearanceOfAClassCountsOnlyWhereItHasAnImpassableType)
{
	// Classes 0 and 1 need one free cell around them and cost -1 where they
	// have not; only class 0 has an impassable pass type.
	SetClasses("{'land', 'wall'}", "{{land = 10, wall = -1, large_unit_pass_radius = 1, large_unit_collision_cost = -1},"
								   " {land = 10, large_unit_pass_radius = 1, large_unit_collision_cost = -1}}");
	Block(6, 5, 6, 5);
	EXPECT_FALSE(VEX::IsCirclePassable(CellCentre(5, 5), 1, VEX::g_PathContext[0]));
	EXPECT_TRUE(VEX::IsCirclePassable(CellCentre(5, 5), 1, VEX::g_PathContext[1]));
	EXPECT_TRUE(VEX::IsCirclePassable(CellCentre(3, 5), 1, VEX::g_PathContext[0]));
}

TEST_F(PassableArea, FillsFindNCellsOfTheStartsAreaAndStopThere)
{
	VEX::PassCellSet visited;
	const auto has = [&](int32_t x, int32_t y, int64_t n) {
		visited.Clear();
		return VEX::HasPassableArea(VEX::PassVoxel{int16_t(x), int16_t(y), VEX::PassVoxel::kGroundLevelCode}, n,
									*m_context, visited);
	};
	EXPECT_TRUE(has(5, 5, 1));
	EXPECT_EQ(visited.Size(), 0u);
	EXPECT_TRUE(has(5, 5, 40));
	EXPECT_EQ(visited.Size(), 40u);

	// A 3 x 4 room in a blocked grid.
	m_grid->Fill(0);
	for (int32_t y = 10; y < 14; ++y)
		for (int32_t x = 20; x < 23; ++x)
			m_grid->SetValue(x, y, 1);
	EXPECT_TRUE(has(21, 12, 12));
	EXPECT_FALSE(has(21, 12, 13));
	EXPECT_EQ(visited.Size(), 12u);
	EXPECT_FALSE(has(5, 5, 1));
	EXPECT_FALSE(VEX::HasPassableArea(VEX::PassVoxel{21, 12, 187}, 1, *m_context, visited));
	EXPECT_FALSE(VEX::HasPassableArea(VEX::PassVoxel{-32768, -32768, -32768}, 1, *m_context, visited));

	// Outside the grid the value for outside cells answers for the start,
	// which reaches no cell.
	m_grid->m_default = 1;
	EXPECT_TRUE(has(-1, 3, 1));
	EXPECT_FALSE(has(-1, 3, 2));
	EXPECT_EQ(visited.Size(), 0u);
}

TEST_F(PassableArea, TunnelsJoinAreasOnlyForClassesWhoseMaskSharesTheirType)
{
	// Columns 0..9 and 11..30 apart; a tunnel of type 2 leads from cell (9, 5)
	// to (12, 5).
	Block(10, 0, 10, 30);
	AddTunnel(CellCentre(9, 5), CellCentre(12, 5), 2);
	VEX::PassCellSet visited;
	const VEX::PassVoxel start{2, 2, VEX::PassVoxel::kGroundLevelCode};
	struct Case {
		uint32_t mask;
		int64_t n;
		bool found;
	};
	for (const Case& c : {Case{1, 310, true}, Case{1, 311, false}, Case{3, 311, true}, Case{3, 31 * 30 + 1, false}}) {
		m_context->tunnel_mask = c.mask;
		visited.Clear();
		EXPECT_EQ(VEX::HasPassableAreaWithTunnels(start, c.n, *m_context, visited), c.found) << c.mask << " " << c.n;
	}
	visited.Clear();
	EXPECT_FALSE(VEX::HasPassableArea(start, 311, *m_context, visited));
}

} // namespace
