// The grid interface: kinds and their PIDs, stored bodies, the content hash,
// value conversions, copies between kinds, and damaged stored grids.
#include "MOR/core/crHash.h"
#include "MOR/grids/crBitGrid.h"
#include "MOR/grids/crComputeGrid.h"
#include "MOR/grids/crHierarchicalGrid.h"

#include "tests/MOR/grids/gridTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using gridtest::Cells;
using gridtest::GridPtr;
using gridtest::Make;
using MOR::GridPID;

struct Kind {
	const char* name;
	int32_t bits, tile;
};
constexpr Kind kKinds[] = {
	{"CGU8", 8, 1},	  {"CGUA", 16, 1},	{"CGFB", 32, 1},  {"BGR1", 1, 1},	{"BGR2", 2, 1},	 {"BGR4", 4, 1},
	{"BGR8", 8, 1},	  {"BGRA", 16, 1},	{"BGRB", 32, 1},  {"QDA8", 8, 16},	{"QDAA", 16, 16}, {"QDAB", 32, 16},
	{"QDC1", 1, 64},  {"QDC2", 2, 64},	{"QDC8", 8, 64},  {"QDCA", 16, 64}, {"QDCB", 32, 64},
};

TEST(GridKinds, EachKindReportsItsPIDAndComesBackThroughTheRegistry)
{
	for (const Kind& kind : kKinds) {
		SCOPED_TRACE(kind.name);
		uint32_t pid;
		memcpy(&pid, kind.name, 4);
		GridPtr grid = Make(pid);
		ASSERT_TRUE(grid);
		EXPECT_EQ(grid->GetPersistID(), pid);
		EXPECT_EQ(grid->GetBits(), kind.bits);
		EXPECT_EQ(grid->GetTileSize(), kind.tile);

		// An empty grid stores only its header.
		EXPECT_EQ(fuzz::Stored(grid.get()).size(), 4u + (kind.tile > 1 ? 24 : 12));

		// Varied cells on the left, the rest equal: tiles both mixed and uniform.
		grid->Init(130, 37, 5);
		grid->m_default = 9;
		const uint32_t mask = gridtest::CellMask(*grid);
		for (int32_t y = 0; y < 37; ++y)
			for (int32_t x = 0; x < 20; ++x)
				grid->SetValue(x, y, uint32_t(x * 31 + y * 7) & mask);
		const std::string bytes = fuzz::Stored(grid.get());
		EXPECT_EQ(bytes.substr(0, 4), kind.name); // the PID's characters in file order

		std::unique_ptr<MOR::IPersistent> object;
		ASSERT_EQ(fuzz::Load(bytes, object), nullptr);
		const auto* back = dynamic_cast<MOR::Grid*>(object.get());
		ASSERT_TRUE(back);
		EXPECT_EQ(back->GetPersistID(), pid);
		EXPECT_EQ(back->m_width, 130);
		EXPECT_EQ(back->m_height, 37);
		EXPECT_EQ(back->m_default, 9u);
		EXPECT_EQ(Cells(*back), Cells(*grid));
		EXPECT_EQ(back->GetHash(), grid->GetHash());
	}
}

std::vector<uint8_t> Concat(std::initializer_list<std::pair<const void*, size_t>> parts)
{
	std::vector<uint8_t> bytes;
	for (auto [p, n] : parts)
		bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
	return bytes;
}

uint64_t Xxh64(const std::vector<uint8_t>& bytes)
{
	return XXH64(bytes.data(), bytes.size(), 0x12345678);
}

TEST(GridHash, IsXXH64OfTheHeaderThenTheContent)
{
	MOR::CreateObjectPool();
	MOR::ComputeGrid<uint16_t> words;
	const uint32_t emptyHeader[4] = {0, 0, 'U', 16};
	EXPECT_EQ(words.GetHash(), Xxh64(Concat({{emptyHeader, 16}})));
	words.Init(3, 2, 0x1234);
	const uint32_t wordsHeader[4] = {3, 2, 'U', 16};
	EXPECT_EQ(words.GetHash(), Xxh64(Concat({{wordsHeader, 16}, {words.m_data, 12}})));

	MOR::ComputeGrid<float> floats;
	floats.Init(2, 2, 7);
	const uint32_t floatHeader[4] = {2, 2, 'F', 32};
	EXPECT_EQ(floats.GetHash(), Xxh64(Concat({{floatHeader, 16}, {floats.m_data, 16}})));

	MOR::BitGrid<2> bits;
	bits.Init(5, 20, 1);
	const uint32_t bitHeader[3] = {5, 20, 2};
	EXPECT_EQ(bits.GetHash(), Xxh64(Concat({{bitHeader, 12}, {bits.m_data, 5 * 2 * 4}})));

	// Four 16 x 16 tiles of bytes: a uniform tile counts as its filled block.
	MOR::HierarchicalGrid<16, 8> tiles(20, 20, 1);
	tiles.SetValue(3, 0, 5);
	std::vector<uint8_t> block(256, 1);
	block[12] = 5; // cell (3, 0): word 3, low byte
	const std::vector<uint8_t> uniform(256, 1);
	const uint32_t tileHeader[4] = {20, 20, 16, 8};
	EXPECT_EQ(tiles.GetHash(), Xxh64(Concat({{tileHeader, 16},
											 {block.data(), 256},
											 {uniform.data(), 256},
											 {uniform.data(), 256},
											 {uniform.data(), 256}})));
}

TEST(GridHash, FollowsTheCellsNotHowTheyAreStored)
{
	MOR::CreateObjectPool();
	MOR::HierarchicalGrid<64, 1> a(100, 100), b(100, 100);
	a.SetValue(70, 10, 1);
	a.SetValue(70, 10, 0); // a block of zeros where b has a uniform tile
	EXPECT_EQ(a.GetDataSize(), 16 + 512);
	EXPECT_EQ(a.GetHash(), b.GetHash());
	const MOR::Box all{{0, 0, MOR::nInvalidZ}, {100, 100, MOR::nInvalidZ}};
	const uint64_t hash = b.GetHash();
	b.Expand(all);
	EXPECT_EQ(b.GetDataSize(), 16 + 4 * 512);
	EXPECT_EQ(b.GetHash(), hash);
	b.Compact(all);
	EXPECT_EQ(b.GetDataSize(), 16);
	EXPECT_EQ(b.GetHash(), hash);

	// Equal cells, another cell width: another hash.
	MOR::BitGrid<1> one;
	MOR::BitGrid<2> two;
	one.Init(8, 8, 0);
	two.Init(8, 8, 0);
	EXPECT_NE(one.GetHash(), two.GetHash());
	// Unfilled grids of one size hash alike.
	MOR::BitGrid<1> fresh;
	fresh.Resize(8, 8);
	EXPECT_EQ(fresh.GetHash(), one.GetHash());
}

// Cell-wise XOR of the grass and colorization kinds: the result against
// XOR of the cells, uniform tiles kept where the other grid's tile is 0.
template <class G>
void CheckXorWith(uint32_t other)
{
	MOR::CreateObjectPool();
	G a(40, 20, 5), b(40, 20, 0);
	a.SetValue(3, 3, 7);
	b.SetValue(1, 17, other); // only the tiles of row 1, column 0 differ
	b.SetValue(33, 2, other); // and of row 0, column 2
	std::vector<uint32_t> expected;
	for (int32_t y = 0; y < 20; ++y)
		for (int32_t x = 0; x < 40; ++x)
			expected.push_back(a.GetValue(x, y) ^ b.GetValue(x, y));
	ASSERT_TRUE(a.XorWith(b));
	EXPECT_EQ(gridtest::Cells(a), expected);
	EXPECT_EQ(a.m_tiles[1], 5); // the untouched uniform tile stays uniform
	EXPECT_TRUE(G::IsBlock(a.m_tiles[2]));

	// A uniform non-zero tile XORs whole tiles too; another size changes nothing.
	G c(40, 20, other);
	ASSERT_TRUE(a.XorWith(c));
	EXPECT_EQ(a.GetValue(20, 10), 5 ^ other);
	EXPECT_EQ(a.GetValue(3, 3), 7 ^ other);
	G small(39, 20, 1);
	EXPECT_FALSE(a.XorWith(small));
	EXPECT_EQ(a.GetValue(20, 10), 5 ^ other);
}

TEST(GridXor, SetsEveryCellToItsXorWithTheOther)
{
	CheckXorWith<MOR::HierarchicalGrid<16, 8>>(0xA0);
	CheckXorWith<MOR::HierarchicalGrid<16, 32>>(0x80C0FFEE);
}

TEST(GridValues, ConvertToTheCellType)
{
	MOR::ComputeGrid<float> f;
	f.Init(1, 1, 0);
	f.SetValue(0, 0, 0xFFFFFFFE);
	EXPECT_EQ(f.m_data[0], 4294967296.0f);
	struct Case {
		float cell;
		uint32_t value;
	} const reads[] = {
		{-1.0f, 0xFFFFFFFF}, {-2.7f, 0xFFFFFFFE}, {3.9f, 3}, {4294967296.0f + 8192.0f, 8192},
		{std::numeric_limits<float>::quiet_NaN(), 0}, {1e30f, 0}, {-1e30f, 0}, {-0x1p63f, 0},
	};
	for (const Case& c : reads) {
		f.m_data[0] = c.cell;
		EXPECT_EQ(f.GetValue(0, 0), c.value) << c.cell;
	}

	MOR::ComputeGrid<uint8_t> bytes;
	bytes.Init(2, 2, 0x1FF);
	EXPECT_EQ(bytes.GetValue(1, 1), 0xFFu);
	EXPECT_FALSE(bytes.IsFilledWith(0x1FF));
	EXPECT_TRUE(bytes.IsFilledWith(0xFF));
	MOR::ComputeGrid<uint16_t> words;
	words.Init(1, 1, 0x12345);
	EXPECT_EQ(words.GetValue(0, 0), 0x2345u);
}

TEST(GridCopyFrom, KeepsTheDestinationsKind)
{
	MOR::CreateObjectPool();
	MOR::ComputeGrid<float> floats;
	floats.Init(2, 1, 0);
	floats.m_default = 4;
	floats.m_data[0] = -1.5f;
	floats.m_data[1] = 300.7f;
	MOR::ComputeGrid<uint16_t> words;
	words.CopyFrom(floats);
	EXPECT_EQ(Cells(words), (std::vector<uint32_t>{0xFFFF, 300}));
	EXPECT_EQ(words.m_default, 4u);
	MOR::ComputeGrid<uint8_t> bytes;
	bytes.CopyFrom(floats);
	EXPECT_EQ(Cells(bytes), (std::vector<uint32_t>{0xFF, 300 & 0xFF}));
	bytes.CopyFrom(bytes);
	EXPECT_EQ(Cells(bytes), (std::vector<uint32_t>{0xFF, 300 & 0xFF}));

	// Every row, the spare cells of the last word row included.
	MOR::ComputeGrid<uint8_t> full;
	full.Init(5, 13, 0xFF);
	MOR::BitGrid<4> nibbles;
	nibbles.CopyFrom(full);
	EXPECT_EQ(Cells(nibbles), std::vector<uint32_t>(65, 0xF));

	// Into tiles: zero tiles stay uniform.
	std::mt19937 rng(3);
	MOR::BitGrid<1> bits;
	bits.Init(200, 70, 0);
	for (int i = 0; i < 40; ++i)
		bits.SetValue(int32_t(rng() % 60), int32_t(rng() % 70), 1);
	MOR::HierarchicalGrid<64, 1> tiles;
	tiles.CopyFrom(bits);
	EXPECT_EQ(Cells(tiles), Cells(bits));
	EXPECT_EQ(tiles.GetDataSize(), 4 * 8 + 2 * 512); // only the two tiles of column 0 have blocks
	GridPtr clone(tiles.Clone());
	EXPECT_EQ(clone->GetHash(), tiles.GetHash());
}

// A body as the stream stores it, after the PID.
std::string Body(uint32_t pid, std::initializer_list<uint32_t> words, size_t extraBytes = 0)
{
	std::string bytes(reinterpret_cast<const char*>(&pid), 4);
	for (uint32_t w : words)
		bytes.append(reinterpret_cast<const char*>(&w), 4);
	return bytes + std::string(extraBytes, '\0');
}

TEST(GridRead, DamagedBodiesGiveErrorsBeforeAnythingIsAllocated)
{
	constexpr uint32_t kNeg = 0xFFFFFFFF, kBig = 0x7FFFFFFF;
	struct Case {
		const char* what;
		std::string bytes;
		const char* error;
	} const cases[] = {
		{"negative width", Body(GridPID("CGU8"), {kNeg, 2, 0}), MOR::kInvalidFormat},
		{"cells beyond the stream", Body(GridPID("CGUA"), {4, 4, 0}, 31), MOR::kInvalidFormat},
		{"huge float grid", Body(GridPID("CGFB"), {kBig, kBig, 0}, 64), MOR::kInvalidFormat},
		{"huge bit grid", Body(GridPID("BGR1"), {kBig, kBig, 0}, 64), MOR::kInvalidFormat},
		{"negative bit grid height", Body(GridPID("BGR8"), {1, kNeg, 0}), MOR::kInvalidFormat},
		{"tile count not the size's", Body(GridPID("QDC1"), {100, 100, 0, 1, 2, 64, 0, 0}), MOR::kInvalidFormat},
		{"huge tile table", Body(GridPID("QDA8"), {kBig, kBig, 0, 0x8000000, 0x8000000, 16}, 64),
		 MOR::kInvalidFormat},
		{"block beyond the stream", Body(GridPID("QDC8"), {64, 64, 0, 1, 1, 64, kNeg}, 4095), MOR::kInvalidFormat},
		{"header cut short", Body(GridPID("QDC8"), {64, 64, 0, 1}), MOR::kEndOfStream},
		{"cells cut short", Body(GridPID("BGR2"), {1, 1}), MOR::kEndOfStream},
	};
	for (const Case& c : cases) {
		std::unique_ptr<MOR::IPersistent> object;
		EXPECT_STREQ(fuzz::Load(c.bytes, object), c.error) << c.what;
	}

	// Read into a grid that has cells: they stay as they were.
	MOR::CreateObjectPool();
	MOR::HierarchicalGrid<64, 8> grid(70, 70, 3);
	grid.SetValue(1, 1, 4);
	const uint64_t hash = grid.GetHash();
	const std::string bad = Body(0, {64, 64, 0, 1, 1, 64, kNeg}, 100).substr(4);
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(bad.size());
	block->Write(0, bad.data(), bad.size());
	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 4096, 0), nullptr);
	EXPECT_STREQ(grid.Persist(*in), MOR::kInvalidFormat);
	EXPECT_EQ(grid.GetHash(), hash);
	EXPECT_EQ(grid.m_width, 70);
}

// The fuzz target's driver over a fixed set of damaged grids of every kind,
// so that every test run (and the sanitizer build) reads them.
TEST(GridRead, DamagedGridsGiveErrorsNotCrashes)
{
	std::mt19937 rng(11);
	for (int i = 0; i < 600; ++i) {
		std::vector<uint8_t> input(2 + 3 * (1 + rng() % 4));
		for (uint8_t& byte : input)
			byte = uint8_t(rng());
		input[0] |= 1;
		fuzz::ExerciseGrid(input.data(), input.size());
	}
	for (size_t kind = 0; kind < fuzz::GridKinds().size(); ++kind) {
		const std::string& image = fuzz::BaseGrid(kind);
		for (size_t n = 0; n <= image.size(); n += 1 + n / 8) {
			std::vector<uint8_t> input(1, 0);
			input.insert(input.end(), image.begin(), image.begin() + ptrdiff_t(n));
			fuzz::ExerciseGrid(input.data(), input.size());
		}
	}
}

} // namespace
