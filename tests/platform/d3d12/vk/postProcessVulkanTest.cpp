// The post-process graph on the processor driver: a 320 x 180 scene of a
// hard-edged gradient block, blurred by the default horizontal and vertical
// blur passes into the back buffer, compared with a stored image.
// MIRT_WRITE_GOLDENS=1 writes the image instead.
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btEnginePostproc.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr int32_t kPostWidth = 320, kPostHeight = 180;
constexpr char kBlurGolden[] = MIRT_GPU_TEST_DIR "/goldens/postProcessBlur.png";

TEST(VulkanPostProcess, AFrameThroughTheBlurStagesMatchesItsStoredImage)
{
	namespace PP = BT::PostProcess;
	test::VulkanFrameRig rig;
	// Declared after the rig, so the graph lets go of its targets before the rig goes.
	struct GraphRelease {
		~GraphRelease() { PP::ReleaseAll(); }
	} release;
	ASSERT_TRUE(rig.Start("postprocess", kPostWidth, kPostHeight));
	BT::D3D12RenderDevice* device = rig.m_device;
	rig.SetRenderSize(kPostWidth, kPostHeight);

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
	PP::RegisterDef blurred;
	blurred.m_name = "blurred";
	blurred.m_sizeDivisor = 1;
	graph.m_registerDefs.push_back(blurred);
	PP::StageDef h, v;
	h.m_pass = "BlurH", h.m_inputs = {{"#screen", 0}}, h.m_outputs = {{"blurred", 0}};
	v.m_pass = "BlurV", v.m_inputs = {{"blurred", 0}}, v.m_outputs = {{"#BackBuffer", 0}};
	graph.m_stageDefs = {h, v};
	PP::SetExternalRegister(MOR::StrID("#screen"), true, false, scene);
	PP::SetExternalRegister(MOR::StrID("#BackBuffer"), false, true, rig.m_backBuffer->m_resource);
	const int64_t taps = BT::EnablePostProcScreenBlur.m_value;
	BT::EnablePostProcScreenBlur.m_value = 9;
	PP::BuildGraph();

	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig.Graph();
	const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(rig.Graph()->CreateUploadPass(0x40));
	ASSERT_EQ(upload->UploadTexture(scene, 0, 0, 0, 0, 0, 0, 1, texels.data()), S_OK);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	PP::ClearRegisters(queue);
	const bool recorded = PP::Record(queue);
	BT::EnablePostProcScreenBlur.m_value = taps;
	EXPECT_TRUE(recorded) << "the last stage writes the back buffer";
	std::string bytes;
	ASSERT_TRUE(rig.ReadBack(queue, bytes));

	if (test::ExpectMatchesGolden(test::BgraToRgba(bytes), kPostWidth, kPostHeight, kBlurGolden))
		GTEST_SKIP() << "wrote " << kBlurGolden;
}

} // namespace
