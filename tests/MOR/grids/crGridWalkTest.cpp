#include "MOR/grids/crGridWalk.h"

#include "MOR/math/crSegmentBox.h"
#include "tests/MOR/math/mathPrint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using MOR::Point;
using Cell = std::pair<int32_t, int32_t>;

std::vector<Cell> Walk(const Point& start, const Point& end, int32_t size, const Point& origin = {0, 0, 0})
{
	MOR::GridSegmentWalker w;
	w.Init(start, end, size, origin);
	std::vector<Cell> cells;
	do
		cells.push_back({w.m_cellX, w.m_cellY});
	while (w.Step() && cells.size() < 1000000);
	return cells;
}

std::vector<Cell> Line(const Point& start, const Point& end)
{
	MOR::BresenhamLine line;
	line.Init(start, end);
	std::vector<Cell> cells;
	do
		cells.push_back({line.m_x, line.m_y});
	while (line.Step());
	return cells;
}

TEST(BresenhamLine, VisitsTheSameCellsFromEitherEnd)
{
	const Point ends[][2] = {
		{{0, 0, 0}, {4, 2, 0}}, {{0, 0, 0}, {2, 4, 0}}, {{0, 0, 0}, {5, 5, 0}}, {{-3, 7, 0}, {9, -2, 0}},
		{{0, 0, 0}, {6, 1, 0}}, {{0, 0, 0}, {7, 2, 0}}, {{0, 0, 0}, {-6, 3, 0}}, {{2, 2, 0}, {2, 2, 0}},
		{{0, 0, 0}, {0, -5, 0}},
	};
	for (const auto& e : ends) {
		const std::vector<Cell> forward = Line(e[0], e[1]), backward = Line(e[1], e[0]);
		EXPECT_EQ(std::set<Cell>(forward.begin(), forward.end()), std::set<Cell>(backward.begin(), backward.end()))
			<< e[0] << " " << e[1];
		// One cell per step of the major axis, each a king's move.
		EXPECT_EQ(forward.size(), size_t(std::max(std::abs(e[1].x - e[0].x), std::abs(e[1].y - e[0].y)) + 1));
		EXPECT_EQ(forward.back(), (Cell{e[1].x, e[1].y}));
		for (size_t i = 1; i < forward.size(); ++i) {
			EXPECT_LE(std::abs(forward[i].first - forward[i - 1].first), 1);
			EXPECT_LE(std::abs(forward[i].second - forward[i - 1].second), 1);
		}
	}
	EXPECT_EQ(Line({0, 0, 0}, {4, 2, 0}), (std::vector<Cell>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}));
}

TEST(GridSegmentWalker, VisitsTheCellsOfTheSegment)
{
	EXPECT_EQ(Walk({5, 5, 0}, {35, 5, 0}, 10), (std::vector<Cell>{{0, 0}, {1, 0}, {2, 0}, {3, 0}})); // never steps in y
	EXPECT_EQ(Walk({35, 5, 0}, {5, 5, 0}, 10), (std::vector<Cell>{{3, 0}, {2, 0}, {1, 0}, {0, 0}}));
	EXPECT_EQ(Walk({5, 5, 0}, {5, 35, 0}, 10), (std::vector<Cell>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
	EXPECT_EQ(Walk({1, 1, 0}, {8, 8, 0}, 10), (std::vector<Cell>{{0, 0}}));
	// Through the cell corners: a tie goes to x.
	EXPECT_EQ(Walk({0, 0, 0}, {30, 30, 0}, 10),
		(std::vector<Cell>{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}}));
	// The origin offset shifts the grid.
	EXPECT_EQ(Walk({1005, 2005, 0}, {1025, 2015, 0}, 10, {1000, 2000, 0}),
		(std::vector<Cell>{{0, 0}, {1, 0}, {1, 1}, {2, 1}}));

	MOR::GridSegmentWalker w;
	w.Init({5, 5, 7}, {25, 5, MOR::nInvalidZ}, 10, {0, 0, 0});
	EXPECT_EQ(w.m_startZ, 7);
	EXPECT_EQ(w.m_endCellZ, MOR::nInvalidZ);
	EXPECT_EQ(w.m_nextCrossing, 0x7FFFFFFE);
}

TEST(GridSegmentWalker, StepsThroughConnectedCellsThatTouchTheSegment)
{
	std::mt19937 rng(8);
	for (int i = 0; i < 2000; ++i) {
		const int32_t size = 1 + int32_t(rng() % 600);
		const Point a{int32_t(rng() % 10000), int32_t(rng() % 10000), 0}, b{int32_t(rng() % 10000), int32_t(rng() % 10000), 0};
		const std::vector<Cell> cells = Walk(a, b, size);
		const Cell first{a.x / size, a.y / size}, last{b.x / size, b.y / size};
		ASSERT_EQ(cells.front(), first);
		ASSERT_EQ(cells.back(), last) << a << " " << b << " size " << size;
		ASSERT_EQ(cells.size(), size_t(std::abs(last.first - first.first) + std::abs(last.second - first.second) + 1));
		for (const Cell& c : cells) {
			// Each cell, grown by a unit for the truncated crossings, meets the segment.
			Point p = a, q = b;
			const MOR::Box cell{{c.first * size - 1, c.second * size - 1, -1}, {(c.first + 1) * size + 1, (c.second + 1) * size + 1, 1}};
			ASSERT_TRUE(MOR::ClipSegmentToBox(p, q, cell)) << a << " " << b << " size " << size;
		}
	}
}

TEST(GridSegmentWalker, EndsOnTheEndCellOfLongFlatSegments)
{
	// Over kilometres with a rise of one unit, the crossing of the next row
	// lies far outside the int32 range; held at the sentinel it keeps the
	// walk in its row.
	const Point a{8547565, 6764659, 0}, b{1845289, 6764660, 0};
	const std::vector<Cell> cells = Walk(a, b, 600);
	EXPECT_EQ(cells.back(), (Cell{b.x / 600, b.y / 600}));
	EXPECT_EQ(cells.size(), size_t(a.x / 600 - b.x / 600 + 1));
}

TEST(GridSegmentWalker, StopsAtTheEndCellOnNegativeRelativeInput)
{
	// Cells truncate toward zero there, so the segment's cells are skewed and
	// the walk can pass the end cell; it stops there instead of running on.
	MOR::GridSegmentWalker w;
	w.Init({-61, -76, 0}, {-32, -137, 0}, 46, {0, 0, 0});
	int steps = 0;
	while (w.Step() && steps < 1000) // bounded: without the stop it runs on
		++steps;
	EXPECT_LE(steps, 3);
	EXPECT_EQ(w.m_done, 1);
	EXPECT_FALSE(w.Step());
}

} // namespace
