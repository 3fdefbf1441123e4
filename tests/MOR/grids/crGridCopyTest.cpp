// Rectangle copies between grids: clipping, the whole-grid and same-kind
// paths, hierarchical whole tiles, and masked copies.
#include "MOR/grids/crBitGrid.h"
#include "MOR/grids/crComputeGrid.h"
#include "MOR/grids/crHierarchicalGrid.h"

#include "tests/MOR/grids/gridTestSupport.h"

#include <gtest/gtest.h>

namespace {

using gridtest::Cells;
using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

constexpr int32_t N = nInvalidZ;

// Cells (x, y) = 10 y + x + 1 of a w x h grid.
template <class G>
void Number(G& grid, int32_t w, int32_t h)
{
	grid.Init(w, h, 0);
	for (int32_t y = 0; y < h; ++y)
		for (int32_t x = 0; x < w; ++x)
			grid.SetValue(x, y, uint32_t(10 * y + x + 1));
}

TEST(GridCopyRect, ClipsTheBoxToBothGrids)
{
	struct Case {
		const char* what;
		Box box;
		Point position;
		std::vector<uint32_t> cells; // the 4 x 3 destination afterwards
	} const cases[] = {
		{"empty in x", {{2, 0, N}, {2, 3, N}}, {0, 0, 0}, std::vector<uint32_t>(12, 0)},
		{"empty set z", {{0, 0, 5}, {3, 3, 5}}, {0, 0, 0}, std::vector<uint32_t>(12, 0)},
		{"wholly right of the source", {{7, 0, N}, {9, 3, N}}, {0, 0, 0}, std::vector<uint32_t>(12, 0)},
		{"wholly left of the destination", {{0, 0, N}, {2, 3, N}}, {-2, 0, 0}, std::vector<uint32_t>(12, 0)},
		{"wholly below the destination", {{0, 0, N}, {2, 3, N}}, {0, 3, 0}, std::vector<uint32_t>(12, 0)},
		{"cut at the source's edge", {{3, 1, N}, {9, 9, N}}, {0, 0, 0}, {14, 15, 0, 0, 24, 25, 0, 0, 0, 0, 0, 0}},
		{"first two columns dropped", {{0, 0, N}, {4, 2, N}}, {-2, 0, 0}, {3, 4, 0, 0, 13, 14, 0, 0, 0, 0, 0, 0}},
		{"into the lower right", {{0, 0, N}, {5, 3, N}}, {2, 1, 0}, {0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 11, 12}},
		{"set z bounds that are not empty", {{1, 1, 0}, {2, 2, 1}}, {0, 0, 0}, {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
	};
	// The same copies through every path: same-kind cells, the interface
	// between kinds, bit grids and hierarchical cells.
	MOR::CreateObjectPool();
	MOR::ComputeGrid<uint8_t> source;
	Number(source, 5, 3);
	MOR::BitGrid<8> bitSource;
	bitSource.CopyFrom(source);
	MOR::HierarchicalGrid<16, 8> tileSource;
	tileSource.CopyFrom(source);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		MOR::ComputeGrid<uint8_t> same;
		MOR::ComputeGrid<uint16_t> other;
		MOR::BitGrid<8> bits;
		MOR::HierarchicalGrid<16, 8> tiles(4, 3);
		same.Init(4, 3, 0);
		other.Init(4, 3, 0);
		bits.Init(4, 3, 0);
		same.CopyRect(source, c.box, c.position);
		other.CopyRect(source, c.box, c.position);
		bits.CopyRect(bitSource, c.box, c.position);
		tiles.CopyRect(tileSource, c.box, c.position);
		EXPECT_EQ(Cells(same), c.cells);
		EXPECT_EQ(Cells(other), c.cells);
		EXPECT_EQ(Cells(bits), c.cells);
		EXPECT_EQ(Cells(tiles), c.cells);
	}
}

TEST(GridCopyRect, AWholeGridOfOneKindIsAStorageCopy)
{
	MOR::BitGrid<4> source, destination;
	source.Init(3, 5, 9); // spare cells 9 as well
	source.SetValue(1, 1, 2);
	destination.Init(3, 5, 0);
	destination.CopyRect(source, Box{{-5, -5, N}, {50, 50, N}}, Point{0, 0, 0});
	EXPECT_EQ(destination.GetHash(), source.GetHash());

	// One row down: row 0 stays.
	MOR::ComputeGrid<uint16_t> numbers, shifted;
	Number(numbers, 3, 3);
	shifted.Init(3, 3, 7);
	shifted.CopyRect(numbers, Box{{0, 0, N}, {3, 3, N}}, Point{0, 1, 0});
	EXPECT_EQ(Cells(shifted), (std::vector<uint32_t>{7, 7, 7, 1, 2, 3, 11, 12, 13}));
}

TEST(GridCopyRect, FloatCellsKeepTheirFractionsWithinTheirKind)
{
	MOR::ComputeGrid<float> source, floats;
	source.Init(2, 2, 0);
	source.m_data[1] = 2.75f;
	source.m_data[2] = -1.5f;
	floats.Init(3, 3, 0);
	floats.CopyRect(source, Box{{0, 0, N}, {2, 2, N}}, Point{1, 1, 0});
	EXPECT_EQ(floats.m_data[5], 2.75f);
	EXPECT_EQ(floats.m_data[7], -1.5f);

	MOR::ComputeGrid<uint8_t> bytes; // other kinds take the truncated value
	bytes.Init(2, 2, 0);
	bytes.CopyRect(source, Box{{0, 0, N}, {2, 2, N}}, Point{0, 0, 0});
	EXPECT_EQ(Cells(bytes), (std::vector<uint32_t>{0, 2, 0xFF, 0}));
}

TEST(GridCopyRect, WithinOneGridEachCellIsReadAfterTheWritesBeforeIt)
{
	// x outer, y inner: a copy one cell right and down repeats the first
	// column and row along the diagonal.
	MOR::ComputeGrid<uint8_t> grid;
	Number(grid, 3, 3);
	MOR::BitGrid<8> bits;
	bits.CopyFrom(grid);
	grid.CopyRect(grid, Box{{0, 0, N}, {2, 2, N}}, Point{1, 1, 0});
	bits.CopyRect(bits, Box{{0, 0, N}, {2, 2, N}}, Point{1, 1, 0});
	const std::vector<uint32_t> expected{1, 2, 3, 11, 1, 2, 21, 11, 1};
	EXPECT_EQ(Cells(grid), expected);
	EXPECT_EQ(Cells(bits), expected);
}

TEST(GridCopyRect, AlignedHierarchicalCopiesMoveWholeTiles)
{
	MOR::CreateObjectPool();
	MOR::HierarchicalGrid<64, 1> source(256, 200), destination(200, 256);
	source.Fill(1);
	source.SetValue(70, 5, 0); // tile (1, 0) gets a block
	// Tiles 1..3 of row 0, the last one cut at the destination's width.
	destination.CopyRect(source, Box{{64, 0, N}, {200, 64, N}}, Point{0, 128, 0});
	EXPECT_LT(destination.m_tiles[8], 0);
	EXPECT_EQ(destination.m_tiles[9], 1); // uniform entries, no blocks
	EXPECT_EQ(destination.m_tiles[10], 1);
	EXPECT_EQ(destination.GetDataSize(), 4 * 16 + 512);
	EXPECT_EQ(destination.GetValue(6, 133), 0u);
	EXPECT_EQ(destination.GetValue(7, 133), 1u);
	MOR::HierarchicalGrid<64, 1> area(64, 64), copied(64, 64);
	area.CopyRect(source, Box{{64, 0, N}, {128, 64, N}}, Point{0, 0, 0});
	copied.CopyRect(destination, Box{{0, 128, N}, {64, 192, N}}, Point{0, 0, 0});
	EXPECT_EQ(copied.GetHash(), area.GetHash());

	// Tiles reaching past the destination: cell by cell, clipped.
	MOR::HierarchicalGrid<64, 1> small(100, 100);
	small.CopyRect(source, Box{{0, 0, N}, {256, 128, N}}, Point{64, 0, 0});
	EXPECT_EQ(small.GetValue(99, 99), 1u);
	EXPECT_EQ(small.GetValue(63, 0), 0u);
}

TEST(GridCopyRectMasked, EachMaskCellGovernsTheCellsItCovers)
{
	MOR::ComputeGrid<uint8_t> source, destination;
	Number(source, 4, 4);
	MOR::BitGrid<1> mask;
	mask.Init(2, 2, 0);
	mask.SetValue(1, 0, 1);
	MOR::BitGrid<1> outMask;
	outMask.Init(2, 2, 1);
	// Cells of 600 under mask cells of 1200: each mask cell covers 2 x 2.
	destination.Init(4, 4, 0);
	destination.CopyRectMasked(source, Box{{0, 0, N}, {4, 4, N}}, Point{0, 0, 0}, 600, mask, 1200, &outMask);
	EXPECT_EQ(Cells(destination), (std::vector<uint32_t>{0, 0, 3, 4, 0, 0, 13, 14, 0, 0, 0, 0, 0, 0, 0, 0}));
	EXPECT_EQ(Cells(outMask), (std::vector<uint32_t>{0, 1, 0, 0}));

	// Sizes swapped: a cell is copied when any of its four mask cells is set,
	// and the output mask receives the mask cells themselves.
	MOR::BitGrid<1> fine, fineOut;
	fine.Init(8, 8, 0);
	fine.SetValue(3, 2, 1);
	fine.SetValue(6, 7, 1);
	fineOut.Init(8, 8, 0);
	destination.Init(4, 4, 0);
	destination.CopyRectMasked(source, Box{{0, 0, N}, {4, 4, N}}, Point{0, 0, 0}, 1200, fine, 600, &fineOut);
	EXPECT_EQ(Cells(destination), (std::vector<uint32_t>{0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 34}));
	EXPECT_EQ(fineOut.GetHash(), fine.GetHash());

	// A mask smaller than the copy: cells beyond it take its default.
	MOR::BitGrid<1> tiny;
	tiny.Init(1, 1, 0);
	tiny.m_default = 1;
	destination.Init(4, 4, 0);
	destination.CopyRectMasked(source, Box{{0, 0, N}, {4, 4, N}}, Point{0, 0, 0}, 1, tiny, 1, nullptr);
	EXPECT_EQ(destination.GetValue(0, 0), 0u);
	EXPECT_EQ(destination.GetValue(3, 3), 34u);
	// Cell sizes of opposite signs count as equal sizes.
	destination.Init(4, 4, 0);
	destination.CopyRectMasked(source, Box{{0, 0, N}, {4, 4, N}}, Point{0, 0, 0}, -1, tiny, 0, nullptr);
	EXPECT_EQ(destination.GetValue(1, 1), 12u);
}

} // namespace
