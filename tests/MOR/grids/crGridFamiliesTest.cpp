// What each grid family does with its own storage: compute grids and
// borrowed cells, bit grid packing, hierarchical tiles and their blocks.
#include "MOR/grids/crBitGrid.h"
#include "MOR/grids/crComputeGrid.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/memory/crObjectPool.h"

#include "tests/MOR/grids/gridTestSupport.h"

#include <gtest/gtest.h>

namespace {

using gridtest::Cells;
using MOR::Box;
using MOR::nInvalidZ;

// Looks straight into storage: the tests write cells through the grid calls, then check raw words,
// tile entries and byte counts. Bit grids pack their cells into 32-bit words. Hierarchical grids
// hold one 32-bit entry per tile, either the value all its cells share or a negative number that
// leads to a block of cells. Blocks come from the object pool, so CreateObjectPool runs before a
// hierarchical grid is built, and the pool's free bytes show when a block is taken or given back.
TEST(ComputeGrid, InitFillsAtAnySizeAndResizeKeepsCellsAtTheSameSize)
{
	MOR::ComputeGrid<uint16_t> grid;
	grid.m_default = 6;
	grid.Init(3, 2, 7);
	grid.SetValue(2, 1, 9);
	grid.Resize(3, 2);
	EXPECT_EQ(Cells(grid), (std::vector<uint32_t>{7, 7, 7, 7, 7, 9}));
	grid.Init(3, 2, 8);
	EXPECT_TRUE(grid.IsFilledWith(8));
	EXPECT_EQ(grid.m_default, 6u); // Fill and Init leave the default
	grid.Free();
	EXPECT_EQ(grid.m_width, 0);
	EXPECT_EQ(grid.m_data, nullptr);
	EXPECT_TRUE(grid.IsFilledWith(12345));
	grid.Resize(5, 5); // new cells are zeros
	EXPECT_TRUE(grid.IsFilledWith(0));
}

TEST(ComputeGrid, BorrowedCellsAreNeverReleasedAndDroppedOnReading)
{
	float cells[4] = {1, 2, 3, 4};
	MOR::ComputeGrid<float> source;
	source.Init(3, 1, 5);
	// Persist is called on the grid itself further down, so the first four bytes of the stored
	// form are cut off and only the rest is fed to it.
	const std::string stored = fuzz::Stored(&source).substr(4);

	MOR::ComputeGrid<float> grid;
	grid.m_data = cells;
	grid.m_width = 2;
	grid.m_height = 2;
	grid.m_borrowed = true;
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(stored.size());
	block->Write(0, stored.data(), stored.size());
	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 4096, 0), nullptr);
	// Reading replaces the borrowed 2 x 2 array with a 3 x 1 array of the grid's own. Writing into
	// the old array instead would change the caller's cells, which the check of cells[3] would
	// show.
	ASSERT_EQ(grid.Persist(*in), nullptr);
	EXPECT_FALSE(grid.m_borrowed);
	EXPECT_NE(grid.m_data, cells);
	EXPECT_EQ(Cells(grid), (std::vector<uint32_t>{5, 5, 5}));
	EXPECT_EQ(cells[3], 4.0f);

	MOR::ComputeGrid<float> borrower;
	borrower.m_data = cells;
	borrower.m_width = borrower.m_height = 2;
	borrower.m_borrowed = true;
	borrower.Free(); // leaves the array to its owner
	EXPECT_EQ(borrower.m_data, nullptr);
	EXPECT_EQ(cells[0], 1.0f);
}

TEST(ComputeGrid, SamplesBilinearlyAndItselfOnTheLastColumnAndRow)
{
	MOR::ComputeGrid<float> grid;
	grid.Init(3, 2, 0);
	const float cells[6] = {1, 3, 10, 5, 7, 20};
	std::copy(cells, cells + 6, grid.m_data);
	EXPECT_EQ(grid.SampleBilinear(2, 1), 20.0f);
	EXPECT_EQ(grid.SampleBilinear(0.5f, 0), 2.0f);
	// Halfway both ways gives the mean of four cells: (1 + 3 + 5 + 7) / 4 = 4.
	EXPECT_EQ(grid.SampleBilinear(0.5f, 0.5f), 4.0f);
	EXPECT_EQ(grid.SampleBilinear(2, 0.25f), 12.5f); // the last column interpolates down only
}

TEST(BitGrid, PacksColumnsOfCellsIntoWords)
{
	MOR::BitGrid<1> bits;
	bits.Init(5, 33, 0);
	// A word holds 32 rows of one column, so 33 rows need two word rows of 5 words each.
	EXPECT_EQ(bits.GetDataSize(), 10 * 4);
	bits.SetValue(2, 31, 3); // stores 1
	bits.SetValue(0, 32, 1);
	EXPECT_EQ(bits.GetValue(2, 31), 1u);
	// Rows climb through the bits of a word: row 31 is the top bit, and the word index is the
	// column.
	EXPECT_EQ(bits.m_data[2], 0x80000000u);
	EXPECT_EQ(bits.m_data[5], 1u); // row 32 of column 0: the second word row

	MOR::BitGrid<2> pairs;
	pairs.Init(2, 20, 2);
	EXPECT_EQ(pairs.m_default, 2u);
	// Value 2 is binary 10, and sixteen of them make 0xAAAAAAAA. Twenty rows take two word rows
	// for each of the 2 columns, and Init fills the unused rows 20..31 as well.
	EXPECT_EQ(std::vector<uint32_t>(pairs.m_data, pairs.m_data + 4), std::vector<uint32_t>(4, 0xAAAAAAAA));
	pairs.SetValue(1, 17, 3);
	EXPECT_EQ(pairs.GetValue(1, 17), 3u);
	EXPECT_EQ(pairs.GetValue(1, 16), 2u);
	EXPECT_EQ(pairs.GetValue(1, 18), 2u);
	EXPECT_FALSE(pairs.IsFilledWith(6));
	// Going from 3 back to 2 has to clear a bit, so SetValue must replace the old cell and not
	// just OR the new one in.
	pairs.SetValue(1, 17, 2);
	EXPECT_TRUE(pairs.IsFilledWith(6)); // the low two bits
	pairs.SetValue(1, 19, 0);
	pairs.SetValue(1, 19, 2);
	EXPECT_TRUE(pairs.IsFilledWith(2));

	MOR::BitGrid<8> empty;
	// Unlike a freed compute grid, which agrees to whatever value it is asked about, an empty bit
	// grid counts as filled with 0 only.
	EXPECT_TRUE(empty.IsFilledWith(0));
	EXPECT_FALSE(empty.IsFilledWith(1));
}

TEST(BitGrid, IsFilledWithComparesTheSpareCellsToo)
{
	MOR::ComputeGrid<uint8_t> full;
	full.Init(3, 3, 1);
	MOR::BitGrid<4> nibbles;
	nibbles.CopyFrom(full); // rows 3..7 of each word stay 0
	EXPECT_EQ(Cells(nibbles), std::vector<uint32_t>(9, 1));
	// Each word is 0x00000111 here, but a word full of ones is 0x11111111, so the answer is no
	// although all nine cells hold 1.
	EXPECT_FALSE(nibbles.IsFilledWith(1));
	nibbles.Fill(1);
	EXPECT_TRUE(nibbles.IsFilledWith(1));
}

TEST(GridStorage, ASizeWhoseStorageCannotBeHadLeavesTheGridEmpty)
{
	MOR::CreateObjectPool();
	constexpr int32_t kHuge = 0x7FFFFFFF;
	MOR::ComputeGrid<float> floats;
	// About 2^62 cells of 4 bytes come to nearly 2^64 bytes, more than a signed 64-bit size can
	// hold, so the size calculation itself is put to the test. The bit grid below asks for some
	// 8.6 TB, which does fit the type.
	floats.Init(kHuge, kHuge, 1);
	MOR::BitGrid<32> words;
	words.Init(kHuge, 1000, 1);
	MOR::HierarchicalGrid<16, 8> tiles(kHuge, kHuge, 1);
	for (const MOR::Grid* grid : std::initializer_list<const MOR::Grid*>{&floats, &words, &tiles}) {
		EXPECT_EQ(grid->m_width, 0);
		EXPECT_EQ(grid->m_height, 0);
		EXPECT_EQ(grid->GetDataSize(), 0);
	}
}

class HierarchicalGridTest : public ::testing::Test {
protected:
	void SetUp() override { MOR::CreateObjectPool(); }
};

TEST_F(HierarchicalGridTest, GrowsABlockOnlyForATileWhoseCellsDiffer)
{
	MOR::HierarchicalGrid<64, 1> grid(100, 100);
	EXPECT_EQ(grid.m_tilesX, 2);
	// 100 cells need two tiles of 64 each way, so four entries of 4 bytes. A block adds 64 * 64
	// bits, or 512 bytes, which gives the 528 below.
	EXPECT_EQ(grid.GetDataSize(), 16);
	const int64_t freeBytes = MOR::ObjectPoolFreeBytes();
	grid.SetValue(10, 70, 0); // the value the tile holds: no block
	EXPECT_EQ(MOR::ObjectPoolFreeBytes(), freeBytes);
	grid.SetValue(10, 70, 3); // stores 1
	EXPECT_EQ(grid.GetDataSize(), 528);
	EXPECT_EQ(grid.GetValue(10, 70), 1u);
	EXPECT_EQ(grid.GetValue(11, 70), 0u);
	// Cell (10, 70) lies in tile column 0 and tile row 1, which is entry 1 * 2 + 0 = 2, at row 70
	// - 64 = 6 inside the tile.
	EXPECT_LT(grid.m_tiles[2], 0);
	EXPECT_EQ(grid.BlockOf(grid.m_tiles[2])[10], 1u << 6); // word (6 / 32) * 64 + 10, bit 6

	grid.SetValue(10, 70, 0);
	EXPECT_EQ(grid.GetDataSize(), 528); // cells changed back: still a block
	// The box covers just cell (0, 64), yet the whole of tile 2 is compacted: a box picks the
	// tiles it touches.
	grid.Compact(Box{{0, 64, nInvalidZ}, {1, 65, nInvalidZ}});
	EXPECT_EQ(grid.GetDataSize(), 16);
	EXPECT_EQ(grid.m_tiles[2], 0);
	EXPECT_EQ(MOR::ObjectPoolFreeBytes(), freeBytes);
}

TEST_F(HierarchicalGridTest, ValuesWithTheTopBitSetLiveInBlocks)
{
	MOR::HierarchicalGrid<16, 32> grid(40, 20, uint32_t(-5));
	EXPECT_EQ(grid.m_default, 0xFFFFFFFBu);
	EXPECT_EQ(grid.GetValue(39, 19), 0xFFFFFFFBu);
	EXPECT_TRUE(grid.IsFilledWith(uint32_t(-5)));
	grid.Fill(7);
	EXPECT_EQ(grid.GetDataSize(), 4 * 6);
	grid.Fill(uint32_t(-5));
	// Six tiles each take a block of 256 cells. As a tile entry, a value with the top bit set
	// would be negative and read as a block, so it can't be held as a uniform tile.
	EXPECT_EQ(grid.GetDataSize(), 4 * (6 + 6 * 256));
	EXPECT_EQ(grid.GetValue(0, 0), 0xFFFFFFFBu);
	grid.SetValue(3, 3, 1);
	grid.Compact(Box{{0, 0, nInvalidZ}, {40, 20, nInvalidZ}});
	EXPECT_EQ(grid.GetDataSize(), 4 * (6 + 6 * 256)); // negative blocks never compact
	MOR::HierarchicalGrid<16, 32> copy;
	copy.CopyFrom(grid);
	EXPECT_EQ(copy.GetHash(), grid.GetHash());
}

TEST_F(HierarchicalGridTest, InitAtTheCurrentSizeChangesOnlyTheDefault)
{
	MOR::HierarchicalGrid<16, 8> grid(20, 20, 1);
	grid.SetValue(5, 5, 2);
	grid.Init(20, 20, 9);
	EXPECT_EQ(grid.m_default, 9u);
	EXPECT_EQ(grid.GetValue(5, 5), 2u);
	EXPECT_EQ(grid.GetValue(6, 5), 1u);
	// Widths 20 and 21 both need two tiles, so it is the size in cells that decides whether Init
	// starts afresh.
	grid.Init(21, 20, 9);
	EXPECT_TRUE(grid.IsFilledWith(9));
	grid.Resize(21, 20);
	EXPECT_EQ(grid.m_default, 0u);
	grid.Fill(0x105); // the low eight bits
	EXPECT_EQ(grid.GetValue(20, 19), 5u);
	// Fill replaces the default here, which a compute grid's Fill does not, and keeps it uncut
	// while the cells hold 5.
	EXPECT_EQ(grid.m_default, 0x105u);

	grid.Free();
	EXPECT_EQ(grid.m_width, 0);
	EXPECT_EQ(grid.m_tiles, nullptr);
	EXPECT_EQ(grid.GetDataSize(), 0);
	EXPECT_TRUE(grid.IsFilledWith(77));
}

TEST_F(HierarchicalGridTest, AFailedTileReadsZeroAndStoresAsUniformZero)
{
	MOR::HierarchicalGrid<16, 8> grid(32, 16, 0), zeros(32, 16, 0);
	grid.m_tiles[1] = MOR::kFailedTile; // as when its block was refused
	grid.SetValue(20, 3, 7); // dropped
	EXPECT_EQ(grid.GetValue(20, 3), 0u);
	// A failed tile hashes like real zeros, so grids that read the same compare equal.
	EXPECT_EQ(grid.GetHash(), zeros.GetHash());
	EXPECT_TRUE(grid.IsFilledWith(0));
	std::unique_ptr<MOR::IPersistent> back;
	ASSERT_EQ(fuzz::Load(fuzz::Stored(&grid), back), nullptr);
	using Tiles = MOR::HierarchicalGrid<16, 8>;
	EXPECT_EQ(static_cast<Tiles*>(back.get())->m_tiles[1], 0);
	grid.Fill(2); // filling gives the tile its value again
	EXPECT_EQ(grid.GetValue(20, 3), 2u);
}

TEST_F(HierarchicalGridTest, TilesKeepTheirCellsWhenThePoolRunsOut)
{
	// 1024 tiles of 16 KiB blocks are more than the pool holds.
	MOR::HierarchicalGrid<64, 32> grid(64 * 32, 64 * 32, 3);
	// Tile 0 gets its block while the pool still has room, so its mixed cells must survive the
	// shortage that Expand causes.
	grid.SetValue(0, 0, 4);
	const uint64_t hash = grid.GetHash();
	grid.Expand(Box{{0, 0, nInvalidZ}, {grid.m_width, grid.m_height, nInvalidZ}});
	EXPECT_EQ(grid.GetHash(), hash);
	// A refused block leaves the tile with its uniform value. Marking it failed would turn its
	// cells to 0 and change the hash.
	EXPECT_EQ(grid.m_tiles[grid.TileCount() - 1], 3); // stayed uniform
	grid.SetValue(grid.m_width - 1, grid.m_height - 1, 5); // no block to be had: dropped
	EXPECT_EQ(grid.GetValue(grid.m_width - 1, grid.m_height - 1), 3u);
	EXPECT_EQ(grid.GetValue(0, 0), 4u);
	grid.Fill(1);
	// A uniform fill needs no blocks, so those taken by Expand are back in the pool.
	EXPECT_GT(MOR::ObjectPoolFreeBytes(), 8 << 20);
}

} // namespace
