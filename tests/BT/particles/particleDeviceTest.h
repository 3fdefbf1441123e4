// A null device with a submission queue on its graph, for the tests of
// particle drawing; the particle buffers are released after each test.
#pragma once
#include <gtest/gtest.h>

#include "BT/device/reSubmissionQueue.h"
#include "BT/particles/btParticleDrawing.h"
#include "MOR/memory/crObjectPool.h"
#include "tests/BT/device/deviceTestSupport.h"

namespace test {

class ParticleDeviceTest : public DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		// Render ops live in the object pool.
		if (!MOR::ObjectPoolBase()) {
			ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		}
		ASSERT_NE(MakeDevice(), nullptr);
		m_queue.m_graph = m_device->m_graph.get();
	}
	void TearDown() override
	{
		m_queue.m_items.clear();
		BT::ReleaseParticleResources();
		DeviceTest::TearDown();
	}
	BT::TSubmissionQueue m_queue;
};

} // namespace test
