/*
 * Queues functions, flushes them and checks the order in which they ran, then sends bytes to a GPU
 * buffer and back through TLock. The pending list lives outside the fixture, so it is emptied
 * before and after the test body. The read-back needs FlushExecDelayed first and then frames from
 * the graph, since its callback waits for the GPU.
 */
#include "BT/frame/btExecDelayed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "BT/device/reSubmissionGraph.h"
#include "tests/BT/device/deviceTestSupport.h"

using namespace BT;

namespace {

class ExecDelayedTest : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		DropExecDelayed();
		ASSERT_NE(MakeDevice(), nullptr);
		m_graph = static_cast<D3D12SubmissionGraph*>(m_device->m_graph.get());
	}
	void TearDown() override
	{
		// Pending functions capture the test's locals by reference, so none may stay queued for a
		// later flush.
		DropExecDelayed();
		DeviceTest::TearDown();
	}
	// Records what the graph collected, and waits until the GPU is done.
	void RunFrames()
	{
		for (int i = 0; i < 3; ++i)
			m_graph->FinishFrame();
		m_graph->WaitForRun();
	}
	MOR::RCPtr<GFXResource> Buffer(uint32_t size)
	{
		GFXResourceDesc desc;
		desc.Init(kResourceBuffer);
		desc.m_flags = GFXResourceFlagPersistent;
		desc.m_extent[0] = size;
		return m_device->CreateResource(desc);
	}

	D3D12SubmissionGraph* m_graph = nullptr;
};

TEST_F(ExecDelayedTest, FunctionsRunInOrderAndOnesQueuedWhileRunningWaitForTheNextFlush)
{
	const size_t collected = m_graph->m_collecting.m_queues.size();
	FlushExecDelayed();
	EXPECT_EQ(m_graph->m_collecting.m_queues.size(), collected) << "nothing pending makes no queue";

	std::string order;
	D3D12SubmissionQueue queue;
	ExecDelayed([&](TSubmissionQueue* q) {
		EXPECT_EQ(q, &queue);
		order += 'A';
		// This joins the list while the flush is running, so the first flush gives "AB" and the
		// second adds the "C".
		ExecDelayed([&](TSubmissionQueue*) { order += 'C'; });
	});
	ExecDelayed([&](TSubmissionQueue*) { order += 'B'; });
	FlushExecDelayed(&queue);
	EXPECT_EQ(order, "AB");
	FlushExecDelayed(&queue);
	EXPECT_EQ(order, "ABC");
	EXPECT_FALSE(ExecDelayedPending());

	// A null queue gets an "ExecDelayed" queue of its own, destroyed when
	// nothing was recorded into it.
	const char* name = nullptr;
	ExecDelayed([&](TSubmissionQueue* q) { name = q->m_name; });
	FlushExecDelayed();
	ASSERT_NE(name, nullptr);
	EXPECT_STREQ(name, "ExecDelayed");
	EXPECT_EQ(m_graph->m_collecting.m_queues.size(), collected);
}

TEST_F(ExecDelayedTest, LockWritesAPrivateCopyAndReadsTheWholeBufferBack)
{
	constexpr uint32_t kSize = 4096;
	const MOR::RCPtr<GFXResource> buffer = Buffer(kSize);
	ASSERT_TRUE(buffer);
	const auto copy = [](void* destination, const void* source, uint32_t size) {
		std::memcpy(destination, source, size);
	};

	// Ownership 2: the caller's bytes may go right after Submit.
	auto source = std::make_unique<uint8_t[]>(kSize);
	// The value wraps at 256 and neighbours differ by 7, so bytes copied from a slightly wrong
	// offset would not match.
	for (uint32_t i = 0; i < kSize; ++i)
		source[i] = uint8_t(i * 7 + 3);
	std::vector<uint8_t> expected(source.get(), source.get() + kSize);
	bool written = false;
	TLock write(buffer, 0, kLockWrite, source.get(), [&] { written = true; }, copy);
	write.m_ownership = 2;
	write.Submit();
	// Freed before the flush, so a write that still used the caller's pointer would read freed
	// memory.
	source.reset();

	// A read of size 0 covers the whole buffer from offset 0.
	std::vector<uint8_t> read(kSize);
	std::promise<void> done;
	TLock(buffer, 0, 0, read.data(), [&] { done.set_value(); }, copy).Submit();

	FlushExecDelayed();
	EXPECT_TRUE(written);
	RunFrames();
	std::future<void> readDone = done.get_future();
	// The callback may need more frames than the first three: up to 20 rounds wait 50 ms and then
	// run three more.
	for (int i = 0; i < 20 && readDone.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i)
		RunFrames();
	ASSERT_EQ(readDone.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_EQ(read, expected);
}

} // namespace
