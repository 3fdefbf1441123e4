// The post-process graph on the processor driver: a 320 x 180 scene of a
// hard-edged gradient block, blurred by the default horizontal and vertical
// blur passes into the back buffer, compared with a stored image.
// MIRT_WRITE_GOLDENS=1 writes the image instead.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "app/appWindow.h"
#include "platform/window.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/platform/d3d12/vk/goldenImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace {

constexpr int32_t kPostWidth = 320, kPostHeight = 180;
constexpr char kBlurGolden[] = MIRT_GPU_TEST_DIR "/goldens/postProcessBlur.png";

TEST(VulkanPostProcess, AFrameThroughTheBlurStagesMatchesItsStoredImage)
{
	namespace PP = BT::PostProcess;
	BT::D3D12RenderDevice* device = GpuTestRenderDevice();
	ASSERT_NE(device, nullptr);
	ASSERT_EQ(FS::Mount("", 0, "postprocess", new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/")), nullptr);
	platform::ShutdownWindowing();
	platform::InitWindowing(true);
	platform::RegisterWindowClass("PostProcessTest", [](const platform::Message&) -> int64_t { return 0; });
	VEX::AppWindow window;
	window.m_hwnd = platform::CreateWindow("PostProcessTest", platform::kStyleVisible, 0, 0, kPostWidth, kPostHeight);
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
	BT::TBackBuffer* backBuffer = swapchain->AcquireNextBuffer();
	ASSERT_TRUE(backBuffer && backBuffer->m_resource);

	engine->m_renderWidth = kPostWidth;
	engine->m_renderHeight = kPostHeight;
	engine->m_mainView = std::make_unique<BT::TMainView>();
	const int32_t view[6] = {0, 0, 0, kPostWidth, kPostHeight, 1};
	std::copy(std::begin(view), std::end(view), engine->m_mainView->viewRect);

	// The scene: dark grey with a 96 x 48 block of a gradient in its middle.
	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceTexture2D);
	desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV;
	desc.m_format = MOR::fmt_unorm8_c4;
	desc.m_extent[0] = kPostWidth;
	desc.m_extent[1] = kPostHeight;
	const MOR::RCPtr<BT::GFXResource> scene = device->CreateResource(desc);
	ASSERT_NE(scene, nullptr);
	std::vector<uint8_t> texels(size_t(kPostWidth) * kPostHeight * 4);
	for (int32_t y = 0; y < kPostHeight; ++y)
		for (int32_t x = 0; x < kPostWidth; ++x) {
			uint8_t* texel = &texels[size_t(y * kPostWidth + x) * 4];
			const bool inside = x >= 112 && x < 208 && y >= 66 && y < 114;
			texel[0] = inside ? uint8_t(255 - (x - 112) * 2) : 40;
			texel[1] = inside ? uint8_t((y - 66) * 5) : 40;
			texel[2] = inside ? 255 : 40;
			texel[3] = 255;
		}

	PP::ReleaseAll();
	PP::DefinePass("BlurH", MOR::StrID("PostProcess.fx"), 0, 0);
	PP::DefinePass("BlurV", MOR::StrID("PostProcess.fx"), 0, 0);
	PP::Graph& graph = PP::GetGraph();
	PP::RegisterDef half;
	half.m_name = "blurred";
	half.m_sizeDivisor = 1;
	graph.m_registerDefs.push_back(half);
	PP::StageDef h, v;
	h.m_pass = "BlurH", h.m_inputs = {{"#screen", 0}}, h.m_outputs = {{"blurred", 0}};
	v.m_pass = "BlurV", v.m_inputs = {{"blurred", 0}}, v.m_outputs = {{"#BackBuffer", 0}};
	graph.m_stageDefs = {h, v};
	PP::SetExternalRegister(MOR::StrID("#screen"), true, false, scene);
	PP::SetExternalRegister(MOR::StrID("#BackBuffer"), false, true, backBuffer->m_resource);
	const int64_t taps = BT::EnablePostProcScreenBlur.m_value;
	BT::EnablePostProcScreenBlur.m_value = 9;
	PP::BuildGraph();

	auto* graphDevice = static_cast<BT::D3D12SubmissionGraph*>(device->m_graph.get());
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graphDevice;
	const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(graphDevice->CreateUploadPass(0x40));
	ASSERT_EQ(upload->UploadTexture(scene, 0, 0, 0, 0, 0, 0, 1, texels.data()), S_OK);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	PP::ClearRegisters(queue);
	const bool recorded = PP::Record(queue);
	BT::EnablePostProcScreenBlur.m_value = taps;

	test::ReadBackRows result;
	MOR::RCPtr<BT::TDownloadPass> download =
		static_cast<BT::TDownloadPass*>(graphDevice->CreateDownloadPass(BT::kQueueGraphics));
	download->m_listener = &result;
	BT::TDownloadRegion region;
	region.m_resource = backBuffer->m_resource;
	download->AddRegion(region);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
	download.reset();
	std::future<void> done = result.m_done.get_future();
	test::RunGraphFrames(graphDevice, queue.m_items);
	const bool arrived = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;

	PP::ReleaseAll();
	swapchain->ReleaseBuffer();
	device->SetShaderCache(nullptr);
	engine->m_device = nullptr;
	BT::g_RenderEngine.store(nullptr);
	engine.reset();
	platform::DestroyWindow(window.m_hwnd);
	platform::ShutdownWindowing();
	FS::UnmountByLabel("postprocess");
	EXPECT_TRUE(recorded) << "the last stage writes the back buffer";
	ASSERT_TRUE(arrived);

	if (test::ExpectMatchesGolden(test::BgraToRgba(result.m_bytes[0]), kPostWidth, kPostHeight, kBlurGolden))
		GTEST_SKIP() << "wrote " << kBlurGolden;
}

} // namespace
