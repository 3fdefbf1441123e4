/*
 * Exercises the D3D12 swap chain on a null GPU, from its creation out of a resource description to
 * its release after the device is gone. The fixture sets up a headless window and then a device;
 * the tests create swap chains, acquire and release back buffers in turn and resize, comparing the
 * swap chain's own buffer list with DXGI's description and the device's record of back buffers.
 * Failures are injected by the name of the call that is to fail. The last test holds GPU work back
 * by hand, so that an acquisition can be seen blocking on a fence and then going on.
 */
#include "BT/device/reSwapchain-d3d12.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "VEX/input/appWindow.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "platform/window.h"

using BT::D3D12Swapchain;
using MOR::RCPtr;

namespace {

constexpr char kClass[] = "SwapchainTestWindow";

// A device and a headless 800 x 600 window without a frame (its client area
// is the whole window).
class Swapchain : public test::DeviceTest {
protected:
	// The window comes first because Desc passes its address on and creation needs a window: a
	// description without one is refused in FailedCreationsLeaveNothingBehind. A failed ASSERT
	// here keeps the test body from running, so the tests use m_device and m_window unchecked.
	void SetUp() override
	{
		DeviceTest::SetUp();
		platform::ShutdownWindowing();
		platform::InitWindowing(true);
		platform::RegisterWindowClass(kClass, [](const platform::Message&) -> int64_t { return 0; });
		m_window.m_hwnd = platform::CreateWindow(kClass, platform::kStyleVisible, 0, 0, 800, 600);
		ASSERT_NE(m_window.m_hwnd, nullptr);
		ASSERT_NE(MakeDevice(), nullptr);
	}
	// The fence test leaves manual mode on, so it is turned off here, ahead of DestroyDevice,
	// whose wait would otherwise have nothing to complete it. The rest undoes SetUp in reverse
	// order.
	void TearDown() override
	{
		platform::nullgpu::SetManualGpu(false); // the device's end waits for the GPU
		DestroyDevice();
		platform::ShutdownWindowing();
		DeviceTest::TearDown();
	}

	// Format and clear colour are set before Init and are expected again on the finished back
	// buffers, so Init has to leave them alone. For a swap chain m_extent[2] carries the number of
	// buffers, while each back buffer's own description has 1 there.
	BT::GFXResourceDesc Desc(uint32_t buffers = 2, MOR::EDataFormat format = MOR::fmt_srgb8_bgra)
	{
		BT::GFXResourceDesc desc;
		desc.m_format = format;
		desc.m_clear.m_color[0] = 0.25f;
		desc.Init(BT::kResourceSwapchain);
		desc.SetWindow(&m_window);
		desc.m_extent[2] = buffers;
		return desc;
	}
	RCPtr<BT::GFXResource> Make(const BT::GFXResourceDesc& desc) { return m_device->CreateResource(desc); }
	// The cast is unchecked, so the resource must have been made from a kResourceSwapchain
	// description.
	static D3D12Swapchain* Of(BT::GFXResource* resource) { return static_cast<D3D12Swapchain*>(resource); }
	static DXGI_SWAP_CHAIN_DESC1 Dxgi(D3D12Swapchain* swapchain)
	{
		DXGI_SWAP_CHAIN_DESC1 desc{};
		EXPECT_EQ(swapchain->m_swapchain->GetDesc1(&desc), S_OK);
		return desc;
	}
	static std::pair<uint32_t, uint32_t> BufferSize(BT::ISwapchain* swapchain)
	{
		// The starting 7s make a call that writes nothing visible: after a failed resize the
		// expected size is 0 x 0, which zeroed variables would match by accident.
		uint32_t width = 7, height = 7;
		swapchain->GetBackBufferSize(&width, &height);
		return {width, height};
	}
	// The swap chain takes its fence from this pool. Comparing FreeHead before and after a
	// creation shows whether the fence was returned.
	BT::FencePool& Fences() { return static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get())->m_fences; }

	VEX::AppWindow m_window;
};

using Size = std::pair<uint32_t, uint32_t>; // width, height

TEST_F(Swapchain, AcquisitionStartsAtTheBufferDxgiPresentsNext)
{
	RCPtr<BT::GFXResource> resource = Make(Desc());
	ASSERT_NE(resource, nullptr);
	BT::ISwapchain* swapchain = m_device->GetNativeResource(resource);
	ASSERT_EQ(swapchain, static_cast<BT::ISwapchain*>(Of(resource)));
	ASSERT_EQ(Of(resource)->m_swapchain->GetCurrentBackBufferIndex(), 0u);
	auto& buffers = Of(resource)->m_buffers;

	// With nothing acquired the result is still a valid entry, not null; its null m_resource is
	// what tells the caller that there is no current buffer.
	BT::TBackBuffer* none = swapchain->GetCurrentBuffer();
	EXPECT_EQ(none->m_resource, nullptr) << "nothing acquired yet";
	EXPECT_EQ(none->m_fenceValue, 0u);
	EXPECT_EQ(swapchain->AcquireNextBuffer(), &buffers[0]);
	EXPECT_EQ(swapchain->GetCurrentBuffer(), &buffers[0]);
	// Releasing is enough to move on to the next buffer; no present is needed. With two buffers
	// the acquisitions run 0, 1, 0, which is why AcquireBackBuffer below gets buffer 1.
	swapchain->ReleaseBuffer();
	EXPECT_EQ(swapchain->GetCurrentBuffer()->m_resource, nullptr) << "released";
	EXPECT_EQ(swapchain->AcquireNextBuffer(), &buffers[1]);
	swapchain->ReleaseBuffer();
	EXPECT_EQ(swapchain->AcquireNextBuffer(), &buffers[0]) << "round again";
	swapchain->ReleaseBuffer();

	// The frame loop's way: the device records whose buffer it is.
	RCPtr<BT::GFXResource> frame = BT::AcquireBackBuffer(resource);
	EXPECT_EQ(frame.get(), buffers[1].m_resource.get());
	EXPECT_EQ(*m_device->m_backBuffers.Find(frame.get()), resource.get());
}

// Flip-model swap chains do not accept sRGB buffer formats, so DXGI is given the UNORM format of
// the same layout, while the back buffer descriptions keep the sRGB format that was asked for.
TEST_F(Swapchain, DxgiBuffersAreLinearWhileTheBackBuffersKeepTheirFormat)
{
	RCPtr<BT::GFXResource> resource = Make(Desc(3));
	ASSERT_NE(resource, nullptr);
	const DXGI_SWAP_CHAIN_DESC1 dxgi = Dxgi(Of(resource));
	EXPECT_EQ(dxgi.Format, 87u) << "B8G8R8A8_UNORM";
	EXPECT_EQ(dxgi.Width, 800u);
	EXPECT_EQ(dxgi.Height, 600u);
	EXPECT_EQ(dxgi.BufferCount, 3u);
	EXPECT_EQ(dxgi.BufferUsage, 0x30u);
	EXPECT_EQ(dxgi.SwapEffect, DXGI_SWAP_EFFECT_FLIP_DISCARD);
	EXPECT_EQ(dxgi.Scaling, DXGI_SCALING_STRETCH);
	EXPECT_EQ(dxgi.AlphaMode, DXGI_ALPHA_MODE_IGNORE);
	EXPECT_EQ(dxgi.Flags, DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING);
	EXPECT_EQ(dxgi.SampleDesc.Count, 1u);
	EXPECT_EQ(platform::nullgpu::SwapChainWindow(Of(resource)->m_swapchain), m_window.m_hwnd);

	ASSERT_EQ(Of(resource)->m_buffers.size(), 3u);
	for (const BT::TBackBuffer& entry : Of(resource)->m_buffers) {
		const BT::GFXResourceDesc& desc = entry.m_resource->m_desc;
		EXPECT_EQ(desc.m_kind, BT::kResourceTexture2D);
		EXPECT_EQ(desc.m_format, MOR::fmt_srgb8_bgra);
		EXPECT_EQ(desc.m_flags, 533u);
		EXPECT_EQ(desc.m_extent[0], 800u);
		EXPECT_EQ(desc.m_extent[1], 600u);
		EXPECT_EQ(desc.m_extent[2], 1u);
		EXPECT_EQ(desc.m_extent[3], 1u);
		EXPECT_EQ(desc.m_clear.m_color[0], 0.25f);
		const BT::D3D12ResourceData* data = entry.m_resource->m_deviceData;
		ASSERT_NE(data, nullptr);
		ASSERT_NE(data->m_resource, nullptr);
		EXPECT_EQ(data->m_resource->GetDesc().Format, 87u);
		EXPECT_EQ(data->m_state, D3D12_RESOURCE_STATE_COMMON);
		// A fence value of 0 is already reached on an unsigned counter, so the first acquisition
		// of a new buffer has nothing to wait for.
		EXPECT_EQ(entry.m_fenceValue, 0u);
	}
	EXPECT_EQ(BufferSize(Of(resource)), Size(800, 600));
}

TEST_F(Swapchain, TheWindowsFixedSizeElseItsClientAreaElseItsStoredSize)
{
	// The stored size is set from the start, so the first case also proves that a client area of
	// 800 x 600 wins over a stored 640 x 480.
	m_window.m_minSize = {640, 480, MOR::nInvalidZ};
	// The cases build on each other, as no arrange step is undone. In the third the window is
	// still minimised and still has its stored size, and the fixed size wins over both.
	const struct Case {
		const char* name;
		void (*arrange)(VEX::AppWindow&);
		Size size;
	} cases[] = {
		{"the client area", [](VEX::AppWindow&) {}, {800, 600}},
		{"minimised: the stored size",
		 [](VEX::AppWindow& w) { platform::ShowWindow(w.m_hwnd, platform::kShowMinimized); }, {640, 480}},
		{"a fixed size",
		 [](VEX::AppWindow& w) {
			 w.m_fullscreenMode = 1;
			 w.m_fullscreenWidth = 1920;
			 w.m_fullscreenHeight = 1080;
		 },
		 {1920, 1080}},
	};
	// Made once, outside the loop, so that one swap chain goes through all the sizes by Resize,
	// while a new one is created per case. Both paths have to choose the same size.
	RCPtr<BT::GFXResource> resized = Make(Desc());
	ASSERT_NE(resized, nullptr);
	for (const Case& c : cases) {
		c.arrange(m_window);
		RCPtr<BT::GFXResource> made = Make(Desc());
		ASSERT_NE(made, nullptr) << c.name;
		EXPECT_EQ(BufferSize(Of(made)), c.size) << c.name << ": creation";
		ASSERT_TRUE(Of(resized)->Resize(Desc())) << c.name;
		EXPECT_EQ(BufferSize(Of(resized)), c.size) << c.name << ": resize";
		EXPECT_EQ(Dxgi(Of(resized)).Width, c.size.first) << c.name;
	}
}

TEST_F(Swapchain, ResizingRemakesTheBuffersInTheNewDescription)
{
	RCPtr<BT::GFXResource> resource = Make(Desc());
	ASSERT_NE(resource, nullptr);
	D3D12Swapchain* swapchain = Of(resource);
	// DXGI refuses to resize while references to its buffers are outstanding. Resize therefore has
	// to drop the D3D12 resource inside the held object, which itself lives on as an empty shell
	// until the frame lets go of it.
	RCPtr<BT::GFXResource> held = BT::AcquireBackBuffer(resource); // a frame still holds it
	swapchain->ReleaseBuffer();

	ASSERT_TRUE(swapchain->Resize(Desc(3, MOR::fmt_unorm8_c4)));
	EXPECT_EQ(held->m_deviceData->m_resource, nullptr) << "given back to DXGI";
	EXPECT_FALSE(m_device->m_backBuffers.Contains(held.get())) << "the device forgot it";
	EXPECT_EQ(Dxgi(swapchain).Format, 28u) << "R8G8B8A8_UNORM, the new description's";
	EXPECT_EQ(Dxgi(swapchain).BufferCount, 3u);
	EXPECT_EQ(swapchain->m_desc.m_format, MOR::fmt_unorm8_c4);
	EXPECT_EQ(swapchain->m_desc.m_extent[2], 3u);
	ASSERT_EQ(swapchain->m_buffers.size(), 3u);
	for (const BT::TBackBuffer& entry : swapchain->m_buffers)
		EXPECT_EQ(entry.m_resource->m_desc.m_format, MOR::fmt_unorm8_c4);
	// Counting starts over after a resize. Buffer 0 was used before it, so without the restart
	// buffer 1 would come next.
	EXPECT_EQ(swapchain->AcquireNextBuffer(), &swapchain->m_buffers[0]);
	swapchain->ReleaseBuffer();
}

TEST_F(Swapchain, AFailedResizeLeavesNoBuffersUntilTheNextOne)
{
	RCPtr<BT::GFXResource> resource = Make(Desc());
	ASSERT_NE(resource, nullptr);
	D3D12Swapchain* swapchain = Of(resource);
	ASSERT_NE(swapchain->AcquireNextBuffer(), nullptr); // still acquired when the resize fails

	// The injected failure is used up by one call, which lets the second Resize below succeed on
	// the same swap chain.
	platform::nullgpu::FailNext("ResizeBuffers");
	EXPECT_FALSE(swapchain->Resize(Desc()));
	EXPECT_EQ(swapchain->GetCurrentBuffer()->m_resource, nullptr);
	EXPECT_EQ(swapchain->AcquireNextBuffer(), nullptr);
	EXPECT_EQ(BT::AcquireBackBuffer(resource), nullptr);
	EXPECT_EQ(BufferSize(swapchain), Size(0, 0));
	// The buffer acquired before the resize is gone by now, so this release has nothing to give
	// back and must do no harm.
	swapchain->ReleaseBuffer();

	ASSERT_TRUE(swapchain->Resize(Desc()));
	EXPECT_EQ(swapchain->AcquireNextBuffer(), &swapchain->m_buffers[0]);
	swapchain->ReleaseBuffer();
}

TEST_F(Swapchain, FailedCreationsLeaveNothingBehind)
{
	const int64_t live = platform::nullgpu::LiveObjects();
	const uint32_t freeFence = Fences().FreeHead();
	// The two calls fail at different depths: the first before a swap chain exists, the second
	// when one has been made and must be released again along with its fence.
	for (const char* operation : {"CreateSwapChainForHwnd", "GetBuffer"}) {
		platform::nullgpu::FailNext(operation);
		EXPECT_EQ(Make(Desc()), nullptr) << operation;
	}
	BT::GFXResourceDesc windowless = Desc();
	windowless.SetWindow(nullptr);
	EXPECT_EQ(Make(windowless), nullptr);
	EXPECT_EQ(Make(Desc(1)), nullptr) << "a flip-model swap chain needs two buffers";
	EXPECT_EQ(platform::nullgpu::LiveObjects(), live);
	EXPECT_EQ(Fences().FreeHead(), freeFence) << "the fence went back to the pool";

	Make(Desc()); // made and dropped at once
	EXPECT_EQ(platform::nullgpu::LiveObjects(), live);
	EXPECT_EQ(Fences().FreeHead(), freeFence);
}

// The swap chain's fence lives in the device's pool: a swap chain released
// after its device must not hand the fence back to a pool that is gone.
TEST_F(Swapchain, ASwapchainThatOutlivesItsDeviceReleasesOnlyItsOwnObjects)
{
	RCPtr<BT::GFXResource> resource = Make(Desc());
	ASSERT_NE(resource, nullptr);
	RCPtr<BT::GFXResource> frame = BT::AcquireBackBuffer(resource);
	// Both references are still held here, so the back buffer and the swap chain are each released
	// with no device left to reach into.
	DestroyDevice();
	frame.reset();
	resource.reset();
	EXPECT_EQ(LeakedObjects(), 0) << "the device's objects went with it, the swap chain's with the swap chain";
}

TEST_F(Swapchain, AcquisitionWaitsForTheBuffersFenceOnlyWhenAsked)
{
	// In manual mode the queue's signal stays pending until CompleteGpuWork, which gives the test
	// control over when the fence moves.
	platform::nullgpu::SetManualGpu(true);
	RCPtr<BT::GFXResource> resource = Make(Desc());
	ASSERT_NE(resource, nullptr);
	D3D12Swapchain* swapchain = Of(resource);
	ID3D12Fence* fence = swapchain->m_fence->m_object.m_fence;
	// The GPU has yet to finish the frame that last wrote buffer 0.
	swapchain->m_buffers[0].m_fenceValue = fence->GetCompletedValue() + 1;
	ASSERT_EQ(m_device->Graphics().m_queue->Signal(fence, swapchain->m_buffers[0].m_fenceValue), S_OK);
	platform::nullgpu::SetCallLog(true);

	{
		test::ScopedVar wait(BT::D3D12PresentWaitOnAcquire, int64_t(0));
		EXPECT_EQ(swapchain->AcquireNextBuffer(), &swapchain->m_buffers[0]) << "no wait";
		swapchain->ReleaseBuffer();
		swapchain->AcquireNextBuffer(); // buffer 1, so that buffer 0 comes next
		swapchain->ReleaseBuffer();
		EXPECT_TRUE(platform::nullgpu::TakeCallLog().empty());
	}

	test::ScopedVar wait(BT::D3D12PresentWaitOnAcquire, int64_t(1));
	// The acquisition needs its own thread: it is going to block, and this thread has to stay free
	// to complete the GPU work that ends the wait.
	auto acquired = std::async(std::launch::async, [&] { return swapchain->AcquireNextBuffer(); });
	const std::string waitLine =
		"WaitOnCpu " + platform::nullgpu::ObjectLabel(fence) + " " + std::to_string(swapchain->m_buffers[0].m_fenceValue);
	bool waiting = false;
	// The call log is polled until the wait on exactly this fence and value appears. The deadline
	// ends the loop if that wait is not logged.
	for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		 !waiting && std::chrono::steady_clock::now() < deadline;) {
		for (const std::string& line : platform::nullgpu::TakeCallLog())
			waiting |= line == waitLine;
		std::this_thread::yield();
	}
	ASSERT_TRUE(waiting);
	// A zero timeout only asks for the state. The logged wait shows that the call was reached,
	// this shows that it has not returned.
	EXPECT_EQ(acquired.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "blocked on the fence";
	platform::nullgpu::CompleteGpuWork();
	ASSERT_EQ(acquired.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	EXPECT_EQ(acquired.get(), &swapchain->m_buffers[0]);
	swapchain->ReleaseBuffer();
}

} // namespace
