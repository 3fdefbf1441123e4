/*
 * Checks the block pool from two sides: through its handles and blocks, and by reading the raw
 * bytes that a commit leaves in the backing memory block. The Pool helper keeps a pool together
 * with its file, and CheckImage walks a committed image to account for the data area, the free
 * list and the chain of freed handles. Some tests build small layouts whose offsets can be worked
 * out by hand, one runs random operations against a model, and one damages words of a good image.
 * Growing leaves slack behind a block, so blocks are closed or flushed before an image is checked.
 */
#include "MOR/fs/fsPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "MOR/streams/crPageCompress.h"
#include "tests/MOR/fs/fsTestSupport.h"

using FS::IPool;
using FS::PoolSpan;
using MOR::CMemBlock;
using MOR::IBlock;
using MOR::RCPtr;

namespace {

std::string E(const char* error) { return error ? error : "ok"; }

std::string Bytes(IBlock* block) { return test::Content(block); }

RCPtr<CMemBlock> Memory(const std::string& bytes = "")
{
	RCPtr<CMemBlock> block = new CMemBlock();
	block->SetSize(bytes.size());
	block->Write(0, bytes.data(), bytes.size());
	return block;
}

// Words outside the image read as 0, so a short image cannot lead the header lookups out of the
// string.
uint32_t Word(const std::string& image, size_t at)
{
	uint32_t value = 0;
	if (at + 4 <= image.size())
		memcpy(&value, image.data() + at, 4);
	return value;
}

// Has no bounds check: at + 4 must lie within the image.
void PutWord(std::string& image, size_t at, uint32_t value) { memcpy(image.data() + at, &value, 4); }

// Checks a committed pool image with every block closed: every byte of the
// data area belongs to exactly one used or free span (or to the stored free
// list at the very end), the free list is sorted and never touches itself,
// and the chain of freed handles holds every freed record once. Returns
// what is wrong, empty when nothing is.
std::string CheckImage(const std::string& image)
{
	// The header words used are the span count at 8, the head of the freed chain at 12, and the
	// free list's offset and count at 16 and 20. The FAT's own span table starts at 28. With 2
	// spans the data starts at 28 + 16 = 44 and a record takes 16 bytes.
	const uint32_t spans = Word(image, 8), listOffset = Word(image, 16), listCount = Word(image, 20);
	const uint64_t dataStart = 28 + 8ull * spans, recordSize = 8ull * spans;
	struct Range {
		uint64_t m_begin, m_end;
		bool m_free;
	};
	std::vector<Range> ranges;
	const auto spanAt = [&](size_t at) { return PoolSpan{Word(image, at), Word(image, at + 4)}; };

	// The FAT may itself be split, so its pieces are joined in table order before records are cut
	// out of it. A zero length ends the table.
	std::string fat;
	for (uint32_t i = 0; i < spans; ++i) {
		const PoolSpan span = spanAt(28 + 8 * i);
		if (!span.m_length)
			break;
		ranges.push_back({span.m_offset, uint64_t(span.m_offset) + span.m_length, false});
		fat += image.substr(span.m_offset, span.m_length);
	}
	if (fat.size() % recordSize)
		return "FAT of partial records";
	size_t freed = 0;
	for (size_t record = 0; record < fat.size(); record += recordSize) {
		PoolSpan head;
		memcpy(&head, fat.data() + record, 8);
		// A freed record has length 0 but a nonzero first word, its link in the chain. A block
		// that is allocated but empty has zeros in both and goes on to the loop below, which ends
		// at once.
		if (head.m_offset && !head.m_length) {
			++freed;
			continue;
		}
		for (uint32_t i = 0; i < spans; ++i) {
			PoolSpan span;
			memcpy(&span, fat.data() + record + 8 * i, 8);
			if (!span.m_length)
				break;
			ranges.push_back({span.m_offset, uint64_t(span.m_offset) + span.m_length, false});
		}
	}
	// A list that ends exactly at the end of the image lies outside the data area, so the data
	// must stop where it starts. A list inside a free span is covered by that span.
	uint64_t end = image.size();
	if (listCount && listOffset + 8ull * listCount == image.size())
		end = listOffset;
	uint64_t previousEnd = 0;
	for (uint32_t i = 0; i < listCount; ++i) {
		const PoolSpan span = spanAt(listOffset + 8 * i);
		// Equal is refused as well: a span that starts where the last one ended belongs merged
		// with it.
		if (span.m_offset <= previousEnd)
			return "free list out of order or touching";
		previousEnd = uint64_t(span.m_offset) + span.m_length;
		ranges.push_back({span.m_offset, previousEnd, true});
	}
	std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.m_begin < b.m_begin; });
	// Sorted by start, the ranges must follow one another without a gap. If the first is [36,
	// 136), the next must begin at 136; 130 would be an overlap, and 140 would leave 4 bytes
	// without an owner.
	uint64_t at = dataStart;
	for (const Range& range : ranges) {
		if (range.m_begin != at)
			return range.m_begin < at ? "spans overlap at " + std::to_string(range.m_begin)
									  : "bytes of no span at " + std::to_string(at);
		at = range.m_end;
	}
	if (at != end)
		return "the data area ends at " + std::to_string(at) + ", not at " + std::to_string(end);
	if (!ranges.empty() && ranges.back().m_free)
		return "the file ends with free space";

	size_t chain = 0;
	// Handles count from 1, so handle 3 is record 2. The last freed record has to hold 0xFFFFFFFF,
	// since with a zero link it would look like an empty block. The bound on chain stops a loop in
	// the links one step past freed, which the count check then reports.
	for (uint32_t h = Word(image, 12); h != 0 && h != 0xFFFFFFFF && chain <= freed; ++chain) {
		if ((h - 1) * recordSize + 8 > fat.size())
			return "freed chain leaves the FAT";
		memcpy(&h, fat.data() + (h - 1) * recordSize, 4);
	}
	if (chain != freed)
		return "the freed chain holds " + std::to_string(chain) + " of " + std::to_string(freed) + " freed handles";
	return "";
}

// Members are destroyed in reverse order, so the pool goes before m_file. A test can also drop
// m_pool early and still read the image.
struct Pool {
	RCPtr<CMemBlock> m_file = Memory();
	RCPtr<IPool> m_pool;

	explicit Pool(uint32_t spans) { EXPECT_EQ(E(FS::CreateBlockPool(m_pool, m_file, spans)), "ok"); }

	uint32_t Alloc()
	{
		uint32_t h = 0;
		EXPECT_EQ(E(m_pool->AllocHandle(&h)), "ok");
		return h;
	}
	RCPtr<IBlock> Open(uint32_t h)
	{
		RCPtr<IBlock> block;
		EXPECT_EQ(E(m_pool->OpenBlock(block, h)), "ok");
		return block;
	}
	// The block closes on return, which gives back the slack of SetSize; that is why blocks put
	// one after another lie without gaps. The whole content is rewritten, so growing a block means
	// passing its old bytes too.
	void Put(uint32_t h, const std::string& bytes)
	{
		RCPtr<IBlock> block = Open(h);
		ASSERT_EQ(E(block->SetSize(bytes.size())), "ok");
		ASSERT_EQ(E(block->Write(0, bytes.data(), bytes.size())), "ok");
	}
	std::string Get(uint32_t h) { return Bytes(Open(h)); }
	std::string Image() { return Bytes(m_file); }
};

TEST(BlockPool, ANewPoolIsItsHeaderAndAnEmptyFATSpanTable)
{
	Pool pool(8);
	// 28 bytes of header and 8 spans of 8 bytes make 92, and the word at 4 holds that same number.
	// The rest is zero, as there is no FAT, free list or freed handle yet.
	std::string expected(92, '\0');
	memcpy(expected.data(), "BPUL", 4);
	PutWord(expected, 4, 92);
	PutWord(expected, 8, 8);
	EXPECT_EQ(pool.Image(), expected);

	RCPtr<IPool> reopened;
	ASSERT_EQ(E(FS::OpenBlockPool(reopened, pool.m_file)), "ok");
	EXPECT_EQ(reopened->GetUserData(), 0u);
}

TEST(BlockPool, FreedHandlesComeBackFirstAndCannotBeFreedTwiceOrWhileOpen)
{
	Pool pool(8);
	EXPECT_EQ(pool.Alloc(), 1u);
	EXPECT_EQ(pool.Alloc(), 2u);
	EXPECT_EQ(pool.Alloc(), 3u);
	EXPECT_EQ(E(pool.m_pool->FreeHandle(2)), "ok");
	EXPECT_EQ(pool.Alloc(), 2u);
	EXPECT_EQ(pool.Alloc(), 4u);

	pool.Put(3, "three");
	// This reference keeps the block in use, so freeing is refused until the reset below.
	RCPtr<IBlock> open = pool.Open(3);
	EXPECT_EQ(E(pool.m_pool->FreeHandle(3)), "Pool Error");
	EXPECT_EQ(pool.Get(3), "three");
	open.reset();
	EXPECT_EQ(E(pool.m_pool->FreeHandle(3)), "ok");
	EXPECT_EQ(E(pool.m_pool->FreeHandle(3)), "Pool Error");
	for (uint32_t h : {0u, 99u})
		EXPECT_EQ(E(pool.m_pool->FreeHandle(h)), "Pool Error") << h;
	RCPtr<IBlock> block;
	EXPECT_EQ(E(pool.m_pool->OpenBlock(block, 3)), "Pool Error"); // freed
	// A handle past the FAT gets another error than one whose record is marked as freed.
	EXPECT_EQ(E(pool.m_pool->OpenBlock(block, 99)), "Invalid Format");

	ASSERT_EQ(E(pool.m_pool->Commit(false)), "ok");
	EXPECT_EQ(CheckImage(pool.Image()), "");
	RCPtr<IPool> reopened;
	ASSERT_EQ(E(FS::OpenBlockPool(reopened, pool.m_file)), "ok");
	uint32_t h = 0;
	EXPECT_EQ(E(reopened->AllocHandle(&h)), "ok");
	EXPECT_EQ(h, 3u); // the freed chain was stored
}

TEST(BlockPool, BlocksStopAtTwoGigabytesAndAtTheirSize)
{
	Pool pool(8);
	RCPtr<IBlock> block = pool.Open(pool.Alloc());
	EXPECT_EQ(E(block->SetSize(0x80000001)), "Pool size too big - use 32-bit!");
	ASSERT_EQ(E(block->SetSize(4)), "ok");
	char bytes[5] = {};
	// Writing does not grow a block: bytes 0 to 4 would need a size of 5. A read may start at the
	// very end as long as it asks for nothing.
	EXPECT_EQ(E(block->Write(0, bytes, 5)), "Pool Error");
	EXPECT_EQ(E(block->Read(4, bytes, 1)), "Pool Error");
	EXPECT_EQ(E(block->Read(4, bytes, 0)), "ok");
	EXPECT_EQ(block->GetSize(), 4u);
}

TEST(BlockPool, GrowingTakesSlackThatTheFlushGivesBack)
{
	Pool pool(8);
	const uint32_t h = pool.Alloc();
	RCPtr<IBlock> block = pool.Open(h);
	ASSERT_EQ(E(block->SetSize(10)), "ok");
	EXPECT_EQ(pool.m_file->GetSize(), 92u + 1034u); // a span at the data end, with 1024 bytes of slack
	ASSERT_EQ(E(block->Write(0, "0123456789", 10)), "ok");
	ASSERT_EQ(E(block->Flush(false)), "ok");
	EXPECT_EQ(pool.m_file->GetSize(), 102u); // the slack was the end of the file
	EXPECT_EQ(pool.m_pool->GetBlockSize(h), 10u);
	EXPECT_EQ(pool.Image().substr(92), "0123456789");

	// Growing again lengthens the same span, which still ends the data.
	ASSERT_EQ(E(block->SetSize(20)), "ok");
	ASSERT_EQ(E(block->Write(10, "abcdefghij", 10)), "ok");
	// Flush(true) stores the pool's tables as well, so the image can be checked although the block
	// is still open; its slack is already gone.
	ASSERT_EQ(E(block->Flush(true)), "ok");
	const std::string image = pool.Image();
	EXPECT_EQ(image.substr(92, 20), "0123456789abcdefghij");
	EXPECT_EQ(Word(image, 28), 92u + 20u); // the FAT's span follows the block
	EXPECT_EQ(CheckImage(image), "");
}

TEST(BlockPool, FreedSpansMergeAndTheFileNeverEndsWithFreeSpace)
{
	Pool pool(1);
	std::vector<uint32_t> h;
	for (int i = 0; i < 5; ++i) {
		h.push_back(pool.Alloc());
		pool.Put(h.back(), std::string(100, char('a' + i)));
	}
	EXPECT_EQ(pool.m_file->GetSize(), 36u + 500u);
	ASSERT_EQ(E(pool.m_pool->FreeHandle(h[4])), "ok");
	EXPECT_EQ(pool.m_file->GetSize(), 36u + 400u); // at once, before any commit

	// Two holes, then the block between them: one free span remains.
	for (int i : {0, 2, 1})
		ASSERT_EQ(E(pool.m_pool->FreeHandle(h[i])), "ok");
	ASSERT_EQ(E(pool.m_pool->Commit(false)), "ok");
	const std::string image = pool.Image();
	// The holes [36, 136) and [236, 336) join with [136, 236) into one span of 300 bytes. Its
	// entry takes 8 bytes and fits at the start of the span itself.
	EXPECT_EQ(Word(image, 20), 1u);
	EXPECT_EQ(Word(image, 16), 36u); // stored inside the span it lists
	EXPECT_EQ(Word(image, 36), 36u);
	EXPECT_EQ(Word(image, 40), 300u);
	EXPECT_EQ(CheckImage(image), "");
	EXPECT_EQ(pool.Get(h[3]), std::string(100, 'd'));
}

TEST(BlockPool, AListStoredAtTheEndIsReusedAfterReopening)
{
	Pool pool(1);
	std::vector<uint32_t> handles;
	for (int i = 0; i < 6; ++i) {
		handles.push_back(pool.Alloc());
		pool.Put(handles.back(), std::string(16, char('a' + i)));
	}
	// Three separate 16-byte holes need a 24-byte list, which none holds.
	for (int i : {0, 2, 4})
		ASSERT_EQ(E(pool.m_pool->FreeHandle(handles[i])), "ok");
	ASSERT_EQ(E(pool.m_pool->Commit(false)), "ok");
	std::string image = pool.Image();
	ASSERT_EQ(Word(image, 20), 3u);
	const uint32_t listOffset = Word(image, 16);
	ASSERT_EQ(listOffset + 24u, image.size()); // at the end of the file
	EXPECT_EQ(CheckImage(image), "");

	RCPtr<IPool> reopened;
	ASSERT_EQ(E(FS::OpenBlockPool(reopened, pool.m_file)), "ok");
	pool.m_pool = reopened;
	const uint32_t h = pool.Alloc();
	// 20 bytes fit into none of the 16-byte holes. The room of the stored list is free again once
	// the pool is reopened, so the block lands there and the next commit has to store the list
	// elsewhere.
	pool.Put(h, std::string(20, 'z'));
	ASSERT_EQ(E(pool.m_pool->Commit(false)), "ok");
	image = pool.Image();
	EXPECT_EQ(image.substr(listOffset, 20), std::string(20, 'z')); // where the list lay
	EXPECT_EQ(CheckImage(image), "");
	for (int i : {1, 3, 5})
		EXPECT_EQ(pool.Get(handles[i]), std::string(16, char('a' + i)));
}

// A block whose span table is full and whose last span cannot grow moves
// one span next to another rather than moving the whole block.
TEST(BlockPool, AFullSpanTableMergesNeighbouringSpans)
{
	const auto record = [](Pool& pool, uint32_t h) {
		EXPECT_EQ(E(pool.m_pool->Commit(false)), "ok");
		const std::string image = pool.Image();
		EXPECT_EQ(CheckImage(image), "");
		const size_t at = Word(image, 28) + 16 * (h - 1);
		return std::vector<uint32_t>{Word(image, at), Word(image, at + 4), Word(image, at + 8), Word(image, at + 12)};
	};
	const std::string grown = std::string(100, 'A') + std::string(100, 'B') + std::string(100, 'C');
	{
		SCOPED_TRACE("the last span moves back into the gap after the first");
		Pool pool(2); // data from 44
		const uint32_t a = pool.Alloc(), hole = pool.Alloc(), c = pool.Alloc();
		pool.Put(a, grown.substr(0, 100)); // [44, 144)
		pool.Put(hole, std::string(50, '-')); // [144, 194)
		pool.Put(a, grown.substr(0, 200)); // a second span [194, 294)
		pool.Put(c, "c"); // [294, 295) keeps the last span from growing
		ASSERT_EQ(E(pool.m_pool->FreeHandle(hole)), "ok");
		// Needs 100 more bytes with both spans in use and c right behind the second. The second
		// span moves from 194 to 144, overlapping its own old place, and joins the first as [44,
		// 244). That frees a table entry for [295, 395).
		pool.Put(a, grown);
		EXPECT_EQ(record(pool, a), (std::vector<uint32_t>{44, 200, 295, 100}));
		EXPECT_EQ(pool.Get(a), grown);
	}
	{
		SCOPED_TRACE("the first span moves up to just before the last");
		Pool pool(2);
		const uint32_t a = pool.Alloc(), b = pool.Alloc(), hole = pool.Alloc(), c = pool.Alloc();
		pool.Put(a, grown.substr(0, 50)); // [44, 94)
		pool.Put(b, std::string(10, 'b')); // [94, 104)
		pool.Put(hole, std::string(50, '-')); // [104, 154): as long as the first span
		pool.Put(a, grown.substr(0, 150)); // a second span [154, 254)
		pool.Put(c, "c"); // [254, 255)
		ASSERT_EQ(E(pool.m_pool->FreeHandle(hole)), "ok");
		// Here b directly follows the first span, so nothing can join it from behind. Its 50 bytes
		// move up to [104, 154) and form [104, 254) with the second span; the freed entry takes
		// [255, 405) for the other 150 bytes.
		pool.Put(a, grown);
		EXPECT_EQ(record(pool, a), (std::vector<uint32_t>{104, 150, 255, 150}));
		EXPECT_EQ(pool.Get(a), grown);
	}
}

// Random growth, shrinking, writing, freeing and committing of interleaved
// blocks against a plain model, for one, two and eight spans per block, so
// that appending, merging and relocating spans all run. Every committed
// image must account for each byte, and a reopened pool must read back the
// model.
TEST(BlockPool, InterleavedBlocksKeepTheirBytesThroughEveryGrowthStrategy)
{
	for (uint32_t spans : {1u, 2u, 8u}) {
		SCOPED_TRACE("spans " + std::to_string(spans));
		Pool pool(spans);
		// The seed is fixed and the standard defines the sequence of mt19937, so a failing run can
		// be repeated.
		std::mt19937 random(spans);
		std::map<uint32_t, std::string> model;
		std::map<uint32_t, RCPtr<IBlock>> open;
		const auto pick = [&](auto& map) {
			auto it = map.begin();
			std::advance(it, random() % map.size());
			return it->first;
		};
		const auto fill = [&](size_t n) {
			std::string s(n, '\0');
			for (char& c : s)
				c = char('a' + random() % 26);
			return s;
		};
		for (int step = 0; step < 1500; ++step) {
			const unsigned op = random() % 100;
			// Allocating whenever fewer than 3 blocks exist keeps pick(model) valid below. Then op
			// shares out the steps: under 8 allocates up to 30 blocks, under 12 frees, under 60
			// resizes, under 75 overwrites and under 95 closes. With nothing open, the last two
			// bands fall through to a commit.
			if (model.size() < 3 || (op < 8 && model.size() < 30)) {
				model[pool.Alloc()] = "";
			} else if (op < 12) {
				const uint32_t h = pick(model);
				const bool isOpen = open.count(h) != 0;
				EXPECT_EQ(E(pool.m_pool->FreeHandle(h)), isOpen ? "Pool Error" : "ok");
				if (!isOpen)
					model.erase(h);
			} else if (op < 60) {
				const uint32_t h = pick(model);
				RCPtr<IBlock>& block = open[h];
				if (!block)
					block = pool.Open(h);
				std::string& bytes = model[h];
				// One time in 8 the size is any value below 9000, which may shrink the block;
				// otherwise it grows by 0 to 699 bytes.
				const size_t size = random() % 8 == 0 ? random() % 9000 : bytes.size() + random() % 700;
				ASSERT_EQ(E(block->SetSize(size)), "ok");
				// The write covers just the added tail, so a step that moves spans must carry the
				// old bytes itself.
				if (size > bytes.size()) {
					const std::string added = fill(size - bytes.size());
					ASSERT_EQ(E(block->Write(bytes.size(), added.data(), added.size())), "ok");
					bytes += added;
				}
				bytes.resize(size);
			} else if (op < 75 && !open.empty()) {
				const uint32_t h = pick(open);
				std::string& bytes = model[h];
				if (bytes.empty())
					continue;
				// n may be 0 and may reach the end: with 10 bytes and at = 7 it is 0 to 3.
				const size_t at = random() % bytes.size(), n = random() % (bytes.size() - at + 1);
				const std::string text = fill(n);
				ASSERT_EQ(E(open[h]->Write(at, text.data(), n)), "ok");
				bytes.replace(at, n, text);
			} else if (op < 95 && !open.empty()) {
				open.erase(pick(open));
			} else {
				// Blocks may be open here with slack in their spans, so the image is checked after
				// the loop, once all are closed.
				ASSERT_EQ(E(pool.m_pool->Commit(false)), "ok");
			}
		}
		for (auto& [h, block] : open)
			ASSERT_EQ(Bytes(block), model[h]) << h;
		open.clear();
		ASSERT_EQ(E(pool.m_pool->Commit(false)), "ok");
		EXPECT_EQ(CheckImage(pool.Image()), "");

		RCPtr<IPool> reopened;
		ASSERT_EQ(E(FS::OpenBlockPool(reopened, pool.m_file)), "ok");
		for (auto& [h, bytes] : model) {
			EXPECT_EQ(reopened->GetBlockSize(h), bytes.size()) << h;
			RCPtr<IBlock> block;
			ASSERT_EQ(E(reopened->OpenBlock(block, h)), "ok");
			EXPECT_EQ(Bytes(block), bytes) << h;
		}
	}
}

TEST(BlockPool, AOneSpanBlockInMemoryIsUsedInPlace)
{
	Pool pool(1);
	const uint32_t h = pool.Alloc();
	pool.Put(h, "in place");
	RCPtr<IBlock> block = pool.Open(h);
	ASSERT_NE(block->GetPtr(), nullptr);
	EXPECT_EQ(std::string(static_cast<const char*>(block->GetPtr()), 8), "in place");
	EXPECT_TRUE(pool.m_pool->HasDirectPointer());
	EXPECT_EQ(pool.m_pool->GetHandle(block), h);
	RCPtr<CMemBlock> other = Memory("x");
	// Handles start at 1, so 0 is free to mean that the block is not one of this pool.
	EXPECT_EQ(pool.m_pool->GetHandle(other), 0u);
}

// Pools come from outside: damage anywhere gives an error text, never a
// read out of bounds (the sanitizer build watches).
TEST(BlockPool, DamagedPoolsAreRefused)
{
	// The image has to contain what is damaged below: a used record, a free span and a freed
	// handle. Freeing c leaves the last two, while b stays in use behind them.
	Pool pool(2);
	const uint32_t a = pool.Alloc(), b = pool.Alloc();
	pool.Put(a, std::string(50, 'a'));
	pool.Put(b, std::string(50, 'b'));
	ASSERT_EQ(E(pool.m_pool->FreeHandle(a)), "ok");
	const uint32_t c = pool.Alloc(); // reuses a
	pool.Put(c, std::string(10, 'c'));
	ASSERT_EQ(E(pool.m_pool->FreeHandle(c)), "ok");
	pool.m_pool.reset(); // commits
	const std::string good = pool.Image();
	ASSERT_EQ(CheckImage(good), "");
	const uint32_t fatOffset = Word(good, 28);

	struct Case {
		const char* m_what;
		size_t m_at;
		uint32_t m_value;
		const char* m_open; // OpenBlockPool's answer
	};
	// With 2 spans the data starts at 44, so a FAT span at 4 lies in the header, and one of 12
	// bytes holds no whole 16-byte record. 0x10000000 spans would need a table of 2 GiB.
	const Case cases[] = {
		{"magic", 0, 0x4C555043, "Invalid Format"},
		{"zero spans", 8, 0, "Invalid Format"},
		{"spans beyond the file", 8, 0x10000000, "Invalid Format"},
		{"FAT span past the end", 32, 0x7FFFFFFF, "Pool Error"},
		{"FAT span in the header", 28, 4, "Pool Error"},
		{"FAT of a partial record", 32, 12, "Invalid Format"},
	};
	for (const Case& c : cases) {
		std::string image = good;
		PutWord(image, c.m_at, c.m_value);
		RCPtr<IPool> opened;
		EXPECT_EQ(E(FS::OpenBlockPool(opened, Memory(image))), c.m_open) << c.m_what;
		EXPECT_EQ(opened.get(), nullptr);
	}
	RCPtr<IPool> opened;
	// One byte short of the 28-byte header, so the read itself fails.
	EXPECT_EQ(E(FS::OpenBlockPool(opened, Memory(good.substr(0, 27)))), "Block Error");

	// Damage that shows only when the part is used: opening the block, or
	// taking space (a new handle, then growing the block).
	struct Later {
		const char* m_what;
		size_t m_at;
		uint32_t m_value;
		const char* m_open;
		const char* m_take;
	};
	// A record holds an offset and, 4 bytes on, a length. A free list count of 0x20000000 stands
	// for 4 GiB of entries, which wraps to 0 in 32 bits, so a check in 32-bit arithmetic would let
	// it pass.
	const Later later[] = {
		{"record span past the end", fatOffset + 16 * (b - 1) + 4, 0x7FFFFFFF, "Pool Error", "ok"},
		{"record span in the header", fatOffset + 16 * (b - 1), 8, "Pool Error", "ok"},
		{"free list count", 20, 0x20000000, "ok", "Pool Error"},
		{"free list offset", 16, 3, "ok", "Pool Error"},
		{"freed chain head", 12, 5000, "ok", "Pool Error"},
	};
	for (const Later& l : later) {
		std::string image = good;
		PutWord(image, l.m_at, l.m_value);
		RCPtr<CMemBlock> file = Memory(image);
		ASSERT_EQ(E(FS::OpenBlockPool(opened, file)), "ok") << l.m_what;
		RCPtr<IBlock> block;
		const char* openError = opened->OpenBlock(block, b);
		uint32_t h = 0;
		const char* takeError = opened->AllocHandle(&h);
		// Taking a handle uses the freed chain, and growing b from 50 to 5000 bytes uses the free
		// list. When b could not be opened, the handle alone is tried, which is why both damaged
		// records expect "ok" there.
		if (!takeError && !openError)
			takeError = block->SetSize(5000);
		EXPECT_EQ(E(openError), l.m_open) << l.m_what;
		EXPECT_EQ(E(takeError), l.m_take) << l.m_what;
		if (openError) {
			EXPECT_EQ(opened->GetBlockSize(b), 0u) << l.m_what;
		}
		block.reset();
		opened.reset(); // its commit may fail; it must not crash
	}
}

} // namespace
