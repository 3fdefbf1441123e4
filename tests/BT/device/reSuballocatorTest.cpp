/*
 * Checks how the suballocator carves ranges out of larger memory blocks, with no device behind it.
 * A fake factory hands out blocks at invented addresses, records what it was asked for and counts
 * the blocks alive, so addresses, factory calls and block lifetimes can be compared exactly.
 * FreeRanges gives (length, address) pairs in ascending order, and many checks compare that list
 * around a step. FakeBlocks has to be declared before the Suballocator, because the factory and
 * the blocks both point back into it. The random tests use fixed seeds, so a failing step can be
 * repeated.
 */
#include "BT/device/reSuballocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <map>
#include <random>

#include "MOR/fs/fsWinFS.h"
#include "tests/MOR/fs/fsTestSupport.h"

using BT::Suballocator;
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

namespace {

constexpr uint64_t k32M = 0x2000000;

// Blocks at made-up addresses, 64 KiB apart at least; counts those alive.
class FakeBlocks {
public:
	class Memory final : public BT::ExternalMemObject {
	public:
		Memory(uint64_t address, uint64_t size, int* live) : m_address(address), m_size(size), m_live(live) { ++*live; }
		~Memory() override { --*m_live; }
		uint64_t GetAddress() const override { return m_address; }
		uint64_t GetSize() const override { return m_size; }

	private:
		uint64_t m_address, m_size;
		int* m_live;
	};

	Suballocator::Factory Factory()
	{
		return [this](uint64_t size, uint64_t alignment) -> std::unique_ptr<BT::ExternalMemObject> {
			// Recorded before the failure check, so refused requests show up in m_asked as well.
			m_asked.emplace_back(size, alignment);
			if (m_fail)
				return nullptr;
			// With m_next at 0x10000, a first block of 0x10000 bytes sits at 0x10000 and the
			// second at 0x30000. Dividing instead of masking also handles alignments that are not
			// powers of two.
			const uint64_t unit = std::max<uint64_t>(alignment, 0x10000);
			const uint64_t address = (m_next + unit - 1) / unit * unit;
			m_next = address + size + 0x10000;
			return std::make_unique<Memory>(address, size, &m_live);
		};
	}

	int m_live = 0;
	bool m_fail = false;
	// Starts above zero because Allocate returns 0 on failure, and a block there would make a good
	// address look like an error.
	uint64_t m_next = 0x10000;
	Ranges m_asked; // (size, alignment)
};

TEST(Suballocator, RequestsBeyondTheBlockSizeGetDedicatedBlocksThatGoWhenFreed)
{
	FakeBlocks blocks;
	Suballocator ranges(k32M, k32M, 16, blocks.Factory());
	// An alignment of 0 selects the default of 16, so 0x2000001 bytes are padded to 0x2000010,
	// which no longer fits the maximum block size.
	const uint64_t big = ranges.Allocate(k32M + 1, 0);
	ASSERT_NE(big, 0u);
	EXPECT_EQ(blocks.m_asked, (Ranges{{k32M + 16, 16}})) << "exactly the padded request";
	EXPECT_EQ(ranges.FreeRanges(true), Ranges{}) << "the block is all used";
	const uint64_t fits = ranges.Allocate(k32M - 16, 0);
	ASSERT_NE(fits, 0u);
	EXPECT_EQ(blocks.m_asked.back(), std::make_pair(k32M, uint64_t(16)));
	EXPECT_EQ(ranges.BlockCount(), 2u);

	ranges.Free(big);
	EXPECT_EQ(ranges.BlockCount(), 1u);
	EXPECT_EQ(blocks.m_live, 1);
	ranges.Free(fits);
	EXPECT_EQ(ranges.BlockCount(), 1u) << "shared blocks stay";
	EXPECT_EQ(ranges.FreeRanges(false), (Ranges{{k32M, fits}}));
	// The shared block serves the next request without the factory.
	EXPECT_EQ(ranges.Allocate(1000, 0), fits);
	EXPECT_EQ(blocks.m_asked.size(), 2u);
}

TEST(Suballocator, FreedNeighboursMergeIntoOneRange)
{
	FakeBlocks blocks;
	Suballocator ranges(k32M, k32M, 16, blocks.Factory());
	// The declarators run left to right, so the ranges follow each other; 1000 bytes round up to
	// 1008 in units of 16.
	const uint64_t a = ranges.Allocate(1024, 0), b = ranges.Allocate(1000, 0), c = ranges.Allocate(1024, 0);
	EXPECT_EQ(b, a + 1024);
	EXPECT_EQ(c, b + 1008);
	const uint64_t end = a + k32M;
	ranges.Free(b);
	EXPECT_EQ(ranges.FreeRanges(false), (Ranges{{1008, b}, {end - c - 1024, c + 1024}}));
	// The 1024 bytes of a join the 1008 behind them into one range of 2032. Freeing c then finds a
	// free neighbour on each side and closes up the whole block.
	ranges.Free(a);
	EXPECT_EQ(ranges.FreeRanges(false), (Ranges{{2032, a}, {end - c - 1024, c + 1024}}));
	ranges.Free(c);
	EXPECT_EQ(ranges.FreeRanges(false), (Ranges{{k32M, a}}));
	// Here c is already free, a + 5 is not the start of a range, and 1 lies below the first block.
	ranges.Free(c);
	ranges.Free(a + 5);
	ranges.Free(1);
	EXPECT_EQ(ranges.FreeRanges(false), (Ranges{{k32M, a}})) << "freeing free or foreign addresses changes nothing";
}

TEST(Suballocator, ALargeAlignmentReturnsTheSkippedHead)
{
	FakeBlocks blocks;
	Suballocator ranges(k32M, k32M, 16, blocks.Factory());
	const uint64_t start = ranges.Allocate(16, 0);
	// The block starts on a 64 KiB boundary with 16 bytes in use, so the next multiple of 4096 is
	// start + 4096 and the skipped head is 4096 - 16 = 4080 bytes.
	const uint64_t aligned = ranges.Allocate(100, 4096);
	EXPECT_EQ(aligned, start + 4096);
	const Ranges free = ranges.FreeRanges(false);
	ASSERT_EQ(free.size(), 2u);
	EXPECT_EQ(free[0], std::make_pair(uint64_t(4080), start + 16));
	// The used range holds the request; the rest of the padding is free again.
	EXPECT_GE(free[1].second, aligned + 100);
	EXPECT_LT(free[1].second, aligned + 4096);
	ranges.Free(aligned);
	EXPECT_EQ(ranges.FreeRanges(false), (Ranges{{k32M - 16, start + 16}}));

	// An odd alignment (a vertex stride) needs no head.
	const uint64_t strided = ranges.Allocate(36, 12);
	EXPECT_EQ(strided % 12, 0u);
	EXPECT_LT(strided - (start + 16), 12u);
	ranges.Free(strided);
	EXPECT_EQ(ranges.FreeRanges(false), (Ranges{{k32M - 16, start + 16}}));
}

TEST(Suballocator, TheShortestFittingRangeAtTheLowestAddressServes)
{
	FakeBlocks blocks;
	Suballocator ranges(k32M, k32M, 16, blocks.Factory());
	// Holes of 256, 1008, 256 and 1040 bytes, kept apart by used ranges.
	uint64_t hole[4];
	const uint64_t lengths[4] = {256, 1008, 256, 1040};
	for (int i = 0; i < 4; ++i) {
		hole[i] = ranges.Allocate(lengths[i], 0);
		ranges.Allocate(16, 0);
	}
	for (uint64_t h : hole)
		ranges.Free(h);
	// Sizes are rounded to 16 first. 200 becomes 208 and takes the lower 256 hole, leaving 48, so
	// 256 must go to the other one. 1009 becomes 1024, too long for 1008, and takes the 1040 hole;
	// 500 becomes 512 and takes 1008.
	EXPECT_EQ(ranges.Allocate(200, 0), hole[0]);
	EXPECT_EQ(ranges.Allocate(256, 0), hole[2]);
	EXPECT_EQ(ranges.Allocate(1009, 0), hole[3]);
	EXPECT_EQ(ranges.Allocate(500, 0), hole[1]);
	// What the requests left of their holes, and the rest of the block.
	const Ranges left = ranges.FreeRanges(false);
	// hole[2] was used up exactly and is gone from the list; the fourth entry is the long tail of
	// the block.
	ASSERT_EQ(left.size(), 4u);
	EXPECT_EQ(left[0], std::make_pair(uint64_t(16), hole[3] + 1024));
	EXPECT_EQ(left[1], std::make_pair(uint64_t(48), hole[0] + 208));
	EXPECT_EQ(left[2], std::make_pair(uint64_t(496), hole[1] + 512));
}

// Against the free ranges read off the blocks: every request gets the
// first of them, in (length, address) order, that holds it. The default
// alignment sets which length classes hold a single length: all of these
// requests' with 256, none above 63 bytes with 1.
TEST(Suballocator, EveryRequestTakesTheBestFitOfTheFreeRanges)
{
	for (const uint64_t unit : {16, 256, 1}) {
		FakeBlocks blocks;
		Suballocator ranges(k32M, k32M, unit, blocks.Factory());
		std::mt19937 random(3);
		std::vector<uint64_t> held{ranges.Allocate(16, 0)}; // the block
		// One block is enough for the whole run: 6000 requests of at most 5023 bytes, or 5120 when
		// rounded to 256, stay below 31 million of its 33.5 million bytes.
		for (int step = 0; step < 6000; ++step) {
			if (held.size() < 200 || random() % 2) {
				const uint64_t size = random() % 4 ? 1 + random() % 1100 : 1024 + random() % 4000;
				const uint64_t rounded = (size + unit - 1) / unit * unit;
				const Ranges free = ranges.FreeRanges(false);
				const auto best =
					std::find_if(free.begin(), free.end(), [&](const auto& r) { return r.first >= rounded; });
				ASSERT_NE(best, free.end()) << "unit " << unit << ", step " << step;
				ASSERT_EQ(ranges.Allocate(size, 0), best->second) << "unit " << unit << ", step " << step;
				held.push_back(best->second);
			} else {
				const size_t i = random() % held.size();
				ranges.Free(held[i]);
				// The order of held does not matter, so the last entry fills the gap.
				held[i] = held.back();
				held.pop_back();
			}
		}
	}
}

TEST(Suballocator, FailuresAndEmptyRequests)
{
	FakeBlocks blocks;
	Suballocator ranges(0x10000, 0x40000, 16, blocks.Factory());
	blocks.m_fail = true;
	EXPECT_EQ(ranges.Allocate(100, 0), 0u);
	EXPECT_EQ(ranges.Allocate(uint64_t(1) << 63, 0), 0u);
	EXPECT_EQ(blocks.m_asked.size(), 1u) << "an impossible size asks for no block";
	blocks.m_fail = false;
	// An empty request still takes one unit, so two never share an address.
	const uint64_t a = ranges.Allocate(0, 0), b = ranges.Allocate(0, 0);
	EXPECT_NE(a, 0u);
	EXPECT_EQ(b, a + 16);
	// Block sizes double from the initial size up to the maximum, failed
	// growths included.
	ranges.Allocate(0x20000 - 32, 0);
	ranges.Allocate(0x20000, 0);
	ranges.Allocate(0x40000, 0);
	const Ranges sizes = {{0x10000, 16}, {0x20000, 16}, {0x40000, 16}, {0x40000, 16}};
	EXPECT_EQ(blocks.m_asked, sizes);
}

TEST(Suballocator, FindBlockBisectsTheBlocks)
{
	FakeBlocks blocks;
	Suballocator ranges(0x10000, 0x10000, 16, blocks.Factory());
	// Each request fills a block, so each opens a new one. Block ends are exclusive: a + 0xFFFF is
	// inside, a + 0x10000 is in the gap before b.
	const uint64_t a = ranges.Allocate(0x10000, 0), b = ranges.Allocate(0x10000, 0), c = ranges.Allocate(0x10000, 0);
	std::lock_guard guard(ranges.Lock());
	const std::pair<uint64_t, int64_t> cases[] = {
		{a, 0}, {a + 0xFFFF, 0}, {a + 0x10000, -1}, {b, 1}, {c + 5, 2}, {c + 0x10000, -1}, {a - 1, -1}, {0, -1}};
	for (const auto& [address, index] : cases)
		EXPECT_EQ(ranges.FindBlock(address), index) << std::hex << address;
}

// Random requests against a record of what is held: ranges are aligned,
// inside a block and never overlap; once all is freed every shared block is
// one free range and every dedicated block is gone.
TEST(Suballocator, RandomRequestsKeepTheRangesConsistent)
{
	FakeBlocks blocks;
	Suballocator ranges(0x10000, 0x40000, 16, blocks.Factory());
	std::mt19937 random(7);
	std::map<uint64_t, uint64_t> held; // address -> size
	const uint64_t alignments[] = {0, 16, 256, 4096, 12};
	for (int step = 0; step < 20000; ++step) {
		if (held.empty() || random() % 3 != 0) {
			// One size in eight runs up to 0x5FFFF, so some exceed the 0x40000 maximum; the small
			// ones can be zero.
			const uint64_t size = random() % 8 == 0 ? random() % 0x60000 : random() % 3000;
			const uint64_t alignment = alignments[random() % 5];
			const uint64_t address = ranges.Allocate(size, alignment);
			ASSERT_NE(address, 0u);
			ASSERT_EQ(address % (alignment ? alignment : 16), 0u) << step;
			// An address handed out twice would be found here itself and fail, since the next
			// start must lie at least one byte further on.
			auto next = held.lower_bound(address);
			ASSERT_TRUE(next == held.end() || next->first >= address + std::max<uint64_t>(size, 1)) << step;
			ASSERT_TRUE(next == held.begin() || std::prev(next)->first + std::prev(next)->second <= address) << step;
			{
				std::lock_guard guard(ranges.Lock());
				const int64_t block = ranges.FindBlock(address);
				ASSERT_GE(block, 0);
				const Suballocator::BlockInfo info = ranges.GetBlock(block);
				ASSERT_LE(address + size, info.m_start + info.m_size) << step;
			}
			held[address] = std::max<uint64_t>(size, 1);
		} else {
			auto it = std::next(held.begin(), random() % held.size());
			ranges.Free(it->first);
			held.erase(it);
		}
	}
	for (const auto& [address, size] : held)
		ranges.Free(address);
	// A dedicated block left behind would show up in the loop below as not shared.
	EXPECT_EQ(size_t(blocks.m_live), ranges.FreeRanges(false).size());
	std::lock_guard guard(ranges.Lock());
	for (int64_t i = 0; i < int64_t(blocks.m_live); ++i) {
		const Suballocator::BlockInfo info = ranges.GetBlock(i);
		EXPECT_TRUE(info.m_shared);
		EXPECT_EQ(info.m_freeBytes, info.m_size);
	}
}

using SuballocatorDump = test::MountTableTest;

TEST_F(SuballocatorDump, TheTraceFileListsBlocksAndTheirRanges)
{
	test::TempFolder folder;
	ASSERT_EQ(FS::Mount("dump:/", FS::mfWrite, "dump", new FS::CWinFS(folder.Path().c_str())), nullptr);
	FakeBlocks blocks;
	Suballocator ranges(0x10000, 0x10000, 16, blocks.Factory());
	ranges.DumpToJson("dump:/empty.json");
	EXPECT_EQ(folder.Get("empty.json"), "{ \n \"traceEvents\":[] }");

	const uint64_t a = ranges.Allocate(0x100, 0);
	ranges.DumpToJson("dump:/one.json");
	char expected[1024];
	// Addresses serve as times and lengths as durations: the block, the 256 bytes in use at a, and
	// the remaining 65536 - 256 = 65280 from a + 0x100.
	snprintf(expected, sizeof expected,
			 "{ \n \"traceEvents\":["
			 "{ \"name\": \"Block 0\", \"cat\":\"block\", \"ph\":\"X\", \"ts\":%" PRIu64 ", \"dur\": 65536, "
			 "\"pid\":101, \"tid\":101}\n"
			 ", \n{ \"name\": \"%p\", \"cat\":\"alloc\", \"ph\":\"X\", \"ts\":%" PRIu64 ", \"dur\": 256, "
			 "\"pid\":101, \"tid\":101}\n"
			 ", \n{ \"name\": \"%p\", \"cat\":\"free\", \"ph\":\"X\", \"ts\":%" PRIu64 ", \"dur\": 65280, "
			 "\"pid\":101, \"tid\":101}\n"
			 "] }",
			 a, reinterpret_cast<void*>(a), a, reinterpret_cast<void*>(a + 0x100), a + 0x100);
	EXPECT_EQ(folder.Get("one.json"), expected);

	ranges.DumpToJson("nowhere:/x.json");
	EXPECT_FALSE(folder.Has("x.json"));
}

} // namespace
