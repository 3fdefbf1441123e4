// Flood fills of every grid family against a cell-by-cell reference fill,
// and what the tile switching of hierarchical grids leaves behind.
#include "MOR/grids/crBitGrid.h"
#include "MOR/grids/crComputeGrid.h"
#include "MOR/grids/crHierarchicalGrid.h"

#include "tests/MOR/grids/gridTestSupport.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using gridtest::Cells;
using gridtest::GridPtr;
using gridtest::Make;
using MOR::Box;
using MOR::GridPID;
using MOR::nInvalidZ;

// Checks FloodFill by running a simple fill on a copy of the cells and comparing count, cells and
// bounding box. FloodFill returns the number of cells it changed, widens the box it is given and
// works on a stack owned by the caller, which can be used again for the next call. Grid kinds are
// picked by four-character names, so the same checks run over them all. The last tests use
// hierarchical grids directly and look at which tiles stayed uniform and which took a block.
constexpr int32_t N = nInvalidZ;

// The expected outcome. The box's max is one past the last cell, and cells run row by row, so (x,
// y) is at x + y * width. When nothing is filled, count is 0 and the box means nothing.
struct Filled {
	int32_t count = 0;
	Box box{};
	std::vector<uint32_t> cells;
};

// Breadth first over the 4-connected cells equal to the start cell.
Filled ReferenceFill(const MOR::Grid& grid, int32_t x, int32_t y, uint32_t value)
{
	Filled out;
	// The value is cut to the cell's bits before it is compared: 3 in a 1-bit grid is 1, so a
	// start on a 1 must count as already filled.
	value &= gridtest::CellMask(grid);
	out.cells = Cells(grid);
	const int32_t w = grid.m_width, h = grid.m_height;
	const uint32_t old = out.cells[size_t(x + y * w)];
	if (old == value)
		return out;
	out.box = Box{{x, y, N}, {x + 1, y + 1, N}};
	std::deque<std::pair<int32_t, int32_t>> open{{x, y}};
	// Cells take the new value when they are queued, not when they are popped. They then differ
	// from the old value, so no cell enters the queue twice and count stays exact.
	out.cells[size_t(x + y * w)] = value;
	while (!open.empty()) {
		const auto [cx, cy] = open.front();
		open.pop_front();
		++out.count;
		out.box.min.x = std::min(out.box.min.x, cx);
		out.box.min.y = std::min(out.box.min.y, cy);
		out.box.max.x = std::max(out.box.max.x, cx + 1);
		out.box.max.y = std::max(out.box.max.y, cy + 1);
		const int32_t steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
		for (const auto& s : steps) {
			const int32_t nx = cx + s[0], ny = cy + s[1];
			if (nx < 0 || ny < 0 || nx >= w || ny >= h || out.cells[size_t(nx + ny * w)] != old)
				continue;
			out.cells[size_t(nx + ny * w)] = value;
			open.push_back({nx, ny});
		}
	}
	return out;
}

constexpr const char* kFilledKinds[] = {"CGU8", "CGUA", "CGFB", "BGR1", "BGR2", "BGR8", "BGRB", "QDA8",
										"QDAB", "QDC1", "QDC2", "QDC8", "QDCB"};

// Copies the characters as they lie in memory, so name must have at least four.
uint32_t Pid(const char* name)
{
	uint32_t pid;
	memcpy(&pid, name, 4);
	return pid;
}

TEST(GridFloodFill, EveryFamilyEqualsACellByCellFill)
{
	std::mt19937 rng(17);
	std::vector<int32_t> stack;
	for (const char* name : kFilledKinds) {
		SCOPED_TRACE(name);
		for (int round = 0; round < (name[0] == 'Q' ? 20 : 8); ++round) {
			GridPtr grid = Make(Pid(name));
			// Grids without larger tiles are measured in units of 16. Widths then run from 45 to
			// 60 and heights from 32 to 63, so the last tile is often only partly used.
			const int32_t tile = grid->GetTileSize() > 1 ? grid->GetTileSize() : 16;
			const int32_t w = tile * 3 + int32_t(rng() % uint32_t(tile)) - 3;
			const int32_t h = tile * 2 + int32_t(rng() % uint32_t(tile * 2));
			grid->Init(w, h, rng() % 3);
			const uint32_t values = round % 3 ? 2 : 3;
			gridtest::Randomize(*grid, rng, values);
			grid->Compact(Box{{0, 0, N}, {w, h, N}}); // blocks of equal cells become uniform tiles
			const int32_t x = int32_t(rng() % uint32_t(w)), y = int32_t(rng() % uint32_t(h));
			// The new value may equal the start cell's. Both fills then report 0, and the box is
			// not compared.
			const uint32_t value = rng() % (values + 1);
			// The reference must run first, as it reads the cells that FloodFill is about to
			// change.
			const Filled expected = ReferenceFill(*grid, x, y, value);
			Box box{};
			const int32_t count = grid->FloodFill(x, y, value, stack, &box);
			ASSERT_EQ(count, expected.count) << round;
			ASSERT_EQ(Cells(*grid), expected.cells) << round;
			if (count) {
				EXPECT_EQ(box, expected.box) << round;
			}
		}
	}
}

TEST(GridFloodFill, AStartOutsideOrOnTheNewValueChangesNothing)
{
	std::vector<int32_t> stack;
	for (const char* name : kFilledKinds) {
		SCOPED_TRACE(name);
		GridPtr grid = Make(Pid(name));
		grid->Init(20, 20, 1);
		const uint64_t hash = grid->GetHash();
		// A box with odd contents shows that a fill which does nothing leaves it alone, where a
		// zero box could hide a reset.
		const Box untouched{{1, 2, 3}, {4, 5, 6}};
		Box box = untouched;
		EXPECT_EQ(grid->FloodFill(-1, 3, 0, stack, &box), 0);
		EXPECT_EQ(grid->FloodFill(3, 20, 0, stack, &box), 0);
		EXPECT_EQ(grid->FloodFill(3, 3, 1, stack, &box), 0);
		EXPECT_EQ(box, untouched);
		EXPECT_EQ(grid->GetHash(), hash);
	}
}

TEST(GridFloodFill, FollowsEdgesNotCorners)
{
	const char* rows[] = {"0100", "1011", "0110", "0000"};
	for (const char* name : kFilledKinds) {
		SCOPED_TRACE(name);
		GridPtr grid = Make(Pid(name));
		grid->Init(4, 4, 0);
		for (int32_t y = 0; y < 4; ++y)
			for (int32_t x = 0; x < 4; ++x)
				grid->SetValue(x, y, uint32_t(rows[y][x] - '0'));
		std::vector<int32_t> stack;
		Box box{};
		EXPECT_EQ(grid->FloodFill(0, 0, 3, stack, &box), 1); // (1, 1) touches it only at a corner
		EXPECT_EQ(box, (Box{{0, 0, N}, {1, 1, N}}));
		box = Box{};
		// The six zeros are (0, 2), the whole of row 3 and (3, 2). The zero at (1, 1) is shut in
		// by ones on all four sides.
		EXPECT_EQ(grid->FloodFill(0, 2, 3, stack, &box), 6);
		EXPECT_EQ(box, (Box{{0, 2, N}, {4, 4, N}}));
		EXPECT_EQ(grid->GetValue(3, 2), grid->GetBits() == 1 ? 1u : 3u); // the value cut to the cell
		EXPECT_EQ(grid->GetValue(2, 0), 0u);
	}
}

TEST(GridFloodFill, FillsAWholeZeroGridFromItsCentre)
{
	MOR::BitGrid<1> bits;
	bits.Init(5, 5, 0);
	std::vector<int32_t> stack;
	Box box{};
	EXPECT_EQ(bits.FloodFill(2, 2, 3, stack, &box), 25);
	EXPECT_EQ(box, (Box{{0, 0, N}, {5, 5, N}}));
	EXPECT_EQ(Cells(bits), std::vector<uint32_t>(25, 1));

	// A compute fill adds to a box that is not empty.
	MOR::ComputeGrid<uint8_t> row;
	row.Init(9, 1, 4);
	// The box already spans x 20..21, and the row adds 0..9, so the result is 0..21 with the gap
	// included.
	box = Box{{20, 0, 0}, {21, 1, 0}};
	EXPECT_EQ(row.FloodFill(4, 0, 5, stack, &box), 9);
	EXPECT_EQ(box, (Box{{0, 0, 0}, {21, 1, 0}}));
	EXPECT_TRUE(row.IsFilledWith(5));

	// Seeds pack 16-bit coordinates: wider grids are not filled.
	MOR::ComputeGrid<uint8_t> wide;
	wide.Init(65537, 1, 0);
	EXPECT_EQ(wide.FloodFill(0, 0, 1, stack, nullptr), 0);
	// Width 65536 is the limit: its last column, 65535, still fits 16 bits.
	wide.Init(65536, 2, 0);
	EXPECT_EQ(wide.FloodFill(65535, 1, 1, stack, nullptr), 65536 * 2);
}

class HierarchicalFloodFill : public ::testing::Test {
protected:
	void SetUp() override { MOR::CreateObjectPool(); }
	std::vector<int32_t> m_stack;
};

TEST_F(HierarchicalFloodFill, SwitchesUniformTilesWithoutBlocks)
{
	MOR::HierarchicalGrid<64, 1> grid(256, 256);
	Box box{};
	EXPECT_EQ(grid.FloodFill(0, 0, 1, m_stack, &box), 65536);
	EXPECT_EQ(box, (Box{{0, 0, N}, {256, 256, N}}));
	// All sixteen tiles hold the plain value 1, so the storage is still 16 entries of 4 bytes.
	EXPECT_EQ(std::vector<int32_t>(grid.m_tiles, grid.m_tiles + 16), std::vector<int32_t>(16, 1));
	EXPECT_EQ(grid.GetDataSize(), 64);
}

TEST_F(HierarchicalFloodFill, CarriesARegionFromABlockIntoUniformTiles)
{
	// Tile 0 has a wall across its row 4 with a gap; tiles 1 and 2 are
	// uniform and are reached through the cells right of the wall.
	MOR::HierarchicalGrid<16, 8> grid(40, 20, 0);
	// The wall covers columns 0..14, so column 15 is the only way from the top of tile 0 to its
	// lower rows.
	for (int32_t x = 0; x < 15; ++x)
		grid.SetValue(x, 4, 9);
	Box box{};
	// The start lies above the wall, so the fill has to leave tile 0's block, cross uniform tiles
	// and reach the rows below. Only the 15 wall cells are left out.
	EXPECT_EQ(grid.FloodFill(3, 1, 7, m_stack, &box), 40 * 20 - 15);
	EXPECT_EQ(grid.m_tiles[1], 7);
	EXPECT_EQ(grid.m_tiles[2], 7);
	EXPECT_EQ(grid.GetValue(14, 4), 9u);
	EXPECT_EQ(grid.GetValue(0, 19), 7u);
	EXPECT_EQ(grid.GetDataSize(), 4 * (6 + 64)); // the one block of tile 0

	// A value with the top bit set in a 32-bit kind: the tiles get blocks.
	MOR::HierarchicalGrid<16, 32> wide(32, 20, 0);
	// The lower tiles reach down to row 31 but the grid ends at row 19, and the rows beyond it
	// must not be counted.
	EXPECT_EQ(wide.FloodFill(31, 19, uint32_t(-5), m_stack, nullptr), 32 * 20);
	EXPECT_TRUE(wide.IsFilledWith(uint32_t(-5)));
	EXPECT_EQ(wide.GetValue(0, 0), 0xFFFFFFFBu);
	// Fills back from the opposite corner, so the old value is now the one held in blocks.
	EXPECT_EQ(wide.FloodFill(0, 0, 3, m_stack, nullptr), 32 * 20);
	EXPECT_EQ(wide.GetValue(17, 17), 3u);
}

} // namespace
