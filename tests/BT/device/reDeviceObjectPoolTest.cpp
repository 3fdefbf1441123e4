/*
 * Checks how device object pools hand out and take back their entries. The first two tests drive a
 * four-entry pool of plain counted objects, alone and from eight threads. The others take command
 * allocators, descriptor heaps and timestamp heaps from a device on the null GPU. An entry goes
 * back when its last reference is dropped, so the tests steer the pool by resetting pointers and
 * then read the counters, the free list or the GPU call log.
 */
#include "BT/device/reDeviceObjectPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/BT/device/deviceTestSupport.h"

using namespace BT;

namespace {

// A pool of numbered objects that counts what its functions were asked.
struct CountingPool {
	struct Object {
		int m_serial = 0;
		// Held through a pointer because an atomic can be neither copied nor moved, while the
		// object has to be returned by value from the maker.
		std::shared_ptr<std::atomic<int>> m_holders; // how many hold it now
	};
	using Pool = D3DObjectPool<Object, 4>;
	Pool m_pool;
	std::atomic<int> m_made{0}, m_recycled{0}, m_destroyed{0};

	CountingPool()
	{
		// The release function gets keep = true for an entry going back to the free list and false
		// for an overflow object about to go.
		m_pool.Fill([this] { return Object{m_made++, std::make_shared<std::atomic<int>>(0)}; },
					[this](Object&, bool keep) { ++(keep ? m_recycled : m_destroyed); });
	}
};

TEST(DeviceObjectPools, AnEmptyPoolHandsOutOverflowObjectsThatAreDestroyed)
{
	CountingPool counting;
	auto& pool = counting.m_pool;
	std::vector<MOR::RCPtr<CountingPool::Pool::Entry>> taken;
	// Four takes empty the pool; the fifth makes a new object that the pool does not own.
	for (int i = 0; i < 5; ++i)
		taken.push_back(pool.Take());
	EXPECT_EQ(counting.m_made, 5);
	for (int i = 0; i < 4; ++i)
		EXPECT_TRUE(pool.Owns(taken[i].get())) << i;
	EXPECT_FALSE(pool.Owns(taken[4].get()));
	EXPECT_EQ(pool.FreeHead(), pool.kNoEntry);

	taken[4].reset();
	EXPECT_EQ(counting.m_destroyed, 1);
	EXPECT_EQ(counting.m_recycled, 0);
	EXPECT_EQ(pool.FreeHead(), pool.kNoEntry) << "the free list is unchanged";

	// Entries go back to the head of the list: the last released is the next taken.
	CountingPool::Pool::Entry* second = taken[1].get();
	CountingPool::Pool::Entry* third = taken[2].get();
	// Releasing the third and then the second leaves the list as second, third, which the takes
	// below rely on.
	taken[2].reset();
	taken[1].reset();
	EXPECT_EQ(counting.m_recycled, 2);
	// The temporary reference dies at the end of this statement, so the entry is back at the head
	// before the next take.
	EXPECT_EQ(pool.Take().get(), second);
	EXPECT_EQ(pool.Take().get(), second) << "released again at once, taken again";
	MOR::RCPtr<CountingPool::Pool::Entry> a = pool.Take(), b = pool.Take();
	EXPECT_EQ(a.get(), second);
	EXPECT_EQ(b.get(), third);
	EXPECT_EQ(counting.m_made, 5) << "pooled objects are made once";
}

TEST(DeviceObjectPools, ThreadsNeverShareAnEntry)
{
	CountingPool counting;
	std::atomic<bool> shared{false};
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < deadline; ++i) {
				// Eight threads holding two entries each want up to 16 from a pool of 4, so the
				// free list and the overflow path are both under contention.
				MOR::RCPtr<CountingPool::Pool::Entry> held[2] = {counting.m_pool.Take(), counting.m_pool.Take()};
				for (auto& entry : held)
					if (entry->m_object.m_holders->fetch_add(1) != 0)
						shared = true;
				// The count has to drop before held goes out of scope, or the next thread to take
				// the entry would see a false sharer.
				for (auto& entry : held)
					entry->m_object.m_holders->fetch_sub(1);
			}
		});
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_FALSE(shared);
	// The 4 pooled objects are in m_made but are not destroyed while the pool lives.
	EXPECT_EQ(counting.m_made - 4, counting.m_destroyed) << "every overflow object was destroyed";
}

using DevicePools = test::DeviceTest;

TEST_F(DevicePools, ReturnedAllocatorsAreResetAndHeapsLeftAlone)
{
	D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	// Logging starts after the device exists, so its own creation calls stay out of the expected
	// log.
	platform::nullgpu::SetCallLog(true);
	auto allocator = device->m_queues[2].m_allocators.Take();
	auto heap = device->m_rtvHeaps.Take();
	const std::string allocatorLabel = platform::nullgpu::ObjectLabel(allocator->m_object);
	ASSERT_NE(heap->m_object, nullptr);
	EXPECT_EQ(heap->m_object->GetDesc().NumDescriptors, 8u);
	allocator.reset();
	heap.reset();
	EXPECT_EQ(platform::nullgpu::TakeCallLog(), std::vector<std::string>{"Reset " + allocatorLabel});

	// Overflow objects are released instead.
	std::vector<MOR::RCPtr<D3DObjectPool<ID3D12DescriptorHeap*, 32>::Entry>> dsv;
	for (int i = 0; i < 33; ++i)
		dsv.push_back(device->m_dsvHeaps.Take());
	// The 33rd take exceeds the 32 entries, so the last element is the overflow heap; its label
	// must be read before clear() destroys it.
	const std::string overflow = platform::nullgpu::ObjectLabel(dsv.back()->m_object);
	dsv.clear();
	const std::vector<std::string> log = platform::nullgpu::TakeCallLog();
	ASSERT_EQ(log.size(), 2u);
	EXPECT_EQ(log[0], "Create " + overflow + " DSV 1");
	EXPECT_EQ(log[1], "Destroy " + overflow + " DSV 1");
}

TEST_F(DevicePools, ARecycledTimestampHeapDeliversItsTimestampsOnce)
{
	D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	for (const bool mapFails : {false, true}) {
		auto heap = device->m_timestampHeaps.Take();
		D3D12TimestampHeap& timestamps = heap->m_object;
		ASSERT_NE(timestamps.m_heap, nullptr);
		ASSERT_NE(timestamps.m_readback, nullptr);
		ID3D12Resource* buffer = timestamps.m_readback->m_deviceData->m_resource;
		EXPECT_EQ(buffer->GetDesc().Width, 8192u);
		uint64_t* values = nullptr;
		ASSERT_EQ(buffer->Map(0, nullptr, reinterpret_cast<void**>(&values)), S_OK);
		// Four values are written but three are marked as resolved below, so 999 has no callback
		// to reach.
		values[0] = 100, values[1] = 250, values[2] = 400, values[3] = 999;
		buffer->Unmap(0, nullptr);

		std::vector<std::pair<uint64_t, uint64_t>> delivered[3];
		for (int i = 0; i < 3; ++i)
			timestamps.m_callbacks[i] = [&, i](uint64_t ticks, uint64_t frequency) {
				delivered[i].emplace_back(ticks, frequency);
			};
		timestamps.m_used = timestamps.m_resolved = 3;
		// Armed after the test's own Map call above, so that the failure hits the one made while
		// the heap is recycled.
		if (mapFails)
			platform::nullgpu::FailNext("Map");
		// Stays valid after the reset, because a pooled entry is recycled in place and not
		// destroyed.
		D3D12TimestampHeap* same = &timestamps;
		heap.reset();
		for (int i = 0; i < 3; ++i) {
			if (mapFails) {
				EXPECT_TRUE(delivered[i].empty()) << i;
			} else {
				ASSERT_EQ(delivered[i].size(), 1u) << i;
				EXPECT_EQ(delivered[i][0], std::make_pair(values[i], device->m_timestampFrequency)) << i;
			}
			EXPECT_FALSE(same->m_callbacks[i]) << "callbacks are dropped either way";
		}
		EXPECT_EQ(same->m_used, 0u);
		EXPECT_EQ(same->m_resolved, 0u);
	}
}

} // namespace
