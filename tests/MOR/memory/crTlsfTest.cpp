#include "MOR/memory/crTlsf.h"

#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// Hands out regions from the system heap and records every call; refuses
// once its budget of regions is spent.
struct Log {
	std::vector<size_t> requests;
	std::vector<std::pair<void*, size_t>> given, released;
	bool deleted = false;
};

class TestProvider final : public MOR::MemoryBlockProvider {
public:
	TestProvider(Log& log, int budget, size_t extra = 0) : m_log(log), m_budget(budget), m_extra(extra) {}
	~TestProvider() override { m_log.deleted = true; }
	void Allocate(void*& address, size_t& size) override
	{
		m_log.requests.push_back(size);
		if (m_budget-- <= 0) {
			address = nullptr;
			size = 0;
			return;
		}
		size += m_extra;
		address = aligned_alloc(16, (size + 15) & ~size_t(15));
		m_log.given.push_back({address, size});
	}
	void Release(void* address, size_t size) override
	{
		m_log.released.push_back({address, size});
		free(address);
	}

private:
	Log& m_log;
	int m_budget;
	size_t m_extra;
};

TEST(TlsfAllocator, TakesItsControlRegionFirstAndGivesEveryRegionBack)
{
	Log log;
	{
		MOR::TlsfAllocator heap(new TestProvider(log, 10, 4096));
		ASSERT_EQ(log.requests, std::vector<size_t>{MOR::tlsf::kControlSize});
		void* small = heap.Alloc(100, 8); // fits the rest of the first region
		EXPECT_EQ(log.requests.size(), 1u);
		void* big = heap.Alloc(100000, 0);
		ASSERT_TRUE(small && big);
		EXPECT_EQ(heap.RegionCount(), 2u);
		heap.Free(small);
		heap.Free(big);
	}
	EXPECT_EQ(log.released, log.given);
	EXPECT_TRUE(log.deleted);
}

TEST(TlsfAllocator, AnOversizedRequestAsksTheProviderOnceForTheFormulaSize)
{
	struct Case {
		size_t size, alignment;
		int budget;
		bool served;
	} cases[] = {
		{100000, 0, 2, true},   // (8 + size + 8) * 5 / 4 + 16
		{100000, 4096, 2, true}, // the alignment replaces the first 8
		{100000, 0, 1, false},  // a refusing provider: null, no second request
	};
	for (const Case& c : cases) {
		Log log;
		MOR::TlsfAllocator heap(new TestProvider(log, c.budget));
		void* p = heap.Alloc(c.size, c.alignment);
		size_t expected = ((std::max<size_t>(c.alignment, 8) + c.size + 8) * 5 / 4) + 16;
		ASSERT_EQ(log.requests.size(), 2u) << c.alignment;
		EXPECT_EQ(log.requests[1], expected);
		EXPECT_EQ(p != nullptr, c.served);
		if (p && c.alignment) {
			EXPECT_EQ(uintptr_t(p) % c.alignment, 0u);
		}
		heap.Free(p);
	}
	// A small aligned request gets a region with room for its alignment gap.
	Log log;
	MOR::TlsfAllocator heap(new TestProvider(log, 2));
	void* p = heap.Alloc(180, 64);
	EXPECT_TRUE(p);
	EXPECT_EQ(log.requests.size(), 2u);
	heap.Free(p);
}

TEST(TlsfAllocator, BlockSizesFollowTheRequestRounding)
{
	Log log;
	MOR::TlsfAllocator heap(new TestProvider(log, 1, 1 << 20));
	struct Case {
		size_t size, usable; // 0 = fails
	} cases[] = {{0, 0}, {1, 24}, {24, 24}, {25, 32}, {1000, 1000}, {1001, 1008}, {size_t(1) << 32, 0}};
	for (const Case& c : cases) {
		void* p = heap.Alloc(c.size, 0);
		EXPECT_EQ(heap.UsableSize(p), c.usable) << c.size;
		heap.Free(p);
	}
	EXPECT_EQ(heap.UsableSize(nullptr), 0u);
}

TEST(TlsfAllocator, CommonOperationsOfTheInterface)
{
	Log log;
	MOR::TlsfAllocator heap(new TestProvider(log, 1, 1 << 16));
	auto* zero = static_cast<unsigned char*>(heap.Calloc(3, 40));
	ASSERT_TRUE(zero);
	EXPECT_EQ(uintptr_t(zero) % 16, 0u);
	EXPECT_GE(heap.UsableSize(zero), 120u);
	for (int i = 0; i < 120; ++i)
		ASSERT_EQ(zero[i], 0) << i;

	memset(zero, 0xAB, 120);
	auto* moved = static_cast<unsigned char*>(heap.ReallocAligned(zero, 40, 64));
	ASSERT_TRUE(moved);
	EXPECT_EQ(uintptr_t(moved) % 64, 0u);
	for (int i = 0; i < 40; ++i)
		ASSERT_EQ(moved[i], 0xAB) << i;
	heap.Free(moved);

	void* fresh = heap.ReallocAligned(nullptr, 50, 32);
	EXPECT_EQ(uintptr_t(fresh) % 32, 0u);
	heap.Free(fresh);
}

TEST(TlsfAllocator, FreedNeighboursMergeBackIntoOneBlock)
{
	Log log;
	MOR::TlsfAllocator heap(new TestProvider(log, 1, 64 * 1024));
	std::vector<void*> blocks;
	while (void* p = heap.Alloc(200, 0))
		blocks.push_back(p);
	ASSERT_GT(blocks.size(), 200u);
	// Free in an order that merges with the previous, the next and both.
	for (size_t i = 0; i < blocks.size(); i += 2)
		heap.Free(blocks[i]);
	for (size_t i = 1; i < blocks.size(); i += 2)
		heap.Free(blocks[i]);
	void* whole = heap.Alloc(60 * 1024, 0);
	EXPECT_TRUE(whole);
	EXPECT_EQ(log.requests.size(), 2u); // the one refused growth while filling
	heap.Free(whole);
}

TEST(TlsfAllocator, ReallocGrowsInPlaceIntoAFreeNeighbourAndFreesOnZero)
{
	Log log;
	MOR::TlsfAllocator heap(new TestProvider(log, 1, 1 << 16));
	char* a = static_cast<char*>(heap.Alloc(64, 0));
	char* b = static_cast<char*>(heap.Alloc(64, 0));
	char* c = static_cast<char*>(heap.Alloc(64, 0));
	memset(a, 'a', 64);
	heap.Free(b);
	EXPECT_EQ(heap.Realloc(a, 120), a);
	EXPECT_EQ(std::string(a, 64), std::string(64, 'a'));
	char* d = static_cast<char*>(heap.Realloc(a, 4000)); // c is in the way: moves
	ASSERT_TRUE(d && d != a);
	EXPECT_EQ(std::string(d, 64), std::string(64, 'a'));
	EXPECT_EQ(heap.Realloc(d, 0), nullptr);
	EXPECT_EQ(heap.Realloc(c, size_t(1) << 32), nullptr); // too large: c stays
	heap.Free(c);
}

// Random allocations, resizes and frees against a record of what each block
// holds: blocks never overlap and keep their bytes.
TEST(TlsfAllocator, RandomUseKeepsEveryBlocksBytes)
{
	Log log;
	MOR::TlsfAllocator heap(new TestProvider(log, 100));
	struct Live {
		unsigned char* p;
		size_t size;
		unsigned char fill;
	};
	std::vector<Live> live;
	std::mt19937 rng(7);
	auto check = [](const Live& l) {
		for (size_t i = 0; i < l.size; ++i)
			if (l.p[i] != l.fill)
				return false;
		return true;
	};
	for (int step = 0; step < 20000; ++step) {
		int op = rng() % 3;
		if (op == 0 || live.empty()) {
			size_t size = 1 + rng() % (rng() % 8 ? 300 : 20000);
			size_t alignment = rng() % 4 ? 0 : size_t(8) << (rng() % 7);
			auto* p = static_cast<unsigned char*>(heap.Alloc(size, alignment));
			ASSERT_TRUE(p) << size << " at " << alignment << " after " << log.requests.size() << " regions";
			if (alignment) {
				ASSERT_EQ(uintptr_t(p) % alignment, 0u);
			}
			unsigned char fill = static_cast<unsigned char>(rng());
			memset(p, fill, size);
			live.push_back({p, size, fill});
		} else {
			size_t i = rng() % live.size();
			ASSERT_TRUE(check(live[i])) << step;
			if (op == 1) {
				heap.Free(live[i].p);
				live[i] = live.back();
				live.pop_back();
			} else {
				size_t size = 1 + rng() % 5000;
				auto* p = static_cast<unsigned char*>(heap.Realloc(live[i].p, size));
				ASSERT_TRUE(p);
				live[i].p = p;
				live[i].size = std::min(live[i].size, size);
				ASSERT_TRUE(check(live[i])) << step;
				memset(p, live[i].fill, size);
				live[i].size = size;
			}
		}
	}
	for (const Live& l : live) {
		EXPECT_TRUE(check(l));
		heap.Free(l.p);
	}
}

TEST(TlsfAllocator, ThreadSafeSwitchSerialisesUse)
{
	Log log;
	MOR::TlsfAllocator heap(new TestProvider(log, 1, 8 << 20));
	heap.SetThreadSafe(true);
	std::atomic<int> bad{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&, t] {
			std::vector<unsigned char*> mine;
			for (int i = 0; i < 5000; ++i) {
				auto* p = static_cast<unsigned char*>(heap.Alloc(16 + i % 200, 0));
				ASSERT_TRUE(p);
				memset(p, t, 16);
				mine.push_back(p);
				if (i % 3 == 0) {
					for (int k = 0; k < 16; ++k)
						bad += mine.front()[k] != t;
					heap.Free(mine.front());
					mine.erase(mine.begin());
				}
			}
			for (auto* p : mine)
				heap.Free(p);
		});
	for (auto& t : threads)
		t.join();
	EXPECT_EQ(bad, 0);
}

TEST(Tlsf, PoolsOutsideTheLimitsOnlyPrintAMessage)
{
	alignas(16) static char memory[MOR::tlsf::kControlSize + 256];
	MOR::tlsf::Heap heap = MOR::tlsf::Create(memory);
	char* pool = memory + MOR::tlsf::kControlSize;
	testing::internal::CaptureStdout();
	EXPECT_EQ(MOR::tlsf::AddPool(heap, pool + 1, 100), nullptr);
	EXPECT_EQ(MOR::tlsf::AddPool(heap, pool, 39), nullptr);
	EXPECT_EQ(MOR::tlsf::Create(memory + 4), nullptr);
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
			  "tlsf_add_pool: Memory must be aligned by 8 bytes.\n"
			  "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n"
			  "tlsf_create: Memory must be aligned to 8 bytes.\n");
	EXPECT_EQ(MOR::tlsf::AddPool(heap, pool, 40), pool);
	void* p = MOR::tlsf::Malloc(heap, 24);
	EXPECT_EQ(p, pool + 8);
	EXPECT_EQ(MOR::tlsf::Malloc(heap, 8), nullptr); // the one block is taken
}

// A heap over one small pool, its one free block's size known (the memory
// it lies on filled with bytes that are no headers).
class TlsfRuns : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_heap = MOR::tlsf::CreateWithPool(m_memory, sizeof m_memory);
		ASSERT_TRUE(m_heap);
		void* whole = MOR::tlsf::Malloc(m_heap, 900);
		ASSERT_TRUE(whole);
		m_poolBlock = MOR::tlsf::BlockSize(whole);
		std::memset(whole, 0xA5, m_poolBlock);
		MOR::tlsf::Free(m_heap, whole);
	}

	alignas(16) char m_memory[MOR::tlsf::kControlSize + 1024];
	MOR::tlsf::Heap m_heap = nullptr;
	size_t m_poolBlock = 0;
};

// A run is cut from one free block as consecutive blocks of the size, each
// freed as any block; a run no free block holds takes nothing.
TEST_F(TlsfRuns, RunsAreConsecutiveBlocksThatFreeBackIntoOnePool)
{
	void* blocks[6] = {};
	EXPECT_EQ(MOR::tlsf::MallocRun(m_heap, m_poolBlock, 2, blocks), 0u);
	EXPECT_EQ(MOR::tlsf::MallocRun(m_heap, 0, 2, blocks), 0u);
	ASSERT_EQ(MOR::tlsf::MallocRun(m_heap, 37, 6, blocks), 6u);
	for (int i = 0; i < 6; ++i) {
		EXPECT_EQ(MOR::tlsf::BlockSize(blocks[i]), 40u);
		if (i) {
			EXPECT_EQ(static_cast<char*>(blocks[i]) - static_cast<char*>(blocks[i - 1]), 48);
		}
		std::memset(blocks[i], i + 1, 40);
	}
	for (int i = 0; i < 6; ++i)
		EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[39], i + 1);
	// The rest after the run is still free, and the run's blocks merge back.
	void* after = MOR::tlsf::Malloc(m_heap, 64);
	EXPECT_GT(after, blocks[5]);
	for (int i : {3, 0, 5, 1, 4, 2})
		MOR::tlsf::Free(m_heap, blocks[i]);
	MOR::tlsf::Free(m_heap, after);
	void* whole = MOR::tlsf::Malloc(m_heap, m_poolBlock);
	EXPECT_TRUE(whole);
	MOR::tlsf::Free(m_heap, whole);
}

// A run whose inner headers are left to the caller: written as the blocks
// are reached (the ones not reached before a free), the blocks free back
// into the whole pool as a run cut with its headers does.
TEST_F(TlsfRuns, RunsWithInnerHeadersWrittenLaterFreeBackIntoOnePool)
{
	void* blocks[6] = {};
	size_t header = 0;
	ASSERT_EQ(MOR::tlsf::MallocRun(m_heap, 37, 6, blocks, &header), 6u);
	// Blocks 0 and 1 handed on: block 1's and block 2's headers are written.
	MOR::tlsf::CutRunBlock(blocks[1], header);
	MOR::tlsf::CutRunBlock(blocks[2], header);
	EXPECT_EQ(MOR::tlsf::BlockSize(blocks[0]), 40u);
	EXPECT_EQ(MOR::tlsf::BlockSize(blocks[1]), 40u);
	EXPECT_EQ(MOR::tlsf::BlockSize(blocks[5]), 40u);
	std::memset(blocks[0], 1, 40);
	std::memset(blocks[1], 2, 40);
	MOR::tlsf::Free(m_heap, blocks[0]);
	// The rest go back: their headers first.
	for (int i : {3, 4})
		MOR::tlsf::CutRunBlock(blocks[i], header);
	for (int i : {5, 4, 1, 3, 2})
		MOR::tlsf::Free(m_heap, blocks[i]);
	void* whole = MOR::tlsf::Malloc(m_heap, m_poolBlock);
	EXPECT_TRUE(whole);
	MOR::tlsf::Free(m_heap, whole);
}

int g_outOfMemoryCalls = 0;
// Registered once, as the engine's modules do: the list lives for the process.
VEX::CallbackRegistration<VEX::VoidCallback> s_countOutOfMemory(VEX::OutOfMemoryCallbacks, "test",
																 [] { ++g_outOfMemoryCalls; });

TEST(ObjectPool, CountsEachBlockWithItsHeaderAndCallsOutOfMemoryOnFailure)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	int64_t before = MOR::ObjectPoolFreeBytes();
	void* p = MOR::ObjectPoolAlloc(1, 0);
	ASSERT_TRUE(p);
	// A 24-byte block and its header, or a free fragment left by other tests'
	// permanent blocks that is too small to split (under two minimum blocks).
	EXPECT_GE(before - MOR::ObjectPoolFreeBytes(), 32);
	EXPECT_LT(before - MOR::ObjectPoolFreeBytes(), 64);
	void* q = MOR::ObjectPoolAlloc(100, 256);
	EXPECT_EQ(uintptr_t(q) % 256, 0u);
	MOR::ObjectPoolFree(p);
	MOR::ObjectPoolFree(q);
	MOR::ObjectPoolFree(nullptr);
	EXPECT_EQ(MOR::ObjectPoolFreeBytes(), before);

	g_outOfMemoryCalls = 0;
	EXPECT_EQ(MOR::ObjectPoolAlloc(size_t(1) << 31, 0), nullptr);
	EXPECT_EQ(MOR::ObjectPoolAlloc(0, 0), nullptr);
	EXPECT_EQ(g_outOfMemoryCalls, 2);
	EXPECT_EQ(MOR::ObjectPoolFreeBytes(), before);
}

// A freed record waits for the next record of its size; when the heap cannot
// serve a request, the waiting blocks go back to it first, so a pool filled
// with records and emptied again still serves a large block.
TEST(ObjectPool, FreedRecordsServeTheirSizeAndGoBackWhenTheHeapRunsShort)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	const int64_t before = MOR::ObjectPoolFreeBytes();
	constexpr size_t kLarge = 64 << 10;
	std::vector<void*> large, small;
	while (void* p = MOR::ObjectPoolAlloc(kLarge, 8))
		large.push_back(p);
	ASSERT_FALSE(large.empty());
	MOR::ObjectPoolFree(large.back());
	large.pop_back();
	while (void* p = MOR::ObjectPoolAllocRecord(200))
		small.push_back(p);
	ASSERT_GE(small.size(), kLarge / 208);
	for (void* p : small)
		MOR::ObjectPoolFreeRecord(p);
	// Two records of the freed size take listed blocks.
	void* first = MOR::ObjectPoolAllocRecord(200);
	void* second = MOR::ObjectPoolAllocRecord(200);
	EXPECT_TRUE(first && second);
	MOR::ObjectPoolFreeRecord(first);
	MOR::ObjectPoolFreeRecord(second);
	void* whole = MOR::ObjectPoolAlloc(kLarge, 8);
	EXPECT_TRUE(whole);
	MOR::ObjectPoolFree(whole);
	for (void* p : large)
		MOR::ObjectPoolFree(p);
	EXPECT_EQ(MOR::ObjectPoolFreeBytes(), before);
}

// Freed records come back last freed first, each to a request of its block
// size (requests that round to the same block share a list), and the free
// count follows every step. Blocks the heap handed out with a tail too small
// to cut are of another size and wait in another list: they are set aside.
TEST(ObjectPool, FreedRecordsComeBackLastFreedFirstForTheirBlockSize)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	const int64_t before = MOR::ObjectPoolFreeBytes();
	struct Case {
		size_t size, sameBlock, block;
	} const cases[] = {{72, 65, 72}, {1, 8, MOR::tlsf::kMinBlock}, {256, 250, 256}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.size);
		std::vector<void*> aside;
		void* blocks[3];
		for (void*& p : blocks) {
			while ((p = MOR::ObjectPoolAllocRecord(c.size)) && MOR::tlsf::UsedBlockSize(p) != c.block)
				aside.push_back(p);
			ASSERT_NE(p, nullptr);
		}
		const int64_t held = MOR::ObjectPoolFreeBytes();
		for (void* p : blocks)
			MOR::ObjectPoolFreeRecord(p);
		EXPECT_EQ(MOR::ObjectPoolFreeBytes(), held + 3 * int64_t(c.block + MOR::tlsf::kBlockOverhead));
		EXPECT_EQ(MOR::ObjectPoolAllocRecord(c.size), blocks[2]);
		EXPECT_EQ(MOR::ObjectPoolAllocRecord(c.sameBlock), blocks[1]);
		EXPECT_EQ(MOR::ObjectPoolAllocRecord(c.size), blocks[0]);
		EXPECT_EQ(MOR::ObjectPoolFreeBytes(), held);
		for (void* p : blocks)
			MOR::ObjectPoolFreeRecord(p);
		for (void* p : aside)
			MOR::ObjectPoolFreeRecord(p);
		EXPECT_EQ(MOR::ObjectPoolFreeBytes(), before);
	}
	MOR::ObjectPoolFreeRecord(nullptr);
	EXPECT_EQ(MOR::ObjectPoolFreeBytes(), before);
}

// A batch hands out blocks of each size from runs and gives the blocks it
// did not hand out back when it ends, or at once when an allocation of its
// thread finds no room.
TEST(ObjectPool, BatchesGiveTheirSpareBlocksBack)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	const int64_t before = MOR::ObjectPoolFreeBytes();
	std::vector<void*> taken;
	int64_t takenBytes = 0;
	{
		MOR::ObjectPoolBatch batch;
		EXPECT_EQ(MOR::ObjectPoolBatch::Current(), &batch);
		// Sizes that come back, and more sizes than the batch keeps runs of.
		for (size_t size : {48, 48, 200, 48, 72, 96, 120, 48, 200, 48, 48, 48, 48, 48, 48})
			taken.push_back(batch.Alloc(size));
		for (void* p : taken) {
			ASSERT_TRUE(p);
			EXPECT_EQ(uintptr_t(p) % 8, 0u);
			takenBytes += int64_t(MOR::tlsf::BlockSize(p) + MOR::tlsf::kBlockOverhead);
		}
		std::vector<void*> sorted = taken;
		std::sort(sorted.begin(), sorted.end());
		EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
		EXPECT_LT(MOR::ObjectPoolFreeBytes(), before - takenBytes); // spares held

		EXPECT_EQ(MOR::ObjectPoolAlloc(size_t(1) << 31, 0), nullptr);
		EXPECT_EQ(MOR::ObjectPoolFreeBytes(), before - takenBytes);
		EXPECT_FALSE(batch.GiveBack());
		void* more = batch.Alloc(48);
		ASSERT_TRUE(more);
		taken.push_back(more);
		takenBytes += int64_t(MOR::tlsf::BlockSize(more) + MOR::tlsf::kBlockOverhead);
	}
	EXPECT_EQ(MOR::ObjectPoolBatch::Current(), nullptr);
	EXPECT_EQ(MOR::ObjectPoolFreeBytes(), before - takenBytes);
	for (void* p : taken)
		MOR::ObjectPoolFree(p);
	EXPECT_EQ(MOR::ObjectPoolFreeBytes(), before);
}

// Threads that allocate and free records, plain blocks and batches at once
// never share a block, and every block comes back: each thread stamps its
// blocks with its own pattern and checks it just before the free.
TEST(ObjectPool, ThreadsAllocatingAndFreeingAtOnceNeverShareABlock)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	const int64_t before = MOR::ObjectPoolFreeBytes();
	constexpr int kThreads = 4, kRounds = 300, kHeld = 64;
	std::atomic<int> damaged{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([&, t] {
			struct Held {
				void* p;
				size_t size;
				bool record;
			};
			std::vector<Held> held;
			uint32_t state = 0x9E3779B9u * uint32_t(t + 1);
			for (int round = 0; round < kRounds; ++round) {
				MOR::ObjectPoolBatch* batch = round % 7 == 0 ? new MOR::ObjectPoolBatch : nullptr;
				for (int i = 0; i < kHeld; ++i) {
					state = state * 1664525u + 1013904223u;
					const size_t size = 8 * (1 + (state >> 24) % 40);
					const bool record = state & 1;
					void* p = batch ? batch->Alloc(size) : record ? MOR::ObjectPoolAllocRecord(size) : MOR::ObjectPoolAlloc(size, 8);
					if (!p)
						continue;
					std::memset(p, 0x11 * (t + 1), size);
					held.push_back({p, size, record});
				}
				delete batch;
				for (const Held& h : held) {
					const auto* bytes = static_cast<const uint8_t*>(h.p);
					for (size_t i = 0; i < h.size; ++i)
						if (bytes[i] != uint8_t(0x11 * (t + 1))) {
							++damaged;
							break;
						}
					if (h.record)
						MOR::ObjectPoolFreeRecord(h.p);
					else
						MOR::ObjectPoolFree(h.p);
				}
				held.clear();
			}
		});
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(damaged.load(), 0);
	EXPECT_EQ(MOR::ObjectPoolFreeBytes(), before);
}

} // namespace
