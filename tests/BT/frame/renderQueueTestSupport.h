// Fixtures of the render-queue, scene and gathering tests: an operation whose
// constant sizes, batching and instance count a test chooses and which notes
// what the queue asks of it, and a current render engine on the null GPU
// whose constant chunks the queues reserve from.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/shaders/btShaderCache.h"
#include "MOR/tasks/crTask.h"
#include "tests/BT/device/deviceTestSupport.h"

namespace test {

class FakeRenderOp : public BT::IRenderOp {
public:
	FakeRenderOp(uint32_t fixed, uint32_t per, uint16_t own = 0, bool batchable = false)
		: m_fixed(fixed), m_per(per), m_own(own), m_batchable(batchable)
	{
	}
	void GetGeometry(BT::DrawGeometry& geometry) override { geometry.vertexCount = 3; }
	uint32_t GetObjectParamsSize(BT::ProgramHandle*) const override { return m_fixed; }
	uint32_t GetInstanceDataSize(BT::ProgramHandle*) const override { return m_per; }
	uint16_t GetInstanceCount() const override { return m_own; }
	bool CanBatchWith(const BT::IRenderOp*) const override { return m_batchable; }
	void BeginDraw(BT::ProgramHandle*, BT::TGraphicsPass*) override { ++m_draws; }
	uint32_t WriteObjectParams(BT::ProgramHandle*, const BT::TSceneDescr*, uint8_t* destination) override
	{
		std::memset(destination, 0xAB, m_fixed);
		++m_objectParams;
		return m_fixed;
	}
	uint32_t WriteInstanceData(BT::ProgramHandle*, const BT::TSceneDescr*, uint8_t* destination,
							   uint16_t instanceIndex) override
	{
		std::memcpy(destination, &instanceIndex, sizeof instanceIndex);
		std::lock_guard lock(m_lock);
		m_instances.push_back(instanceIndex);
		return m_per;
	}

	uint32_t m_fixed, m_per;
	uint16_t m_own;
	bool m_batchable;
	std::atomic<int32_t> m_draws{0}, m_objectParams{0};
	std::mutex m_lock;
	std::vector<uint16_t> m_instances;
};

inline BT::RenderItem MakeItem(BT::IRenderOp* op, BT::ProgramHandle* program, float depth, uint64_t sortKey = 0)
{
	BT::RenderItem item{};
	item.op = op;
	item.sortKey = sortKey;
	item.program = program;
	item.depth = depth;
	return item;
}

// Three render-task workers for one test, so that tasks run beside the
// waiting thread.
class ScopedRenderWorkers {
public:
	explicit ScopedRenderWorkers(int32_t count) : m_saved(MOR::RenderTasks.ThreadCount())
	{
		MOR::RenderTasks.SetThreadCount(count, kStackSize);
	}
	~ScopedRenderWorkers() { MOR::RenderTasks.SetThreadCount(m_saved, kStackSize); }

private:
	static constexpr uint32_t kStackSize = 0x100000;
	int32_t m_saved;
};

// A current render engine (not started) over a null-GPU device, with
// render-task workers.
class RenderQueueTest : public DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		m_workers = std::make_unique<ScopedRenderWorkers>(3);
		ASSERT_NE(MakeDevice(), nullptr);
		m_engine = new BT::RenderEngine();
		BT::g_RenderEngine.store(m_engine);
	}
	void TearDown() override
	{
		m_workers.reset();
		BT::g_RenderEngine.store(nullptr);
		delete m_engine;
		DeviceTest::TearDown();
	}

	std::unique_ptr<ScopedRenderWorkers> m_workers;
	BT::RenderEngine* m_engine = nullptr;
	BT::ProgramHandle m_programA, m_programB;
};

} // namespace test
