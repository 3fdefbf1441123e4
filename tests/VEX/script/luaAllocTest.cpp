#include "VEX/script/luaAlloc.h"

#include "MOR/memory/crTlsf.h"
#include "VEX/script/luaState.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lstate.h"

namespace {

TEST(LuaAlloc, BlocksRoundToTheHeapsSizes)
{
	struct Case {
		size_t request, usable;
	} cases[] = {{1, 24}, {24, 24}, {25, 32}, {1000, 1000}};
	// On a heap of the script heap's kind of its own: on the shared one the
	// size depends on the free block a request finds (a remainder too small
	// to be a block stays with it), and so on what ran before.
	{
		MOR::TlsfAllocator heap(new VEX::IncrementalBlockProvider());
		for (const Case& c : cases) {
			void* p = heap.Alloc(c.request, 1);
			ASSERT_NE(p, nullptr);
			EXPECT_EQ(heap.UsableSize(p), c.usable) << c.request;
			heap.Free(p);
		}
	}
	test::MainLuaState(); // creates the script heap
	for (const Case& c : cases) {
		void* p = VEX::LuaAlloc(nullptr, nullptr, 0, c.request);
		ASSERT_NE(p, nullptr);
		EXPECT_GE(VEX::GetLuaHeap()->UsableSize(p), c.usable) << c.request;
		void* q = VEX::LuaAlloc(nullptr, p, c.request, c.request + 100);
		ASSERT_NE(q, nullptr);
		EXPECT_EQ(VEX::LuaAlloc(nullptr, q, c.request + 100, 0), nullptr);
	}
	// Larger than a block: the heap grows by a region that fits it.
	void* big = VEX::LuaAlloc(nullptr, nullptr, 0, 40u << 20);
	ASSERT_NE(big, nullptr);
	VEX::LuaAlloc(nullptr, big, 40u << 20, 0);
}

TEST(LuaAlloc, FreedSmallBlocksGoBackToTheHeapBeforeItGrows)
{
	test::MainLuaState(); // creates the script heap
	MOR::TlsfAllocator* heap = VEX::GetLuaHeap();
	// Small blocks until the heap has grown twice, so a whole region holds
	// them; freed, they wait for requests of their own size.
	const size_t regions = heap->RegionCount();
	std::vector<void*> blocks;
	while (heap->RegionCount() < regions + 2) {
		blocks.push_back(VEX::LuaAlloc(nullptr, nullptr, 0, 64));
		ASSERT_NE(blocks.back(), nullptr);
		memset(blocks.back(), 0xA5, 64);
	}
	for (void* p : blocks)
		VEX::LuaAlloc(nullptr, p, 64, 0);
	// As many bytes again in blocks of another size: served from the same
	// memory, not from new regions.
	std::vector<void*> others;
	for (size_t bytes = 0; bytes < blocks.size() * 64; bytes += 200) {
		others.push_back(VEX::LuaAlloc(nullptr, nullptr, 0, 200));
		ASSERT_NE(others.back(), nullptr);
		memset(others.back(), 0x5A, 200);
	}
	EXPECT_EQ(heap->RegionCount(), regions + 2);
	for (void* p : others)
		VEX::LuaAlloc(nullptr, p, 200, 0);
}

TEST(LuaAlloc, EveryThousandTwentyFourthNewBlockTunesTheCollector)
{
	lua_State* L = test::MainLuaState();
	VEX::LuaMemEmergencyThreshold.Set(0);
	std::vector<void*> blocks;
	for (int i = 0; i < 1024; ++i)
		blocks.push_back(VEX::LuaAlloc(nullptr, nullptr, 0, 32));
	EXPECT_EQ(G(L)->gcstepmul, 1200);
	VEX::LuaMemEmergencyThreshold.Set(1024 * 1024);
	for (void* p : blocks)
		VEX::LuaAlloc(nullptr, p, 32, 0);
}

TEST(LuaAlloc, ProviderCommitsWholeBlocksWithinItsRange)
{
	VEX::IncrementalBlockProvider provider;
	const size_t block = provider.BlockSize();
	EXPECT_GE(block, size_t(16) << 20);
	struct Case {
		size_t request;
		size_t given;
		int32_t used;
	} cases[] = {
		{0, block, 1},
		{2 * block + 1, 3 * block, 4},
		{253 * block, 0, 4}, // 257 blocks in all: more than the range holds
		{252 * block, 252 * block, 256},
		{1, 0, 256},
	};
	for (const Case& c : cases) {
		void* address = reinterpret_cast<void*>(1);
		size_t size = c.request;
		provider.Allocate(address, size);
		EXPECT_EQ(size, c.given) << c.request;
		EXPECT_EQ(address != nullptr, c.given != 0) << c.request;
		EXPECT_EQ(provider.UsedBlocks(), c.used);
	}
}

} // namespace
