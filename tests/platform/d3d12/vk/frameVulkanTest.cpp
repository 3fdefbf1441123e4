// The main view's blits on the processor driver: a scene colour target of a
// clear colour with a gradient copied into part of it by the compute blit,
// drawn over a 320 x 180 back buffer at twice its size by the full-screen
// blit, compared with a stored image. MIRT_WRITE_GOLDENS=1 writes the image
// instead (for a deliberate change of the output).
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crImageSave.h"
#include "VEX/input/appWindow.h"
#include "platform/window.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace {

constexpr int32_t kBackWidth = 320, kBackHeight = 180;
constexpr char kMainViewGolden[] = MIRT_GPU_TEST_DIR "/goldens/mainViewBlit.png";

MOR::RCPtr<BT::GFXResource> MakeFrameTestTexture(BT::D3D12RenderDevice* device, uint32_t flags, int32_t width,
												 int32_t height)
{
	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceTexture2D);
	desc.m_flags = BT::GFXResourceFlagPersistent | flags;
	desc.m_format = MOR::fmt_unorm8_c4;
	desc.m_extent[0] = uint32_t(width);
	desc.m_extent[1] = uint32_t(height);
	desc.m_clear.m_color[0] = 0.2f;
	desc.m_clear.m_color[1] = 0.4f;
	desc.m_clear.m_color[2] = 0.6f;
	desc.m_clear.m_color[3] = 1.0f;
	return device->CreateResource(desc);
}

TEST(VulkanMainView, TheSceneBlittedToTheBackBufferMatchesItsStoredImage)
{
	test::VulkanFrameRig rig;
	ASSERT_TRUE(rig.Start("mainview", kBackWidth, kBackHeight));
	BT::D3D12RenderDevice* device = rig.m_device;
	BT::RenderEngine* engine = rig.m_engine.get();

	// A 160 x 90 scene of the clear colour, with an 8 x 8 gradient stretched
	// over (40, 20)-(120, 60) of it.
	engine->m_renderWidth = 160;
	engine->m_renderHeight = 90;
	const int32_t rect[4] = {0, 0, 160, 90};
	std::copy(std::begin(rect), std::end(rect), engine->m_viewportRect);
	engine->m_screen = MakeFrameTestTexture(device,
											BT::GFXResourceFlagUsageRTV | BT::GFXResourceFlagUsageSRV |
												BT::GFXResourceFlagUsageUAV,
											160, 90);
	const MOR::RCPtr<BT::GFXResource> gradient = MakeFrameTestTexture(device, BT::GFXResourceFlagUsageSRV, 8, 8);
	ASSERT_TRUE(engine->m_screen && gradient);
	std::vector<uint8_t> texels(8 * 8 * 4);
	for (int32_t y = 0; y < 8; ++y)
		for (int32_t x = 0; x < 8; ++x) {
			uint8_t* texel = &texels[size_t(y * 8 + x) * 4];
			texel[0] = uint8_t(x * 36);
			texel[1] = uint8_t(y * 36);
			texel[2] = uint8_t(255 - x * 18 - y * 18);
			texel[3] = 255;
		}

	BT::D3D12SubmissionGraph* graph = rig.Graph();
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graph;
	const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(graph->CreateUploadPass(0x40));
	ASSERT_EQ(upload->UploadTexture(gradient, 0, 0, 0, 0, 0, 0, 1, texels.data()), S_OK);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	queue.AddPass(queue.CreateClearPass(engine->m_screen.get()));
	BT::BlitCompute(queue, MOR::StrID("GradientIntoScene"), gradient.get(), 0, 0, 80, 40, engine->m_screen.get(), 40,
					20, 80, 40);
	BT::BlitSceneToBackBuffer(queue);

	std::string bytes;
	ASSERT_TRUE(rig.ReadBack(queue, bytes));

	if (test::ExpectMatchesGolden(test::BgraToRgba(bytes), kBackWidth, kBackHeight, kMainViewGolden))
		GTEST_SKIP() << "wrote " << kMainViewGolden;
}

} // namespace
