// Fixtures of the render-device tests: every test starts and ends with the
// null GPU in its default configuration (one adapter, LUID 1, tier 3 binding,
// tier 2 heaps), and makes its device the current one as the start-up does.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/lighting/reSinglePassDownsample.h"
#include "platform/d3d12/d3d12null.h"

namespace test {

class DeviceTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		platform::nullgpu::Reset();
		// The process keeps the first adapter list it builds: build it from
		// the default adapter, whose LUID every test keeps at index 0.
		BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12);
		m_liveBefore = platform::nullgpu::LiveObjects();
	}
	void TearDown() override
	{
		// Mip generation may have made the downsampler's counters on the device.
		BT::ReleaseSinglePassDownsampleCounters();
		DestroyDevice();
		BT::SinglePassDownsample::SetMipCheck(nullptr);
		platform::nullgpu::Reset();
	}

	// The only adapter, as configured, with the LUID of the default one.
	static void UseAdapter(platform::nullgpu::FakeAdapter adapter)
	{
		adapter.m_luid = 1;
		platform::nullgpu::SetAdapters({adapter});
	}

	// Makes a device on adapter 0 current and initialises it; null (and no
	// device left behind) when Init fails.
	BT::D3D12RenderDevice* MakeDevice()
	{
		DestroyDevice();
		auto* device = static_cast<BT::D3D12RenderDevice*>(
			BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12)->CreateDevice(0));
		BT::g_RenderDevice.store(device);
		if (!device->Init()) {
			delete device;
			return nullptr;
		}
		m_device = device;
		return device;
	}

	void DestroyDevice()
	{
		delete m_device;
		m_device = nullptr;
		EXPECT_EQ(BT::g_RenderDevice.load(), nullptr);
	}

	// Objects of the null GPU made since the test began and still alive.
	int64_t LeakedObjects() const { return platform::nullgpu::LiveObjects() - m_liveBefore; }

	BT::D3D12RenderDevice* m_device = nullptr;
	int64_t m_liveBefore = 0;
};

// A configuration variable set for one scope.
template <class Var, class T>
class ScopedVar {
public:
	ScopedVar(Var& var, T value) : m_var(var), m_saved(var.m_value) { var.m_value = value; }
	~ScopedVar() { m_var.m_value = m_saved; }

private:
	Var& m_var;
	T m_saved;
};

} // namespace test
