// The sky lookup texture rendered by "Sky.fx" on Mesa's processor driver:
// both layers come out as a sky looks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/reSky.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"

namespace {

// Offsets of the frame constants the sky reads (FrameParams.fxh).
constexpr uint32_t kSkySunOffset = 32, kSunColorOffset = 64, kMieOffset = 80, kRayOffset = 96, kMieMCOffset = 112;
constexpr uint32_t kSkyFrameBytes = 1232;

float SkyVkHalf(const std::string& bytes, size_t index)
{
	uint16_t half;
	std::memcpy(&half, bytes.data() + index * 2, 2);
	const uint32_t exponent = half >> 10 & 0x1F, mantissa = half & 0x3FF;
	if (exponent == 31)
		return mantissa ? NAN : INFINITY;
	const float magnitude = exponent == 0 ? std::ldexp(float(mantissa), -24)
										  : std::ldexp(float(mantissa | 0x400), int(exponent) - 25);
	return half & 0x8000 ? -magnitude : magnitude;
}

TEST(VulkanSky, TheLookupHoldsABlueSkyAndAReddeningSun)
{
	test::VulkanFrameRig rig;
	ASSERT_TRUE(rig.Start("sky", 64, 64));
	BT::RenderEngine& engine = *rig.m_engine;
	engine.m_mainView = std::make_unique<BT::TMainView>();
	BT::InitMainView(*engine.m_mainView);
	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceBuffer);
	desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageCBV;
	desc.m_extent[0] = kSkyFrameBytes;
	engine.m_mainView->viewConstantBuffer = rig.m_device->CreateResource(desc);

	// The sun at 30 degrees; the scene parameters' defaults otherwise.
	std::vector<uint8_t> frame(kSkyFrameBytes, 0);
	const auto put = [&](uint32_t offset, std::initializer_list<float> values) {
		std::memcpy(frame.data() + offset, std::data(values), values.size() * sizeof(float));
	};
	put(kSkySunOffset, {0, -std::cos(0.5236f), -std::sin(0.5236f)});
	put(kSunColorOffset, {1, 1, 1, 1});
	put(kMieOffset, {255, 255, 255, 1200});
	put(kRayOffset, {255, 255, 255, 7994});
	put(kMieMCOffset, {0.86f, 1.0f});

	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig.Graph();
	ASSERT_TRUE(BT::g_FrameFeatures.m_createSky(queue));
	ASSERT_NE(engine.m_shaderCache->ResolveProgram(BT::GetSky()->GetSkyProgram()), nullptr) << "Sky.fx compiles";
	const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(rig.Graph()->CreateUploadPass(0x40));
	ASSERT_EQ(upload->UploadBytes(engine.m_mainView->viewConstantBuffer, 0, 0, kSkyFrameBytes, frame.data()), S_OK);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	BT::g_FrameFeatures.m_prepareSky(queue);

	test::ReadBackRows result;
	MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(rig.Graph()->CreateDownloadPass(0x40));
	download->m_listener = &result;
	for (uint32_t layer = 0; layer < 2; ++layer) {
		BT::TDownloadRegion region;
		region.m_resource = BT::GetSkyLookupTexture();
		region.m_z = layer;
		region.m_depth = 1;
		download->AddRegion(region);
	}
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
	download.reset();
	std::future<void> done = result.m_done.get_future();
	test::RunGraphFrames(rig.Graph(), queue.m_items);
	ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
	BT::g_FrameFeatures.m_destroySky();

	const std::string& radiance = result.m_bytes[0];
	const std::string& transmittance = result.m_bytes[1];
	ASSERT_EQ(radiance.size(), 256u * 8);
	ASSERT_EQ(transmittance.size(), 256u * 8);
	for (size_t i = 0; i < 256 * 4; ++i) {
		ASSERT_TRUE(std::isfinite(SkyVkHalf(radiance, i))) << i;
		ASSERT_GE(SkyVkHalf(radiance, i), 0.0f) << i;
	}
	// Straight up: a blue sky, and sunlight that passes almost whole.
	EXPECT_GT(SkyVkHalf(radiance, 2), SkyVkHalf(radiance, 0));
	EXPECT_GT(SkyVkHalf(radiance, 0), 0.0f);
	EXPECT_GT(SkyVkHalf(transmittance, 0), 0.8f);
	EXPECT_GT(SkyVkHalf(transmittance, 2), 0.6f);
	// At the horizon (row 127) the light is redder and weaker than overhead.
	const size_t horizon = 127 * 4;
	EXPECT_GT(SkyVkHalf(transmittance, horizon), SkyVkHalf(transmittance, horizon + 2));
	EXPECT_LT(SkyVkHalf(transmittance, horizon + 2), SkyVkHalf(transmittance, 2));
}

} // namespace
