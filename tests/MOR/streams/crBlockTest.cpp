/*
 * Runs the block classes and the helpers that compare, copy and load blocks against expected byte
 * vectors. Move, compare and copy cases go through both a memory block and a vector-backed block
 * that offers no pointer, so both kinds have to give the same result. Calls report success as a
 * null string and failure as one of the MOR error strings, which EXPECT_EQ compares by address.
 * The static block tests then check how long caller memory is held and when it is handed back.
 */
#include "MOR/streams/crBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include "MOR/memory/crAlloc.h"

using MOR::CMemBlock;
using MOR::IBlock;
using MOR::RCPtr;

namespace {

// A block with no memory pointer, so the chunked paths and the default Move
// run; reads fail from failFrom on.
class FileLikeBlock : public IBlock {
public:
	explicit FileLikeBlock(std::vector<uint8_t> bytes = {}) : m_bytes(std::move(bytes)) {}
	const char* Read(uint64_t pos, void* dst, uint64_t n) override
	{
		// Counted before the range check, so a refused read shows up too; a count of 0 means no
		// read was even tried.
		++m_reads;
		// The second test subtracts so that a huge n cannot wrap: with 100 bytes, pos 1 and n ~0,
		// 99 < n refuses it. pos + n is formed only after both fit. A read that ends exactly at
		// m_failFrom still passes.
		if (pos > m_bytes.size() || m_bytes.size() - pos < n || pos + n > m_failFrom)
			return MOR::kBlockError;
		if (n)
			memcpy(dst, m_bytes.data() + pos, n);
		return nullptr;
	}
	const char* Write(uint64_t pos, const void* src, uint64_t n) override
	{
		if (pos > m_bytes.size() || m_bytes.size() - pos < n)
			return MOR::kBlockError;
		if (n)
			memcpy(m_bytes.data() + pos, src, n);
		return nullptr;
	}
	uint64_t GetSize() override { return m_bytes.size(); }
	const char* SetSize(uint64_t n) override
	{
		m_bytes.resize(n);
		return nullptr;
	}
	const char* Flush(bool) override { return nullptr; }
	void* GetPtr() override { return nullptr; }

	std::vector<uint8_t> m_bytes;
	uint64_t m_failFrom = ~0ull;
	int m_reads = 0;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0)
{
	std::vector<uint8_t> v(n);
	// Within a byte, i * 7 repeats after 256 steps, so i >> 8 is added to tell one stretch from
	// the next: index 0 gives 0, index 256 gives 1.
	for (size_t i = 0; i < n; ++i)
		v[i] = uint8_t(i * 7 + seed + (i >> 8));
	return v;
}

RCPtr<CMemBlock> MemBlockOf(const std::vector<uint8_t>& bytes, uint64_t granularity = 256)
{
	RCPtr<CMemBlock> block = new CMemBlock(granularity);
	EXPECT_EQ(block->SetSize(bytes.size()), nullptr);
	// An empty block has a null pointer, which memcpy must not be given even for zero bytes.
	if (!bytes.empty())
		memcpy(block->GetPtr(), bytes.data(), bytes.size());
	return block;
}

std::vector<uint8_t> Content(IBlock* block)
{
	std::vector<uint8_t> v(block->GetSize());
	EXPECT_EQ(block->Read(0, v.data(), v.size()), nullptr);
	return v;
}

} // namespace

TEST(MemBlock, ReadAndWriteStayInsideTheSize)
{
	auto block = MemBlockOf(Pattern(100));
	struct Case {
		uint64_t pos, n;
		// 97 + 4 is 101, one past the end. An empty range is fine at 100 but not at 101, and 1 +
		// ~0 wraps to 0, so a check on the sum would let it through.
		bool ok;
	} cases[] = {{96, 4, true}, {97, 4, false}, {100, 0, true}, {101, 0, false}, {1, ~0ull, false}, {0, 100, true}};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "pos " << c.pos << " n " << c.n);
		std::vector<uint8_t> expect = Content(block);
		// A refused call gets a 4-byte buffer whatever its n, so it has to fail before touching
		// the buffer.
		std::vector<uint8_t> bytes(c.ok ? c.n : 4, 0xEE);
		if (c.ok)
			std::copy(bytes.begin(), bytes.end(), expect.begin() + c.pos);
		EXPECT_EQ(block->Write(c.pos, bytes.data(), c.n), c.ok ? nullptr : MOR::kBlockError);
		EXPECT_EQ(Content(block), expect);
		EXPECT_EQ(block->Read(c.pos, bytes.data(), c.n), c.ok ? nullptr : MOR::kBlockError);
	}
}

TEST(MemBlock, GrowsByGranularityOnlyPastItsCapacity)
{
	auto block = MemBlockOf({});
	ASSERT_EQ(block->SetSize(300), nullptr);
	void* data = block->GetPtr();
	EXPECT_EQ(block->GetCapacity(), 512u);
	memset(data, 0x5A, 300);
	// 300 was rounded up to two steps of 256, and these sizes all fit in that 512, so neither the
	// pointer nor the capacity may change.
	for (uint64_t n : {100u, 250u, 512u}) {
		ASSERT_EQ(block->SetSize(n), nullptr);
		EXPECT_EQ(block->GetPtr(), data) << n;
		EXPECT_EQ(block->GetCapacity(), 512u);
	}
	EXPECT_EQ(static_cast<uint8_t*>(block->GetPtr())[299], 0x5A); // shrinking kept the bytes

	ASSERT_EQ(block->SetSize(513), nullptr);
	EXPECT_EQ(block->GetCapacity(), 768u);
	EXPECT_EQ(static_cast<uint8_t*>(block->GetPtr())[299], 0x5A); // the copy kept them too

	// Size 0 gives the memory up, so the next growth starts again from a single step of 256.
	ASSERT_EQ(block->SetSize(0), nullptr);
	EXPECT_EQ(block->GetPtr(), nullptr);
	EXPECT_EQ(block->GetCapacity(), 0u);
	ASSERT_EQ(block->SetSize(1), nullptr);
	EXPECT_EQ(block->GetCapacity(), 256u);

	RCPtr<CMemBlock> large = new CMemBlock(0x40000);
	ASSERT_EQ(large->SetSize(0x40001), nullptr);
	EXPECT_EQ(large->GetCapacity(), 0x80000u);
}

TEST(MemBlock, AGrowingWriterReallocatesLogarithmicallyOften)
{
	RCPtr<CMemBlock> block = new CMemBlock(256);
	int reallocations = 0;
	uint64_t capacity = 0;
	// This sets 1024 sizes. Rounding up to the next multiple of 256 alone would change the
	// capacity at each of them, so staying under 40 needs steps that grow with the block.
	for (uint64_t size = 1; size <= (4u << 20); size += 4096) {
		ASSERT_EQ(block->SetSize(size), nullptr);
		if (block->GetCapacity() != capacity) {
			++reallocations;
			capacity = block->GetCapacity();
		}
	}
	EXPECT_LT(reallocations, 40);
}

TEST(MemBlock, ImpossibleSizeFailsAndChangesNothing)
{
	auto block = MemBlockOf(Pattern(10));
	// Rounded up to a multiple of 256, both sizes reach 2^64 and wrap to 0, which must not pass
	// for a small request.
	for (uint64_t n : {~0ull, ~0ull - 100})
		EXPECT_EQ(block->SetSize(n), MOR::kAllocationError) << n;
	EXPECT_EQ(block->GetSize(), 10u);
	EXPECT_EQ(Content(block), Pattern(10));
}

// Both the memory block's Move and the default one behave as memmove.
TEST(Block, MoveActsAsMemmove)
{
	struct Case {
		size_t size;
		uint64_t dst, src, n;
	} cases[] = {{200, 10, 0, 100}, {200, 0, 10, 100}, {200, 50, 50, 100}, {200, 0, 0, 0},
				 {200000, 1000, 0, 150000}, {200000, 0, 1000, 150000}};
	// With dst above src, as in 0 -> 10, a front-to-back copy would overwrite source bytes before
	// reading them; with dst below src, a back-to-front copy would.
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.src << " -> " << c.dst << " n " << c.n << " of " << c.size);
		std::vector<uint8_t> expect = Pattern(c.size);
		memmove(expect.data() + c.dst, expect.data() + c.src, c.n);
		auto mem = MemBlockOf(Pattern(c.size));
		RCPtr<FileLikeBlock> file = new FileLikeBlock(Pattern(c.size));
		EXPECT_EQ(mem->Move(c.dst, c.src, c.n), nullptr);
		EXPECT_EQ(file->Move(c.dst, c.src, c.n), nullptr);
		EXPECT_EQ(Content(mem), expect);
		EXPECT_EQ(file->m_bytes, expect);
	}
}

TEST(Block, MovePastTheSizeFailsBeforeWriting)
{
	// In the first case the source is valid and just the target ends at 201, so m_reads staying 0
	// shows that both ranges are checked before the first read. The last case moves nothing, yet
	// 300 lies past the size.
	for (auto [dst, src, n] : {std::array<uint64_t, 3>{101, 0, 100}, {0, 101, 100}, {0, 0, 201}, {300, 0, 0}}) {
		auto mem = MemBlockOf(Pattern(200));
		RCPtr<FileLikeBlock> file = new FileLikeBlock(Pattern(200));
		EXPECT_EQ(mem->Move(dst, src, n), MOR::kBlockError);
		EXPECT_EQ(file->Move(dst, src, n), MOR::kBlockError);
		EXPECT_EQ(file->m_reads, 0);
		EXPECT_EQ(Content(mem), Pattern(200));
		EXPECT_EQ(file->m_bytes, Pattern(200));
	}
}

TEST(Block, CompareOrdersByLengthThenBytes)
{
	struct Case {
		std::vector<uint8_t> a, b;
		int expect;
	} cases[] = {
		{{9, 9, 9}, {1, 1, 1, 1}, -1},
		{{1, 1, 1, 1}, {9, 9, 9}, 1},
		{{}, {}, 0},
		{{1, 2, 3}, {1, 2, 3}, 0},
		{{1, 2, 3}, {1, 2, 4}, -1},
		{{1, 0xFF, 3}, {1, 2, 3}, 1},
	};
	for (const Case& c : cases) {
		// Starts at a value no case expects, so a result left unset fails.
		int viaMemory = 7, viaReads = 7;
		auto a = MemBlockOf(c.a), b = MemBlockOf(c.b);
		RCPtr<FileLikeBlock> fa = new FileLikeBlock(c.a), fb = new FileLikeBlock(c.b);
		EXPECT_EQ(MOR::CompareBlocks(a, b, &viaMemory), nullptr);
		EXPECT_EQ(MOR::CompareBlocks(fa, fb, &viaReads), nullptr);
		EXPECT_EQ(viaMemory, c.expect);
		EXPECT_EQ(viaReads, c.expect);
	}
	// A difference in the second 256 KiB chunk, and a read that fails.
	std::vector<uint8_t> big = Pattern(600000), other = big;
	other[400000] ^= 1;
	RCPtr<FileLikeBlock> fa = new FileLikeBlock(big), fb = new FileLikeBlock(other);
	int result = 0;
	EXPECT_EQ(MOR::CompareBlocks(fa, fb, &result), nullptr);
	EXPECT_EQ(result, big[400000] < other[400000] ? -1 : 1);
	// The first chunk ends at 262144 and still reads; the second reaches past 300000 and fails
	// before its difference can count.
	fb->m_failFrom = 300000;
	EXPECT_EQ(MOR::CompareBlocks(fa, fb, &result), MOR::kBlockError);
}

TEST(Block, CopyMakesAnExactCopyWhicheverSideIsInMemory)
{
	for (size_t n : {size_t(0), size_t(1000), size_t(0x100000 * 2 + 17)}) {
		SCOPED_TRACE(n);
		std::vector<uint8_t> bytes = Pattern(n, 3);
		RCPtr<IBlock> sources[] = {MemBlockOf(bytes), new FileLikeBlock(bytes)};
		for (IBlock* src : sources) {
			// The targets start with 50 and 5000 bytes, so a copy of 1000 has to grow one and
			// shrink the other.
			RCPtr<IBlock> targets[] = {MemBlockOf(Pattern(50)), new FileLikeBlock(Pattern(5000))};
			for (IBlock* dst : targets) {
				EXPECT_EQ(MOR::CopyBlock(src, dst), nullptr);
				EXPECT_EQ(Content(dst), bytes);
			}
		}
	}
	RCPtr<FileLikeBlock> failing = new FileLikeBlock(Pattern(3 * 0x100000));
	failing->m_failFrom = 0x180000;
	RCPtr<FileLikeBlock> dst = new FileLikeBlock();
	EXPECT_EQ(MOR::CopyBlock(failing, dst), MOR::kBlockError);
	// The failure comes in the second mebibyte; what was copied before it stays in the target.
	EXPECT_TRUE(std::equal(dst->m_bytes.begin(), dst->m_bytes.begin() + 0x100000, failing->m_bytes.begin()));
}

namespace {
// The release function takes no context argument, so its calls are recorded in globals, and a test
// has to reset the count first.
int g_releases;
void* g_releasedData;
uint64_t g_releasedSize;
void CountRelease(void* data, uint64_t size)
{
	++g_releases;
	g_releasedData = data;
	g_releasedSize = size;
}
} // namespace

TEST(StaticMemBlock, KeepsItsSizeAndHandsItsMemoryBackOnce)
{
	uint8_t memory[64] = {};
	g_releases = 0;
	{
		RCPtr<IBlock> block = new MOR::CStaticMemBlock(memory, sizeof memory, CountRelease);
		EXPECT_EQ(block->SetSize(64), nullptr);
		EXPECT_EQ(block->SetSize(65), MOR::kBlockNotSizable);
		EXPECT_EQ(block->SetSize(0), MOR::kBlockNotSizable);
		EXPECT_EQ(block->GetSize(), 64u);
		EXPECT_EQ(block->GetPtr(), memory);
		EXPECT_EQ(block->Write(60, "abcd", 4), nullptr);
		EXPECT_EQ(block->Write(61, "abcd", 4), MOR::kBlockError);
		// The second reference keeps the block alive when the first is dropped; the release comes
		// at the end of the scope.
		RCPtr<IBlock> second = block;
		block.reset();
		EXPECT_EQ(g_releases, 0);
	}
	EXPECT_EQ(g_releases, 1);
	EXPECT_EQ(g_releasedData, memory);
	EXPECT_EQ(g_releasedSize, 64u);
	EXPECT_EQ(memcmp(memory + 60, "abcd", 4), 0);
}

TEST(StaticMemBlock, SizeableMovesItsLogicalSizeWithinTheMemory)
{
	uint8_t memory[32] = {};
	RCPtr<IBlock> block = new MOR::CStaticMemBlockSizeable(memory, sizeof memory);
	EXPECT_EQ(block->GetSize(), 0u);
	EXPECT_EQ(block->Write(28, "wxyz", 4), nullptr); // bounded by the memory
	EXPECT_EQ(block->SetSize(33), MOR::kBlockError);
	EXPECT_EQ(block->SetSize(32), nullptr);
	EXPECT_EQ(block->GetSize(), 32u);
	EXPECT_EQ(block->SetSize(5), nullptr);
	EXPECT_EQ(block->GetSize(), 5u);
	// Still measured against the 32 bytes of memory: 29 + 4 is 33. The logical size plays no part,
	// just as the write at 28 passed at size 0.
	EXPECT_EQ(block->Write(29, "wxyz", 4), MOR::kBlockError);
}

TEST(Block, LoadToMemoryReplacesTheBlockOnlyOnSuccess)
{
	for (size_t n : {size_t(0), size_t(70000)}) {
		RCPtr<FileLikeBlock> file = new FileLikeBlock(Pattern(n));
		// Shares the block with file until the load swaps ref over; the count of 1 below shows
		// that the old reference was dropped.
		RCPtr<IBlock> ref = file.get();
		ASSERT_EQ(MOR::LoadBlockToMemory(ref), nullptr);
		EXPECT_NE(ref.get(), file.get());
		EXPECT_EQ(file->RefCount(), 1);
		EXPECT_EQ(ref->GetSize(), n);
		// Holds for n = 0 as well, unlike a CMemBlock set to size 0.
		EXPECT_NE(ref->GetPtr(), nullptr);
		EXPECT_EQ(Content(ref), Pattern(n));
		EXPECT_EQ(ref->SetSize(n + 1), MOR::kBlockNotSizable);
	}
	RCPtr<FileLikeBlock> failing = new FileLikeBlock(Pattern(100));
	// A read of all 100 bytes ends past 50 and fails, so ref must still name the old block.
	failing->m_failFrom = 50;
	RCPtr<IBlock> ref = failing.get();
	EXPECT_EQ(MOR::LoadBlockToMemory(ref), MOR::kBlockError);
	EXPECT_EQ(ref.get(), failing.get());
}
