/*
 * Checks blocks that keep their content as compressed pages over another block, behind a 12-byte
 * header and a table of page offsets. Many cases run over one list of codecs and take the same
 * path: create over a memory block, set the size, write, flush, drop the compressed block, reopen
 * the file and compare with a plain vector. Others vary the number of IO workers, hide the file's
 * memory pointer, read from several threads or damage the stored bytes. The last test covers the
 * table that picks an opener from a file's first four bytes.
 */
#include "MOR/streams/crPageCompress.h"
#include "MOR/tasks/crTask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

using MOR::CMemBlock;
using MOR::CPageCompressBlock;
using MOR::IBlock;
using MOR::RCPtr;

namespace {

// Text-like bytes that compress well, or noise that does not.
std::vector<uint8_t> Bytes(size_t n, bool compressible, uint32_t seed = 1)
{
	std::vector<uint8_t> v(n);
	std::mt19937 rng(seed);
	// The phrase is 20 characters long, hence % 20, and seed shifts where it starts. The letters
	// move up by 0, 1 or 2 with each 4096 bytes, so neighbouring pages of that size differ. Noise
	// depends on the seed alone, so a failing run repeats.
	for (size_t i = 0; i < n; ++i)
		v[i] = compressible ? uint8_t("the quick brown fox "[(i + seed) % 20] + (i / 4096) % 3) : uint8_t(rng());
	return v;
}

std::vector<uint8_t> Content(IBlock* block)
{
	std::vector<uint8_t> v(block->GetSize());
	EXPECT_EQ(block->Read(0, v.data(), v.size()), nullptr);
	return v;
}

uint32_t U32At(IBlock* block, uint64_t pos)
{
	uint32_t v = 0;
	EXPECT_EQ(block->Read(pos, &v, 4), nullptr);
	return v;
}

// ASSERT_EQ returns from this helper alone; a caller carries on after a failed write.
void PutU32(IBlock* block, uint64_t pos, uint32_t v) { ASSERT_EQ(block->Write(pos, &v, 4), nullptr); }

// Gives the codecs one calling form, so that a test can loop over them; creation differs per
// codec, while both LZ4 entries share an opener and so do both Zstd entries.
struct Codec {
	const char* name;
	// The LZ4 entries ignore flags, and the last entry ignores them too and sets its own.
	std::function<const char*(RCPtr<IBlock>&, IBlock*, uint32_t pageSize, uint32_t flags)> create;
	MOR::BlockOpener open;
	uint8_t signature[4];
};

// Tests also pick entries by index: 0 for LZ4, 2 for Zstd with the caller's flags, 3 for the table
// at the end. Add new codecs behind these.
const Codec kCodecs[] = {
	{"LZ4", [](auto& out, IBlock* dst, uint32_t page, uint32_t) { return MOR::CreateLZ4Block(out, dst, page); },
	 MOR::OpenLZ4Block, {0x4C, 0x5A, 0x34, 0x20}},
	{"LZ4HC", [](auto& out, IBlock* dst, uint32_t page, uint32_t) { return MOR::CreateLZ4HCBlock(out, dst, page); },
	 MOR::OpenLZ4Block, {0x4C, 0x5A, 0x34, 0x20}},
	{"Zstd", [](auto& out, IBlock* dst, uint32_t page, uint32_t flags) {
		 return MOR::CreateZstdBlock(out, dst, page, flags, 3);
	 },
	 MOR::OpenZstdBlock, {0x5A, 0x53, 0x54, 0x44}},
	{"Zstd, table at end", [](auto& out, IBlock* dst, uint32_t page, uint32_t) {
		 return MOR::CreateZstdBlock(out, dst, page, CPageCompressBlock::fTableAtEnd | 0x40, 1);
	 },
	 MOR::OpenZstdBlock, {0x5A, 0x53, 0x54, 0x44}},
};

// Stored pages are then read through the page buffer, not in place.
class NoPointerBlock : public CMemBlock {
public:
	void* GetPtr() override { return nullptr; }
};

// An unchecked cast: pass it only blocks that came from a codec's create or open.
CPageCompressBlock* Paged(IBlock* block) { return static_cast<CPageCompressBlock*>(block); }

// The IO queue's worker count for a scope: with none, every page is
// compressed by the writer; with some, pages appended whole go to them.
class IOWorkers {
public:
	// m_before has its initialiser run before this body, so it holds the old count. Saving it
	// after SetThreadCount would make the destructor restore the wrong one. Declare the object
	// ahead of the blocks under test, so that they are destroyed while the workers are still
	// there.
	explicit IOWorkers(int32_t count) { MOR::IOTasks.SetThreadCount(count, 0x80000); }
	~IOWorkers() { MOR::IOTasks.SetThreadCount(m_before, 0x80000); }

private:
	int32_t m_before = MOR::IOTasks.ThreadCount();
};

// Writes bytes into a new compressed block over a memory block and flushes.
RCPtr<CMemBlock> Store(const Codec& codec, const std::vector<uint8_t>& bytes, uint32_t pageSize)
{
	RCPtr<CMemBlock> file = new CMemBlock();
	RCPtr<IBlock> block;
	EXPECT_EQ(codec.create(block, file, pageSize, 0), nullptr);
	// Writes do not extend a block, so the size has to be set first.
	EXPECT_EQ(block->SetSize(bytes.size()), nullptr);
	EXPECT_EQ(block->Write(0, bytes.data(), bytes.size()), nullptr);
	// The compressed block goes away on return and the caller gets just the file, so pages, table
	// and header must all be in it by now.
	EXPECT_EQ(block->Flush(false), nullptr);
	return file;
}

} // namespace

TEST(PageCompressBlock, WrittenBytesReadBackAfterReopening)
{
	std::vector<uint8_t> bytes = Bytes(150000, true);
	std::vector<uint8_t> noise = Bytes(20000, false);
	// The noise covers 70000 to 90000, which lies in pages 4 and 5 of 16384 bytes; the pages
	// around it stay compressible, so the file still ends up well below 150000.
	std::copy(noise.begin(), noise.end(), bytes.begin() + 70000);
	for (const Codec& codec : kCodecs) {
		SCOPED_TRACE(codec.name);
		RCPtr<CMemBlock> file = Store(codec, bytes, 16384);
		EXPECT_EQ(memcmp(file->GetPtr(), codec.signature, 4), 0);
		EXPECT_EQ(U32At(file, 4), 150000u);
		EXPECT_LT(file->GetSize(), 100000u);
		RCPtr<IBlock> reopened;
		ASSERT_EQ(codec.open(reopened, file, 0), nullptr);
		EXPECT_EQ(Content(reopened), bytes);
		// Reads that start and end inside pages.
		std::vector<uint8_t> part(40000);
		// Runs from 12345 in page 0 to 52345 in page 3, with two whole pages between.
		ASSERT_EQ(reopened->Read(12345, part.data(), part.size()), nullptr);
		EXPECT_TRUE(std::equal(part.begin(), part.end(), bytes.begin() + 12345));
	}
}

TEST(PageCompressBlock, HeaderAndTableOfTwoPages)
{
	RCPtr<CMemBlock> file = new CMemBlock();
	RCPtr<IBlock> block;
	ASSERT_EQ(MOR::CreateLZ4Block(block, file, 65536), nullptr);
	EXPECT_EQ(file->GetSize(), 12u); // a fresh block is only its header
	std::vector<uint8_t> bytes = Bytes(100000, true);
	ASSERT_EQ(block->SetSize(bytes.size()), nullptr);
	ASSERT_EQ(block->Write(0, bytes.data(), bytes.size()), nullptr);
	ASSERT_EQ(Paged(block)->Commit(), nullptr);
	// 100000 bytes over pages of 65536 make one full page and one of 34464. Each has a 4-byte
	// table entry, so the first page starts at 12 + 2 * 4 = 20.
	EXPECT_EQ(Paged(block)->GetPageCount(), 2u);
	EXPECT_EQ(U32At(file, 8), 65536u);
	EXPECT_EQ(U32At(file, 12), 20u); // the pages start after the header and a two-entry table
	EXPECT_EQ(U32At(file, 16), uint32_t(Paged(block)->GetPageOffset(1)));
	// One index past the last page gives the end of the stored data.
	EXPECT_EQ(Paged(block)->GetPageOffset(2), file->GetSize());
}

TEST(PageCompressBlock, IncompressiblePagesAreStoredRaw)
{
	std::vector<uint8_t> bytes = Bytes(4096 + 1000, false);
	RCPtr<CMemBlock> file = Store(kCodecs[2], bytes, 4096);
	RCPtr<IBlock> block;
	ASSERT_EQ(MOR::OpenZstdBlock(block, file), nullptr);
	CPageCompressBlock* paged = Paged(block);
	// Stored lengths are the differences between neighbouring offsets; for noise they equal the
	// plain lengths, 4096 and 5096 - 4096 = 1000.
	EXPECT_EQ(paged->GetPageOffset(1) - paged->GetPageOffset(0), 4096u);
	EXPECT_EQ(paged->GetPageOffset(2) - paged->GetPageOffset(1), 1000u); // the short last page, raw
	EXPECT_EQ(Content(block), bytes);
}

TEST(PageCompressBlock, EmptyBlockHasOnePageAndNoTable)
{
	for (const Codec& codec : kCodecs) {
		SCOPED_TRACE(codec.name);
		RCPtr<CMemBlock> file = Store(codec, {}, 256);
		EXPECT_EQ(file->GetSize(), 12u);
		RCPtr<IBlock> block;
		ASSERT_EQ(codec.open(block, file, 0), nullptr);
		EXPECT_EQ(block->GetSize(), 0u);
		// A size of 0 still counts as one page, but that page has neither a table entry nor stored
		// bytes.
		EXPECT_EQ(Paged(block)->GetPageCount(), 1u);
		EXPECT_EQ(block->Read(0, nullptr, 0), nullptr);
		// Grown and emptied again, it is back to its header.
		ASSERT_EQ(block->SetSize(5000), nullptr);
		ASSERT_EQ(block->SetSize(0), nullptr);
		ASSERT_EQ(block->Flush(false), nullptr);
		EXPECT_EQ(file->GetSize(), 12u);
		// The word at 8 holds page size and flags together: page sizes are multiples of 256, which
		// leaves the low byte for the flags.
		EXPECT_EQ(U32At(file, 8) & 0xFF, Paged(block)->GetFlags());
	}
}

TEST(PageCompressBlock, PagesNeverWrittenReadAsZeros)
{
	RCPtr<CMemBlock> file = new CMemBlock();
	RCPtr<IBlock> block;
	ASSERT_EQ(MOR::CreateLZ4Block(block, file, 256), nullptr);
	ASSERT_EQ(block->SetSize(256 * 3), nullptr);
	std::vector<uint8_t> ones(256, 0xAA);
	ASSERT_EQ(block->Write(0, ones.data(), ones.size()), nullptr);
	// Filled with 0x55 so that the zeros must come from Read and not from the buffer.
	std::vector<uint8_t> page(256, 0x55);
	ASSERT_EQ(block->Read(512, page.data(), page.size()), nullptr);
	EXPECT_EQ(page, std::vector<uint8_t>(256, 0));
	ASSERT_EQ(block->Read(0, page.data(), page.size()), nullptr);
	EXPECT_EQ(page, ones);
}

TEST(PageCompressBlock, ShrinkingRestoresTheLastPageAndTruncates)
{
	for (const Codec& codec : kCodecs) {
		SCOPED_TRACE(codec.name);
		std::vector<uint8_t> bytes = Bytes(20000, true);
		RCPtr<CMemBlock> file = Store(codec, bytes, 4096);
		RCPtr<IBlock> block;
		ASSERT_EQ(codec.open(block, file, 0), nullptr);
		// 5000 bytes need two pages instead of five, and page 1 keeps just 904 of its 4096 bytes,
		// so it has to be stored anew in its shorter form.
		ASSERT_EQ(block->SetSize(5000), nullptr);
		ASSERT_EQ(block->Flush(false), nullptr);
		EXPECT_EQ(file->GetSize(), Paged(block)->GetStoredSize());
		// Dropped before reopening, so the comparison sees what reached the file and not pages
		// held in the old object.
		block.reset();
		ASSERT_EQ(codec.open(block, file, 0), nullptr);
		bytes.resize(5000);
		EXPECT_EQ(Content(block), bytes);
	}
}

// Growth adds table entries at the end; a page that then shrinks shifts the
// bytes behind it, table included, which must still lie inside the block.
TEST(PageCompressBlock, TableAtTheEndKeepsRoomAfterGrowth)
{
	const Codec& codec = kCodecs[3];
	RCPtr<CMemBlock> file = Store(codec, Bytes(1000, false), 1024);
	RCPtr<IBlock> block;
	ASSERT_EQ(codec.open(block, file, 0), nullptr);
	// Goes from one page of 1024 to five, so the table needs four more entries.
	ASSERT_EQ(block->SetSize(5000), nullptr);
	std::vector<uint8_t> bytes = Bytes(5000, true);
	ASSERT_EQ(block->Write(0, bytes.data(), 1000), nullptr); // page 0, now compressible
	// Starts inside page 0, whose last 24 bytes are new, and runs on through the other four pages.
	ASSERT_EQ(block->Write(1000, bytes.data() + 1000, 4000), nullptr);
	ASSERT_EQ(block->Flush(false), nullptr);
	EXPECT_EQ(file->GetSize(), Paged(block)->GetStoredSize());
	block.reset();
	ASSERT_EQ(codec.open(block, file, 0), nullptr);
	EXPECT_EQ(Content(block), bytes);
}

// Random writes and resizes against a plain vector: stored lengths change,
// pages shift, the table moves; with IO workers, while pages are in flight.
TEST(PageCompressBlock, RandomEditsMatchAPlainBuffer)
{
	for (int32_t workers : {0, 3})
	for (bool inMemory : {true, false})
	for (const Codec& codec : kCodecs) {
		SCOPED_TRACE(testing::Message() << codec.name << (inMemory ? "" : ", file without a memory pointer")
										<< ", IO workers " << workers);
		IOWorkers io(workers);
		// The same seed for each combination replays the same edits, so a failure can be put down
		// to the codec, the file or the workers.
		std::mt19937 rng(7);
		RCPtr<CMemBlock> file = inMemory ? new CMemBlock() : new NoPointerBlock();
		RCPtr<IBlock> block;
		ASSERT_EQ(codec.create(block, file, 1024, 0), nullptr);
		std::vector<uint8_t> expect;
		for (int step = 0; step < 300; ++step) {
			// One step in ten resizes, one in ten reopens, and the rest write.
			uint32_t op = rng() % 10;
			if (op == 0) {
				size_t n = rng() % 12000;
				ASSERT_EQ(block->SetSize(n), nullptr);
				size_t old = expect.size();
				expect.resize(n);
				// Grown bytes are undefined until written: define them.
				if (n > old) {
					// Written at once because expect.resize fills with zeros, which the block does
					// not promise for its own new bytes.
					std::vector<uint8_t> fill = Bytes(n - old, rng() & 1, step);
					ASSERT_EQ(block->Write(old, fill.data(), fill.size()), nullptr);
					std::copy(fill.begin(), fill.end(), expect.begin() + old);
				}
			} else if (op == 1) {
				ASSERT_EQ(block->Flush(false), nullptr);
				block.reset();
				ASSERT_EQ(codec.open(block, file, 0), nullptr);
			} else if (!expect.empty()) {
				size_t pos = rng() % expect.size();
				// The + 1 lets a write end exactly at the size: with 100 bytes left, n runs from 0
				// to 100. At most 2999 bytes can still touch four pages of 1024.
				size_t n = rng() % std::min<size_t>(expect.size() - pos + 1, 3000);
				std::vector<uint8_t> data = Bytes(n, rng() & 1, step);
				ASSERT_EQ(block->Write(pos, data.data(), n), nullptr);
				std::copy(data.begin(), data.end(), expect.begin() + pos);
			}
			ASSERT_EQ(block->GetSize(), expect.size());
		}
		EXPECT_EQ(Content(block), expect);
		ASSERT_EQ(block->Flush(false), nullptr);
		block.reset();
		ASSERT_EQ(codec.open(block, file, 0), nullptr);
		EXPECT_EQ(Content(block), expect);
	}
}

// A writer that grows the block half a page at a time (as the persist
// streams do) stores the same bytes whether its pages are compressed by the
// IO workers or by itself, also when it goes back into a page in flight.
TEST(PageCompressBlock, PagesCompressedByTheIOWorkersAreStoredInOrder)
{
	constexpr uint32_t kPage = 4096;
	const std::vector<uint8_t> bytes = Bytes(kPage * 21 + 300, true, 5);
	const std::vector<uint8_t> noise = Bytes(kPage, false, 9);
	for (const Codec& codec : kCodecs) {
		SCOPED_TRACE(codec.name);
		std::vector<uint8_t> stored[2];
		for (int32_t workers : {0, 3}) {
			IOWorkers io(workers);
			RCPtr<CMemBlock> file = new CMemBlock();
			RCPtr<IBlock> block;
			ASSERT_EQ(codec.create(block, file, kPage, 0), nullptr);
			std::vector<uint8_t> expect = bytes;
			// Each page is completed by its second half, so after the step at kPage * 12 pages 0
			// to 11 are full and page 12 is half written.
			for (size_t at = 0; at < bytes.size(); at += kPage / 2) {
				const size_t n = std::min<size_t>(kPage / 2, bytes.size() - at);
				ASSERT_EQ(block->SetSize(at + n), nullptr);
				ASSERT_EQ(block->Write(at, bytes.data() + at, n), nullptr);
				if (at == kPage * 12) { // page 10 may still be in flight
					// Changes 4 bytes inside a finished page, which must keep its other bytes
					// whether or not a worker still has it.
					ASSERT_EQ(block->Write(kPage * 10 + 7, "back", 4), nullptr);
					memcpy(expect.data() + kPage * 10 + 7, "back", 4);
				}
				if (at == kPage * 14) { // a whole raw page over one that may be in flight
					ASSERT_EQ(block->Write(kPage * 13, noise.data(), kPage), nullptr);
					std::copy(noise.begin(), noise.end(), expect.begin() + kPage * 13);
				}
			}
			ASSERT_EQ(block->Flush(false), nullptr);
			EXPECT_EQ(Content(block), expect);
			// Slot 0 is the run without workers, slot 1 the run with 3. Taken after the flush, so
			// no page is still on its way.
			stored[workers != 0] = Content(file);
		}
		// Compares the stored files and not just their content: page order, offsets and compressed
		// bytes may not depend on which thread finished first.
		EXPECT_EQ(stored[0], stored[1]);
	}
}

// Whole pages are decoded outside the block's lock: readers of one block at
// once, through whole pages, spans of pages and parts of pages, each get the
// stored bytes, while a writer puts back bytes that were there.
TEST(PageCompressBlock, ConcurrentReadersGetTheStoredBytes)
{
	constexpr uint32_t kPage = 4096;
	std::vector<uint8_t> bytes = Bytes(kPage * 24 + 500, true, 3);
	const std::vector<uint8_t> noise = Bytes(kPage, false, 4);
	std::copy(noise.begin(), noise.end(), bytes.begin() + kPage * 5); // one page stored raw
	for (const Codec& codec : kCodecs) {
		for (bool inMemory : {true, false}) {
			SCOPED_TRACE(testing::Message() << codec.name << (inMemory ? "" : ", no pointer"));
			RCPtr<CMemBlock> stored = Store(codec, bytes, kPage);
			RCPtr<CMemBlock> file = inMemory ? new CMemBlock() : new NoPointerBlock();
			ASSERT_EQ(file->SetSize(stored->GetSize()), nullptr);
			// Store needs no special file, so the stored bytes are made once in a plain memory
			// block and copied into the kind under test.
			ASSERT_EQ(file->Write(0, stored->GetPtr(), stored->GetSize()), nullptr);
			RCPtr<IBlock> block;
			ASSERT_EQ(codec.open(block, file, 0), nullptr);

			struct Span {
				uint64_t at, n;
			};
			// In order: one whole page; pages 4 to 6 with the raw one in the middle; the short
			// last page; a span from inside page 7 to inside page 9; pages 12 to the end;
			// everything.
			const Span spans[] = {{0, kPage}, {kPage * 4, kPage * 3}, {kPage * 24, 500}, {kPage * 7 + 100, kPage * 2},
								  {kPage * 12, kPage * 12 + 500}, {0, kPage * 24 + 500}};
			// Each reader writes just its own element and the results are looked at after the
			// joins, so no lock is needed. The elements must stay separate objects, which
			// std::vector<bool> would not give.
			bool same[4] = {true, true, true, true};
			std::vector<std::thread> readers;
			for (int r = 0; r < 4; ++r)
				readers.emplace_back([&, r] {
					std::vector<uint8_t> got;
					for (int round = 0; round < 40; ++round) {
						// Adding r makes the readers start on different spans.
						const Span& span = spans[(round + r) % std::size(spans)];
						// Cleared each round, so that bytes left from an earlier read cannot pass
						// for this one.
						got.assign(span.n, 0);
						same[r] = same[r] && !block->Read(span.at, got.data(), span.n) &&
								  std::equal(got.begin(), got.end(), bytes.begin() + span.at);
					}
				});
			// The 20 bytes equal those already stored, so a reader's expected content holds at any
			// moment, yet each write still goes through a partial page.
			for (int round = 0; round < 40; ++round)
				EXPECT_EQ(block->Write(kPage * (round % 24) + 10, bytes.data() + kPage * (round % 24) + 10, 20), nullptr);
			for (std::thread& reader : readers)
				reader.join();
			for (bool ok : same)
				EXPECT_TRUE(ok);
			EXPECT_EQ(Content(block), bytes);
		}
	}
}

TEST(PageCompressBlock, BadCreationArgumentsAreRefused)
{
	struct Case {
		// 300 is not a multiple of 256, flags of 256 do not fit in the low byte, 0 is no page
		// size, and 0x1000100 is one step of 256 above 16 MiB.
		uint32_t pageSize, flags;
	} cases[] = {{300, 0}, {256, 256}, {0, 0}, {0x1000100, 0}}; // pages stay at 16 MiB or below
	for (const Case& c : cases) {
		RCPtr<CMemBlock> file = new CMemBlock();
		// Starts out non-null to show that a refused creation clears the output pointer.
		RCPtr<IBlock> block = file.get();
		EXPECT_EQ(MOR::CreateZstdBlock(block, file, c.pageSize, c.flags, 1), MOR::kInvalidFormat) << c.pageSize;
		EXPECT_EQ(block.get(), nullptr);
	}
}

// Each case damages a valid two-page stored block (page 4096, 8000 bytes).
TEST(PageCompressBlock, DamagedHeadersAndTablesAreRefused)
{
	struct Case {
		const char* what;
		std::function<void(IBlock*)> damage;
		// True where header and table alone show the damage. A page's length and content are
		// checked when it is read, so those two cases open and then fail in Read.
		bool failsOnOpen;
	} cases[] = {
		{"too short", [](IBlock* f) { ASSERT_EQ(f->SetSize(11), nullptr); }, true},
		{"page word 0", [](IBlock* f) { PutU32(f, 8, 0); }, true},
		{"flags only", [](IBlock* f) { PutU32(f, 8, 0x17); }, true},
		{"other codec", [](IBlock* f) { PutU32(f, 0, MOR::kSignatureZstd); }, true},
		{"first entry moved", [](IBlock* f) { PutU32(f, 12, 24); }, true},
		{"entry past the end", [](IBlock* f) { PutU32(f, 16, uint32_t(f->GetSize() + 1)); }, true},
		{"entries out of order", [](IBlock* f) { PutU32(f, 16, 19); }, true},
		{"table larger than the block", [](IBlock* f) { PutU32(f, 4, 0xFFFFFFFF); }, true},
		// A tiny file claiming 1.5 GiB pages made its reader allocate 3 GiB.
		{"page of gigabytes", [](IBlock* f) { PutU32(f, 8, 0x60000000); }, true},
		{"page longer than a page", [](IBlock* f) { ASSERT_EQ(f->SetSize(f->GetSize() + 5000), nullptr); }, false},
		{"corrupt page", [](IBlock* f) { PutU32(f, U32At(f, 12), 0xFFFFFFFF); }, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// The intact file has its first page at 20, with table entries at 12 and 16. That makes 24
		// a wrong first entry, and 19 a second entry that lies before the first.
		RCPtr<CMemBlock> file = Store(kCodecs[0], Bytes(8000, true), 4096);
		c.damage(file);
		RCPtr<IBlock> block;
		const char* err = MOR::OpenLZ4Block(block, file);
		if (c.failsOnOpen) {
			EXPECT_EQ(err, MOR::kInvalidFormat);
			EXPECT_EQ(block.get(), nullptr);
			continue;
		}
		ASSERT_EQ(err, nullptr);
		std::vector<uint8_t> out(8000);
		EXPECT_EQ(block->Read(0, out.data(), out.size()), MOR::kInvalidFormat);
	}
}

TEST(PageCompressBlock, ReadsAndWritesStayInsideTheSize)
{
	RCPtr<CMemBlock> file = Store(kCodecs[0], Bytes(1000, true), 256);
	RCPtr<IBlock> block;
	ASSERT_EQ(MOR::OpenLZ4Block(block, file), nullptr);
	uint8_t buffer[8] = {};
	EXPECT_EQ(block->Read(996, buffer, 4), nullptr);
	EXPECT_EQ(block->Read(997, buffer, 4), MOR::kBlockError);
	EXPECT_EQ(block->Write(997, buffer, 4), MOR::kBlockError);
	// 1 + ~0 wraps to 0, so the range must not be checked by its sum; the buffer has just 8 bytes
	// to give.
	EXPECT_EQ(block->Write(1, buffer, ~0ull), MOR::kBlockError);
	EXPECT_EQ(block->GetSize(), 1000u);
	EXPECT_EQ(block->SetSize(0x100000000ull), MOR::kBlockError); // the header holds 32 bits
}

namespace {
// Stands in as an opener by its address; the table tests compare pointers and do not call it.
const char* FakeOpener(RCPtr<IBlock>&, IBlock*, uint32_t) { return "fake"; }
} // namespace

TEST(BlockCodecTable, HoldsFiveCodecsAndRecognisesThemByTheirFirstBytes)
{
	MOR::CBlockCodecTable table;
	RCPtr<CMemBlock> file = Store(kCodecs[2], Bytes(100, true), 256);
	uint32_t signature = 0;
	EXPECT_EQ(table.Recognise(file, &signature), nullptr); // empty table
	table.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
	table.Register(MOR::kSignatureZstd, FakeOpener);
	table.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock); // replaces
	// LZ4 and Zstd take two places, since registering Zstd again replaced its entry; 1, 2 and 3
	// fill the table and 4 finds no room.
	for (uint32_t s = 1; s <= 4; ++s)
		table.Register(s, FakeOpener);
	EXPECT_EQ(table.Count(), 5);
	EXPECT_EQ(table.Find(4), nullptr); // the sixth was dropped
	EXPECT_EQ(table.Find(3), FakeOpener);
	EXPECT_EQ(table.Recognise(file, &signature), MOR::OpenZstdBlock);
	EXPECT_EQ(signature, MOR::kSignatureZstd);
	// Three bytes are too few for a 4-byte signature, so the answer is null and not an error.
	ASSERT_EQ(file->SetSize(3), nullptr);
	EXPECT_EQ(table.Recognise(file, &signature), nullptr);
	RCPtr<CMemBlock> plain = new CMemBlock();
	ASSERT_EQ(plain->SetSize(8), nullptr);
	memcpy(plain->GetPtr(), "PLAIN...", 8);
	EXPECT_EQ(table.Recognise(plain, &signature), nullptr);
}
