// The sky lookup texture rendered by "Sky.fx" on Mesa's processor driver:
// both layers come out as a sky looks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "BT/frame/btFrameFeatures.h"
#include "BT/lighting/btDeferred.h"
#include "BT/shaders/btPipelineState.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/scratchFolder.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/reSky.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"

namespace {

// Offsets of the frame constants the sky reads (FrameParams.fxh).
constexpr uint32_t kSkySunOffset = 32, kSunColorOffset = 64, kMieOffset = 80, kRayOffset = 96, kMieMCOffset = 112;
// Sizes the constant buffer, the block filled on the CPU and the upload alike, so the three stay
// in step.
constexpr uint32_t kSkyFrameBytes = 1232;

// Decodes one 16-bit half float of a read-back. The index counts halves, not bytes or texels:
// channel c of texel t in a four-channel image is at t * 4 + c.
float SkyVkHalf(const std::string& bytes, size_t index)
{
	uint16_t half;
	std::memcpy(&half, bytes.data() + index * 2, 2);
	const uint32_t exponent = half >> 10 & 0x1F, mantissa = half & 0x3FF;
	// Exponent 31 marks infinity or NaN; both are handed on as such, so that the caller's isfinite
	// check fails on them.
	if (exponent == 31)
		return mantissa ? NAN : INFINITY;
	// A zero exponent has no hidden bit and counts in steps of 2^-24. Otherwise 0x400 restores the
	// hidden bit, and 25 is the bias of 15 plus the 10 mantissa bits: 0x7B53 has exponent 30 and
	// mantissa 851, so (1024 + 851) * 2^5 = 60000.
	const float magnitude = exponent == 0 ? std::ldexp(float(mantissa), -24)
										  : std::ldexp(float(mantissa | 0x400), int(exponent) - 25);
	return half & 0x8000 ? -magnitude : magnitude;
}

// Runs the queue's passes, then reads back the regions (by region); false
// when they did not arrive within a minute.
bool SkyVkReadBack(test::VulkanFrameRig& rig, BT::D3D12SubmissionQueue& queue,
				   std::initializer_list<BT::TDownloadRegion> regions, std::map<uint32_t, std::string>& bytes)
{
	test::ReadBackRows result;
	MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(rig.Graph()->CreateDownloadPass(0x40));
	download->m_listener = &result;
	for (const BT::TDownloadRegion& region : regions)
		download->AddRegion(region);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
	download.reset();
	std::future<void> done = result.m_done.get_future();
	test::RunGraphFrames(rig.Graph(), queue.m_items);
	// The download completes through the listener's promise, so the wait has a limit: a result
	// that never comes fails the test instead of hanging it.
	if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
		return false;
	// Keys follow the order in which the regions were added, so the lookup test finds layer 0
	// under 0 and layer 1 under 1.
	bytes = result.m_bytes;
	return true;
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
	// Copies floats to a byte offset of the block without a bounds check; the furthest write here
	// ends at 112 + 8 = 120 bytes. What is not put stays zero.
	const auto put = [&](uint32_t offset, std::initializer_list<float> values) {
		std::memcpy(frame.data() + offset, std::data(values), values.size() * sizeof(float));
	};
	// The vector points away from the sun, the way its light travels: 0.5236 radians gives about
	// (0, -0.87, -0.5), downwards for a sun above the horizon.
	put(kSkySunOffset, {0, -std::cos(0.5236f), -std::sin(0.5236f)});
	put(kSunColorOffset, {1, 1, 1, 1});
	put(kMieOffset, {255, 255, 255, 1200});
	put(kRayOffset, {255, 255, 255, 7994});
	put(kMieMCOffset, {0.86f, 1.0f});

	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig.Graph();
	ASSERT_TRUE(BT::g_FrameFeatures.m_createSky(queue));
	// Resolved up front so that a shader that fails to compile is reported as that, not as wrong
	// texels later.
	ASSERT_NE(engine.m_shaderCache->ResolveProgram(BT::GetSky()->GetSkyProgram()), nullptr) << "Sky.fx compiles";
	const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(rig.Graph()->CreateUploadPass(0x40));
	ASSERT_EQ(upload->UploadBytes(engine.m_mainView->viewConstantBuffer, 0, 0, kSkyFrameBytes, frame.data()), S_OK);
	// The constants go into the queue before the sky's own passes, which read the sun from them.
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	BT::g_FrameFeatures.m_prepareSky(queue);

	BT::TDownloadRegion layers[2];
	for (uint32_t layer = 0; layer < 2; ++layer) {
		layers[layer].m_resource = BT::GetSkyLookupTexture();
		layers[layer].m_z = layer;
		layers[layer].m_depth = 1;
	}
	std::map<uint32_t, std::string> result;
	ASSERT_TRUE(SkyVkReadBack(rig, queue, {layers[0], layers[1]}, result));
	// The texels are already copied to the CPU, so the sky can go before the checks, whose ASSERTs
	// may leave the test early.
	BT::g_FrameFeatures.m_destroySky();

	const std::string& radiance = result[0];
	const std::string& transmittance = result[1];
	// 256 texels of four halves, eight bytes each. With one texel to a row, row 127 starts at half
	// 127 * 4 = 508.
	ASSERT_EQ(radiance.size(), 256u * 8);
	ASSERT_EQ(transmittance.size(), 256u * 8);
	for (size_t i = 0; i < 256 * 4; ++i) {
		// Needed beside the sign check, which positive infinity would pass.
		ASSERT_TRUE(std::isfinite(SkyVkHalf(radiance, i))) << i;
		ASSERT_GE(SkyVkHalf(radiance, i), 0.0f) << i;
	}
	// Straight up: a blue sky, and sunlight that passes almost whole.
	EXPECT_GT(SkyVkHalf(radiance, 2), SkyVkHalf(radiance, 0));
	EXPECT_GT(SkyVkHalf(radiance, 0), 0.0f);
	// Red must keep more than blue, because air scatters short wavelengths more strongly.
	EXPECT_GT(SkyVkHalf(transmittance, 0), 0.8f);
	EXPECT_GT(SkyVkHalf(transmittance, 2), 0.6f);
	// At the horizon (row 127) the light is redder and weaker than overhead.
	const size_t horizon = 127 * 4;
	// Half 508 is red and 510 is blue; the line after compares that blue with the blue straight
	// up, at half 2.
	EXPECT_GT(SkyVkHalf(transmittance, horizon), SkyVkHalf(transmittance, horizon + 2));
	EXPECT_LT(SkyVkHalf(transmittance, horizon + 2), SkyVkHalf(transmittance, 2));
}

// One bright star straight ahead of a camera looking along +y, drawn by
// "SkyStars.fx" over a cleared scene: under a night sky it lights the middle
// of the image and nothing near the corners; daylight (the sun at 66
// degrees) hides it.
TEST(VulkanSky, AStarAheadLightsTheMiddleOfTheImageAtNightOnly)
{
	constexpr int32_t kSide = 64;
	const struct {
		float sunAltitude; // radians
		bool lit;
	} cases[] = {{-0.5236f, true}, {1.1519f, false}};
	// Each case starts a rig of its own, so the night's image cannot carry over into the day's.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.sunAltitude);
		test::VulkanFrameRig rig;
		ASSERT_TRUE(rig.Start("stars", kSide, kSide));
		BT::RenderEngine& engine = *rig.m_engine;
		const auto target = [&](MOR::EDataFormat format, uint32_t usage) {
			BT::GFXResourceDesc desc;
			desc.Init(BT::kResourceTexture2D);
			desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV | usage;
			desc.m_format = format;
			desc.m_extent[0] = desc.m_extent[1] = kSide;
			return rig.m_device->CreateResource(desc);
		};
		engine.m_screen = target(MOR::fmt_float_r11g11b10, BT::GFXResourceFlagUsageRTV);
		engine.m_depth = target(rig.m_device->m_depthFormat, BT::GFXResourceFlagUsageDSV);
		engine.m_renderWidth = engine.m_renderHeight = kSide;
		engine.m_mainView = std::make_unique<BT::TMainView>();
		BT::InitMainView(*engine.m_mainView);
		int32_t* rect = engine.m_mainView->viewRect;
		// Elements 3 to 5 take the extent of the targets, 64 x 64 x 1.
		rect[3] = rect[4] = kSide;
		rect[5] = 1;
		BT::TMainScene& scene = *engine.m_mainView->scene;
		test::PlaceCameraAlongY(scene.camera, kSide, kSide, {0, 0, 0});
		BT::GFXResourceDesc constants;
		constants.Init(BT::kResourceBuffer);
		constants.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageCBV;
		constants.m_extent[0] = kSkyFrameBytes;
		engine.m_mainView->viewConstantBuffer = rig.m_device->CreateResource(constants);
		std::vector<uint8_t> frame(kSkyFrameBytes, 0);
		// Same convention as in the lookup test: the night case, at -0.5236, gives z = +0.5, light
		// travelling upwards from below the horizon, while 1.1519 gives about -0.91.
		const float sun[3] = {0, -std::cos(c.sunAltitude), -std::sin(c.sunAltitude)};
		std::memcpy(frame.data() + kSkySunOffset, sun, sizeof sun);

		// A half float of 60000: with the default intensity the star shows.
		const BT::TSkyStar star{0, 32767, 0, 0x7B53, 0x7B53, 0x7B53};
		const test::ScratchFolder folder("sky-star");
		folder.Put("star.bin", std::string(reinterpret_cast<const char*>(&star), sizeof star));
		// Mounted before SetSettings names the file, and kept until the sky's draw has been
		// recorded.
		ASSERT_EQ(FS::Mount("StarTest/", 0, "star", new FS::CWinFS(folder.Path().c_str())), nullptr);

		BT::D3D12SubmissionQueue queue;
		queue.m_graph = rig.Graph();
		// Set up before the sky and shut down after it, in reverse order.
		BT::Deferred::Init(queue);
		ASSERT_TRUE(BT::g_FrameFeatures.m_createSky(queue));
		BT::TSkySettings settings;
		settings.starsFile = "StarTest/star.bin";
		BT::GetSky()->SetSettings(settings);
		BT::ProgramKey key;
		key.defines = BT::SkyDefines();
		key.name = MOR::StrID(BT::kSkyStarsShader);
		ASSERT_NE(
			engine.m_shaderCache->ResolveProgram(engine.m_shaderCache->GetProgram(key, BT::NeutralRenderStateKey())),
			nullptr)
			<< "SkyStars.fx compiles";
		const MOR::RCPtr<BT::TUploadPass> upload =
			static_cast<BT::TUploadPass*>(rig.Graph()->CreateUploadPass(0x40));
		ASSERT_EQ(upload->UploadBytes(engine.m_mainView->viewConstantBuffer, 0, 0, kSkyFrameBytes, frame.data()), S_OK);
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
		// Colour and depth are cleared before the sky is drawn, so a nonzero texel afterwards
		// comes from that draw.
		queue.AddPass(queue.CreateClearPass(engine.m_screen.get()));
		queue.AddPass(queue.CreateClearPass(engine.m_depth.get()));
		BT::g_FrameFeatures.m_drawSky(queue);
		FS::UnmountByLabel("star");

		BT::TDownloadRegion region;
		region.m_resource = engine.m_screen;
		std::map<uint32_t, std::string> result;
		ASSERT_TRUE(SkyVkReadBack(rig, queue, {region}, result));
		BT::g_FrameFeatures.m_destroySky();
		BT::Deferred::Shutdown();

		const std::string& bytes = result[0];
		ASSERT_EQ(bytes.size(), size_t(kSide) * kSide * 4);
		// Returns the packed r11g11b10 bits as they are; they are only compared with zero, so no
		// channel needs unpacking.
		const auto texel = [&](int32_t x, int32_t y) {
			uint32_t packed;
			std::memcpy(&packed, bytes.data() + (size_t(y) * kSide + size_t(x)) * 4, 4);
			return packed;
		};
		uint32_t lit = 0;
		// The centre of a 64-texel side falls between texels 31 and 32, so the block covers 30 to
		// 33 both ways. One lit texel of the 16 is enough.
		for (int32_t y = kSide / 2 - 2; y < kSide / 2 + 2; ++y)
			for (int32_t x = kSide / 2 - 2; x < kSide / 2 + 2; ++x)
				lit += texel(x, y) != 0;
		EXPECT_EQ(lit > 0, c.lit) << lit;
		// The corners must stay black in both cases, which tells a star in the middle from a draw
		// that brightens the whole image.
		EXPECT_EQ(texel(0, 0), 0u);
		EXPECT_EQ(texel(kSide - 1, kSide - 1), 0u);
	}
}

} // namespace
