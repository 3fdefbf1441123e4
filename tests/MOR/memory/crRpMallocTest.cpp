#include "MOR/memory/crRpMalloc.h"

#include "MOR/memory/crAlloc.h"
#include "MOR/memory/crPageAlloc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using MOR::RpMallocImpl;

namespace {

constexpr size_t kSpan = 65536;

TEST(RpMalloc, RequestsLandInTheirSizeClasses)
{
	struct Case {
		size_t size;
		uint32_t sizeClass; // 0 = do not check
		size_t usable;
		uint32_t spanCount;
	} cases[] = {
		{0, 0, 16, 1},
		{16, 1, 16, 1},
		{17, 2, 32, 1},
		{1000, 63, 1008, 1},
		{1024, 64, 1024, 1},
		{1025, 65, 1536, 1},
		{32256, 125, 32256, 1},
		{32257, RpMallocImpl::kLargeClass, kSpan - 128, 1},
		{63 * kSpan - 128, RpMallocImpl::kLargeClass, 63 * kSpan - 128, 63},
		{63 * kSpan - 127, RpMallocImpl::kHugeClass, 1009 * 4096 - 128, 1009},
	};
	for (const Case& c : cases) {
		void* p = RpMallocImpl::Allocate(c.size);
		ASSERT_TRUE(p) << c.size;
		EXPECT_EQ(uintptr_t(p) % 16, 0u) << c.size;
		EXPECT_EQ(RpMallocImpl::UsableSize(p), c.usable) << c.size;
		MOR::RpBlockInfo info = RpMallocImpl::BlockInfo(p);
		EXPECT_EQ(info.m_sizeClass, c.sizeClass) << c.size;
		EXPECT_EQ(info.m_spanCount, c.spanCount) << c.size;
		memset(p, 0x5A, c.usable); // the whole usable size is ours
		RpMallocImpl::Free(p);
	}
	// Medium classes with as many blocks per span share the larger block.
	void* p = RpMallocImpl::Allocate(31000);
	EXPECT_EQ(RpMallocImpl::UsableSize(p), 32256u);
	RpMallocImpl::Free(p);
}

TEST(RpMalloc, AlignedAllocationsAreAlignedOrFailWithTheErrorCode)
{
	void* p = RpMallocImpl::AlignedAllocate(64, 100);
	EXPECT_EQ(RpMallocImpl::UsableSize(p), 128u);
	EXPECT_EQ(RpMallocImpl::BlockInfo(p).m_blockSize, 128u);
	RpMallocImpl::Free(p);

	struct Failure {
		size_t alignment;
		int error;
	} failures[] = {{3 * 4096, EINVAL}, {48, EINVAL}, {kSpan, EINVAL}};
	for (const Failure& f : failures) {
		errno = 0;
		EXPECT_EQ(RpMallocImpl::AlignedAllocate(f.alignment, 10), nullptr) << f.alignment;
		EXPECT_EQ(errno, f.error) << f.alignment;
	}

	// Inner aligned addresses of small, large and huge blocks free cleanly,
	// and their blocks are handed out again.
	for (size_t alignment = 32; alignment < kSpan; alignment *= 2)
		for (size_t size : {size_t(1), size_t(700), size_t(40000), size_t(5000000)}) {
			std::vector<void*> blocks;
			for (int i = 0; i < 8; ++i) {
				auto* q = static_cast<char*>(RpMallocImpl::AlignedAllocate(alignment, size));
				ASSERT_TRUE(q) << alignment << " " << size;
				ASSERT_EQ(uintptr_t(q) % alignment, 0u) << alignment << " " << size;
				ASSERT_GE(RpMallocImpl::UsableSize(q), size) << alignment << " " << size;
				q[0] = q[size - 1] = 1;
				blocks.push_back(q);
			}
			for (void* q : blocks)
				RpMallocImpl::Free(q);
		}
}

TEST(RpMalloc, ReallocKeepsABlockThatStillFitsAndGrowsByAQuarterAndAnEighth)
{
	char* p = static_cast<char*>(RpMallocImpl::Allocate(1000));
	ASSERT_EQ(RpMallocImpl::UsableSize(p), 1008u);
	memset(p, 'x', 1000);
	EXPECT_EQ(RpMallocImpl::Reallocate(p, 1001), p);
	char* q = static_cast<char*>(RpMallocImpl::Reallocate(p, 1100)); // asks for 1,386
	ASSERT_NE(q, p);
	EXPECT_EQ(RpMallocImpl::UsableSize(q), 1536u);
	EXPECT_EQ(std::string(q, 1000), std::string(1000, 'x'));

	// A large block stays while the new size needs half its room; less moves it.
	// Its room is that of the run that served it, which may hold up to half as
	// many spans again as asked for when the thread's cache has one.
	char* big = static_cast<char*>(RpMallocImpl::Reallocate(q, 4 * kSpan));
	EXPECT_EQ(std::string(big, 1000), std::string(1000, 'x'));
	const size_t room = RpMallocImpl::UsableSize(big);
	ASSERT_GE(room, 4 * kSpan);
	char* kept = static_cast<char*>(RpMallocImpl::Reallocate(big, room / 2));
	EXPECT_EQ(kept, big);
	big = kept; // the block in use, even when it moved
	char* small = static_cast<char*>(RpMallocImpl::Reallocate(big, 2000));
	EXPECT_NE(small, big);
	EXPECT_EQ(std::string(small, 1000), std::string(1000, 'x'));
	EXPECT_EQ(RpMallocImpl::UsableSize(small), 2048u);

	// An inner aligned pointer that still fits moves its bytes to the block start.
	char* aligned = static_cast<char*>(RpMallocImpl::AlignedAllocate(256, 10));
	memcpy(aligned, "abcdefghij", 10);
	char* start = static_cast<char*>(RpMallocImpl::Reallocate(aligned, 10));
	EXPECT_EQ(std::string(start, 10), "abcdefghij");
	RpMallocImpl::Free(start);
	RpMallocImpl::Free(small);
	EXPECT_EQ(RpMallocImpl::Reallocate(nullptr, 10) != nullptr, true);
}

TEST(RpMalloc, TheHeapOfAThreadThatEndsGoesToTheNextNewThread)
{
	// A worker left running by another case can start between the two
	// threads and take the heap first: a few tries keep the case exact.
	int32_t first = 0, second = 0;
	for (int attempt = 0; attempt < 20 && (first == 0 || second != first); ++attempt) {
		std::thread([&] {
			RpMallocImpl::Free(RpMallocImpl::Allocate(100));
			first = RpMallocImpl::CurrentHeapId();
		}).join();
		std::thread([&] {
			RpMallocImpl::ThreadInitialize();
			second = RpMallocImpl::CurrentHeapId();
		}).join();
	}
	EXPECT_GE(first, 2);
	EXPECT_EQ(second, first);
}

// Blocks and large spans freed by another thread come back to their owner:
// rounds of allocating on one thread and freeing on another keep the
// reserved address space flat.
TEST(RpMalloc, BlocksFreedOnAnotherThreadAreReclaimed)
{
	auto round = [] {
		std::thread owner([] {
			// Sized up front: growing it would take runs of spans that no
			// cached single span can serve, and so new mappings.
			std::vector<void*> blocks;
			blocks.reserve(20040);
			for (int i = 0; i < 20000; ++i)
				blocks.push_back(RpMallocImpl::Allocate(i % 7 ? 512 : 3000));
			for (int i = 0; i < 40; ++i)
				blocks.push_back(RpMallocImpl::Allocate(size_t(1 + i % 5) * kSpan));
			// The owner stays alive, so the frees are another heap's.
			std::thread([&] {
				for (void* p : blocks)
					RpMallocImpl::Free(p);
			}).join();
		});
		owner.join();
	};
	// In a process of its own: the reserved bytes are the whole process's,
	// and threads that earlier tests left running would reserve meanwhile.
	const auto run = [&] {
		round();
		round();
		const size_t settled = MOR::PageReservedBytes();
		for (int i = 0; i < 20; ++i)
			round();
		const size_t reserved = MOR::PageReservedBytes();
		if (reserved > settled + (8u << 20)) {
			std::fprintf(stderr, "reserved %zu bytes, settled at %zu\n", reserved, settled);
			std::exit(1);
		}
		std::exit(0);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// Eight threads allocate, hand blocks to each other through a shared pool
// and free them, checking that no block was handed out twice.
TEST(RpMalloc, ManyThreadsShareBlocksWithoutCorruption)
{
	struct Shared {
		std::mutex lock;
		std::vector<std::pair<uint32_t*, uint32_t>> pool;
	} shared;
	std::atomic<int> bad{0};
	auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; ++t)
		threads.emplace_back([&, t] {
			std::mt19937 rng(t);
			std::vector<std::pair<uint32_t*, uint32_t>> mine;
			auto check = [&](const std::pair<uint32_t*, uint32_t>& b) {
				size_t words = RpMallocImpl::UsableSize(b.first) / 4;
				bad += b.first[0] != b.second || b.first[words - 1] != b.second;
			};
			for (int step = 0; std::chrono::steady_clock::now() < stop && step < 400000; ++step) {
				uint32_t r = rng();
				if (r % 3 == 0 || mine.empty()) {
					size_t size = r % 16 ? 8 + r % 600 : 1000 + r % 100000;
					auto* p = static_cast<uint32_t*>(RpMallocImpl::Allocate(size));
					uint32_t tag = uint32_t(step) * 8 + uint32_t(t);
					p[0] = tag;
					p[RpMallocImpl::UsableSize(p) / 4 - 1] = tag;
					mine.push_back({p, tag});
				} else if (r % 3 == 1) {
					check(mine.back());
					RpMallocImpl::Free(mine.back().first);
					mine.pop_back();
				} else {
					std::lock_guard lock(shared.lock);
					if (r & 64 && !shared.pool.empty()) {
						mine.push_back(shared.pool.back());
						shared.pool.pop_back();
					} else {
						shared.pool.push_back(mine.back());
						mine.pop_back();
					}
				}
			}
			for (auto& b : mine) {
				check(b);
				RpMallocImpl::Free(b.first);
			}
		});
	for (auto& t : threads)
		t.join();
	for (auto& b : shared.pool)
		RpMallocImpl::Free(b.first);
	EXPECT_EQ(bad, 0);
}

// Finalising gives back every span that holds no block in use, while blocks
// in use stay valid; the heap starts again on the next allocation. In a
// child process, since it ends the process-wide heap.
TEST(RpMalloc, FinalizeReleasesWhatIsNotInUse)
{
	EXPECT_EXIT(
		{
			std::thread([] {
				std::vector<void*> blocks(20000);
				for (size_t i = 0; i < blocks.size(); ++i)
					blocks[i] = RpMallocImpl::Allocate(i % 50 ? 512 : 70000);
				for (void* p : blocks)
					RpMallocImpl::Free(p);
			}).join();
			auto* kept = static_cast<char*>(RpMallocImpl::Allocate(100));
			memset(kept, 1, 100);
			size_t before = MOR::PageReservedBytes();
			RpMallocImpl::Finalize();
			bool released = MOR::PageReservedBytes() + (16u << 20) < before;
			bool intact = kept[0] == 1 && kept[99] == 1;
			RpMallocImpl::Free(kept);
			void* again = RpMallocImpl::Allocate(100);
			RpMallocImpl::Free(again);
			// _exit: the parent's exit handlers (queues whose workers do not
			// exist in the child) must not run here.
			_exit(released && intact && again ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
}

size_t ResidentBytes()
{
	size_t pages = 0;
	size_t residentPages = 0;
	FILE* f = fopen("/proc/self/statm", "r");
	if (!f)
		return 0;
	if (fscanf(f, "%zu %zu", &pages, &residentPages) != 2)
		residentPages = 0;
	fclose(f);
	return residentPages * size_t(sysconf(_SC_PAGESIZE));
}

// A thread allocates count blocks of 1 MiB, fills them and frees them.
void LargeBlocksOnAThread(int count)
{
	std::thread([count] {
		constexpr size_t kBlock = 1 << 20;
		std::vector<void*> blocks(static_cast<size_t>(count));
		for (void*& p : blocks)
			if ((p = RpMallocImpl::Allocate(kBlock)))
				memset(p, 1, kBlock);
		for (void* p : blocks)
			RpMallocImpl::Free(p);
	}).join();
}

// Large blocks freed in bulk are kept for reuse only up to a bound: 64 MiB
// of runs a thread and 256 MiB for the process once the thread has ended;
// the rest goes back to the system. What is kept serves the next thread
// without new mappings. In a child process, which owns its memory alone.
TEST(RpMalloc, FreedLargeBlocksAreKeptForReuseUpToABound)
{
#if defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "the resident size counts the thread sanitizer's shadow of every byte written, several times "
					"the bytes themselves";
#endif
	EXPECT_EXIT(
		{
			size_t before = ResidentBytes();
			LargeBlocksOnAThread(400);
			size_t kept = ResidentBytes() - before;
			size_t reserved = MOR::PageReservedBytes();
			LargeBlocksOnAThread(200);
			bool bounded = before && kept < (300u << 20);
			bool reused = MOR::PageReservedBytes() == reserved;
			_exit(bounded && reused ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
}

TEST(PageMap, CommitsWholePagesAtASpanAlignedAddress)
{
	size_t before = MOR::PageReservedBytes();
	size_t offset = 99;
	char* p = static_cast<char*>(MOR::PageMap(1, &offset));
	ASSERT_TRUE(p);
	EXPECT_EQ(uintptr_t(p) % RpMallocImpl::SpanSize(), 0u);
	EXPECT_EQ(offset, 0u); // reservations already start on 64 KiB
	EXPECT_EQ(MOR::PageReservedBytes() - before, 65536u);
	memset(p, 7, 4096);
	MOR::PageUnmap(p, 1, offset, 1);
	EXPECT_EQ(MOR::PageReservedBytes(), before);
}

TEST(StdAllocator, ServesTheInterfaceAndTheGlobalNew)
{
	MOR::IAllocator* allocator = MOR::GetStdAllocator();
	ASSERT_EQ(allocator, MOR::GetStdAllocator());
	auto* zero = static_cast<unsigned char*>(allocator->Calloc(3, 40));
	ASSERT_TRUE(zero);
	EXPECT_EQ(uintptr_t(zero) % 16, 0u);
	for (int i = 0; i < 120; ++i)
		ASSERT_EQ(zero[i], 0);
	void* aligned = allocator->ReallocAligned(zero, 200, 256);
	EXPECT_EQ(uintptr_t(aligned) % 256, 0u);
	allocator->Free(aligned);
	void* p = MorRealloc(MorMalloc(10), 5000);
	EXPECT_GE(allocator->UsableSize(p), 5000u);
	MorFree(p);
#if !MIRT_SYSTEM_MALLOC
	// Objects come from the heap too.
	auto* text = new char[17];
	EXPECT_EQ(RpMallocImpl::UsableSize(text), 32u);
	delete[] text;
	struct alignas(128) Wide {
		char bytes[10];
	};
	auto* wide = new Wide;
	EXPECT_EQ(uintptr_t(wide) % 128, 0u);
	delete wide;
#endif
}

} // namespace
