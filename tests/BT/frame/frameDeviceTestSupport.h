// A current render engine on the null GPU for the frame tests that record
// passes: a headless 320 x 180 window with its swap chain (a back buffer
// acquired), "#depth" and the main view, without "#screen".
#pragma once
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "BT/device/reCommandRecorder-d3d12.h"
#include "BT/device/reRenderDevice.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "VEX/input/appWindow.h"
#include "platform/window.h"
#include "tests/BT/device/deviceTestSupport.h"

namespace test {

// A queue's graphics passes, in order.
inline std::vector<BT::D3D12GraphicsPass*> GraphicsPassesOf(const BT::D3D12SubmissionQueue& queue)
{
	std::vector<BT::D3D12GraphicsPass*> found;
	// A queue item is a variant, so get_if passes over items that are not render passes. The kind
	// is tested before the static_cast, which has no check of its own. The pointers found are
	// borrowed and last only while something, usually the queue, still holds the passes.
	for (const BT::QueueItem& item : queue.m_items)
		if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item);
			pass && (*pass)->GetKind() == BT::PassKindGraphics)
			found.push_back(static_cast<BT::D3D12GraphicsPass*>(pass->get()));
	return found;
}

// Restarts windowing headless on a desktop of one primary monitor.
inline void UseOneHeadlessMonitor(int32_t width, int32_t height)
{
	platform::ShutdownWindowing();
	platform::InitWindowing(true);
	platform::headless::MonitorSpec monitor;
	// The work area equals the whole monitor: for 1920 x 1080 both rectangles are {0, 0, 1920,
	// 1080}, with nothing taken off for a taskbar.
	monitor.rect = monitor.work = {0, 0, width, height};
	monitor.primary = true;
	monitor.current = monitor.registry = {width, height, 60};
	platform::headless::SetMonitors({monitor});
}

// SetUp builds window, device, engine, swap chain and view in that order, since each step uses
// earlier ones; TearDown releases them before the base class ends. Tests record into m_queue and
// then read the passes back through the helpers.
class FrameDeviceTest : public DeviceTest {
protected:
	static constexpr char kWindowClass[] = "FrameDeviceTestWindow";

	void SetUp() override
	{
		DeviceTest::SetUp();
		platform::ShutdownWindowing();
		platform::InitWindowing(true);
		platform::RegisterWindowClass(kWindowClass, [](const platform::Message&) -> int64_t { return 0; });
		m_window.m_hwnd = platform::CreateWindow(kWindowClass, platform::kStyleVisible, 0, 0, 320, 180);
		// A fatal failure here only leaves SetUp. GoogleTest then skips the test body but still
		// runs TearDown, where m_engine may be null; delete accepts that.
		ASSERT_NE(m_window.m_hwnd, nullptr);
		ASSERT_NE(MakeDevice(), nullptr);
		m_graph = static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get());
		m_engine = new BT::RenderEngine();
		BT::g_RenderEngine.store(m_engine);

		BT::GFXResourceDesc chain;
		chain.m_format = MOR::fmt_srgb8_bgra;
		chain.Init(BT::kResourceSwapchain);
		// The description takes the address of m_window, so the window must stay in place while
		// the swap chain exists. As a member it outlives the engine that holds the chain.
		chain.SetWindow(&m_window);
		m_engine->m_swapchain = m_device->CreateResource(chain);
		ASSERT_NE(m_engine->m_swapchain, nullptr);
		m_backBuffer = BT::AcquireBackBuffer(m_engine->m_swapchain.get());
		ASSERT_NE(m_backBuffer, nullptr);
		m_engine->m_depth = Texture(MOR::fmt_unorm_r24_uint_g8, BT::GFXResourceFlagUsageDSV, 320, 180);
		m_engine->m_mainView = std::make_unique<BT::TMainView>();
		BT::InitMainView(*m_engine->m_mainView);
		// Set after InitMainView, so the rectangle matches the 320 x 180 window whatever the
		// initialisation left there.
		SetViewRect(0, 0, 320, 180);
		m_queue.m_graph = m_graph;
	}
	void TearDown() override
	{
		// Passes hold counted references to resources, so they and the back buffer are let go
		// while the device still exists.
		m_queue.m_items.clear();
		m_backBuffer.reset();
		// The global is emptied before the delete, so it never points at a destroyed engine.
		BT::g_RenderEngine.store(nullptr);
		delete m_engine;
		DestroyDevice();
		platform::ShutdownWindowing();
		DeviceTest::TearDown();
	}

	MOR::RCPtr<BT::GFXResource> Texture(MOR::EDataFormat format, uint32_t flags, uint32_t width, uint32_t height,
										uint32_t kind = BT::kResourceTexture2D)
	{
		BT::GFXResourceDesc desc;
		desc.Init(kind);
		desc.m_flags = flags | BT::GFXResourceFlagUsageSRV;
		desc.m_format = format;
		desc.m_extent[0] = width;
		// A cube takes only its width; the height argument is ignored for it.
		if (kind != BT::kResourceCube)
			desc.m_extent[1] = height;
		return m_device->CreateResource(desc);
	}
	void SetViewRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
	{
		int32_t* rect = m_engine->m_mainView->viewRect;
		// The rectangle is two corners of three values, so right and bottom sit at 3 and 4, not 2
		// and 3. The default view becomes {0, 0, 0, 320, 180, 1}.
		rect[0] = left, rect[1] = top, rect[3] = right, rect[4] = bottom;
		rect[2] = 0, rect[5] = 1;
	}

	// The commands of a kind a pass recorded, in order.
	static std::vector<const BT::TCommand*> Commands(const BT::D3D12CommandRecorder& recorder, uint32_t kind)
	{
		// The pointers lead into the recorder's own command list and end when it changes or goes
		// away.
		std::vector<const BT::TCommand*> found;
		for (const BT::TCommand& command : recorder.m_commands)
			if (command.m_kind == kind)
				found.push_back(&command);
		return found;
	}

	// The queue's passes, in order.
	std::vector<BT::TRenderPass*> Passes() const
	{
		std::vector<BT::TRenderPass*> passes;
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item))
				passes.push_back(pass->get());
		return passes;
	}
	// The queue's compute passes, in order.
	std::vector<BT::D3D12ComputePass*> ComputePasses() const
	{
		std::vector<BT::D3D12ComputePass*> found;
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item);
				pass && (*pass)->GetKind() == BT::PassKindCompute)
				found.push_back(static_cast<BT::D3D12ComputePass*>(pass->get()));
		return found;
	}
	// The bytes the queue's upload passes put into a resource; empty when none.
	std::vector<uint8_t> UploadedBytes(const BT::GFXResource* destination) const
	{
		// The first matching upload in queue order wins, and its whole staging buffer is returned,
		// so the result can be longer than the data written.
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item);
				pass && (*pass)->GetKind() == BT::PassKindUpload) {
				const auto* upload = static_cast<BT::D3D12UploadPass*>(pass->get());
				if (upload->m_destination.get() == destination && upload->m_staging && upload->m_staging->m_deviceData)
					return platform::nullgpu::ResourceBytesOf(upload->m_staging->m_deviceData->m_resource);
			}
		return {};
	}
	// A compute pass's dispatch and the bytes of its root constants (the
	// upload's padding included).
	void DispatchShape(const BT::D3D12ComputePass& pass, std::vector<uint32_t>& groups,
					   std::vector<uint8_t>& constants) const
	{
		// Later commands replace the results of earlier ones, and an output without its command
		// keeps its old value. Constants are looked up in m_queue, so call this before the queue
		// is cleared.
		for (const BT::TCommand& command : pass.m_commands.m_commands) {
			if (command.m_kind == BT::CommandDispatch)
				groups.assign(command.m_values, command.m_values + 3);
			if (command.m_kind == BT::CommandSetRootConstantBuffer)
				constants = UploadedBytes(command.m_rootBuffer.m_resource);
		}
	}

	VEX::AppWindow m_window;
	// Borrowed from the device.
	BT::D3D12SubmissionGraph* m_graph = nullptr;
	// Owned by the fixture: SetUp makes it and TearDown deletes it.
	BT::RenderEngine* m_engine = nullptr;
	MOR::RCPtr<BT::GFXResource> m_backBuffer;
	BT::D3D12SubmissionQueue m_queue;
};

} // namespace test
