// The splash frame's drawing on the processor driver: a 1000 x 1000 image
// fitted into a 320 x 180 back buffer (180 x 180 at left 70, the rest
// cleared), compared with a stored image. MIRT_WRITE_GOLDENS=1 writes the
// image instead.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btSplashScreen.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/input/appWindow.h"
#include "platform/window.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/platform/d3d12/vk/goldenImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

// Builds a small render engine around the shared test device, with its own shader cache, window
// and swapchain, and records one frame in a single queue: image upload, back buffer clear, fitted
// blit, download. The device and the global engine pointer refer to objects the test owns, so they
// are detached before those objects are destroyed. The outcome of the wait is only kept in a flag
// until that teardown is done; the pixels are checked last, from the listener's copy.
BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace {

constexpr int32_t kSplashBackWidth = 320, kSplashBackHeight = 180, kSplashSide = 1000;
constexpr char kSplashGolden[] = MIRT_GPU_TEST_DIR "/goldens/splashScreen.png";

TEST(VulkanSplashScreen, ASquareImageIsDrawnFittedAndCentredOnTheBackBuffer)
{
	BT::D3D12RenderDevice* device = GpuTestRenderDevice();
	ASSERT_NE(device, nullptr);
	// Mount returns null on success. The label is what UnmountByLabel uses at the end to take the
	// content folder away again.
	ASSERT_EQ(FS::Mount("", 0, "splash", new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/")), nullptr);
	platform::ShutdownWindowing();
	platform::InitWindowing(true);
	platform::RegisterWindowClass("SplashTest", [](const platform::Message&) -> int64_t { return 0; });
	VEX::AppWindow window;
	window.m_hwnd =
		platform::CreateWindow("SplashTest", platform::kStyleVisible, 0, 0, kSplashBackWidth, kSplashBackHeight);
	ASSERT_NE(window.m_hwnd, nullptr);

	auto engine = std::make_unique<BT::RenderEngine>();
	const uint32_t model = device->m_shaderModel;
	engine->m_shaderCache = std::make_unique<BT::ShaderCache>([model] { return new BT::D3D12ShaderProgram(model); });
	device->SetShaderCache(engine->m_shaderCache.get());
	engine->m_device = device;
	BT::g_RenderEngine.store(engine.get());
	{
		BT::GFXResourceDesc desc;
		desc.m_format = device->m_backBufferFormat;
		desc.Init(BT::kResourceSwapchain);
		desc.SetWindow(&window);
		desc.m_extent[2] = 2;
		engine->m_swapchain = device->CreateResource(desc);
	}
	ASSERT_NE(engine->m_swapchain, nullptr);
	BT::ISwapchain* swapchain = device->GetNativeResource(engine->m_swapchain.get());
	ASSERT_NE(swapchain, nullptr);
	// The acquired buffer stays in use until ReleaseBuffer in the teardown; the clear, the blit
	// and the download all work on this one resource.
	BT::TBackBuffer* backBuffer = swapchain->AcquireNextBuffer();
	ASSERT_TRUE(backBuffer && backBuffer->m_resource);
	engine->m_backBuffer = backBuffer->m_resource;

	// Smooth bands, so the filtered result is stable: red across, green
	// down, blue rising towards the centre.
	BT::GFXResourceDesc imageDesc;
	imageDesc.Init(BT::kResourceTexture2D);
	imageDesc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV;
	imageDesc.m_format = MOR::fmt_unorm8_c4;
	imageDesc.m_extent[0] = imageDesc.m_extent[1] = kSplashSide;
	const MOR::RCPtr<BT::GFXResource> image = device->CreateResource(imageDesc);
	ASSERT_TRUE(image);
	std::vector<uint8_t> texels(size_t(kSplashSide) * kSplashSide * 4);
	for (int32_t y = 0; y < kSplashSide; ++y)
		for (int32_t x = 0; x < kSplashSide; ++x) {
			uint8_t* texel = &texels[(size_t(y) * kSplashSide + size_t(x)) * 4];
			// City-block distance from the centre: 0 at (500, 500) gives blue 255, 500 at (0, 500)
			// gives 128, and 1000 at (0, 0) gives 0.
			const int32_t fromCentre = std::abs(x - kSplashSide / 2) + std::abs(y - kSplashSide / 2);
			texel[0] = uint8_t(x * 255 / kSplashSide);
			texel[1] = uint8_t(y * 255 / kSplashSide);
			texel[2] = uint8_t(255 - std::min(fromCentre, kSplashSide) * 255 / kSplashSide);
			texel[3] = 255;
		}

	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(device->m_graph.get());
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graph;
	const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(graph->CreateUploadPass(0x40));
	ASSERT_EQ(upload->UploadTexture(image, 0, 0, 0, 0, 0, 0, 1, texels.data()), S_OK);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	// The clear has to come before the blit, or it would wipe the image; the side bars keep its
	// colour.
	queue.AddPass(queue.CreateClearPass(engine->m_backBuffer.get()));
	// The height limits the scale: 180 / 1000 is less than 320 / 1000, so the side is 180 and the
	// left edge (320 - 180) / 2 = 70.
	const BT::SplashRect rect = BT::FitSplashImage(kSplashBackWidth, kSplashBackHeight, kSplashSide, kSplashSide);
	EXPECT_EQ(rect.m_left, 70);
	EXPECT_EQ(rect.m_width, 180);
	BT::BlitToBackBufferRect(queue, image.get(), rect.m_left, rect.m_top, rect.m_width, rect.m_height);

	test::ReadBackRows result;
	MOR::RCPtr<BT::TDownloadPass> download =
		static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(BT::kQueueGraphics));
	// The pass keeps the address of a local, so the listener must live until the frames have run.
	download->m_listener = &result;
	BT::TDownloadRegion region;
	region.m_resource = backBuffer->m_resource;
	download->AddRegion(region);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
	download.reset();
	std::future<void> done = result.m_done.get_future();
	test::RunGraphFrames(graph, queue.m_items);
	// Not asserted here: a failed ASSERT returns at once and would leave the global pointer aimed
	// at a destroyed engine.
	const bool arrived = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;

	// The back buffer reference goes before the buffer is released, and the device forgets the
	// shader cache before the engine that owns it is destroyed. The window outlasts the engine,
	// whose swapchain was created for it.
	engine->m_backBuffer.reset();
	swapchain->ReleaseBuffer();
	device->SetShaderCache(nullptr);
	engine->m_device = nullptr;
	BT::g_RenderEngine.store(nullptr);
	engine.reset();
	platform::DestroyWindow(window.m_hwnd);
	platform::ShutdownWindowing();
	FS::UnmountByLabel("splash");
	ASSERT_TRUE(arrived);

	const std::vector<uint8_t> rgba = test::BgraToRgba(result.m_bytes[0]);
	// Outside the rectangle the clear stays.
	ASSERT_EQ(rgba.size(), size_t(kSplashBackWidth) * kSplashBackHeight * 4);
	const auto pixel = [&](int32_t x, int32_t y) { return &rgba[(size_t(y) * kSplashBackWidth + size_t(x)) * 4]; };
	// Columns 69 and 250 lie just outside the image, which covers 70 to 249; column 160 is its
	// middle. Equal bars and a different centre rule out a blit that fills the whole width or
	// draws nothing.
	EXPECT_EQ(std::vector<uint8_t>(pixel(69, 90), pixel(69, 90) + 4), std::vector<uint8_t>(pixel(250, 90), pixel(250, 90) + 4));
	EXPECT_NE(std::vector<uint8_t>(pixel(69, 90), pixel(69, 90) + 4), std::vector<uint8_t>(pixel(160, 90), pixel(160, 90) + 4));
	// A true result means the image was written and not compared, so the run counts as skipped,
	// not passed.
	if (test::ExpectMatchesGolden(rgba, kSplashBackWidth, kSplashBackHeight, kSplashGolden))
		GTEST_SKIP() << "wrote " << kSplashGolden;
}

} // namespace
